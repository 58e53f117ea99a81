#include "editor/DownloadThread.h"

#include "editor/WebAddress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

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
    // A running download writes its part file at least once per stall
    // time-out, or fails; an older one belongs to a download that has gone.
    const auto abandonedBefore = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (connectionTimeoutMilliseconds);

    for (const auto& entry : juce::RangedDirectoryIterator (libraryFolder, true, juce::String ("*") + partFileSuffix,
                                                            juce::File::findFiles, juce::File::FollowSymlinks::no))
        if (entry.getModificationTime() < abandonedBefore)
            entry.getFile().deleteFile();
}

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
    const auto partFile = createPartFileFor (targetFile);
    const auto transfer = transferInto (partFile);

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

DownloadThread::Transfer DownloadThread::transferInto (const juce::File& partFile)
{
    // Web addresses only: the transfer library also speaks protocols through
    // which a page could make the plug-in send arbitrary bytes to local services.
    const auto address = juce::String::fromUTF8 (url.c_str());

    if (! isWebAddress (address))
        return Transfer::notStarted;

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

    // JUCE's curl stream keeps what has arrived in one block, and after each
    // read moves the rest of that block to its front and shrinks it. On a fast
    // connection curl hands over up to a MiB or two at a time, so small reads
    // would spend most of the time moving the same bytes again and again. The
    // read size grows while reads fill quickly, up to more than curl hands over
    // at once, and shrinks back when the body trickles in, so that the part
    // file still grows as a slow body arrives.
    constexpr int smallestRead = 1 << 16;
    constexpr int largestRead = 1 << 23;
    constexpr double quickReadMilliseconds = 50.0;

    juce::HeapBlock<char> buffer (largestRead);
    auto readSize = smallestRead;

    while (ok && ! threadShouldExit() && ! stream.isExhausted())
    {
        const auto readStart = juce::Time::getMillisecondCounterHiRes();
        const auto bytesRead = stream.read (buffer.get(), readSize);
        const auto readMilliseconds = juce::Time::getMillisecondCounterHiRes() - readStart;

        if (bytesRead < 0 || stream.isError())
            ok = false;
        else if (bytesRead > 0)
            ok = output->write (buffer.get(), (size_t) bytesRead);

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
