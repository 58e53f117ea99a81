#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Creates a download's part file and holds it for as long as this object
    lives, so that a sweep for abandoned part files (removeIfAbandoned), made
    by any editor of any process, leaves it alone however long the download
    takes; once the holder is gone, even by a crash, the part file counts as
    abandoned.

    Where the system has advisory file locks, the hold is an exclusive lock
    that belongs to this object's own descriptor, so that it also keeps out a
    sweep in the same process.
*/
class PartFileLock final
{
public:
    PartFileLock() = default;
    ~PartFileLock();

    /** Creates the file, which must not exist yet, empty, and holds it. False
        when it could not be created, or when a sweep removed it before it was
        held; this object then holds nothing.
    */
    bool create (const juce::File& newPartFile);

    /** The file held, or no file. */
    const juce::File& getFile() const  { return file; }

    /** Removes a part file that no one holds; true when it was removed. */
    static bool removeIfAbandoned (const juce::File& partFile);

private:
    juce::File file;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (PartFileLock)
};
