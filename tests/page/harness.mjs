// Builds the page from the sources, serves it with the real service (nginx
// over HTTPS) on a free port, and drives Debian's Chromium with a stand-in
// for the editor's side of the bridge. Everything lives in one temporary
// folder, and every process started here is stopped again.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { homedir, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.resolve (path.dirname (fileURLToPath (import.meta.url)), "../..");
const { chromium } = createRequire (path.join (repo, "page/package.json")) ("playwright-core");

export const cacheRoot = process.env.ZEZOD_CACHE ?? path.join (process.env.XDG_CACHE_HOME ?? path.join (homedir(), ".cache"), "zezod");
const juceDir = process.env.ZEZOD_JUCE_DIR ?? path.join (cacheRoot, "juce-8.0.6-debian");
const localCa = [path.join (cacheRoot, "mkcert-ca/rootCA.pem"), "/usr/local/share/ca-certificates/zezod-local-ca.crt"]
    .find (existsSync);

export const pagePath = "/plugin/m3vx7kpzr";

/** A loopback port that nothing listens on right now. */
export function freePort ()
{
    return new Promise ((resolve, reject) =>
    {
        const server = createServer();
        server.once ("error", reject);
        server.listen (0, "127.0.0.1", () =>
        {
            const { port } = server.address();
            server.close (() => resolve (port));
        });
    });
}

function standInScript ()
{
    const juceScript = readFileSync (path.join (juceDir, "modules/juce_gui_extra/native/javascript/check_native_interop.js"), "utf8");
    const standIn = readFileSync (path.join (repo, "tests/page/standInBridge.js"), "utf8");
    return standIn.replace ("// @@JUCE@@", () => juceScript);
}

/** The service and the browser, shared by the tests of one file. */
export async function startHarness ()
{
    const work = mkdtempSync (path.join (tmpdir(), "zezod-page-test-"));
    const home = path.join (work, "home");
    const env = {
        ...process.env,
        HOME: home,
        ZEZOD_CACHE: cacheRoot,
        ZEZOD_SERVICE_PORT: String (await freePort()),
        ZEZOD_SERVICE_RUNTIME_DIR: path.join (work, "service"),
        ZEZOD_PAGE_DIR: path.join (work, "page"),
        ZEZOD_VOICES_DIR: path.join (work, "voices"),
    };

    let serviceStarted = false;
    let context = null;

    const stop = async () =>
    {
        await context?.close().catch (() => {});
        context = null;

        if (serviceStarted)
            spawnSync (path.join (repo, "service/stop.sh"), { env, stdio: "inherit" });

        serviceStarted = false;
        rmSync (work, { recursive: true, force: true });
    };

    // Also when the run is interrupted.
    const onSignal = () => { void stop().finally (() => process.exit (1)); };
    process.once ("SIGINT", onSignal);
    process.once ("SIGTERM", onSignal);

    try
    {
        const run = (command, args) => execFileSync (command, args, { env, stdio: ["ignore", "ignore", "inherit"] });
        run ("node", [path.join (repo, "page/build.mjs"), env.ZEZOD_PAGE_DIR]);
        run ("node", [path.join (repo, "service/generate-voices.mjs"), env.ZEZOD_VOICES_DIR]);

        // Chromium reads trust from the user's NSS store, not the system's.
        const nssDir = path.join (home, ".pki/nssdb");
        mkdirSync (nssDir, { recursive: true });
        run ("certutil", ["-d", `sql:${nssDir}`, "-N", "--empty-password"]);
        run ("certutil", ["-d", `sql:${nssDir}`, "-A", "-t", "C,,", "-n", "zezod-local-ca", "-i", localCa]);

        serviceStarted = true;
        run (path.join (repo, "service/start.sh"), []);

        context = await chromium.launchPersistentContext (path.join (work, "profile"), {
            executablePath: "/usr/bin/chromium",
            headless: true,
            env,
            args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync"],
            viewport: { width: 950, height: 660 },
        });
        await context.addInitScript ({ content: standInScript() });
    }
    catch (error)
    {
        await stop();
        throw error;
    }

    const origin = `https://localhost:${env.ZEZOD_SERVICE_PORT}`;

    return {
        origin,
        pageUrl: origin + pagePath,
        context,
        voicesDir: env.ZEZOD_VOICES_DIR,

        /**
         * A fresh page, loaded. `clock` installs a fake clock first; `library`
         * lists the files already downloaded; `hidden` drops every answer from
         * the start.
         */
        async open ({ clock = false, library = [], hidden = false } = {})
        {
            const page = await context.newPage();
            const problems = [];
            page.on ("pageerror", error => problems.push (error.message));

            // Whatever the service's Content-Security-Policy blocks is reported
            // on the console; the page must need nothing that it blocks.
            page.on ("console", message =>
            {
                if (message.type() === "error" && /Content Security Policy/i.test (message.text()))
                    problems.push (message.text());
            });
            page.problems = problems;

            if (clock)
                await page.clock.install();

            // Init scripts run in no fixed order, so the set-up waits for the stand-in if need be.
            await page.addInitScript (settings =>
            {
                (window.__standInSetup ??= []).push (standIn =>
                {
                    standIn.seed (settings.library);
                    standIn.hidden = settings.hidden;
                });
            }, { library, hidden });

            page.documentResponse = await page.goto (origin + pagePath);
            await page.locator (".row").first().waitFor();

            if (library.length > 0 && ! hidden)
                await page.locator (".row.in-library").first().waitFor();

            return page;
        },

        stop,
    };
}
