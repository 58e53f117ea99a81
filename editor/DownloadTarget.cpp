#include "editor/DownloadTarget.h"

#include "editor/DownloadThread.h"
#include "library/FileDatabase.h"

#include <climits>

namespace
{
    // The longest name and the longest full path that the file system takes,
    // in its own units: UTF-16 code units on Windows (without the long-path
    // prefix, which JUCE doesn't use), bytes of UTF-8 elsewhere. Neither counts
    // the terminating null.
   #if JUCE_WINDOWS
    constexpr size_t longestName = 255;
    constexpr size_t longestFullPath = 259;
   #else
    constexpr size_t longestName = NAME_MAX;
    constexpr size_t longestFullPath = PATH_MAX - 1;
   #endif

    size_t lengthOnDisk (juce::juce_wchar character)
    {
       #if JUCE_WINDOWS
        return character >= 0x10000 ? 2 : 1;
       #else
        return juce::CharPointer_UTF8::getBytesRequiredFor (character);
       #endif
    }

    size_t lengthOnDisk (const juce::String& text)
    {
        size_t length = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            length += lengthOnDisk (p.getAndAdvance());

        return length;
    }

    /** Whether the file system could hold the path below the library folder:
        no segment longer than a name and the whole no longer than a full path.
        Looks at each character once and stops at the first one over a limit.
    */
    bool fitsOnDisk (const juce::File& libraryFolder, const juce::String& relativePath)
    {
        auto fullPathLength = lengthOnDisk (libraryFolder.getFullPathName()) + 1;
        size_t segmentLength = 0;

        for (auto p = relativePath.getCharPointer(); ! p.isEmpty();)
        {
            const auto character = p.getAndAdvance();
            const auto length = lengthOnDisk (character);
            fullPathLength += length;

            if (character == '/' || character == '\\')
                segmentLength = 0;
            else
                segmentLength += length;

            if (segmentLength > longestName || fullPathLength > longestFullPath)
                return false;
        }

        return true;
    }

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

    // Checked before anything else is done with the path: resolving a path
    // of thousands of segments and creating its folders would hold the
    // message thread for seconds, and no such file could be written anyway.
    if (path.isEmpty() || startsWithDriveLetter (path) || ! fitsOnDisk (libraryFolder, path))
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

    // Nor is a download's part file, whose name no library file may have.
    if (DownloadThread::isPartFileName (name))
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
