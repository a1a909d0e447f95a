/*
 * Tests LinkClock against an Ableton Link session: its zero answers before a Link object exists,
 * phase folding, tempo clamping, quantised starts, beat alignment, forced beats, start/stop sync,
 * and two clocks meeting on loopback. The network tests need a private namespace. The session's
 * beat keeps running with the wall clock, so checks either poll with eventually or allow for the
 * beats that pass between reads. Unless a test changes it, the tempo is 120 BPM, two beats a
 * second, and every phase is read against a four-beat quantum.
 */
#include "clock/LinkClock.h"
#include "platform/Platform.h"

#include "support/CaseNames.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
constexpr double quantum = 4.0;

/** Polls until the condition holds or five seconds have passed. */
bool eventually (const std::function<bool()>& condition)
{
    // Polling stops after five seconds. The condition is tried once more after the loop, so one
    // that turns true right at the deadline still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return condition();
}

// No create has been called. Every query answers zero or invalid, and the setters change nothing
// that can be read back.
TEST (LinkClock, WithoutALinkObjectEverythingAnswersZero)
{
    LinkClock clock;
    EXPECT_FALSE (clock.exists());
    EXPECT_EQ (clock.quantizedStartTime (quantum), 0);
    EXPECT_EQ (clock.pendingStartTime (quantum), 0);
    EXPECT_EQ (clock.numPeers(), 0);
    EXPECT_FALSE (clock.captureAudioState (quantum).valid);
    EXPECT_EQ (clock.tempoAudio(), 0.0);
    clock.setTempo (100.0);
    clock.alignAudio (100.0, 1.0, quantum);
    EXPECT_EQ (clock.sessionTempo(), 0.0);
}

TEST (LinkClock, FoldsPhaseCorrectionsIntoHalfAQuantum)
{
    // Worked: 3.9 in a quantum of 4 becomes 3.9 − 4 = −0.1, the shorter way round; 9.0 wraps to
    // 1.0 first and then stays.
    EXPECT_NEAR (LinkClock::foldPhase (3.9, 4.0), -0.1, 1e-12);
    EXPECT_NEAR (LinkClock::foldPhase (-3.9, 4.0), 0.1, 1e-12);
    EXPECT_NEAR (LinkClock::foldPhase (1.5, 4.0), 1.5, 1e-12);
    EXPECT_NEAR (LinkClock::foldPhase (9.0, 4.0), 1.0, 1e-12);
}

/** One enabled Link object alone in a private namespace. */
class EnabledLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_PRIVATE_NETWORK();
        // Link is created and enabled, and the test fails at once if Link gives no valid audio
        // state.
        clock.create (false);
        clock.setEnabled (true);
        ASSERT_TRUE (clock.isEnabled());
        ASSERT_TRUE (clock.captureAudioState (quantum).valid);
    }

    // The double fmod keeps negative beats inside [0, quantum). For example, −1 becomes −1 + 4 =
    // 3.
    static double phaseOf (double beat) { return std::fmod (std::fmod (beat, quantum) + quantum, quantum); }

    /** Puts the session's beat at `beat` now (alone in the session: exactly). */
    void placeBeat (double beat)
    {
        // The beat runs on between the two calls: allow for a pause of the test of up to 25 ms.
        const auto t0 = zarn::platform::nowMs();
        // Aligning at 120 BPM puts the beat at the target. The phase read afterwards may be ahead
        // by the beats that passed, 0.002 per millisecond.
        clock.alignAudio (120.0, beat, quantum);
        const auto placed = phaseOf (clock.captureAudioState (quantum).beat);
        const auto elapsedBeats = (zarn::platform::nowMs() - t0) * 120.0 / 60000.0;
        ASSERT_GE (placed, phaseOf (beat) - 1e-3);
        ASSERT_LE (placed, phaseOf (beat) + 1e-3 + elapsedBeats);
    }

    /** Waits (at most a bar) until the message thread sees the session's phase in [from, to). */
    bool waitForPhase (double from, double to)
    {
        // eventually polls every 10 ms. A window of 0.05 beats lasts 25 ms at 120 BPM, so the
        // polling can land inside it.
        return eventually ([&]
                           {
                               const auto p = phaseOf (clock.beatNow (quantum));
                               return p >= from && p < to; });
    }

    LinkClock clock;
};

TEST_F (EnabledLink, SetTempoClampsToTheRangeLinkTakes)
{
    clock.setTempo (1200.0);
    // Tempos are clamped to the range 20 to 999 BPM, both in the session and on the audio side.
    EXPECT_DOUBLE_EQ (clock.sessionTempo(), 999.0);
    clock.setTempo (5.0);
    EXPECT_DOUBLE_EQ (clock.sessionTempo(), 20.0);
    EXPECT_DOUBLE_EQ (clock.tempoAudio(), 20.0);
}

struct StartCase
{
    double beatNow;
    double startBeat;
};

void PrintTo (const StartCase& c, std::ostream* os)
{
    *os << "beat " << c.beatNow;
}

class QuantisedStart : public EnabledLink, public ::testing::WithParamInterface<StartCase>
{
};

// The expected start is the next bar line at least one beat ahead. At beat 3.5, bar 4 is only half
// a beat away, so the start is 8 (4.5 beats, 2.25 s). At 2.9 it is 4 (1.1 beats). At 0.0 it is 4.
TEST_P (QuantisedStart, StartsOnTheNextBoundaryWithAtLeastOneBeatOfLead)
{
    const auto beatNow = GetParam().beatNow;
    ASSERT_TRUE (waitForPhase (beatNow, beatNow + 0.05));
    const auto before = clock.nowMicros();
    // The start is a microsecond time on the clock that nowMicros reads, so start − before is the
    // lead.
    const auto start = clock.quantizedStartTime (quantum);
    const auto leadBeats = GetParam().startBeat - beatNow;
    const auto leadMicros = static_cast<double> (start - before);
    // 120 BPM: half a second a beat; the phase was read up to 0.05 beats late.
    EXPECT_GE (leadMicros, (leadBeats - 0.06) * 500000.0);
    EXPECT_LE (leadMicros, leadBeats * 500000.0 + 2000.0);
    // Asking for a quantised start also sets the session playing.
    EXPECT_TRUE (clock.sessionPlaying());
}

INSTANTIATE_TEST_SUITE_P (Beats, QuantisedStart,
                          ::testing::Values (StartCase { 3.5, 8.0 }, StartCase { 2.9, 4.0 }, StartCase { 0.0, 4.0 }), [] (const auto& info)
                          { return "atBeat" + zarn::test::numberName (info.param.beatNow) + "_startsAt" + zarn::test::numberName (info.param.startBeat); });

TEST_F (EnabledLink, AlignShiftsByTheShorterWayRound)
{
    placeBeat (1.0);
    const auto before = clock.captureAudioState (quantum).beat;
    // Moving 3.9 beats forward in a four-beat bar is done as 0.1 beats back, as foldPhase
    // computes.
    clock.alignAudio (120.0, before + 3.9, quantum);
    const auto after = clock.captureAudioState (quantum).beat;
    EXPECT_NEAR (after - before, -0.1, 2e-3);
}

TEST_F (EnabledLink, ForceBeatLeavesSubMillisecondErrorsAlone)
{
    // The session's beat runs on with the wall clock: each step measures how far it moved
    // beyond the time that passed, and is tried again when the machine paused the test
    // between the calls for longer than the tolerance.
    constexpr double beatsPerMs = 120.0 / 60000.0;
    // Returns how far the beat moved beyond what the elapsed wall time explains, together with
    // those elapsed beats, which are used as extra tolerance.
    auto shiftOf = [this] (double tempo, double offset, bool force)
    {
        const auto t0 = zarn::platform::nowMs();
        const auto before = clock.captureAudioState (quantum).beat;
        clock.forceBeatAudio (tempo, before + offset, force, 0.0, quantum);
        const auto after = clock.captureAudioState (quantum).beat;
        const auto elapsedMs = zarn::platform::nowMs() - t0;
        return std::make_pair (after - before - elapsedMs * beatsPerMs, elapsedMs * beatsPerMs);
    };
    auto expectShift = [&] (double offset, double expected, double tolerance)
    {
        std::pair<double, double> shift;
        // Each try places the beat again. Up to twenty tries let a run that was paused too long be
        // repeated rather than fail.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            placeBeat (1.0);
            shift = shiftOf (120.0, offset, true);
            if (std::abs (shift.first - expected) <= tolerance + shift.second)
                return;
        }
        ADD_FAILURE() << "offset " << offset << " moved the beat by " << shift.first << ", expected " << expected;
    };

    // At 120 BPM, 0.0005 beats is 0.25 ms and 0.01 beats is 5 ms. Only the larger offset is
    // applied.
    expectShift (0.0005, 0.0, 1.0e-4); // 0.25 ms: left alone
    expectShift (0.01, 0.01, 1.0e-3);  // 5 ms: moved

    const auto again = clock.captureAudioState (quantum).beat;
    // Without force, and with the beat unchanged, the call still sets the new tempo on the audio
    // side.
    clock.forceBeatAudio (90.0, again, false, 0.0, quantum);
    EXPECT_DOUBLE_EQ (clock.tempoAudio(), 90.0);
}

TEST_F (EnabledLink, PendingStartIsTheBoundaryAheadWhileStartStopSyncIsOn)
{
    EXPECT_EQ (clock.pendingStartTime (quantum), 0) << "start/stop sync is off";
    clock.setStartStopSync (true);
    const auto start = clock.quantizedStartTime (quantum);
    ASSERT_GT (start, 0);
    // Once sync is on, the pending start agrees with the start just asked for to within 1000 µs.
    EXPECT_NEAR (static_cast<double> (clock.pendingStartTime (quantum)), static_cast<double> (start), 1000.0);

    // Stopping clears both the playing state and the pending start.
    clock.commitStop();
    EXPECT_FALSE (clock.sessionPlaying());
    EXPECT_EQ (clock.pendingStartTime (quantum), 0);
}

TEST (LinkSession, TwoClocksAgreeOnTempoAndPlaying)
{
    ZARN_REQUIRE_PRIVATE_NETWORK();

    LinkClock a, b;
    a.create (true);
    b.create (true);
    a.setEnabled (true);
    b.setEnabled (true);

    // The two sessions find each other only through the loopback interface of the private
    // namespace.
    ASSERT_TRUE (eventually ([&]
                             { return a.numPeers() == 1 && b.numPeers() == 1; }))
        << "the two sessions never met on the loopback interface";

    a.setTempo (133.0);
    EXPECT_TRUE (eventually ([&]
                             { return std::abs (b.sessionTempo() - 133.0) < 0.01; }))
        << b.sessionTempo();
    EXPECT_TRUE (eventually ([&]
                             { return std::abs (b.tempoAudio() - 133.0) < 0.01; }));

    // A quantised start on a reaches b as playing, and a stop committed on b later reaches a.
    ASSERT_GT (a.quantizedStartTime (quantum), 0);
    EXPECT_TRUE (eventually ([&]
                             { return b.sessionPlaying(); }));

    b.commitStop();
    EXPECT_TRUE (eventually ([&]
                             { return ! a.sessionPlaying(); }));

    // The beat grids agree to within a few milliseconds at the quantum.
    const auto pa = a.captureAudioState (quantum).beat;
    const auto pb = b.captureAudioState (quantum).beat;
    EXPECT_NEAR (LinkClock::foldPhase (pa - pb, quantum), 0.0, 0.02);

    // When b leaves, a's peer count falls back to zero.
    b.setEnabled (false);
    EXPECT_TRUE (eventually ([&]
                             { return a.numPeers() == 0; }));
}
} // namespace
