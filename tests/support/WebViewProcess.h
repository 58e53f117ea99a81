#pragma once

#include <juce_events/juce_events.h>

#include <cstring>

// The editor's web view runs WebKitGTK in a child process. In a plug-in JUCE
// starts it through a helper that loads the plug-in's module; a test or
// benchmark binary is not a loadable module, so JUCE is told to run this very
// executable as the child.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace WebViewProcess
{
    /** True when this process was started as a web view's child. */
    inline bool isChild (int argc, char** argv)
    {
        return argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0;
    }

    /** The child's whole life. */
    inline int runChild (int argc, char** argv)
    {
        return juce_gtkWebkitMain (argc, argv);
    }

    /** Call before JUCE starts, in a process that will show web views. */
    inline void prepareParent()
    {
        juce::JUCEApplicationBase::createInstance = +[]() -> juce::JUCEApplicationBase* { return nullptr; };
    }
}
