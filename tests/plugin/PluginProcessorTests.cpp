#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (PluginProcessor, passesStereoThrough)
{
    PluginProcessor processor;
    juce::AudioBuffer<float> buffer (2, 16);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (c, i, (float) (c * 100 + i));

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (1, 5), 105.0f);
}
