#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Text from the page that may be used as a web address: it begins with
    "http://" or "https://", letters in any case. Anything else (local paths,
    programs, other schemes) is refused wherever an address leaves the editor.
*/
inline bool isWebAddress (const juce::String& text)
{
    return text.startsWithIgnoreCase ("http://") || text.startsWithIgnoreCase ("https://");
}
