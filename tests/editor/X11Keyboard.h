#pragma once

#include <juce_core/juce_core.h>

#include <memory>

//==============================================================================
/** The user's keyboard on the test display, a second X client that types
    through XTest. A key symbol that no key carries is put on a spare key code
    for the one press.
*/
class X11Keyboard final
{
public:
    X11Keyboard();
    ~X11Keyboard();

    /** False when the display or XTest is not available. */
    bool isReady() const;

    /** Gives the window the X input focus once it shows; pumps the JUCE
        message loop while it waits.
    */
    bool focus (unsigned long window);

    /** Presses and releases the key that carries the key symbol, with Shift
        held when asked. Call finish() once the press has been handled.
    */
    bool type (unsigned long keySym, bool withShift);

    /** Gives a key code borrowed by type() its empty mapping back. */
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (X11Keyboard)
};
