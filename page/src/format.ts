export function formatDuration (seconds: number): string
{
    const tenths = Math.round (seconds * 10);
    const minutes = Math.floor (tenths / 600);
    const rest = (tenths % 600) / 10;
    return minutes > 0 ? `${minutes}:${rest.toFixed (1).padStart (4, "0")}` : `${rest.toFixed (1)} s`;
}

export function formatSize (bytes: number): string
{
    if (bytes < 1024)
        return `${bytes} B`;

    if (bytes < 1024 * 1024)
        return `${(bytes / 1024).toFixed (0)} KB`;

    return `${(bytes / (1024 * 1024)).toFixed (1)} MB`;
}
