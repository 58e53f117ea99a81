#include "editor/DownloadTarget.h"

#include <gtest/gtest.h>

//==============================================================================
// A download must never land on the library's database or on SQLite's files
// beside it (a planted hot journal would rewrite rows). Which names those are
// depends on how the file system compares names: on Windows and macOS a name
// in other letter case is the same file.
TEST (DownloadTargetTest, neverNamesTheDatabaseOrItsSideFilesAsTheFileSystemComparesNames)
{
    const juce::TemporaryFile folder;
    const auto library = folder.getFile();
    const auto sameFileInAnyCase = ! juce::File::areFileNamesCaseSensitive();

    const struct
    {
        const char* relativePath;
        bool refused;
    } cases[] = {
        { "zuzev-odada.db",            true },
        { "zuzev-odada.db-journal",    true },
        { "zuzev-odada.db-wal",        true },
        { "zuzev-odada.db-shm",        true },
        { "./zuzev-odada.db-journal",  true },
        { "sub/../zuzev-odada.db-wal", true },
        { "ZUZEV-ODADA.DB-journal",    sameFileInAnyCase },
        { "Zuzev-Odada.db",            sameFileInAnyCase },
        { "zuzev-odada.DB-WAL",        sameFileInAnyCase },
        { "sub/zuzev-odada.db",        false }, // not the library's own database
        { "zuzev-odada.wav",           false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.relativePath);
        const auto target = DownloadTarget::resolve (library, c.relativePath);

        if (c.refused)
            EXPECT_EQ (target, juce::File());
        else
            EXPECT_EQ (target, library.getChildFile (c.relativePath));
    }
}
