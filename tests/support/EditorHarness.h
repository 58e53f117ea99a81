#pragma once

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/ChildServer.h"
#include "support/TemporaryHome.h"

#include <optional>

//==============================================================================
/** The HTTPS fixture that answers at the page address (localhost:8443). */
class PageServer final
{
public:
    PageServer();

    bool isReady() const { return server.isReady(); }
    void stop() { server.stop(); }

private:
    ChildServer server;
};

//==============================================================================
/** An editor opened the way a host opens it: created by the processor and
    shown in a window on the (Xvfb) desktop, so that its web view is live.
*/
class EditorHarness final
{
public:
    EditorHarness();
    ~EditorHarness();

    PluginEditor& getEditor() { return *editor; }
    ZiderAvoZada& getWebView() { return *webView; }

    /** Runs script in the page and returns its result, or nothing when the
        script failed or no result arrived in time.
    */
    std::optional<juce::var> evaluate (const juce::String& script, int timeoutMilliseconds = 10000);

    /** Waits until the fixture page is loaded in the web view. */
    bool waitForPage (int timeoutMilliseconds = 20000);

    /** Waits until the editor shows its offline panel. */
    bool waitForOfflinePanel (int timeoutMilliseconds = 20000);

    /** Closes the editor as a host does when its window closes. */
    void closeEditor();

    juce::Component& getOfflineOverlay();

    /** The offline panel's "retry" button, or null when the panel has none. */
    juce::TextButton* findRetryButton();

private:
    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;
    ZiderAvoZada* webView = nullptr;

    JUCE_DECLARE_NON_COPYABLE (EditorHarness)
};
