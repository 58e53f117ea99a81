#pragma once

#include "editor/BinarySendThread.h"
#include "editor/DownloadThread.h"
#include "editor/ZiderAvoZada.h"
#include "library/FileDatabase.h"

#include <juce_audio_processors/juce_audio_processors.h>

class PluginProcessor;

//==============================================================================
/** The plug-in's window: the maker's page in a web view, or an offline panel
    with a retry button when the page can't be reached. The page reaches the
    user's library through the native functions registered here.

    Every member function runs on the message thread. The workers answer their
    page calls from their own threads. Reads, deletions and drags reach only
    files inside the library folder, whatever path the page or a row names
    (PathText::toLibraryFile).
*/
class PluginEditor final : public juce::AudioProcessorEditor,
                           public juce::DragAndDropContainer,
                           public ZiderAvoZada::PageLoadListener
{
public:
    explicit PluginEditor (PluginProcessor& owner);
    ~PluginEditor() override;

    //==============================================================================
    void resized() override;
    void pageLoadStateChanged (bool pageAvailable) override;

    //==============================================================================
    // The page bridge. Each native function answers through its completion,
    // at most once; "openLinkInBrowser" never answers.
    using Arguments = juce::Array<juce::var>;
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

    void handleDragStart (juce::var payload);
    void handleDownloadFile (const Arguments& args, Completion completion);
    void handleGetFilesOnDisk (const Arguments& args, Completion completion);
    void handleGetFileBinary (const Arguments& args, Completion completion);
    void handleGetFileBinaryFromPath (const Arguments& args, Completion completion);
    void handleDeleteFile (const Arguments& args, Completion completion);
    void handleOpenLinkInBrowser (const Arguments& args);
    void handleGetPluginVersion (const Arguments& args, Completion completion);

private:
    juce::WebBrowserComponent::Options createWebViewOptions();
    void handleRetryClicked();
    void startBinarySendThread (const std::string& path, Completion completion);

    //==============================================================================
    PluginProcessor& audioProcessor;

    ZiderAvoZada webView;

    juce::DrawableRectangle offlineBackground;
    juce::Component offlineOverlay;
    juce::Label offlineTitleLabel;
    juce::Label offlineMessageLabel;
    juce::TextButton retryButton;

    FileDatabase fileDatabase;

    std::unique_ptr<DownloadThread> downloadThread;
    std::unique_ptr<BinarySendThread> binarySendThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
