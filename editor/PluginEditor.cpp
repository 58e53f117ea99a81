#include "editor/PluginEditor.h"

#include "editor/DownloadTarget.h"
#include "editor/ExternalFileDrag.h"
#include "editor/LinkOpener.h"
#include "editor/WebAddress.h"
#include "library/PathText.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <string_view>

namespace
{
    // The version is spelled here as well as in the build settings that the
    // format wrappers publish; the two must never drift apart.
    constexpr auto pluginVersion = "0.8.5";
    static_assert (std::string_view (pluginVersion) == JucePlugin_VersionString,
                   "the version the page sees must match the build setting");

    const juce::Colour offlineColour { 0xff161616 };

    /** The page's argument at a position as UTF-8 text; missing ones read as empty. */
    std::string argumentAt (const juce::Array<juce::var>& args, int index)
    {
        return juce::isPositiveAndBelow (index, args.size()) ? args.getReference (index).toString().toStdString()
                                                             : std::string();
    }

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
}

//==============================================================================
PluginEditor::PluginEditor (PluginProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      audioProcessor (owner),
      webView (createWebViewOptions())
{
    offlineBackground.setFill (offlineColour);

    offlineTitleLabel.setText ("No internet connection", juce::dontSendNotification);
    offlineTitleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    offlineTitleLabel.setFont (juce::FontOptions (28.0f, juce::Font::plain));
    offlineTitleLabel.setJustificationType (juce::Justification::centred);

    offlineMessageLabel.setText ("Please connect to the internet in order to use Zezod by Corvane", juce::dontSendNotification);
    offlineMessageLabel.setColour (juce::Label::textColourId, juce::Colours::whitesmoke);
    offlineMessageLabel.setFont (juce::FontOptions (18.0f, juce::Font::plain));
    offlineMessageLabel.setJustificationType (juce::Justification::centred);

    retryButton.setButtonText ("retry");
    retryButton.setColour (juce::TextButton::buttonColourId, offlineColour);
    retryButton.onClick = [this] { handleRetryClicked(); };

    offlineOverlay.addAndMakeVisible (offlineBackground);
    offlineOverlay.addAndMakeVisible (offlineTitleLabel);
    offlineOverlay.addAndMakeVisible (offlineMessageLabel);
    offlineOverlay.addAndMakeVisible (retryButton);

    addAndMakeVisible (offlineOverlay);
    addChildComponent (webView);

    // Part files left by a host that was killed mid-download.
    DownloadThread::removeAbandonedPartFiles (fileDatabase.getRootDirectory());

    // Set before the first load, so that even its failure reaches the editor.
    webView.pageLoadListener = this;
    webView.goToURL (pageUrl);
    webView.pageLoadListener->pageLoadStateChanged (true);

    setSize (950, 660);
}

PluginEditor::~PluginEditor()
{
    // No worker may outlive the database, the web view or this editor. Each is
    // asked to exit and given a short grace period; a download's transfer is
    // cancelled and a read stops between chunks, so the final waits are short.
    if (downloadThread != nullptr)
    {
        downloadThread->signalThreadShouldExit();
        downloadThread->waitForThreadToExit (50);
    }

    if (binarySendThread != nullptr)
    {
        binarySendThread->signalThreadShouldExit();
        binarySendThread->waitForThreadToExit (50);
    }

    if (downloadThread != nullptr)
        downloadThread->waitForThreadToExit (-1);

    if (binarySendThread != nullptr)
        binarySendThread->waitForThreadToExit (-1);

    binarySendThread.reset();
    downloadThread.reset();
}

//==============================================================================
juce::WebBrowserComponent::Options PluginEditor::createWebViewOptions()
{
    return juce::WebBrowserComponent::Options{}
        .withEventListener ("dragStart", [this] (juce::var payload) { handleDragStart (payload); })
        .withNativeFunction ("downloadFile", [this] (const Arguments& args, Completion completion)
                             { handleDownloadFile (args, std::move (completion)); })
        .withNativeFunction ("getFilesOnDisk", [this] (const Arguments& args, Completion completion)
                             { handleGetFilesOnDisk (args, std::move (completion)); })
        .withNativeFunction ("getFileBinary", [this] (const Arguments& args, Completion completion)
                             { handleGetFileBinary (args, std::move (completion)); })
        .withNativeFunction ("getFileBinaryFromPath", [this] (const Arguments& args, Completion completion)
                             { handleGetFileBinaryFromPath (args, std::move (completion)); })
        .withNativeFunction ("deleteFile", [this] (const Arguments& args, Completion completion)
                             { handleDeleteFile (args, std::move (completion)); })
        .withNativeFunction ("openLinkInBrowser", [this] (const Arguments& args, Completion)
                             { handleOpenLinkInBrowser (args); })
        .withNativeFunction ("getPluginVersion", [this] (const Arguments& args, Completion completion)
                             { handleGetPluginVersion (args, std::move (completion)); });
}

//==============================================================================
void PluginEditor::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    offlineBackground.setRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height));
    webView.setBounds (0, 0, width, height);

    const auto third = height / 3;
    const auto titleHeight = (int) offlineTitleLabel.getFont().getHeight();
    const auto twentieth = height / 20;
    const auto messageHeight = (int) offlineMessageLabel.getFont().getHeight();
    const auto eighteenth = height / 18;

    offlineOverlay.setBounds (0, 0, width, height);
    offlineTitleLabel.setBounds (0, third, width, titleHeight);
    offlineMessageLabel.setBounds (0, third + titleHeight + twentieth, width, messageHeight);
    retryButton.setBounds ((width - 3 * eighteenth) / 2,
                           third + titleHeight + twentieth + messageHeight + twentieth,
                           3 * eighteenth,
                           eighteenth);
}

void PluginEditor::pageLoadStateChanged (bool pageAvailable)
{
    webView.setVisible (pageAvailable);
    offlineOverlay.setVisible (! pageAvailable);
}

void PluginEditor::handleRetryClicked()
{
    webView.goToURL (pageUrl);

    if (webView.pageLoadListener != nullptr)
        webView.pageLoadListener->pageLoadStateChanged (true);
}

//==============================================================================
void PluginEditor::handleOpenLinkInBrowser (const Arguments& args)
{
    const auto address = fromUtf8 (argumentAt (args, 0));

    // Only web addresses reach the desktop's opener: never a local path, a
    // program or another scheme.
    if (! isWebAddress (address))
        return;

    LinkOpener::openInDefaultBrowser (address);
}

void PluginEditor::handleGetPluginVersion (const Arguments&, Completion completion)
{
    completion (juce::String (pluginVersion));
}

//==============================================================================
void PluginEditor::handleGetFilesOnDisk (const Arguments&, Completion completion)
{
    completion (fileDatabase.getKeysOfExistingFiles());
}

void PluginEditor::handleDeleteFile (const Arguments& args, Completion completion)
{
    fileDatabase.deleteFileForKey (argumentAt (args, 0));
    completion (juce::var());
}

void PluginEditor::handleDragStart (juce::var payload)
{
    const auto fileId = payload.getProperty ("fileId", juce::String()).toString().toStdString();
    std::printf ("Drag started on file id: %s\n", fileId.c_str());

    // A row that names a place outside the library drags nothing, like a
    // missing one.
    const auto file = PathText::toLibraryFile (fileDatabase.getRootDirectory(), fileDatabase.getValue (fileId));

    if (file == juce::File())
    {
        std::printf ("ERROR: trying to drag a non existing file id %s\n", fileId.c_str());
        return;
    }

    ExternalFileDrag::start (file.getFullPathName(), webView);
}

//==============================================================================
void PluginEditor::handleDownloadFile (const Arguments& args, Completion completion)
{
    const auto address = argumentAt (args, 0);
    const auto fileId = argumentAt (args, 1);
    const auto relativePath = argumentAt (args, 2);

    const auto root = fileDatabase.getRootDirectory();
    const auto target = DownloadTarget::resolve (root, relativePath);

    if (target == juce::File())
    {
        completion (juce::String());
        return;
    }

    DownloadTarget::createDirectories (root, relativePath);

    // One download at a time: the old transfer is cancelled, and it has ended
    // and answered before the new one starts.
    if (downloadThread != nullptr)
        downloadThread->stopThread (-1);

    downloadThread = std::make_unique<DownloadThread> (address, fileId, target, &fileDatabase, std::move (completion));
    downloadThread->startThread();
}

void PluginEditor::handleGetFileBinary (const Arguments& args, Completion completion)
{
    startBinarySendThread (fileDatabase.getValue (argumentAt (args, 0)), std::move (completion));
}

void PluginEditor::handleGetFileBinaryFromPath (const Arguments& args, Completion completion)
{
    startBinarySendThread (argumentAt (args, 0), std::move (completion));
}

void PluginEditor::startBinarySendThread (const std::string& path, Completion completion)
{
    // Only files in the library are read. Any other path reaches the worker as
    // empty text, and the worker answers an empty array without reading; so a
    // refused read still replaces the running one and answers in turn.
    const auto file = PathText::toLibraryFile (fileDatabase.getRootDirectory(), path);
    const auto pathToRead = file != juce::File() ? file.getFullPathName().toStdString() : std::string();

    // Both read functions share one worker; the old one answers before it goes.
    if (binarySendThread != nullptr)
        binarySendThread->stopThread (-1);

    binarySendThread = std::make_unique<BinarySendThread> (pathToRead, std::move (completion));
    binarySendThread->startThread();
}
