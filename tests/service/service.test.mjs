// The local page service (service/start.sh and stop.sh) on a free port, as
// its user would run it: where its runtime folder lives, whom its workers run
// as, what it sends with the page, and what it does with a runtime folder
// that someone else prepared. Every service started here is stopped again.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, chownSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
         symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import { cacheRoot, freePort } from "../page/harness.mjs";

const repo = path.resolve (path.dirname (fileURLToPath (import.meta.url)), "../..");
const tlsDir = process.env.ZEZOD_TLS_DIR ?? path.join (cacheRoot, "tls");
const isRoot = process.getuid() === 0;
const nobody = 65534;

const pagePolicy = "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; media-src 'self'; "
                 + "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

let work;
let victim;

before (() =>
{
    work = mkdtempSync (path.join (tmpdir(), "zezod-service-test-"));

    // What the service serves: just enough for start.sh's checks.
    mkdirSync (path.join (work, "page"));
    writeFileSync (path.join (work, "page/index.html"), "<!doctype html><title>fixture</title>");
    mkdirSync (path.join (work, "voices"));
    writeFileSync (path.join (work, "voices/catalog.json"), "{\"voices\": []}");

    // What a planted configuration or link would make the service overwrite.
    victim = path.join (work, "victim");
    mkdirSync (victim);
    writeFileSync (path.join (victim, "nginx.conf"), "user root;\n");
});

after (() => rmSync (work, { recursive: true, force: true }));

/** The environment of a user with a fresh home, for a service on its own port. */
async function userEnvironment (extra = {})
{
    const home = mkdtempSync (path.join (work, "home-"));
    const env = { ...process.env, HOME: home, ZEZOD_TLS_DIR: tlsDir, ZEZOD_SERVICE_PORT: String (await freePort()),
                  ZEZOD_PAGE_DIR: path.join (work, "page"), ZEZOD_VOICES_DIR: path.join (work, "voices"), ...extra };

    for (const name of ["ZEZOD_CACHE", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "ZEZOD_SERVICE_RUNTIME_DIR"])
        if (! (name in extra))
            delete env[name];

    return env;
}

const script = (name, env) => spawnSync (path.join (repo, "service", name), { env, encoding: "utf8" });

/** The page's response headers, lower-cased, or null when nothing answers. */
function pageHeaders (env)
{
    const result = spawnSync ("curl", ["--silent", "--max-time", "5", "--dump-header", "-", "--output", "/dev/null",
                                       `https://localhost:${env.ZEZOD_SERVICE_PORT}/plugin/m3vx7kpzr`], { encoding: "utf8" });
    if (result.status !== 0)
        return null;

    const headers = {};

    for (const line of result.stdout.split ("\r\n").slice (1))
    {
        const colon = line.indexOf (":");
        if (colon > 0)
            headers[line.slice (0, colon).toLowerCase()] = line.slice (colon + 1).trim();
    }

    headers.status = result.stdout.split (" ")[1];
    return headers;
}

/** The processes whose parent is the given one. */
function childrenOf (pid)
{
    return readdirSync ("/proc").filter (name => /^\d+$/.test (name)).filter (name =>
    {
        try
        {
            const stat = readFileSync (`/proc/${name}/stat`, "utf8");
            return Number (stat.slice (stat.lastIndexOf (")") + 2).split (" ")[1]) === pid;
        }
        catch
        {
            return false;
        }
    }).map (Number);
}

const uidOf = pid => Number (/^Uid:\s+(\d+)/m.exec (readFileSync (`/proc/${pid}/status`, "utf8"))[1]);

/** Everything below a folder, as "name -> link target" or "name", sorted. */
function contentsOf (folder)
{
    const entries = [];

    const visit = (dir, prefix) =>
    {
        for (const name of readdirSync (dir).sort())
        {
            const full = path.join (dir, name);
            const info = lstatSync (full);
            entries.push (prefix + name + (info.isSymbolicLink() ? " -> link" : "") + ` ${info.size}`);
            if (info.isDirectory())
                visit (full, prefix + name + "/");
        }
    };

    visit (folder, "");
    return entries;
}

/** A runtime folder as someone else would leave it: owned by another user
    (only root can arrange that) with a link named nginx.conf into the victim,
    or else a link to the victim folder. */
function plantForeignFolder (where)
{
    if (isRoot)
    {
        mkdirSync (where, { mode: 0o777 });
        chmodSync (where, 0o777);
        symlinkSync (path.join (victim, "nginx.conf"), path.join (where, "nginx.conf"));
        chownSync (where, nobody, nobody);
    }
    else
    {
        symlinkSync (victim, where);
    }
}

describe ("local service", () =>
{
    test ("starts in a private folder of the user's, twice and again after a stop, with workers that are not root", async () =>
    {
        const env = await userEnvironment();

        // The folder that older versions used, prepared by someone else.
        const oldFolder = path.join (tmpdir(), `zezod-service-${env.ZEZOD_SERVICE_PORT}`);
        plantForeignFolder (oldFolder);
        const plantedBefore = isRoot ? contentsOf (oldFolder) : null;
        let plantedAfter = null;

        try
        {
            const first = script ("start.sh", env);
            assert.equal (first.status, 0, first.stderr);

            const runtime = path.join (env.HOME, ".cache/zezod", `service-${env.ZEZOD_SERVICE_PORT}`);
            const info = lstatSync (runtime);
            assert.ok (info.isDirectory());
            assert.equal (info.mode & 0o777, 0o700);
            assert.equal (info.uid, process.getuid());

            const master = Number (readFileSync (path.join (runtime, "nginx.pid"), "utf8"));
            const workers = childrenOf (master);
            assert.ok (workers.length > 0, "nginx has no workers");

            for (const worker of workers)
                assert.equal (uidOf (worker), isRoot ? nobody : process.getuid(), `worker ${worker}`);

            const headers = pageHeaders (env);
            assert.equal (headers?.status, "200");
            assert.equal (headers["content-security-policy"], pagePolicy);

            const second = script ("start.sh", env);
            assert.equal (second.status, 0, second.stderr);
            assert.match (second.stdout, /already running/);
            assert.equal (Number (readFileSync (path.join (runtime, "nginx.pid"), "utf8")), master);

            assert.equal (script ("stop.sh", env).status, 0);
            assert.equal (pageHeaders (env), null);
            assert.equal (existsSync (`/proc/${master}`), false);

            const again = script ("start.sh", env);
            assert.equal (again.status, 0, again.stderr);
            assert.equal (pageHeaders (env)?.status, "200");
        }
        finally
        {
            script ("stop.sh", env);
            plantedAfter = isRoot ? contentsOf (oldFolder) : null;
            rmSync (oldFolder, { recursive: true, force: true });
        }

        assert.deepEqual (plantedAfter, plantedBefore, "the planted folder was touched");

        assert.deepEqual (contentsOf (victim), ["nginx.conf 11"]);
        assert.equal (readFileSync (path.join (victim, "nginx.conf"), "utf8"), "user root;\n");
    });

    test ("refuses a runtime folder that anyone else could have written, and starts nothing", async () =>
    {
        const cases = [
            ["a link to another folder", where => symlinkSync (victim, where)],
            ["a folder that others may write to", where =>
            {
                mkdirSync (where);
                chmodSync (where, 0o777);
                symlinkSync (path.join (victim, "nginx.conf"), path.join (where, "nginx.conf"));
            }],
        ];

        if (isRoot)
            cases.push (["a folder of another user's", where => plantForeignFolder (where)]);

        for (const [name, plant] of cases)
        {
            const where = path.join (mkdtempSync (path.join (work, "planted-")), "service");
            plant (where);
            const before = contentsOf (path.dirname (where));
            const env = await userEnvironment ({ ZEZOD_SERVICE_RUNTIME_DIR: where });

            try
            {
                const result = script ("start.sh", env);
                assert.notEqual (result.status, 0, name);
                assert.match (result.stderr, /refusing/, name);
                assert.equal (pageHeaders (env), null, name);
                assert.deepEqual (contentsOf (path.dirname (where)), before, name);

                // Nor does stop.sh act on anything in it.
                assert.equal (script ("stop.sh", env).status, 0, name);
                assert.deepEqual (contentsOf (path.dirname (where)), before, name);
            }
            finally
            {
                script ("stop.sh", env);
            }
        }

        assert.deepEqual (contentsOf (victim), ["nginx.conf 11"]);
        assert.equal (readFileSync (path.join (victim, "nginx.conf"), "utf8"), "user root;\n");
    });
});
