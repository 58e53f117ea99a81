// Speaks the service's voice files with espeak-ng and writes the catalog that
// the page lists: generated/voices/<id>.wav and generated/voices/catalog.json.
// Does nothing when the files already match the phrases below.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname (fileURLToPath (import.meta.url));
const outDir = path.resolve (process.argv[2] ?? path.join (here, "generated/voices"));

// id, name, espeak-ng voice, shown voice, language, text
const phrases = [
    ["welcome-en-us", "Welcome", "en-us", "Ava", "English (US)", "Welcome to the session. Let's make something great."],
    ["count-in-en-gb", "Count-in", "en-gb+m3", "Oliver", "English (UK)", "One, two, three, four."],
    ["drop-en-us", "The drop", "en-us+f3", "Maya", "English (US)", "Get ready for the drop."],
    ["applause-en-gb", "Thank you", "en-gb-x-rp+f2", "Eleanor", "English (UK)", "Thank you, you've been wonderful tonight."],
    ["hype-en-us", "Hands up", "en-us+m5", "Marcus", "English (US)", "Put your hands up in the air!"],
    ["willkommen-de", "Willkommen", "de", "Lukas", "German", "Willkommen im Studio. Viel Spaß beim Produzieren."],
    ["eins-zwei-de", "Eins zwei", "de+f4", "Lena", "German", "Eins, zwei, drei, vier."],
    ["bienvenue-fr", "Bienvenue", "fr-fr+f1", "Camille", "French", "Bienvenue dans le studio."],
    ["encore-fr", "Encore une fois", "fr-fr+m2", "Hugo", "French", "Encore une fois, avec le refrain."],
    ["hola-es", "Hola", "es+f5", "Lucía", "Spanish", "Hola a todos, ¡vamos a bailar!"],
    ["ciao-it", "Ciao", "it+m4", "Marco", "Italian", "Ciao a tutti, si comincia."],
    ["hallo-nl", "Hallo", "nl+f3", "Sanne", "Dutch", "Hallo allemaal, daar gaan we."],
];

const recipe = createHash ("sha256").update (JSON.stringify (phrases)).digest ("hex").slice (0, 16);
const catalogPath = path.join (outDir, "catalog.json");

function upToDate ()
{
    try
    {
        const catalog = JSON.parse (readFileSync (catalogPath, "utf8"));
        return catalog.recipe === recipe
            && catalog.voices.every (v => statSync (path.join (outDir, `${v.id}.wav`)).size === v.size);
    }
    catch
    {
        return false;
    }
}

/** Length in seconds, read from the RIFF header's "fmt " and "data" chunks. */
function wavDuration (bytes)
{
    if (bytes.toString ("ascii", 0, 4) !== "RIFF" || bytes.toString ("ascii", 8, 12) !== "WAVE")
        throw new Error ("not a WAV file");

    let byteRate = 0;

    for (let at = 12; at + 8 <= bytes.length;)
    {
        const id = bytes.toString ("ascii", at, at + 4);
        const size = bytes.readUInt32LE (at + 4);

        if (id === "fmt ")
            byteRate = bytes.readUInt32LE (at + 16);
        else if (id === "data" && byteRate > 0)
            return Math.min (size, bytes.length - at - 8) / byteRate;

        at += 8 + size + (size & 1);
    }

    throw new Error ("no audio data in the WAV file");
}

if (upToDate())
{
    console.log ("service: voice files already generated");
    process.exit (0);
}

const work = `${outDir}.partial`;
rmSync (work, { recursive: true, force: true });
mkdirSync (work, { recursive: true });

const voices = phrases.map (([id, name, espeakVoice, voice, language, text]) =>
{
    const file = path.join (work, `${id}.wav`);
    execFileSync ("espeak-ng", ["-v", espeakVoice, "-s", "150", "-w", file, text], { stdio: ["ignore", "ignore", "inherit"] });
    const bytes = readFileSync (file);
    return { id, name, text, voice, language,
             duration: Math.round (wavDuration (bytes) * 1000) / 1000,
             size: bytes.length,
             url: `${id}.wav` };
});

writeFileSync (path.join (work, "catalog.json"), JSON.stringify ({ recipe, voices }, null, 2) + "\n");
rmSync (outDir, { recursive: true, force: true });
mkdirSync (path.dirname (outDir), { recursive: true });
renameSync (work, outDir);
console.log (`service: generated ${voices.length} voice files in ${outDir}`);
