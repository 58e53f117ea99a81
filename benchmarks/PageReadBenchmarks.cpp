#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "support/MessageThreadWatch.h"

#include <benchmark/benchmark.h>

namespace
{
    // Asks the page to read a file through the bridge. The page notes when
    // the answer arrived, then checks the bytes against the expected pattern
    // itself and records what it got.
    const char* readScript = R"JS(
        (function (path, size) {
            window.__read = { done: false };
            const backend = window.__JUCE__.backend;
            const resultId = 1000 + Math.floor (Math.random() * 1e6);
            const started = performance.now();
            const token = backend.addEventListener ("__juce__complete", (event) => {
                if (event.promiseId !== resultId) return;
                const ms = performance.now() - started;
                backend.removeEventListener (token);
                const bytes = event.result;
                let intact = Array.isArray (bytes) && bytes.length === size;
                for (let i = 0; intact && i < bytes.length; ++i)
                    intact = bytes[i] === (((i * 31) & 255) << 24 >> 24);
                window.__read = { done: true, length: bytes.length, intact, ms };
            });
            backend.emitEvent ("__juce__invoke", { name: "getFileBinaryFromPath", params: [path], resultId });
            return true;
        })
    )JS";

    juce::File makePatternFile (const juce::File& folder, int size)
    {
        juce::MemoryBlock data ((size_t) size);

        for (int i = 0; i < size; ++i)
            data[(size_t) i] = (char) ((i * 31) & 255);

        auto file = folder.getChildFile ("pattern-" + juce::String (size));
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }

    void readIntoPage (benchmark::State& state)
    {
        const auto size = (int) state.range (0) * 1024 * 1024;

        TemporaryHome home;
        PageServer server;
        EditorHarness harness;

        if (! server.isReady() || ! harness.waitForPage())
        {
            state.SkipWithError ("the fixture page did not load");
            return;
        }

        const auto file = makePatternFile (home.getLibraryFolder(), size);
        const auto call = juce::String (readScript) + "(" + juce::JSON::toString (file.getFullPathName()) + ", " + juce::String (size) + ")";

        MessageThreadWatch watch (2);
        double longestHoldMs = 0.0, deliveryMs = 0.0;

        for (auto _ : state)
        {
            harness.evaluate (call);
            watch.restart();

            // Polled rarely, so that the polls themselves hardly add to what
            // the message thread is asked to carry.
            MessageLoop::runUntil ([&]
            {
                MessageLoop::runFor (50);
                const auto done = harness.evaluate ("window.__read.done", 600000);
                return done.has_value() && (bool) *done;
            }, 600000);

            longestHoldMs = juce::jmax (longestHoldMs, watch.getLongestGapMilliseconds());

            const auto intact = harness.evaluate ("window.__read.intact");
            const auto pageMs = harness.evaluate ("window.__read.ms");

            if (! intact.has_value() || ! (bool) *intact)
            {
                state.SkipWithError ("the bytes did not arrive intact");
                return;
            }

            deliveryMs = pageMs.has_value() ? (double) *pageMs : -1.0;
        }

        // From the page's call until the page holds the answer, and the longest
        // stretch in that time during which the message thread ran nothing else.
        state.counters["deliveryMs"] = deliveryMs;
        state.counters["pageMiBps"] = deliveryMs > 0.0 ? (double) size / (deliveryMs / 1000.0) / (1024.0 * 1024.0) : 0.0;
        state.counters["longestHoldMs"] = longestHoldMs;
        state.SetBytesProcessed ((int64_t) state.iterations() * size);
    }
}

BENCHMARK (readIntoPage)->Arg (1)->Arg (8)->Arg (32)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
