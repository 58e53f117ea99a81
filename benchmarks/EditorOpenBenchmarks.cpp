#include "support/EditorHarness.h"
#include "support/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace
{
    using Clock = std::chrono::steady_clock;

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    /** What a host's message thread spends on an editor: making it (the web
        view starts its process and waits until it is ready), and closing it
        (the process is asked to quit and reaped). The page's own load, which
        runs outside the host, is waited for between the two but not counted.
    */
    void editorOpenAndClose (benchmark::State& state)
    {
        TemporaryHome home;
        PageServer server;

        if (! server.isReady())
        {
            state.SkipWithError ("no page fixture");
            return;
        }

        const auto closing = state.range (0) != 0;

        for (auto _ : state)
        {
            std::optional<EditorHarness> harness;

            auto start = Clock::now();
            harness.emplace();
            const auto opening = secondsSince (start);

            if (! harness->waitForPage())
            {
                state.SkipWithError ("the page did not load");
                return;
            }

            start = Clock::now();
            harness.reset();
            const auto closingTime = secondsSince (start);

            state.SetIterationTime (closing ? closingTime : opening);
        }
    }
}

BENCHMARK (editorOpenAndClose)->ArgName ("close")->Arg (0)->Arg (1)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
