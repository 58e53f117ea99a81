#include "BridgeFixture.h"

#include "support/MessageLoop.h"
#include "support/MessageThreadWatch.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    // Only a hang or work that grows out of hand comes near this; the tight
    // goals belong to the benchmarks.
   #if defined (__SANITIZE_THREAD__)
    constexpr double longestGapMilliseconds = 6000.0;
   #else
    constexpr double longestGapMilliseconds = 1000.0;
   #endif

    /** Script that raises "__juce__invoke" with a payload written as script,
        so that any shape can be sent, as a page could.
    */
    juce::String invokeScript (const juce::String& payload)
    {
        return "window.__JUCE__.backend.emitEvent (\"__juce__invoke\", " + payload + ");\n";
    }

    /** Script that posts "__juce__invoke" past the bridge script's own
        sending, as a page could.
    */
    juce::String postScript (const juce::String& payload)
    {
        return "window.__JUCE__.postMessage (JSON.stringify ({ eventId: \"__juce__invoke\", payload: " + payload + " }));\n";
    }

    /** Folders below a folder, as paths relative to it. */
    juce::StringArray foldersBelow (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& file : folder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no))
            names.add (file.getRelativePathFrom (folder));

        return names;
    }

    using MessageThreadTest = BridgeFixture;
}

//==============================================================================
TEST_F (MessageThreadTest, oddAndOversizedCallsFromThePageNeitherHoldNorCrashTheHost)
{
    const auto voice = addLibraryFile ("voice-1", "voice 1.wav", "RIFF");
    const auto address = juce::JSON::toString ("https://localhost:8443/voice.wav");

    const auto download = [&] (const juce::String& relativePath, int id)
    {
        return PageBridge::callScript ("downloadFile", { "https://localhost:8443/voice.wav", "deep", relativePath }, id);
    };

    const std::optional<juce::var> empty { juce::String() };
    const std::optional<juce::var> version { "0.8.5" };
    const std::optional<juce::var> null { juce::var() };
    const std::optional<juce::var> noBytes { juce::Array<juce::var>() };
    const std::optional<juce::var> noAnswer;

    const struct
    {
        const char* what;
        juce::String script;
        int id;
        std::optional<juce::var> answer;
    } cases[] = {
        // Paths the file system could never hold: refused before any work.
        { "a download into tens of KB of folders",
          download (juce::String::repeatedString ("a/", 20000) + juce::String::repeatedString ("s", 300) + "/v.bin", 1), 1, empty },
        { "a download into hundreds of KB of folders",
          download (juce::String::repeatedString ("a/", 150000) + "v.bin", 2), 2, empty },
        { "a download with a name of 256 bytes",
          download ("ok/" + juce::String::repeatedString ("n", 256), 3), 3, empty },

        // Parameters that are not an array count as no arguments.
        { "params a text",     invokeScript ("{ name: \"downloadFile\", params: " + address + ", resultId: 10 }"), 10, empty },
        { "params a number",   invokeScript ("{ name: \"deleteFile\", params: 42, resultId: 11 }"), 11, null },
        { "params null",       invokeScript ("{ name: \"getFileBinary\", params: null, resultId: 12 }"), 12, noBytes },
        { "params an object",  invokeScript ("{ name: \"deleteFile\", params: { 0: \"voice-1\" }, resultId: 13 }"), 13, null },
        { "params missing",    invokeScript ("{ name: \"getPluginVersion\", resultId: 14 }"), 14, version },

        // Without a name or a result id a call can't be matched or answered.
        { "name missing",      invokeScript ("{ params: [], resultId: 20 }"), 20, noAnswer },
        { "name a number",     invokeScript ("{ name: 7, params: [], resultId: 21 }"), 21, noAnswer },
        { "name an array",     invokeScript ("{ name: [\"getPluginVersion\"], params: [], resultId: 22 }"), 22, noAnswer },
        { "name empty",        invokeScript ("{ name: \"\", params: [], resultId: 23 }"), 23, noAnswer },
        { "resultId missing",  invokeScript ("{ name: \"deleteFile\", params: [\"voice-1\"] }"), 24, noAnswer },
        { "resultId a text",   invokeScript ("{ name: \"deleteFile\", params: [\"voice-1\"], resultId: \"25\" }"), 25, noAnswer },
        { "resultId a fraction", invokeScript ("{ name: \"deleteFile\", params: [\"voice-1\"], resultId: 26.5 }"), 26, noAnswer },
        { "resultId an object", invokeScript ("{ name: \"deleteFile\", params: [\"voice-1\"], resultId: { id: 27 } }"), 27, noAnswer },
        { "payload a number",  invokeScript ("28"), 28, noAnswer },
        { "payload null",      invokeScript ("null"), 29, noAnswer },
        { "payload an array",  invokeScript ("[\"getPluginVersion\", [], 30]"), 30, noAnswer },

        // The bridge script adds the identity of the document that makes a
        // call; a call posted around it, or with an identity that is not the
        // bridge's, can't be answered safely.
        { "documentId missing", postScript ("{ name: \"getPluginVersion\", params: [], resultId: 31 }"), 31, noAnswer },
        { "documentId script",  postScript ("{ name: \"getPluginVersion\", params: [], resultId: 32, documentId: window.__JUCE__.backend.documentId + '\" || \"' }"), 32, noAnswer },

        // Nesting that would take more stack than the message thread has is
        // dropped; what a real page could send still arrives.
        { "an argument nested 100 deep",
          invokeScript ("{ name: \"getPluginVersion\", params: [\"[\".repeat (100) + \"]\".repeat (100)].map (JSON.parse), resultId: 40 }"), 40, version },
        { "an argument nested 100000 deep",
          "window.__JUCE__.postMessage (JSON.stringify ({ eventId: \"__juce__invoke\", payload: { name: \"getPluginVersion\", params: 0, resultId: 41 } })"
          "                              .replace (\"0\", \"[\".repeat (100000) + \"]\".repeat (100000)));\n", 41, noAnswer },
    };

    MessageThreadWatch watch;
    int roundTripId = 1000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        watch.restart();
        ASSERT_TRUE (bridge->run (c.script));

        // Handled one by one, in order: once this is answered, so was the case.
        ASSERT_TRUE (bridge->roundTrip (++roundTripId)) << "the editor stopped answering";

        const auto gap = watch.getLongestGapMilliseconds();
        RecordProperty (juce::String (c.what).replaceCharacter (' ', '_').toStdString(), juce::String (gap, 1).toStdString());
        EXPECT_LT (gap, longestGapMilliseconds);

        const auto answers = bridge->getAnswers();

        if (! c.answer.has_value())
        {
            EXPECT_EQ (answers.count (c.id), 0u);
        }
        else
        {
            ASSERT_EQ (answers.count (c.id), 1u);
            EXPECT_EQ (answers.at (c.id).count, 1);
            EXPECT_EQ (juce::JSON::toString (answers.at (c.id).result), juce::JSON::toString (*c.answer));
        }
    }

    // A call that could not be answered was not run either, and a deletion
    // without arguments named no file.
    EXPECT_TRUE (voice.existsAsFile());

    // Long paths left no folder behind.
    EXPECT_EQ (foldersBelow (library.getRootDirectory()), juce::StringArray());

    ASSERT_TRUE (bridge->roundTrip (2000));
}
