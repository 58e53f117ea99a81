#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

//==============================================================================
/** A HOME of its own for one test, so that the library and the web engine's
    data land in a fresh temporary folder, never in the real user's folders.
    Restores HOME and deletes everything when it goes.

    The folder is made with mkdtemp, so test binaries running side by side
    never share one. Beside HOME lies a scratch folder: outside the home and
    so outside the library, for files a test needs elsewhere.
*/
class TemporaryHome final
{
public:
    TemporaryHome();
    ~TemporaryHome();

    /** The temporary HOME. */
    juce::File getFolder() const { return root.getChildFile ("home"); }

    /** The library folder that the editor and the database use under this HOME
        (while the music folder is the default one).
    */
    juce::File getLibraryFolder() const;

    /** The library database file under this HOME. */
    juce::File getDatabaseFile() const;

    /** A folder beside HOME, created on first use. */
    juce::File getScratchFolder() const;

private:
    static juce::File makeTemporaryFolder();

    const juce::File root;
    std::optional<std::string> previousHome;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
