/*
 * Points descriptor 1 at a temporary file until stop, which restores the saved descriptor and
 * writes the captured text to the real output once.
 */
#include "support/StdoutCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

StdoutCapture::StdoutCapture() : file (".txt")
{
    // Flushing first sends text that is already buffered to the real output, not to the file.
    std::fflush (stdout);
    savedDescriptor = dup (STDOUT_FILENO);

    const auto descriptor = open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2 (descriptor, STDOUT_FILENO);
    close (descriptor);
}

StdoutCapture::~StdoutCapture()
{
    stop();
}

juce::String StdoutCapture::stop()
{
    const auto captured = text();

    if (savedDescriptor >= 0)
    {
        dup2 (savedDescriptor, STDOUT_FILENO);
        close (savedDescriptor);
        // With -1 here, later calls skip the restore and the replay.
        savedDescriptor = -1;

        std::fputs (captured.toRawUTF8(), stdout);
        std::fflush (stdout);
    }

    return captured;
}

juce::String StdoutCapture::text() const
{
    std::fflush (stdout);
    juce::MemoryBlock data;
    file.getFile().loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}
