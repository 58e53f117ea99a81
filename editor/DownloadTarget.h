#pragma once

#include <juce_core/juce_core.h>

#include <string>

//==============================================================================
/** Where a download from the page may land: a file below the library folder,
    named by a path relative to it.

    The page writes paths the Windows way, with "/" or "\\" between segments
    and a drive letter for an absolute path, so both separators and drive
    letters mean the same on every platform.
*/
struct DownloadTarget
{
    /** The target file, or an empty juce::File when the path is empty,
        absolute, leads out of the library folder, or is longer than the file
        system allows (a segment longer than a name, or the whole below the
        library folder longer than a full path).
    */
    static juce::File resolve (const juce::File& libraryFolder, const std::string& relativePath);

    /** Creates the folders that the relative path names before its last
        separator, if any.
    */
    static void createDirectories (const juce::File& libraryFolder, const std::string& relativePath);
};
