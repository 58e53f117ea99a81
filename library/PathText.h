#pragma once

#include <juce_core/juce_core.h>

#include <string>

//==============================================================================
/** Paths cross the page bridge and the database as UTF-8 text. */
namespace PathText
{
    /** The file named by a full path in UTF-8. Empty or relative text names no
        file: it must never resolve against whatever the host's working
        directory happens to be.
    */
    inline juce::File toFile (const std::string& path)
    {
        const auto text = juce::String::fromUTF8 (path.data(), (int) path.size());
        return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
    }
}
