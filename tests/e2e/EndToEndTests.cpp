#include "bridge/X11DropTarget.h"
#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace
{
    const juce::File repository = juce::File (ZEZOD_TESTS_DIR).getParentDirectory();
    const juce::File servedVoices = repository.getChildFile ("service/generated/voices");
    constexpr int servicePort = 8443;
    constexpr auto pageTitle = "Zezod voices";

    juce::String quoted (const juce::String& text)
    {
        return "'" + text.replace ("'", "'\\''") + "'";
    }

    //==============================================================================
    /** The real page service (nginx, started and stopped by the project's own
        scripts) on the editor's fixed port. Its pid file and logs live in a
        folder of its own, so stop.sh can only ever stop this instance. It is
        stopped when this object goes, also when a test fails.
    */
    class LocalService final
    {
    public:
        LocalService() = default;

        ~LocalService()
        {
            stop();
            runtime.getFile().deleteRecursively();
        }

        /** Runs start.sh; returns its output when it failed, nothing when the
            service answers.
        */
        std::optional<juce::String> start()
        {
            runtime.getFile().createDirectory();
            started = true;
            const auto log = runtime.getFile().getChildFile ("start.log");

            if (run ("start.sh", log) == 0)
                return std::nullopt;

            return "service/start.sh failed:\n" + log.loadFileAsString()
                 + "\n(service/setup.sh prepares the page and the voices)";
        }

        void stop()
        {
            if (started)
                run ("stop.sh", runtime.getFile().getChildFile ("stop.log"));

            started = false;
        }

    private:
        int run (const juce::String& script, const juce::File& log) const
        {
            const auto command = "ZEZOD_TLS_DIR=" + quoted (ZEZOD_TLS_DIR)
                               + " ZEZOD_SERVICE_PORT=" + juce::String (servicePort)
                               + " ZEZOD_SERVICE_RUNTIME_DIR=" + quoted (runtime.getFile().getFullPathName())
                               + " " + quoted (repository.getChildFile ("service/" + script).getFullPathName())
                               + " >" + quoted (log.getFullPathName()) + " 2>&1";

            return std::system (command.toRawUTF8());
        }

        juce::TemporaryFile runtime { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zezod-e2e-service"),
                                      juce::TemporaryFile::useHiddenFile };
        bool started = false;

        JUCE_DECLARE_NON_COPYABLE (LocalService)
    };

    /** Whether something already accepts connections on the port. */
    bool portIsBusy (int port)
    {
        for (const auto* address : { "127.0.0.1", "::1" })
        {
            juce::StreamingSocket probe;

            if (probe.connect (address, port, 500))
                return true;
        }

        return false;
    }

    //==============================================================================
    /** The stored path of a key in the library database, or nothing when the
        key has no row.
    */
    std::optional<juce::String> storedPath (const juce::File& database, const juce::String& key)
    {
        sqlite3* db = nullptr;
        std::optional<juce::String> result;

        if (sqlite3_open_v2 (database.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        {
            sqlite3_stmt* statement = nullptr;

            if (sqlite3_prepare_v2 (db, "SELECT value FROM files_table WHERE key = ?;", -1, &statement, nullptr) == SQLITE_OK)
            {
                sqlite3_bind_text (statement, 1, key.toRawUTF8(), -1, SQLITE_TRANSIENT);

                if (sqlite3_step (statement) == SQLITE_ROW)
                    result = juce::String::fromUTF8 (reinterpret_cast<const char*> (sqlite3_column_text (statement, 0)));
            }

            sqlite3_finalize (statement);
        }

        sqlite3_close (db);
        return result;
    }

    juce::MemoryBlock contentsOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    /** The ids of this process's threads. */
    juce::StringArray threadIds()
    {
        juce::StringArray ids;

        for (const auto& id : ProcessInspection::ownThreadIds())
            ids.add (id);

        return ids;
    }

    /** Waits without letting the editor run, as a host's busy message thread
        holds it.
    */
    bool waitWithEditorHeld (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            juce::Thread::sleep (1);
        }

        return true;
    }

    /** Counts the times a component is shown and hidden. */
    struct PanelChanges final : private juce::ComponentListener
    {
        explicit PanelChanges (juce::Component& panelToWatch) : panel (panelToWatch)  { panel.addComponentListener (this); }
        ~PanelChanges() override  { panel.removeComponentListener (this); }

        void componentVisibilityChanged (juce::Component& component) override
        {
            ++(component.isVisible() ? shown : hidden);
        }

        juce::Component& panel;
        int shown = 0, hidden = 0;
    };

    juce::String rowSelector (const juce::String& id)
    {
        return "document.querySelector ('#files .row[data-id=\"" + id + "\"]')";
    }

    // Stands in front of the page's audio decoder and keeps, as base64, a copy
    // of exactly the bytes that the page hands to it.
    constexpr auto recordDecodedBytes = R"js(
        (() =>
        {
            window.decodedBytes = null;
            const decode = AudioContext.prototype.decodeAudioData;
            AudioContext.prototype.decodeAudioData = function (buffer, ...rest)
            {
                const bytes = new Uint8Array (buffer.slice (0));
                let text = "";

                for (let i = 0; i < bytes.length; i += 0x8000)
                    text += String.fromCharCode.apply (null, bytes.subarray (i, i + 0x8000));

                window.decodedBytes = btoa (text);
                return decode.call (this, buffer, ...rest);
            };
            return true;
        })()
    )js";
}

//==============================================================================
/** The real editor, in a window under Xvfb, showing the real page from the
    real service, with the library in a temporary home.
*/
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (portIsBusy (servicePort))
            << "port " << servicePort << " is already in use; the editor's page address is fixed to it, "
               "so stop whatever listens there and run again";

        const auto failure = service.start();
        ASSERT_FALSE (failure.has_value()) << *failure;

        const auto catalog = juce::JSON::parse (servedVoices.getChildFile ("catalog.json"));

        if (const auto* voices = catalog.getProperty ("voices", {}).getArray())
        {
            for (const auto& voice : *voices)
            {
                catalogIds.add (voice.getProperty ("id", {}).toString());
                catalogFiles.add (voice.getProperty ("url", {}).toString());
            }
        }

        ASSERT_FALSE (catalogIds.isEmpty());

        harness = std::make_unique<EditorHarness>();
    }

    void TearDown() override
    {
        harness.reset();
    }

    juce::var evaluate (const juce::String& script)
    {
        return harness->evaluate (script).value_or (juce::var());
    }

    /** Pumps the loop until the page script yields true. */
    bool waitInPage (const juce::String& condition, int timeoutMilliseconds = 20000)
    {
        return MessageLoop::runUntil ([&]
        {
            if ((bool) evaluate ("(() => { try { return !! (" + condition + "); } catch (e) { return false; } })()"))
                return true;

            MessageLoop::runFor (50);
            return false;
        },
        timeoutMilliseconds);
    }

    /** Waits until the real page shows every voice of the catalog. */
    bool waitForListedCatalog()
    {
        return waitInPage ("document.title === '" + juce::String (pageTitle) + "'"
                           " && document.querySelectorAll ('#files .row').length === " + juce::String (catalogIds.size()));
    }

    void click (const juce::String& id, const juce::String& action)
    {
        const auto clicked = evaluate ("(() => { const b = " + rowSelector (id) + "?.querySelector ('button[data-action=\"" + action + "\"]');"
                                       " if (! b || b.disabled) return false; b.click(); return true; })()");
        ASSERT_TRUE ((bool) clicked) << "no " << action << " button to click for " << id;
    }

    bool isInLibrary (const juce::String& id)
    {
        return (bool) evaluate (rowSelector (id) + "?.classList.contains ('in-library') === true");
    }

    TemporaryHome home;
    LocalService service;
    juce::StringArray catalogIds, catalogFiles;
    std::unique_ptr<EditorHarness> harness;
};

//==============================================================================
TEST_F (EndToEnd, downloadsPreviewsAndDeletesAVoiceThroughThePage)
{
    ASSERT_TRUE (waitForListedCatalog());
    EXPECT_FALSE (harness->getOfflineOverlay().isVisible());

    const auto shownIds = juce::StringArray::fromTokens (
        evaluate ("[...document.querySelectorAll ('#files .row')].map (r => r.dataset.id).join (' ')").toString(), false);
    EXPECT_EQ (shownIds, catalogIds);
    EXPECT_EQ (evaluate ("document.getElementById ('version').textContent").toString(), "Zezod 0.8.5");

    const auto id = catalogIds[0];
    const auto served = servedVoices.getChildFile (catalogFiles[0]);
    const auto downloaded = home.getLibraryFolder().getChildFile ("voices/" + id + ".wav");
    const auto database = home.getLibraryFolder().getChildFile ("zuzev-odada.db");
    ASSERT_TRUE (served.existsAsFile());
    ASSERT_FALSE (isInLibrary (id));

    // Download: the page's control fetches the file into the library.
    click (id, "download");
    ASSERT_TRUE (waitInPage (rowSelector (id) + ".classList.contains ('in-library')", 60000))
        << evaluate (rowSelector (id) + "?.textContent").toString();

    ASSERT_TRUE (downloaded.existsAsFile());
    EXPECT_EQ (contentsOf (downloaded), contentsOf (served));
    EXPECT_EQ (storedPath (database, id), downloaded.getFullPathName());
    EXPECT_EQ (evaluate (rowSelector (id) + ".querySelector ('.status').textContent").toString(), "In library");

    // Preview: the file's bytes come back through the bridge to the decoder.
    ASSERT_TRUE ((bool) evaluate (recordDecodedBytes));
    click (id, "preview");
    ASSERT_TRUE (waitInPage ("typeof window.decodedBytes === 'string'", 30000))
        << evaluate (rowSelector (id) + "?.textContent").toString();

    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, evaluate ("window.decodedBytes").toString()));
    EXPECT_EQ (decoded.getMemoryBlock(), contentsOf (downloaded));

    // The decoder took them: the preview plays (or already ended), not failed.
    const auto previewLabel = rowSelector (id) + ".querySelector ('button[data-action=\"preview\"]').textContent";
    ASSERT_TRUE (waitInPage ("['Stop', 'Preview', 'Try again'].includes (" + previewLabel + ")"));
    EXPECT_FALSE ((bool) evaluate (rowSelector (id) + ".classList.contains ('failed')"))
        << evaluate (rowSelector (id) + ".querySelector ('.status').textContent").toString();

    // Delete: the file goes, its row in the database stays.
    click (id, "delete");
    ASSERT_TRUE (waitInPage (rowSelector (id) + ".querySelector ('button[data-action=\"download\"]') !== null"));

    EXPECT_FALSE (isInLibrary (id));
    EXPECT_FALSE (downloaded.exists());
    EXPECT_EQ (storedPath (database, id), downloaded.getFullPathName());
    EXPECT_FALSE (harness->getOfflineOverlay().isVisible());
}

TEST_F (EndToEnd, showsTheOfflinePanelWhileTheServiceIsDownAndRetryBringsThePageBack)
{
    ASSERT_TRUE (waitForListedCatalog());

    service.stop();
    ASSERT_FALSE (portIsBusy (servicePort)) << "something else took port " << servicePort << " once the service stopped";

    // A new load of the page that finds no service ends on the panel.
    harness->getWebView().goToURL (pageUrl);
    ASSERT_TRUE (harness->waitForOfflinePanel());
    EXPECT_FALSE (harness->getWebView().isVisible());

    juce::TextButton* retry = nullptr;

    for (auto* child : harness->getOfflineOverlay().getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            retry = button;

    ASSERT_NE (retry, nullptr);
    EXPECT_EQ (retry->getButtonText(), "retry");

    // Retrying while the service is still down comes back to the panel. The
    // panel's changes are counted rather than looked at: a quick failure can
    // bring it back before a look in between would see it hidden.
    PanelChanges panelChanges (harness->getOfflineOverlay());
    retry->triggerClick();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return panelChanges.shown > 0; }, 20000)) << "the retry was lost";
    EXPECT_EQ (panelChanges.hidden, 1);
    EXPECT_FALSE (harness->getWebView().isVisible());

    const auto failure = service.start();
    ASSERT_FALSE (failure.has_value()) << *failure;

    retry->triggerClick();
    ASSERT_TRUE (waitForListedCatalog());
    EXPECT_FALSE (harness->getOfflineOverlay().isVisible());
    EXPECT_TRUE (harness->getWebView().isVisible());
}

//==============================================================================
/** Drags of a library file with the user's pointer: pressed on a row's handle
    inside the web view, moved in small steps onto another X window (the drop
    target, as a host's track view), released there.
*/
class PointerDrag : public EndToEnd
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (target.isReady()) << "no X display with XTest";
        EndToEnd::SetUp();
    }

    /** The screen position of the middle of a page element. */
    juce::Point<int> screenPositionOf (const juce::String& element)
    {
        const auto centre = evaluate ("(() => { const r = " + element + ".getBoundingClientRect();"
                                      " return [Math.round (r.left + r.width / 2), Math.round (r.top + r.height / 2)]; })()");
        return harness->getWebView().getScreenPosition() + juce::Point<int> ((int) centre[0], (int) centre[1]);
    }

    juce::Point<int> handleOf (const juce::String& id)
    {
        return screenPositionOf (rowSelector (id) + ".querySelector ('.handle')");
    }

    void download (const juce::String& id)
    {
        click (id, "download");
        ASSERT_TRUE (waitInPage (rowSelector (id) + ".classList.contains ('in-library')", 60000));
    }

    /** A click of the user's on a page element. */
    void clickWithPointer (const juce::String& element)
    {
        target.pressAt (screenPositionOf (element));
        MessageLoop::runFor (50);
        target.releaseButton();
    }

    /** Lets the time of a user's hand pass, with the editor running or, when
        it is held, without.
    */
    static void pause (int milliseconds, bool editorRuns)
    {
        if (editorRuns)
            MessageLoop::runFor (milliseconds);
        else
            juce::Thread::sleep (milliseconds);
    }

    /** Moves the pointer in steps of at most the given size, pausing between
        them as a user's hand would.
    */
    void moveInSteps (juce::Point<int> from, juce::Point<int> to, int stepSize, bool editorRuns = true)
    {
        const auto steps = juce::jmax (1, juce::roundToInt (std::ceil (from.getDistanceFrom (to) / (double) stepSize)));

        for (int i = 1; i <= steps; ++i)
        {
            target.moveTo (from + (to - from) * i / steps);
            pause (15, editorRuns);
        }
    }

    static juce::Point<int> pastThresholdOf (juce::Point<int> handle)
    {
        return handle + juce::Point<int> (6, 2);
    }

    /** Presses on the handle and moves just past the page's drag threshold. */
    void pressAndPassThreshold (juce::Point<int> handle, bool editorRuns = true)
    {
        target.pressAt (handle);
        pause (50, editorRuns);
        moveInSteps (handle, pastThresholdOf (handle), 1, editorRuns);
    }

    /** Carries a drag begun on the handle onto the drop target, holds the
        button there until the drag arrives, and lets go.
    */
    std::optional<X11DropTarget::Drop> carryOntoTarget (juce::Point<int> handle, int timeoutMilliseconds = 10000)
    {
        moveInSteps (pastThresholdOf (handle), target.getCentre(), 20);
        return target.receiveDrop (timeoutMilliseconds);
    }

    /** Presses on the handle, moves onto the drop target and lets go there. */
    std::optional<X11DropTarget::Drop> dragWithPointer (const juce::String& id)
    {
        const auto handle = handleOf (id);
        pressAndPassThreshold (handle);
        return carryOntoTarget (handle);
    }

    juce::String fileUriOf (const juce::File& file)
    {
        // The library's own folder names hold spaces; the test's home holds
        // nothing else that a URI must escape.
        return "file://" + file.getFullPathName().replace (" ", "%20");
    }

    /** A drop of exactly the one file, offered for copying only. */
    void expectCopyOf (const X11DropTarget::Drop& drop, const juce::File& file)
    {
        EXPECT_EQ (drop.data.trim(), fileUriOf (file)) << "exactly the one file, as a URI";
        EXPECT_EQ (drop.typeList.joinIntoString (" "), "text/uri-list");

        EXPECT_FALSE (drop.offeredActions.isEmpty());

        for (const auto& action : drop.offeredActions)
            EXPECT_EQ (action, "XdndActionCopy");
    }

    /** Has the page call getFileBinaryFromPath for a file without waiting for
        the answer. window.largeRead then tells whether the page has asked for
        a drag (dragAsked), and once the answer has arrived, its length and
        whether the drag was asked for before it. Only the length is kept:
        handing the whole answer back would be another large message.
    */
    bool startReadInPage (const juce::File& file)
    {
        return (bool) evaluate (R"JS(
            ((path) => {
                const backend = window.__JUCE__.backend;
                const resultId = 1 << 30; // far from the ids of the page's own calls
                const read = { dragAsked: false, length: null, dragAskedFirst: null };
                window.largeRead = read;

                const emitEvent = backend.emitEvent.bind (backend);
                backend.emitEvent = (eventId, payload) => {
                    read.dragAsked = read.dragAsked || eventId === "dragStart";
                    emitEvent (eventId, payload);
                };

                const token = backend.addEventListener ("__juce__complete", (event) => {
                    if (event.promiseId !== resultId)
                        return;

                    backend.removeEventListener (token);
                    read.dragAskedFirst = read.dragAsked;
                    read.length = Array.isArray (event.result) ? event.result.length : -1;
                });

                backend.emitEvent ("__juce__invoke", { name: "getFileBinaryFromPath", params: [path], resultId });
                return true;
            }))JS" "(" + juce::JSON::toString (file.getFullPathName()) + ")");
    }

    X11DropTarget target;
};

TEST_F (PointerDrag, dragsALibraryFileOntoAnotherWindowTwiceAndThePageStillTakesClicks)
{
    ASSERT_TRUE (waitForListedCatalog());

    const auto id = catalogIds[0];
    const auto downloaded = home.getLibraryFolder().getChildFile ("voices/" + id + ".wav");
    download (id);

    for (const auto* attempt : { "first drag", "second drag right after" })
    {
        SCOPED_TRACE (attempt);

        const auto drop = dragWithPointer (id);
        ASSERT_TRUE (drop.has_value()) << "no drag reached the drop target";
        expectCopyOf (*drop, downloaded);

        ASSERT_TRUE (target.waitUntilDragEnded()) << "the drag never let go of the pointer";
    }

    // A copy: the library keeps the file. The page selected nothing on the way.
    EXPECT_TRUE (downloaded.existsAsFile());
    EXPECT_EQ (evaluate ("window.getSelection().toString()").toString(), "");

    // The page still takes the user's clicks: another voice downloads.
    const auto other = catalogIds[1];
    clickWithPointer (rowSelector (other) + ".querySelector ('button[data-action=\"download\"]')");
    EXPECT_TRUE (waitInPage (rowSelector (other) + ".classList.contains ('in-library')", 60000))
        << "the click after the drags did not reach the page";
}

TEST_F (PointerDrag, aDragWhileALargeReadAnswerIsBeingWrittenReachesTheDropTarget)
{
    ASSERT_TRUE (waitForListedCatalog());

    const auto id = catalogIds[0];
    const auto downloaded = home.getLibraryFolder().getChildFile ("voices/" + id + ".wav");
    download (id);

    // The longest voice the editor sends back: every byte becomes a number in
    // the answer, a script of about 120 MB, which the web view's process takes
    // far longer than the drag's wait for the pointer to handle, on any
    // machine. Every value occurs, as in sound.
    constexpr int size = 32 << 20;
    juce::MemoryBlock data ((size_t) size);
    long long answerLength = size - 1; // the commas

    for (int i = 0; i < size; ++i)
    {
        data[(size_t) i] = (char) ((i * 31 + (i >> 8)) & 255);

        const auto value = (int) (juce::int8) data[(size_t) i];
        answerLength += (value < 0 ? 1 : 0) + (std::abs (value) >= 100 ? 3 : std::abs (value) >= 10 ? 2 : 1);
    }

    const auto large = home.getLibraryFolder().getChildFile ("voices/long voice.wav");
    ASSERT_TRUE (large.replaceWithData (data.getData(), data.getSize()));

    // Large scripts of the host's own, queued behind the answer before the
    // page asks for the drag, as further answers would be (the editor reads
    // one file at a time, so its answers never wait behind each other). Cheap
    // to run, so that the page's work stays small; reading them still takes
    // the web view's process a while.
    constexpr int queuedCount = 3;
    const auto queuedScript = "/*" + juce::String::repeatedString ("x", 32 << 20) + "*/ true";
    auto queuedEvaluated = std::make_shared<int> (0);

    const auto webProcess = ProcessInspection::findWebViewProcess();
    ASSERT_GT (webProcess, 0);

    const auto handle = handleOf (id);
    const auto threadsBefore = threadIds();
    ASSERT_TRUE (startReadInPage (large));

    juce::StringArray readers;

    for (const auto& thread : threadIds())
        if (! threadsBefore.contains (thread))
            readers.add (thread);

    ASSERT_FALSE (readers.isEmpty()) << "the read ended before the drag could begin";

    // The editor is held, as a busy host holds it, while the read's worker
    // makes its answer and the user presses and drags: with nothing on its
    // way to it, the page asks for the drag at once. When the editor runs
    // again, the answer comes first and goes to the web view, the host's
    // scripts follow it, and then the request to let go of the pointer.
    ASSERT_TRUE (waitWithEditorHeld ([&]
    {
        const auto threads = threadIds();

        for (const auto& reader : readers)
            if (threads.contains (reader))
                return false;

        return true;
    }, 60000)) << "the read's worker never ended";

    const auto readBefore = ProcessInspection::bytesReadBy (webProcess);
    ASSERT_GE (readBefore, 0);

    // Posted after the answer, which the worker has posted already.
    juce::MessageManager::callAsync ([webView = juce::Component::SafePointer<juce::WebBrowserComponent> (&harness->getWebView()),
                                      queuedScript, queuedEvaluated]
    {
        for (int i = 0; webView != nullptr && i < queuedCount; ++i)
            webView->evaluateJavascript (queuedScript, [queuedEvaluated] (juce::WebBrowserComponent::EvaluationResult result)
            {
                if (const auto* value = result.getResult(); value != nullptr && (bool) *value)
                    ++*queuedEvaluated;
            });
    });

    // The page asks within a few ms; the pause lets that request reach the
    // editor, queued behind the answer and the scripts.
    pressAndPassThreshold (handle, false);
    pause (300, false);

    // The drag starts once the web view's process has handled the answer and
    // let go of the pointer, however long that takes.
    const auto drop = carryOntoTarget (handle, 60000);
    const auto readByDrop = ProcessInspection::bytesReadBy (webProcess) - readBefore;
    ASSERT_TRUE (drop.has_value()) << "no drag reached the drop target";
    expectCopyOf (*drop, downloaded);
    ASSERT_TRUE (target.waitUntilDragEnded()) << "the drag never let go of the pointer";

    // The request to let go went ahead of the scripts that waited behind the
    // answer: when the drop arrived, the web view's process had not yet read
    // them all (the answer's numbers and the scripts are less than it would
    // have read before a request queued behind them).
    const auto waitingLength = answerLength + queuedCount * (long long) queuedScript.getNumBytesAsUTF8();
    EXPECT_LT (readByDrop, waitingLength)
        << "the web view's process read everything queued before the request to let go of the pointer";

    // The answer still arrives whole, after the page had asked for the drag,
    // and so do the scripts.
    ASSERT_TRUE (waitInPage ("window.largeRead.length !== null", 60000)) << "the answer never reached the page";
    EXPECT_EQ ((int) evaluate ("window.largeRead.length"), size);
    EXPECT_TRUE ((bool) evaluate ("window.largeRead.dragAskedFirst"))
        << "the page asked for the drag only once the answer had arrived: nothing overlapped";
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return *queuedEvaluated == queuedCount; }, 60000))
        << *queuedEvaluated << " of the host's " << queuedCount << " scripts ran";
}

TEST_F (PointerDrag, aPressMoveAndReleaseOverBeforeTheDragStartsLeavesThePointerFree)
{
    ASSERT_TRUE (waitForListedCatalog());

    const auto id = catalogIds[0];
    download (id);

    target.claimDragSelection();
    ASSERT_FALSE (target.sawDragActivity());
    const auto handle = handleOf (id);
    bool asked = false;

    {
        StdoutCapture output;

        // Pressed, moved past the page's threshold and released before the
        // editor runs again: the page's drag event reaches it with the button up.
        target.pressAt (handle);
        target.moveTo (handle + juce::Point<int> (3, 0));
        target.moveTo (handle + juce::Point<int> (6, 2));
        target.releaseButton();

        asked = MessageLoop::runUntil ([&] { return output.text().contains ("Drag started on file id: " + id + "\n"); }, 10000);
    }

    ASSERT_TRUE (asked) << "the page asked for no drag";
    MessageLoop::runFor (400); // longer than a drag waits for the pointer

    EXPECT_TRUE (target.isPointerFree()) << "the pointer is still held with no button down";
    EXPECT_FALSE (target.sawDragActivity());

    // The next click is the page's, not a drop of the old drag.
    const auto other = catalogIds[1];
    clickWithPointer (rowSelector (other) + ".querySelector ('button[data-action=\"download\"]')");
    EXPECT_TRUE (waitInPage (rowSelector (other) + ".classList.contains ('in-library')", 60000))
        << "the click did not reach the page";
    EXPECT_FALSE (target.sawDragActivity());
}
