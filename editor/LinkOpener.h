#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Opens a web address in the user's default browser.

    On Linux the address goes to the desktop's opener as a single argument,
    with no shell in between: text from the page must never be able to change
    what command runs. Elsewhere JUCE hands it to the system's own opener.
*/
struct LinkOpener
{
    /** Returns whether the opener could be started. */
    static bool openInDefaultBrowser (const juce::String& address);
};
