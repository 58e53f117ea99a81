#include "editor/BinarySendThread.h"

#include "library/PathText.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
    // Loading in chunks lets an exit request end the load early, so that
    // replacing a read never waits for a whole large file.
    constexpr size_t loadChunkSize = 1 << 20;

    // Only regular files are read: a pipe or a device named by the page could
    // block the read for good, and with it the message thread that waits for
    // this worker.
    bool isRegularFile (const juce::File& file)
    {
       #if JUCE_WINDOWS
        const auto path = file.getFullPathName();
        return file.existsAsFile() && ! path.startsWith ("\\\\.\\") && ! path.startsWith ("\\\\?\\");
       #else
        struct stat info;
        return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
       #endif
    }
}

//==============================================================================
BinarySendThread::BinarySendThread (const std::string& filePathToRead,
                                    juce::WebBrowserComponent::NativeFunctionCompletion completionToUse)
    : juce::Thread ("BinarySendThread", 0),
      filePath (filePathToRead),
      completion (std::move (completionToUse))
{
}

BinarySendThread::~BinarySendThread() = default;

//==============================================================================
void BinarySendThread::run()
{
    const auto file = PathText::toFile (filePath);
    juce::Array<juce::var> bytes;

    if (file != juce::File() && isRegularFile (file) && file.getSize() <= maxFileSize)
    {
        juce::MemoryBlock data;

        if (loadFile (file, data))
        {
            bytes.ensureStorageAllocated ((int) data.getSize());

            for (const auto byte : data)
            {
                if (threadShouldExit())
                    break;

                bytes.add (static_cast<int> (static_cast<juce::int8> (byte)));
            }
        }
    }

    completion (juce::var (std::move (bytes)));
}

bool BinarySendThread::loadFile (const juce::File& file, juce::MemoryBlock& data)
{
    juce::FileInputStream input (file);

    if (! input.openedOk())
        return true;

    for (;;)
    {
        if (threadShouldExit())
            return false;

        const auto chunk = input.readIntoMemoryBlock (data, (juce::pointer_sized_int) loadChunkSize);

        // A file that grows past the limit while it is read is not sent either.
        if (chunk == 0 || (juce::int64) data.getSize() > maxFileSize)
            return (juce::int64) data.getSize() <= maxFileSize;
    }
}
