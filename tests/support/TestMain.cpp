#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstring>

// The web view runs WebKitGTK in a child process. In a plug-in JUCE starts it
// through a helper that loads the plug-in's module; a test binary is not a
// loadable module, so JUCE is told to run this very executable as the child.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    // A web view child that dies would otherwise take the tests down with it.
    std::signal (SIGPIPE, SIG_IGN);
    juce::JUCEApplicationBase::createInstance = +[]() -> juce::JUCEApplicationBase* { return nullptr; };

    ::testing::InitGoogleTest (&argc, argv);

    // The tests run on the JUCE message thread, as a host's calls into a
    // plug-in's editor do.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
