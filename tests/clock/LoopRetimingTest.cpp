/*
 * Tests LoopRetiming's timeWarp and reAnchor against fakes. FakePlayback stands for one tape's
 * playback state and counts what is done to it. FakeTiming hands it out for tape 0 and moves a
 * take's start and end by the map it is given. Each retiming is a map beat → beat × ratio +
 * offset. Tests read its effect on the tape's controls and audio fields, the transport's anchors,
 * and the ring of remap entries that a worker drains; apply composes drained entries the way the
 * worker would. The last test fills that ring past its size and checks that nothing is lost.
 */
#include "clock/LoopRetiming.h"

#include "clock/BeatMap.h"
#include "clock/TransportState.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** A tape store's playback state as the render would keep it. */
class FakePlayback final : public LoopPlayback
{
public:
    bool hasTable() const noexcept override { return table; }
    std::int32_t tableGeneration() const noexcept override { return generation; }
    std::int32_t tableRemapCount() const noexcept override { return remapCount; }
    double tableStartBeat() const noexcept override { return startBeat; }
    bool newTakePending() const noexcept override { return newTake; }
    std::int32_t newTakeGeneration() const noexcept override { return newTakeGen; }
    bool provisionalLoopSet() const noexcept override { return provisional; }
    double appliedOffset() const noexcept override { return offset; }
    bool reversed() const noexcept override { return reverse; }
    double reversePivot() const noexcept override { return pivot; }
    PendingRemaps& pendingRemaps() noexcept override { return remaps; }
    // The pivot goes through the same map as a beat, pivot × ratio + shift.
    void warpPivots (double ratio, double shift) noexcept override { pivot = pivot * ratio + shift; }
    void clearPhaseMoveAndGlide() noexcept override { ++phaseMovesCleared; }
    void shiftPhaseMoveTarget (double beats) noexcept override { phaseMoveShift += beats; }

    bool table = true;
    std::int32_t generation = 7;
    std::int32_t remapCount = 0;
    double startBeat = 0.0;
    bool newTake = false;
    std::int32_t newTakeGen = 0;
    bool provisional = false;
    double offset = 0.0;
    bool reverse = false;
    double pivot = 0.0;
    PendingRemaps remaps;
    int phaseMovesCleared = 0;
    double phaseMoveShift = 0.0;
};

class FakeTiming final : public TapeTiming
{
public:
    // Only tape 0 has playback state. Any other tape gets nullptr.
    LoopPlayback* playback (int tape) noexcept override { return tape == 0 ? &store : nullptr; }

    void warpTakes (double ratio, double offset) noexcept override
    {
        takeStart = takeStart * ratio + offset;
        takeEnd = takeEnd * ratio + offset;
    }

    FakePlayback store;
    // The take spans beats 6 to 12 before any warp.
    double takeStart = 6.0;
    double takeEnd = 12.0;
};

class LoopRetimingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tape 0 starts out present, looping, and four beats long.
        ASSERT_TRUE (map.reset());
        retiming.setTiming (&timing);
        tapes[0].controls.present = true;
        tapes[0].audio.state = TapeState::loop;
        tapes[0].controls.lengthBeats = 4.0;
    }

    /** Takes every entry waiting in tape 0's ring, as the worker does. */
    std::vector<RemapEntry> takeRemaps()
    {
        std::vector<RemapEntry> taken;
        // Draining empties the ring and collects entries in the order they were pushed.
        tapes[0].remaps.drain ([&taken] (const RemapEntry& entry)
                               { taken.push_back (entry); });
        return taken;
    }

    /** Applies entries, as the worker would, to a beat. */
    static double apply (double beat, const std::vector<RemapEntry>& entries)
    {
        // Entries are applied oldest first, each one to the result of the one before.
        for (const auto& entry : entries)
            beat = beat * entry.ratio + entry.offset;
        return beat;
    }

    TapeArray tapes;
    BeatMap map;
    TransportState transport;
    LoopRetiming retiming { tapes, map, transport };
    FakeTiming timing;
};

TEST_F (LoopRetimingFixture, RatioTwoAtBeatTenRetimesTakesLoopsAndTheWorkersRing)
{
    transport.tapeAnchorBeats[0] = 1.5;
    tapes[0].audio.loopStartBeat = 8.0;
    // A ratio of 2 about beat 10 gives offset 10 × (1 − 2) = −10, so beat 10 stays put. The take
    // moves from 6–12 to 2–14, the loop start from 8 to 6, the length from 4 to 8 beats, and the
    // anchor from 1.5 to 3; the anchor is only scaled.
    retiming.timeWarp (2.0, 10.0 * (1.0 - 2.0), 240.0, 48000.0);

    EXPECT_DOUBLE_EQ (timing.takeStart, 2.0);
    EXPECT_DOUBLE_EQ (timing.takeEnd, 14.0);
    EXPECT_DOUBLE_EQ (transport.tapeAnchorBeats[0], 3.0);
    EXPECT_DOUBLE_EQ (tapes[0].controls.lengthBeats.load(), 8.0);
    EXPECT_TRUE (tapes[0].audio.lengthChanged.load());
    EXPECT_DOUBLE_EQ (tapes[0].audio.loopStartBeat.load(), 6.0);
    // At 240 BPM and 48 kHz this is 12000 samples a beat.
    EXPECT_DOUBLE_EQ (tapes[0].audio.warpSamplesPerBeat.load(), 48000.0 * 60.0 / 240.0);

    const auto remaps = takeRemaps();
    ASSERT_EQ (remaps.size(), 1u);
    EXPECT_DOUBLE_EQ (remaps[0].ratio, 2.0);
    EXPECT_DOUBLE_EQ (remaps[0].offset, -10.0);
    // The entry carries the store's table generation, 7, as its id.
    EXPECT_EQ (remaps[0].id, 7);
    EXPECT_FALSE (remaps[0].shiftOnly);

    ASSERT_EQ (timing.store.remaps.count, 1);
    // The store also keeps its own pending remap, with id 1, and its phase move is cleared once.
    EXPECT_EQ (timing.store.remaps.entries[0].id, 1);
    EXPECT_EQ (timing.store.phaseMovesCleared, 1);
}

TEST_F (LoopRetimingFixture, AppliedPhaseOffsetStaysPutUnderAWarp)
{
    timing.store.offset = 0.5;
    retiming.timeWarp (2.0, -10.0, 240.0, 48000.0);
    // h = offset × (1 - a) + b: the loop's start moves so that the shifted position stays.
    const auto remaps = takeRemaps();
    ASSERT_EQ (remaps.size(), 1u);
    // Worked: 0.5 × (1 − 2) − 10 = −10.5. The shifted position 10.5 maps to 2 × 10.5 − 10.5 =
    // 10.5, so it stays.
    EXPECT_DOUBLE_EQ (remaps[0].offset, 0.5 * (1.0 - 2.0) - 10.0);
}

TEST_F (LoopRetimingFixture, ReanchorPutsAStoppedLoopBackAtItsPhase)
{
    // A 4-beat loop that stopped 1.5 beats in, started again at beat 33: it starts at 31.5.
    transport.tapeAnchorBeats[0] = 1.5;
    transport.tapeAnchorLayer[0] = 7;
    // The anchor layer 7 matches the store's generation 7, so the measured phase of 1.5 applies:
    // 33 − 1.5 = 31.5.
    retiming.reAnchor (33.0);

    EXPECT_DOUBLE_EQ (tapes[0].audio.loopStartBeat.load(), 31.5);
    const auto remaps = takeRemaps();
    ASSERT_EQ (remaps.size(), 1u);
    EXPECT_TRUE (remaps[0].shiftOnly);
    EXPECT_DOUBLE_EQ (remaps[0].ratio, 1.0);
    EXPECT_DOUBLE_EQ (remaps[0].offset, 31.5);
    // The store's own remaps carry its table start, 0, to the same 31.5.
    EXPECT_DOUBLE_EQ (timing.store.remaps.mapBeat (timing.store.startBeat, 0), 31.5);
}

TEST_F (LoopRetimingFixture, ReanchorIgnoresAPhaseMeasuredOnAnotherRendition)
{
    transport.tapeAnchorBeats[0] = 1.5;
    transport.tapeAnchorLayer[0] = 3;
    // The layer 3 differs from generation 7, so the phase is ignored and the loop starts right at
    // beat 33.
    retiming.reAnchor (33.0);
    EXPECT_DOUBLE_EQ (tapes[0].audio.loopStartBeat.load(), 33.0);
}

TEST_F (LoopRetimingFixture, ReversedLoopIsMirroredAboutItsPivot)
{
    timing.store.reverse = true;
    timing.store.pivot = 20.0;
    retiming.reAnchor (33.0);
    const auto remaps = takeRemaps();
    ASSERT_EQ (remaps.size(), 1u);
    // Reversed about pivot 20, the offset is 2 × 20 − 33 = 7. The ratio itself is not checked
    // here.
    EXPECT_DOUBLE_EQ (remaps[0].offset, 2.0 * 20.0 - 33.0);
}

TEST_F (LoopRetimingFixture, FullRingLosesNoRetiming)
{
    // Ten re-timings arrive while the worker reads nothing; its ring holds eight.
    const double ratios[] { 2.0, 0.5, 1.0, 2.0, 1.0, 0.5, 2.0, 1.0, 0.5, 2.0 };
    double beat = 10.0;
    for (const auto r : ratios)
    {
        // A ratio of 1 re-anchors at the beat. Any other ratio warps about that beat, with a
        // 0.25-beat shift and a tempo that scales with the ratio.
        if (r == 1.0)
            retiming.reAnchor (beat);
        else
            retiming.timeWarp (r, beat * (1.0 - r) + 0.25, 120.0 * r, 48000.0);
        beat += 3.0;
    }

    ASSERT_EQ (tapes[0].remaps.size(), 8u);
    // Eight entries fill the ring. The two retimings after them are composed into one held entry.
    EXPECT_EQ (retiming.heldRemaps (0), 1);
    EXPECT_EQ (tapes[0].remaps.overflowCount(), 0u) << "held back, never pushed into a full ring";

    // The worker takes the eight it can see and clears the warp tempo ...
    const auto firstEight = takeRemaps();
    ASSERT_EQ (firstEight.size(), 8u);
    const auto workerStart = apply (0.0, firstEight);
    // The worker clears the warp tempo after taking its entries, and the flush must set it again
    // for the held scaling.
    tapes[0].audio.warpSamplesPerBeat.store (0.0);

    // ... and the rest arrives as one composed entry at the next block.
    retiming.flushRemaps();
    const auto rest = takeRemaps();
    ASSERT_EQ (rest.size(), 1u);
    EXPECT_EQ (retiming.heldRemaps (0), 0);
    EXPECT_GT (tapes[0].audio.warpSamplesPerBeat.load(), 0.0) << "the worker is told a scaling still waits";

    // The loop start kept on the audio side went through every change; the worker, applying
    // its ring to the same start, ends in the same place.
    EXPECT_NEAR (apply (workerStart, rest), tapes[0].audio.loopStartBeat.load(), 1.0e-9);
}
} // namespace
