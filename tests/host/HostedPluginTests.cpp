#include "host/PluginHost.h"
#include "support/InheritableDescriptors.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
    const juce::File bundle { ZEZOD_PLUGIN_BUNDLE };

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    using BusesLayout = juce::AudioProcessor::BusesLayout;
    using ChannelSet = juce::AudioChannelSet;

    BusesLayout makeLayout (const ChannelSet& input, const ChannelSet& output)
    {
        BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        return layout;
    }

    // Sample values chosen by their bits: any arithmetic on the way through
    // the two wrappers would change at least one of them.
    constexpr juce::uint32 samplePatterns[] =
    {
        0x00000001, // smallest positive denormal
        0x807FFFFF, // largest negative denormal
        0x7FC00001, // quiet NaN with a payload
        0x7F800001, // signalling NaN
        0xFF800000, // -inf
        0x80000000, // -0
        0x3F800000, // 1
    };

    void fillWithPatterns (juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto bits = samplePatterns[(size_t) (i + channel * 3) % std::size (samplePatterns)];
                std::memcpy (buffer.getWritePointer (channel, i), &bits, sizeof (bits));
            }
        }
    }

    bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
    {
        return std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), (size_t) a.getNumSamples() * sizeof (float)) == 0;
    }

    //==============================================================================
    /** The parts of the component's state record, which the VST3 wrapper
        writes as the processor's own bytes, an eight-byte zero, the wrapper's
        private data, that data's size and the marker "JUCEPrivateData".
    */
    struct ComponentState
    {
        static std::optional<ComponentState> read (const juce::MemoryBlock& hostState)
        {
            // The hosted instance keeps the component's and the controller's
            // states side by side in one XML document.
            const auto document = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

            if (document == nullptr || document->getChildByName ("IComponent") == nullptr)
                return {};

            juce::MemoryBlock record;

            if (! record.fromBase64Encoding (document->getChildByName ("IComponent")->getAllSubText()))
                return {};

            const juce::String marker ("JUCEPrivateData");
            const auto markerSize = (size_t) marker.length();
            const auto* bytes = static_cast<const char*> (record.getData());

            if (record.getSize() < markerSize + 16 || juce::String (bytes + record.getSize() - markerSize, markerSize) != marker)
                return {};

            const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + record.getSize() - markerSize - 8);

            if (privateSize + markerSize + 16 > record.getSize())
                return {};

            ComponentState state;
            state.processorPartSize = record.getSize() - markerSize - 16 - privateSize;
            state.zeroAfterProcessorPart = juce::ByteOrder::littleEndianInt64 (bytes + state.processorPartSize) == 0;
            state.privateData = juce::ValueTree::readFromData (bytes + state.processorPartSize + 8, privateSize);
            state.record = record;
            return state;
        }

        size_t processorPartSize = 0;
        bool zeroAfterProcessorPart = false;
        juce::ValueTree privateData;
        juce::MemoryBlock record;
    };

    //==============================================================================
    class HostedPlugin : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            plugin = load();
            ASSERT_NE (plugin, nullptr);
        }

        void TearDown() override
        {
            if (plugin != nullptr)
                plugin->releaseResources();
        }

        static std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = PluginHost::load (bundle, sampleRate, blockSize, error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }

        static void processOneBlock (juce::AudioPluginInstance& instance)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            instance.processBlock (buffer, midi);
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };
}

//==============================================================================
TEST (HostScan, findsOneStereoEffectNamedZezodByCorvane)
{
    const auto descriptions = PluginHost::scan (bundle);
    ASSERT_EQ (descriptions.size(), 1);

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.name, "Zezod");
    EXPECT_EQ (description.manufacturerName, "Corvane");
    EXPECT_EQ (description.version, "0.8.5");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.fileOrIdentifier, bundle.getFullPathName());
}

//==============================================================================
TEST_F (HostedPlugin, hasOneStereoInputBusAndOneStereoOutputBusAndNoMidi)
{
    EXPECT_EQ (plugin->getName(), "Zezod");

    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);

    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getDefaultLayout(), ChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getDefaultLayout(), ChannelSet::stereo());
    EXPECT_TRUE (plugin->getBus (true, 0)->isEnabled());
    EXPECT_TRUE (plugin->getBus (false, 0)->isEnabled());

    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

TEST_F (HostedPlugin, onlyParameterIsTheWrappersBypass)
{
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), 1);

    auto* parameter = parameters.getFirst();
    EXPECT_EQ (parameter->getName (100), "Bypass");
    EXPECT_EQ (plugin->getBypassParameter(), parameter); // flagged to the host as its bypass

    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->getParameterID(), "1652125811"); // 'byps'

    EXPECT_EQ (parameter->getNumSteps(), 2);
    EXPECT_EQ (parameter->getDefaultValue(), 0.0f);
    EXPECT_EQ (parameter->getValue(), 0.0f);
}

TEST_F (HostedPlugin, acceptsMonoToMonoAndStereoToStereoOnly)
{
    // Only channel sets are asked about here: a VST3 host may switch a bus off
    // whatever the plug-in answers, and JUCE's wrapper then feeds it silence.
    struct Case
    {
        const char* description;
        BusesLayout layout;
        bool accepted;
    };

    const Case cases[] =
    {
        { "stereo to stereo",     makeLayout (ChannelSet::stereo(), ChannelSet::stereo()), true },
        { "mono to mono",         makeLayout (ChannelSet::mono(), ChannelSet::mono()), true },
        { "mono to stereo",       makeLayout (ChannelSet::mono(), ChannelSet::stereo()), false },
        { "stereo to mono",       makeLayout (ChannelSet::stereo(), ChannelSet::mono()), false },
        { "left, centre, right",  makeLayout (ChannelSet::createLCR(), ChannelSet::createLCR()), false },
        { "5.1 to 5.1",           makeLayout (ChannelSet::create5point1(), ChannelSet::create5point1()), false },
        { "quadraphonic",         makeLayout (ChannelSet::quadraphonic(), ChannelSet::quadraphonic()), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (c.layout), c.accepted);
    }

    // Asking leaves the instance as it was.
    EXPECT_TRUE (plugin->getBusesLayout() == makeLayout (ChannelSet::stereo(), ChannelSet::stereo()));
}

TEST_F (HostedPlugin, passesMonoAndStereoAudioThroughBitForBit)
{
    for (const auto& channels : { ChannelSet::stereo(), ChannelSet::mono() })
    {
        SCOPED_TRACE (channels.getDescription());

        plugin->releaseResources();
        ASSERT_TRUE (plugin->setBusesLayout (makeLayout (channels, channels)));
        plugin->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (channels.size(), blockSize);
        fillWithPatterns (buffer);
        const auto expected = buffer;

        // Several blocks, so that the wrappers' first-block paths aren't all
        // that is seen.
        for (int block = 0; block < 3; ++block)
        {
            juce::MidiBuffer midi;
            plugin->processBlock (buffer, midi);

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                EXPECT_TRUE (sameBits (buffer, expected, channel)) << "block " << block << ", channel " << channel;

            EXPECT_TRUE (midi.isEmpty());
        }
    }
}

TEST_F (HostedPlugin, stateHoldsOnlyTheWrappersBypassAndRestoresIt)
{
    plugin->prepareToPlay (sampleRate, blockSize);

    juce::MemoryBlock notBypassed;
    plugin->getStateInformation (notBypassed);

    // The host bypasses the plug-in; the change reaches the plug-in with the
    // next block.
    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    processOneBlock (*plugin);

    juce::MemoryBlock bypassed;
    plugin->getStateInformation (bypassed);

    for (const auto* state : { &notBypassed, &bypassed })
    {
        const auto component = ComponentState::read (*state);
        ASSERT_TRUE (component.has_value());

        // Nothing of the processor's own, only the wrapper's record.
        EXPECT_EQ (component->processorPartSize, 0u);
        EXPECT_TRUE (component->zeroAfterProcessorPart);
        EXPECT_TRUE (component->privateData.hasType ("JUCEPrivateData"));
        EXPECT_EQ (component->privateData.getNumProperties(), 1);
        EXPECT_EQ ((bool) component->privateData.getProperty ("Bypass"), state == &bypassed);
    }

    const auto recordOf = [] (const juce::MemoryBlock& state)
    {
        const auto component = ComponentState::read (state);
        return component.has_value() ? component->record : juce::MemoryBlock();
    };

    // A new instance, as when a project is opened again.
    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (bypassed.getData(), (int) bypassed.getSize());
    EXPECT_EQ (restored->getBypassParameter()->getValue(), 1.0f);

    juce::MemoryBlock savedAgain;
    restored->getStateInformation (savedAgain);
    EXPECT_EQ (recordOf (savedAgain), recordOf (bypassed));

    restored->setStateInformation (notBypassed.getData(), (int) notBypassed.getSize());
    EXPECT_EQ (restored->getBypassParameter()->getValue(), 0.0f);

    restored->getStateInformation (savedAgain);
    EXPECT_EQ (recordOf (savedAgain), recordOf (notBypassed));
}

TEST_F (HostedPlugin, editorOpensAt950By660AndCantBeResized)
{
    ASSERT_TRUE (plugin->hasEditor());
    plugin->prepareToPlay (sampleRate, blockSize);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    const auto expectFixedSize = [&editor] (const char* when)
    {
        SCOPED_TRACE (when);
        EXPECT_EQ (editor->getWidth(), 950);
        EXPECT_EQ (editor->getHeight(), 660);
        EXPECT_FALSE (editor->isResizable());
    };

    expectFixedSize ("created");

    // Shown in a window on the desktop, into which the plug-in embeds its
    // view (the web view inside it is already running).
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setTopLeftPosition (100, 70);
    editor->setVisible (true);
    ASSERT_TRUE (MessageLoop::runUntil ([&editor] { return editor->isShowing(); }, 5000));

    // Audio keeps running while the editor is up, as in a host.
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillWithPatterns (buffer);
    const auto expected = buffer;
    juce::MidiBuffer midi;

    // Whatever size the plug-in asks for once its view is attached arrives
    // through the message loop.
    MessageLoop::runFor (1000);
    plugin->processBlock (buffer, midi);
    EXPECT_TRUE (sameBits (buffer, expected, 0));
    EXPECT_TRUE (sameBits (buffer, expected, 1));

    expectFixedSize ("shown");

    // A host that tries to resize the window anyway is held to the fixed size.
    editor->setBoundsConstrained ({ 100, 70, 1200, 800 });
    MessageLoop::runFor (200);
    expectFixedSize ("asked to resize");

    editor.reset();
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}

TEST_F (HostedPlugin, theEditorsWebProcessHoldsNoHostDescriptorAndItsDeathSparesTheHost)
{
    // Descriptors of the host's own that another program would inherit, as a
    // DAW's files, sockets and pipe ends often are.
    const juce::TemporaryFile hostFile;
    const InheritableDescriptors hostDescriptors (hostFile.getFile(), 20);
    ASSERT_TRUE (hostDescriptors.areOpen());

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    pid_t webProcess = 0;
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return (webProcess = ProcessInspection::findWebViewProcess()) > 0; }, 10000));
    MessageLoop::runFor (500);

    for (const auto& [fd, target] : ProcessInspection::descriptorsOf (webProcess))
        EXPECT_NE (target, hostFile.getFile().getFullPathName().toStdString()) << "descriptor " << fd;

    // This host keeps SIGPIPE's default action: a write to the dead process
    // that raised it would end the test here.
    ASSERT_EQ (::kill (webProcess, SIGKILL), 0);

    const auto cpuBefore = ProcessInspection::ownCpuSeconds();
    MessageLoop::idleFor (2000);
    EXPECT_LT (ProcessInspection::ownCpuSeconds() - cpuBefore, 0.2);

    editor.reset();
    EXPECT_EQ (ProcessInspection::findWebViewProcess(), 0);
}

TEST_F (HostedPlugin, theEditorsWebProcessRunsFromMemoryAndStartsWhereTheTemporaryFolderForbidsPrograms)
{
    // Run once more by the ctest entry PluginHostTestsNoexecTemp with the
    // temporary folder on a file system mounted noexec.
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

    if (const auto* kind = std::getenv ("ZEZOD_TEMP_FOLDER"); kind != nullptr && juce::String (kind) == "noexec")
    {
        struct statvfs fileSystem {};
        ASSERT_EQ (statvfs (temp.getFullPathName().toRawUTF8(), &fileSystem), 0);
        ASSERT_NE (fileSystem.f_flag & ST_NOEXEC, 0u) << temp.getFullPathName() << " is not mounted noexec";
    }

    const auto helperFilesInTemp = [&temp] { return temp.getNumberOfChildFiles (juce::File::findFiles, "*_juce_linux_subprocess*"); };
    const auto helperFilesBefore = helperFilesInTemp();

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    // The web view's child runs, and has started WebKit's web process.
    pid_t webProcess = 0;
    ASSERT_TRUE (MessageLoop::runUntil ([&]
    {
        webProcess = ProcessInspection::findWebViewProcess();
        return webProcess > 0 && ProcessInspection::findDescendant (webProcess, "WebKitWebProcess") > 0;
    }, 20000));

    // Its program is a memory file, and nothing was written to the temporary
    // folder to be run from there.
    std::array<char, 512> program {};
    const auto length = readlink (("/proc/" + std::to_string (webProcess) + "/exe").c_str(), program.data(), program.size() - 1);
    ASSERT_GT (length, 0);
    EXPECT_EQ (std::string (program.data(), (size_t) length).rfind ("/memfd:", 0), 0u) << program.data();
    EXPECT_EQ (helperFilesInTemp(), helperFilesBefore);

    editor.reset();
    EXPECT_EQ (ProcessInspection::findWebViewProcess(), 0);
}
