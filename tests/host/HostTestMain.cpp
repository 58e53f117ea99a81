#include "PluginModule.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The host tests load the built Zezod.vst3 the way a DAW does, so this is a
// host's main, not the plug-in test main: it links none of the plug-in's code.
int main (int argc, char** argv)
{
    // A second, fresh process that scans the module once and prints what it
    // found, so that a test can compare two independent scans.
    if (argc == 3 && std::strcmp (argv[1], "--print-class-identifiers") == 0)
    {
        const PluginModule module { juce::File (juce::CharPointer_UTF8 (argv[2])) };

        if (module.getFactory() == nullptr)
            return 1;

        std::printf ("%s\n", module.getClassIdentifiers().joinIntoString ("\n").toRawUTF8());
        return 0;
    }

    // The plug-in's editor creates its library under HOME and its web view
    // keeps caches there: give both a temporary HOME, and keep the web
    // engine's other folders inside it too.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("zezod-host-home", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    for (const auto* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        unsetenv (name);

    // Behave as the project's host application does: a JUCE application on
    // the main thread (which also makes JUCE set Xlib up for threads, as the
    // plug-in's own windowing code runs beside the host's).
    juce::JUCEApplicationBase::createInstance = +[]() -> juce::JUCEApplicationBase* { return nullptr; };

    ::testing::InitGoogleTest (&argc, argv);

    auto result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
