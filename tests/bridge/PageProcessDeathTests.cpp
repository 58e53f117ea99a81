#include "BridgeFixture.h"

#include "support/DownloadServer.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"

#include <csignal>
#include <cstdio>
#include <functional>

namespace
{
    struct Death
    {
        const char* what;
        std::function<pid_t()> findProcess;
    };

    const Death deaths[] = {
        { "the web view's own child process", [] { return ProcessInspection::findWebViewProcess(); } },
        { "WebKit's web process",             [] { return ProcessInspection::findDescendant (ProcessInspection::findWebViewProcess(), "WebKitWebProcess"); } },
    };

    constexpr auto downloadSize = 400000; // about 8 s from the fixture's "slow" endpoint
}

//==============================================================================
/** The page's processes die under a live editor, as a crash or the
    out-of-memory killer ends them, while this process, like many hosts, keeps
    SIGPIPE's default action.
*/
class PageProcessDeathTest : public BridgeFixture
{
protected:
    void reopenEditor()
    {
        bridge.reset();
        harness.reset();
        harness = std::make_unique<EditorHarness>();
        ASSERT_TRUE (harness->waitForPage());

        bridge = std::make_unique<PageBridge> (*harness);
        ASSERT_TRUE (bridge->install());
    }

    DownloadServer downloads;
};

TEST_F (PageProcessDeathTest, eitherDeathLeavesTheHostIdleShowsTheOfflinePanelAndRetryBringsThePageBack)
{
    ASSERT_TRUE (downloads.isReady());

    for (const auto& death : deaths)
    {
        SCOPED_TRACE (death.what);
        reopenEditor();

        // A download on its way when the page dies.
        const auto fileId = juce::String ("inflight-") + juce::String (juce::Random::getSystemRandom().nextInt (1000000));
        const auto target = library.getRootDirectory().getChildFile ("dies/" + fileId + ".bin");
        const auto slowRequests = downloads.requestsSeen ("slow");

        ASSERT_TRUE (bridge->run (PageBridge::callScript ("downloadFile",
                                                          { downloads.url ("/slow/" + juce::String (downloadSize)), fileId, "dies/" + fileId + ".bin" },
                                                          1)));
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return downloads.requestsSeen ("slow") > slowRequests; }, 10000));

        const auto process = death.findProcess();
        ASSERT_GT (process, 0);
        ASSERT_EQ (::kill (process, SIGKILL), 0);

        // Nothing spins: over the 2 s after the death this process uses under
        // a tenth of that time.
        const auto cpuBefore = ProcessInspection::ownCpuSeconds();
        MessageLoop::idleFor (2000);
        const auto cpuUsed = ProcessInspection::ownCpuSeconds() - cpuBefore;

        std::printf ("%s killed: %.0f ms of CPU over the next 2 s\n", death.what, cpuUsed * 1000.0);
        EXPECT_LT (cpuUsed, 0.2);

        EXPECT_TRUE (harness->getOfflineOverlay().isVisible());
        EXPECT_FALSE (harness->getWebView().isVisible());

        // A script sent now gets its answer, a failure, rather than waiting
        // for a page that will never run it.
        auto scriptAnswered = std::make_shared<bool> (false);
        harness->getWebView().evaluateJavascript ("1 + 1", [scriptAnswered] (juce::WebBrowserComponent::EvaluationResult result)
        {
            *scriptAnswered = result.getResult() == nullptr;
        });
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return *scriptAnswered; }, 5000));

        // Retry loads the page in a new web process, and the page is answered.
        auto* retry = harness->findRetryButton();
        ASSERT_NE (retry, nullptr);
        retry->triggerClick();
        ASSERT_TRUE (harness->waitForPage());
        EXPECT_TRUE (harness->getWebView().isVisible());

        bridge = std::make_unique<PageBridge> (*harness);
        ASSERT_TRUE (bridge->install());
        EXPECT_TRUE (bridge->roundTrip (2));

        // The download still finishes on disk and in the database; its answer,
        // meant for the page that died, reaches no other page.
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return target.getSize() == downloadSize; }, 30000));
        MessageLoop::runFor (500);
        EXPECT_EQ (library.getValue (fileId.toStdString()), target.getFullPathName().toStdString());
        EXPECT_TRUE (bridge->roundTrip (3));

        const auto answers = bridge->getAnswers();
        EXPECT_EQ (answers.count (1), 0u);
        EXPECT_EQ (answers.size(), 2u);

        // Closing afterwards is ordinary, and leaves no web view process.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        bridge.reset();
        harness->closeEditor();
        std::printf ("%s killed: closing the editor afterwards took %.0f ms\n", death.what, juce::Time::getMillisecondCounterHiRes() - start);
        EXPECT_EQ (ProcessInspection::findWebViewProcess(), 0);
    }
}
