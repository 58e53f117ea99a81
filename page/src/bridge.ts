// The editor's native functions, made safe to wait on.
//
// The editor runs one download and one file read at a time, and a new job
// stops the running one, so jobs of each kind are queued here. It never
// answers "openLinkInBrowser", and drops every answer while it shows its
// offline panel, so every call that is waited on has a time limit.

import { getNativeFunction } from "juce-framework-frontend";

export const timeLimits = { download: 60_000, read: 30_000, quick: 5_000 };

/** The editor gave no answer in time. */
export class NoAnswerError extends Error
{
}

/** The editor answered, but the job failed. */
export class FailedError extends Error
{
}

const native = {
    downloadFile: getNativeFunction ("downloadFile"),
    getFilesOnDisk: getNativeFunction ("getFilesOnDisk"),
    getFileBinary: getNativeFunction ("getFileBinary"),
    deleteFile: getNativeFunction ("deleteFile"),
    openLinkInBrowser: getNativeFunction ("openLinkInBrowser"),
    getPluginVersion: getNativeFunction ("getPluginVersion"),
};

function withTimeLimit<T> (answer: Promise<T>, ms: number): Promise<T>
{
    return new Promise<T> ((resolve, reject) =>
    {
        const timer = setTimeout (() => reject (new NoAnswerError ("No answer from Zezod")), ms);
        answer.then (value => { clearTimeout (timer); resolve (value); },
                     error => { clearTimeout (timer); reject (error); });
    });
}

/** Runs its jobs one after another, each after the previous one settled. */
class JobQueue
{
    private tail: Promise<unknown> = Promise.resolve();

    run<T> (job: () => Promise<T>): Promise<T>
    {
        const result = this.tail.then (job);
        this.tail = result.catch (() => undefined);
        return result;
    }
}

const downloads = new JobQueue();
const reads = new JobQueue();

/** Downloads a file into the library; resolves with its full path on disk. */
export function downloadFile (url: string, fileId: string, relativePath: string, onStart?: () => void): Promise<string>
{
    return downloads.run (async () =>
    {
        onStart?.();
        const path = await withTimeLimit (native.downloadFile (url, fileId, relativePath), timeLimits.download);

        if (typeof path !== "string" || path === "")
            throw new FailedError ("Download failed");

        return path;
    });
}

/** Reads a library file back; the editor sends each byte as a signed value. */
export function readFile (fileId: string, onStart?: () => void): Promise<Uint8Array>
{
    return reads.run (async () =>
    {
        onStart?.();
        const values = await withTimeLimit (native.getFileBinary (fileId), timeLimits.read);

        if (! Array.isArray (values) || values.length === 0)
            throw new FailedError ("File missing or empty");

        // Storing -128..-1 in a Uint8Array wraps them to 128..255.
        return Uint8Array.from (values as number[]);
    });
}

/** The identifiers of the library files that exist on disk. */
export async function filesOnDisk (): Promise<Set<string>>
{
    const ids = await withTimeLimit (native.getFilesOnDisk(), timeLimits.quick);

    if (! Array.isArray (ids))
        throw new FailedError ("Unexpected answer");

    return new Set (ids.map (String));
}

export async function deleteFile (fileId: string): Promise<void>
{
    await withTimeLimit (native.deleteFile (fileId), timeLimits.quick);
}

export async function pluginVersion (): Promise<string>
{
    return String (await withTimeLimit (native.getPluginVersion(), timeLimits.quick));
}

/** Hands an address to the user's browser. The editor never answers this. */
export function openLink (url: string): void
{
    void native.openLinkInBrowser (url);
}

/** Lets the editor drag a library file into the host. */
export function startDrag (fileId: string): void
{
    window.__JUCE__.backend.emitEvent ("dragStart", { fileId });
}
