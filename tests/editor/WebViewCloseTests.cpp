#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"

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
    struct SentSignal
    {
        pid_t pid;
        int signal;
    };

    constexpr int maxSentSignals = 1 << 16;
    SentSignal sentSignals[maxSentSignals];
    std::atomic<int> numSentSignals { 0 };
}

// Every kill() that code in this executable makes is noted here on its way to
// the kernel. JUCE's web view is compiled into the executable, so the signals
// that it sends to its web process can be checked. Lock-free, so that it stays
// safe wherever kill() may be called from.
extern "C" int kill (pid_t pid, int signal) noexcept
{
    const auto index = numSentSignals.fetch_add (1);

    if (index < maxSentSignals)
        sentSignals[index] = { pid, signal };

    return (int) syscall (SYS_kill, pid, signal);
}

namespace
{
    /** The signals sent to a process since the given count of signals. */
    std::vector<int> signalsSentTo (pid_t pid, int since)
    {
        std::vector<int> signals;

        for (auto i = since; i < juce::jmin (numSentSignals.load(), maxSentSignals); ++i)
            if (sentSignals[i].pid == pid)
                signals.push_back (sentSignals[i].signal);

        return signals;
    }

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

        const auto signalsBefore = numSentSignals.load();
        const auto held = closeWithWatchdog (harness, 60, home.getFolder().getParentDirectory());

        RecordProperty (juce::String (c.what).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString() + "_closeMilliseconds",
                        juce::String (held, 0).toStdString());
        std::printf ("web process %s: the close held the message thread %.0f ms\n", c.what, held);
        std::fflush (stdout);

        EXPECT_EQ (signalsSentTo (webProcess, signalsBefore), c.signalsFromClose);

        // Reaped by the close: no zombie is left behind.
        errno = 0;
        EXPECT_EQ (waitpid (webProcess, nullptr, WNOHANG), -1);
        EXPECT_EQ (errno, ECHILD);
    }
}
