/*
 * Makes a private temporary root holding a "home" folder, which becomes HOME, and a "scratch"
 * folder. On destruction it puts HOME back, or unsets it if there was none, and deletes the root.
 */
#include "support/TemporaryHome.h"

#include "library/FileDatabase.h"

#include <cstdlib>

TemporaryHome::TemporaryHome()
    : root (makeTemporaryFolder())
{
    getFolder().createDirectory();

    if (const auto* previous = std::getenv ("HOME"))
        previousHome = previous;

    setenv ("HOME", getFolder().getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    if (previousHome.has_value())
        setenv ("HOME", previousHome->c_str(), 1);
    else
        unsetenv ("HOME");

    root.deleteRecursively();
}

juce::File TemporaryHome::getLibraryFolder() const
{
    return getFolder().getChildFile ("Music/Corvane/Zezod User Library");
}

juce::File TemporaryHome::getDatabaseFile() const
{
    return getLibraryFolder().getChildFile (FileDatabase::databaseFileName);
}

juce::File TemporaryHome::getScratchFolder() const
{
    const auto scratch = root.getChildFile ("scratch");
    // This runs on every call; creating a folder that already exists leaves it as it is.
    scratch.createDirectory();
    return scratch;
}

juce::File TemporaryHome::makeTemporaryFolder()
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto pattern = temporary.getChildFile ("zezod-test-XXXXXX").getFullPathName().toStdString();

    // mkdtemp rewrites the X's in place, so the pattern lives in a writable std::string.
    if (mkdtemp (pattern.data()) != nullptr)
        return juce::File (juce::String::fromUTF8 (pattern.c_str()));

    // Without a fresh folder the test still gets one of its own, only a less
    // private one.
    const auto fallback = temporary.getNonexistentChildFile ("zezod-test", {}, false);
    fallback.createDirectory();
    return fallback;
}
