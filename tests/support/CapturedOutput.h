#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

//==============================================================================
/** Everything written to standard output while it exists. */
class CapturedOutput final
{
public:
    CapturedOutput()
        : file (juce::File::createTempFile ("stdout"))
    {
        std::fflush (stdout);
        saved = dup (STDOUT_FILENO);
        const auto fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (fd, STDOUT_FILENO);
        close (fd);
    }

    ~CapturedOutput()
    {
        finish();
        file.deleteFile();
    }

    /** What was written so far; the capture goes on. */
    juce::String read() const
    {
        std::fflush (stdout);
        return file.loadFileAsString();
    }

    /** Ends the capture and returns everything that was written. */
    juce::String finish()
    {
        if (saved >= 0)
        {
            std::fflush (stdout);
            dup2 (saved, STDOUT_FILENO);
            close (saved);
            saved = -1;
        }

        return file.loadFileAsString();
    }

private:
    juce::File file;
    int saved = -1;

    JUCE_DECLARE_NON_COPYABLE (CapturedOutput)
};
