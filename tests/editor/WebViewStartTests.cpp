#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"
#include "support/StdoutCapture.h"
#include "support/SystemCallFaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using Fault = SystemCallFaults::Fault;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace
{
    constexpr auto logPrefix = "Web view: its web process could not be started: ";

    std::map<int, std::string> ownDescriptors()
    {
        std::map<int, std::string> descriptors;

        for (const auto& [fd, target] : ProcessInspection::descriptorsOf (getpid()))
            descriptors[fd] = target;

        return descriptors;
    }

    std::string commandOf (pid_t pid)
    {
        const auto stat = ProcessInspection::readProcFile ("/proc/" + std::to_string (pid) + "/stat");
        const auto open = stat.find ('('), close = stat.rfind (')');
        return open != std::string::npos && close != std::string::npos ? stat.substr (open + 1, close - open - 1) : std::string();
    }

    /** The web view's children of this process, whatever their state: copies
        of this program, as the web view starts them (its other children, a
        settings query or a fixture server, run other programs).
    */
    std::vector<pid_t> webViewChildren()
    {
        const auto ownCommand = commandOf (getpid());
        std::vector<pid_t> children;

        for (const auto child : ProcessInspection::childrenOf (getpid()))
            if (commandOf (child) == ownCommand)
                children.push_back (child);

        return children;
    }

    /** The web view's child, held stopped before its exec, or 0. */
    pid_t findStoppedWebViewChild()
    {
        for (const auto child : webViewChildren())
            if (ProcessInspection::processState (child) == 'T')
                return child;

        return 0;
    }

    /** Every descriptor that was open before is still open and refers to the
        same thing, and nothing that a start makes (pipes, a memory file) was
        left open.
    */
    void expectDescriptorsAsBefore (const std::map<int, std::string>& before)
    {
        const auto now = ownDescriptors();

        for (const auto& [fd, target] : before)
        {
            const auto found = now.find (fd);
            EXPECT_TRUE (found != now.end() && found->second == target)
                << "descriptor " << fd << " was " << target << ", now " << (found != now.end() ? found->second : "closed");
        }

        for (const auto& [fd, target] : now)
        {
            if (before.count (fd) == 0)
            {
                EXPECT_TRUE (target.rfind ("pipe:", 0) != 0 && target.find ("memfd:") == std::string::npos)
                    << "descriptor " << fd << " left open: " << target;
            }
        }
    }

    /** One editor first, for what the first one sets up once per process. */
    void openAnEditorOnce()
    {
        EditorHarness harness;
        ASSERT_TRUE (harness.waitForPage());
    }

    struct StartFailure
    {
        const char* what;
        Fault fault;
        int nthPipe;
        const char* logged;
    };

    // The web view makes three pipes before it forks (to the child, from the
    // child, and the exec report) and its receiver's wake-up pipe after.
    const StartFailure startFailures[] = {
        { "fork fails",                          Fault::forkFails,         1, "fork failed (Resource temporarily unavailable)" },
        { "the first pipe can't be made",        Fault::pipeFails,         1, "a pipe could not be made (Too many open files)" },
        { "the second pipe can't be made",       Fault::pipeFails,         2, "a pipe could not be made (Too many open files)" },
        { "the receiver's pipe can't be made",   Fault::pipeFails,         4, "a pipe could not be made (Too many open files)" },
        { "the helper program can't be run",     Fault::execFails,         1, "its helper program could not be run (Permission denied)" },
        { "the child dies before it is ready",   Fault::childDiesAtStart,  1, "it ended before it was ready" },
        { "the child never gets ready",          Fault::childStopsAtStart, 1, "it was not ready within 10 seconds" },
    };
}

//==============================================================================
TEST (WebViewStart, aStartThatFailsHarmsNothingOfTheHostsShowsThePanelAndRetryTriesAgain)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());
    openAnEditorOnce();
    MessageLoop::runFor (500);

    for (const auto& failure : startFailures)
    {
        SCOPED_TRACE (failure.what);
        StdoutCapture log;
        const auto before = ownDescriptors();
        std::optional<SystemCallFaults> faults;
        faults.emplace (failure.fault, failure.nthPipe);

        EditorHarness harness;
        EXPECT_TRUE (harness.waitForOfflinePanel());
        EXPECT_FALSE (harness.getWebView().isVisible());

        // The host keeps what it had, and the failed start keeps nothing
        // running: no spinning thread, no child, no descriptor.
        const auto cpuBefore = ProcessInspection::ownCpuSeconds();
        MessageLoop::idleFor (1000);
        const auto cpuUsed = ProcessInspection::ownCpuSeconds() - cpuBefore;
        std::printf ("%s: %.0f ms of CPU over the second after the panel showed, %d descriptors\n",
                     failure.what, cpuUsed * 1000.0, ProcessInspection::countOwnDescriptors());
        EXPECT_LT (cpuUsed, 0.5) << "a spinning thread takes the whole second";
        expectDescriptorsAsBefore (before);
        EXPECT_THAT (webViewChildren(), IsEmpty());
        EXPECT_THAT (SystemCallFaults::refusedCalls(), IsEmpty()) << "signals or waits beyond the view's own child";
        EXPECT_FALSE (SystemCallFaults::aChildRanTheHostsExitHandlers());
        EXPECT_THAT (log.stop().toStdString(), HasSubstr (std::string (logPrefix) + failure.logged));

        // Once a start can succeed again, retry brings the page.
        faults.reset();
        auto* retry = harness.findRetryButton();
        ASSERT_NE (retry, nullptr);
        retry->triggerClick();
        EXPECT_TRUE (harness.waitForPage());
        EXPECT_FALSE (harness.getOfflineOverlay().isVisible());
    }
}

TEST (WebViewStart, aRetryAfterTheWebProcessDiedThatCantStartANewOneBringsThePanelBack)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    EditorHarness harness;
    ASSERT_TRUE (harness.waitForPage());

    const auto child = ProcessInspection::findWebViewProcess();
    ASSERT_GT (child, 0);
    ASSERT_EQ (::kill (child, SIGKILL), 0);
    ASSERT_TRUE (harness.waitForOfflinePanel());

    auto* retry = harness.findRetryButton();
    ASSERT_NE (retry, nullptr);

    {
        const SystemCallFaults faults (Fault::forkFails);

        // Twice: each retry tries again, and each failure shows the panel.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            retry->triggerClick();
            EXPECT_TRUE (harness.waitForOfflinePanel());
            MessageLoop::runFor (300);
            EXPECT_TRUE (harness.getOfflineOverlay().isVisible());
        }

        EXPECT_THAT (SystemCallFaults::refusedCalls(), IsEmpty());
    }

    retry->triggerClick();
    EXPECT_TRUE (harness.waitForPage());
}

namespace
{
    void ignoreSignal (int) {}

    /** A handler for a signal, installed without SA_RESTART, as hosts often
        have them: a blocking call of the thread that takes the signal returns
        EINTR. The previous handler is back when this goes.
    */
    struct InterruptingHandler
    {
        explicit InterruptingHandler (int signalToHandle) : signal (signalToHandle)
        {
            struct sigaction action {};
            action.sa_handler = ignoreSignal;
            sigemptyset (&action.sa_mask);
            sigaction (signal, &action, &previous);
        }

        ~InterruptingHandler() { sigaction (signal, &previous, nullptr); }

        int signal;
        struct sigaction previous {};
    };
}

TEST (WebViewStart, aSignalThatInterruptsTheWaitForTheNewProcessIsNoFailure)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());
    openAnEditorOnce();

    const InterruptingHandler handler (SIGUSR1);
    const auto messageThread = pthread_self();
    std::atomic<bool> editorMade { false };

    // While the editor waits for its new process, which is held stopped for
    // a second, the message thread takes signal after signal; then the
    // process goes on.
    std::thread interrupter ([&]
    {
        for (int i = 0; i < 100 && ! editorMade; ++i)
        {
            pthread_kill (messageThread, SIGUSR1);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        if (const auto child = findStoppedWebViewChild(); child > 0)
            ::kill (child, SIGCONT);
    });

    std::optional<EditorHarness> harness;

    {
        const SystemCallFaults faults (Fault::childStopsAtStart);
        harness.emplace();
        editorMade = true;
        interrupter.join();
        EXPECT_THAT (SystemCallFaults::refusedCalls(), IsEmpty());
    }

    EXPECT_TRUE (harness->waitForPage());
    EXPECT_FALSE (harness->getOfflineOverlay().isVisible());
}

TEST (WebViewStart, theWebViewOpensItsLibrariesByTheNamesThatRuntimePackagesInstall)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    // This binary's dlopen refuses names that only development packages
    // install, here and in the web view's process.
    EditorHarness harness;
    EXPECT_TRUE (harness.waitForPage());
    EXPECT_THAT (SystemCallFaults::refusedLibraries(), IsEmpty());
}

//==============================================================================
/** Run on its own, with ZEZOD_TEST_MISSING_LIBRARY naming WebKitGTK, as on a
    machine where it isn't installed.
*/
TEST (WithoutWebKit, theEditorShowsThePanelAndTheLogSaysWhatIsMissing)
{
    if (std::getenv ("ZEZOD_TEST_MISSING_LIBRARY") == nullptr)
        GTEST_SKIP() << "runs in the ctest entry EditorTestsWithoutWebKit";

    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    StdoutCapture log;
    EditorHarness harness;
    EXPECT_TRUE (harness.waitForOfflinePanel());

    const auto logged = log.stop().toStdString();
    EXPECT_THAT (logged, HasSubstr (std::string (logPrefix) + "WebKitGTK can't be loaded ("));
    EXPECT_THAT (logged, HasSubstr ("libwebkit2gtk-4.1.so.0"));

    // Retry tries again, and fails the same way.
    auto* retry = harness.findRetryButton();
    ASSERT_NE (retry, nullptr);
    retry->triggerClick();
    EXPECT_TRUE (harness.waitForOfflinePanel());
    MessageLoop::runFor (300);
    EXPECT_TRUE (harness.getOfflineOverlay().isVisible());
    EXPECT_THAT (webViewChildren(), IsEmpty());
}
