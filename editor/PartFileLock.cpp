#include "editor/PartFileLock.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

//==============================================================================
PartFileLock::~PartFileLock()
{
   #if ! JUCE_WINDOWS
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close (descriptor);
   #endif
}

bool PartFileLock::create (const juce::File& newPartFile)
{
    jassert (descriptor < 0 && file == juce::File());

   #if JUCE_WINDOWS
    // No lock needed: the download's output stream opens the file without
    // FILE_SHARE_DELETE, so a sweep's delete fails for as long as the stream
    // is open. Only the moment between its closing and the rename is open.
    if (newPartFile.exists() || ! newPartFile.create().wasOk())
        return false;
   #else
    // Closed on exec, so that no program that the host starts meanwhile keeps
    // the lock, and with it the part file, after the download has ended.
    const auto path = newPartFile.getFullPathName();
    const auto created = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (created < 0)
        return false;

    // The file exists a moment before it is locked, and a sweep may open and
    // lock it in that moment: the sweep then holds it, or has already removed
    // it, and it is given up. Where the file system refuses locks no sweep
    // can lock it either, and none removes it.
    struct stat held {};
    struct stat named {};

    const auto takenBySweep = (::flock (created, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                           || ::fstat (created, &held) != 0
                           || ::stat (path.toRawUTF8(), &named) != 0
                           || held.st_dev != named.st_dev
                           || held.st_ino != named.st_ino;

    if (takenBySweep)
    {
        ::close (created);
        return false;
    }

    descriptor = created;
   #endif

    file = newPartFile;
    return true;
}

bool PartFileLock::removeIfAbandoned (const juce::File& partFile)
{
   #if JUCE_WINDOWS
    // Fails for a part file that a download's output stream still has open.
    return partFile.deleteFile();
   #else
    const auto path = partFile.getFullPathName();

    // Never through a link, which no download makes; and without waiting, as
    // opening a pipe given a part file's name would wait for a writer.
    const auto opened = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);

    if (opened < 0)
        return false;

    // Removed while locked: a download that has just created the file and
    // locks it after this finds it taken, and gives it up instead of writing
    // into a file that is no longer in the library.
    const auto removed = ::flock (opened, LOCK_EX | LOCK_NB) == 0
                      && ::unlink (path.toRawUTF8()) == 0;

    ::close (opened);
    return removed;
   #endif
}
