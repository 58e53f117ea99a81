#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

//==============================================================================
/** Loads a VST3 bundle the way a DAW does: scans it with JUCE's VST3 hosting
    and creates an instance from the first description it finds.
*/
struct PluginHost
{
    static std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle,
                                                            double sampleRate,
                                                            int blockSize,
                                                            juce::String& error);

    static juce::OwnedArray<juce::PluginDescription> scan (const juce::File& bundle);
};
