#include "support/HostPlayHead.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

namespace juce::detail
{
// JUCE's own step of the message loop (Linux). The test has no loop running, and a plug-in that
// attached its timers to the host's run loop only gets them serviced through it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numGlobalParameters = 13;
constexpr int numTapeParameters = 12;
constexpr int numPluginParameters = numGlobalParameters + 4 * numTapeParameters;

juce::String bundlePath()
{
    return ZARN_VST3_BUNDLE;
}

class Vst3Host : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::File (bundlePath()).exists()) << "no bundle at " << bundlePath();
        format.findAllTypesForFile (descriptions, bundlePath());
        ASSERT_EQ (descriptions.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static void prepareAllBuses (juce::AudioPluginInstance& plugin)
    {
        auto layout = plugin.getBusesLayout();
        for (auto& bus : layout.outputBuses)
            bus = juce::AudioChannelSet::stereo();
        for (auto& bus : layout.inputBuses)
            bus = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (plugin.setBusesLayout (layout));
        plugin.prepareToPlay (sampleRate, blockSize);
    }

    static void processBlocks (juce::AudioPluginInstance& plugin, int count)
    {
        const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < count; ++block)
        {
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, 0.25f * std::sin (0.05f * float (block * blockSize + i)));
            plugin.processBlock (buffer, midi);
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
        }
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

TEST_F (Vst3Host, DescribesTheBundle)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "zarn");
    EXPECT_EQ (description.manufacturerName, "zarn");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_FALSE (description.isInstrument);
}

TEST_F (Vst3Host, ShowsBusesParametersAndProgram)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "zarn");
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 9);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Main");
    for (int aux = 1; aux <= 8; ++aux)
        EXPECT_EQ (plugin->getBus (false, aux)->getName(), "Auxiliary " + juce::String (aux));

    // The wrapper adds its own bypass parameter after the plug-in's.
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), numPluginParameters);

    // A VST3 host sees each parameter's id text only as its 31-bit hash.
    auto hostId = [] (const char* id)
    { return juce::String ((int) ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu)); };

    struct Expected
    {
        int index;
        const char* id;
        const char* name;
        float defaultNormalised;
    };
    const Expected expected[] = {
        { 0, "krv.global.abletonLink", "Enable Ableton Link", 0.0f },
        { 1, "krv.global.tempo", "Tempo", 0.5f },
        { 7, "krv.global.playing", "Play/Stop", 0.0f },
        { 8, "krv.global.startAllQuantize", "Start All: Quantize", 0.25f },
        { 12, "krv.global.phaseOffset", "Global Phase Offset", 0.5f },
        { 13, "krv.eng0.feedback", "Tape 1 \xc2\xb7 Feedback", 0.0f },
        { 14, "krv.eng0.inputVolume", "Tape 1 \xc2\xb7 Input Volume", 1.0f },
        { 19, "krv.eng0.quantize", "Tape 1 \xc2\xb7 Quantize To Host", 1.0f },
        { 60, "krv.eng3.clear", "Tape 4 \xc2\xb7 Clear", 0.0f },
    };
    for (const auto& e : expected)
    {
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[e.index]);
        ASSERT_NE (parameter, nullptr) << e.index;
        EXPECT_EQ (parameter->getParameterID(), hostId (e.id)) << e.id;
        EXPECT_EQ (parameter->getName (128), juce::String::fromUTF8 (e.name)) << e.id;
        EXPECT_NEAR (parameter->getDefaultValue(), e.defaultNormalised, 1.0e-3f) << e.id;
    }

    // Every id is distinct, so no two hashes collide either.
    juce::StringArray ids;
    for (int index = 0; index < numPluginParameters; ++index)
        ids.addIfNotAlreadyThere (dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[index])->getParameterID());
    EXPECT_EQ (ids.size(), numPluginParameters);

    // The wrapper presents a program list only for two programs or more, so a host sees the
    // single program "Default" as no list at all.
    EXPECT_EQ (plugin->getNumPrograms(), 0);
}

TEST_F (Vst3Host, StateRoundTripsThroughTheHost)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareAllBuses (*first);

    auto* feedback = first->getParameters()[13];
    auto* globalPhase = first->getParameters()[12];
    feedback->setValueNotifyingHost (0.75f);
    globalPhase->setValueNotifyingHost (0.25f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    first->releaseResources();
    first.reset();

    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareAllBuses (*second);
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (second->getParameters()[13]->getValue(), 0.75f, 1.0e-4f);
    EXPECT_NEAR (second->getParameters()[12]->getValue(), 0.25f, 1.0e-4f);
    second->releaseResources();
}

TEST_F (Vst3Host, ProcessesAudioAndUnloads)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    prepareAllBuses (*plugin);
    processBlocks (*plugin, 400);
    plugin->releaseResources();
}

/** Lets the message loop (the host's, to which the plug-in may have attached its timers) run. */
void serviceMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

TEST_F (Vst3Host, HostPulsesArmAndStopATapeAndItsParametersShowTheTake)
{
    // Tape 0's parameters follow the 13 globals in layout order.
    constexpr int feedbackIndex = numGlobalParameters + 0;
    constexpr int outputVolumeIndex = numGlobalParameters + 2;
    constexpr int lengthIndex = numGlobalParameters + 4;
    constexpr int armIndex = numGlobalParameters + 8;
    constexpr int stopIndex = numGlobalParameters + 9;
    constexpr double samplesPerBeat = sampleRate / 2.0;

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    HostPlayHead host;
    plugin->setPlayHead (&host);
    prepareAllBuses (*plugin);

    const auto& parameters = plugin->getParameters();
    auto plainText = [&] (int index)
    { return parameters[index]->getText (parameters[index]->getValue(), 32).getFloatValue(); };
    auto playBlock = [&]
    {
        processBlocks (*plugin, 1);
        host.timeInSamples += blockSize;
    };
    // A host hands a parameter's latest value over with each block: the pulse takes two.
    auto pulse = [&] (int index)
    {
        parameters[index]->beginChangeGesture();
        parameters[index]->setValueNotifyingHost (1.0f);
        playBlock();
        parameters[index]->setValueNotifyingHost (0.0f);
        parameters[index]->endChangeGesture();
        playBlock();
        // The plug-in's own timer (33 ms) turns the pulse into the tape's request.
        serviceMessages (150);
    };
    auto playToBeat = [&] (double beat)
    {
        while (host.timeInSamples < (std::int64_t) (beat * samplesPerBeat))
            playBlock();
    };

    playToBeat (3.9);
    pulse (armIndex);
    playToBeat (9.5); // about 5.6 beats recorded: the loop becomes 8 beats long
    pulse (stopIndex);
    playToBeat (13.0);
    serviceMessages (200); // the timer publishes the take's values

    EXPECT_FLOAT_EQ (plainText (lengthIndex), 8.0f);
    EXPECT_FLOAT_EQ (plainText (feedbackIndex), 1.0f);
    EXPECT_FLOAT_EQ (plainText (outputVolumeIndex), 1.0f);
    plugin->releaseResources();
}

TEST_F (Vst3Host, ARecordedLoopComesBackSampleForSample)
{
    constexpr int armIndex = numGlobalParameters + 8;
    constexpr int stopIndex = numGlobalParameters + 9;
    constexpr std::int64_t samplesPerBeat = 24000;

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    HostPlayHead host;
    plugin->setPlayHead (&host);
    prepareAllBuses (*plugin);

    // A sine with a click every quarter second: each sample is told apart from its neighbours.
    const auto inputAt = [] (std::int64_t sample)
    { return 0.25f * std::sin (0.05f * (float) (sample % 100000)) + (sample % 12000 == 0 ? 0.5f : 0.0f); };

    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> output;
    auto playBlock = [&]
    {
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, inputAt (host.timeInSamples + i));
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            output.push_back (buffer.getSample (0, i));
        host.timeInSamples += blockSize;
    };
    auto pulse = [&] (int index)
    {
        const auto& parameters = plugin->getParameters();
        parameters[index]->setValueNotifyingHost (1.0f);
        playBlock();
        parameters[index]->setValueNotifyingHost (0.0f);
        playBlock();
        serviceMessages (150);
    };
    auto playTo = [&] (std::int64_t sample)
    {
        while (host.timeInSamples < sample)
            playBlock();
    };

    playTo (39 * samplesPerBeat / 10);
    pulse (armIndex);
    playTo (79 * samplesPerBeat / 10);
    pulse (stopIndex); // the take ends on beat 8: four beats from beat 4
    playTo (9 * samplesPerBeat);
    serviceMessages (200);
    playTo (24 * samplesPerBeat);

    const auto takeStart = 4 * samplesPerBeat, length = 4 * samplesPerBeat;
    const auto fade = (std::int64_t) (0.005 * sampleRate); // the take fades in over 5 ms
    std::int64_t mismatches = 0;
    for (auto s = takeStart + length + fade; s < 24 * samplesPerBeat; ++s)
        mismatches += std::abs (output[(std::size_t) s] - inputAt (takeStart + (s - takeStart) % length)) > 1.0e-5f ? 1 : 0;
    EXPECT_EQ (mismatches, 0) << "four passes of the loop, each the recorded input";
    plugin->releaseResources();
}

TEST_F (Vst3Host, TwoInstancesSideBySide)
{
    auto a = load();
    auto b = load();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    prepareAllBuses (*a);
    prepareAllBuses (*b);
    for (int round = 0; round < 50; ++round)
    {
        processBlocks (*a, 2);
        processBlocks (*b, 2);
    }
    a->releaseResources();
    a.reset();
    processBlocks (*b, 20);
    b->releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
