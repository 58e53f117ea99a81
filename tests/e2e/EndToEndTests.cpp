#include "support/EditorHarness.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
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

    // Retrying while the service is still down comes back to the panel.
    retry->triggerClick();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! harness->getOfflineOverlay().isVisible(); }, 5000));
    ASSERT_TRUE (harness->waitForOfflinePanel());

    const auto failure = service.start();
    ASSERT_FALSE (failure.has_value()) << *failure;

    retry->triggerClick();
    ASSERT_TRUE (waitForListedCatalog());
    EXPECT_FALSE (harness->getOfflineOverlay().isVisible());
    EXPECT_TRUE (harness->getWebView().isVisible());
}
