/*
 * Runs a stand-alone host for one VST3 bundle. The bundle is named on the command line, relative
 * to the working directory, or else comes from ZEZOD_DEFAULT_PLUGIN. The host prepares the plug-in
 * at 48000 Hz with 512-sample blocks and shows its editor in a fixed-size window. Closing the
 * window quits the application, and shutdown destroys the window, and with it the editor, before
 * the plug-in releases its resources and is destroyed.
 */
#include "PluginHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

//==============================================================================
/** Shows a hosted plug-in's editor in a window of its own size. */
class EditorWindow final : public juce::DocumentWindow
{
public:
    EditorWindow (juce::AudioPluginInstance& plugin)
        : juce::DocumentWindow (plugin.getName(), juce::Colours::black, closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (plugin.createEditorIfNeeded(), true);
        setResizable (false, false);
        // setContentOwned has already sized the window to the editor, so this only centres it at
        // that size.
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
};

//==============================================================================
class ZezodHostApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return JUCE_APPLICATION_NAME_STRING; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto argument = commandLine.unquoted().trim();
        const juce::File bundle (argument.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (argument)
                                                       : juce::File (ZEZOD_DEFAULT_PLUGIN));

        juce::String error;
        plugin = PluginHost::load (bundle, 48000.0, 512, error);

        if (plugin == nullptr)
        {
            std::fprintf (stderr, "ZezodHost: %s\n", error.toRawUTF8());
            // A failed load prints the reason and exits with status 1 without opening a window.
            setApplicationReturnValue (1);
            quit();
            return;
        }

        plugin->prepareToPlay (48000.0, 512);
        window = std::make_unique<EditorWindow> (*plugin);
    }

    void shutdown() override
    {
        // The window owns the plug-in's editor, which must be deleted while the plug-in still
        // exists.
        window.reset();

        if (plugin != nullptr)
            plugin->releaseResources();

        plugin.reset();
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<EditorWindow> window;
};

START_JUCE_APPLICATION (ZezodHostApplication)
