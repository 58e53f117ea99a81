#include "BridgeFixture.h"

#include "support/DownloadServer.h"
#include "support/MessageLoop.h"

#include <cstdio>
#include <functional>

namespace
{
    /** The ways a page is replaced by a new document at the same address. */
    struct Reload
    {
        const char* what;
        std::function<bool (EditorHarness&)> start;
    };

    const Reload reloads[] = {
        { "the page's location.reload()",
          [] (EditorHarness& harness) { return harness.evaluate ("setTimeout (() => location.reload(), 0); true").has_value(); } },
        { "the page navigating to its own address",
          [] (EditorHarness& harness) { return harness.evaluate ("setTimeout (() => location.assign (location.href), 0); true").has_value(); } },
        { "the editor loading the page again, as its retry does",
          [] (EditorHarness& harness)
          {
              const auto address = harness.evaluate ("location.href");

              if (! address.has_value() || ! address->isString())
                  return false;

              harness.getWebView().goToURL (address->toString());
              return true;
          } },
    };

    // About 4 s from the fixture's "slow" endpoint: still running well after
    // the new page has loaded.
    constexpr auto oldDownloadSize = 200000;
    constexpr auto newDownloadSize = 100000;
}

//==============================================================================
/** A page replaced by a new document while one of its calls, a download, is
    still running. The new page numbers its calls from the same ids again.
*/
class PageReloadTest : public BridgeFixture
{
protected:
    /** Waits for a document other than the one the recorder was installed in,
        and installs the recorder there.
    */
    bool waitForNewDocument()
    {
        const auto loaded = MessageLoop::runUntil ([&]
        {
            const auto title = harness->evaluate ("window.__bridge === undefined ? document.title : ''", 2000);
            return title.has_value() && title->toString() == "Zezod fixture page";
        }, 20000);

        return loaded && bridge->install();
    }

    DownloadServer downloads;
};

TEST_F (PageReloadTest, anAnswerReachesOnlyThePageThatMadeTheCall)
{
    ASSERT_TRUE (downloads.isReady());

    // The old download either ends while the new page is open, or the new
    // page's download replaces it and it answers at once.
    const bool oldDownloadEndsFirst[] = { true, false };
    int row = 0;

    for (const auto& reload : reloads)
    {
        for (const auto endsFirst : oldDownloadEndsFirst)
        {
            SCOPED_TRACE (reload.what);
            SCOPED_TRACE (endsFirst ? "the old download ends first" : "the new download replaces the old one");

            ++row;
            const auto oldId = "old-" + juce::String (row);
            const auto newId = "new-" + juce::String (row);
            const auto oldTarget = library.getRootDirectory().getChildFile ("reload/" + oldId + ".bin");
            const auto newTarget = library.getRootDirectory().getChildFile ("reload/" + newId + ".bin");

            const auto slowRequests = downloads.requestsSeen ("slow");
            ASSERT_TRUE (bridge->run (PageBridge::callScript ("downloadFile",
                                                              { downloads.url ("/slow/" + juce::String (oldDownloadSize)), oldId, "reload/" + oldId + ".bin" },
                                                              1)));
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return downloads.requestsSeen ("slow") > slowRequests; }, 10000));

            ASSERT_TRUE (reload.start (*harness));
            ASSERT_TRUE (waitForNewDocument());
            ASSERT_FALSE (oldTarget.exists()) << "the old download ended before the new page listened";

            // The old download still finishes on disk and in the database.
            if (endsFirst)
            {
                ASSERT_TRUE (MessageLoop::runUntil ([&] { return oldTarget.getSize() == oldDownloadSize; }, 30000));
                ASSERT_TRUE (MessageLoop::runUntil ([&] { return library.getValue (oldId.toStdString()) == oldTarget.getFullPathName().toStdString(); }, 10000));
            }

            // The new page's first call has the old call's id. One download
            // runs at a time, so the old one has answered before this starts.
            const auto callTime = juce::Time::getMillisecondCounterHiRes();
            ASSERT_TRUE (bridge->run (PageBridge::callScript ("downloadFile",
                                                              { downloads.url ("/slow/" + juce::String (newDownloadSize)), newId, "reload/" + newId + ".bin" },
                                                              1)));
            ASSERT_TRUE (bridge->waitForAnswers ({ 1 }, 30000));

            const auto firstAnswer = bridge->getAnswers().at (1).result.toString();
            std::printf ("%s, %s: the new page's call was answered after %.0f ms with \"%s\"\n",
                         reload.what, endsFirst ? "old download ended first" : "old download replaced",
                         juce::Time::getMillisecondCounterHiRes() - callTime, firstAnswer.toRawUTF8());

            // Its own answer, once the slow server has sent the whole file.
            EXPECT_EQ (firstAnswer, newTarget.getFullPathName());
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return library.getValue (newId.toStdString()) == newTarget.getFullPathName().toStdString(); }, 30000));
            EXPECT_EQ (newTarget.getSize(), newDownloadSize);

            // Nothing meant for the old page came, before or after.
            ASSERT_TRUE (bridge->roundTrip (2));
            EXPECT_EQ (bridge->getAnswers().at (1).count, 1);
            EXPECT_EQ (bridge->getArrivalOrder(), std::vector<int> ({ 1, 2 }));
            EXPECT_EQ (bridge->getEventsReceived().joinIntoString (" "), "__juce__complete __juce__complete");
        }
    }
}
