/*
 * Opens the plug-in's editor through its processor and puts it on the desktop so its web view
 * runs. Scripts in that web view answer asynchronously, so each helper pumps the message loop
 * until a callback arrives, the fixture page's title shows or the offline panel appears, each
 * within a deadline. The destructor also runs closeEditor.
 */
#include "support/EditorHarness.h"

#include "support/MessageLoop.h"

#include <cstdlib>

//==============================================================================
PageServer::PageServer()
    : server ({ "python3",
                juce::String (ZEZOD_TESTS_DIR) + "/fixtures/page_server.py",
                "--cert", juce::String (ZEZOD_TLS_DIR) + "/localhost.pem",
                "--key", juce::String (ZEZOD_TLS_DIR) + "/localhost-key.pem" })
{
}

//==============================================================================
EditorHarness::EditorHarness()
{
    // createEditor hands back a plain editor pointer; null here means the processor made some
    // other editor type.
    editor.reset (dynamic_cast<PluginEditor*> (processor.createEditor()));
    jassert (editor != nullptr);

    for (auto* child : editor->getChildren())
        if (auto* view = dynamic_cast<ZiderAvoZada*> (child))
            webView = view;

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setTopLeftPosition (100, 70);
    editor->setVisible (true);
}

EditorHarness::~EditorHarness()
{
    closeEditor();
}

void EditorHarness::closeEditor()
{
    if (editor != nullptr)
    {
        // The processor is told while the editor still exists. webView was found among the
        // editor's children, so it is cleared with it. A second call does nothing.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        webView = nullptr;
    }
}

juce::Component& EditorHarness::getOfflineOverlay()
{
    // The panel is the editor's first child, behind the web view.
    return *editor->getChildComponent (0);
}

juce::TextButton* EditorHarness::findRetryButton()
{
    for (auto* child : getOfflineOverlay().getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            return button;

    return nullptr;
}

std::optional<juce::var> EditorHarness::evaluate (const juce::String& script, int timeoutMilliseconds)
{
    // The callback shares this state, so a result that arrives after the timeout writes into live
    // objects, not into this finished call.
    auto done = std::make_shared<bool> (false);
    auto result = std::make_shared<std::optional<juce::var>>();

    webView->evaluateJavascript (script, [done, result] (juce::WebBrowserComponent::EvaluationResult r)
    {
        if (const auto* value = r.getResult())
            *result = *value;

        *done = true;
    });

    MessageLoop::runUntil ([&] { return *done; }, timeoutMilliseconds);
    return *result;
}

bool EditorHarness::waitForPage (int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (juce::Time::getMillisecondCounter() < end)
    {
        // Each try may wait up to 2 s, so the loop can run past the deadline by about that much.
        const auto title = evaluate ("document.title", 2000);

        if (title.has_value() && title->toString() == "Zezod fixture page")
            return true;

        MessageLoop::runFor (100);
    }

    return false;
}

bool EditorHarness::waitForOfflinePanel (int timeoutMilliseconds)
{
    return MessageLoop::runUntil ([this] { return getOfflineOverlay().isVisible(); }, timeoutMilliseconds);
}
