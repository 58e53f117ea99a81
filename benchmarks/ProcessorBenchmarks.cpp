#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    using ProcessFunction = void (*) (juce::AudioBuffer<float>&, juce::MidiBuffer&);

    /** What every host pays anyway: a call into the plug-in that does nothing. */
    __attribute__ ((noinline)) void processNothing (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        benchmark::DoNotOptimize (buffer);
        benchmark::DoNotOptimize (midi);
    }

    /** The average time of one call, in nanoseconds, over a run of calls long
        enough that reading the clock doesn't swamp the shortest of them.
    */
    template <typename Function>
    double timePerCall (Function&& function)
    {
        constexpr int callsPerRun = 256;
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < callsPerRun; ++i)
            function();

        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / callsPerRun;
    }

    double median (std::vector<double> values)
    {
        std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
        return values[values.size() / 2];
    }
}

//==============================================================================
/** processBlock on a stereo block. The reported time is processBlock's own;
    the counters set it against the two things a host does with every block
    anyway, calling into the plug-in and copying the block, timed in
    alternating runs after the main loop so that all three share the same
    conditions.
*/
static void processBlockAgainstBaselines (benchmark::State& state)
{
    const auto numSamples = (int) state.range (0);
    constexpr int numChannels = 2;

    // Created through the wrappers' entry point and called through the base
    // class, so that the call is as indirect as a wrapper's.
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setRateAndBufferSizeDetails (48000.0, numSamples);
    processor->prepareToPlay (48000.0, numSamples);

    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::AudioBuffer<float> source (numChannels, numSamples);
    juce::Random random (42);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            source.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

    buffer.makeCopyOf (source);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    // Read through a volatile pointer, so that the empty call stays a call.
    volatile ProcessFunction emptyCall = processNothing;

    auto* const* destination = buffer.getArrayOfWritePointers();
    const auto* const* origin = source.getArrayOfReadPointers();
    const auto bytesPerChannel = (size_t) numSamples * sizeof (float);

    constexpr int rounds = 101;
    std::vector<double> process, empty, copy;

    for (int round = 0; round < rounds; ++round)
    {
        process.push_back (timePerCall ([&] { processor->processBlock (buffer, midi); benchmark::ClobberMemory(); }));
        empty.push_back (timePerCall ([&] { emptyCall (buffer, midi); benchmark::ClobberMemory(); }));
        copy.push_back (timePerCall ([&]
        {
            for (int channel = 0; channel < numChannels; ++channel)
                std::memcpy (destination[channel], origin[channel], bytesPerChannel);

            benchmark::ClobberMemory();
        }));
    }

    const auto processNs = median (process);
    state.counters["processBlockNs"] = processNs;
    state.counters["emptyCallNs"] = median (empty);
    state.counters["memcpyNs"] = median (copy);
    state.counters["timesEmptyCall"] = processNs / median (empty);
    state.counters["timesMemcpy"] = processNs / median (copy);

    processor->releaseResources();
}

BENCHMARK (processBlockAgainstBaselines)->Arg (64)->Arg (512)->Arg (4096);

BENCHMARK_MAIN();
