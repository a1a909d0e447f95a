/*
 * Exercises LoopRetiming against fakes of the tape timing and of one tape's playback store. The
 * tests check that a time warp (beat → beat × ratio + offset) or a re-anchor moves takes, loop
 * starts, anchors and lengths together, and posts a matching entry to the tape's remap ring for
 * the worker. The fixture makes tape 0 present and looping with a playback store and a worker
 * counter; the timing fake returns null for every other tape, and those tapes get null counters.
 * Each test calls timeWarp, reAnchor or flushRemaps, then reads the tape array, the transport and
 * the fakes.
 */
#include "engine/LoopRetiming.h"

#include "engine/BeatMap.h"
#include "engine/TransportState.h"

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
    // Maps the pivot through the same affine map as beats, so a reversed loop's pivot follows a
    // warp.
    void warpPivots (double ratio, double shift) noexcept override { pivot = pivot * ratio + shift; }
    // Counts calls so a test can assert how often the pending phase move was dropped.
    void clearPhaseMoveAndGlide() noexcept override { ++phaseMovesCleared; }
    void shiftPhaseMoveTarget (double beats) noexcept override { phaseMoveShift += beats; }

    bool table = true;
    // Generation 7 is what reAnchor compares the anchor layer with, and it becomes the ring
    // entry's id.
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
    // Only tape 0 has a store; any other index yields null.
    LoopPlayback* playback (int tape) noexcept override { return tape == 0 ? &store : nullptr; }

    void warpTakes (double ratio, double offset) noexcept override
    {
        takeStart = takeStart * ratio + offset;
        takeEnd = takeEnd * ratio + offset;
    }

    FakePlayback store;
    // With ratio 2 and offset −10 these become 6 × 2 − 10 = 2 and 12 × 2 − 10 = 14.
    double takeStart = 6.0;
    double takeEnd = 12.0;
};

class LoopRetimingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (map.reset());
        retiming.setTiming (&timing);
        // Only tape 0's worker progress is observed; tests store into handled to act as the worker
        // having consumed entries.
        retiming.setWorkerRemapCounts ({&handled, nullptr, nullptr, nullptr});
        tapes[0].present = true;
        tapes[0].state = TapeState::loop;
        tapes[0].lengthBeats = 4.0;
    }

    /** Applies the ring's entries from `from` on, as the worker would, to a beat. */
    double applyRing (double beat, int from, int to) const
    {
        const auto& r = tapes[0].remaps;
        for (int i = from; i < to; ++i)
            beat = beat * r.ratio[static_cast<std::size_t> (i % RemapRing::size)] + r.offset[static_cast<std::size_t> (i % RemapRing::size)];
        return beat;
    }

    TapeArray tapes;
    BeatMap map;
    TransportState transport;
    LoopRetiming retiming{tapes, map, transport};
    FakeTiming timing;
    std::atomic<std::int32_t> handled{0};
};

TEST_F (LoopRetimingFixture, RatioTwoAtBeatTenRetimesTakesLoopsAndTheWorkersRing)
{
    transport.tapeAnchorBeats[0] = 1.5;
    tapes[0].loopStartBeat = 8.0;
    // An offset of 10 × (1 − 2) = −10 keeps beat 10 fixed (10 × 2 − 10 = 10). The anchor 1.5
    // scales to 3, the loop start goes from 8 to 6, the length from 4 to 8, and the tempo gives
    // 48000 × 60 / 240 = 12000 samples per beat.
    retiming.timeWarp (2.0, 10.0 * (1.0 - 2.0), 240.0, 48000.0);

    EXPECT_DOUBLE_EQ (timing.takeStart, 2.0);
    EXPECT_DOUBLE_EQ (timing.takeEnd, 14.0);
    EXPECT_DOUBLE_EQ (transport.tapeAnchorBeats[0], 3.0);
    EXPECT_DOUBLE_EQ (tapes[0].lengthBeats.load(), 8.0);
    EXPECT_TRUE (tapes[0].lengthChanged.load());
    EXPECT_DOUBLE_EQ (tapes[0].loopStartBeat.load(), 6.0);
    EXPECT_DOUBLE_EQ (tapes[0].warpSamplesPerBeat.load(), 48000.0 * 60.0 / 240.0);

    ASSERT_EQ (tapes[0].remapsWritten.load(), 1);
    EXPECT_DOUBLE_EQ (tapes[0].remaps.ratio[0], 2.0);
    EXPECT_DOUBLE_EQ (tapes[0].remaps.offset[0], -10.0);
    // The ring entry carries the table generation 7, while the store's own pending list numbers
    // its entry 1.
    EXPECT_EQ (tapes[0].remaps.id[0], 7);
    EXPECT_FALSE (tapes[0].remaps.shiftOnly[0]);

    ASSERT_EQ (timing.store.remaps.count, 1);
    EXPECT_EQ (timing.store.remaps.entries[0].id, 1);
    EXPECT_EQ (timing.store.phaseMovesCleared, 1);
}

TEST_F (LoopRetimingFixture, AppliedPhaseOffsetStaysPutUnderAWarp)
{
    timing.store.offset = 0.5;
    retiming.timeWarp (2.0, -10.0, 240.0, 48000.0);
    // h = offset × (1 - a) + b: the loop's start moves so that the shifted position stays.
    EXPECT_DOUBLE_EQ (tapes[0].remaps.offset[0], 0.5 * (1.0 - 2.0) - 10.0);
}

TEST_F (LoopRetimingFixture, ReanchorPutsAStoppedLoopBackAtItsPhase)
{
    // A 4-beat loop that stopped 1.5 beats in, started again at beat 33: it starts at 31.5.
    transport.tapeAnchorBeats[0] = 1.5;
    transport.tapeAnchorLayer[0] = 7;
    // The layer matches generation 7, so the 1.5-beat phase is kept: 33 − 1.5 = 31.5, posted as a
    // shift-only entry with ratio 1.
    retiming.reAnchor (33.0);

    EXPECT_DOUBLE_EQ (tapes[0].loopStartBeat.load(), 31.5);
    ASSERT_EQ (tapes[0].remapsWritten.load(), 1);
    EXPECT_TRUE (tapes[0].remaps.shiftOnly[0]);
    EXPECT_DOUBLE_EQ (tapes[0].remaps.ratio[0], 1.0);
    EXPECT_DOUBLE_EQ (tapes[0].remaps.offset[0], 31.5);
    EXPECT_DOUBLE_EQ (timing.store.remaps.mapBeat (timing.store.startBeat, 0), 31.5);
}

TEST_F (LoopRetimingFixture, ReanchorIgnoresAPhaseMeasuredOnAnotherRendition)
{
    transport.tapeAnchorBeats[0] = 1.5;
    transport.tapeAnchorLayer[0] = 3;
    // Layer 3 differs from generation 7, so the phase is dropped and the loop starts at the
    // re-anchor beat itself.
    retiming.reAnchor (33.0);
    EXPECT_DOUBLE_EQ (tapes[0].loopStartBeat.load(), 33.0);
}

TEST_F (LoopRetimingFixture, ReversedLoopIsMirroredAboutItsPivot)
{
    timing.store.reverse = true;
    timing.store.pivot = 20.0;
    retiming.reAnchor (33.0);
    // Mirrored about the pivot: 2 × 20 − 33 = 7.
    EXPECT_DOUBLE_EQ (tapes[0].remaps.offset[0], 2.0 * 20.0 - 33.0);
}

TEST_F (LoopRetimingFixture, FullRingLosesNoRetiming)
{
    // Ten re-timings arrive while the worker reads nothing; its ring holds eight.
    const double ratios[]{2.0, 0.5, 1.0, 2.0, 1.0, 0.5, 2.0, 1.0, 0.5, 2.0};
    double beat = 10.0;
    for (const auto r : ratios)
    {
        // Ratio 1 stands for a re-anchor; the other ratios warp about the current beat with an
        // extra quarter-beat shift and a tempo of 120 × r.
        if (r == 1.0)
            retiming.reAnchor (beat);
        else
            retiming.timeWarp (r, beat * (1.0 - r) + 0.25, 120.0 * r, 48000.0);
        beat += 3.0;
    }

    // Eight entries fill the ring; the two that did not fit are held as one composed entry.
    ASSERT_EQ (tapes[0].remapsWritten.load(), RemapRing::size);
    EXPECT_EQ (retiming.heldRemaps (0), 1);

    // The worker takes the eight it can see and clears the warp tempo ...
    const auto workerStart = applyRing (0.0, 0, RemapRing::size);
    // Marks all eight as consumed and clears the tempo, as the worker would after reading them.
    handled.store (RemapRing::size);
    tapes[0].warpSamplesPerBeat.store (0.0);

    // ... and the rest arrives as one composed entry at the next block.
    retiming.flushRemaps();
    ASSERT_EQ (tapes[0].remapsWritten.load(), RemapRing::size + 1);
    EXPECT_EQ (retiming.heldRemaps (0), 0);
    EXPECT_GT (tapes[0].warpSamplesPerBeat.load(), 0.0) << "the worker is told a scaling still waits";

    // The loop start kept on the audio side went through every change; the worker, applying
    // its ring to the same start, ends in the same place.
    EXPECT_NEAR (applyRing (workerStart, RemapRing::size, RemapRing::size + 1), tapes[0].loopStartBeat.load(), 1.0e-9);
}
} // namespace
