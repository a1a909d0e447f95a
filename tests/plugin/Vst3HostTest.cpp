#include "session/StateArchive.h"
#include "support/HostPlayHead.h"
#include "support/LoopPasses.h"
#include "ui/UiTestSupport.h"
#include "ui/XErrorTolerance.h"
#include "ui/shell/EditorLayout.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

    static void prepareAllBuses (juce::AudioPluginInstance& plugin, double rate = sampleRate)
    {
        auto layout = plugin.getBusesLayout();
        for (auto& bus : layout.outputBuses)
            bus = juce::AudioChannelSet::stereo();
        for (auto& bus : layout.inputBuses)
            bus = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (plugin.setBusesLayout (layout));
        plugin.prepareToPlay (rate, blockSize);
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
    {
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr) << index;
        ids.addIfNotAlreadyThere (parameter->getParameterID());
    }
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

/** Lets the message loop run until done() holds, or for at most timeoutMs on a loaded machine. */
void serviceMessagesUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        serviceMessages (10);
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
    // The timer publishes the take's values.
    serviceMessagesUntil ([&]
                          { return juce::exactlyEqual (plainText (lengthIndex), 8.0f); });

    EXPECT_FLOAT_EQ (plainText (lengthIndex), 8.0f);
    EXPECT_FLOAT_EQ (plainText (feedbackIndex), 1.0f);
    EXPECT_FLOAT_EQ (plainText (outputVolumeIndex), 1.0f);
    plugin->releaseResources();
}

/** One hosted instance played as a host's audio callback plays it, by a steady transport at
    120 BPM: both input channels carry `input` at the host's sample position, and every sample
    of the main bus's left channel is kept in order, with the host beat it was played at. */
class HostedLoop : public Vst3Host
{
protected:
    // Tape 0's parameters follow the 13 globals in layout order.
    static constexpr int feedbackIndex = numGlobalParameters + 0;
    static constexpr int inputVolumeIndex = numGlobalParameters + 1;
    static constexpr int outputVolumeIndex = numGlobalParameters + 2;
    static constexpr int lengthIndex = numGlobalParameters + 4;
    static constexpr int armIndex = numGlobalParameters + 8;
    static constexpr int stopIndex = numGlobalParameters + 9;
    static constexpr int captureIndex = numGlobalParameters + 10;
    static constexpr int clearIndex = numGlobalParameters + 11;

    // The test cannot wait for the plug-in's worker thread as a unit test does: a short pause
    // every few blocks (about 40 ms of audio) keeps the audio it is handed from outrunning it.
    static constexpr int blocksBetweenPauses = 8;

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    /** While it lives, blocks are played from a thread of their own at the pace of real time, as
        a host's audio callback plays them, while the test's thread runs the window. Nothing else
        plays, and the output is not read, until it is gone; it goes with the scope that holds it,
        so a failed assertion never leaves it playing on what the scope held. */
    class RealTimePlay
    {
    public:
        explicit RealTimePlay (HostedLoop& loop)
            : thread ([this, &loop]
                      {
                          const auto period = std::chrono::microseconds (std::llround (1.0e6 * blockSize / loop.host.sampleRate));
                          auto next = std::chrono::steady_clock::now();
                          while (! stop)
                          {
                              loop.playBlock();
                              next += period;
                              std::this_thread::sleep_until (next);
                          } })
        {
        }

        ~RealTimePlay()
        {
            stop = true;
            thread.join();
        }

    private:
        std::atomic<bool> stop { false };
        std::thread thread; // last: it starts once the flag exists
    };

    /** Loads the bundle and prepares it at the rate given, with the transport at sample 0. */
    void start (double rate)
    {
        plugin = load();
        ASSERT_NE (plugin, nullptr);
        host.sampleRate = rate;
        plugin->setPlayHead (&host);
        ASSERT_NO_FATAL_FAILURE (prepareAllBuses (*plugin, rate));
        buffer.setSize (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize);
    }

    [[nodiscard]] double beatNow() const { return host.beatAt (host.timeInSamples); }

    void playBlock()
    {
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, input (host.timeInSamples + i));
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
        {
            output.push_back (buffer.getSample (0, i));
            beats.push_back (host.beatAt (host.timeInSamples + i));
        }
        host.timeInSamples += blockSize;
        if (++blocksPlayed % blocksBetweenPauses == 0)
            juce::Thread::sleep (1);
    }

    /** A host hands a parameter's latest value over with each block: the pulse takes two. The
        plug-in's own timer then turns it into the tape's request. */
    void pulse (int index)
    {
        const auto& parameters = plugin->getParameters();
        parameters[index]->setValueNotifyingHost (1.0f);
        playBlock();
        parameters[index]->setValueNotifyingHost (0.0f);
        playBlock();
        serviceMessages (150);
    }

    void playTo (std::int64_t sample)
    {
        while (host.timeInSamples < sample)
            playBlock();
    }

    void playToBeat (double beat)
    {
        while (beatNow() < beat)
            playBlock();
    }

    /** The value as the plug-in shows it to the host, in the parameter's own unit. */
    [[nodiscard]] float plainValue (int index) const
    {
        const auto* parameter = plugin->getParameters()[index];
        return parameter->getText (parameter->getValue(), 32).getFloatValue();
    }

    HostPlayHead host;
    std::unique_ptr<juce::AudioPluginInstance> plugin; // after the play head it points to
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::function<float (std::int64_t)> input = [] (std::int64_t)
    { return 0.0f; };
    std::vector<float> output;
    std::vector<double> beats;
    int blocksPlayed = 0;
};

TEST_F (HostedLoop, ARecordedLoopComesBackSampleForSampleAndResumesWhereItStopped)
{
    constexpr std::int64_t samplesPerBeat = 24000;
    ASSERT_NO_FATAL_FAILURE (start (sampleRate));

    // A sine with a click every quarter second: each sample is told apart from its neighbours.
    const auto inputAt = [] (std::int64_t sample)
    { return 0.25f * std::sin (0.05f * (float) (sample % 100000)) + (sample % 12000 == 0 ? 0.5f : 0.0f); };
    input = inputAt;

    playTo (39 * samplesPerBeat / 10);
    pulse (armIndex);
    playTo (79 * samplesPerBeat / 10);
    pulse (stopIndex); // the take ends on beat 8: four beats from beat 4
    playTo (9 * samplesPerBeat);
    serviceMessages (200);
    playTo (24 * samplesPerBeat);

    const auto takeStart = 4 * samplesPerBeat, length = 4 * samplesPerBeat;
    // Each pass starts with a 5 ms fade and ends in the 0.05 s seam crossfade.
    const auto fade = (std::int64_t) (0.005 * sampleRate), seam = (std::int64_t) (0.05 * sampleRate);
    std::int64_t mismatches = 0;
    for (auto s = takeStart + length; s < 24 * samplesPerBeat; ++s)
    {
        const auto offset = (s - takeStart) % length;
        if (offset >= fade && offset < length - seam)
            mismatches += std::abs (output[(std::size_t) s] - inputAt (takeStart + offset)) > 1.0e-5f ? 1 : 0;
    }
    EXPECT_EQ (mismatches, 0) << "four passes of the loop, each the recorded input";

    // The host stops half a beat into a pass, moves its cursor and starts again: the loop goes
    // on from where it stopped, not from where the cursor put the beat.
    playTo (26 * samplesPerBeat + samplesPerBeat / 2);
    const auto stoppedAt = (host.timeInSamples - takeStart) % length;
    host.playing = false;
    for (int i = 0; i < 8; ++i)
        playBlock();
    host.timeInSamples = 41 * samplesPerBeat + samplesPerBeat / 4;
    host.playing = true;
    const auto resumed = (std::int64_t) output.size();
    for (int i = 0; i < 2 * samplesPerBeat / blockSize; ++i)
        playBlock();

    // After the 2 ms opening fade and the 20 ms fade-in of the rendition.
    const auto opening = (std::int64_t) (0.025 * sampleRate);
    mismatches = 0;
    for (auto k = opening; k < (std::int64_t) output.size() - resumed; ++k)
    {
        const auto offset = (stoppedAt + k) % length;
        if (offset < length - seam)
            mismatches += std::abs (output[(std::size_t) (resumed + k)] - inputAt (takeStart + offset)) > 1.0e-5f ? 1 : 0;
    }
    EXPECT_EQ (mismatches, 0) << "the loop resumed at the phase where the host stopped";
}

TEST_F (HostedLoop, AnOverdubPassAtFullFeedbackIsAddedToTheLoopAndAClearSilencesIt)
{
    constexpr std::int64_t samplesPerBeat = 24000;
    constexpr std::int64_t period = 16 * samplesPerBeat; // four bars
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    ASSERT_NO_FATAL_FAILURE (start (sampleRate));

    // The take: a sine with a click every 0.3 s, which the loop's length never divides, so each
    // sample of a pass is told apart from its neighbours and from the other passes' samples.
    // The overdub: a sine of another pitch.
    const auto take = [] (std::int64_t s)
    { return 0.3f * (float) std::sin (twoPi * 300.0 * (double) s / sampleRate) + (s % 14400 == 0 ? 0.4f : 0.0f); };
    const auto overdub = [] (std::int64_t s)
    { return 0.2f * (float) std::sin (twoPi * 523.0 * (double) s / sampleRate); };
    bool overdubbing = false;
    input = [&] (std::int64_t s)
    { return overdubbing ? overdub (s) : take (s); };

    playTo (39 * samplesPerBeat / 10);
    pulse (armIndex);
    playTo (199 * samplesPerBeat / 10);
    pulse (stopIndex); // the take ends on beat 20: four bars from beat 4
    playTo (21 * samplesPerBeat);
    serviceMessages (200); // the timer publishes the take's values
    ASSERT_FLOAT_EQ (plainValue (lengthIndex), 16.0f);
    ASSERT_FLOAT_EQ (plainValue (inputVolumeIndex), 0.0f) << "the finished take records no more";

    const auto takeStart = 4 * samplesPerBeat;
    const auto loopOf = [&] (std::int64_t s)
    { return takeStart + (s - takeStart) % period; };
    const auto seam = (std::int64_t) (0.05 * sampleRate);
    const auto ramp = (std::int64_t) (0.005 * sampleRate) + blockSize; // a gain ramp, and the block it starts in

    // Eight bars of playback: the take, sample for sample, outside the seam crossfade.
    playTo (52 * samplesPerBeat);
    EXPECT_LT (looprig::worstError (output, 20 * samplesPerBeat + ramp, 52 * samplesPerBeat, takeStart, period, 0, seam, [&] (std::int64_t s)
                                    { return take (loopOf (s)); }),
               1.0e-5f);

    // Exactly one pass of overdub at feedback 1: the host raises the tape's input volume (a 0 to
    // 1 range) as the pass begins and lowers it as it ends.
    const auto& parameters = plugin->getParameters();
    parameters[feedbackIndex]->setValueNotifyingHost (1.0f);
    const auto overdubStart = host.timeInSamples;
    overdubbing = true;
    parameters[inputVolumeIndex]->setValueNotifyingHost (1.0f);
    playTo (68 * samplesPerBeat);
    parameters[inputVolumeIndex]->setValueNotifyingHost (0.0f);
    overdubbing = false;
    playTo (84 * samplesPerBeat);

    const auto nextPass = 68 * samplesPerBeat;
    EXPECT_LT (looprig::worstError (output, nextPass, 84 * samplesPerBeat, takeStart, period, ramp, seam + ramp, [&] (std::int64_t s)
                                    { return take (loopOf (s)) + overdub (overdubStart + (s - nextPass)); }),
               2.0e-3f)
        << "the next pass holds the take and the overdub";

    // The clear's own fade is the same short gain ramp; after it, silence.
    pulse (clearIndex);
    const auto clearedAt = host.timeInSamples;
    playTo (100 * samplesPerBeat);
    EXPECT_LT (looprig::worstError (output, clearedAt + ramp, 100 * samplesPerBeat, takeStart, period, 0, 0, [] (std::int64_t)
                                    { return 0.0f; }),
               1.0e-7f);
}

TEST_F (HostedLoop, ALoopRecordedAt44100ComesBackAt48000OnTheSameBeatsResampled)
{
    constexpr double recordedRate = 44100.0;
    constexpr double newRate = 48000.0;
    constexpr double loopStart = 4.0; // beats: the take runs from beat 4 ...
    constexpr double loopBeats = 4.0; // ... for one bar
    constexpr double seamBeats = 0.1; // the 50 ms seam crossfade at the end of each pass, at 120 BPM
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    ASSERT_NO_FATAL_FAILURE (start (recordedRate));

    // Sines of the host's time: a 300 Hz one, whose pitch shows whether the loop was resampled,
    // and a 7.3 Hz one, which repeats on no beat, so a loop that starts on another beat differs
    // from the take.
    const auto signalAt = [] (double seconds)
    { return (float) (0.3 * std::sin (twoPi * 300.0 * seconds) + 0.2 * std::sin (twoPi * 7.3 * seconds)); };
    const auto secondsOf = [&] (double beat)
    { return beat * 60.0 / host.bpm; };
    input = [&] (std::int64_t s)
    { return signalAt (secondsOf (host.beatAt (s))); };

    // Largest difference between what was heard from beat from to beat to and the take played
    // as a loop from beat 4, leaving out each pass's seam crossfade.
    const auto worstErrorBetween = [&] (double from, double to)
    {
        float worst = 0.0f;
        for (std::size_t i = 0; i < output.size(); ++i)
        {
            if (beats[i] < from || beats[i] >= to)
                continue;
            const auto inLoop = std::fmod (beats[i] - loopStart, loopBeats);
            if (inLoop < loopBeats - seamBeats)
                worst = std::max (worst, std::abs (output[i] - signalAt (secondsOf (loopStart + inLoop))));
        }
        return worst;
    };

    playToBeat (loopStart - 0.1);
    pulse (armIndex);
    playToBeat (loopStart + loopBeats - 0.1);
    pulse (stopIndex);
    playToBeat (loopStart + loopBeats + 1.0);
    serviceMessages (200); // the timer publishes the take's values
    ASSERT_FLOAT_EQ (plainValue (lengthIndex), (float) loopBeats);

    // A pass and more at the rate it was recorded at: the take itself.
    playToBeat (16.0);
    EXPECT_LT (worstErrorBetween (loopStart + loopBeats + 1.0, 16.0), 1.0e-5f);

    // The host's device changes its rate: the host releases the plug-in and prepares it again,
    // and its beat runs on from where it stood.
    plugin->releaseResources();
    host.changeTempo (host.bpm);
    host.sampleRate = newRate;
    plugin->prepareToPlay (newRate, blockSize);
    const auto changedAt = beatNow();
    playToBeat (changedAt + 3.0 * loopBeats);
    serviceMessages (200);

    // Two passes after the first at the new rate: the take at the same beats and pitch.
    EXPECT_LT (worstErrorBetween (changedAt + loopBeats, changedAt + 3.0 * loopBeats), 1.0e-3f);
    EXPECT_FLOAT_EQ (plainValue (lengthIndex), (float) loopBeats) << "the length in beats is kept";
}

TEST_F (HostedLoop, ACaptureAfterAClearTakesTheLastBarOfInputAtFullLevel)
{
    constexpr std::int64_t samplesPerBeat = 24000;
    constexpr std::int64_t length = 4 * samplesPerBeat;
    ASSERT_NO_FATAL_FAILURE (start (sampleRate));

    // Noise from a fixed seed: every sample differs from its neighbours and from the other bars.
    const auto noise = [] (std::int64_t s)
    {
        auto x = (std::uint64_t) s * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        return (float) ((double) (x >> 40) / (double) (1ull << 24)) - 0.5f;
    };
    input = noise;

    // A one-bar loop from beat 4; once finished the tape records no more.
    playTo (39 * samplesPerBeat / 10);
    pulse (armIndex);
    playTo (79 * samplesPerBeat / 10);
    pulse (stopIndex);
    playTo (9 * samplesPerBeat);
    serviceMessages (200);
    ASSERT_FLOAT_EQ (plainValue (inputVolumeIndex), 0.0f);

    // Cleared at beat 10.5, which puts the input volume back to 1; the length stays one bar.
    playTo (21 * samplesPerBeat / 2);
    pulse (clearIndex);
    ASSERT_FLOAT_EQ (plainValue (inputVolumeIndex), 1.0f);
    ASSERT_FLOAT_EQ (plainValue (lengthIndex), 4.0f);

    // The capture is taken at beat 16: the loop is the bar from beat 12, played from beat 16.
    playTo (16 * samplesPerBeat - 2 * blockSize);
    pulse (captureIndex);
    playTo (28 * samplesPerBeat);

    const auto takeStart = 12 * samplesPerBeat, loopStart = 16 * samplesPerBeat;
    // Each pass starts with a 5 ms fade and ends in the 0.05 s seam crossfade.
    const auto fade = (std::int64_t) (0.005 * sampleRate), seam = (std::int64_t) (0.05 * sampleRate);
    std::int64_t mismatches = 0, firstMismatch = -1;
    for (auto s = loopStart; s < 28 * samplesPerBeat; ++s)
    {
        const auto offset = (s - loopStart) % length;
        if (offset < fade || offset >= length - seam)
            continue;
        if (std::abs (output[(std::size_t) s] - noise (takeStart + offset)) > 1.0e-5f)
        {
            ++mismatches;
            if (firstMismatch < 0)
                firstMismatch = offset;
        }
    }
    EXPECT_EQ (mismatches, 0) << "three passes of beats 12 to 16; the first mismatch " << (double) firstMismatch / samplesPerBeat
                              << " beat into a pass";
}

/** JUCE's VST3 host keeps a plug-in's state as XML around the component's own chunk, in
    base64 under "IComponent". */
juce::MemoryBlock componentChunkOf (const juce::XmlElement& hostState)
{
    juce::MemoryBlock chunk;
    if (const auto* component = hostState.getChildByName ("IComponent"))
        chunk.fromBase64Encoding (component->getAllSubText());
    return chunk;
}

/** The settings tree inside the component's chunk: the stored "project.xml" of the archive
    holds it as plain text under its "Settings" node. */
std::unique_ptr<juce::XmlElement> settingsTreeOf (const juce::MemoryBlock& chunk)
{
    // The archive's headers hold zero bytes: search the bytes, not a C string.
    const std::string bytes (static_cast<const char*> (chunk.getData()), chunk.getSize());
    const std::string endTag = "</ZarnProject>";
    const auto start = bytes.find ("<?xml");
    const auto end = bytes.find (endTag);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return nullptr;

    auto project = juce::parseXML (juce::String::fromUTF8 (bytes.data() + start, (int) (end + endTag.size() - start)));
    auto* settings = project != nullptr ? project->getChildByName ("Settings") : nullptr;
    auto* tree = settings != nullptr ? settings->getFirstChildElement() : nullptr;
    return tree != nullptr ? std::make_unique<juce::XmlElement> (*tree) : nullptr;
}

/** A component chunk in the older form, "VC2!", a 32-bit little-endian byte count and the
    settings tree's XML, which the plug-in restores the same way as the archive. */
juce::MemoryBlock legacyChunk (const juce::XmlElement& settingsTree)
{
    const auto text = settingsTree.toString();
    const auto size = text.getNumBytesAsUTF8();
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) size);
    out.write (text.toRawUTF8(), size);
    return out.getMemoryBlock();
}

TEST_F (Vst3Host, ABoundControllerFromTheHostClearsTheTapeAfterOneTick)
{
    constexpr int armIndex = numGlobalParameters + 8;
    constexpr int stopIndex = numGlobalParameters + 9;
    constexpr int outputVolumeIndex = numGlobalParameters + 2;
    constexpr std::int64_t samplesPerBeat = 24000;
    constexpr int controller = 7;

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    HostPlayHead host;
    plugin->setPlayHead (&host);
    prepareAllBuses (*plugin);

    // A VST3 host sends controllers as parameter changes: the plug-in assigns one parameter to
    // each channel and controller, after its own, and turns their changes back into MIDI.
    const auto& parameters = plugin->getParameters();
    ASSERT_TRUE (std::any_of (parameters.begin(), parameters.end(), [] (const auto* parameter)
                              { return parameter->getName (64) == "MIDI CC 0|7"; }))
        << "no parameter stands for controller 7 on channel 1";

    // Controller 7 on channel 1 clears tape 1 (number 0 on the grid) as it enters 1..127.
    juce::MemoryBlock hostChunk;
    plugin->getStateInformation (hostChunk);
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (hostChunk.getData(), (int) hostChunk.getSize());
    ASSERT_NE (hostState, nullptr);
    auto tree = settingsTreeOf (componentChunkOf (*hostState));
    ASSERT_NE (tree, nullptr) << "no settings tree in the state chunk";
    auto* midi = tree->getChildByName ("Midi");
    if (midi == nullptr)
        midi = tree->createNewChildElement ("Midi");
    auto* binding = midi->createNewChildElement ("Binding");
    binding->setAttribute ("target", "loop.Clear");
    binding->setAttribute ("index", 0);
    binding->setAttribute ("type", "cc");
    binding->setAttribute ("channel", 1);
    binding->setAttribute ("number", controller);
    binding->setAttribute ("low", 1.0);
    binding->setAttribute ("high", 127.0);
    hostState->getChildByName ("IComponent")->deleteAllTextElements();
    hostState->getChildByName ("IComponent")->addTextElement (legacyChunk (*tree).toBase64Encoding());
    juce::MemoryBlock restore;
    juce::AudioProcessor::copyXmlToBinary (*hostState, restore);
    plugin->setStateInformation (restore.getData(), (int) restore.getSize());
    serviceMessages (50); // a list restored off the map's tick is installed by the next one

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    const auto savedState = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedState, nullptr);
    const auto savedTree = settingsTreeOf (componentChunkOf (*savedState));
    ASSERT_NE (savedTree, nullptr);
    const auto* savedMidi = savedTree->getChildByName ("Midi");
    if (savedMidi == nullptr || savedMidi->getChildByName ("Binding") == nullptr)
        GTEST_SKIP() << "the state chunk does not carry MIDI bindings in this build";

    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    bool inputOn = true;
    auto playBlock = [&] (const juce::MidiBuffer& midiIn)
    {
        buffer.clear();
        if (inputOn)
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, 0.25f * std::sin (0.05f * (float) (host.timeInSamples + i)));
        auto midiCopy = midiIn;
        plugin->processBlock (buffer, midiCopy);
        host.timeInSamples += blockSize;
        return buffer.getMagnitude (0, 0, blockSize);
    };
    const juce::MidiBuffer noMidi;
    auto pulse = [&] (int index)
    {
        plugin->getParameters()[index]->setValueNotifyingHost (1.0f);
        playBlock (noMidi);
        plugin->getParameters()[index]->setValueNotifyingHost (0.0f);
        playBlock (noMidi);
        serviceMessages (150);
    };
    auto playTo = [&] (std::int64_t sample)
    {
        while (host.timeInSamples < sample)
            playBlock (noMidi);
    };

    playTo (39 * samplesPerBeat / 10);
    pulse (armIndex);
    playTo (79 * samplesPerBeat / 10);
    pulse (stopIndex); // a four-beat loop from beat 4
    playTo (9 * samplesPerBeat);
    serviceMessages (200);
    inputOn = false; // from here on only the loop sounds
    playTo (10 * samplesPerBeat);
    ASSERT_GT (playBlock (noMidi), 0.1f) << "the loop plays";
    ASSERT_GT (plugin->getParameters()[outputVolumeIndex]->getValue(), 0.5f);

    // The host hands the controller to the plug-in as it does every controller of a VST3.
    juce::MidiBuffer controllerMove;
    controllerMove.addEvent (juce::MidiMessage::controllerEvent (1, controller, 64), 0);
    EXPECT_GT (playBlock (controllerMove), 0.1f) << "nothing acts before the map's tick";

    serviceMessages (50); // the map's tick hands the Clear to the command layer
    EXPECT_FLOAT_EQ (plugin->getParameters()[outputVolumeIndex]->getValue(), 0.0f) << "the tape took an empty tape's values";
    EXPECT_FLOAT_EQ (playBlock (noMidi), 0.0f) << "tape 1 is cleared from the first block after the tick";
    plugin->releaseResources();
}

/** The "project.xml" document of a host state, as the plug-in's own reader finds it in the
    component's chunk. */
std::optional<juce::MemoryBlock> projectDocumentOf (const juce::MemoryBlock& hostChunk)
{
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (hostChunk.getData(), (int) hostChunk.getSize());
    if (hostState == nullptr)
        return std::nullopt;
    const auto chunk = componentChunkOf (*hostState);
    juce::MemoryInputStream in (chunk, false);
    return StateArchive::readNamedEntry (in, "project.xml");
}

/** One node of the settings tree as the test sets it up: its type and attributes, written as
    the plug-in writes them back. */
struct SetUpNode
{
    const char* type;
    std::vector<std::pair<const char*, const char*>> attributes;
    std::vector<SetUpNode> children;

    [[nodiscard]] std::unique_ptr<juce::XmlElement> toXml() const
    {
        auto element = std::make_unique<juce::XmlElement> (type);
        for (const auto& [name, value] : attributes)
            element->setAttribute (name, juce::String::fromUTF8 (value));
        for (const auto& child : children)
            element->addChildElement (child.toXml().release());
        return element;
    }
};

/** Every kind of set-up a project carries besides the parameters, with values that stay as
    they are when the plug-in takes them (unique group names and colours, tapes in one group,
    cells inside the grid). */
const std::vector<SetUpNode>& fullSetUp()
{
    static const std::vector<SetUpNode> nodes {
        { "Routing", { { "bus0", "3" }, { "bus1", "3" }, { "bus2", "0" }, { "bus3", "8" } }, {} },
        { "Loops",
          { { "added", "15" }, { "name0", "Drums" }, { "colour0", "5" }, { "closeNow1", "1" }, { "name2", "Bass & \"Keys\" <2>" }, { "endInOverdub2", "1" }, { "mergeOnce2", "1" }, { "thresholdOverride2", "1" }, { "thresholdDb2", "-30.5" }, { "name3", "Str\xc3\xa4nge" }, { "colour3", "11" } },
          {} },
        { "Groups",
          {},
          { { "Group",
              { { "name", "Rhythm" }, { "colour", "4" }, { "tapes", "3" }, { "bus", "3" }, { "closeNow", "1" }, { "endInOverdub", "0" }, { "mergeRepeat", "1" }, { "thresholdOverride", "0" }, { "thresholdDb", "-40.0" } },
              {} },
            { "Group",
              { { "name", "Pads" }, { "colour", "9" }, { "tapes", "8" }, { "bus", "8" }, { "closeNow", "0" }, { "endInOverdub", "1" }, { "mergeRepeat", "0" }, { "thresholdOverride", "1" }, { "thresholdDb", "-24.5" } },
              {} } } },
        { "Grid", { { "rows", "3" }, { "cols", "2" }, { "e0", "1" }, { "e1", "8" }, { "e2", "17" }, { "e3", "0" } }, {} },
        { "Osc",
          { { "feedback", "/zarn/all|1|0|0\n/zarn/groups|0|0|3\n/zarn/tapes|0|5|0" }, { "alias0", "kick" }, { "alias3", "vox" } },
          {} },
        { "Midi",
          {},
          { { "Binding", { { "target", "loop.Clear" }, { "index", "0" }, { "type", "cc" }, { "channel", "1" }, { "number", "7" }, { "low", "1.0" }, { "high", "127.0" } }, {} },
            { "Binding", { { "target", "loop.Feedback" }, { "index", "2" }, { "type", "cc" }, { "channel", "3" }, { "number", "20" }, { "low", "10.0" }, { "high", "100.0" } }, {} },
            { "Binding", { { "target", "global.StartAll" }, { "index", "-1" }, { "type", "note" }, { "channel", "10" }, { "number", "36" }, { "low", "1.0" }, { "high", "127.0" } }, {} } } },
    };
    return nodes;
}

/** The host state with the component's project document replaced by one whose settings tree
    carries the nodes given (in place of its own of the same types). */
juce::MemoryBlock withSetUp (const juce::MemoryBlock& hostChunk, const std::vector<SetUpNode>& nodes)
{
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (hostChunk.getData(), (int) hostChunk.getSize());
    const auto document = projectDocumentOf (hostChunk);
    if (hostState == nullptr || ! document.has_value())
        return {};

    auto project = juce::parseXML (document->toString());
    auto* settings = project != nullptr ? project->getChildByName ("Settings") : nullptr;
    auto* tree = settings != nullptr ? settings->getFirstChildElement() : nullptr;
    if (tree == nullptr)
        return {};
    for (const auto& node : nodes)
    {
        while (auto* old = tree->getChildByName (node.type))
            tree->removeChildElement (old, true);
        tree->addChildElement (node.toXml().release());
    }

    const auto text = project->toString();
    juce::MemoryBlock chunk;
    {
        juce::MemoryOutputStream out (chunk, false);
        if (! StateArchive::write (out, "project.xml", { text.toRawUTF8(), text.getNumBytesAsUTF8() }))
            return {};
    }
    auto* component = hostState->getChildByName ("IComponent");
    component->deleteAllTextElements();
    component->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock restore;
    juce::AudioProcessor::copyXmlToBinary (*hostState, restore);
    return restore;
}

TEST_F (Vst3Host, AFullSetUpComesBackByteForByteFromAFreshInstance)
{
    auto saveOf = [] (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostChunk;
        plugin.getStateInformation (hostChunk);
        return hostChunk;
    };
    // Lists restored off the plug-in's ticks (MIDI bindings, the OSC set-up) are installed by
    // the next one.
    auto restore = [] (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& hostChunk)
    {
        plugin.setStateInformation (hostChunk.getData(), (int) hostChunk.getSize());
        serviceMessages (150);
    };

    auto first = load();
    ASSERT_NE (first, nullptr);
    prepareAllBuses (*first);
    const auto crafted = withSetUp (saveOf (*first), fullSetUp());
    ASSERT_GT (crafted.getSize(), 0u);
    restore (*first, crafted);

    const auto saved = saveOf (*first);
    const auto savedDocument = projectDocumentOf (saved);
    ASSERT_TRUE (savedDocument.has_value());
    EXPECT_EQ (saveOf (*first), saved) << "a second save with nothing changed";

    // The plug-in took every node of the set-up as it was given.
    const auto project = juce::parseXML (savedDocument->toString());
    ASSERT_NE (project, nullptr);
    const auto* tree = project->getChildByName ("Settings")->getFirstChildElement();
    ASSERT_NE (tree, nullptr);
    for (const auto& node : fullSetUp())
    {
        const auto* back = tree->getChildByName (node.type);
        ASSERT_NE (back, nullptr) << node.type;
        EXPECT_TRUE (back->isEquivalentTo (node.toXml().get(), true))
            << node.type << " came back as " << back->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    // A fresh instance loads the save and saves the same document.
    auto second = load();
    ASSERT_NE (second, nullptr);
    prepareAllBuses (*second);
    restore (*second, saved);
    const auto again = saveOf (*second);
    const auto againDocument = projectDocumentOf (again);
    ASSERT_TRUE (againDocument.has_value());
    EXPECT_EQ (*againDocument, *savedDocument) << againDocument->toString();
    EXPECT_EQ (saveOf (*second), again) << "a second save with nothing changed";

    first->releaseResources();
    second->releaseResources();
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

//==============================================================================
/** What the display shows of an area of the screen now (the plug-in draws into a native window
    of its own, which only the display shows); a null image when it could not be read. */
juce::Image screenArea (juce::Rectangle<int> area)
{
    const auto file = juce::File::createTempFile (".png");
    const auto crop = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY());
    if (std::system (("/usr/bin/import -window root -crop " + crop + " png:'" + file.getFullPathName() + "'").toRawUTF8()) != 0)
        return {};
    const auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}

/** The status line of a hosted window: a screenshot of its area (the plug-in draws into a
    native window of its own, which only the display shows) and how many of its pixels are
    dark like text. The host's window is put at the display's bottom right, where the status
    line lies clear of other tests' windows at the top left. */
int statusInk (juce::AudioProcessorEditor& window)
{
    constexpr int left = 1300, top = 800;                  // the window's place on the 1920 × 1080 display
    const juce::Rectangle<int> status { 194, 17, 90, 34 }; // in a window 1200 wide
    window.setTopLeftPosition (left, top);
    window.toFront (false);
    for (int i = 0; i < 40; ++i) // the plug-in's own timer paints its next ticks
    {
        juce::detail::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (10);
    }

    const auto image = screenArea (status.translated (left, top));
    if (! image.isValid())
        return -1;
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() + c.getGreen() + c.getBlue() < 300)
                ++ink;
    return ink;
}

/** A hosted window on the display, deleted before its plug-in. */
struct OpenWindow
{
    explicit OpenWindow (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor != nullptr)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
    }
    ~OpenWindow()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F (Vst3Host, TheWindowOpensAt1200By760AndTwoInstancesBothWarn)
{
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0 || ! juce::File ("/usr/bin/import").existsAsFile())
        GTEST_SKIP() << "needs a display and ImageMagick (the test script provides Xvfb)";
    uitest::tolerateXErrors();
    // The real-window tests that move the pointer hold this while their windows are up.
    const uitest::RealInputLock input;

    auto a = load();
    ASSERT_NE (a, nullptr);
    {
        OpenWindow window (*a);
        ASSERT_NE (window.editor, nullptr);
        EXPECT_EQ (window.editor->getWidth(), 1200);
        EXPECT_EQ (window.editor->getHeight(), 760);
        EXPECT_EQ (statusInk (*window.editor), 0) << "one instance: nothing to warn of";
    }

    auto b = load();
    ASSERT_NE (b, nullptr);
    OpenWindow first (*a);
    OpenWindow second (*b);
    ASSERT_NE (first.editor, nullptr);
    ASSERT_NE (second.editor, nullptr);
    // A window of another test may pass over the status line for a moment: look a few times.
    const auto warns = [] (juce::AudioProcessorEditor& window)
    {
        for (int look = 0; look < 5; ++look)
            if (statusInk (window) > 20)
                return true;
        return false;
    };
    EXPECT_TRUE (warns (*first.editor)) << "the first window warns";
    EXPECT_TRUE (warns (*second.editor)) << "the second window warns";
}

/** Where the tests that click a hosted window put it: all of it on the 1920 × 1080 display, its
    header clear of the status test's window at the bottom right. */
constexpr int clickLeft = 700, clickTop = 300;

/** Clicks a point of the hosted window through the display, then lets the plug-in's run loop
    take the click and its next ticks. */
bool clickHosted (juce::Point<int> inWindow)
{
    const auto ok = uitest::xdotool ("mousemove " + juce::String (clickLeft + inWindow.x) + " " + juce::String (clickTop + inWindow.y) + " click 1");
    serviceMessages (300);
    return ok;
}

/** Puts a hosted window of the default size where the clicks above land, in front (with the
    keyboard when asked), lets its first ticks run and declines a new user's tour prompt, should
    one have opened; false when that failed. */
bool readyForClicks (juce::AudioProcessorEditor& window, bool takeKeyboard = false)
{
    if (window.getWidth() != EditorLayout::defaultWidth)
        return false;
    window.setTopLeftPosition (clickLeft, clickTop);
    window.toFront (takeKeyboard);
    serviceMessages (500);
    return clickHosted ({ 60, 700 }); // the empty grid, or the prompt's backdrop, which declines it
}

/** A test that clicks and types into a hosted window: skipped without a display and xdotool, and
    holding the display's input while it runs. */
class HostedWindowInput : public Vst3Host
{
protected:
    void SetUp() override
    {
        Vst3Host::SetUp();
        if (HasFatalFailure())
            return;
        const auto* display = std::getenv ("DISPLAY");
        if (display == nullptr || *display == 0 || ! juce::File ("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "needs a display and xdotool (the test script provides Xvfb)";
        uitest::tolerateXErrors();
        input = std::make_unique<uitest::RealInputLock>();
    }

    std::unique_ptr<uitest::RealInputLock> input;
};

TEST_F (HostedWindowInput, MidiLearnInTheHostedWindowBindsThePickedControlToTheNextControllerAndTheChunkKeepsIt)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    HostPlayHead host;
    plugin->setPlayHead (&host);
    prepareAllBuses (*plugin);
    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    auto playBlock = [&] (juce::MidiBuffer midi)
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        host.timeInSamples += blockSize;
    };
    const auto bindingsInChunk = [&]
    {
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        std::vector<juce::XmlElement> found;
        if (const auto state = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
            if (const auto tree = settingsTreeOf (componentChunkOf (*state)))
                if (const auto* midi = tree->getChildByName ("Midi"))
                    for (const auto* binding : midi->getChildWithTagNameIterator ("Binding"))
                        found.push_back (*binding);
        return found;
    };
    ASSERT_TRUE (bindingsInChunk().empty());

    {
        OpenWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        ASSERT_TRUE (readyForClicks (*window.editor, true));

        const auto header = EditorLayout::header (EditorLayout::defaultWidth, EditorLayout::defaultHeight);
        ASSERT_TRUE (clickHosted (header.midi.getCentre()));
        ASSERT_TRUE (clickHosted (header.playStop.getCentre()));
        EXPECT_TRUE (bindingsInChunk().empty()) << "a pick alone binds nothing";

        // The host hands the controller over in a block, as it does every controller of a VST3.
        juce::MidiBuffer controller;
        controller.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
        playBlock (controller);
        serviceMessages (100); // the map's tick learns it
        playBlock ({});
    }

    const auto bindings = bindingsInChunk();
    ASSERT_EQ (bindings.size(), 1u);
    const auto& binding = bindings.front();
    EXPECT_EQ (binding.getStringAttribute ("target"), "global.PlayStop");
    EXPECT_EQ (binding.getStringAttribute ("type"), "cc");
    EXPECT_EQ (binding.getIntAttribute ("channel"), 1);
    EXPECT_EQ (binding.getIntAttribute ("number"), 7);
    plugin->releaseResources();
}

/** What the host hears of one of the hosted plug-in's parameters: "begin", each normalised value
    with two decimals, "end". */
struct HostHears final : private juce::AudioProcessorParameter::Listener
{
    explicit HostHears (juce::AudioProcessorParameter& watched) : parameter (watched) { parameter.addListener (this); }
    ~HostHears() override { parameter.removeListener (this); }

    [[nodiscard]] int gesturesBegun() const { return (int) std::count (events.begin(), events.end(), juce::String ("begin")); }
    [[nodiscard]] int gesturesEnded() const { return (int) std::count (events.begin(), events.end(), juce::String ("end")); }

    juce::AudioProcessorParameter& parameter;
    juce::StringArray events;

private:
    void parameterValueChanged (int, float value) override { events.add (juce::String (value, 2)); }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
};

TEST_F (HostedLoop, DoubleClicksOnEachGainInTheHostedWindowWithTheHostPlayingLeaveTheLoopAsItWasAndRecordNothing)
{
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0 || ! juce::File ("/usr/bin/xdotool").existsAsFile()
        || ! juce::File ("/usr/bin/import").existsAsFile())
        GTEST_SKIP() << "needs a display, xdotool and ImageMagick (the test script provides Xvfb)";
    uitest::tolerateXErrors();
    const uitest::RealInputLock realInput;

    constexpr std::int64_t samplesPerBeat = 24000;
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    ASSERT_NO_FATAL_FAILURE (start (sampleRate));

    // The take: a sine with a click every quarter second, each sample told apart from its
    // neighbours. After it another signal, which the loop must never take in.
    const auto take = [] (std::int64_t s)
    { return 0.25f * std::sin (0.05f * (float) (s % 100000)) + (s % 12000 == 0 ? 0.5f : 0.0f); };
    const auto later = [] (std::int64_t s)
    { return 0.2f * (float) std::sin (twoPi * 523.0 * (double) s / sampleRate); };
    input = [&] (std::int64_t s)
    { return s < 8 * samplesPerBeat ? take (s) : later (s); };

    playTo (39 * samplesPerBeat / 10);
    pulse (armIndex);
    playTo (79 * samplesPerBeat / 10);
    pulse (stopIndex); // the take ends on beat 8: four beats from beat 4
    playTo (9 * samplesPerBeat);
    serviceMessagesUntil ([this]
                          { return juce::exactlyEqual (plainValue (feedbackIndex), 1.0f); });

    // Where a take leaves its gains: the loop's playing level.
    const struct
    {
        int index;
        int row; // the gain's row in the tape's panel
        float level;
    } gains[] = { { feedbackIndex, 144, 1.0f }, { inputVolumeIndex, 180, 0.0f }, { outputVolumeIndex, 216, 1.0f } };
    for (const auto& gain : gains)
        ASSERT_FLOAT_EQ (plainValue (gain.index), gain.level);
    playTo (16 * samplesPerBeat);

    {
        OpenWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        ASSERT_TRUE (readyForClicks (*window.editor));

        // At 1200 × 760 the strip fits the grid's two rows of four faces; tape 0's face stands in
        // the first cell with its settings chevron at its right edge, and its panel opens beside it.
        // The panel's rows lie 56 px in and 92 px down (shadow, margin and title) after a caption
        // column of 104 px; the three gains are its rows at 144, 180 and 216, each 28 high.
        const juce::Rectangle<int> face { 42, 110, 287, 227 };
        const juce::Point<int> chevron { 305, 212 };
        const auto panel = EditorLayout::tapePanel (EditorLayout::defaultWidth, EditorLayout::defaultHeight, face);
        const auto onTrack = [&] (int row)
        { return juce::Point<int> { panel.getX() + 56 + 104 + 80, panel.getY() + 92 + row + 14 }; };
        const auto gainRows = juce::Rectangle<int> { panel.getX() + 56, panel.getY() + 92 + 144, 448, 100 }.translated (clickLeft, clickTop);

        // The panel has opened once its gain rows show something new and hold still.
        const auto closed = screenArea (gainRows);
        ASSERT_TRUE (closed.isValid());
        ASSERT_TRUE (clickHosted (chevron));
        juce::Image last;
        bool open = false;
        serviceMessagesUntil ([&]
                              {
                                  serviceMessages (60);
                                  const auto now = screenArea (gainRows);
                                  open = now.isValid() && ! uitest::samePixels (now, closed) && last.isValid() && uitest::samePixels (now, last);
                                  last = now;
                                  return open; });
        ASSERT_TRUE (open) << "the tape's settings panel opened beside its face";

        // The host plays on in real time while the window takes the clicks, so the audio runs
        // between the two clicks of each double-click as it does on stage: a quick, an ordinary
        // and a slow one on each gain. Each lands 20 px from the one before, so that it is a
        // double-click of its own and not the third and fourth clicks of the one before.
        const RealTimePlay realTime { *this };
        for (const auto& gain : gains)
            for (const int gapMs : { 80, 150, 250 })
            {
                HostHears host { *plugin->getParameters()[gain.index] };
                const auto at = onTrack (gain.row) + juce::Point<int> { clickLeft + (gapMs - 150) / 5, clickTop };
                juce::ChildProcess clicks;
                ASSERT_TRUE (clicks.start (juce::StringArray { "xdotool", "mousemove", juce::String (at.x), juce::String (at.y),
                                                               "click", "--repeat", "2", "--delay", juce::String (gapMs), "1" }));
                serviceMessagesUntil ([&]
                                      { return ! clicks.isRunning() && host.gesturesEnded() == 2; });

                // The first click's gesture and the return's, and no value: the gain stood at
                // the playing level all along.
                EXPECT_EQ (host.events.joinIntoString (" "), "begin end begin end") << gapMs << " ms between the clicks";
                EXPECT_FLOAT_EQ (plainValue (gain.index), gain.level);
            }
    }

    // From before the window opened to four passes after it closed, with the other signal at
    // the input all along: each pass the take, sample for sample, outside the 5 ms fade at a
    // pass's start and the 0.05 s seam at its end.
    const auto end = host.timeInSamples + 16 * samplesPerBeat;
    playTo (end);
    const auto takeStart = 4 * samplesPerBeat, length = 4 * samplesPerBeat;
    const auto fade = (std::int64_t) (0.005 * sampleRate), seam = (std::int64_t) (0.05 * sampleRate);
    EXPECT_LT (looprig::worstError (output, 16 * samplesPerBeat, end, takeStart, length, fade, seam, [&] (std::int64_t s)
                                    { return take (takeStart + (s - takeStart) % length); }),
               1.0e-5f);
}

TEST_F (HostedWindowInput, ATempoTypedInTheHostedWindowReachesTheHostOnAClickAwayAndTheKeysAfterItDoNot)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    prepareAllBuses (*plugin);
    auto& tempo = *plugin->getParameters()[1];
    ASSERT_EQ (tempo.getName (32), "Tempo");
    const auto typed = tempo.getValueForText ("98");
    ASSERT_NE (tempo.getValue(), typed);

    {
        OpenWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        ASSERT_TRUE (readyForClicks (*window.editor, true));

        const auto display = EditorLayout::header (EditorLayout::defaultWidth, EditorLayout::defaultHeight).tempo;
        ASSERT_TRUE (clickHosted (display.getPosition() + juce::Point<int> { 50, 27 })) << "the digits open the tempo's field";
        ASSERT_TRUE (uitest::xdotool ("type --delay 20 98"));
        serviceMessages (200);
        const HostHears heard (tempo);

        // The time signature beside the digits takes no keyboard: the click ends the edit there.
        ASSERT_TRUE (clickHosted (display.getPosition() + juce::Point<int> { 160, 27 }));
        EXPECT_NEAR (tempo.getValue(), typed, 1.0e-6f) << "the host heard the typed tempo";
        EXPECT_EQ (heard.gesturesBegun(), 1);
        EXPECT_EQ (heard.gesturesEnded(), 1);

        ASSERT_TRUE (uitest::xdotool ("type --delay 20 5"));
        ASSERT_TRUE (uitest::xdotool ("key Return"));
        serviceMessages (300);
        EXPECT_NEAR (tempo.getValue(), typed, 1.0e-6f) << "the keys after the click changed the tempo";
        EXPECT_EQ (heard.gesturesBegun(), 1);
    }
    plugin->releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
