// Plays the editor's side of the page bridge inside the browser, answering as
// the editor does: at once for lists, the version and deletes; from "worker"
// jobs for downloads and reads, where a new job stops the running one; never
// for links or unknown names; nothing at all while the view is hidden.
//
// The harness puts JUCE's own low-level script, the one that the editor
// injects, in place of the marker below, as the editor orders them.

window.__JUCE__ = {
    postMessage: message => window.__standIn.receive (message),
};

// @@JUCE@@

(() =>
{
    const functionNames = ["downloadFile", "getFilesOnDisk", "getFileBinary", "getFileBinaryFromPath",
                           "deleteFile", "openLinkInBrowser", "getPluginVersion"];
    window.__JUCE__.initialisationData.__juce__functions = functionNames;
    window.__JUCE__.initialisationData.__juce__registeredGlobalEventIds = ["dragStart"];

    // Answers leave in a later task, as they do from the editor; a
    // MessageChannel keeps them independent of any faked clock.
    const channel = new MessageChannel();
    const outbox = [];
    channel.port1.onmessage = () => outbox.shift()();
    const later = fn => { outbox.push (fn); channel.port2.postMessage (null); };

    const libraryFolder = "/home/user/Music/Zezod User Library/";

    const standIn = {
        calls: [],
        events: [],
        answered: [],
        // While set, answers are dropped, as while the editor shows its offline panel.
        hidden: false,
        // Worker functions whose jobs wait for release().
        hold: new Set(),
        // How many coming downloads end with an error (answered with empty text).
        failDownloads: 0,
        // Jobs that a newer job of the same worker stopped.
        replaced: { downloadFile: 0, getFileBinary: 0 },
        library: new Map(),
        decoded: [],
        gates: { downloadFile: [], getFileBinary: [] },
        running: { downloadFile: null, getFileBinary: null },

        callsOf (name)
        {
            return this.calls.filter (c => c.name === name).map (c => c.params);
        },

        release (name)
        {
            this.gates[name] = this.gates[name].filter (g => ! g.job.stopped);
            const gate = this.gates[name].shift();

            if (! gate)
                throw new Error (`no ${name} job is waiting`);

            gate.open();
        },

        waiting (name)
        {
            return this.gates[name].filter (g => ! g.job.stopped).length;
        },

        /** Puts files in the library as if downloaded before; their bytes are fetched when read. */
        seed (ids)
        {
            for (const id of ids)
                this.library.set (id, { path: libraryFolder + `voices/${id}.wav`, url: `/voices/${id}.wav` });
        },

        answer (resultId, result)
        {
            later (() =>
            {
                if (this.hidden)
                    return;

                this.answered.push ({ resultId, result });
                window.__JUCE__.backend.emitByBackend ("__juce__complete", JSON.stringify ({ promiseId: resultId, result }));
            });
        },

        receive (message)
        {
            const { eventId, payload } = JSON.parse (message);

            if (eventId !== "__juce__invoke")
            {
                this.events.push ({ eventId, payload });
                return;
            }

            const { name, params, resultId } = payload;
            this.calls.push ({ name, params });
            const text = i => (i < params.length ? String (params[i]) : "");

            switch (name)
            {
                case "getPluginVersion":
                    return this.answer (resultId, "0.8.5");

                case "getFilesOnDisk":
                    return this.answer (resultId, [...this.library.keys()]);

                case "deleteFile":
                    this.library.delete (text (0));
                    return this.answer (resultId, null);

                case "downloadFile":
                    return this.startJob (name, resultId, async job =>
                    {
                        if (this.failDownloads > 0)
                        {
                            --this.failDownloads;
                            return job.finish ("");
                        }

                        const response = await fetch (text (0));
                        const bytes = new Uint8Array (await response.arrayBuffer());

                        if (! response.ok || job.stopped)
                            return job.finish ("");

                        const path = libraryFolder + text (2);
                        this.library.set (text (1), { path, bytes });
                        job.finish (path);
                    });

                case "getFileBinary":
                    return this.startJob (name, resultId, async job =>
                    {
                        const entry = this.library.get (text (0));

                        if (entry && ! entry.bytes)
                            entry.bytes = new Uint8Array (await (await fetch (entry.url)).arrayBuffer());

                        job.finish (entry ? Array.from (new Int8Array (entry.bytes.buffer.slice (0))) : []);
                    });

                default:
                    // openLinkInBrowser, and every name that is not registered: no answer.
                    return;
            }
        },

        // A worker runs one job; a new one stops it, and the stopped job
        // answers at once with what it has (empty text, or no bytes).
        startJob (name, resultId, work)
        {
            const previous = this.running[name];

            if (previous && ! previous.done)
            {
                ++this.replaced[name];
                previous.finish (name === "downloadFile" ? "" : []);
                previous.stopped = true;
            }

            const job = {
                done: false,
                stopped: false,
                finish: result =>
                {
                    if (job.done)
                        return;

                    job.done = true;
                    this.answer (resultId, result);
                },
            };

            this.running[name] = job;

            const gate = this.hold.has (name) ? new Promise (open => this.gates[name].push ({ job, open }))
                                               : Promise.resolve();
            gate.then (() => (job.stopped ? undefined : work (job)));
        },
    };

    window.__standIn = standIn;

    // A test's set-up for this page may have been queued before this script ran.
    const queued = window.__standInSetup ?? [];
    window.__standInSetup = { push: setup => setup (standIn) };
    queued.forEach (setup => setup (standIn));

    // Keeps a copy of what the page hands to the audio decoder.
    const decode = AudioContext.prototype.decodeAudioData;
    AudioContext.prototype.decodeAudioData = function (buffer, ...rest)
    {
        standIn.decoded.push (new Uint8Array (buffer.slice (0)));
        return decode.call (this, buffer, ...rest);
    };
})();
