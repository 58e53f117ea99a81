#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Sends the process's standard output into a file while it lives, so that
    printf log lines can be checked; passes the text on to the real output
    when it goes. Nothing may be asserted while it captures: a failure message
    would land in the file as well.
*/
class StdoutCapture final
{
public:
    StdoutCapture();
    ~StdoutCapture();

    /** Everything written to standard output so far. */
    juce::String text() const;

private:
    juce::TemporaryFile file;
    int savedDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (StdoutCapture)
};
