#include "editor/DownloadTarget.h"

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

    const auto target = libraryFolder.getChildFile (path);
    return target.isAChildOf (libraryFolder) ? target : juce::File();
}

void DownloadTarget::createDirectories (const juce::File& libraryFolder, const std::string& relativePath)
{
    const auto lastSeparator = relativePath.find_last_of ("/\\");

    if (lastSeparator == std::string::npos)
        return;

    juce::File (libraryFolder.getFullPathName() + "/" + toNativeSeparators (relativePath.substr (0, lastSeparator)))
        .createDirectory();
}
