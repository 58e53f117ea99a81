/*
 * Tests for PluginProcessor that check which bus layouts it accepts, that audio passes through bit
 * for bit while output channels without an input come out silent, and that processing changes
 * neither the MIDI buffer nor the SSE control register and allocates nothing. They also check that
 * programs and state have no effect, and that creating and deleting the processor leaves no
 * thread, descriptor, window or file behind. Layouts the processor refuses are installed through
 * LayoutImposer. Channel data comes from ChannelMemory so results can be compared bit for bit.
 * AllocationCounter measures the test thread's allocations around each processBlock call.
 */
#include "plugin/PluginProcessor.h"

#include "AllocationCounter.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if JUCE_INTEL
 #include <xmmintrin.h>
#endif

namespace
{
    using BusesLayout = juce::AudioProcessor::BusesLayout;
    using ChannelSet = juce::AudioChannelSet;

    // Adds one bus per channel set, in list order. An empty list gives a side with no bus at all,
    // which the cases below treat as a different layout from one disabled bus.
    BusesLayout makeLayout (std::initializer_list<ChannelSet> inputs, std::initializer_list<ChannelSet> outputs)
    {
        BusesLayout layout;
        layout.inputBuses.addArray (inputs);
        layout.outputBuses.addArray (outputs);
        return layout;
    }

    //==============================================================================
    /** Installs a layout that the processor would refuse. The processor never
        accepts more outputs than inputs, but a wrapper can still hand it such
        a layout: the base class's applyBusLayouts, the step that normally
        follows an accepted check, installs whatever it is given. Nothing here
        is ever constructed; the class only grants access to that step.
    */
    struct LayoutImposer final : public juce::AudioProcessor
    {
        static bool impose (juce::AudioProcessor& processor, const BusesLayout& layout)
        {
            // A protected member can only be named through a derived class. The pointer to member
            // formed here can then be called on any AudioProcessor, so the call reaches the
            // processor under test.
            const auto apply = &LayoutImposer::applyBusLayouts;
            return (processor.*apply) (layout);
        }
    };

    //==============================================================================
    // Sample values chosen by their bits: arithmetic of any kind (a gain of
    // one, flush-to-zero, a conversion) would change at least one of them.
    constexpr juce::uint32 samplePatterns[] =
    {
        0x00000001, // smallest positive denormal
        0x807FFFFF, // largest negative denormal
        0x00400000, // a denormal in between
        0x7FC00001, // quiet NaN with a payload
        0x7F800001, // signalling NaN
        0xFFFFFFFF, // negative NaN, every payload bit set
        0x7F800000, // +inf
        0xFF800000, // -inf
        0x80000000, // -0
        0x00800000, // smallest normal
        0x3F800000, // 1
        0xBF7FFFFF, // just above -1
    };

    /** Channel memory owned by the test, filled with the patterns, that a
        buffer can refer to the way the format wrappers hand the host's
        memory to the processor.
    */
    struct ChannelMemory
    {
        ChannelMemory (int numChannels, int numSamples)
            : samples ((size_t) numChannels, std::vector<float> ((size_t) numSamples))
        {
            for (size_t channel = 0; channel < samples.size(); ++channel)
            {
                for (size_t i = 0; i < samples[channel].size(); ++i)
                {
                    // Each channel starts five entries further along the twelve-entry table:
                    // channel 1 sample 0 holds entry 5 and channel 2 sample 0 holds entry 10.
                    // Swapped or duplicated channels therefore show up in the comparison. memcpy
                    // sets the bits without passing them through float arithmetic.
                    const auto bits = samplePatterns[(i + channel * 5) % std::size (samplePatterns)];
                    std::memcpy (&samples[channel][i], &bits, sizeof (bits));
                }

                // The pointer is taken after the inner vector is fully built, and the outer vector
                // is never resized afterwards, so every pointer stays valid for the object's
                // lifetime.
                pointers.push_back (samples[channel].data());
            }
        }

        juce::AudioBuffer<float> referTo (int numSamples)
        {
            // The buffer refers to the test's memory instead of copying it, so whatever
            // processBlock writes lands in samples. A numSamples shorter than the memory leaves
            // the tail as an area that must stay untouched.
            return juce::AudioBuffer<float> (pointers.data(), (int) pointers.size(), numSamples);
        }

        std::vector<std::vector<float>> samples;
        std::vector<float*> pointers;
    };

    bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
    {
        // Compares bytes rather than floats. Under float comparison NaN never equals itself and -0
        // equals +0, so only a byte comparison detects every change to these patterns.
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    //==============================================================================
    class ScopedFloatControlRegister final
    {
    public:
       #if JUCE_INTEL
        // Saves MXCSR on construction and writes it back on destruction, so odd rounding or flush
        // modes set by a test don't reach later tests. On other platforms the class holds nothing.
        ScopedFloatControlRegister() : saved (_mm_getcsr()) {}
        ~ScopedFloatControlRegister() { _mm_setcsr (saved); }

    private:
        unsigned int saved;
       #endif

        JUCE_DECLARE_NON_COPYABLE (ScopedFloatControlRegister)
    };

    // Writes to a volatile object are observable behaviour, so storing a pointer here forces the
    // allocations that produced it to happen.
    void* volatile escapedPointer = nullptr;

    // On Linux, /proc/self/task has one entry per thread of the process and /proc/self/fd one per
    // open file descriptor.
    int countEntries (const char* folder)
    {
        return juce::File (folder).getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }

    //==============================================================================
    class PluginProcessorTest : public ::testing::Test
    {
    protected:
        void process (juce::AudioBuffer<float>& buffer)
        {
            juce::MidiBuffer midi;
            // A fresh, empty MidiBuffer for each call, for the tests that only look at audio.
            processor.processBlock (buffer, midi);
        }

        // Built anew for each test by the fixture, in whatever layout its constructor chooses.
        PluginProcessor processor;
    };
}

//==============================================================================
TEST (PluginProcessorLayouts, acceptsMonoToMonoAndStereoToStereoOnly)
{
    const auto stereo = ChannelSet::stereo();
    const auto mono = ChannelSet::mono();
    const auto disabled = ChannelSet::disabled();

    struct Case
    {
        const char* description;
        BusesLayout layout;
        bool accepted;
    };

    // Only plain stereo-to-stereo and mono-to-mono main buses are expected to pass. The last two
    // cases expect extra buses to leave the verdict to the main input and output pair.
    const Case cases[] =
    {
        { "stereo to stereo",                 makeLayout ({ stereo }, { stereo }), true },
        { "mono to mono",                     makeLayout ({ mono }, { mono }), true },
        { "mono to stereo",                   makeLayout ({ mono }, { stereo }), false },
        { "stereo to mono",                   makeLayout ({ stereo }, { mono }), false },
        { "no input bus to stereo",           makeLayout ({}, { stereo }), false },
        { "disabled input to stereo",         makeLayout ({ disabled }, { stereo }), false },
        { "no input bus to mono",             makeLayout ({}, { mono }), false },
        { "disabled input to mono",           makeLayout ({ disabled }, { mono }), false },
        { "stereo to no output bus",          makeLayout ({ stereo }, {}), false },
        { "stereo to disabled output",        makeLayout ({ stereo }, { disabled }), false },
        { "disabled to disabled",             makeLayout ({ disabled }, { disabled }), false },
        { "left, centre, right to the same",  makeLayout ({ ChannelSet::createLCR() }, { ChannelSet::createLCR() }), false },
        { "5.1 to 5.1",                       makeLayout ({ ChannelSet::create5point1() }, { ChannelSet::create5point1() }), false },
        { "two discrete channels each",       makeLayout ({ ChannelSet::discreteChannels (2) }, { ChannelSet::discreteChannels (2) }), false },
        { "one discrete channel each",        makeLayout ({ ChannelSet::discreteChannels (1) }, { ChannelSet::discreteChannels (1) }), false },
        { "two discrete channels to stereo",  makeLayout ({ ChannelSet::discreteChannels (2) }, { stereo }), false },
        { "one discrete channel to mono",     makeLayout ({ ChannelSet::discreteChannels (1) }, { mono }), false },
        { "stereo to stereo, extra buses",    makeLayout ({ stereo, mono }, { stereo, ChannelSet::create5point1() }), true },
        { "mono to stereo, extra buses",      makeLayout ({ mono, stereo }, { stereo, stereo }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // A fresh processor per case, so a layout installed by an earlier case can't affect the
        // next.
        PluginProcessor processor;

        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted);

        // Where the layout has the processor's own bus count, a host's request
        // takes the same path and is applied exactly when it is accepted.
        if (c.layout.inputBuses.size() == 1 && c.layout.outputBuses.size() == 1)
        {
            EXPECT_EQ (processor.setBusesLayout (c.layout), c.accepted);
            EXPECT_EQ (processor.getBusesLayout() == c.layout, c.accepted);
        }
    }
}

//==============================================================================
TEST_F (PluginProcessorTest, passesMonoAndStereoBlocksThroughBitForBit)
{
    for (const auto& channels : { ChannelSet::stereo(), ChannelSet::mono() })
    {
        SCOPED_TRACE (channels.getDescription());
        // setBusesLayout is enough here because both layouts are accepted ones. prepareToPlay
        // comes after it, in the order a host uses.
        ASSERT_TRUE (processor.setBusesLayout (makeLayout ({ channels }, { channels })));

        const auto numChannels = channels.size();
        constexpr int numSamples = 37; // not a multiple of any vector width
        processor.prepareToPlay (48000.0, numSamples);

        ChannelMemory memory (numChannels, numSamples);
        // A copy taken before processing, because memory.samples is itself what processBlock
        // writes into.
        const auto expected = memory.samples;

        auto buffer = memory.referTo (numSamples);
        process (buffer);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            // The processor must work in place: the buffer still points at the test's memory, not
            // at storage of its own.
            EXPECT_EQ (buffer.getReadPointer (channel), memory.pointers[(size_t) channel]);
            EXPECT_TRUE (sameBits (memory.samples[(size_t) channel], expected[(size_t) channel])) << "channel " << channel;
        }

        // Released before the next layout is set, so each iteration runs the host order:
        // configure, prepare, process, release.
        processor.releaseResources();
    }
}

TEST_F (PluginProcessorTest, blockFlaggedClearComesOutFlaggedAsHoldingAudio)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // Starting from the cleared flag checks that processing drops the flag while the samples stay
    // at zero.
    ASSERT_TRUE (buffer.hasBeenCleared());

    process (buffer);

    EXPECT_FALSE (buffer.hasBeenCleared());
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);
}

TEST_F (PluginProcessorTest, blockOfZeroSamplesChangesNothing)
{
    for (const auto& layout : { makeLayout ({ ChannelSet::stereo() }, { ChannelSet::stereo() }),
                                makeLayout ({ ChannelSet::mono() }, { ChannelSet::stereo() }) })
    {
        SCOPED_TRACE (layout.getMainInputChannelSet().getDescription());
        // Mono to stereo is refused by the processor, so both layouts are imposed to keep the two
        // iterations on the same path.
        ASSERT_TRUE (LayoutImposer::impose (processor, layout));

        // The memory behind the buffer is longer than the block: nothing past
        // the block's zero samples may be written, not even by the clearing.
        ChannelMemory memory (2, 16);
        const auto expected = memory.samples;

        auto buffer = memory.referTo (0);
        process (buffer);

        EXPECT_EQ (buffer.getNumSamples(), 0);
        EXPECT_EQ (buffer.getNumChannels(), 2);
        EXPECT_TRUE (sameBits (memory.samples[0], expected[0]));
        EXPECT_TRUE (sameBits (memory.samples[1], expected[1]));
    }
}

TEST_F (PluginProcessorTest, outputChannelsWithoutAnInputComeOutSilentAndTheOthersUnchanged)
{
    struct Case
    {
        ChannelSet input, output;
    };

    // Every case has output channels beyond the inputs. Mono to stereo has one, disabled to stereo
    // has two (a disabled set has zero channels), disabled to mono has one, and stereo to 5.1 has
    // four.
    const Case cases[] =
    {
        { ChannelSet::mono(),     ChannelSet::stereo() },
        { ChannelSet::disabled(), ChannelSet::stereo() },
        { ChannelSet::disabled(), ChannelSet::mono() },
        { ChannelSet::stereo(),   ChannelSet::create5point1() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.input.getDescription() + " to " + c.output.getDescription()).toStdString());

        // The processor itself refuses these layouts...
        const auto layout = makeLayout ({ c.input }, { c.output });
        ASSERT_FALSE (processor.setBusesLayout (layout));

        // ...so they are imposed, as by a wrapper that doesn't ask.
        ASSERT_TRUE (LayoutImposer::impose (processor, layout));
        const auto ins = processor.getTotalNumInputChannels();
        const auto outs = processor.getTotalNumOutputChannels();
        ASSERT_EQ (ins, c.input.size());
        ASSERT_EQ (outs, c.output.size());

        constexpr int numSamples = 23;
        // One channel of memory per output channel, the larger count in every case, matching
        // processBlock's buffer, which holds the larger of the input and output channel counts.
        ChannelMemory memory (outs, numSamples);
        const auto expected = memory.samples;

        auto buffer = memory.referTo (numSamples);
        process (buffer);

        for (int channel = 0; channel < ins; ++channel)
            EXPECT_TRUE (sameBits (memory.samples[(size_t) channel], expected[(size_t) channel])) << "channel " << channel;

        // Channels from the input count up must be exactly zero. ASSERT_EQ ends the test at the
        // first nonzero sample instead of reporting every one.
        for (int channel = ins; channel < outs; ++channel)
            for (auto sample : memory.samples[(size_t) channel])
                ASSERT_EQ (sample, 0.0f) << "channel " << channel;
    }
}

TEST_F (PluginProcessorTest, leavesMidiUntouched)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 7, 127), 5);
    midi.addEvent (juce::MidiMessage::pitchWheel (2, 0x2000), 5);

    juce::HeapBlock<juce::uint8> sysexData (300);

    // Masking with 0x7f keeps each byte a valid MIDI data byte, so the 300-byte system exclusive
    // message is well formed.
    for (int i = 0; i < 300; ++i)
        sysexData[i] = (juce::uint8) (i & 0x7f);

    midi.addEvent (juce::MidiMessage::createSysExMessage (sysexData.get(), 300), 17);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 63);

    const auto expected = midi.data;
    // Keeps both the event bytes and the address of their storage. processBlock must neither
    // change the events nor replace or reallocate the storage.
    const auto* storage = midi.data.begin();

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    processor.processBlock (buffer, midi);

    EXPECT_EQ (midi.getNumEvents(), 5);
    EXPECT_EQ (midi.data, expected);
    EXPECT_EQ (midi.data.begin(), storage);
}

TEST_F (PluginProcessorTest, restoresTheFloatingPointControlRegister)
{
   #if JUCE_INTEL
    const ScopedFloatControlRegister restoreAfterTest;

    const unsigned int startValues[] =
    {
        0x1F80, // the default: all exceptions masked, round to nearest
        0x7F80, // round toward zero
        0x9FC0, // flush-to-zero and denormals-are-zero already on
        0x1FA1, // sticky invalid-operation and precision flags set
    };

    for (const auto startValue : startValues)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) startValue).toStdString());

        ChannelMemory memory (2, 32);
        auto buffer = memory.referTo (32);
        juce::MidiBuffer midi;

        // The register is set immediately before processBlock and read immediately after it. It is
        // then reset to the default, so the test's own checks run under normal settings. The
        // scoped object restores the value from before the test.
        _mm_setcsr (startValue);
        processor.processBlock (buffer, midi);
        const auto after = _mm_getcsr();
        _mm_setcsr (0x1F80);

        EXPECT_EQ (after, startValue);
    }
   #else
    GTEST_SKIP() << "the check reads the SSE control register";
   #endif
}

TEST_F (PluginProcessorTest, allocatesNothingWhileProcessing)
{
    // The counter must see both C++ and C allocations, or a zero below proves
    // nothing.
    {
        const AllocationCounter counter;
        // make_unique allocates the vector object and the vector allocates its 16 floats, giving
        // two. HeapBlock's malloc gives the third. The counts show that operator new and malloc
        // both reach the counter.
        const auto vector = std::make_unique<std::vector<float>> (16);
        const auto afterNew = counter.getCount();
        const juce::HeapBlock<float> heapBlock (16);
        const auto afterMalloc = counter.getCount();

        // Published, so that the compiler can't drop the allocations.
        escapedPointer = vector->data();
        escapedPointer = heapBlock.get();

        EXPECT_EQ (afterNew, 2u);
        EXPECT_EQ (afterMalloc, 3u);
    }

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    // Mono to stereo is included so the path that clears an output channel without an input is
    // also checked for allocations.
    const BusesLayout layouts[] =
    {
        makeLayout ({ ChannelSet::stereo() }, { ChannelSet::stereo() }),
        makeLayout ({ ChannelSet::mono() }, { ChannelSet::mono() }),
        makeLayout ({ ChannelSet::mono() }, { ChannelSet::stereo() }),
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.getMainInputChannelSet().getDescription() + " to " + layout.getMainOutputChannelSet().getDescription());
        ASSERT_TRUE (LayoutImposer::impose (processor, layout));
        processor.prepareToPlay (48000.0, 512);

        // 512 fills the prepared block size, 1 is the smallest block that holds audio, and 0
        // checks the empty-block path.
        for (const auto numSamples : { 512, 1, 0 })
        {
            // Built before the counter starts, so the buffer's own allocation isn't counted; only
            // processBlock runs while it counts.
            juce::AudioBuffer<float> buffer (2, numSamples);
            buffer.setNotClear(); // so that clearing the output channel does write

            const AllocationCounter counter;
            processor.processBlock (buffer, midi);
            const auto allocations = counter.getCount();

            EXPECT_EQ (allocations, 0u) << numSamples << " samples";
        }
    }
}

//==============================================================================
TEST_F (PluginProcessorTest, hasOneUnnamedProgramThatNothingChanges)
{
    // Run before and after the changes below. The indexes cover the one valid program, negatives,
    // past-the-end and the int extremes, and every one must give an empty name.
    const auto expectOneUnnamedProgram = [this]
    {
        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getCurrentProgram(), 0);

        for (const auto index : { 0, -1, 1, 2, INT_MAX, INT_MIN })
            EXPECT_EQ (processor.getProgramName (index), juce::String()) << "index " << index;
    };

    expectOneUnnamedProgram();

    // Out-of-range program numbers, plus renames of the existing program and of programs that
    // don't exist. None of these may change the count, the current program or the name.
    processor.setCurrentProgram (3);
    processor.setCurrentProgram (-1);
    processor.changeProgramName (0, "Renamed");
    processor.changeProgramName (-1, "Renamed");
    processor.changeProgramName (1, "Renamed");

    expectOneUnnamedProgram();
}

TEST_F (PluginProcessorTest, savesNoStateAndLeavesTheHostsBlockAsItWas)
{
    // Mixes text, a zero byte and a high byte, so the block is compared as raw memory rather than
    // as a string.
    const char existing[] = { 'h', 'o', 's', 't', 0, 1, 2, (char) 0xff };
    juce::MemoryBlock block (existing, sizeof (existing));
    const auto* data = block.getData();

    processor.getStateInformation (block);

    EXPECT_EQ (block.getSize(), sizeof (existing));
    EXPECT_EQ (std::memcmp (block.getData(), existing, sizeof (existing)), 0);
    // A resize that reallocated would fail this check even with equal contents.
    EXPECT_EQ (block.getData(), data);

    juce::MemoryBlock empty;
    processor.getStateInformation (empty);
    // A block that starts empty must stay empty, so nothing is appended either.
    EXPECT_TRUE (empty.isEmpty());
}

TEST_F (PluginProcessorTest, ignoresEveryStateItIsGiven)
{
    // Recorded first, so the checks below show that loading state leaves the buses alone.
    const auto before = processor.getBusesLayout();

    const auto expectUnchanged = [&]
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        EXPECT_TRUE (state.isEmpty());
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (0), juce::String());
        EXPECT_TRUE (processor.getBusesLayout() == before);
        EXPECT_EQ (processor.getLatencySamples(), 0);
    };

    // Null with zero size, then random bytes, then memory that can't be read: each one must leave
    // the processor as it was.
    processor.setStateInformation (nullptr, 0);
    expectUnchanged();

    juce::MemoryBlock arbitrary (4096);
    // A fixed seed, so a failure repeats with the same bytes.
    juce::Random (1234).fillBitsRandomly (arbitrary.getData(), arbitrary.getSize());
    processor.setStateInformation (arbitrary.getData(), (int) arbitrary.getSize());
    expectUnchanged();

    // A block of memory that can't be read at all: reading one byte of it
    // would end the test binary.
    const auto pageSize = (size_t) sysconf (_SC_PAGESIZE);
    auto* unreadable = mmap (nullptr, pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (unreadable, MAP_FAILED);
    // Passing with this block shows that setStateInformation never reads the data. The mapping is
    // released before the checks.
    processor.setStateInformation (unreadable, (int) pageSize);
    munmap (unreadable, pageSize);
    expectUnchanged();
}

//==============================================================================
TEST (PluginProcessorLifecycle, creatingAndDeletingLeavesNoThreadFileOrWindowBehind)
{
    // The desktop is set up first: that reads the desktop settings through a
    // child process, which would leave its cache in the new HOME.
    auto& desktop = juce::Desktop::getInstance();
    // Anything the processor writes under HOME during its lifetime ends up in this folder and
    // shows in the final count.
    const TemporaryHome home;

    // Baselines are taken after the desktop and the temporary home exist, so their threads and
    // descriptors aren't counted against the processor.
    const auto threadsBefore = countEntries ("/proc/self/task");
    const auto descriptorsBefore = countEntries ("/proc/self/fd");
    const auto componentsBefore = desktop.getNumComponents();

    {
        // The entry point the format wrappers call.
        std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
        // dynamic_cast returns null for any other AudioProcessor type, so this checks that the
        // entry point creates this project's processor.
        ASSERT_NE (dynamic_cast<PluginProcessor*> (created.get()), nullptr);

        // Checked while the processor is alive. A thread started in the constructor and joined in
        // the destructor would still fail here.
        EXPECT_EQ (countEntries ("/proc/self/task"), threadsBefore);
        EXPECT_EQ (countEntries ("/proc/self/fd"), descriptorsBefore);
    }

    // Checked again after deletion, together with the desktop's components, top-level windows and
    // the HOME folder's contents.
    EXPECT_EQ (countEntries ("/proc/self/task"), threadsBefore);
    EXPECT_EQ (countEntries ("/proc/self/fd"), descriptorsBefore);
    EXPECT_EQ (desktop.getNumComponents(), componentsBefore);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    EXPECT_EQ (home.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}
