#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <string>

//==============================================================================
/** Reads one file on its own thread and answers the page's call with its
    bytes, one signed value (-128 to 127) per byte, in file order.

    A missing, unreadable, empty or too large file answers an empty array. An
    exit request during the load answers an empty array, during the conversion
    the bytes converted so far. The call is answered exactly once.

    Its owner destroys it only after its thread has ended.
*/
class BinarySendThread final : public juce::Thread
{
public:
    BinarySendThread (const std::string& filePath, juce::WebBrowserComponent::NativeFunctionCompletion completion);
    ~BinarySendThread() override;

    void run() override;

    /** The largest file that is read. Every byte becomes a value in the answer
        and several characters of script in the page: a 128 MiB file still
        arrives intact, but only after minutes, with the host holding about
        45 bytes and the web view about 30 bytes of memory per byte of file.
        At this size the host's peak stays near 1.5 GB and the page has its
        bytes within a minute.
    */
    static constexpr juce::int64 maxFileSize = 32 * 1024 * 1024;

private:
    bool loadFile (const juce::File& file, juce::MemoryBlock& data);

    //==============================================================================
    std::string filePath;
    juce::WebBrowserComponent::NativeFunctionCompletion completion;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinarySendThread)
};
