#pragma once

#include "PageBridge.h"

#include "library/FileDatabase.h"

#include <gtest/gtest.h>

//==============================================================================
/** An editor showing the fixture page under a temporary HOME, with the
    page-side recorder installed.
*/
class BridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isReady()) << "the page fixture could not listen on port 8443";

        harness = std::make_unique<EditorHarness>();
        ASSERT_TRUE (harness->waitForPage());

        bridge = std::make_unique<PageBridge> (*harness);
        ASSERT_TRUE (bridge->install());
    }

    PluginEditor& editor() { return harness->getEditor(); }

    /** Writes a file into the library and records it under the key, as a
        finished download does. Returns the file.
    */
    juce::File addLibraryFile (const std::string& key, const juce::String& relativePath, const juce::String& content)
    {
        const auto file = library.getRootDirectory().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
        library.setValue (key, file.getFullPathName().toStdString());
        return file;
    }

    /** Calls a handler that answers on the message thread directly, as JUCE
        does, and returns its answer. Identifiers outside ASCII are tested this
        way: JUCE's Linux web view loses every message between page and editor
        that holds such text, whatever the editor does.
    */
    std::optional<juce::var> callHandler (void (PluginEditor::*handler) (const PluginEditor::Arguments&, PluginEditor::Completion),
                                          const juce::Array<juce::var>& params)
    {
        auto answer = std::make_shared<std::optional<juce::var>>();
        (editor().*handler) (params, [answer] (juce::var result) { *answer = result; });
        return *answer;
    }

    TemporaryHome home;
    PageServer server;
    FileDatabase library; // a second connection to the editor's database file
    std::unique_ptr<EditorHarness> harness;
    std::unique_ptr<PageBridge> bridge;
};
