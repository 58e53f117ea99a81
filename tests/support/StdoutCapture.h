#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Sends the process's standard output into a file while it lives, so that
    printf log lines can be checked; passes the text on to the real output
    when it goes. A failure message printed while it captures lands in the
    file too, and reaches the real output only then.
*/
class StdoutCapture final
{
public:
    StdoutCapture();
    ~StdoutCapture();

    /** Everything written to standard output so far. */
    juce::String text() const;

    /** Ends the capture before this goes, so that what follows (a failed
        assertion's message, say) reaches the real output: passes what was
        captured on, and returns it. Later calls return the same text.
    */
    juce::String stop();

private:
    juce::TemporaryFile file;
    int savedDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (StdoutCapture)
};
