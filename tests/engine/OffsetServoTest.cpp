/*
 * Tests a per-sample servo that moves an applied offset, in beats, toward the sum of a global
 * target and a tape target. Each test prepares it at 48 kHz, resets it to starting offsets, and
 * then feeds Inputs to step() one sample at a time; runFor folds every Step into a Run of extremes
 * and flags. The tests pin down its regimes: a slow follow at up to 1 % of the beat rate, a held
 * follow at up to 5 %, and a fast slew at up to eight times the beat rate. They also cover the
 * waits and hold-offs between regimes, folding around the loop, scratching, the phase value
 * reported back, and that step never allocates.
 */
#include "engine/OffsetServo.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
using Inputs = OffsetServo::Inputs;

constexpr double rate = 48000.0;
constexpr double tempo = 120.0;
// 120 / (60 × 48000) = 1/24000 beat, the beat clock's advance per sample. Change limits below are
// written as fractions or multiples of it.
constexpr double beatsPerSample = tempo / (60.0 * rate); // k
constexpr double beatsPerMs = tempo / 60000.0;           // 20 ms = 0.04 beat at 120 BPM
constexpr int oneSecond = 48000;

// Sets only the targets, the loop length and the fixed tempo; every other field keeps its Inputs
// default.
Inputs makeInputs (double globalTarget, double tapeTarget, double loopLength)
{
    Inputs in;
    in.globalTarget = globalTarget;
    in.tapeTarget = tapeTarget;
    in.loopLengthBeats = loopLength;
    in.tempo = tempo;
    return in;
}

/** What a run of samples did. */
struct Run
{
    OffsetServo::Step last;
    double largestChange = 0.0; // beats per sample
    // Starts at ±1e300 so the first step replaces both.
    double smallestOffset = 1e300;
    double largestOffset = -1e300;
    bool everSlewing = false;
    bool everSettling = false;
    bool everPhaseChanged = false;
    // Count of steps that reported settling; one test compares it with 0.4 s of samples.
    int settlingSamples = 0;
};

// Runs a number of steps with fixed inputs. last holds the final Step, and the other fields fold
// in every step.
Run runFor (OffsetServo& servo, const Inputs& in, int samples)
{
    Run run;

    for (int i = 0; i < samples; ++i)
    {
        run.last = servo.step (in);
        run.largestChange = std::max (run.largestChange, std::abs (run.last.change));
        run.smallestOffset = std::min (run.smallestOffset, run.last.offset);
        run.largestOffset = std::max (run.largestOffset, run.last.offset);
        run.everSlewing = run.everSlewing || run.last.slewing;
        run.everSettling = run.everSettling || run.last.settling;
        run.everPhaseChanged = run.everPhaseChanged || run.last.phaseChanged;
        run.settlingSamples += run.last.settling ? 1 : 0;
    }

    return run;
}

// reset takes the starting global offset, tape offset and loop length, so the servo begins at rest
// on them.
OffsetServo makeServo (double globalOffset, double tapeOffset, double loopLength)
{
    OffsetServo servo;
    servo.prepare (rate);
    servo.reset ({ globalOffset, tapeOffset, loopLength });
    return servo;
}

TEST (OffsetServo, AtRestNothingMoves)
{
    // Starts on its targets: offset = 0.5 + (−2.0) = −1.5.
    auto servo = makeServo (0.5, -2.0, 16.0);
    const auto run = runFor (servo, makeInputs (0.5, -2.0, 16.0), oneSecond);

    EXPECT_EQ (run.largestChange, 0.0);
    EXPECT_EQ (run.last.offset, -1.5);
    EXPECT_FALSE (run.last.moving);
    EXPECT_FALSE (run.everSlewing);
    EXPECT_FALSE (run.everSettling);
    EXPECT_FALSE (run.everPhaseChanged);
    EXPECT_EQ (run.last.relativeVelocity, 0.0);
}

/** Phase parameters turned into targets: (phase - 0.5) x loop length for the tape, (phase - 0.5)
    x beats per bar for the global offset. */
struct SettleCase
{
    const char* name;
    double globalTarget;
    double tapeTarget;
    double loopLength;
    double expectedOffset;
};

TEST (OffsetServo, PhaseOffsetsSettleOnTheirBeats)
{
    // The expected offset is global + tape; for "both" that is 0.25 × 4 + 0.25 × 16 = 1 + 4 = 5.
    const SettleCase cases[] = {
        { "tape 0.75 on a 16-beat loop", 0.0, (0.75 - 0.5) * 16.0, 16.0, 4.0 },
        { "global 0.75 in 4/4", (0.75 - 0.5) * 4.0, 0.0, 16.0, 1.0 },
        { "both", (0.75 - 0.5) * 4.0, (0.75 - 0.5) * 16.0, 16.0, 5.0 },
        { "tape 0.25 on an 8-beat loop", 0.0, (0.25 - 0.5) * 8.0, 8.0, -2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto servo = makeServo (0.0, 0.0, c.loopLength);
        const auto in = makeInputs (c.globalTarget, c.tapeTarget, c.loopLength);
        // Two seconds to settle; the following second must then hold exactly still.
        runFor (servo, in, 2 * oneSecond);

        const auto settled = runFor (servo, in, oneSecond);
        EXPECT_NEAR (settled.last.offset, c.expectedOffset, 1e-12);
        EXPECT_EQ (settled.largestChange, 0.0);
        EXPECT_FALSE (settled.last.moving);
    }
}

TEST (OffsetServo, LargeGlobalErrorSlewsFastWithoutOvershoot)
{
    // The cap is 8 × beatsPerSample = 1/3000 beat per sample, so one beat takes at least 3000
    // samples (62.5 ms), well inside the two-second run.
    for (const auto target : { 1.0, -1.0, 0.2 }) // 500 ms, -500 ms, 100 ms at 120 BPM
    {
        SCOPED_TRACE (target);
        auto servo = makeServo (0.0, 0.0, 16.0);
        const auto run = runFor (servo, makeInputs (target, 0.0, 16.0), 2 * oneSecond);

        EXPECT_TRUE (run.everSlewing);
        EXPECT_EQ (run.last.offset, target);
        EXPECT_LE (run.largestChange, 8.0 * beatsPerSample * (1.0 + 1e-9));
        EXPECT_GT (run.largestChange, 1.0 * beatsPerSample); // far faster than a slow follow
        // The offset never goes past the target or back behind the start, so there is no overshoot
        // in either direction.
        EXPECT_LE (run.largestOffset, std::max (target, 0.0));
        EXPECT_GE (run.smallestOffset, std::min (target, 0.0));
    }
}

TEST (OffsetServo, TargetMovedCloseAheadOfAFastSlewIsNotPassed)
{
    for (const auto direction : { 1.0, -1.0 })
    {
        SCOPED_TRACE (direction);
        auto servo = makeServo (0.0, 0.0, 16.0);
        // 50 ms into a one-beat slew, which is still running.
        const auto moving = runFor (servo, makeInputs (direction, 0.0, 16.0), oneSecond / 20);
        ASSERT_TRUE (moving.last.slewing);

        // The new target lies closer than one step at the slew's speed.
        const auto target = moving.last.offset + 0.25 * moving.last.change;
        const auto next = servo.step (makeInputs (target, 0.0, 16.0));
        // The next step lands exactly on the target instead of stepping a whole slew change past
        // it.
        EXPECT_EQ (next.offset, target);
        const auto after = runFor (servo, makeInputs (target, 0.0, 16.0), oneSecond);
        EXPECT_EQ (after.largestChange, 0.0);
        EXPECT_EQ (after.last.offset, target);
    }
}

TEST (OffsetServo, SmallGlobalErrorFollowsSlowly)
{
    // 1 ms = 0.002 beat at 120 BPM.
    const auto target = 1.0 * beatsPerMs; // 1 ms
    auto servo = makeServo (0.0, 0.0, 16.0);
    const auto in = makeInputs (target, 0.0, 16.0);
    double largestFollowingChange = 0.0;
    double snap = 0.0;

    for (int i = 0; i < 5 * oneSecond; ++i)
    {
        const auto step = servo.step (in);
        ASSERT_FALSE (step.slewing);
        ASSERT_LE (step.offset, target);

        // The first step that reaches the target is kept apart as the snap. Every other step must
        // stay within the slow-follow rate.
        if (step.offset == target && snap == 0.0)
            snap = step.change; // the last 1 us is applied as it is
        else
            largestFollowingChange = std::max (largestFollowingChange, std::abs (step.change));
    }

    EXPECT_GT (largestFollowingChange, 0.0);
    EXPECT_LE (largestFollowingChange, 0.01 * beatsPerSample * (1.0 + 1e-9));
    // 1e-3 × beatsPerMs is 1 µs of beats, 2e-6 beat.
    EXPECT_LE (snap, 1e-3 * beatsPerMs);
    EXPECT_EQ (servo.appliedGlobal(), target);
}

TEST (OffsetServo, HeldTapeFollowsMediumErrorAndThenSettles)
{
    // 30 ms = 0.06 beat. Unheld, this error waits, as the next test shows; held, it follows at no
    // more than 5 % of the beat rate.
    const auto target = 30.0 * beatsPerMs;
    auto servo = makeServo (0.0, 0.0, 16.0);
    auto in = makeInputs (target, 0.0, 16.0);
    in.holding = true;
    const auto run = runFor (servo, in, 4 * oneSecond);

    EXPECT_FALSE (run.everSlewing);
    EXPECT_LE (run.largestChange, 0.05 * beatsPerSample * (1.0 + 1e-9));
    EXPECT_GT (run.largestChange, 0.01 * beatsPerSample);
    EXPECT_EQ (run.last.offset, target);
    // The first half of the 0.8 s hold-off after the follow is reported as settling.
    EXPECT_NEAR (run.settlingSamples, 0.4 * rate, 2.0);
    EXPECT_FALSE (run.last.settling);
}

TEST (OffsetServo, UnheldMediumErrorWaitsHalfASecondThenSlewsFast)
{
    const auto target = 30.0 * beatsPerMs;
    auto servo = makeServo (0.0, 0.0, 16.0);
    const auto in = makeInputs (target, 0.0, 16.0);

    // Ten samples short of half a second, nothing has moved yet.
    const auto waiting = runFor (servo, in, oneSecond / 2 - 10);
    EXPECT_FALSE (waiting.everSlewing);
    EXPECT_EQ (waiting.largestChange, 0.0);

    // Within the next three seconds the fast slew runs, faster than the held-follow limit, and
    // ends on the target.
    const auto after = runFor (servo, in, 3 * oneSecond);
    EXPECT_TRUE (after.everSlewing);
    EXPECT_GT (after.largestChange, 0.05 * beatsPerSample);
    EXPECT_EQ (after.last.offset, target);
}

TEST (OffsetServo, HeldTapeLetsAFastSlewWaitUpToATenthOfASecond)
{
    // With the tape held, a one-beat error is reported as slewing, but no change is applied for
    // nearly 0.1 s.
    auto servo = makeServo (0.0, 0.0, 16.0);
    auto in = makeInputs (1.0, 0.0, 16.0);
    in.holding = true;

    const auto waiting = runFor (servo, in, oneSecond / 10 - 10);
    EXPECT_TRUE (waiting.everSlewing);
    EXPECT_EQ (waiting.largestChange, 0.0);

    const auto after = runFor (servo, in, 3 * oneSecond);
    EXPECT_EQ (after.last.offset, 1.0);
}

struct FoldCase
{
    double target;
    double loopLength;
    double expectedApplied; // the nearest equivalent of the target
};

TEST (OffsetServo, GlobalErrorFoldsToTheNearestEquivalent)
{
    // Each target folds by the loop length to the equivalent nearest zero: 3.9 on a 4-beat loop
    // becomes 3.9 − 4 = −0.1, 7.5 on 8 becomes −0.5, and 17 on 16 becomes 1.
    const FoldCase cases[] = {
        { 3.9, 4.0, -0.1 },
        { -3.9, 4.0, 0.1 },
        { 1.0, 4.0, 1.0 },
        { 7.5, 8.0, -0.5 },
        { 17.0, 16.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        auto servo = makeServo (0.0, 0.0, c.loopLength);
        const auto run = runFor (servo, makeInputs (c.target, 0.0, c.loopLength), 3 * oneSecond);

        EXPECT_NEAR (servo.appliedGlobal(), c.expectedApplied, 1e-12);
        // The offset stays between 0 and the folded target, so it never travels the long way
        // round.
        EXPECT_LE (run.largestOffset, std::max (c.expectedApplied, 0.0) + 1e-12);
        EXPECT_GE (run.smallestOffset, std::min (c.expectedApplied, 0.0) - 1e-12);
        // After three seconds, 100 more steps show it at rest.
        EXPECT_FALSE (runFor (servo, makeInputs (c.target, 0.0, c.loopLength), 100).last.moving);
    }
}

/** Steps until the running fast slew has ended; returns the samples it took. */
int runUntilSlewEnds (OffsetServo& servo, const Inputs& in)
{
    // Returns the index of the first step that is not slewing, or −1 after two seconds. A return
    // of 0 means the slew had already ended before this call.
    for (int i = 0; i < 2 * oneSecond; ++i)
        if (! servo.step (in).slewing)
            return i;

    return -1;
}

TEST (OffsetServo, FastSlewHoldOffSlewsTheNextMediumErrorAtOnce)
{
    const auto medium = 40.0 * beatsPerMs; // above 20 ms, below the 75 ms of a fast slew
    auto servo = makeServo (0.0, 0.0, 16.0);
    const auto first = makeInputs (1.0, 0.0, 16.0);
    // A one-beat error slews from the very first step.
    ASSERT_TRUE (servo.step (first).slewing);
    ASSERT_GT (runUntilSlewEnds (servo, first), 0);

    // Within the 0.3 s hold-off the medium step slews at once.
    runFor (servo, first, oneSecond / 4);
    const auto second = makeInputs (1.0 + medium, 0.0, 16.0);
    EXPECT_TRUE (servo.step (second).slewing);
    ASSERT_GT (runUntilSlewEnds (servo, second), 0);

    // Once the hold-off is over, the same step waits for a strategy to hold the tape.
    runFor (servo, second, static_cast<int> (0.3 * rate) + 10);
    const auto third = runFor (servo, makeInputs (1.0 + 2.0 * medium, 0.0, 16.0), 100);
    EXPECT_FALSE (third.everSlewing);
    EXPECT_EQ (third.largestChange, 0.0);
    // Still reported as moving: the error is seen, but unheld it has to wait.
    EXPECT_TRUE (third.last.moving);
}

TEST (OffsetServo, HeldTapeTakesSmallTapeErrorsAtOnce)
{
    auto servo = makeServo (0.0, 0.0, 16.0);
    // 10 ms of tape error is 0.02 beat.
    auto in = makeInputs (0.0, 10.0 * beatsPerMs, 16.0);
    in.holding = true;
    const auto step = servo.step (in);
    // Held, the whole 0.02 beat is applied on the first step.
    EXPECT_EQ (step.offset, 10.0 * beatsPerMs);

    // Unheld, the same error follows at no more than 1 % speed change.
    auto unheld = makeServo (0.0, 0.0, 16.0);
    const auto run = runFor (unheld, makeInputs (0.0, 10.0 * beatsPerMs, 16.0), 10);
    EXPECT_LE (run.largestChange, 0.01 * beatsPerSample * (1.0 + 1e-9));
    EXPECT_GT (run.largestChange, 0.0);
}

TEST (OffsetServo, ScratchHoldsTheLoopStillAndReportsTheReachedOffsetOnRelease)
{
    constexpr double loopLength = 16.0;
    auto servo = makeServo (0.0, 0.0, loopLength);
    auto in = makeInputs (0.0, 0.0, loopLength);
    in.scratching = true;

    // Under a still finger the offset takes back what the clock plays: after the slew has
    // caught up, position = beat + offset barely moves.
    const auto start = runFor (servo, in, oneSecond);
    EXPECT_TRUE (start.everSlewing);
    const auto before = runFor (servo, in, 1).last.offset;
    const auto still = runFor (servo, in, 100).last.offset;
    // Per sample the offset falls by one beatsPerSample, so beat + offset stays put, within 0.1 %
    // of the beat rate.
    EXPECT_NEAR ((still - before) / 100.0, -beatsPerSample, 0.001 * beatsPerSample);

    // Turning the reel by a beat moves the loop by a beat.
    in.scratchBeats = 1.0;
    // Positions are offset plus the beats the clock has played since the "before" step; only their
    // difference matters.
    const auto positionBefore = still + 101.0 * beatsPerSample;
    runFor (servo, in, oneSecond);
    const auto turned = runFor (servo, in, 1).last.offset;
    // oneSecond + 1 more steps have passed since still was read. The difference is therefore
    // turned − still plus the clock's advance, and it must match the one-beat turn within 0.05.
    const auto positionAfter = turned + (101.0 + oneSecond + 1.0) * beatsPerSample;
    EXPECT_NEAR (positionAfter - positionBefore, 1.0, 0.05);

    // Release: the reached offset is reported and stays the target while the phase parameter
    // still shows the old value.
    in.scratching = false;
    // The tape offset reached at the moment of release.
    const auto reached = servo.appliedTape();
    const auto release = servo.step (in);
    ASSERT_TRUE (release.phaseChanged);
    // remainder folds the offset into [−8, 8]. The phase is folded / 16 + 0.5, so an offset of 0
    // beats reads 0.5.
    const auto folded = std::remainder (reached, loopLength);
    EXPECT_NEAR (release.phaseValue, folded / loopLength + 0.5, 1e-12);
    const auto waiting = runFor (servo, in, oneSecond);
    // For a whole second the stale tapeTarget of 0 is ignored, and the applied tape stays at
    // reached.
    EXPECT_NEAR (servo.appliedTape(), reached, 1e-9);
    EXPECT_FALSE (waiting.everPhaseChanged);

    // The parameter shows it (within 0.001 beat): from then on the parameter leads again.
    in.tapeTarget = folded + 0.0005;
    runFor (servo, in, oneSecond);
    in.tapeTarget = 0.0;
    // Two seconds to follow back exactly to the new target of 0.
    runFor (servo, in, 2 * oneSecond);
    EXPECT_NEAR (servo.appliedTape(), 0.0, 1e-12);
}

struct LengthCase
{
    double oldLength;
    double newLength;
    double tapeOffset;
    double expectedPhase;
};

TEST (OffsetServo, LoopLengthChangeKeepsTheTapeOffsetInBeats)
{
    // Third case: remainder(4, 6) = −2, so the phase is −2/6 + 0.5 ≈ 0.167.
    const LengthCase cases[] = {
        { 16.0, 32.0, 4.0, 4.0 / 32.0 + 0.5 },
        { 16.0, 8.0, -2.0, -2.0 / 8.0 + 0.5 },
        { 16.0, 6.0, 4.0, -2.0 / 6.0 + 0.5 }, // 4 beats folded into half a 6-beat loop
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.newLength);
        auto servo = makeServo (0.0, c.tapeOffset, c.oldLength);
        runFor (servo, makeInputs (0.0, c.tapeOffset, c.oldLength), 10);

        // The phase parameter is unchanged, so its target in beats scales with the length.
        const auto parameterPhase = c.tapeOffset / c.oldLength + 0.5;
        auto in = makeInputs (0.0, (parameterPhase - 0.5) * c.newLength, c.newLength);
        // The step reports a phase that keeps 4 beats on the new loop, 4/32 + 0.5 = 0.625, instead
        // of following the scaled target.
        const auto change = servo.step (in);
        ASSERT_TRUE (change.phaseChanged);
        EXPECT_NEAR (change.phaseValue, c.expectedPhase, 1e-12);

        const auto waiting = runFor (servo, in, oneSecond);
        EXPECT_FALSE (waiting.everPhaseChanged);
        // The applied tape is unchanged, modulo the new loop length, and nothing moves while the
        // parameter is stale.
        EXPECT_NEAR (std::remainder (servo.appliedTape() - c.tapeOffset, c.newLength), 0.0, 1e-12);
        EXPECT_EQ (waiting.largestChange, 0.0);

        // Once the parameter shows the reported phase, its target agrees with the applied tape and
        // nothing moves.
        in.tapeTarget = (change.phaseValue - 0.5) * c.newLength;
        const auto updated = runFor (servo, in, oneSecond);
        EXPECT_EQ (updated.largestChange, 0.0);
        EXPECT_FALSE (updated.last.moving);
    }
}

TEST (OffsetServo, ResetAppliesTheOffsetsAtOnce)
{
    auto servo = makeServo (0.0, 0.0, 16.0);
    const auto slewing = runFor (servo, makeInputs (1.0, 3.0, 16.0), 100);
    ASSERT_TRUE (slewing.last.slewing);

    // reset in the middle of a slew jumps straight to 1.5 + 2.0 = 3.5 and clears every flag.
    servo.reset ({ 1.5, 2.0, 16.0 });
    const auto step = servo.step (makeInputs (1.5, 2.0, 16.0));
    EXPECT_EQ (step.offset, 3.5);
    EXPECT_EQ (step.change, 0.0);
    EXPECT_FALSE (step.moving);
    EXPECT_FALSE (step.slewing);
    EXPECT_FALSE (step.settling);
    EXPECT_FALSE (step.phaseChanged);
    EXPECT_EQ (step.relativeVelocity, 0.0);
}

TEST (OffsetServo, ReportsVelocityRelativeToTheBeatRate)
{
    auto servo = makeServo (0.0, 0.0, 16.0);
    double largest = 0.0;

    for (int i = 0; i < oneSecond; ++i)
    {
        // A two-beat error starts a fast slew.
        const auto step = servo.step (makeInputs (2.0, 0.0, 16.0));
        largest = std::max (largest, step.relativeVelocity);
    }

    // The peak lies between 7 and 8, in line with the fast-slew limit of 8 × beatsPerSample.
    EXPECT_GT (largest, 7.0);
    EXPECT_LE (largest, 8.0 + 1e-9);
}

TEST (OffsetServo, StepNeverAllocates)
{
    auto servo = makeServo (0.0, 0.0, 16.0);
    // Counts allocations from here to the end of the test.
    zarn::test::ScopedAllocationCounter counter;

    for (int i = 0; i < oneSecond; ++i)
    {
        // Within the second the inputs switch: global target at sample 1000, tape target at 2000,
        // loop length to 8 at 30000.
        auto in = makeInputs (i < 1000 ? 0.0 : 1.0, i < 2000 ? 0.0 : 3.0, i < 30000 ? 16.0 : 8.0);
        // Holding toggles every 5000 samples, and scratching runs from 10000 to 20000 with a
        // creeping scratchBeats.
        in.holding = (i / 5000) % 2 == 1;
        in.scratching = i > 10000 && i < 20000;
        in.scratchBeats = i * 1e-5;
        [[maybe_unused]] const auto step = servo.step (in);
    }

    // reset is counted too.
    servo.reset ({ 0.0, 0.0, 16.0 });
    EXPECT_EQ (counter.total(), 0);
}
} // namespace
