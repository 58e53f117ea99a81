#include "FatalXErrorHost.h"

#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

// Every test here runs in a host whose X error handler ends the process, so a
// regression ends this binary with FatalXErrorHost::exitCode after printing
// the X error; it has a CTest entry of its own.

namespace
{
    struct Death
    {
        const char* what;
        std::function<pid_t()> findProcess;
        bool takesTheEmbeddedWindow; // the window's owner dies with it
    };

    const Death deaths[] = {
        { "the web view's own child process", [] { return ProcessInspection::findWebViewProcess(); }, true },
        { "WebKit's web process",             [] { return ProcessInspection::findDescendant (ProcessInspection::findWebViewProcess(), "WebKitWebProcess"); }, false },
    };

    enum class Afterwards { retryThenClose, closeAtOnce };
}

//==============================================================================
class ForeignWindowErrorTest : public ::testing::Test
{
protected:
    TemporaryHome home;
    PageServer server;
};

/*  The web process dies while the editor shows the page, and the host handles
    the end of its pipe before the X server's notice that the embedded window is
    gone: the message thread is held until the process has ended and the X
    server has destroyed its window, and then the posted messages run while the
    X events already waiting stay unread. The editor then either shows its
    offline panel, retries and is closed, or is closed at once.
*/
TEST_F (ForeignWindowErrorTest, aWebProcessDyingUnderAHostWithAFatalXErrorHandlerLeavesTheHostRunning)
{
    ASSERT_TRUE (server.isReady()) << "the page fixture could not listen on port 8443";

    for (const auto& death : deaths)
    {
        for (const auto afterwards : { Afterwards::retryThenClose, Afterwards::closeAtOnce })
        {
            SCOPED_TRACE (death.what);
            SCOPED_TRACE (afterwards == Afterwards::retryThenClose ? "retry, then close" : "close at once");

            auto harness = std::make_unique<EditorHarness>();
            ASSERT_TRUE (harness->waitForPage());

            const auto embedded = FatalXErrorHost::findEmbeddedWindow (harness->getEditor());
            ASSERT_NE (embedded, 0ul);

            FatalXErrorHost host;

            const auto process = death.findProcess();
            ASSERT_GT (process, 0);
            ASSERT_EQ (::kill (process, SIGKILL), 0);

            // Nothing runs on the message thread until the process has ended
            // and, when the window was its own, the X server has destroyed it.
            const auto gone = [&]
            {
                const auto state = ProcessInspection::processState (process);
                return (state == 'Z' || state == 0)
                    && ! (death.takesTheEmbeddedWindow && FatalXErrorHost::windowExists (embedded));
            };

            const auto holdEnd = juce::Time::getMillisecondCounter() + 10000;

            while (! gone() && juce::Time::getMillisecondCounter() < holdEnd)
                juce::Thread::sleep (5);

            ASSERT_TRUE (gone());

            if (afterwards == Afterwards::closeAtOnce)
            {
                harness->closeEditor();
                MessageLoop::runFor (1000);
                EXPECT_EQ (ProcessInspection::findWebViewProcess(), 0);
                continue;
            }

            // The death is handled ahead of any X event.
            const auto panelEnd = juce::Time::getMillisecondCounter() + 10000;

            while (! harness->getOfflineOverlay().isVisible() && juce::Time::getMillisecondCounter() < panelEnd)
            {
                FatalXErrorHost::dispatchAllButXEvents();
                juce::Thread::sleep (1);
            }

            ASSERT_TRUE (harness->getOfflineOverlay().isVisible());

            // The X events, and whatever errors the handling left on the
            // connection, now reach the host too.
            MessageLoop::runFor (1000);
            EXPECT_TRUE (harness->getOfflineOverlay().isVisible());
            EXPECT_FALSE (harness->getWebView().isVisible());

            auto* retry = harness->findRetryButton();
            ASSERT_NE (retry, nullptr);
            retry->triggerClick();
            ASSERT_TRUE (harness->waitForPage());
            EXPECT_TRUE (harness->getWebView().isVisible());
            const auto sum = harness->evaluate ("1 + 1");
            ASSERT_TRUE (sum.has_value());
            EXPECT_EQ ((int) *sum, 2);

            harness->closeEditor();
            MessageLoop::runFor (500);
            EXPECT_EQ (ProcessInspection::findWebViewProcess(), 0);
        }
    }
}
