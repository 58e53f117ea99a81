import "./style.css";
import * as bridge from "./bridge";
import { formatDuration, formatSize } from "./format";

interface Voice
{
    id: string;
    name: string;
    text: string;
    voice: string;
    language: string;
    duration: number;
    size: number;
    url: string;
}

type Activity = "idle" | "queued" | "busy" | "playing" | "failed";

interface FileState
{
    download: Activity;
    preview: Activity;
    remove: Activity;
    message: string;
}

const catalogAddress = "/voices/catalog.json";
const makerSite = "https://corvane.example/";

let voices: Voice[] = [];
let library = new Set<string>();
let libraryKnown = false;
const states = new Map<string, FileState>();

const element = <T extends HTMLElement> (id: string) => document.getElementById (id) as T;
const list = element<HTMLDivElement> ("files");
const search = element<HTMLInputElement> ("search");
const onlyLibrary = element<HTMLInputElement> ("only-library");
const notice = element<HTMLDivElement> ("notice");
const counter = element<HTMLSpanElement> ("count");

function stateOf (id: string): FileState
{
    let state = states.get (id);

    if (! state)
    {
        state = { download: "idle", preview: "idle", remove: "idle", message: "" };
        states.set (id, state);
    }

    return state;
}

function update (id: string, change: Partial<FileState>): void
{
    Object.assign (stateOf (id), change);
    render();
}

function describe (error: unknown): string
{
    return error instanceof Error ? error.message : String (error);
}

//==============================================================================
// Notices with a way to try again

const problems = new Map<string, { text: string; retry: () => void }>();

function showProblem (key: string, text: string, retry: () => void): void
{
    problems.set (key, { text, retry });
    renderNotice();
}

function clearProblem (key: string): void
{
    problems.delete (key);
    renderNotice();
}

function renderNotice (): void
{
    notice.replaceChildren();
    notice.hidden = problems.size === 0;

    for (const [key, problem] of problems)
    {
        const line = make ("div", "notice-line");
        line.dataset.problem = key;
        line.append (make ("span", "", problem.text), button ("Try again", "retry", () => problem.retry()));
        notice.append (line);
    }
}

//==============================================================================
// Catalog and library

async function loadCatalog (): Promise<void>
{
    clearProblem ("catalog");
    list.replaceChildren (make ("div", "placeholder", "Loading voices…"));

    try
    {
        const response = await fetch (catalogAddress, { cache: "no-cache", signal: AbortSignal.timeout (bridge.timeLimits.quick * 2) });

        if (! response.ok)
            throw new Error (`HTTP ${response.status}`);

        const catalog = await response.json() as { voices: Voice[] };
        voices = catalog.voices.map (v => ({ ...v, url: new URL (v.url, response.url).href }));
    }
    catch (error)
    {
        voices = [];
        showProblem ("catalog", `Couldn't load the voice catalog (${describe (error)}).`, () => void loadCatalog());
    }

    render();
}

// The list is answered at once and may be asked for any time; the newest
// answer wins.
let libraryAsked = 0;
let libraryShown = 0;

async function refreshLibrary (): Promise<void>
{
    const ask = ++libraryAsked;

    try
    {
        const ids = await bridge.filesOnDisk();

        if (ask > libraryShown)
        {
            libraryShown = ask;
            library = ids;
            libraryKnown = true;
            clearProblem ("library");
        }
    }
    catch (error)
    {
        if (ask === libraryAsked && ask > libraryShown)
            showProblem ("library", `Couldn't read your library (${describe (error)}).`, () => void refreshLibrary());
    }

    render();
}

async function showVersion (): Promise<void>
{
    const label = element<HTMLSpanElement> ("version");

    try
    {
        label.textContent = `Zezod ${await bridge.pluginVersion()}`;
    }
    catch
    {
        label.textContent = "Zezod";
    }
}

//==============================================================================
// Actions

async function download (voice: Voice): Promise<void>
{
    update (voice.id, { download: "queued", message: "" });

    try
    {
        await bridge.downloadFile (voice.url, voice.id, `voices/${voice.id}.wav`,
                                   () => update (voice.id, { download: "busy" }));
        update (voice.id, { download: "idle" });
    }
    catch (error)
    {
        update (voice.id, { download: "failed", message: describe (error) });
    }

    await refreshLibrary();
}

async function remove (voice: Voice): Promise<void>
{
    if (playing?.id === voice.id)
        stopPlayback();

    update (voice.id, { remove: "busy", preview: "idle", message: "" });

    try
    {
        await bridge.deleteFile (voice.id);
        update (voice.id, { remove: "idle" });
    }
    catch (error)
    {
        update (voice.id, { remove: "failed", message: `Delete failed: ${describe (error)}` });
    }

    await refreshLibrary();
}

let audio: AudioContext | null = null;
let playing: { id: string; source: AudioBufferSourceNode } | null = null;

function stopPlayback (): void
{
    if (! playing)
        return;

    const { id, source } = playing;
    playing = null;
    source.onended = null;
    source.stop();
    update (id, { preview: "idle" });
}

async function preview (voice: Voice): Promise<void>
{
    if (playing?.id === voice.id)
    {
        stopPlayback();
        return;
    }

    // Made on the click, so that the browser lets it play.
    audio ??= new AudioContext();
    update (voice.id, { preview: "queued", message: "" });

    try
    {
        const bytes = await bridge.readFile (voice.id, () => update (voice.id, { preview: "busy" }));
        const buffer = await audio.decodeAudioData (bytes.buffer as ArrayBuffer);

        stopPlayback();
        const source = audio.createBufferSource();
        source.buffer = buffer;
        source.connect (audio.destination);
        source.onended = () =>
        {
            if (playing?.source === source)
            {
                playing = null;
                update (voice.id, { preview: "idle" });
            }
        };
        playing = { id: voice.id, source };
        source.start();
        update (voice.id, { preview: "playing" });
    }
    catch (error)
    {
        update (voice.id, { preview: "failed", message: `Preview failed: ${describe (error)}` });
    }
}

//==============================================================================
// Drawing

function make (tag: string, className = "", text = ""): HTMLElement
{
    const e = document.createElement (tag);

    if (className)
        e.className = className;

    if (text)
        e.textContent = text;

    return e;
}

function button (label: string, action: string, onClick: () => void, disabled = false): HTMLButtonElement
{
    const b = make ("button", `action ${action}`, label) as HTMLButtonElement;
    b.type = "button";
    b.dataset.action = action;
    b.disabled = disabled;
    b.addEventListener ("click", onClick);
    return b;
}

const labels: Record<"download" | "preview" | "remove", Record<Activity, string>> = {
    download: { idle: "Download", queued: "Queued…", busy: "Downloading…", playing: "", failed: "Try again" },
    preview: { idle: "Preview", queued: "Queued…", busy: "Loading…", playing: "Stop", failed: "Try again" },
    remove: { idle: "Delete", queued: "", busy: "Deleting…", playing: "", failed: "Try again" },
};

function matches (voice: Voice, words: string[]): boolean
{
    const text = `${voice.name} ${voice.text} ${voice.voice} ${voice.language}`.toLowerCase();
    return words.every (w => text.includes (w));
}

function renderRow (voice: Voice): HTMLElement
{
    const state = stateOf (voice.id);
    const inLibrary = library.has (voice.id);
    const row = make ("div", "row");
    row.dataset.id = voice.id;
    row.classList.toggle ("in-library", inLibrary);

    const handle = make ("div", "handle");

    if (inLibrary)
    {
        handle.classList.add ("draggable");
        handle.title = "Drag into your session";
        handle.textContent = "⠿";
    }

    const title = make ("div", "title");
    title.append (make ("div", "name", voice.name), make ("div", "text", voice.text));

    const actions = make ("div", "actions");
    const status = make ("div", "status");

    if (inLibrary)
    {
        status.textContent = "In library";
        actions.append (button (labels.preview[state.preview], "preview", () => void preview (voice),
                                state.preview === "queued" || state.preview === "busy"),
                        button (labels.remove[state.remove], "delete", () => void remove (voice),
                                state.remove === "busy"));
    }
    else
    {
        actions.append (button (labels.download[state.download], "download", () => void download (voice),
                                state.download === "queued" || state.download === "busy"));
    }

    const failed = (inLibrary ? [state.preview, state.remove] : [state.download]).includes ("failed");

    if (failed)
    {
        status.textContent = state.message;
        status.classList.add ("failed");
    }

    row.classList.toggle ("failed", failed);
    row.append (handle, title,
                make ("div", "voice", voice.voice),
                make ("div", "language", voice.language),
                make ("div", "duration", formatDuration (voice.duration)),
                make ("div", "size", formatSize (voice.size)),
                status, actions);
    return row;
}

function render (): void
{
    const words = search.value.toLowerCase().split (/\s+/).filter (Boolean);
    const shown = voices.filter (v => matches (v, words) && (! onlyLibrary.checked || library.has (v.id)));

    counter.textContent = libraryKnown ? `${shown.length} of ${voices.length} · ${library.size} in library`
                                       : `${shown.length} of ${voices.length}`;

    if (voices.length > 0 && shown.length === 0)
        list.replaceChildren (make ("div", "placeholder", "No voice matches."));
    else if (voices.length > 0 || ! problems.has ("catalog"))
        list.replaceChildren (...shown.map (renderRow));
    else
        list.replaceChildren();
}

//==============================================================================
// Dragging a library file out: the editor starts the system's drag.

let pressed: { fileId: string; x: number; y: number; started: boolean } | null = null;

function beginDrag (): void
{
    if (pressed && ! pressed.started)
    {
        pressed.started = true;
        bridge.startDrag (pressed.fileId);
    }
}

function draggedFileId (target: EventTarget | null): string | null
{
    const handle = (target as Element | null)?.closest?.(".handle.draggable");
    return handle ? (handle.closest (".row") as HTMLElement).dataset.id ?? null : null;
}

list.addEventListener ("mousedown", event =>
{
    const fileId = draggedFileId (event.target);

    if (fileId === null || event.button !== 0)
        return;

    // The editor drags the file: neither a text selection nor a drag of the
    // page's own may start from the handle.
    event.preventDefault();
    pressed = { fileId, x: event.clientX, y: event.clientY, started: false };
});

window.addEventListener ("mousemove", event =>
{
    // The editor's drag takes the pointer, so the page may never see the button
    // come up; a move without it ends the gesture all the same.
    if ((event.buttons & 1) === 0)
        pressed = null;
    else if (pressed && Math.hypot (event.clientX - pressed.x, event.clientY - pressed.y) >= 4)
        beginDrag();
});

window.addEventListener ("mouseup", () => { pressed = null; });

// A drag of the page's own (a link, an image, selected text) would go nowhere.
document.addEventListener ("dragstart", event => event.preventDefault());

//==============================================================================
// The page never leaves its address: links go to the user's browser, and
// files dropped on it are ignored.

function followLink (event: MouseEvent): void
{
    const link = (event.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;

    if (! link)
        return;

    event.preventDefault();

    if (event.type === "click" || event.button === 1)
        if (/^https?:/i.test (link.href))
            bridge.openLink (link.href);
}

document.addEventListener ("click", followLink);
document.addEventListener ("auxclick", followLink);
document.addEventListener ("submit", event => event.preventDefault());
document.addEventListener ("dragover", event => event.preventDefault());
document.addEventListener ("drop", event => event.preventDefault());

element<HTMLAnchorElement> ("maker").href = makerSite;
search.addEventListener ("input", render);
onlyLibrary.addEventListener ("change", render);

void showVersion();
void loadCatalog();
void refreshLibrary();
