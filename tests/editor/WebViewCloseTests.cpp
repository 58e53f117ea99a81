#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"
#include "support/SystemCallFaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    /** Closes the editor and returns how long that took, in milliseconds. A
        close that doesn't end fails the whole run rather than hanging it,
        removing the test's temporary folder first.
    */
    double closeWithWatchdog (EditorHarness& harness, int limitSeconds, const juce::File& temporaryFolder)
    {
        std::mutex lock;
        std::condition_variable changed;
        bool closed = false;

        std::thread watchdog ([&]
        {
            std::unique_lock hold (lock);

            if (! changed.wait_for (hold, std::chrono::seconds (limitSeconds), [&] { return closed; }))
            {
                std::fprintf (stderr, "closing the editor did not end within %d s\n", limitSeconds);
                std::fflush (stderr);
                temporaryFolder.deleteRecursively();
                std::_Exit (EXIT_FAILURE);
            }
        });

        const auto start = juce::Time::getMillisecondCounterHiRes();
        harness.closeEditor();
        const auto held = juce::Time::getMillisecondCounterHiRes() - start;

        {
            const std::scoped_lock hold (lock);
            closed = true;
        }

        changed.notify_all();
        watchdog.join();
        return held;
    }
}

//==============================================================================
TEST (WebViewClose, endsWhenTheWebProcessWasEndedByASignal)
{
    const struct
    {
        const char* what;
        int signal;
        bool ends;
        std::vector<int> signalsFromClose;
    } cases[] = {
        // Ended (and possibly reaped by the view already) once the close first
        // looks: never signalled again.
        { "killed",                                  SIGKILL, true,  {} },
        { "terminated",                              SIGTERM, true,  {} },
        // Never reads "quit", and SIGTERM leaves a stopped process alone: after
        // the grace periods it is killed, then reaped.
        { "stopped, so that it never reads \"quit\"", SIGSTOP, false, { SIGTERM, SIGKILL } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        TemporaryHome home;
        PageServer server;
        ASSERT_TRUE (server.isReady());

        EditorHarness harness;
        ASSERT_TRUE (harness.waitForPage());

        const auto webProcess = ProcessInspection::findWebViewProcess();
        ASSERT_GT (webProcess, 0);

        ASSERT_EQ (syscall (SYS_kill, webProcess, c.signal), 0);
        ASSERT_TRUE (MessageLoop::runUntil ([&]
        {
            const auto state = ProcessInspection::processState (webProcess);
            return c.ends ? (state == 'Z' || state == 0) : state == 'T';
        }, 10000));

        const auto signalsBefore = SystemCallFaults::signalsSentSoFar();
        const auto held = closeWithWatchdog (harness, 60, home.getFolder().getParentDirectory());

        RecordProperty (juce::String (c.what).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString() + "_closeMilliseconds",
                        juce::String (held, 0).toStdString());
        std::printf ("web process %s: the close held the message thread %.0f ms\n", c.what, held);
        std::fflush (stdout);

        EXPECT_EQ (SystemCallFaults::signalsSentTo (webProcess, signalsBefore), c.signalsFromClose);

        // Reaped by the close: no zombie is left behind.
        errno = 0;
        EXPECT_EQ (waitpid (webProcess, nullptr, WNOHANG), -1);
        EXPECT_EQ (errno, ECHILD);
    }
}
