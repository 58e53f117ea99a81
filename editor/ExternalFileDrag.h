#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

//==============================================================================
/** Drags one library file out of the editor, offered for copying only. The
    drag runs on JUCE's own drag thread and reports back to nobody.
*/
struct ExternalFileDrag
{
    /** The text JUCE is handed for the file. X11 drops take URIs, and JUCE
        passes text that already carries a scheme unchanged, so on Linux this
        is a percent-encoded file URI (the library folder's name has spaces).
        Elsewhere it is the plain path.
    */
    static juce::String describe (const juce::String& fullPath);

    /** Starts the drag from the web view, in answer to the page's event. The
        page raises it while the button is held down in the view.
    */
    static void start (const juce::String& fullPath, juce::WebBrowserComponent& source);
};
