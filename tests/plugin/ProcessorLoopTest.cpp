#include "support/CaseNames.h"
#include "support/LoopRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using looprig::LoopRig;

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
    EXPECT_LT (looprig::worstError (rig.output, rig.sampleOfBeat (20.0) + ramp, rig.sampleOfBeat (52.0), takeStart, period, 0, seam,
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
    EXPECT_LT (looprig::worstError (rig.output, rig.sampleOfBeat (68.0), rig.sampleOfBeat (84.0), takeStart, period, ramp, seam + ramp,
                                    [&] (std::int64_t s)
                                    { return rig.firstInput (loopOf (s)) + rig.secondInput (overdubStart + (s - rig.sampleOfBeat (68.0))); }),
               2.0e-3f);

    // A clear: silence after its fade.
    rig.pulse (0, "clear");
    const auto cleared = rig.host.timeInSamples;
    rig.runToBeat (100.0);
    EXPECT_LT (looprig::worstError (rig.output, cleared + 2 * LoopRig::block, rig.sampleOfBeat (100.0), 0, period, 0, 0,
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
    EXPECT_LT (looprig::worstError (rig.output, restart + fadeIn, rig.host.timeInSamples, restart - phaseSamples, period, 0, 0,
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
