// The voice page in Chromium, against a stand-in for the editor's bridge.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { startHarness } from "./harness.mjs";

let harness;
let page;

before (async () => { harness = await startHarness(); });
after (async () => { await harness?.stop(); });
afterEach (async () =>
{
    const problems = page?.problems ?? [];
    await page?.close();
    page = null;
    assert.deepEqual (problems, [], "script errors in the page");
});

const catalog = () => JSON.parse (readFileSync (path.join (harness.voicesDir, "catalog.json"), "utf8")).voices;
const fileBytes = id => new Uint8Array (readFileSync (path.join (harness.voicesDir, `${id}.wav`)));

const row = id => page.locator (`.row[data-id="${id}"]`);
const action = (id, name) => row (id).locator (`[data-action="${name}"]`);
const inPage = (fn, arg) => page.evaluate (fn, arg);
const callsOf = name => inPage (n => window.__standIn.callsOf (n), name);
const until = (fn, arg) => page.waitForFunction (fn, arg);

describe ("catalog", () =>
{
    test ("lists every voice with its details, the version and the library state", async () =>
    {
        page = await harness.open();
        const voices = catalog();
        assert.equal (voices.length, 12);
        assert.equal (await page.locator (".row").count(), voices.length);

        const [first] = voices;
        const cells = await row (first.id).evaluate (r => [".name", ".voice", ".language", ".duration", ".size"]
            .map (c => r.querySelector (c).textContent));
        assert.deepEqual (cells, [first.name, first.voice, first.language,
                                  `${first.duration.toFixed (1)} s`, `${Math.round (first.size / 1024)} KB`]);

        await until (() => document.getElementById ("version").textContent === "Zezod 0.8.5");
        assert.deepEqual (await callsOf ("getPluginVersion"), [[]]);
        assert.deepEqual (await callsOf ("getFilesOnDisk"), [[]]);
        assert.equal (await page.locator (".handle.draggable").count(), 0);
    });

    test ("search and the library filter narrow the list", async () =>
    {
        page = await harness.open ({ library: ["hola-es"] });
        const shown = async () => page.locator (".row").evaluateAll (rows => rows.map (r => r.dataset.id));
        const search = page.locator ("#search");

        const cases = [
            ["german", ["willkommen-de", "eins-zwei-de"]],
            ["FRENCH encore", ["encore-fr"]],
            ["one, two", ["count-in-en-gb"]],
            ["Lucía", ["hola-es"]],
        ];

        for (const [words, ids] of cases)
        {
            await search.fill (words);
            assert.deepEqual (await shown(), ids, words);
        }

        await search.fill ("no such voice");
        assert.equal (await page.locator (".placeholder").textContent(), "No voice matches.");

        await search.fill ("");
        await page.locator ("#only-library").check();
        assert.deepEqual (await shown(), ["hola-es"]);
        await page.locator ("#only-library").uncheck();
        assert.equal ((await shown()).length, 12);
    });
});

describe ("library files", () =>
{
    test ("download, preview, drag and delete one file", async () =>
    {
        page = await harness.open();
        const id = "drop-en-us";

        await action (id, "download").click();
        await row (id).locator (".status", { hasText: "In library" }).waitFor();

        assert.deepEqual (await callsOf ("downloadFile"),
                          [[`${harness.origin}/voices/${id}.wav`, id, `voices/${id}.wav`]]);
        assert.ok ((await callsOf ("getFilesOnDisk")).length >= 2, "the library is asked again after the download");

        // The preview plays what the bridge read, byte for byte, signed values included.
        await action (id, "preview").click();
        await until (i => document.querySelector (`.row[data-id="${i}"] [data-action="preview"]`).textContent === "Stop", id);
        assert.deepEqual (await callsOf ("getFileBinary"), [[id]]);
        const decoded = await inPage (() => Array.from (window.__standIn.decoded[0]));
        assert.deepEqual (new Uint8Array (decoded), fileBytes (id));

        await action (id, "preview").click();
        assert.equal (await action (id, "preview").textContent(), "Preview");

        // A press and a move on the handle asks the editor to drag, once per gesture.
        const handle = await row (id).locator (".handle.draggable").boundingBox();
        const drag = async () =>
        {
            await page.mouse.move (handle.x + 5, handle.y + 5);
            await page.mouse.down();
            await page.mouse.move (handle.x + 40, handle.y + 30, { steps: 5 });
            await page.mouse.move (handle.x + 80, handle.y + 60, { steps: 5 });
            await page.mouse.up();
        };
        await drag();
        await drag();
        assert.deepEqual (await inPage (() => window.__standIn.events),
                          [{ eventId: "dragStart", payload: { fileId: id } },
                           { eventId: "dragStart", payload: { fileId: id } }]);

        const before = (await callsOf ("getFilesOnDisk")).length;
        await action (id, "delete").click();
        await action (id, "download").waitFor();
        assert.deepEqual (await callsOf ("deleteFile"), [[id]]);
        assert.ok ((await callsOf ("getFilesOnDisk")).length > before, "the library is asked again after the delete");
        assert.equal (await row (id).locator (".handle.draggable").count(), 0);
    });

    test ("the handle starts no drag or selection of the page's own", async () =>
    {
        page = await harness.open ({ library: ["ciao-it"] });

        const defaults = await row ("ciao-it").locator (".handle").evaluate (handle =>
        {
            const press = new MouseEvent ("mousedown", { bubbles: true, cancelable: true, button: 0, buttons: 1 });
            handle.dispatchEvent (press);
            const drag = new DragEvent ("dragstart", { bubbles: true, cancelable: true });
            document.querySelector ("a[href]").dispatchEvent (drag);
            window.dispatchEvent (new MouseEvent ("mouseup", { bubbles: true }));
            return { draggable: handle.draggable, pressPrevented: press.defaultPrevented, dragPrevented: drag.defaultPrevented,
                     selectable: getComputedStyle (handle).userSelect };
        });

        assert.deepEqual (defaults, { draggable: false, pressPrevented: true, dragPrevented: true, selectable: "none" });

        // A move that reports the button up ends the gesture: the button's
        // release may have gone to the editor's drag instead of the page.
        const handle = await row ("ciao-it").locator (".handle").boundingBox();
        await page.mouse.move (handle.x + 5, handle.y + 5);
        await page.mouse.down();
        await inPage (() => window.dispatchEvent (new MouseEvent ("mousemove", { clientX: 400, clientY: 400, buttons: 0 })));
        await page.mouse.move (handle.x + 80, handle.y + 60, { steps: 5 });
        await page.mouse.up();
        assert.deepEqual (await inPage (() => window.__standIn.events), []);
    });

    test ("downloads wait for each other", async () =>
    {
        page = await harness.open();
        await inPage (() => window.__standIn.hold.add ("downloadFile"));
        const ids = ["welcome-en-us", "hype-en-us", "hallo-nl"];

        for (const id of ids)
            await action (id, "download").click();

        const labels = () => Promise.all (ids.map (id => action (id, "download").textContent()));
        assert.deepEqual (await labels(), ["Downloading…", "Queued…", "Queued…"]);

        for (let done = 0; done < ids.length; ++done)
        {
            await until (n => window.__standIn.waiting ("downloadFile") === 1
                              && window.__standIn.callsOf ("downloadFile").length === n, done + 1);
            await inPage (() => window.__standIn.release ("downloadFile"));
            await row (ids[done]).locator (".status", { hasText: "In library" }).waitFor();
        }

        assert.deepEqual ((await callsOf ("downloadFile")).map (p => p[1]), ids);
        assert.equal (await inPage (() => window.__standIn.replaced.downloadFile), 0);
    });

    test ("reads wait for each other, and one preview plays at a time", async () =>
    {
        page = await harness.open ({ library: ["bienvenue-fr", "encore-fr"] });
        await inPage (() => window.__standIn.hold.add ("getFileBinary"));

        await action ("bienvenue-fr", "preview").click();
        await action ("encore-fr", "preview").click();
        assert.equal (await action ("bienvenue-fr", "preview").textContent(), "Loading…");
        assert.equal (await action ("encore-fr", "preview").textContent(), "Queued…");
        await until (() => window.__standIn.waiting ("getFileBinary") === 1);
        assert.deepEqual (await callsOf ("getFileBinary"), [["bienvenue-fr"]]);

        await inPage (() => window.__standIn.release ("getFileBinary"));
        await until (() => window.__standIn.callsOf ("getFileBinary").length === 2
                           && window.__standIn.waiting ("getFileBinary") === 1);
        await inPage (() => window.__standIn.release ("getFileBinary"));

        await until (() => document.querySelector ('.row[data-id="encore-fr"] [data-action="preview"]').textContent === "Stop");
        assert.equal (await action ("bienvenue-fr", "preview").textContent(), "Preview");
        assert.equal (await inPage (() => window.__standIn.replaced.getFileBinary), 0);
    });
});

describe ("failures", () =>
{
    test ("an empty answer to a download shows it failed, and trying again works", async () =>
    {
        page = await harness.open();
        await inPage (() => { window.__standIn.failDownloads = 1; });

        await action ("hola-es", "download").click();
        await row ("hola-es").locator (".status.failed", { hasText: "Download failed" }).waitFor();
        assert.equal (await action ("hola-es", "download").textContent(), "Try again");

        await action ("hola-es", "download").click();
        await row ("hola-es").locator (".status", { hasText: "In library" }).waitFor();
        assert.equal ((await callsOf ("downloadFile")).length, 2);
    });

    test ("a missing or empty library file fails its preview", async () =>
    {
        page = await harness.open ({ library: ["eins-zwei-de"] });
        await inPage (() => window.__standIn.library.get ("eins-zwei-de").bytes = new Uint8Array (0));

        await action ("eins-zwei-de", "preview").click();
        await row ("eins-zwei-de").locator (".status.failed", { hasText: "Preview failed" }).waitFor();
        assert.equal (await action ("eins-zwei-de", "preview").textContent(), "Try again");
    });

    // While the editor shows its offline panel it drops every answer; each
    // control gives up after its time limit and can be tried again.
    const unanswered = [
        { name: "download", id: "count-in-en-gb", prepare: false, limit: 60_000, failed: "No answer from Zezod",
          after: "In library" },
        { name: "preview", id: "applause-en-gb", prepare: true, limit: 30_000, failed: "Preview failed: No answer from Zezod",
          after: "In library" },
        { name: "delete", id: "willkommen-de", prepare: true, limit: 5_000, failed: "Delete failed: No answer from Zezod",
          after: null },
    ];

    for (const { name, id, prepare, limit, failed, after: afterRetry } of unanswered)
    {
        test (`${name} gives up after ${limit / 1000} s without an answer`, async () =>
        {
            page = await harness.open ({ clock: true, library: prepare ? [id] : [] });

            await inPage (() => { window.__standIn.hidden = true; });
            await action (id, name).click();
            await page.clock.fastForward (limit - 1_000);
            assert.equal (await row (id).locator (".status.failed").count(), 0, "gave up too early");

            await page.clock.fastForward (2_000);
            await row (id).locator (".status.failed", { hasText: failed }).waitFor();
            assert.equal (await action (id, name).textContent(), "Try again");

            await inPage (() => { window.__standIn.hidden = false; });
            await action (id, name).click();

            if (afterRetry)
                await row (id).locator (".status:not(.failed)", { hasText: afterRetry }).waitFor();
            else
                await action (id, "download").waitFor();
        });
    }

    test ("a download without an answer does not hold up the next one", async () =>
    {
        page = await harness.open ({ clock: true });
        await inPage (() => window.__standIn.hold.add ("downloadFile"));
        await action ("welcome-en-us", "download").click();
        await action ("drop-en-us", "download").click();
        assert.equal (await action ("drop-en-us", "download").textContent(), "Queued…");

        await page.clock.fastForward (61_000);
        await row ("welcome-en-us").locator (".status.failed", { hasText: "No answer from Zezod" }).waitFor();
        await until (() => window.__standIn.callsOf ("downloadFile").length === 2);
        assert.equal (await action ("drop-en-us", "download").textContent(), "Downloading…");

        await inPage (() => window.__standIn.release ("downloadFile"));
        await row ("drop-en-us").locator (".status", { hasText: "In library" }).waitFor();
        assert.equal (await action ("welcome-en-us", "download").textContent(), "Try again");
    });

    test ("the library list without an answer shows a notice with a way to try again", async () =>
    {
        page = await harness.open ({ clock: true, hidden: true });
        await page.clock.fastForward (6_000);
        await page.locator ('.notice [data-problem="library"]').waitFor();
        assert.match (await page.locator ("#version").textContent(), /^Zezod$/);

        await inPage (() => { window.__standIn.hidden = false; });
        await page.locator ('.notice [data-action="retry"]').click();
        await until (() => document.getElementById ("notice").hidden);
        assert.match (await page.locator ("#count").textContent(), /0 in library/);
    });
});

describe ("links", () =>
{
    test ("open in the user's browser and never move the page", async () =>
    {
        page = await harness.open();
        const pagesBefore = harness.context.pages().length;

        await page.locator ("#help").click();
        await page.locator ("#maker").click();
        await page.locator ("#help").click ({ button: "middle" });
        await page.locator ("#maker").click ({ modifiers: ["Control"] });

        assert.deepEqual (await callsOf ("openLinkInBrowser"), [
            [`${harness.origin}/plugin/m3vx7kpzr/help.html`],
            ["https://corvane.example/"],
            [`${harness.origin}/plugin/m3vx7kpzr/help.html`],
            ["https://corvane.example/"],
        ]);
        assert.equal (page.url(), harness.pageUrl);
        assert.equal (harness.context.pages().length, pagesBefore);

        // The link calls stay unanswered, and the page goes on working.
        await action ("hallo-nl", "download").click();
        await row ("hallo-nl").locator (".status", { hasText: "In library" }).waitFor();
    });
});

describe ("content security policy", () =>
{
    test ("the service sends the page's policy, and the page loads nothing it forbids", async () =>
    {
        page = await harness.open ({ library: ["hola-es"] });

        assert.equal (page.documentResponse.headers()["content-security-policy"],
                      "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; media-src 'self'; "
                    + "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

        // The policy is in force: a script from elsewhere is refused, and the
        // refusal reaches the list of problems that every test checks (it is
        // taken off that list here).
        const refused = await page.evaluate (() => new Promise (resolve =>
        {
            document.addEventListener ("securitypolicyviolation", event => resolve (event.violatedDirective), { once: true });
            const script = document.createElement ("script");
            script.src = "https://corvane.example/elsewhere.js";
            document.head.append (script);
        }));
        assert.equal (refused, "script-src-elem");
        const reported = () => page.problems.some (p => p.includes ("corvane.example/elsewhere.js"));
        for (let tries = 0; tries < 100 && ! reported(); ++tries)
            await new Promise (resolve => setTimeout (resolve, 50));
        assert.ok (reported(), "the refusal was not reported");
        page.problems.splice (0, page.problems.length, ...page.problems.filter (p => ! p.includes ("corvane.example/elsewhere.js")));

        // And the page works under it: it plays a library file.
        await action ("hola-es", "preview").click();
        await until (() => window.__standIn.callsOf ("getFileBinary").length === 1);
    });
});
