#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Plays a host whose X error handler ends the process, as GTK's and Xlib's
    default handlers do. Xlib's handler is one for the whole process, so inside
    a plug-in the host's handler also gets the errors of the plug-in's own X
    connection. Like a GTK host's, it is installed once the editor exists,
    replacing the forgiving one that JUCE installs in a test binary; the one it
    replaced is put back when it goes.
*/
class FatalXErrorHost final
{
public:
    /** The exit code of a process ended by an X error. */
    static constexpr int exitCode = 86;

    FatalXErrorHost();
    ~FatalXErrorHost();

    /** Runs what JUCE has registered with the event loop, except for the X
        display's events, as a host that calls a plug-in's descriptors one at a
        time may: messages posted to the message thread are handled before the
        X server's notices already waiting on the plug-in's connection are read.
    */
    static void dispatchAllButXEvents();

    /** Handles every X event that what the process and others sent before has
        caused, as the host's loop does once the X connection has something.
    */
    static void dispatchXEventsSoFar();

    /** The window another process embeds inside the component's window, as the
        web view's process does (the one with an _XEMBED_INFO property), or 0.
        Looked up through an X connection of its own.
    */
    static unsigned long findEmbeddedWindow (juce::Component& component);

    /** Whether the X server still knows the window. */
    static bool windowExists (unsigned long window);

private:
    void* replaced = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FatalXErrorHost)
};
