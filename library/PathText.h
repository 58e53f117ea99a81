#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <system_error>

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

    namespace detail
    {
        inline std::filesystem::path toNativePath (const juce::String& text)
        {
           #if JUCE_WINDOWS
            return std::filesystem::path (text.toWideCharPointer());
           #else
            return std::filesystem::path (text.toStdString());
           #endif
        }

        inline juce::String fromNativePath (const std::filesystem::path& path)
        {
           #if JUCE_WINDOWS
            return juce::String (path.native().c_str());
           #else
            return juce::String::fromUTF8 (path.native().data(), (int) path.native().size());
           #endif
        }
    }

    /** The file that a full path in UTF-8 names inside the library folder, or
        an empty juce::File when it names anything else.

        The page, and rows that an older build or another program wrote, may
        only ever reach the library. So the path must be absolute as it stands
        ("~" is not expanded, nothing is taken relative to the working
        directory), must lie below the library folder once "." and ".." are
        resolved, and must still lie there once every link on the way has been
        followed: a link inside the library that leads out of it is refused.
        Whether the file exists, and what it is, is left to the caller.
    */
    inline juce::File toLibraryFile (const juce::File& libraryFolder, const std::string& path)
    {
        const auto text = juce::String::fromUTF8 (path.data(), (int) path.size());

        if (text.isEmpty() || libraryFolder == juce::File())
            return {};

        const auto given = detail::toNativePath (text);

        if (! given.is_absolute())
            return {};

        // Text that ends in a separator, "." or ".." names a folder.
        const auto normal = given.lexically_normal();

        if (! normal.has_filename())
            return {};

        const juce::File file (detail::fromNativePath (normal));

        if (! file.isAChildOf (libraryFolder))
            return {};

        std::error_code error;
        const auto realFile = std::filesystem::weakly_canonical (normal, error);

        if (error)
            return {};

        const auto realLibrary = std::filesystem::weakly_canonical (detail::toNativePath (libraryFolder.getFullPathName()), error);

        if (error || ! juce::File (detail::fromNativePath (realFile)).isAChildOf (juce::File (detail::fromNativePath (realLibrary))))
            return {};

        return file;
    }
}
