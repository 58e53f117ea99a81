/*
 * Tests the editor's web view: which addresses its load filter lets through, that network errors
 * reach the page-load listener, and, with a served page or without one, that the page or the
 * offline panel shows and that retry switches between them. RecordingListener is placed in front
 * of the view's existing listener, so each test sees the true and false reports in order while the
 * editor still gets them. Screen checks grab the whole X screen with ImageMagick's import and
 * sample fixed editor points, so the engine's own window counts too. pageWasLeft relies on the
 * caller first setting window.sameDocument, so that a replaced document shows up as the marker's
 * absence.
 */
#include "support/EditorHarness.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // The one address the filter accepts, exactly as written; letsOnlyThePageAddressLoad changes
    // it one detail at a time and expects each variant refused.
    const juce::String fixturePage { pageUrl };
    // The served page's title, compared after each navigation attempt to show that the document
    // was not replaced.
    const juce::String fixtureTitle { "Zezod fixture page" };

    /** Records what the web view tells its listener and passes it on. */
    class RecordingListener final : public ZiderAvoZada::PageLoadListener
    {
    public:
        // Remembers the view's current listener before installing itself, so that reports can be
        // passed down the chain; the view must outlive this object.
        explicit RecordingListener (ZiderAvoZada& viewToWatch)
            : view (viewToWatch),
              next (viewToWatch.pageLoadListener)
        {
            view.pageLoadListener = this;
        }

        // Puts back the listener that was there before, so several RecordingListeners on one view
        // must be destroyed in the reverse order of their construction.
        ~RecordingListener()
        {
            view.pageLoadListener = next;
        }

        void pageLoadStateChanged (bool pageAvailable) override
        {
            // Recorded before forwarding, so the order in calls matches the order of the reports
            // even if the next listener reacts to them.
            calls.push_back (pageAvailable);

            if (next != nullptr)
                next->pageLoadStateChanged (pageAvailable);
        }

        // One entry per report: true when the page became available, false when a load failed or
        // the page was lost; tests clear it or compare it whole.
        std::vector<bool> calls;

    private:
        ZiderAvoZada& view;
        // Null when the view had no listener before; reports are then only recorded.
        ZiderAvoZada::PageLoadListener* next;

        JUCE_DECLARE_NON_COPYABLE (RecordingListener)
    };

    /** The whole (Xvfb) screen as the X server shows it, so that the web
        engine's own window counts as much as the editor's painting.
    */
    juce::Image captureScreen()
    {
        juce::ChildProcess grabber;

        // If import can't be started, an invalid image is returned, which screenShows reads as the
        // colour not showing.
        if (! grabber.start ("import -window root png:-", juce::ChildProcess::wantStdOut))
            return {};

        juce::MemoryOutputStream png;
        char buffer[65536];

        for (;;)
        {
            // The output is read to its end before the wait below, so a large PNG can't fill the
            // pipe and stall the grabber; a count of zero or less ends the read either way.
            const auto count = grabber.readProcessOutput (buffer, (int) sizeof (buffer));

            if (count <= 0)
                break;

            png.write (buffer, (size_t) count);
        }

        // Waits up to ten seconds for the grabber to exit; a truncated or empty stream decodes to
        // an invalid image.
        grabber.waitForProcessToFinish (10000);
        return juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
    }

    /** Whether the screen shows the colour across the editor, away from the
        panel's texts and from the corner where the hidden view is parked.
    */
    bool screenShows (juce::Component& editor, juce::Colour colour)
    {
        const auto screen = captureScreen();

        if (! screen.isValid())
            return false;

        // Points in editor coordinates; every one must match, so a single pixel of another colour
        // fails the check and the wait below tries again.
        const juce::Point<int> spots[] { { 200, 100 }, { 700, 150 }, { 50, 420 }, { 475, 500 }, { 900, 600 } };

        for (const auto spot : spots)
        {
            const auto onScreen = editor.localPointToGlobal (spot);

            // The screenshot pixel's alpha is forced to opaque, so only its RGB is compared; the
            // comparison is exact, with no tolerance.
            if (screen.getPixelAt (onScreen.x, onScreen.y).withAlpha (1.0f) != colour)
                return false;
        }

        return true;
    }

    bool waitUntilScreenShows (juce::Component& editor, juce::Colour colour)
    {
        // Polls for up to 15 seconds, taking a fresh screenshot each time, since painting may come
        // after the load has been reported.
        return MessageLoop::runUntil ([&] { return screenShows (editor, colour); }, 15000);
    }

    const juce::Colour panelColour { 0xff161616 };
    const juce::Colour fixtureBlue { 0xff2a7fff };

    /** Gives a navigation that the page started time to reach the page or the
        panel. Returns true if the page was replaced or the panel showed.
    */
    bool pageWasLeft (EditorHarness& harness, const RecordingListener& listener)
    {
        // True as soon as the listener has heard anything, the panel shows, or the marker is gone
        // (a new document lacks it, and a failed evaluation counts too); the marker staying set
        // for 1.5 seconds means the navigation was refused.
        return MessageLoop::runUntil ([&]
        {
            if (! listener.calls.empty() || harness.getOfflineOverlay().isVisible())
                return true;

            const auto marker = harness.evaluate ("window.sameDocument === true", 2000);
            return ! (marker.has_value() && (bool) *marker);
        },
        1500);
    }
}

//==============================================================================
TEST (WebView, letsOnlyThePageAddressLoad)
{
    TemporaryHome home;
    // No server runs here; only the view's check of an address string is exercised.
    ZiderAvoZada view { juce::WebBrowserComponent::Options{} };

    EXPECT_TRUE (view.pageAboutToLoad (fixturePage));

    // Each entry differs from the page address by one detail (trailing slash, empty query or
    // fragment, case of scheme, host or path, plain http, a dropped last character, padding, an
    // encoded slash) or is another address altogether, so only an exact match may pass.
    const juce::String refused[] {
        fixturePage + "/",
        fixturePage + "?",
        fixturePage + "?a=1",
        fixturePage + "#",
        fixturePage + "#top",
        fixturePage.replace ("https://", "HTTPS://"),
        fixturePage.replace ("https://", "Https://"),
        fixturePage.replace ("localhost", "LOCALHOST"),
        fixturePage.replace ("https://", "http://"),
        fixturePage.replace ("m3vx7kpzr", "M3VX7KPZR"),
        fixturePage.dropLastCharacters (1),
        " " + fixturePage,
        fixturePage + " ",
        fixturePage.replace ("/plugin/", "/plugin%2F"),
        "https://localhost:8443/elsewhere",
        "data:text/plain,Could not connect",
        "about:blank",
        "",
    };

    for (const auto& address : refused)
        EXPECT_FALSE (view.pageAboutToLoad (address)) << address;
}

TEST (WebView, reportsEveryNetworkErrorToItsListenerAndShowsNoErrorPage)
{
    TemporaryHome home;
    ZiderAvoZada view { juce::WebBrowserComponent::Options{} };

    // With no listener installed, a network error is still handled and still returns false.
    ASSERT_EQ (view.pageLoadListener, nullptr);
    EXPECT_FALSE (view.pageLoadHadNetworkError ("Could not connect to localhost: Connection refused"));

    RecordingListener listener (view);

    // Includes an empty message: every error, whatever its text, gets exactly one false report,
    // and the call returns false each time.
    for (const auto* error : { "Could not connect to localhost: Connection refused", "Error code: 12", "" })
    {
        // Cleared for each error, so that each error is checked for exactly one report of its own.
        listener.calls.clear();
        EXPECT_FALSE (view.pageLoadHadNetworkError (error));
        EXPECT_EQ (listener.calls, std::vector<bool> { false }) << error;
    }
}

//==============================================================================
TEST (WebView, loadsTheServedPage)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    EditorHarness harness;

    // Installed before the first load, so that a false report from the refused blank navigation
    // would make the empty check below fail.
    RecordingListener listener (harness.getWebView());

    // The engine's own first navigation, to "about:blank", is refused too;
    // that must not count as a failure.
    ASSERT_TRUE (harness.waitForPage());
    // value_or turns a failed evaluation into an empty var, which then fails the comparison
    // instead of reading an empty optional.
    EXPECT_EQ (harness.evaluate ("location.href").value_or (juce::var()).toString(), fixturePage);
    EXPECT_TRUE (harness.getWebView().isVisible());
    EXPECT_FALSE (harness.getOfflineOverlay().isVisible());
    EXPECT_TRUE (listener.calls.empty());

    EXPECT_TRUE (waitUntilScreenShows (harness.getEditor(), fixtureBlue));
}

TEST (WebView, showsTheOfflinePanelWhenTheFirstLoadFails)
{
    TemporaryHome home;
    EditorHarness harness;
    RecordingListener listener (harness.getWebView());

    // Nothing has been tried yet: the view shows, empty.
    EXPECT_TRUE (harness.getWebView().isVisible());
    EXPECT_FALSE (harness.getOfflineOverlay().isVisible());

    // No PageServer runs in this test, so the first load fails.
    ASSERT_TRUE (harness.waitForOfflinePanel());
    EXPECT_FALSE (harness.getWebView().isVisible());

    // A round trip through the web engine: anything else it had to report
    // about the failed load has arrived by now.
    const auto location = harness.evaluate ("location.href");
    ASSERT_TRUE (location.has_value());
    // The engine's own error page would have a data: address; the view must not show one in place
    // of the panel.
    EXPECT_FALSE (location->toString().startsWith ("data:")) << location->toString();
    // Exactly one false, checked after the round trip above, so no late second report of the same
    // failure arrived.
    EXPECT_EQ (listener.calls, std::vector<bool> { false });

    // The engine's window is parked off the panel, not left on top of it.
    EXPECT_TRUE (waitUntilScreenShows (harness.getEditor(), panelColour));
}

TEST (WebView, retryShowsThePageAgainOrThePanelWhenStillOffline)
{
    TemporaryHome home;
    EditorHarness harness;
    RecordingListener listener (harness.getWebView());
    ASSERT_TRUE (harness.waitForOfflinePanel());

    auto* retry = harness.findRetryButton();
    ASSERT_NE (retry, nullptr);

    // Still offline: the view shows at once, and the panel returns when the
    // renewed navigation fails.
    retry->triggerClick();
    // Retry first reports true as it shows the view, then the renewed navigation's failure adds a
    // false.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return listener.calls.size() >= 2; }, 5000));
    EXPECT_EQ (listener.calls, (std::vector<bool> { false, true }));
    EXPECT_TRUE (harness.getWebView().isVisible());
    EXPECT_FALSE (harness.getOfflineOverlay().isVisible());

    ASSERT_TRUE (harness.waitForOfflinePanel());
    EXPECT_FALSE (harness.getWebView().isVisible());
    EXPECT_EQ (listener.calls, (std::vector<bool> { false, true, false }));
    EXPECT_TRUE (waitUntilScreenShows (harness.getEditor(), panelColour));

    // Back online: the page loads and stays.
    PageServer server;
    ASSERT_TRUE (server.isReady());

    retry->triggerClick();
    ASSERT_TRUE (harness.waitForPage());
    EXPECT_TRUE (harness.getWebView().isVisible());
    // The view again fills the editor's whole 950 by 660 area, having been parked aside while it
    // was hidden.
    EXPECT_EQ (harness.getWebView().getBounds(), juce::Rectangle<int> (0, 0, 950, 660));
    EXPECT_FALSE (harness.getOfflineOverlay().isVisible());
    // Each change is reported once: the first failure, the retry, the second failure, and the
    // retry that succeeds.
    EXPECT_EQ (listener.calls, (std::vector<bool> { false, true, false, true }));
    EXPECT_TRUE (waitUntilScreenShows (harness.getEditor(), fixtureBlue));
}

TEST (WebView, thePageCannotLeaveItsAddressNorOpenWindows)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    EditorHarness harness;

    ASSERT_TRUE (harness.waitForPage());
    // Installed after the page has loaded, so only reports caused by the cases below count.
    RecordingListener listener (harness.getWebView());

    struct Case
    {
        const char* name;
        const char* script;
    };

    const Case cases[] {
        { "link", "document.getElementById ('away').click()" },
        { "script", "location.href = 'https://localhost:8443/elsewhere'" },
        { "plain http", "location.assign ('http://localhost:8443/plugin/m3vx7kpzr')" },
        { "form", "const form = document.createElement ('form');"
                  "form.action = 'https://localhost:8443/elsewhere'; form.method = 'post';"
                  "document.body.appendChild (form); form.submit()" },
        { "new-window link", "document.getElementById ('blank').click()" },
        { "window.open", "window.open ('https://localhost:8443/elsewhere')" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The marker lives on the window object; a navigation to a new document drops it, which is
        // what pageWasLeft looks for.
        ASSERT_TRUE (harness.evaluate ("window.sameDocument = true").has_value());
        // The braces keep a declaration such as the form case's const local to that script, and
        // the trailing true gives the evaluation a plain value whatever the script itself returns.
        ASSERT_TRUE (harness.evaluate (juce::String ("{") + c.script + "}; true").has_value());

        EXPECT_FALSE (pageWasLeft (harness, listener));

        const auto state = harness.evaluate ("[document.title, location.href]");
        ASSERT_TRUE (state.has_value());
        // The same title and address show that the same document is still there.
        EXPECT_EQ ((*state)[0].toString(), fixtureTitle);
        EXPECT_EQ ((*state)[1].toString(), fixturePage);
        EXPECT_TRUE (harness.getWebView().isVisible());
        EXPECT_FALSE (harness.getOfflineOverlay().isVisible());
        EXPECT_TRUE (listener.calls.empty());
    }
}

//==============================================================================
// Where the Linux engine differs from the Windows one the editor targets.

TEST (LinuxWebView, framesOfThePageMeetTheFilterToo)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    EditorHarness harness;

    ASSERT_TRUE (harness.waitForPage());
    RecordingListener listener (harness.getWebView());

    // The frame's address is not the page address, so the filter is expected to refuse it just as
    // it refuses a top-level navigation.
    ASSERT_TRUE (harness.evaluate ("window.sameDocument = true;"
                                   "const frame = document.createElement ('iframe');"
                                   "frame.id = 'framed'; frame.src = 'https://localhost:8443/framed';"
                                   "document.body.appendChild (frame); true").has_value());
    EXPECT_FALSE (pageWasLeft (harness, listener));

    // The frame's navigation was refused, so it still holds its empty document.
    const auto frameLocation = harness.evaluate ("document.getElementById ('framed').contentWindow.location.href");
    ASSERT_TRUE (frameLocation.has_value());
    // about:blank is the frame's initial document, kept because its navigation never went ahead.
    EXPECT_EQ (frameLocation->toString(), "about:blank");
    EXPECT_TRUE (listener.calls.empty());
}

TEST (WebView, windowOpenGivesThePageNoWindow)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    EditorHarness harness;

    ASSERT_TRUE (harness.waitForPage());

    // Compared inside the page so that the result is a plain boolean: true means window.open gave
    // the page no window object.
    const auto opened = harness.evaluate ("window.open ('https://localhost:8443/elsewhere') === null");
    ASSERT_TRUE (opened.has_value());
    EXPECT_TRUE ((bool) *opened);
}
