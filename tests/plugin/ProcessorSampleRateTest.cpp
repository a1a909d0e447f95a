#include "plugin/KorvalAudioProcessor.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double recordedRate = 44100.0;
constexpr double newRate = 48000.0;
constexpr int block = 1024;
constexpr double loopStart = 4.0; // beats: the take runs from beat 4 ...
constexpr double loopBeats = 4.0; // ... for one bar
constexpr double seamBeats = 0.1; // the 50 ms seam crossfade at the end of each pass, at 120 BPM
constexpr float sameRateError = 1.0e-5f;
constexpr float resampledError = 1.0e-4f; // the sinc kernel keeps these sines to about 1e-6

/** The processor with its real worker thread, driven block by block by a steady host at
    120 BPM whose sample rate the test changes between a releaseResources and a prepareToPlay,
    as a host does. The host's beat runs on across the change. After every block the test waits
    until the worker has taken what the block reported, so the background keeps up however fast
    the blocks run. Every output sample of the main bus is kept with its host beat. */
class RateRig
{
public:
    RateRig()
    {
        host.sampleRate = recordedRate;
        processor.setPlayHead (&host);
        processor.prepareToPlay (recordedRate, block);
        buffer.setSize (processor.getTotalNumOutputChannels(), block);
    }

    ~RateRig() { processor.releaseResources(); }

    /** The input at a time in seconds from beat 0: a 300 Hz sine, whose pitch shows whether the
        loop was resampled, and a 7.3 Hz one, which repeats on no beat, so a loop that starts on
        another beat differs from the take. */
    [[nodiscard]] static float inputAt (double seconds)
    {
        return (float) (0.3 * std::sin (2.0 * pi * 300.0 * seconds) + 0.2 * std::sin (2.0 * pi * 7.3 * seconds));
    }

    [[nodiscard]] double beatNow() const { return host.beatAt (host.timeInSamples); }

    void runBlock()
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            const auto in = inputAt (host.beatAt (host.timeInSamples + i) * 60.0 / host.bpm);
            buffer.setSample (0, i, in);
            buffer.setSample (1, i, in);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            heard.push_back ({ host.beatAt (host.timeInSamples + i), buffer.getSample (0, i) });
        host.timeInSamples += block;
        keepWorkerUp();
    }

    void runToBeat (double beat)
    {
        while (beatNow() < beat)
            runBlock();
    }

    /** Waits (at most 5 s) until the worker has taken the reported frames of every tape. */
    void keepWorkerUp()
    {
        auto& worker = processor.getWorker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        for (int tape = 0; tape < 4; ++tape)
            while (worker.getStore (tape).inputRing.size() > 64 && std::chrono::steady_clock::now() < deadline)
            {
                worker.wake();
                std::this_thread::yield();
            }
    }

    /** Waits (at most 5 s) until tape 0's store publishes a table of the generation. */
    bool waitForTable (std::int32_t generation)
    {
        auto& store = processor.getWorker().getStore (0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (const auto* table = store.readPublishedTable(); table != nullptr && table->generation == generation)
                return true;
            (void) processor.getWorker().waitForPass (100.0);
        }
        return false;
    }

    void pulse (const char* action)
    {
        auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, action));
        parameter->setValueNotifyingHost (1.0f);
        parameter->setValueNotifyingHost (0.0f);
        processor.timerTick();
    }

    [[nodiscard]] float lengthParameter()
    {
        auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "lengthBeats"));
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    /** Records tape 0 over the bar from beat 4 and waits for the worker's layer of it. */
    bool recordOneBar()
    {
        runToBeat (loopStart - 0.1);
        pulse ("arm");
        runToBeat (loopStart + loopBeats - 0.1);
        pulse ("stop");
        runToBeat (loopStart + loopBeats);
        runBlock();
        processor.timerTick();
        return waitForTable (processor.getWorker().getStore (0).playback.newTake.generation);
    }

    /** The host changes its sample rate: the processor is released and prepared again. */
    void changeRate (double rate)
    {
        processor.releaseResources();
        host.changeTempo (host.bpm); // the beat runs on from where it stands
        host.sampleRate = rate;
        processor.prepareToPlay (rate, block);
    }

    /** Largest difference between what was heard from beat from to beat to and the take played
        as a loop from beat 4, leaving out each pass's seam crossfade. */
    [[nodiscard]] float worstError (double from, double to) const
    {
        float worst = 0.0f;
        for (const auto& sample : heard)
        {
            if (sample.beat < from || sample.beat >= to)
                continue;
            const auto inLoop = std::fmod (sample.beat - loopStart, loopBeats);
            if (inLoop >= loopBeats - seamBeats)
                continue;
            const auto expected = inputAt ((loopStart + inLoop) * 60.0 / host.bpm);
            worst = std::max (worst, std::abs (sample.value - expected));
        }
        return worst;
    }

    struct Heard
    {
        double beat = 0.0;
        float value = 0.0f;
    };

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    std::vector<Heard> heard;
};

TEST (ProcessorSampleRate, ALoopRecordedAt44100PlaysAt48000OnTheSameBeatsWithTheSamePitch)
{
    RateRig rig;
    ASSERT_TRUE (rig.recordOneBar()) << "the worker turned the take into a layer";

    auto& tape = rig.processor.getTapes()[0];
    auto& store = rig.processor.getWorker().getStore (0);
    const auto* recorded = store.readPublishedTable();
    ASSERT_EQ (recorded->count, 1);
    ASSERT_EQ (recorded->length, 88200) << "a bar at 120 BPM and 44.1 kHz";
    EXPECT_FLOAT_EQ (rig.lengthParameter(), (float) loopBeats);
    EXPECT_DOUBLE_EQ (tape.audio.loopStartBeat.load(), loopStart);

    // A bar after the take, at the rate it was recorded at: the take itself.
    rig.runToBeat (16.0);
    EXPECT_LT (rig.worstError (9.0, 16.0), sameRateError);

    rig.changeRate (newRate);
    const auto changedAt = rig.beatNow();
    rig.runToBeat (changedAt + 3.0 * loopBeats);

    // Two bars after the change has settled: the loop at the new rate, at the same beats.
    EXPECT_LT (rig.worstError (changedAt + loopBeats, changedAt + 3.0 * loopBeats), resampledError);
    EXPECT_EQ (tape.audio.state.load(), TapeState::loop);
    EXPECT_FLOAT_EQ (rig.lengthParameter(), (float) loopBeats) << "the length in beats is kept";
    EXPECT_DOUBLE_EQ (tape.controls.lengthBeats.load(), loopBeats);
    EXPECT_DOUBLE_EQ (tape.audio.loopStartBeat.load(), loopStart) << "the loop starts on the same beat";
    const auto* table = store.readPublishedTable();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->count, 1);
    EXPECT_EQ (table->length, 96000) << "the bar at 48 kHz";
    EXPECT_DOUBLE_EQ (table->loopStartBeat, loopStart);
    EXPECT_DOUBLE_EQ (table->lengthBeats, loopBeats);
}
} // namespace
