#include "clock/ClockStep.h"

#include "clock/ClockTestHost.h"
#include "core/DiagnosticTrace.h"
#include "support/CaseNames.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480; // 10 ms

/** A run whose outcome hangs on the exact beat the clock step reads from Link counts only
    when the machine never paused it longer than this between putting the session in place
    and the clock step's reading: 1 ms is 0.002 beat at 120 BPM, a quarter of the tightest
    margin such a run has (the 4 ms of phase deviation the detection allows). */
constexpr double undisturbedMs = 1.0;
constexpr int attempts = 50; // a loaded machine (sanitizers, parallel tests) pauses many runs

double beatsOfBlock (int n, double bpm)
{
    return n / TempoRules::samplesPerBeat (rate, bpm);
}

/** The clock step joined to a block-driven Link session. The host either follows the session
    (its beat the session's plus hostLead, its tempo the session's plus hostTempoOffset) or,
    with hostFollows off, runs on by its own tempo. */
struct LinkedRig
{
    explicit LinkedRig (double bpm = 120.0, LinkMode mode = LinkMode::joined)
    {
        rig.transport.linkMode = mode;
        rig.host.bpm = bpm;
        linkAnswered = session.start (bpm);
    }

    void playBlock (int n)
    {
        if (hostFollows)
        {
            rig.host.ppq = session.beat + hostLead;
            rig.host.bpm = session.tempo + hostTempoOffset;
        }
        session.place();
        rig.runBlock (n);
        session.advance (n, rate);
    }

    [[nodiscard]] bool undisturbed() const { return session.longestElapsedMs <= undisturbedMs; }

    ClockRig rig { rate };
    BlockDrivenLinkSession session { rig.link };
    bool linkAnswered = false;
    bool hostFollows = true;
    double hostLead = 0.0;        // beats
    double hostTempoOffset = 0.0; // BPM
};

/** Runs the scenario on fresh rigs until one run was undisturbed (at most `attempts`);
    returns the rig of the last run. */
template <typename Scenario>
std::unique_ptr<LinkedRig> runUndisturbed (double bpm, Scenario&& scenario)
{
    std::unique_ptr<LinkedRig> linked;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        linked = std::make_unique<LinkedRig> (bpm);
        if (! linked->linkAnswered)
            break;
        scenario (*linked);
        if (linked->undisturbed())
            break;
    }
    return linked;
}

/** Transport trace records "the host follows the session" with the given value since mark. */
int followTraces (std::int64_t mark, double value)
{
    auto& trace = zarn::DiagnosticTrace::instance();
    int count = 0;
    for (auto i = mark; i < trace.writeCount(); ++i)
    {
        const auto r = trace.recordAt (i);
        if (r.code == zarn::codeOf (zarn::TraceEvent::transport)
            && r.values[0] == zarn::codeOf (zarn::TraceReason::hostFollowsLinkChanged) && r.values[4] == value)
            ++count;
    }
    return count;
}

//==============================================================================
/** Whether the host itself follows the session: the tempo within 0.05 BPM for 0.5 s, the
    phase stable for 2 s within 4 ms, the locked offset between -20 ms and two blocks + 50 ms,
    and another Link application in the session. */
struct FollowCase
{
    const char* name;
    int otherApplications;
    bool hasPeers;
    double hostLeadSeconds; // the host plays this far ahead of the session
    double hostTempoOffset; // BPM off the session's tempo
    double hostDrift;       // the host's beat runs this fraction faster than the session's
    int alignedAtBlock;     // 0: never within four seconds
};

void PrintTo (const FollowCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostFollowsLink : public ::testing::TestWithParam<FollowCase>
{
};

TEST_P (HostFollowsLink, IsFoundExactlyWhenTempoAndPhaseHaveHeldLongEnough)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();
    const auto& c = GetParam();
    // Not 120 BPM: the clock takes the host's tempo as hostTempo only when it differs from the
    // 120 BPM it was prepared with, and the detection needs a hostTempo above 0.
    constexpr double tempo = 126.0;
    constexpr int blocks = 400;

    int alignedAt = 0;
    bool alignedAtEnd = false;
    int startTraces = 0;
    double lockedOffsetSeconds = 0.0, stableSeconds = 0.0;

    const auto linked = runUndisturbed (tempo, [&] (LinkedRig& l)
                                        {
        alignedAt = 0;
        l.rig.transport.hasPeers = c.hasPeers;
        l.rig.transport.otherLinkPeers = c.otherApplications;
        l.hostTempoOffset = c.hostTempoOffset;
        const auto mark = zarn::DiagnosticTrace::instance().writeCount();
        const auto firstBeat = l.session.beat;

        for (int b = 1; b <= blocks; ++b)
        {
            l.hostLead = c.hostLeadSeconds * tempo / 60.0 + c.hostDrift * (l.session.beat - firstBeat);
            l.playBlock (blockSize);
            if (alignedAt == 0 && l.rig.transport.linkAligned.load())
                alignedAt = b;
        }

        alignedAtEnd = l.rig.transport.linkAligned.load();
        startTraces = followTraces (mark, 1.0);
        lockedOffsetSeconds = l.rig.transport.linkAlignment[0].load();
        stableSeconds = l.rig.transport.linkAlignment[2].load(); });

    ASSERT_TRUE (linked->linkAnswered);
    ASSERT_TRUE (linked->undisturbed()) << "the machine paused every attempt for more than " << undisturbedMs << " ms";

    EXPECT_EQ (alignedAt, c.alignedAtBlock);
    EXPECT_EQ (alignedAtEnd, c.alignedAtBlock != 0);
    EXPECT_EQ (startTraces, c.alignedAtBlock != 0 ? 1 : 0);

    if (c.alignedAtBlock != 0)
    {
        EXPECT_NEAR (lockedOffsetSeconds, c.hostLeadSeconds, 1.0e-4);
        EXPECT_NEAR (stableSeconds, (blocks - 1) * blockSize / rate, 1.0e-9) << "stable from the second block on";
    }
}

// With 10 ms blocks the phase is stable from the second block: 2 s later is block 201.
INSTANTIATE_TEST_SUITE_P (Hosts, HostFollowsLink,
                          ::testing::Values (FollowCase { "in phase", 1, true, 0.0, 0.0, 0.0, 201 },
                                             FollowCase { "65 ms ahead, inside two blocks + 50 ms", 1, true, 0.065, 0.0, 0.0, 201 },
                                             FollowCase { "75 ms ahead, outside", 1, true, 0.075, 0.0, 0.0, 0 },
                                             FollowCase { "15 ms behind, inside", 1, true, -0.015, 0.0, 0.0, 201 },
                                             FollowCase { "25 ms behind, outside", 1, true, -0.025, 0.0, 0.0, 0 },
                                             FollowCase { "tempo 0.04 BPM off, inside", 1, true, 0.0, 0.04, 0.0, 201 },
                                             FollowCase { "tempo 0.1 BPM off", 1, true, 0.0, 0.1, 0.0, 0 },
                                             FollowCase { "beat runs 2 % fast", 1, true, 0.0, 0.0, 0.02, 0 },
                                             FollowCase { "no other Link application", 0, true, 0.0, 0.0, 0.0, 0 },
                                             FollowCase { "no peers", 1, false, 0.0, 0.0, 0.0, 0 }),
                          zarn::test::NamedCases {});

//==============================================================================
/** After the message thread pushed a tempo to Link, the clock follows the session (plus the
    host's offset) with 50 ms of tolerance for half a second; otherwise the host with 20 ms.
    Below the tolerance it keeps its prediction and corrects the block's length: by the error
    over 50 ms (limit 0.1 of the block) soon after a Link tempo change, else over 0.5 s (limit
    0.01 of the block). */
enum class Outcome
{
    keepsPrediction,
    jumpsToHost,
    jumpsToSession
};

struct PushCase
{
    const char* name;
    bool pushed;              // the message thread set linkTempoPushed
    double newTempo;          // the session's tempo in the block looked at (it was 120)
    double hostOffSeconds;    // the host's beat off the session's
    double sessionOffSeconds; // the session's beat off where it ran to
    Outcome outcome;
    double correctionBeats; // keepsPrediction: the block's beats beyond those at the Link tempo
    bool window;
};

void PrintTo (const PushCase& c, std::ostream* os)
{
    *os << c.name;
}

class PushWindow : public ::testing::TestWithParam<PushCase>
{
};

TEST_P (PushWindow, WidensTheToleranceToTheSessionOnlyAfterAPushedTempoChange)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();
    const auto& c = GetParam();

    double predicted = 0.0, hostBeat = 0.0, sessionBeat = 0.0, offsetBefore = 0.0;
    double start = 0.0, samplesPerBeat = 0.0, offsetAfter = 0.0;
    bool window = false, flagLeft = false;

    const auto linked = runUndisturbed (120.0, [&] (LinkedRig& l)
                                        {
        for (int b = 0; b < 20; ++b)
            l.playBlock (blockSize);

        const auto beatsPerSecond = c.newTempo / 60.0;
        l.session.tempo = c.newTempo;
        l.rig.clock.linkTempoPushed = c.pushed;
        hostBeat = l.session.beat + c.hostOffSeconds * beatsPerSecond;
        l.session.beat += c.sessionOffSeconds * beatsPerSecond;
        sessionBeat = l.session.beat;
        l.hostLead = hostBeat - sessionBeat;
        predicted = l.rig.clock.nextBlockBeat;
        offsetBefore = l.rig.clock.linkOffset;

        l.playBlock (blockSize);
        start = l.rig.clock.blockStartBeat;
        samplesPerBeat = l.rig.clock.samplesPerBeat;
        window = l.rig.clock.pushWindow;
        offsetAfter = l.rig.clock.linkOffset;
        flagLeft = l.rig.clock.linkTempoPushed.load(); });

    ASSERT_TRUE (linked->linkAnswered);
    ASSERT_TRUE (linked->undisturbed()) << "the machine paused every attempt for more than " << undisturbedMs << " ms";
    ASSERT_TRUE (linked->rig.clock.linkOffsetValid);

    EXPECT_EQ (window, c.window);
    EXPECT_EQ (flagLeft, c.pushed && c.newTempo == 120.0) << "the flag is taken only when the Link tempo changes";
    if (c.window)
        EXPECT_EQ (offsetAfter, offsetBefore) << "the host's offset is not measured inside the window";

    // What the clock step read of the session may have run on by the time it took to read it.
    const auto readingJitter = linked->session.longestElapsedMs / 60000.0 * c.newTempo;
    switch (c.outcome)
    {
        case Outcome::keepsPrediction:
            EXPECT_EQ (start, predicted);
            EXPECT_NEAR (blockSize / samplesPerBeat - beatsOfBlock (blockSize, c.newTempo), c.correctionBeats, 1.0e-6 + readingJitter);
            break;
        case Outcome::jumpsToHost:
            EXPECT_EQ (start, hostBeat);
            break;
        case Outcome::jumpsToSession:
            EXPECT_NEAR (start, sessionBeat + offsetBefore, 1.0e-6 + readingJitter);
            break;
    }
}

// At 150 BPM a 10 ms block holds 0.025 beat, at 120 BPM 0.02 beat.
INSTANTIATE_TEST_SUITE_P (
    Cases, PushWindow,
    ::testing::Values (PushCase { "pushed, session 30 ms off: kept, corrected by at most 0.1 block", true, 150.0, 0.0, 0.03, Outcome::keepsPrediction, 0.0025, true },
                       PushCase { "pushed, session 40 ms behind: kept", true, 150.0, 0.0, -0.04, Outcome::keepsPrediction, -0.0025, true },
                       PushCase { "pushed, session 60 ms off: jumps to it", true, 150.0, 0.0, 0.06, Outcome::jumpsToSession, 0.0, true },
                       PushCase { "pushed, host 30 ms off: the host is not followed", true, 150.0, 0.03, 0.0, Outcome::keepsPrediction, 0.0, true },
                       PushCase { "not pushed, host 30 ms off: jumps to the host", false, 150.0, 0.03, 0.0, Outcome::jumpsToHost, 0.0, false },
                       PushCase { "not pushed, host 15 ms off: kept, corrected by at most 0.1 block", false, 150.0, 0.015, 0.0, Outcome::keepsPrediction, 0.0025, false },
                       PushCase { "not pushed, host 2 ms off: corrected over 50 ms", false, 150.0, 0.002, 0.0, Outcome::keepsPrediction, 0.005 * 0.2, false },
                       PushCase { "pushed but tempo unchanged, host 30 ms off: jumps to the host", true, 120.0, 0.03, 0.0, Outcome::jumpsToHost, 0.0, false },
                       PushCase { "steady, host 15 ms off: kept, corrected by at most 0.01 block", false, 120.0, 0.015, 0.0, Outcome::keepsPrediction, 0.0002, false },
                       PushCase { "steady, host 2 ms off: corrected over 0.5 s", false, 120.0, 0.002, 0.0, Outcome::keepsPrediction, 0.004 * 0.02, false }),
    zarn::test::NamedCases {});

struct WindowLength
{
    int blockSize;
    int openBlocks; // blocks of the change that still lie inside half a second
};

void PrintTo (const WindowLength& c, std::ostream* os)
{
    *os << c.blockSize << " samples";
}

class PushWindowLength : public ::testing::TestWithParam<WindowLength>
{
};

TEST_P (PushWindowLength, ClosesAfterHalfASecondOfSamples)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();
    const auto n = GetParam().blockSize;
    LinkedRig l;
    ASSERT_TRUE (l.linkAnswered);
    for (int b = 0; b < 20; ++b)
        l.playBlock (n);

    l.session.tempo = 150.0;
    l.rig.clock.linkTempoPushed = true;
    for (int b = 1; b <= GetParam().openBlocks; ++b)
    {
        l.playBlock (n);
        ASSERT_TRUE (l.rig.clock.pushWindow) << "block " << b << " of the change";
    }

    // Closed: a host 30 ms off is jumped to again.
    l.hostLead = 0.03 * 150.0 / 60.0;
    const auto hostBeat = l.session.beat + l.hostLead;
    l.playBlock (n);
    EXPECT_FALSE (l.rig.clock.pushWindow);
    EXPECT_EQ (l.rig.clock.blockStartBeat, hostBeat);
}

// 24000 samples: 49 × 480 lie below, 50 × 480 do not; 5 × 4096 below, 6 × 4096 not.
INSTANTIATE_TEST_SUITE_P (HostBlocks, PushWindowLength, ::testing::Values (WindowLength { 480, 49 }, WindowLength { 4096, 5 }), [] (const auto& info)
                          { return "blocksOf" + std::to_string (info.param.blockSize); });

//==============================================================================
/** A tempo ratio while joined: the session takes the new tempo at once, shifted so that it
    keeps the loops' bar phase; while crowded the new tempo waits for a line that the other
    applications hear it on (a bar when faster, two bars when slower), with no phase shift.
    Either way the clock then holds. */
struct RatioCase
{
    const char* name;
    LinkMode mode;
    double ratio;
    bool hostPlaying;
    double tempo;       // of the session and the host
    double startBeat;   // where the clock stands when the ratio arrives
    double appliedFrom; // the ratio takes effect in the first block at or after this beat; below 0: dropped
    double newTempo;
    double linkShift; // beats the session's phase moves by
    bool holds;
};

void PrintTo (const RatioCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkTempoRatio : public ::testing::TestWithParam<RatioCase>
{
};

TEST_P (LinkTempoRatio, GivesTheSessionTheNewTempoOnTheRightBeat)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();
    const auto& c = GetParam();
    LinkedRig l (c.tempo, c.mode);
    ASSERT_TRUE (l.linkAnswered);
    l.hostFollows = false;
    l.rig.host.playing = c.hostPlaying;

    auto& tape = l.rig.tapes[0];
    tape.controls.present = true;
    tape.audio.state = TapeState::loop;
    tape.controls.lengthBeats = 4.0;
    tape.audio.loopStartBeat = 4.0;

    const auto perBlock = beatsOfBlock (blockSize, c.tempo);
    l.rig.host.ppq = c.hostPlaying ? c.startBeat - 10 * perBlock : c.startBeat;
    for (int b = 0; b < 10; ++b)
        l.playBlock (blockSize);
    l.rig.host.ppq = c.startBeat;

    l.rig.transport.ratioNow = c.ratio;
    double appliedAt = -1.0;
    for (int b = 0; b < 400 && appliedAt < 0.0; ++b)
    {
        l.playBlock (blockSize);
        if (l.rig.step.applyingRatio())
        {
            appliedAt = l.rig.clock.blockStartBeat;
            break;
        }
        ASSERT_EQ (l.session.tempo, c.tempo) << "the session keeps its tempo while the ratio waits";
        ASSERT_FALSE (l.rig.clock.hold);
        if (l.rig.transport.ratioNow.load() == 0.0)
            break;
    }

    if (c.appliedFrom < 0.0)
    {
        EXPECT_LT (appliedAt, 0.0);
        EXPECT_EQ (l.rig.transport.ratioNow.load(), 0.0) << "dropped";
        l.playBlock (blockSize);
        EXPECT_EQ (l.session.tempo, c.tempo);
        EXPECT_EQ (l.rig.clock.tempo.load(), c.tempo);
        EXPECT_FALSE (l.rig.clock.hold);
        EXPECT_EQ (tape.controls.lengthBeats.load(), 4.0);
        return;
    }

    ASSERT_GE (appliedAt, c.appliedFrom - 1.0e-9);
    EXPECT_LT (appliedAt, c.appliedFrom + perBlock) << "the first block that reaches the line";
    EXPECT_DOUBLE_EQ (l.session.tempo, c.newTempo);
    EXPECT_NEAR (l.session.lastShift, c.linkShift, l.session.lastShiftTolerance);
    EXPECT_EQ (l.rig.clock.tempo.load(), c.tempo) << "the old tempo while the ratio is applied";
    EXPECT_EQ (l.rig.clock.hold, c.holds);
    if (c.holds)
        EXPECT_DOUBLE_EQ (l.rig.clock.holdSamplesPerBeat, TempoRules::samplesPerBeat (rate, c.newTempo));

    // The block after: the grid is warped so that this block's start stays where it is.
    l.playBlock (blockSize);
    const auto b = l.rig.clock.blockStartBeat;
    EXPECT_FALSE (l.rig.step.applyingRatio());
    EXPECT_EQ (l.rig.transport.ratioNow.load(), 0.0);
    EXPECT_EQ (l.rig.clock.tempo.load(), c.newTempo) << "the session's tempo";
    EXPECT_DOUBLE_EQ (tape.controls.lengthBeats.load(), 4.0 * c.ratio);
    EXPECT_DOUBLE_EQ (tape.audio.loopStartBeat.load(), 4.0 * c.ratio + b * (1.0 - c.ratio));
}

// Joined, at beat 5: doubling keeps the phase 5 × 2 - 5 = 5, one beat into the bar; halving
// 2.5 - 5 = -2.5, folded into half a bar: 1.5.
INSTANTIATE_TEST_SUITE_P (
    Cases, LinkTempoRatio,
    ::testing::Values (RatioCase { "joined, doubling", LinkMode::joined, 2.0, true, 120.0, 5.0, 5.0, 240.0, 1.0, true },
                       RatioCase { "joined, halving", LinkMode::joined, 0.5, true, 120.0, 5.0, 5.0, 60.0, 1.5, true },
                       RatioCase { "crowded, doubling waits for the next bar", LinkMode::crowded, 2.0, true, 120.0, 9.0, 12.0, 240.0, 0.0, true },
                       RatioCase { "crowded, halving waits for the next two-bar line", LinkMode::crowded, 0.5, true, 120.0, 9.0, 16.0, 60.0, 0.0, true },
                       RatioCase { "crowded, host stopped: at once, and the hold ends with it", LinkMode::crowded, 2.0, false, 120.0, 9.0, 9.0, 240.0, 0.0, false },
                       RatioCase { "joined, beyond 999 BPM: dropped", LinkMode::joined, 2.0, true, 600.0, 5.0, -1.0, 600.0, 0.0, false }),
    zarn::test::NamedCases {});

//==============================================================================
/** After a tempo given to Link the clock runs on its own prediction at the new tempo until the
    host has followed: at least max (3 blocks, 0.2 s) in all, the last max (2 blocks, 0.1 s)
    with the host's tempo within 0.2 % and its beat difference moving less than 0.001 beat a
    block; or 3 s at most; at once when the host stops. A release with the host elsewhere
    moves the grid by the difference in the block after. */
struct HoldCase
{
    const char* name;
    int blockSize;
    double hostBpm; // the host's tempo from the block after the ratio on (the ratio makes 240)
    int jumpBlock;  // block in which the host's beat moves by jumpBeats (0: none)
    double jumpBeats;
    int stopBlock;  // block in which the host stops (0: never)
    int releasedAt; // the block (the ratio's is 1) at whose end the clock no longer holds
    bool warps;     // the grid moves by the difference in the block after
};

void PrintTo (const HoldCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkHold : public ::testing::TestWithParam<HoldCase>
{
};

TEST_P (LinkHold, RunsOnItsPredictionUntilTheHostFollows)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();
    const auto& c = GetParam();
    const auto n = c.blockSize;
    LinkedRig l (120.0, LinkMode::joined);
    ASSERT_TRUE (l.linkAnswered);
    l.hostFollows = false;
    l.rig.host.ppq = 4.0;

    auto& tape = l.rig.tapes[0];
    tape.controls.present = true;
    tape.audio.state = TapeState::loop;
    tape.controls.lengthBeats = 4.0;
    tape.audio.loopStartBeat = 4.0;

    for (int b = 0; b < 10; ++b)
        l.playBlock (n);

    l.rig.transport.ratioNow = 2.0;
    const auto heldSamplesPerBeat = TempoRules::samplesPerBeat (rate, 240.0);
    double releasedBeat = 0.0;

    for (int b = 1; b <= c.releasedAt; ++b)
    {
        if (b >= 2)
            l.rig.host.bpm = c.hostBpm;
        if (b == c.jumpBlock)
            l.rig.host.ppq += c.jumpBeats;
        if (b == c.stopBlock)
            l.rig.host.playing = false;

        const auto predicted = l.rig.clock.nextBlockBeat;
        l.playBlock (n);

        if (b >= 2 && b != c.stopBlock)
        {
            ASSERT_EQ (l.rig.clock.blockStartBeat, predicted) << "block " << b << ": the clock runs on its own prediction";
            ASSERT_EQ (l.rig.clock.samplesPerBeat, heldSamplesPerBeat) << "block " << b;
        }
        if (b < c.releasedAt)
            ASSERT_TRUE (l.rig.clock.hold) << "block " << b;
    }
    ASSERT_FALSE (l.rig.clock.hold) << "block " << c.releasedAt;
    releasedBeat = l.rig.clock.nextBlockBeat;

    const auto loopStart = tape.audio.loopStartBeat.load();
    l.playBlock (n);
    const auto moved = l.rig.clock.blockStartBeat - releasedBeat;
    if (c.warps)
    {
        EXPECT_GT (std::abs (moved), 1.0e-6);
        EXPECT_NEAR (tape.audio.loopStartBeat.load(), loopStart + moved, 1.0e-9);
    }
    else
    {
        EXPECT_EQ (tape.audio.loopStartBeat.load(), loopStart);
    }
}

// 10 ms blocks: 0.2 s is block 20, 3 s block 300. 4096 samples: three blocks are more than
// 0.2 s and two more than 0.1 s, so block 3; 3 s is the 36th block.
INSTANTIATE_TEST_SUITE_P (
    Hosts, LinkHold,
    ::testing::Values (HoldCase { "host follows at once", 480, 240.0, 0, 0.0, 0, 20, false },
                       HoldCase { "host follows at once, large blocks", 4096, 240.0, 0, 0.0, 0, 3, false },
                       HoldCase { "host within 0.2 % of the tempo", 480, 240.4, 0, 0.0, 0, 20, true },
                       HoldCase { "host 0.25 % off the tempo: 3 s", 480, 240.6, 0, 0.0, 0, 300, true },
                       HoldCase { "host stays at the old tempo: 3 s", 480, 120.0, 0, 0.0, 0, 300, true },
                       HoldCase { "host stays at the old tempo, large blocks", 4096, 120.0, 0, 0.0, 0, 36, true },
                       HoldCase { "host moves 0.01 beat at block 12: stable again from there", 480, 240.0, 12, 0.01, 0, 22, true },
                       HoldCase { "host moves 0.0005 beat at block 12: still stable", 480, 240.0, 12, 0.0005, 0, 20, true },
                       HoldCase { "host stops at block 5: at once, no warp", 480, 240.0, 0, 0.0, 5, 5, false }),
    zarn::test::NamedCases {});

//==============================================================================
/** Start All while joined (not from the "playing" parameter, not crowded): the session takes
    the loops' bar phase again, the phase between the bar origin and the start beat folded into
    half a bar (on the grid unless a start command asked), and the clock holds. */
struct StartAllLinkCase
{
    const char* name;
    LinkMode mode;
    int source; // -1: while running; 0: the "playing" parameter; 1: a start command
    double grid;
    double barStart;  // the host's bar start
    double beat;      // the clock's beat when the request arrives
    double linkShift; // NaN: the session is left alone
};

void PrintTo (const StartAllLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartAllJoined : public ::testing::TestWithParam<StartAllLinkCase>
{
};

TEST_P (StartAllJoined, GivesTheSessionTheLoopsBarPhase)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();
    const auto& c = GetParam();
    LinkedRig l (120.0, c.mode);
    ASSERT_TRUE (l.linkAnswered);
    l.hostFollows = false;
    l.rig.host.reportsBarStart = c.barStart > 0.0;
    l.rig.host.barStart = c.barStart;
    l.rig.host.ppq = c.beat - 10 * beatsOfBlock (blockSize, 120.0);
    for (int b = 0; b < 10; ++b)
        l.playBlock (blockSize);
    ASSERT_EQ (l.rig.clock.barOrigin, c.barStart);

    l.rig.host.ppq = c.beat;
    l.rig.transport.startAllGridBeats = c.grid;
    if (c.source >= 0)
        l.rig.transport.startSources[static_cast<std::size_t> (c.source)] = true;
    l.rig.transport.startAllPending = true;
    l.playBlock (blockSize);

    EXPECT_FALSE (l.rig.transport.startAllPending.load());
    EXPECT_NEAR (l.rig.clock.blockStartBeat, c.beat, 1.0e-9);
    EXPECT_EQ (l.session.tempo, 120.0) << "the tempo is given again, unchanged";

    if (std::isnan (c.linkShift))
    {
        EXPECT_EQ (l.session.lastShift, 0.0) << "the session is left alone";
        EXPECT_FALSE (l.rig.clock.hold);
    }
    else
    {
        EXPECT_NEAR (l.session.lastShift, c.linkShift, l.session.lastShiftTolerance);
        EXPECT_TRUE (l.rig.clock.hold);
        EXPECT_DOUBLE_EQ (l.rig.clock.holdSamplesPerBeat, TempoRules::samplesPerBeat (rate, 120.0));
    }
}

constexpr auto untouched = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P (
    Cases, StartAllJoined,
    ::testing::Values (StartAllLinkCase { "running, one-beat grid: 5.3 to 5, one beat into the bar", LinkMode::joined, -1, 1.0, 0.0, 5.3, 1.0 },
                       StartAllLinkCase { "running, no grid", LinkMode::joined, -1, 0.0, 0.0, 5.3, 1.3 },
                       StartAllLinkCase { "running, half-beat grid: 6.3 to 6.5, folded to -1.5", LinkMode::joined, -1, 0.5, 0.0, 6.3, -1.5 },
                       StartAllLinkCase { "running, bars from beat 2: 3.3 folded to -0.7", LinkMode::joined, -1, 0.0, 2.0, 5.3, -0.7 },
                       StartAllLinkCase { "running, grid 1.5: 3.3 to 3, folded to -1, on the grid -1.5", LinkMode::joined, -1, 1.5, 0.0, 3.3, -1.5 },
                       StartAllLinkCase { "start command, quarter-beat grid: 5.3 to 5.5", LinkMode::joined, 1, 0.25, 0.0, 5.3, 1.5 },
                       StartAllLinkCase { "start command, grid 1.5: 3.3 to 4.5, phase 0.5 left off the grid", LinkMode::joined, 1, 1.5, 0.0, 3.3, 0.5 },
                       StartAllLinkCase { "the playing parameter", LinkMode::joined, 0, 1.0, 0.0, 5.3, untouched },
                       StartAllLinkCase { "crowded", LinkMode::crowded, -1, 1.0, 0.0, 5.3, untouched }),
    zarn::test::NamedCases {});
} // namespace
