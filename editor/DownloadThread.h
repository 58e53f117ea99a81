#pragma once

#include "library/FileDatabase.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <mutex>
#include <string>

class PartFileLock;

//==============================================================================
/** Downloads one file into the library on its own thread, records it in the
    database and answers the page's call: with the file's full path, or with
    empty text when the download failed or was stopped.

    The body goes into a part file beside the target, which is forced to disk
    and then renamed over the target in one step once the whole body has
    arrived: a failed download, or a crash at any moment, leaves the file that
    was already in the library whole. The part file is held from its creation
    until it has replaced the target or been removed, so that no editor that
    opens meanwhile takes it for abandoned. An exit request also cancels a
    connection or read in progress, so a stopped worker ends within about a
    second whatever the server does.

    Its owner destroys it only after its thread has ended.
*/
class DownloadThread final : public juce::Thread,
                             private juce::Thread::Listener
{
public:
    DownloadThread (const std::string& url,
                    const std::string& fileId,
                    const juce::File& targetFile,
                    FileDatabase* database,
                    juce::WebBrowserComponent::NativeFunctionCompletion completion);
    ~DownloadThread() override;

    void run() override;

    /** How long a connection may take to open, and a transfer may stall, before
        the download fails.
    */
    static constexpr int connectionTimeoutMilliseconds = 30000;

    /** True for the name of a part file, which no library file may have. */
    static bool isPartFileName (const juce::String& fileName);

    /** Removes the part files below the library folder that no download
        holds (left by a process that was killed mid-download).
    */
    static void removeAbandonedPartFiles (const juce::File& libraryFolder);

private:
    enum class Transfer
    {
        notStarted,
        failed,
        complete
    };

    class PartFileWriteBack;

    Transfer transferInto (PartFileLock& partFileLock);
    static juce::File createPartFileFor (const juce::File& target);
    static bool replaceTarget (const juce::File& partFile, const juce::File& target);
    void exitSignalSent() override;

    //==============================================================================
    std::string url;
    std::string fileId;
    juce::File targetFile;
    FileDatabase* database;
    juce::WebBrowserComponent::NativeFunctionCompletion completion;

    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadThread)
};
