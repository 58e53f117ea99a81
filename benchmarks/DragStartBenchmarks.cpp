#include "bridge/X11DropTarget.h"
#include "library/FileDatabase.h"
#include "support/EditorHarness.h"
#include "support/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
    // A drag handle as the voice page has one: a press on it and a move of
    // 4 px or more ask the editor for the drag, once per gesture. It sits in
    // the fixture page, so no page service is needed.
    constexpr auto addHandle = R"JS(
        (() =>
        {
            const handle = document.createElement ("div");
            handle.style.cssText = "position: fixed; left: 20px; top: 20px; width: 40px; height: 40px;"
                                 + " background: #fff; user-select: none;";
            document.body.append (handle);

            let pressed = null;
            handle.addEventListener ("mousedown", event =>
            {
                event.preventDefault();
                pressed = { x: event.clientX, y: event.clientY, started: false };
            });
            window.addEventListener ("mousemove", event =>
            {
                if ((event.buttons & 1) === 0)
                    pressed = null;
                else if (pressed && ! pressed.started && Math.hypot (event.clientX - pressed.x, event.clientY - pressed.y) >= 4)
                {
                    pressed.started = true;
                    window.__JUCE__.backend.emitEvent ("dragStart", { fileId: "voice" });
                }
            });
            window.addEventListener ("mouseup", () => { pressed = null; });
            return true;
        })()
    )JS";

    /** From the pointer move that crosses the page's 4 px threshold, with the
        button held on the handle inside the web view, to the drop target's
        first XdndEnter. The move ends over the drop target, so the drag meets
        it as soon as it has the pointer.
    */
    void dragStartDelay (benchmark::State& state)
    {
        TemporaryHome home;
        PageServer server;
        EditorHarness harness;
        X11DropTarget target;

        if (! server.isReady() || ! harness.waitForPage() || ! target.isReady()
            || ! harness.evaluate (addHandle).has_value())
        {
            state.SkipWithError ("no fixture page, X display or XTest");
            return;
        }

        FileDatabase library;
        const auto file = library.getRootDirectory().getChildFile ("voice 1.wav");
        file.replaceWithText ("voice");
        library.setValue ("voice", file.getFullPathName().toStdString());

        const auto handle = harness.getWebView().getScreenPosition() + juce::Point<int> (40, 40);
        std::vector<double> delays;

        for (auto _ : state)
        {
            target.pressAt (handle);
            MessageLoop::runFor (100);

            const auto crossed = juce::Time::getMillisecondCounterHiRes();
            target.moveTo (handle + juce::Point<int> (5, 0));
            target.moveTo (target.getCentre());

            const auto drop = target.receiveDrop();

            if (! drop.has_value() || ! target.waitUntilDragEnded())
            {
                state.SkipWithError ("the drag did not reach the drop target");
                return;
            }

            delays.push_back (drop->enterMilliseconds - crossed);
            state.SetIterationTime ((drop->enterMilliseconds - crossed) / 1000.0);
        }

        std::sort (delays.begin(), delays.end());
        const auto n = delays.size();
        state.counters["medianMs"] = n % 2 == 1 ? delays[n / 2] : (delays[n / 2 - 1] + delays[n / 2]) / 2.0;
        state.counters["minMs"] = delays.front();
        state.counters["maxMs"] = delays.back();
    }
}

BENCHMARK (dragStartDelay)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
