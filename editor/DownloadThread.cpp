#include "editor/DownloadThread.h"

#include "editor/PartFileLock.h"
#include "editor/WebAddress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <unistd.h>
#endif

//==============================================================================
DownloadThread::DownloadThread (const std::string& urlToUse,
                                const std::string& fileIdToUse,
                                const juce::File& targetFileToUse,
                                FileDatabase* databaseToUse,
                                juce::WebBrowserComponent::NativeFunctionCompletion completionToUse)
    : juce::Thread ("DownloadThread", 0),
      url (urlToUse),
      fileId (fileIdToUse),
      targetFile (targetFileToUse),
      database (databaseToUse),
      completion (std::move (completionToUse))
{
    addListener (this);
}

DownloadThread::~DownloadThread()
{
    removeListener (this);
}

//==============================================================================
namespace
{
    // Part files end in a suffix of their own, which the editor refuses as a
    // target, so that a part file is never taken for a library file.
    constexpr auto partFileSuffix = ".zezod-part";
}

bool DownloadThread::isPartFileName (const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase (partFileSuffix);
}

void DownloadThread::removeAbandonedPartFiles (const juce::File& libraryFolder)
{
    // A download holds its part file until the file has replaced its target
    // or been removed, so a part file that no one holds was left by a process
    // that ended mid-download, however recently, and a running download's is
    // left however slowly its body arrives: no age rule is needed.
    for (const auto& entry : juce::RangedDirectoryIterator (libraryFolder, true, juce::String ("*") + partFileSuffix,
                                                            juce::File::findFiles, juce::File::FollowSymlinks::no))
        PartFileLock::removeIfAbandoned (entry.getFile());
}

//==============================================================================
/** Has the system start writing a part file out to disk while the body still
    arrives, a few MiB at a time, so that the final flush, which must wait
    until the whole file is on disk before the file may replace the target,
    has little left to wait for. Does nothing where the system has no such call.
*/
class DownloadThread::PartFileWriteBack final
{
public:
    explicit PartFileWriteBack (const juce::File& partFile)
    {
       #if JUCE_LINUX
        descriptor = ::open (partFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
       #else
        juce::ignoreUnused (partFile);
       #endif
    }

    ~PartFileWriteBack()
    {
       #if JUCE_LINUX
        if (descriptor >= 0)
            ::close (descriptor);
       #endif
    }

    /** Called with the number of bytes written to the part file so far. */
    void written (juce::int64 position)
    {
       #if JUCE_LINUX
        if (descriptor >= 0 && position - startedUpTo >= writeBackStep)
        {
            sync_file_range (descriptor, startedUpTo, position - startedUpTo, SYNC_FILE_RANGE_WRITE);
            startedUpTo = position;
        }
       #else
        juce::ignoreUnused (position);
       #endif
    }

private:
    static constexpr juce::int64 writeBackStep = 4 << 20;

    int descriptor = -1;
    juce::int64 startedUpTo = 0;

    JUCE_DECLARE_NON_COPYABLE (PartFileWriteBack)
};

//==============================================================================
juce::File DownloadThread::createPartFileFor (const juce::File& target)
{
    // Beside the target, so that the rename never crosses file systems; a
    // random name, so that downloads of the same target never share one.
    const auto name = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + partFileSuffix;
    return target.getSiblingFile (name);
}

bool DownloadThread::replaceTarget (const juce::File& partFile, const juce::File& target)
{
    // One rename, which replaces a file atomically; it fails for a folder or
    // across file systems, where JUCE's own replacement would delete the
    // target first and copy.
    std::error_code error;
    std::filesystem::rename (std::filesystem::u8path (partFile.getFullPathName().toStdString()),
                             std::filesystem::u8path (target.getFullPathName().toStdString()),
                             error);
    return ! error;
}

//==============================================================================
void DownloadThread::run()
{
    // Held until the part file has replaced the target or been removed.
    PartFileLock partFileLock;
    const auto transfer = transferInto (partFileLock);
    const auto& partFile = partFileLock.getFile();

    if (transfer == Transfer::notStarted)
    {
        partFile.deleteFile();
        std::printf ("Download task could not be created\n");
        completion (juce::String());
        return;
    }

    if (transfer == Transfer::failed || ! replaceTarget (partFile, targetFile))
    {
        partFile.deleteFile();
        std::printf ("Download failed");
        completion (juce::String());
        return;
    }

    const auto path = targetFile.getFullPathName().toStdString();
    std::printf ("Downloaded file in %s\n", path.c_str());

    // The page must never be told about a file that the library can't list.
    completion (database->setValue (fileId, path) ? juce::String (targetFile.getFullPathName()) : juce::String());
}

DownloadThread::Transfer DownloadThread::transferInto (PartFileLock& partFileLock)
{
    // Web addresses only: the transfer library also speaks protocols through
    // which a page could make the plug-in send arbitrary bytes to local services.
    const auto address = juce::String::fromUTF8 (url.c_str());

    if (! isWebAddress (address))
        return Transfer::notStarted;

    // A sweep that catches a new part file in the moment before it is held
    // takes it; the download then starts over with another one.
    auto created = false;

    for (int attempt = 0; attempt < 3 && ! created; ++attempt)
        created = partFileLock.create (createPartFileFor (targetFile));

    if (! created)
        return Transfer::notStarted;

    const auto& partFile = partFileLock.getFile();
    auto output = partFile.createOutputStream();

    if (output == nullptr)
        return Transfer::notStarted;

    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (connectionTimeoutMilliseconds);

    {
        const std::scoped_lock lock (streamLock);

        if (threadShouldExit())
            return Transfer::failed;

        activeStream = &stream;
    }

    const auto forgetStream = [this]
    {
        const std::scoped_lock lock (streamLock);
        activeStream = nullptr;
    };

    const auto connected = stream.connect (nullptr);
    const auto status = connected ? stream.getStatusCode() : 0;

    // A refused or failed connection finishes without any response at all.
    // A stop request is reported as a failed download either way.
    if (status == 0)
    {
        forgetStream();
        return threadShouldExit() ? Transfer::failed : Transfer::notStarted;
    }
    auto ok = status >= 200 && status < 300;

    // Reads grow while they fill quickly, so that a fast body costs few calls,
    // and stay small enough for the bytes to be still in the cache when they
    // are written out. They shrink back when the body trickles in, so that the
    // part file still grows while a slow body arrives.
    constexpr int smallestRead = 1 << 14;
    constexpr int largestRead = 1 << 18;
    constexpr double quickReadMilliseconds = 50.0;

    juce::HeapBlock<char> buffer (largestRead);
    auto readSize = smallestRead;
    PartFileWriteBack writeBack (partFile);

    while (ok && ! threadShouldExit() && ! stream.isExhausted())
    {
        const auto readStart = juce::Time::getMillisecondCounterHiRes();
        const auto bytesRead = stream.read (buffer.get(), readSize);
        const auto readMilliseconds = juce::Time::getMillisecondCounterHiRes() - readStart;

        if (bytesRead < 0 || stream.isError())
            ok = false;
        else if (bytesRead > 0)
            ok = output->write (buffer.get(), (size_t) bytesRead);

        writeBack.written (output->getPosition());

        if (bytesRead == readSize && readMilliseconds < quickReadMilliseconds)
            readSize = std::min (readSize * 2, largestRead);
        else if (readMilliseconds >= quickReadMilliseconds)
            readSize = std::max (readSize / 2, smallestRead);
    }

    forgetStream();

    // A body that arrived whole counts even when a stop request came after it;
    // a stop during the transfer cancels the stream, which then reports an error.
    ok = ok && stream.isExhausted() && ! stream.isError();

    // A body shorter than the announced length is a failed download.
    const auto expectedLength = stream.getTotalLength();
    ok = ok && (expectedLength < 0 || expectedLength == output->getPosition());

    output->flush();
    ok = ok && output->getStatus().wasOk();
    output.reset();

    return ok ? Transfer::complete : Transfer::failed;
}

void DownloadThread::exitSignalSent()
{
    // Called on the thread that asks this worker to exit: aborts a blocking
    // connection or read, which would otherwise not notice the request.
    const std::scoped_lock lock (streamLock);

    if (activeStream != nullptr)
        activeStream->cancel();
}
