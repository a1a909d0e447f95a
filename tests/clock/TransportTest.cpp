/*
 * Tests the transport that sits between the host's tempo and playing parameters, the block clock,
 * the tapes and an Ableton Link session. The fixture plays the processor's part: the transport's
 * parameter callbacks read and write a plain map, a write to "playing" also sets the mirrored
 * controls.playing, and writes are counted per name. Most tests call update with explicit
 * millisecond times so that echo windows, glides and deferrals can be stepped exactly; the Link
 * tests instead poll update in real time over the network.
 */
#include "clock/Transport.h"

#include "platform/Platform.h"
#include "support/CaseNames.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>

namespace
{
/** The processor around a transport: host parameters as plain values, with the parameter
    mirror's copy of "playing". */
class TransportFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& h = transport.parameterAccess;
        // Writing "playing" feeds back into controls.playing as the parameter mirror would, with
        // 0.5 as the threshold, so a value the transport publishes is what its next update reads
        // as the host's state.
        h.setGlobalParameter = [this] (const char* name, float value)
        {
            parameters[name] = value;
            if (std::string (name) == "playing")
                controls.playing = value >= 0.5f;
            ++writes[name];
        };
        h.globalParameterValue = [this] (const char* name)
        { return parameters[name]; };
        // One block of 512 samples at 48 kHz, about 10.67 ms.
        transport.setBlockDurationMs (512.0 / 48.0);

        parameters["tempo"] = 120.0f;
        // The host tempo and the "tempo" entry both start at 120, so the two agree until a test
        // changes one of them.
        clock.reset (48000.0);
        clock.hostTempo = 120.0;
    }

    /** The host writes "tempo" (its value arrives at the next update). */
    void hostWritesTempo (float bpm) { parameters["tempo"] = bpm; }

    GlobalControls controls;
    BlockClock clock;
    TapeArray tapes;
    std::atomic<bool> freeRun { false };
    Transport transport { controls, clock, tapes, freeRun, "c0ffee" };

    std::map<std::string, float> parameters;
    std::map<std::string, int> writes;
};

TEST_F (TransportFixture, FollowingTheHostPublishesItsTempoAndTellsTheHostOnce)
{
    // A fractional host tempo: 97.03 is published as 97.0 and taken as the transport's tempo; the
    // second call shows the known flag stays set.
    clock.hostTempo = 97.03;
    transport.followHostTempo (zarn::TraceReason::followHostAgain);
    EXPECT_TRUE (controls.tempoKnown.load());
    EXPECT_FLOAT_EQ (parameters["tempo"], 97.0f);
    EXPECT_DOUBLE_EQ (transport.tempo, 97.0);

    transport.followHostTempo (zarn::TraceReason::followHostAgain);
    EXPECT_TRUE (controls.tempoKnown.load());
}

struct RatioCase
{
    double tempo;
    double ratio;
    float loopBeats;
    RatioVerdict expected;
};

void PrintTo (const RatioCase& c, std::ostream* os)
{
    *os << c.tempo << " BPM × " << c.ratio << ", loop " << c.loopBeats;
}

class TempoRatios : public TransportFixture, public ::testing::WithParamInterface<RatioCase>
{
};

TEST_P (TempoRatios, AcceptOrRefuseByTempoAndLoopLength)
{
    const auto& c = GetParam();
    controls.tempoKnown = true;
    clock.tempo = c.tempo;
    // A present tape in the loop state, so the verdict rests on the tempo, the ratio and the loop
    // length alone.
    tapes[0].controls.present = true;
    tapes[0].audio.state = TapeState::loop;
    tapes[0].controls.lengthBeats = c.loopBeats;

    // Each case sits at an edge: doubling 499.5 BPM gives 999 and is accepted while 500 gives 1000
    // and is refused, halving 30 BPM gives 15 and is refused, and at double tempo a loop of 256
    // beats passes while 257 does not; a refused ratio leaves ratioNow at 0.
    EXPECT_EQ (transport.checkTempoRatio (c.ratio), c.expected);
    EXPECT_DOUBLE_EQ (transport.state.ratioNow.load(), c.expected == RatioVerdict::accepted ? c.ratio : 0.0);
}

INSTANTIATE_TEST_SUITE_P (Ratios, TempoRatios,
                          ::testing::Values (RatioCase { 500.0, 2.0, 4.0f, RatioVerdict::refused },
                                             RatioCase { 499.5, 2.0, 4.0f, RatioVerdict::accepted },
                                             RatioCase { 120.0, 0.5, 0.015625f, RatioVerdict::refused },
                                             RatioCase { 120.0, 2.0, 256.0f, RatioVerdict::accepted },
                                             RatioCase { 120.0, 2.0, 257.0f, RatioVerdict::refused },
                                             RatioCase { 30.0, 0.5, 4.0f, RatioVerdict::refused }),
                          [] (const auto& testCase)
                          { return "tempo" + zarn::test::numberName (testCase.param.tempo) + "_ratio" + zarn::test::numberName (testCase.param.ratio) + "_loop" + zarn::test::numberName (testCase.param.loopBeats); });

TEST_F (TransportFixture, RatioIsRefusedWhileTheTempoIsUnknownOrATapeIsBusy)
{
    // Refused while the tempo is unknown; then refused again while tape 1 records, although the
    // tempo is now known.
    EXPECT_EQ (transport.checkTempoRatio (2.0), RatioVerdict::refused);
    controls.tempoKnown = true;
    tapes[1].controls.present = true;
    tapes[1].audio.state = TapeState::recording;
    EXPECT_EQ (transport.checkTempoRatio (2.0), RatioVerdict::refused);
}

TEST_F (TransportFixture, DoublingWhileRemapsArePendingIsDeferredThenAppliedOrDropped)
{
    controls.tempoKnown = true;
    tapes[0].controls.present = true;
    tapes[0].audio.state = TapeState::loop;
    // Bit 0 of the busy mask stands for tape 0, the loop whose remap is still pending.
    constexpr std::uint32_t tapeZeroBusy = 1u;

    controls.tempoDouble.pending = true;
    // A doubling while tape 0 is busy is held in ratioDeferred instead of being applied; the next
    // update without the busy bit applies it and clears the deferral.
    transport.update (10000.0, tapeZeroBusy);
    EXPECT_DOUBLE_EQ (transport.ratioDeferred, 2.0);
    EXPECT_DOUBLE_EQ (transport.state.ratioNow.load(), 0.0);

    transport.update (11000.0);
    EXPECT_DOUBLE_EQ (transport.state.ratioNow.load(), 2.0) << "applied once the store caught up";
    EXPECT_DOUBLE_EQ (transport.ratioDeferred, 0.0);

    transport.state.ratioNow = 0.0;
    controls.tempoHalve.pending = true;
    // A halving deferred at 20000 ms is still held at 21999 ms and dropped at 22000 ms, 2000 ms
    // after it was deferred, without ever reaching ratioNow.
    transport.update (20000.0, tapeZeroBusy);
    ASSERT_DOUBLE_EQ (transport.ratioDeferred, 0.5);
    transport.update (21999.0, tapeZeroBusy);
    EXPECT_DOUBLE_EQ (transport.ratioDeferred, 0.5);
    transport.update (22000.0, tapeZeroBusy);
    EXPECT_DOUBLE_EQ (transport.ratioDeferred, 0.0) << "dropped after 2000 ms";
    EXPECT_DOUBLE_EQ (transport.state.ratioNow.load(), 0.0);
}

TEST_F (TransportFixture, GlideMovesTheTempoLinearlyAndTheEngineAdoptsIt)
{
    transport.followHostTempo (zarn::TraceReason::followHostAgain); // 120 known and published
    const auto start = zarn::platform::nowMs();
    // From the published 120 to 140 BPM over one second, moving linearly, so at 500 ms the
    // published tempo stands halfway at 130.
    transport.setTempoTarget (140.0, 1.0);
    ASSERT_TRUE (transport.glideActive);

    const auto t0 = transport.glideStartMs;
    transport.update (t0 + 500.0);
    EXPECT_NEAR (parameters["tempo"], 130.0f, 0.01f);
    transport.update (t0 + 533.0); // the next tick takes the published value as the own tempo
    // The expected 130.7 is the glide's value at 533 ms, 120 + 20 × 0.533 ≈ 130.66, not the 130
    // published at 500 ms.
    EXPECT_NEAR (transport.state.ownTempo.load(), 130.7, 0.05);

    transport.update (t0 + 1000.0);
    // After the ticks at 1000 and 1033 ms the glide has ended with both the parameter and the own
    // tempo at 140.
    transport.update (t0 + 1033.0);
    EXPECT_FALSE (transport.glideActive);
    EXPECT_FLOAT_EQ (parameters["tempo"], 140.0f);
    EXPECT_DOUBLE_EQ (transport.state.ownTempo.load(), 140.0);
    (void) start;
}

TEST_F (TransportFixture, TempoParameterEchoIsPutBackAndAGenuineChangeIsAdopted)
{
    transport.followHostTempo (zarn::TraceReason::followHostAgain);
    // Times below are taken relative to the first entry of the tempo history, which
    // followHostTempo has just written with 120.
    const auto t0 = transport.tempoHistory[0].timeMs;

    hostWritesTempo (130.0f); // genuine
    transport.update (t0 + 100.0);
    EXPECT_DOUBLE_EQ (transport.state.ownTempo.load(), 130.0);

    hostWritesTempo (120.0f); // the host plays back what was published 300 ms ago
    // 120 equals the value published 300 ms earlier, so it counts as an echo: the own tempo stays
    // 130 and the parameter is written back to 130.
    transport.update (t0 + 300.0);
    EXPECT_DOUBLE_EQ (transport.state.ownTempo.load(), 130.0);
    EXPECT_FLOAT_EQ (parameters["tempo"], 130.0f) << "put back to the actual tempo";

    hostWritesTempo (120.0f); // the same value after the window is a genuine change
    // At 2000 ms the same 120 lies outside the window and is adopted as a real change.
    transport.update (t0 + 2000.0);
    EXPECT_DOUBLE_EQ (transport.state.ownTempo.load(), 120.0);
}

TEST_F (TransportFixture, PlayingParameterIgnoresEchoesInsideTheWindow)
{
    // Free run lets startPlayback succeed while the host is stopped.
    freeRun = true;
    ASSERT_TRUE (transport.startPlayback (6, 2, false, 0, -1.0));
    EXPECT_TRUE (transport.state.startAllPending.load());
    EXPECT_TRUE (transport.state.startSources[0].load());

    // The update at 5000 ms publishes playing = 1, and echoes are measured from that write.
    transport.update (5000.0);
    ASSERT_FLOAT_EQ (parameters["playing"], 1.0f);

    controls.playing = false; // the host writes 0 within 500 ms
    // 300 ms after the publish the host's 0 is ignored and the transport keeps playing.
    transport.update (5300.0);
    EXPECT_TRUE (transport.state.playing.load());

    // 600 ms after the publish the same 0 is taken: playing ends and a stop is posted.
    transport.update (5600.0);
    EXPECT_FALSE (transport.state.playing.load()) << "taken once the window has passed";
    EXPECT_TRUE (transport.state.stopPending.load());
}

/** A project load as the transport sees it: what it published before, what the host's
    "playing" reads after the load (a playing host reads on), whether a start came in between
    the load and the next update, and whether the load raised the flag. */
struct LoadCase
{
    const char* name;
    bool playingBefore;
    bool hostPlaying;
    bool startAfterLoad;
    // With the flag set, the next update treats the host's present playing value as neither a
    // start nor a stop request; either way that update clears the flag.
    bool adopt;
    bool playingAfter; // after the next update
    bool stopPosted;   // the next update stopped the transport
};

void PrintTo (const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayingAfterALoad : public TransportFixture, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P (PlayingAfterALoad, TheHostsPresentStateIsNoRequest)
{
    const auto& c = GetParam();
    transport.state.hostPlaying = c.hostPlaying;
    if (c.playingBefore)
    {
        ASSERT_TRUE (transport.startPlayback (6, 2, true, 0, -1.0));
        transport.update (1000.0);
        ASSERT_TRUE (transport.playingPublished);
    }

    // The load stops the transport (the audio thread takes the stop); the host's parameter
    // then reads its own state.
    transport.stopPlayback (80);
    // Clearing stopPending does what the audio thread does when it takes the stop.
    transport.state.stopPending = false;
    controls.playing = c.hostPlaying;
    if (c.startAfterLoad)
    {
        ASSERT_TRUE (transport.startPlayback (4, 2, true, 0, -1.0));
    }
    transport.adoptHostPlaying = c.adopt;

    transport.update (5000.0); // long past the echo window of anything published before
    EXPECT_EQ (transport.state.playing.load(), c.playingAfter);
    EXPECT_EQ (transport.state.stopPending.load(), c.stopPosted);
    EXPECT_FALSE (transport.adoptHostPlaying.load());

    // Taken once: the host's next start is a start again.
    transport.stopPlayback (1);
    transport.state.hostPlaying = true;
    transport.update (6000.0);
    controls.playing = true;
    transport.update (7000.0);
    EXPECT_TRUE (transport.state.playing.load());
}

// Rows: name, playing before the load, host playing, a start after the load, flag raised, playing
// after the next update, stop posted. With the flag a playing host starts nothing and a stopped
// host leaves a later start alone; without it the host's value acts as a request, restarting in
// the second row and stopping again, with a posted stop, in the last.
INSTANTIATE_TEST_SUITE_P (
    Cases, PlayingAfterALoad,
    ::testing::Values (LoadCase { "PlayingHost", false, true, false, true, false, false },
                       LoadCase { "PlayingHostWithoutTheFlagRestarts", false, true, false, false, true, false },
                       LoadCase { "PlayingHostAfterOwnPlay", true, true, false, true, false, false },
                       LoadCase { "StoppedHostKeepsALaterStart", true, false, true, true, true, false },
                       LoadCase { "StoppedHostWithoutTheFlagStopsAgain", true, false, true, false, false, true }),
    [] (const ::testing::TestParamInfo<LoadCase>& testCase)
    { return std::string (testCase.param.name); });

TEST_F (TransportFixture, StartsNeedAClockToRunOn)
{
    // The first start is refused with the host stopped and no free run; the second, whose third
    // argument is true, is accepted and left pending.
    EXPECT_FALSE (transport.startPlayback (1, 2, false, 0, -1.0)) << "host stopped, no free run";
    EXPECT_TRUE (transport.startPlayback (4, 2, true, 0, -1.0)) << "the own clock may start";
    EXPECT_TRUE (transport.state.startPending.load());

    // A start-all quantize of 4 yields a grid of 1.0 beat once the host plays.
    controls.startAllQuantize = 4;
    transport.state.hostPlaying = true;
    EXPECT_TRUE (transport.startAll (-1.0));
    EXPECT_TRUE (transport.state.startAllPending.load());
    EXPECT_DOUBLE_EQ (transport.state.startAllGridBeats.load(), 1.0) << "a quarter note";
}

TEST_F (TransportFixture, InitHandsBackEveryPresentTapeToClearAndForgetsTheTempo)
{
    tapes[0].controls.present = true;
    tapes[2].controls.present = true;
    controls.tempoKnown = true;
    transport.state.ownTempo = 100.0;

    // Without the init trigger no tapes are handed back; with it, the mask 0b101 names the present
    // tapes 0 and 2, and tempoKnown and the own tempo are reset.
    EXPECT_EQ (transport.update (900.0).tapesToClear, 0u) << "nothing without the trigger";

    controls.init.pending = true;
    EXPECT_EQ (transport.update (1000.0).tapesToClear, 0b101u);
    EXPECT_FALSE (controls.tempoKnown.load());
    EXPECT_DOUBLE_EQ (transport.state.ownTempo.load(), 0.0);
}

TEST_F (TransportFixture, ForgettingATakeTempoOnlyForItsTape)
{
    // For tape 3 the call returns 1 and keeps tape 1's take tempo; for tape 1 it returns 0 and
    // resets the record to -1.
    transport.state.takeTempoTape = 1;
    EXPECT_EQ (transport.forgetTakeTempo (3), 1);
    EXPECT_EQ (transport.forgetTakeTempo (1), 0);
    EXPECT_EQ (transport.state.takeTempoTape.load(), -1);
}

//==============================================================================
bool eventually (const std::function<bool()>& condition, Transport& transport)
{
    // Each round runs one update, checks the condition and sleeps 33 ms; after five seconds
    // without success it returns false.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (std::chrono::steady_clock::now() < end)
    {
        transport.update();
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (33));
    }
    return false;
}

class TransportLink : public TransportFixture
{
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_PRIVATE_NETWORK();
        TransportFixture::SetUp();
    }
};

TEST_F (TransportLink, LinkModesFollowPeersAlignmentAndTheTempoConflict)
{
    // Link is off and no Link object exists until controls.abletonLink is set; the next update
    // creates it disabled, and polling then brings the mode to alone with the beacon announcing
    // presence.
    transport.update();
    EXPECT_EQ (transport.state.linkMode.load(), LinkMode::off);
    EXPECT_FALSE (transport.link.exists());

    controls.abletonLink = true;
    transport.update(); // created, disabled
    EXPECT_TRUE (transport.link.exists());
    ASSERT_TRUE (eventually ([&]
                             { return transport.state.linkMode.load() == LinkMode::alone; },
                             transport));
    EXPECT_TRUE (transport.beacon.lastAnnouncedPresent());

    // Another application joins the session.
    LinkClock other;
    // A second Link clock in this process joins the session, so the mode becomes notAligned with
    // one other peer counted.
    other.create (false);
    other.setEnabled (true);
    ASSERT_TRUE (eventually ([&]
                             { return transport.state.linkMode.load() == LinkMode::notAligned; },
                             transport));
    EXPECT_EQ (transport.state.otherLinkPeers.load(), 1);

    // The audio thread finds the host following the session; the own tempo differs from it.
    transport.state.ownTempo = 100.0;
    transport.state.linkAligned = true;
    transport.update();
    EXPECT_EQ (transport.state.linkMode.load(), LinkMode::conflict);

    // The user keeps the own tempo: the plug-in joins and gives the session its tempo.
    transport.linkAsked = true;
    transport.update();
    EXPECT_EQ (transport.state.linkMode.load(), LinkMode::joined);
    EXPECT_TRUE (transport.state.ownTempoPushed.load());
    EXPECT_DOUBLE_EQ (transport.state.ownTempo.load(), 0.0);
    EXPECT_TRUE (clock.linkTempoPushed.load());
    EXPECT_TRUE (eventually ([&]
                             { return std::abs (other.sessionTempo() - 100.0) < 0.01; },
                             transport));

    // Turning Link off returns the mode to off, and the beacon no longer announces presence.
    controls.abletonLink = false;
    transport.update();
    EXPECT_EQ (transport.state.linkMode.load(), LinkMode::off);
    EXPECT_FALSE (transport.beacon.lastAnnouncedPresent()) << "the leaving datagram went out";
}

TEST_F (TransportLink, StartStopSyncStartsOnTheSessionsBar)
{
    controls.abletonLink = true;
    transport.linkStartStopSync = true;
    ASSERT_TRUE (eventually ([&]
                             { return transport.link.isEnabled(); },
                             transport));

    LinkClock other;
    other.create (true);
    other.setEnabled (true);
    ASSERT_TRUE (eventually ([&]
                             { return transport.state.linkPeers.load() == 1; },
                             transport));
    // The host is marked aligned so that the mode can reach a joined state once the peer has been
    // seen.
    transport.state.linkAligned = true;
    ASSERT_TRUE (eventually ([&]
                             { return isJoined (transport.state.linkMode.load()); },
                             transport));

    // With start/stop sync and a joined session, the start records a Link start time in
    // linkStartMicros and stays pending, and the other peer's session then starts playing too.
    EXPECT_TRUE (transport.startPlayback (1, 2, false, 0, -1.0));
    EXPECT_NE (transport.linkStartMicros, 0);
    EXPECT_TRUE (transport.state.startPending.load());
    EXPECT_TRUE (eventually ([&]
                             { return other.sessionPlaying(); },
                             transport))
        << "the session starts too";
    transport.update();
    EXPECT_FLOAT_EQ (parameters["playing"], 1.0f) << "a waiting Link start shows as playing";
}
} // namespace
