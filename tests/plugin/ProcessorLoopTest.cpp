#include "plugin/KorvalAudioProcessor.h"
#include "support/CaseNames.h"
#include "support/HostParameters.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** The processor with its real worker thread, driven block by block from a steady host at
    120 BPM. After every block the test waits until the worker has taken over the frames the
    block reported (all but the 64 it leaves while audio keeps coming), so the background keeps
    up with the test however fast the blocks run. Every output sample of the main bus is kept,
    indexed by host sample. */
class LoopRig
{
public:
    static constexpr int block = 4096;

    explicit LoopRig (double sampleRate)
    {
        host.sampleRate = sampleRate;
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, block);
        buffer.setSize (processor.getTotalNumOutputChannels(), block);
    }

    ~LoopRig() { processor.releaseResources(); }

    [[nodiscard]] std::int64_t sampleOfBeat (double beat) const { return std::llround (beat * 60.0 / host.bpm * host.sampleRate); }

    /** The take's signal: a sine with a click every 0.3 s, which the loop's length never divides. */
    [[nodiscard]] float firstInput (std::int64_t s) const
    {
        const auto click = s % (std::int64_t) (0.3 * host.sampleRate) == 0 ? 0.4f : 0.0f;
        return click + 0.3f * (float) std::sin (2.0 * pi * 300.0 * (double) s / host.sampleRate);
    }

    /** The overdub's signal. */
    [[nodiscard]] float secondInput (std::int64_t s) const
    {
        return 0.2f * (float) std::sin (2.0 * pi * 523.0 * (double) s / host.sampleRate);
    }

    void runBlock()
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            const auto s = host.timeInSamples + i;
            const auto in = useSecondInput ? secondInput (s) : firstInput (s);
            buffer.setSample (0, i, in);
            buffer.setSample (1, i, in);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        output.resize ((std::size_t) (host.timeInSamples + block));
        for (int i = 0; i < block; ++i)
            output[(std::size_t) (host.timeInSamples + i)] = buffer.getSample (0, i);
        host.timeInSamples += block;
        keepWorkerUp();
    }

    void runToBeat (double beat)
    {
        while (host.timeInSamples < sampleOfBeat (beat))
            runBlock();
    }

    /** Waits (at most 5 s) until the worker has taken the reported frames of every tape. */
    void keepWorkerUp()
    {
        auto& worker = processor.getWorker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        for (int tape = 0; tape < numTapes; ++tape)
            while (worker.getStore (tape).inputRing.size() > 64 && std::chrono::steady_clock::now() < deadline)
            {
                worker.wake();
                std::this_thread::yield();
            }
    }

    /** Waits (at most 5 s) until the store publishes a table of the generation. */
    bool waitForTable (int tape, std::int32_t generation)
    {
        auto& store = processor.getWorker().getStore (tape);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (const auto* table = store.readPublishedTable(); table != nullptr && table->generation == generation)
                return true;
            processor.getWorker().wake();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    void pulse (int tape, const char* action) { hostparameters::pulse (processor, tape, action); }

    void setTapeParameter (int tape, const char* name, float plainValue)
    {
        hostparameters::setTapeParameter (processor, tape, name, plainValue);
    }

    /** Records tape 0 from beat 4 to beat 20, four bars, and waits for the worker's layer. */
    bool recordFourBars()
    {
        runToBeat (3.9);
        pulse (0, "arm");
        runToBeat (19.9);
        pulse (0, "stop");
        runToBeat (20.0);
        runBlock();
        processor.timerTick();
        return waitForTable (0, processor.getWorker().getStore (0).playback.newTake.generation);
    }

    /** Largest difference between the output and expected over [from, to), leaving out the
        last skipTail samples of each loop pass (the seam crossfade) and the first skipHead. */
    template <typename Expected>
    float worstError (std::int64_t from, std::int64_t to, std::int64_t loopStart, std::int64_t period, std::int64_t skipHead,
                      std::int64_t skipTail, Expected expected) const
    {
        float worst = 0.0f;
        for (auto s = from; s < to; ++s)
        {
            const auto inLoop = ((s - loopStart) % period + period) % period;
            if (inLoop < skipHead || inLoop >= period - skipTail)
                continue;
            worst = std::max (worst, std::abs (output[(std::size_t) s] - expected (s)));
        }
        return worst;
    }

    static constexpr int numTapes = 4;

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    std::vector<float> output;
    bool useSecondInput = false;
};

TEST (LoopEndToEnd, ATakeBecomesTheLayerAnOverdubIsHeardOnTheNextPassAndAClearSilencesIt)
{
    LoopRig rig (48000.0);
    ASSERT_TRUE (rig.recordFourBars()) << "the worker turned the take into a layer";

    const auto takeStart = rig.sampleOfBeat (4.0);
    const auto period = rig.sampleOfBeat (16.0);
    ASSERT_EQ (period, 384000);
    const auto seam = std::llround (0.05 * 48000.0);
    const auto ramp = std::llround (0.005 * 48000.0) + LoopRig::block; // a gain ramp, and the block it starts in

    auto& store = rig.processor.getWorker().getStore (0);
    ASSERT_EQ (store.layers.size(), 1u);
    EXPECT_EQ (store.layers.front()->length, period);

    // Eight bars of playback: the take, sample for sample, outside the seam crossfade.
    rig.runToBeat (52.0);
    const auto loopOf = [&] (std::int64_t s)
    { return takeStart + ((s - takeStart) % period); };
    EXPECT_LT (rig.worstError (rig.sampleOfBeat (20.0) + ramp, rig.sampleOfBeat (52.0), takeStart, period, 0, seam,
                               [&] (std::int64_t s)
                               { return rig.firstInput (loopOf (s)); }),
               1.0e-5f);

    // One pass of overdub at feedback 1: the second input goes into the loop.
    const auto overdubStart = rig.sampleOfBeat (52.0);
    rig.useSecondInput = true;
    rig.setTapeParameter (0, "inputVolume", 1.0f);
    rig.runToBeat (68.0);
    rig.setTapeParameter (0, "inputVolume", 0.0f);
    rig.useSecondInput = false;
    rig.runToBeat (84.0);

    // The next pass holds the sum.
    EXPECT_LT (rig.worstError (rig.sampleOfBeat (68.0), rig.sampleOfBeat (84.0), takeStart, period, ramp, seam + ramp,
                               [&] (std::int64_t s)
                               { return rig.firstInput (loopOf (s)) + rig.secondInput (overdubStart + (s - rig.sampleOfBeat (68.0))); }),
               2.0e-3f);

    // A clear: silence after its fade.
    rig.pulse (0, "clear");
    const auto cleared = rig.host.timeInSamples;
    rig.runToBeat (100.0);
    EXPECT_LT (rig.worstError (cleared + 2 * LoopRig::block, rig.sampleOfBeat (100.0), 0, period, 0, 0,
                               [] (std::int64_t)
                               { return 0.0f; }),
               1.0e-7f);
}

TEST (LoopEndToEnd, AStoppedLoopHoldsItsPhaseAndResumesFromItWhereverTheHostStarts)
{
    LoopRig rig (48000.0);
    ASSERT_TRUE (rig.recordFourBars());
    const auto takeStart = rig.sampleOfBeat (4.0);
    const auto period = rig.sampleOfBeat (16.0);

    rig.runToBeat (26.5);
    const auto stopSample = rig.host.timeInSamples;
    const auto phaseSamples = (stopSample - takeStart) % period;
    // The host stops, and so does the engine's transport.
    rig.host.playing = false;
    rig.runBlock();
    rig.processor.getTransport().stopPlayback (10);
    for (int i = 0; i < 8; ++i)
        rig.runBlock();

    // Stopped, the head shows where the loop will resume, not where the host's cursor stands.
    const auto& position = rig.processor.getTapes()[0].audio.playPosition;
    EXPECT_NEAR (position.load(), (double) phaseSamples / (double) period, 1.0e-6);
    rig.host.timeInSamples += 123457; // the host's cursor moves while stopped
    rig.runBlock();
    EXPECT_NEAR (position.load(), (double) phaseSamples / (double) period, 1.0e-6);

    // Started again, the loop goes on from that phase, after its fade-in.
    rig.host.playing = true;
    const auto restart = rig.host.timeInSamples;
    for (int i = 0; i < 4; ++i)
        rig.runBlock();
    // The block in which the host starts still has the engine stopped; the loop opens with the
    // next one and fades in over 20 ms. The worker's re-timed table arrives within these blocks.
    const auto fadeIn = LoopRig::block + 2048;
    EXPECT_LT (rig.worstError (restart + fadeIn, rig.host.timeInSamples, restart - phaseSamples, period, 0, 0,
                               [&] (std::int64_t s)
                               { return rig.firstInput (takeStart + (phaseSamples + s - restart) % period); }),
               1.0e-5f);
}

/** A take made after a clear, by a host's pulses, that should hold beats 12 to 16. */
struct TakeAfterClear
{
    const char* name;
    void (*take) (LoopRig& rig);

    friend void PrintTo (const TakeAfterClear& c, std::ostream* os) { *os << c.name; }
};

class TakeAfterClearTest : public testing::TestWithParam<TakeAfterClear>
{
};

// A tape played a loop that took no input (its input volume 0), then the clear at beat 10.5 put
// its input volume back to 1. Whatever it takes next from before the press is at full level.
TEST_P (TakeAfterClearTest, HoldsTheInputOfItsBeatsAtFullLevel)
{
    LoopRig rig (48000.0);
    rig.runToBeat (3.9);
    rig.pulse (0, "arm");
    rig.runToBeat (7.8);
    rig.pulse (0, "stop"); // a one-bar loop from beat 4
    rig.runToBeat (10.5);
    rig.pulse (0, "clear");
    ASSERT_EQ (rig.processor.getTapes()[0].controls.inputVolume.load(), 1.0f);

    GetParam().take (rig);
    rig.runToBeat (16.0);
    rig.runBlock();
    rig.processor.timerTick();
    auto& store = rig.processor.getWorker().getStore (0);
    ASSERT_TRUE (rig.waitForTable (0, store.playback.newTake.generation)) << "the worker turned the take into a layer";
    rig.processor.getWorker().stop(); // the layer stays as the take left it while it is read

    const auto start = rig.sampleOfBeat (12.0);
    const auto length = rig.sampleOfBeat (4.0);
    const auto seam = std::llround (0.05 * 48000.0); // the loop's end runs into what came before its start
    ASSERT_EQ (store.layers.size(), 1u);
    ASSERT_EQ (store.layers.front()->length, length);
    const auto& loop = store.layers.front()->audio->left;
    float worst = 0.0f;
    std::int64_t firstDifference = -1;
    for (std::int64_t i = 0; i < length - seam; ++i)
    {
        const auto difference = std::abs (loop[(std::uint64_t) i] - rig.firstInput (start + i));
        worst = std::max (worst, difference);
        if (difference > 0.0f && firstDifference < 0)
            firstDifference = i;
    }
    EXPECT_EQ (worst, 0.0f) << "the first difference at beat " << 12.0 + (double) firstDifference / (double) rig.sampleOfBeat (1.0);
}

INSTANTIATE_TEST_SUITE_P (ClearedTape, TakeAfterClearTest,
                          testing::Values (TakeAfterClear { "a capture at beat 16",
                                                            [] (LoopRig& rig)
                                                            {
                                                                rig.runToBeat (16.0);
                                                                rig.pulse (0, "capture"); // at the block just past beat 16
                                                            } },
                                           TakeAfterClear { "an arm 0.3 beat late",
                                                            [] (LoopRig& rig)
                                                            {
                                                                rig.runToBeat (12.2);
                                                                rig.pulse (0, "arm"); // the start rounds back to beat 12
                                                                rig.runToBeat (15.7);
                                                                rig.pulse (0, "stop"); // closes on beat 16
                                                            } }),
                          zarn::test::NamedCases {});
} // namespace
