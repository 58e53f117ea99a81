// Builds the page into dist/: the script bundled with JUCE's own frontend
// module, which is taken from the installed JUCE tree rather than kept here.
import * as esbuild from "esbuild";
import { copyFile, mkdir, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import { homedir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname (fileURLToPath (import.meta.url));
const cacheRoot = process.env.ZEZOD_CACHE ?? path.join (process.env.XDG_CACHE_HOME ?? path.join (homedir(), ".cache"), "zezod");
const juceDir = process.env.ZEZOD_JUCE_DIR ?? path.join (cacheRoot, "juce-8.0.6-debian");
const juceFrontend = path.join (juceDir, "modules/juce_gui_extra/native/javascript/index.js");
const outDir = path.resolve (process.argv[2] ?? path.join (here, "dist"));

if (! existsSync (juceFrontend))
{
    console.error (`page: JUCE's frontend module is missing (${juceFrontend}); run scripts/setup.sh first`);
    process.exit (1);
}

await rm (outDir, { recursive: true, force: true });
await mkdir (outDir, { recursive: true });

await esbuild.build ({
    entryPoints: { app: path.join (here, "src/main.ts") },
    outdir: outDir,
    bundle: true,
    format: "esm",
    target: "es2022",
    minify: true,
    sourcemap: "linked",
    alias: { "juce-framework-frontend": juceFrontend },
    logLevel: "warning",
});

for (const file of ["index.html", "help.html"])
    await copyFile (path.join (here, "src", file), path.join (outDir, file));

console.log (`page: built ${path.relative (process.cwd(), outDir) || "."}`);
