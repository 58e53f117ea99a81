#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** A fixture server in a child process: started with a command line, ready
    once it prints a line starting with "ready", and killed when this object
    goes, also when a test fails.
*/
class ChildServer final
{
public:
    explicit ChildServer (const juce::StringArray& commandLine);
    ~ChildServer();

    /** True once the server printed its ready line. */
    bool isReady() const noexcept { return ready; }

    /** The rest of the ready line (for example a port number). */
    juce::String getReadyText() const { return readyText; }

    void stop();

private:
    juce::ChildProcess process;
    bool ready = false;
    juce::String readyText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChildServer)
};
