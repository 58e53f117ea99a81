/*
 * Scans a bundle with JUCE's VST3 format and creates an instance from the first description found.
 * A failure is reported through the error text and a null result.
 */
#include "PluginHost.h"

//==============================================================================
juce::OwnedArray<juce::PluginDescription> PluginHost::scan (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    return descriptions;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (const juce::File& bundle,
                                                             double sampleRate,
                                                             int blockSize,
                                                             juce::String& error)
{
    const auto descriptions = scan (bundle);

    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    // When a bundle holds several plug-ins, only the first is created. createPluginInstance fills
    // in error when it fails.
    return formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, error);
}
