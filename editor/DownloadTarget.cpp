#include "editor/DownloadTarget.h"

#include "library/FileDatabase.h"

namespace
{
    juce::String toNativeSeparators (const std::string& path)
    {
        const auto text = juce::String::fromUTF8 (path.data(), (int) path.size());

       #if JUCE_WINDOWS
        return text;
       #else
        return text.replaceCharacter ('\\', '/');
       #endif
    }

    bool startsWithDriveLetter (const juce::String& path)
    {
        return path.length() >= 2 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':';
    }
}

//==============================================================================
juce::File DownloadTarget::resolve (const juce::File& libraryFolder, const std::string& relativePath)
{
    const auto path = toNativeSeparators (relativePath);

    if (path.isEmpty() || startsWithDriveLetter (path))
        return {};

    // A path ending in "." or ".." names a folder that the textual check
    // below would place in the library although it may be the library itself.
    const auto lastSegment = path.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);

    if (lastSegment == "." || lastSegment == "..")
        return {};

    const auto target = libraryFolder.getChildFile (path);

    if (! target.isAChildOf (libraryFolder))
        return {};

    // The library's own database (and SQLite's files beside it) is never
    // replaced by a download. Names are compared the way the file system
    // compares them: on Windows and macOS "ZUZEV-ODADA.DB-journal" is SQLite's
    // journal too.
    const auto name = target.getFileName();
    const auto namesTheDatabase = juce::File::areFileNamesCaseSensitive() ? name.startsWith (FileDatabase::databaseFileName)
                                                                          : name.startsWithIgnoreCase (FileDatabase::databaseFileName);

    if (target.getParentDirectory() == libraryFolder && namesTheDatabase)
        return {};

    return target;
}

void DownloadTarget::createDirectories (const juce::File& libraryFolder, const std::string& relativePath)
{
    const auto lastSeparator = relativePath.find_last_of ("/\\");

    if (lastSeparator == std::string::npos)
        return;

    juce::File (libraryFolder.getFullPathName() + "/" + toNativeSeparators (relativePath.substr (0, lastSeparator)))
        .createDirectory();
}
