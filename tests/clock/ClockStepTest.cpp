/*
 * Tests for ClockStep that drive a ClockRig one block at a time. Each test sets fields on the
 * rig's host (tempo, beat position, play state, time signature, bar start), runs a block, and then
 * checks what the clock, meter, transport, tapes and beat history publish. Parameterised suites
 * repeat the checks over host block sizes, time signatures and Start All grids. DiagnosticTrace is
 * one shared instance, so trace checks take a write-count mark before acting and count only the
 * records written after it.
 */
#include "clock/ClockStep.h"

#include "clock/ClockTestHost.h"
#include "core/DiagnosticTrace.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <vector>

namespace
{
// At the 120 BPM that the meter test expects by default, one beat is 48000 * 60 / 120 = 24000
// samples, and 480 samples are 10 ms.
constexpr double rate = 48000.0;

using zarn::TraceEvent;
using zarn::TraceReason;

/** Counts trace records of an event (and optionally a first payload value) written since mark. */
int countTrace (std::int64_t mark, TraceEvent event, double firstValue = std::nan (""))
{
    // The trace is one shared instance, so records from earlier tests are still there. Only
    // indices from mark up to the current write count are scanned.
    auto& trace = zarn::DiagnosticTrace::instance();
    int count = 0;
    for (auto n = mark; n < trace.writeCount(); ++n)
    {
        const auto r = trace.recordAt (n);
        // NaN never compares equal, so the NaN default cannot be matched against a value. The
        // isnan check turns it into "any first value".
        if (r.code == zarn::codeOf (event) && (std::isnan (firstValue) || r.values[0] == firstValue))
            ++count;
    }
    return count;
}

/** Counts transport records of a reason written since mark. */
int countTransport (std::int64_t mark, TraceReason reason)
{
    // A transport record carries its reason code as its first value. Passing that code as
    // firstValue counts only the records for that reason.
    return countTrace (mark, TraceEvent::transport, static_cast<double> (zarn::codeOf (reason)));
}

class BlockSizes : public ::testing::TestWithParam<int>
{
};

TEST_P (BlockSizes, FollowsHostTempoPositionAndPlayStateExactly)
{
    const auto n = GetParam();
    ClockRig rig (rate);
    // For a 512-sample block this gives 117 blocks, so the tempo change lands at block 39 and the
    // jump back at block 78. The floor of 8 keeps the thirds on separate blocks.
    const auto blocks = std::max (8, 60000 / n);

    for (int b = 0; b < blocks; ++b)
    {
        if (b == blocks / 3)
            rig.host.bpm = 93.7; // tempo change
        if (b == 2 * blocks / 3)
            rig.host.ppq = 2.0; // the host jumps back

        // These are taken before the block runs, because they are the values that this block must
        // report.
        const auto expectedBeat = rig.host.ppq;
        const auto expectedTempo = rig.host.bpm;
        rig.runBlock (n);

        ASSERT_TRUE (rig.clock.valid);
        ASSERT_TRUE (rig.clock.hostPlaying);
        ASSERT_EQ (rig.clock.blockStartBeat, expectedBeat) << "block " << b;
        ASSERT_DOUBLE_EQ (rig.clock.samplesPerBeat, rate * 60.0 / expectedTempo);
        ASSERT_EQ (rig.clock.tempo.load(), expectedTempo);
        ASSERT_EQ (rig.clock.hostTempo.load(), expectedTempo) << "the host's tempo is published, 120 BPM included";
        // The predicted start of the next block is the start plus the block length in beats. At
        // 120 BPM with n = 512, that is 512 / 24000 ≈ 0.02133 beats ahead.
        ASSERT_DOUBLE_EQ (rig.clock.nextBlockBeat, expectedBeat + n / (rate * 60.0 / expectedTempo));
    }

    rig.host.playing = false;
    rig.runBlock (n);
    EXPECT_FALSE (rig.clock.hostPlaying);
    // A stopped host's position is still followed: blockStartBeat equals the host beat.
    EXPECT_EQ (rig.clock.blockStartBeat, rig.host.ppq);
}

TEST_P (BlockSizes, FreeRunAdvancesByTheSamplesPlayedWhateverTheBlockSizes)
{
    ClockRig rig (rate);
    rig.host.playing = false;
    rig.host.ppq = 3.0;
    // The first block fixes start, so start is where that block began. Every later blockStartBeat
    // includes its samples.
    rig.runBlock (GetParam(), true);
    const auto start = rig.clock.blockStartBeat;

    const int sizes[] { GetParam(), 17, 1, 4096, 512 };
    std::int64_t played = 0;
    for (const auto size : sizes)
    {
        played += size;
        rig.runBlock (size, true);
    }
    rig.runBlock (GetParam(), true);

    // start sits before the first GetParam() block and the final block's start sits after all the
    // sizes, so the first block is added here and the last is not. At 24000 samples per beat with
    // n = 512, this is (5138 + 512) / 24000 ≈ 0.2354 beats.
    EXPECT_NEAR (rig.clock.blockStartBeat - start, (played + GetParam()) / (rate * 0.5), 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (HostBlocks, BlockSizes, ::testing::Values (1, 17, 512, 4096), zarn::test::BlockSizeNames {});

//==============================================================================
struct MeterCase
{
    // The fields after beat hold hand-computed results. beatsPerBar is numerator * 4 / denominator
    // and beatUnit is 4 / denominator.
    int numerator;
    int denominator;
    double beat;
    double beatsPerBar;
    double beatUnit;
    bool compound;
    // This counts beat units within the bar. For 6/8 at beat 4.25: 4.25 / 0.5 = 8.5, floor 8, 8
    // mod 6 = 2. For 7/8 at beat 3.5: 7 mod 7 = 0.
    int beatInBar;
};

void PrintTo (const MeterCase& c, std::ostream* os)
{
    *os << c.numerator << "/" << c.denominator << " at beat " << c.beat;
}

class MeterGrid : public ::testing::TestWithParam<MeterCase>
{
};

TEST_P (MeterGrid, BarGridAndMeterSnapshotMatchHandComputedValues)
{
    const auto& c = GetParam();
    ClockRig rig (rate);
    rig.host.numerator = c.numerator;
    rig.host.denominator = c.denominator;
    rig.host.ppq = c.beat;
    rig.runBlock (480);

    EXPECT_DOUBLE_EQ (rig.clock.beatsPerBar, c.beatsPerBar);
    EXPECT_DOUBLE_EQ (rig.clock.beatUnit, c.beatUnit);
    EXPECT_EQ (rig.clock.compound, c.compound);
    // The numerator sits in the upper 16 bits and the denominator in the lower ones. For 6/8 that
    // gives 6 * 65536 + 8 = 393224.
    EXPECT_EQ (rig.clock.signature, static_cast<std::uint32_t> (c.denominator + c.numerator * 65536));

    EXPECT_EQ (rig.meter.beatInBar.load(), c.beatInBar);
    EXPECT_EQ (rig.meter.numerator.load(), c.numerator);
    EXPECT_EQ (rig.meter.denominator.load(), c.denominator);
    EXPECT_DOUBLE_EQ (rig.meter.beatsPerBar.load(), c.beatsPerBar);
    EXPECT_EQ (rig.meter.compound.load(), c.compound);

    const auto p = rig.meter.readPosition();
    EXPECT_DOUBLE_EQ (p.beat, c.beat);
    EXPECT_NEAR (p.beatsPerSecond, 2.0, 1e-9); // 120 BPM
    // 480 samples at 48 kHz are 10 ms.
    EXPECT_DOUBLE_EQ (p.blockMs, 10.0);
    // Extrapolated between blocks, never past one block.
    EXPECT_NEAR (rig.meter.beatAt (p.timeMs + 5.0), c.beat + 0.01, 1e-9);
    // 50 ms would be 0.1 beat, but extrapolation stops at blockMs. 10 ms at 2 beats per second
    // gives 0.02 beat.
    EXPECT_NEAR (rig.meter.beatAt (p.timeMs + 50.0), c.beat + 0.02, 1e-9);
}

// The 6/8 and 7/8 pairs check that compound is set only when the eighth notes group in threes. The
// 1/4 case checks a one-beat bar, where beatInBar is always 0.
INSTANTIATE_TEST_SUITE_P (Signatures, MeterGrid,
                          ::testing::Values (MeterCase { 4, 4, 5.5, 4.0, 1.0, false, 1 },
                                             MeterCase { 4, 4, 7.999, 4.0, 1.0, false, 3 },
                                             MeterCase { 6, 8, 4.25, 3.0, 0.5, true, 2 },
                                             MeterCase { 6, 8, 5.99, 3.0, 0.5, true, 5 },
                                             MeterCase { 7, 8, 5.0, 3.5, 0.5, false, 3 },
                                             MeterCase { 7, 8, 3.5, 3.5, 0.5, false, 0 },
                                             MeterCase { 1, 4, 2.5, 1.0, 1.0, false, 0 }),
                          [] (const auto& info)
                          { return std::to_string (info.param.numerator) + "_" + std::to_string (info.param.denominator) + "_atBeat" + zarn::test::numberName (info.param.beat); });

// In 4/4, a bar start at beat 2 is not a multiple of 4, so the origin moves there, and beat 3 is
// beat 1 of its bar. A bar start at beat 8 lies on the existing grid, so the origin stays at 0,
// and beat 9 mod 4 is again 1.
TEST (ClockStep, HostBarStartsMoveTheBarOriginOnlyWhenOffTheGrid)
{
    ClockRig rig (rate);
    rig.host.reportsBarStart = true;
    rig.host.barStart = 2.0;
    rig.host.ppq = 3.0;
    rig.runBlock (256);
    EXPECT_DOUBLE_EQ (rig.clock.barOrigin, 2.0);
    EXPECT_EQ (rig.meter.beatInBar.load(), 1);

    rig.host.barStart = 8.0;
    rig.host.ppq = 9.0;
    rig.runBlock (256);
    EXPECT_DOUBLE_EQ (rig.clock.barOrigin, 0.0);
    EXPECT_EQ (rig.meter.beatInBar.load(), 1);
}

TEST (ClockStep, HostJumpBackwardsWritesTheAnomalyBurst)
{
    ClockRig rig (rate);
    rig.host.ppq = 6.0;
    // Twenty blocks at one position are played before the jump, so the snapshot records have
    // history to report.
    for (int b = 0; b < 20; ++b)
        rig.runBlock (512, false, true);

    const auto mark = zarn::DiagnosticTrace::instance().writeCount();
    rig.host.ppq = 0.0;
    rig.runBlock (512, false, true);
    EXPECT_EQ (rig.clock.blockStartBeat, 0.0);
    // One backwards jump writes 16 snapshot records of each half at once.
    EXPECT_EQ (countTrace (mark, TraceEvent::playHeadSnapshotFirstHalf), 16) << "the ring's records, oldest first";
    EXPECT_EQ (countTrace (mark, TraceEvent::playHeadSnapshotSecondHalf), 16);

    const auto burstMark = zarn::DiagnosticTrace::instance().writeCount();
    rig.runBlock (512, false, true);
    EXPECT_EQ (countTrace (burstMark, TraceEvent::playHeadSnapshotFirstHalf), 1) << "each block of the burst writes its own record";
}

TEST (ClockStep, HostStartStartsTheTransportAtTheHostBeat)
{
    ClockRig rig (rate);
    rig.host.playing = false;
    rig.host.ppq = 12.0;
    // runBlock returns false while the engine is not running. With the host stopped, the transport
    // stays stopped.
    EXPECT_FALSE (rig.runBlock (256));
    EXPECT_FALSE (rig.transport.playing.load());

    const auto mark = zarn::DiagnosticTrace::instance().writeCount();
    rig.host.playing = true;
    EXPECT_FALSE (rig.runBlock (256)) << "engineRunning is taken before the edge";
    EXPECT_TRUE (rig.transport.playing.load());
    // The transport edge lands exactly on the host beat where playback started, without snapping
    // to a grid.
    EXPECT_DOUBLE_EQ (rig.transport.transportEdgeBeat, 12.0);
    EXPECT_EQ (countTransport (mark, TraceReason::startOrStop), 1);
    EXPECT_TRUE (rig.runBlock (256));
}

TEST (ClockStep, StopRequestStopsTheTransportAtTheNextBlock)
{
    ClockRig rig (rate);
    rig.runBlock (256);
    ASSERT_TRUE (rig.transport.playing.load());

    // beginBlock is called directly here, so a stop request can be passed in its context. Its
    // effect is checked before the block would otherwise finish.
    ClockStep::BlockContext context;
    context.numSamples = 256;
    context.stopRequested = true;
    rig.step.beginBlock (rig.host.info(), context);
    EXPECT_FALSE (rig.transport.playing.load());
    EXPECT_TRUE (rig.transport.stopPending.load());
}

//==============================================================================
/** The plug-in's own clock: tempo ratios and Start All. */
class OwnClock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Host beat 10 falls inside tape 0's loop, which starts at beat 8 and is 4 beats long, so
        // a ratio change has a loop to re-time.
        rig.host.ppq = 10.0;
        auto& tape = rig.tapes[0];
        tape.controls.present = true;
        tape.audio.state = TapeState::loop;
        tape.controls.lengthBeats = 4.0;
        tape.audio.loopStartBeat = 8.0;
        rig.runBlock (512);
    }

    ClockRig rig { rate };
};

TEST_F (OwnClock, DoublingMakesTheOwnTempoAndWarpsTheGridInTheNextBlock)
{
    rig.transport.ratioNow = 2.0;
    rig.runBlock (512);
    // The new tempo is 120 * 2. It is published at once, but the grid keeps the old tempo for the
    // rest of this block.
    EXPECT_DOUBLE_EQ (rig.transport.ownTempo.load(), 240.0);
    EXPECT_TRUE (rig.clock.ownTempoMode);
    EXPECT_DOUBLE_EQ (rig.clock.tempo.load(), 120.0) << "the old tempo while the ratio is applied";
    EXPECT_EQ (rig.tapes[0].remaps.size(), 0u);

    const auto predicted = rig.clock.nextBlockBeat;
    rig.runBlock (512);
    const auto b = rig.clock.blockStartBeat;
    EXPECT_DOUBLE_EQ (b, predicted) << "the own clock runs on from the last block";
    EXPECT_DOUBLE_EQ (rig.transport.ratioNow.load(), 0.0);
    EXPECT_DOUBLE_EQ (rig.clock.tempo.load(), 240.0);
    EXPECT_DOUBLE_EQ (rig.clock.samplesPerBeat, rate * 60.0 / 240.0);
    EXPECT_DOUBLE_EQ (rig.tapes[0].controls.lengthBeats.load(), 8.0);
    // The remap is new = old * r + b * (1 - r), a scaling about b. Beat b maps to itself: b * 2 +
    // b * (1 - 2) = b. Loop start 8 maps to 16 - b.
    EXPECT_DOUBLE_EQ (rig.tapes[0].audio.loopStartBeat.load(), 8.0 * 2.0 + b * (1.0 - 2.0));
    EXPECT_EQ (rig.tapes[0].remaps.size(), 1u);
}

TEST_F (OwnClock, HalvingFollowsTheSameNumbers)
{
    rig.transport.ratioNow = 0.5;
    rig.runBlock (512);
    rig.runBlock (512);
    const auto b = rig.clock.blockStartBeat;
    EXPECT_DOUBLE_EQ (rig.clock.tempo.load(), 60.0);
    EXPECT_DOUBLE_EQ (rig.tapes[0].controls.lengthBeats.load(), 2.0);
    // This is the same remap with r = 0.5: 8 * 0.5 + b * (1 - 0.5). The loop length halves from 4
    // to 2.
    EXPECT_DOUBLE_EQ (rig.tapes[0].audio.loopStartBeat.load(), 8.0 * 0.5 + b * 0.5);
}

TEST_F (OwnClock, RatioBeyondTheTempoRangeIsDropped)
{
    // At 600 BPM, doubling would ask for 1200 BPM. The test expects that ratio to be cleared
    // without taking effect.
    rig.host.bpm = 600.0;
    rig.runBlock (512);
    rig.transport.ratioNow = 2.0;
    rig.runBlock (512);
    rig.runBlock (512);
    EXPECT_DOUBLE_EQ (rig.transport.ratioNow.load(), 0.0);
    EXPECT_FALSE (rig.clock.ownTempoMode);
    EXPECT_DOUBLE_EQ (rig.clock.tempo.load(), 600.0);
    EXPECT_DOUBLE_EQ (rig.tapes[0].controls.lengthBeats.load(), 4.0);
}

struct StartAllCase
{
    // True when tape 1 is started from the transport start rather than joining a running
    // transport.
    bool fromStart;
    double grid;
    double beat;
    // From a start, the beat rounds up to the next grid line: 5.3 goes to 8 on a grid of 4 and to
    // 5.5 on a grid of 0.25. While running, it goes to the nearer line: 4 on a grid of 4, 6 on a
    // grid of 2. A grid of 0 leaves the beat unchanged.
    double expected;
};

void PrintTo (const StartAllCase& c, std::ostream* os)
{
    *os << (c.fromStart ? "start" : "running") << ", grid " << c.grid << ", beat " << c.beat;
}

class StartAllGrid : public ::testing::TestWithParam<StartAllCase>
{
};

TEST_P (StartAllGrid, LandsOnTheChosenGridLine)
{
    const auto& c = GetParam();
    ClockRig rig (rate);
    rig.runBlock (64); // the host's start is behind us
    rig.host.ppq = c.beat;

    struct Phases final : public TapeTiming
    {
        // The loop phase is the beat mod 4, so the expected anchor can be computed with the same
        // fmod.
        double loopPhaseAtBeat (int, double beat) noexcept override { return std::fmod (beat, 4.0); }
        // This counts starts, so the test can check that only the from-start cases restart the
        // tape.
        void markStart (int) noexcept override { ++starts; }
        int starts = 0;
    } timing;
    rig.retiming.setTiming (&timing);
    rig.tapes[1].controls.present = true;
    rig.tapes[1].audio.state = TapeState::loop;

    rig.transport.startAllGridBeats = c.grid;
    rig.transport.startSources[1] = c.fromStart;
    rig.transport.startAllPending = true;
    const auto mark = zarn::DiagnosticTrace::instance().writeCount();
    rig.runBlock (64);

    EXPECT_FALSE (rig.transport.startAllPending.load());
    if (c.fromStart)
    {
        EXPECT_DOUBLE_EQ (rig.transport.transportEdgeBeat, c.expected);
        EXPECT_EQ (timing.starts, 1);
    }
    else
    {
        EXPECT_EQ (countTransport (mark, TraceReason::startAllWhileRunning), 1);
        // A running Start All re-anchors tape 1 to the phase of the chosen grid line. With a grid
        // of 2 that is 6 mod 4 = 2.
        EXPECT_DOUBLE_EQ (rig.transport.tapeAnchorBeats[1], std::fmod (c.expected, 4.0));
        EXPECT_EQ (timing.starts, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Grids, StartAllGrid,
                          ::testing::Values (StartAllCase { true, 4.0, 5.3, 8.0 },
                                             StartAllCase { true, 1.0, 5.3, 6.0 },
                                             StartAllCase { true, 0.25, 5.3, 5.5 },
                                             StartAllCase { true, 0.0, 5.3, 5.3 },
                                             StartAllCase { true, 4.0, 8.0, 8.0 },
                                             StartAllCase { false, 4.0, 5.3, 4.0 },
                                             StartAllCase { false, 2.0, 5.3, 6.0 }),
                          [] (const auto& info)
                          { return std::string (info.param.fromStart ? "fromStart" : "running") + "_grid" + zarn::test::numberName (info.param.grid) + "_atBeat" + zarn::test::numberName (info.param.beat); });

//==============================================================================
/** Every sample the clock played, with the beat it played at; re-timings of the grid are
    applied to the recorded beats the way they are defined. */
struct PlayedSample
{
    std::int64_t sample;
    double beat;
};

class BeatMapHistory : public ::testing::TestWithParam<int>
{
};

TEST_P (BeatMapHistory, RecentBeatsMapToTheirInputSamplesAcrossTempoChangesAndRestarts)
{
    const auto n = GetParam();
    ClockRig rig (rate, 6.0);
    std::vector<PlayedSample> played;

    const auto playFor = [&] (double seconds)
    {
        // Whole blocks only: 1.5 s at n = 512 is 72000 / 512 = 140.6, so 140 blocks are played.
        const auto blocks = static_cast<int> (seconds * rate / n);
        for (int b = 0; b < blocks; ++b)
        {
            // These are read before the block runs, since the block clears the resume and ratio
            // state and moves the counters on.
            const auto wasResuming = rig.resumePending && (rig.host.playing);
            const auto lastEnd = rig.lastBlockEndBeat;
            const auto sample = rig.sampleCounter;
            const auto ratioDue = rig.step.applyingRatio();
            rig.runBlock (n);
            // Stopped blocks add no samples to check.
            if (! rig.clock.hostPlaying)
                continue;

            const auto start = rig.clock.blockStartBeat;
            if (wasResuming)
                for (auto& p : played)
                    p.beat += start - lastEnd; // the beats across a stop join up
            if (ratioDue)
                for (auto& p : played)
                    p.beat = p.beat * 2.0 + start * (1.0 - 2.0);

            // The first, middle and last sample of each playing block are recorded, with beats
            // taken at the block's samplesPerBeat.
            for (const auto offset : { 0, n / 2, n - 1 })
                played.push_back ({ sample + offset, start + offset / rig.clock.samplesPerBeat });
        }
    };

    playFor (1.5);
    rig.host.bpm = 137.0; // the host changes tempo
    playFor (1.5);
    rig.host.playing = false; // stop ...
    playFor (0.5);
    rig.host.ppq = 100.0; // ... and start somewhere else
    rig.host.playing = true;
    playFor (1.0);
    rig.transport.ratioNow = 2.0; // the own tempo doubles
    playFor (1.0);
    playFor (4.0);

    const auto now = rig.sampleCounter - 1;
    const auto length = rig.history.length();
    int found = 0, old = 0;
    for (const auto& p : played)
    {
        std::int64_t sample = -1;
        const auto ok = rig.history.beatMap.sampleOfBeat (p.beat, now, length, sample);
        // Within two blocks of the history's edge, either result is accepted. Only samples clearly
        // inside the history must map back exactly, and only samples clearly outside it must fail.
        if (now - p.sample < length - 2 * n)
        {
            ASSERT_TRUE (ok) << "beat " << p.beat;
            ASSERT_EQ (sample, p.sample) << "beat " << p.beat;
            ++found;
        }
        else if (now - p.sample > length + 2 * n)
        {
            ASSERT_FALSE (ok) << "sample " << p.sample << " is no longer in the history";
            ++old;
        }
    }
    // Both counts have floors, so the checks cannot pass with too few samples on either side.
    EXPECT_GT (found, 100);
    EXPECT_GT (old, 10);
}

INSTANTIATE_TEST_SUITE_P (HostBlocks, BeatMapHistory, ::testing::Values (17, 512, 4096), zarn::test::BlockSizeNames {});
} // namespace
