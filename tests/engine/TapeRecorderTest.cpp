/*
 * Exercises TapeRecorder, which turns request words into takes through the tape states empty,
 * armed, recording, closing, provisional and loop. The fixture wires one recorder to four tapes,
 * their stores, an input history, a block clock, the transport and three shared atomic settings,
 * and places it at sample origin. Each test drives it with applyRequest, startRecording,
 * captureLoop, completeTake, clearTape or cancelAllTakes. It then checks the outcome from several
 * sides: the recorder's entries, the atomic state copy other threads read, the store's playback
 * fields, the tape's event ring and the diagnostic trace read back from a mark taken before the
 * call.
 */
#include "engine/TapeRecorder.h"

#include "core/DiagnosticTrace.h"
#include "memory/TapeStore.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Position = TapeRecorder::Position;
using Reason = TapeRecorder::Reason;
namespace Request = TapeRequest;

/** One tape state change as the diagnostic trace recorded it. */
struct StateChange
{
    // The tape index and values 0 to 3 of a tapeStateChanged trace record, as stateChangesSince
    // unpacks them.
    int tape = 0;
    TapeState from = TapeState::empty;
    TapeState to = TapeState::empty;
    Reason reason = Reason::start;
    double beat = 0.0;

    // Beats compare within 1e-9 because the trace holds them as computed doubles. Every other
    // field must match exactly.
    bool operator== (const StateChange& other) const
    {
        return tape == other.tape && from == other.from && to == other.to && reason == other.reason
               && std::abs (beat - other.beat) < 1.0e-9;
    }
};

// Lets gtest print a mismatching change as readable fields instead of raw bytes.
std::ostream& operator<< (std::ostream& os, const StateChange& c)
{
    return os << "{tape " << c.tape << ": " << static_cast<int> (c.from) << " -> " << static_cast<int> (c.to)
              << ", reason " << static_cast<int> (c.reason) << ", beat " << c.beat << "}";
}

/** The recorder with four tapes, their stores, an input history and a clock at a chosen
    sample rate and tempo. Sample positions run from `origin`, so beat b lies at sample
    origin + b × samplesPerBeat. */
class TapeRecorderTest : public ::testing::Test
{
protected:
    // Every at() position is counted from here, so beat 0 is sample 1000000.
    static constexpr std::int64_t origin = 1000000;

    TapeRecorderTest()
    {
        // The trace is reached through a shared instance, and the tests read state changes back
        // from it, so it must be on before any recorder call.
        zarn::DiagnosticTrace::instance().setEnabled (true);
        // At 1000 Hz, 500 samples a beat is 0.5 s a beat, or 120 BPM.
        prepare (1000.0, 200.0, 500.0); // 120 BPM at 1 kHz, 200 s of history
    }

    /** Audio stopped: a new rate, history length and tempo. */
    void prepare (double sampleRate, double historySeconds, double samplesPerBeatToUse)
    {
        clock.reset (sampleRate);
        samplesPerBeat = samplesPerBeatToUse;
        // A fatal assertion inside a helper returns only from prepare, not from the test that
        // called it.
        ASSERT_TRUE (history.allocate (historySeconds, sampleRate));
        for (int t = 0; t < numTapes; ++t)
            storeObjects[static_cast<std::size_t> (t)].prepare (t, sampleRate);
        // Resetting the entries and then setting the block position leaves every tape empty at
        // origin, whatever an earlier case left behind.
        recorder.resetEntries();
        recorder.setBlockPosition (origin);
    }

    [[nodiscard]] Position at (double beat) const
    {
        // The sample is rounded to the nearest: at 500 samples a beat, beat 10.4 is origin + 5200
        // and beat 10.9 is origin + 5450. The third field carries the tempo the position was made
        // with.
        return { origin + std::llround (beat * samplesPerBeat), beat, samplesPerBeat };
    }

    [[nodiscard]] std::int64_t sampleAt (double beat) const { return at (beat).sample; }

    // A count taken before a call, and read from after it, picks out the records that call wrote.
    [[nodiscard]] static std::int64_t traceMark() { return zarn::DiagnosticTrace::instance().writeCount(); }

    [[nodiscard]] static std::vector<zarn::TraceRecord> recordsSince (std::int64_t mark, zarn::TraceEvent event)
    {
        auto& trace = zarn::DiagnosticTrace::instance();
        std::vector<zarn::TraceRecord> found;
        for (auto n = mark; n < trace.writeCount(); ++n)
        {
            const auto record = trace.recordAt (n);
            // Keeps only records of the given event whose index names one of the tapes. Other
            // records in the same span are skipped.
            if (record.code == zarn::codeOf (event) && record.index >= 0 && record.index < numTapes)
                found.push_back (record);
        }
        return found;
    }

    [[nodiscard]] static std::vector<StateChange> stateChangesSince (std::int64_t mark)
    {
        std::vector<StateChange> changes;
        // Values 0, 1 and 2 hold the from state, the to state and the reason as numbers. Value 3
        // holds the beat.
        for (const auto& r : recordsSince (mark, zarn::TraceEvent::tapeStateChanged))
            changes.push_back ({ r.index, static_cast<TapeState> (static_cast<int> (r.values[0])),
                                 static_cast<TapeState> (static_cast<int> (r.values[1])),
                                 static_cast<Reason> (static_cast<int> (r.values[2])), r.values[3] });
        return changes;
    }

    [[nodiscard]] TapeState stateOf (int tape) const { return recorder.entry (tape).state; }

    /** The recorder's state and the one the other threads read agree on every tape. */
    void expectMirrored() const
    {
        // audio.state is the atomic copy. Tests call this after state changes to check that it
        // agrees with the recorder's own entry.
        for (int t = 0; t < numTapes; ++t)
            EXPECT_EQ (tapes[static_cast<std::size_t> (t)].audio.state.load(), recorder.entry (t).state) << "tape " << t;
    }

    [[nodiscard]] std::vector<TapeEvent> takeEvents (int tape)
    {
        std::vector<TapeEvent> events;
        // Draining frees the ring, as the overflow test's second round of sixteen pushes shows, so
        // a later call sees only newer events.
        tapes[static_cast<std::size_t> (tape)].events.drain ([&events] (const TapeEvent& e)
                                                             { events.push_back (e); });
        return events;
    }

    /** Starts a take on tape at beat, with no threshold in the way. */
    void startAt (int tape, double beat, std::int32_t flags = 0)
    {
        // With the fixture's global gain of 0 the start records at once. Tests that set a
        // threshold call applyRequest directly, since this helper asserts the recording state.
        ASSERT_TRUE (recorder.applyRequest (tape, Request::make (Request::Code::start, flags), at (beat), TapeRecorder::Threshold::apply));
        ASSERT_EQ (stateOf (tape), TapeState::recording);
    }

    Tape& tape (int t) { return tapes[static_cast<std::size_t> (t)]; }
    zarn::TapeStore& store (int t) { return storeObjects[static_cast<std::size_t> (t)]; }

    TapeArray tapes;
    std::array<zarn::TapeStore, numTapes> storeObjects;
    InputHistory history;
    BlockClock clock;
    TransportState transport;
    std::atomic<float> loopThresholdGain { 0.0f };
    std::atomic<float> globalPhaseOffset { 0.5f };
    std::atomic<float> seamCrossfadeSeconds { 0.05f };
    double samplesPerBeat = 500.0;

    // Members are constructed in declaration order, so the recorder, declared last, is built after
    // every object it is handed.
    TapeRecorder recorder { tapes,
                            { &storeObjects[0], &storeObjects[1], &storeObjects[2], &storeObjects[3] },
                            history,
                            clock,
                            transport,
                            { loopThresholdGain, globalPhaseOffset, seamCrossfadeSeconds } };
};

//==============================================================================
struct StopCase
{
    std::string name;
    double stopBeat;
    std::int32_t flags;
    TapeState state;
    double startBeat;
    double endBeat;
    double wantedBeats;
};

// Lets gtest show the case name wherever a parameter is printed.
void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StopAfterStart : public TapeRecorderTest, public ::testing::WithParamInterface<StopCase>
{
};

// 4/4 with 199 s of usable history: lengths 0.125 ... 64 beats, all of which the history holds.
TEST_P (StopAfterStart, CutsTheTakeToTheShortestLengthThatHoldsIt)
{
    const auto& c = GetParam();
    startAt (0, 10.0);

    // The mark is taken after the start, so only the stop's change is read back.
    const auto mark = traceMark();
    ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::stop, c.flags), at (c.stopBeat), TapeRecorder::Threshold::apply));

    const auto& e = recorder.entry (0);
    EXPECT_EQ (e.state, c.state);
    EXPECT_DOUBLE_EQ (e.takeStartBeat, c.startBeat);
    EXPECT_DOUBLE_EQ (e.endBeat, c.endBeat);
    EXPECT_DOUBLE_EQ (e.lengthBeats, c.endBeat - c.startBeat);
    EXPECT_DOUBLE_EQ (e.wantedBeats, c.wantedBeats);
    EXPECT_EQ (e.takeStartSample, sampleAt (c.startBeat));
    expectMirrored();

    const auto changes = stateChangesSince (mark);
    ASSERT_EQ (changes.size(), 1u);
    // A closing tape traces the beat it will close on. A tape that became a loop at once traces
    // its take start.
    const auto traceBeat = c.state == TapeState::closing ? c.endBeat : c.startBeat;
    EXPECT_EQ (changes[0], (StateChange { 0, TapeState::recording, c.state, Reason::stop, traceBeat }));

    // Only a take completed at the press reaches the store here. A closing tape has not finished
    // its take yet.
    if (c.state == TapeState::loop)
    {
        const auto& take = store (0).playback.newTake;
        EXPECT_TRUE (take.pending);
        EXPECT_EQ (take.startSample, sampleAt (c.startBeat));
        EXPECT_EQ (take.lengthSamples, sampleAt (c.endBeat) - sampleAt (c.startBeat));
        // nowSample is the press itself, beat 10.9, although the take runs to beat 11.
        EXPECT_EQ (take.nowSample, sampleAt (c.stopBeat));
    }
}

// Every case starts at beat 10. 0.9 beats takes the 1-beat length, and 2.1 beats passes 2 for the
// 4-beat bar. No time at all takes the shortest length, 0.125. 100.4 beats exceeds 64, so the take
// is the last 64 beats ending on the whole beat 110, from 46, and 64 is kept as the wish. A stop
// 1e-10 past beat 11 still counts as one beat.
INSTANTIATE_TEST_SUITE_P (
    Lengths, StopAfterStart,
    ::testing::Values (
        StopCase { "JustUnderABeatClosesAtStartPlusOne", 10.9, 0, TapeState::closing, 10.0, 11.0, 0.0 },
        StopCase { "ExactlyOneBeat", 11.0, 0, TapeState::closing, 10.0, 11.0, 0.0 },
        StopCase { "ABeatAndARoundingError", 11.0 + 1.0e-10, 0, TapeState::closing, 10.0, 11.0, 0.0 },
        StopCase { "PastHalfABarTakesTheBar", 12.1, 0, TapeState::closing, 10.0, 14.0, 0.0 },
        StopCase { "AtOnceTakesTheShortestLength", 10.0, 0, TapeState::closing, 10.0, 10.125, 0.0 },
        // Longer than the longest length: the last 64 beats, ending on the beat now.
        StopCase { "LongerThanEveryLength", 110.4, 0, TapeState::closing, 46.0, 110.0, 64.0 },
        StopCase { "AtThePressCompletesAtOnce", 10.9, Request::atPress, TapeState::loop, 10.0, 11.0, 0.0 }),
    [] (const ::testing::TestParamInfo<StopCase>& info)
    { return info.param.name; });

TEST_F (TapeRecorderTest, AStopLongerThanTheHistoryKeepsWhatItHoldsAndRemembersTheWish)
{
    // At 10 BPM, below the 20 BPM that sizes the length list, 48 s of usable history hold
    // 8 beats while the list offers 16.
    struct Case
    {
        bool quantize;
        double startBeat;
        double endBeat;
    };
    // At 6000 samples a beat and 1 kHz, a beat lasts 6 s, so 48 usable seconds hold 8 beats while
    // the 9.3-beat take wants 16. Quantized, the 8 beats end on beat 9 and start at 1.
    // Unquantized, they end at the stop, 9.3, and start at 1.3.
    const Case cases[] { { true, 1.0, 9.0 }, { false, 1.3, 9.3 } };

    for (const auto& c : cases)
    {
        // Prepared again for each case, which also empties the entries and moves the tempo from
        // the fixture's 500 samples a beat.
        prepare (1000.0, 49.0, 6000.0);
        tape (0).controls.quantize = c.quantize;
        startAt (0, 0.0);

        ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::stop), at (9.3), TapeRecorder::Threshold::apply));

        const auto& e = recorder.entry (0);
        EXPECT_EQ (e.state, TapeState::closing);
        EXPECT_DOUBLE_EQ (e.lengthBeats, 8.0) << "quantize " << c.quantize;
        EXPECT_DOUBLE_EQ (e.wantedBeats, 16.0);
        EXPECT_DOUBLE_EQ (e.takeStartBeat, c.startBeat);
        EXPECT_DOUBLE_EQ (e.endBeat, c.endBeat);
        EXPECT_EQ (e.takeStartSample, sampleAt (c.startBeat));
    }
}

TEST_F (TapeRecorderTest, TakeStartsComeFromTheBeatMapWhenItAnswers)
{
    // The map says the beats ran at 400 samples each; the block's linear estimate would say 500.
    ASSERT_TRUE (history.beatMap.reset());
    // From origin, each beat lasts 400 samples, so beat 10 is origin + 4000 where the linear
    // estimate gives origin + 5000.
    history.beatMap.append (origin, 0.0, 400.0);

    recorder.startRecording (0, 10.0, at (20.0), TapeRecorder::Rounding::none);
    EXPECT_EQ (recorder.entry (0).takeStartSample, origin + 4000);

    history.beatMap.release();
    // With the map released, the sample comes from the position: origin + 10000 at beat 20, less
    // 10 beats × 500, which equals sampleAt (10).
    recorder.startRecording (1, 10.0, at (20.0), TapeRecorder::Rounding::none);
    EXPECT_EQ (recorder.entry (1).takeStartSample, sampleAt (10.0));
}

TEST_F (TapeRecorderTest, StartRoundsToTheBeatOnlyWhenItShould)
{
    struct Case
    {
        const char* name;
        bool quantize;
        std::int32_t flags;
        TapeRecorder::Threshold threshold;
        double expectedBeat;
    };
    const Case cases[] {
        { "quantized", true, 0, TapeRecorder::Threshold::apply, 10.0 },
        { "not quantized", false, 0, TapeRecorder::Threshold::apply, 10.4 },
        { "queued command", true, 0, TapeRecorder::Threshold::skip, 10.4 },
        { "take decides the tempo", true, Request::tempoFromTake, TapeRecorder::Threshold::apply, 10.4 },
    };

    for (const auto& c : cases)
    {
        // Only the quantized start with the threshold applied and no tempo flag rounds, taking
        // 10.4 down to 10. A queued command and a tempo-deciding take keep 10.4.
        recorder.resetEntries();
        tape (0).controls.quantize = c.quantize;
        ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::start, c.flags), at (10.4), c.threshold)) << c.name;
        EXPECT_DOUBLE_EQ (recorder.entry (0).takeStartBeat, c.expectedBeat) << c.name;

        // A take that decides the tempo is measured from the sample of the press.
        const auto expectedSample = c.flags != 0 ? sampleAt (10.4) : sampleAt (c.expectedBeat);
        EXPECT_EQ (recorder.entry (0).takeStartSample, expectedSample) << c.name;
    }
}

//==============================================================================
TEST_F (TapeRecorderTest, CaptureTakesTheNearestLineOrTheLineJustReached)
{
    // 4/4, tape length 4 beats, bars counted from beat 0; the capture comes at beat 7.6.
    const auto now = at (7.6);

    {
        const auto mark = traceMark();
        // With the nearest line, lines fall every 4 beats from 0, so 7.6 rounds on to 8. The tape
        // closes there with the take from 4 to 8, and nothing reaches the store yet.
        ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::capture), now, TapeRecorder::Threshold::apply));
        const auto& e = recorder.entry (0);
        EXPECT_EQ (e.state, TapeState::closing);
        EXPECT_DOUBLE_EQ (e.endBeat, 8.0);
        EXPECT_DOUBLE_EQ (e.takeStartBeat, 4.0);
        EXPECT_DOUBLE_EQ (e.lengthBeats, 4.0);
        EXPECT_EQ (e.takeStartSample, sampleAt (4.0));
        EXPECT_FALSE (store (0).playback.newTake.pending);
        EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 0, TapeState::empty, TapeState::closing, Reason::capture, 8.0 } }));
    }

    {
        const auto mark = traceMark();
        // The floor line takes the line just reached, 4, so the take from 0 to 4 is already whole.
        // The tape becomes a loop at once and the store gets it, with nowSample −1 instead of a
        // press position.
        recorder.captureLoop (1, TapeRecorder::AfterTake::play, now, TapeRecorder::CaptureLine::floor);
        const auto& e = recorder.entry (1);
        EXPECT_EQ (e.state, TapeState::loop);
        EXPECT_DOUBLE_EQ (e.endBeat, 4.0);
        EXPECT_DOUBLE_EQ (e.takeStartBeat, 0.0);

        const auto& take = store (1).playback.newTake;
        EXPECT_TRUE (take.pending);
        EXPECT_EQ (take.startSample, sampleAt (0.0));
        EXPECT_EQ (take.lengthSamples, sampleAt (4.0) - sampleAt (0.0));
        EXPECT_EQ (take.nowSample, -1);
        EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 1, TapeState::empty, TapeState::loop, Reason::capture, 0.0 } }));
    }
    expectMirrored();
}

TEST_F (TapeRecorderTest, CaptureLinesFollowTheBarOriginAndAShortLength)
{
    struct Case
    {
        double tapeLength;
        double barOrigin;
        double nowBeat;
        TapeState state;
        double endBeat;
    };
    const Case cases[] {
        { 4.0, 1.0, 6.6, TapeState::loop, 5.0 },    // lines at 1, 5, 9: 6.6 rounds back to 5
        { 4.0, 1.0, 7.6, TapeState::closing, 9.0 }, // .. and 7.6 on to 9
        { 4.0, 1.0, 7.0, TapeState::closing, 9.0 }, // halfway rounds up
        { 1.0, 0.0, 7.6, TapeState::closing, 8.0 }, // a 1-beat loop lines up on beats
        { 3.0, 0.0, 7.6, TapeState::closing, 8.0 }, // 3 beats is no length of 4/4: the next, 4
    };

    // In these cases a closing state means the chosen line lies ahead of the capture, and a loop
    // means it lies behind. A 4-beat tape from origin 1 has lines at 1, 5 and 9. Beat 7.0 lies
    // halfway between 5 and 9 and goes to 9.
    for (const auto& c : cases)
    {
        recorder.resetEntries();
        // The clock and tape length carry over between cases, but each case sets both before
        // capturing.
        clock.barOrigin = c.barOrigin;
        tape (0).controls.lengthBeats = c.tapeLength;
        recorder.captureLoop (0, TapeRecorder::AfterTake::play, at (c.nowBeat), TapeRecorder::CaptureLine::nearest);
        EXPECT_EQ (stateOf (0), c.state) << c.tapeLength << " at " << c.nowBeat;
        EXPECT_DOUBLE_EQ (recorder.entry (0).endBeat, c.endBeat) << c.tapeLength << " at " << c.nowBeat;
    }
}

//==============================================================================
TEST_F (TapeRecorderTest, TempoDecidingLengthIsTheFirstThatGivesFortyToTwoHundredFiftyBpm)
{
    struct Case
    {
        double beatsPerBar;
        double beatUnit;
        bool compound;
        double seconds;
        double expectedBeats;
    };
    const Case cases[] {
        { 4.0, 1.0, false, 2.0, 2.0 },    // 1 beat would be 30 BPM; 2 beats 60
        { 4.0, 1.0, false, 1.0, 1.0 },    // 0.5 would be 30 BPM
        { 4.0, 1.0, false, 0.1, 0.25 },   // 150 BPM
        { 4.0, 1.0, false, 0.05, 0.0 },   // even 1/4 beat is 300 BPM
        { 4.0, 1.0, false, 1000.0, 0.0 }, // even 128 beats is under 8 BPM
        { 3.0, 0.5, true, 2.0, 1.5 },     // 6/8: 0.5 beat is 15 BPM, the dotted beat 45
        { 4.0, 1.0, false, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        // Durations become samples at 48 kHz. The expected beats are the first length whose tempo,
        // beats × 60 / seconds, lies within 40 to 250 BPM, or 0 when none does. For 0.1 s, 0.25
        // beat gives 150 BPM. For 2 s in 6/8, 0.5 beat gives 15 BPM and the dotted 1.5 beats gives
        // 45.
        const auto samples = static_cast<std::int64_t> (std::llround (c.seconds * 48000.0));
        EXPECT_DOUBLE_EQ (TapeRecorder::tempoDecidingBeats (c.beatsPerBar, c.beatUnit, c.compound, samples, 48000.0), c.expectedBeats)
            << c.seconds << " s in " << c.beatsPerBar << " beats per bar";
    }
}

TEST_F (TapeRecorderTest, StopOfATempoDecidingTakeMakesAProvisionalLoopForTheWorker)
{
    struct Case
    {
        double takeSeconds;
        std::int32_t flags;
        double provisionalSeconds; // what the 4 s history holds less a second
    };
    const Case cases[] {
        { 2.0, 0, 2.0 },
        { 2.0, Request::thenOverdub, 2.0 },
        { 3.5, 0, 3.0 }, // longer than the history holds: its last 3 s
    };

    for (const auto& c : cases)
    {
        // At 48 kHz, 24000 samples a beat is 120 BPM, two beats a second. The 4 s history leaves 3
        // s for the provisional loop.
        prepare (48000.0, 4.0, 24000.0);
        clock.beatsPerBar = 3.0;
        clock.beatUnit = 0.5;
        clock.compound = true;
        tape (2).controls.lengthBeats = 6.0;
        // Set so that the 240-sample take start fade can be checked below.
        store (2).playback.wantsTakeStartFade = true;
        // Tape counters outlive prepare and carry across cases, so the count is read before each
        // case.
        const auto requestsBefore = tape (2).take.tempoRequests.load();

        const auto start = at (0.0);
        startAt (2, 0.0, Request::tempoFromTake);
        EXPECT_TRUE (recorder.entry (2).tempoFromTake);

        auto stop = start;
        // The stop lies takeSeconds later in samples and, at two beats a second, at twice that in
        // beats.
        stop.sample += std::llround (c.takeSeconds * 48000.0);
        stop.beat = c.takeSeconds * 2.0;
        const auto mark = traceMark();
        ASSERT_TRUE (recorder.applyRequest (2, Request::make (Request::Code::stop, c.flags), stop, TapeRecorder::Threshold::apply));

        const auto overdub = c.flags != 0;
        // A 2 s take gives a 96000-sample loop. A 3.5 s take is held to 144000 samples ending at
        // the stop, so its start is stop − length.
        const auto length = std::llround (c.provisionalSeconds * 48000.0);
        const auto& e = recorder.entry (2);
        EXPECT_EQ (e.state, TapeState::provisional);
        EXPECT_EQ (e.stopSample, stop.sample);
        EXPECT_EQ (e.thenOverdub, overdub);
        EXPECT_EQ (e.takeCount, requestsBefore + 1);

        const auto& p = store (2).playback;
        EXPECT_TRUE (p.provisional.set);
        EXPECT_EQ (p.provisional.startSample, stop.sample - length);
        EXPECT_EQ (p.provisional.lengthSamples, length);
        EXPECT_EQ (p.provisional.playedSamples, 0);
        EXPECT_EQ (p.provisional.overdubStart, overdub ? stop.sample : -1);
        EXPECT_EQ (p.provisional.seamCrossfade, 2400); // 50 ms
        EXPECT_EQ (p.takeStartFade.count, 240);        // 5 ms
        EXPECT_TRUE (p.takeOverride.on);
        // The overdub flag turns the take's input override to 1. Without it the input is 0.
        EXPECT_FLOAT_EQ (p.takeOverride.input, overdub ? 1.0f : 0.0f);

        auto& take = tape (2).take;
        EXPECT_EQ (take.tempoRequests.load(), requestsBefore + 1);
        EXPECT_EQ (take.takeStartSample.load(), stop.sample - length);
        EXPECT_EQ (take.takeSamples.load(), length);
        EXPECT_DOUBLE_EQ (take.takeBeatsPerBar.load(), 3.0);
        EXPECT_DOUBLE_EQ (take.takeBeatUnit.load(), 0.5);
        EXPECT_TRUE (take.takeCompound.load());
        EXPECT_DOUBLE_EQ (take.takeLengthBeats.load(), 6.0);
        EXPECT_FLOAT_EQ (take.takeInputVolume.load(), overdub ? 1.0f : 0.0f);
        EXPECT_TRUE (take.takeReady.load());
        EXPECT_FALSE (take.takeParamsPublished.load());
        EXPECT_EQ (transport.takeTempoTape.load(), 2);
        EXPECT_FALSE (transport.takeTempoFailed.load());

        EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 2, TapeState::recording, TapeState::provisional, Reason::stop, stop.beat } }));
        EXPECT_TRUE (takeEvents (2).empty()); // the loop is not complete yet
        expectMirrored();
    }
}

TEST_F (TapeRecorderTest, ATakeWithNoTempoInRangeFallsBackToTheHostAndClosesOnTheLine)
{
    prepare (48000.0, 4.0, 24000.0);
    clock.hostTempo = 97.0;
    startAt (1, 0.0, Request::tempoFromTake);

    auto stop = at (0.1);
    stop.sample = at (0.0).sample + 2400; // 50 ms: even 1/4 beat would be 300 BPM
    const auto mark = traceMark();
    ASSERT_TRUE (recorder.applyRequest (1, Request::make (Request::Code::stop, Request::atPress), stop, TapeRecorder::Threshold::apply));

    EXPECT_FALSE (recorder.entry (1).tempoFromTake);
    EXPECT_TRUE (transport.takeTempoFailed.load());
    EXPECT_EQ (transport.takeTempoTape.load(), 1);
    EXPECT_FALSE (store (1).playback.provisional.set);
    EXPECT_EQ (stateOf (1), TapeState::closing); // on the line, even when asked at the press
    // The take falls back to the host tempo and closes on the shortest length, 0.125 beats after
    // its start.
    EXPECT_DOUBLE_EQ (recorder.entry (1).endBeat, 0.125);

    const auto records = recordsSince (mark, zarn::TraceEvent::transport);
    ASSERT_EQ (records.size(), 1u);
    EXPECT_EQ (records[0].index, 1);
    // The values include the host tempo 97 and the take's 2400 samples.
    const std::array<double, 6> expected { 11.0, 0.0, 97.0, 0.0, 2400.0, 0.0 };
    EXPECT_EQ (records[0].values, expected);
}

//==============================================================================
TEST_F (TapeRecorderTest, CompletedTakeGoesToTheStoreTheWorkerAndTheTimer)
{
    globalPhaseOffset = 0.75f; // a quarter bar later: +1 beat in 4/4
    auto& p = store (3).playback;
    p.reversed = true;
    p.wantsTakeStartFade = true;
    // In the order set, start, length, played, overdub start and seam crossfade, as the
    // provisional test reads them.
    p.provisional = { true, 5000, 1000, 2500, 4321, 10 };
    p.pendingRemaps.append (2.0, 0.0, 1);
    transport.takeTempoTape = 0; // another tape's take was to decide the tempo
    recorder.setState (3, TapeState::closing, Reason::stop, 12.0);
    // Both counters are read first so that their single increments can be checked.
    const auto generationBefore = store (3).generationCounter.load();
    const auto sequenceBefore = tape (3).eventSeq.load();

    TapeRecorder::FinishedTake take;
    take.startSample = 100000;
    take.endSample = 104000;
    take.nowSample = 104500;
    take.startBeat = 8.0;
    take.lengthBeats = 4.0;
    take.wantedBeats = 16.0;
    take.then = TapeRecorder::AfterTake::overdub;
    take.overdubFrom = 104500;
    // The overdub start, 103000, and the press, 104500, become the event's overhang span.
    take.overdubStart = 103000;

    const auto mark = traceMark();
    recorder.completeTake (3, take, Reason::stop);

    // Start beat 8 plus one beat of offset gives 9. The same 9 becomes the reversed store's pivot
    // and the event's start beat.
    EXPECT_DOUBLE_EQ (tape (3).audio.loopStartBeat.load(), 9.0);
    EXPECT_DOUBLE_EQ (tape (3).controls.lengthBeats.load(), 4.0);

    const auto& n = p.newTake;
    EXPECT_TRUE (n.pending);
    EXPECT_EQ (n.startSample, 100000);
    // 104000 − 100000.
    EXPECT_EQ (n.lengthSamples, 4000);
    EXPECT_EQ (n.nowSample, 104500);
    EXPECT_DOUBLE_EQ (n.startBeat, 9.0);
    EXPECT_DOUBLE_EQ (n.lengthBeats, 4.0);
    EXPECT_EQ (n.generation, generationBefore + 1);
    EXPECT_EQ (store (3).generationCounter.load(), generationBefore + 1);
    EXPECT_EQ (n.carriedOverdubStart, 4321); // the provisional loop's overdub carries over ..
    EXPECT_DOUBLE_EQ (n.carriedPhase, 0.5);  // .. with its phase: 2500 played of 1000
    EXPECT_FALSE (p.provisional.set);
    // Pending remaps and the provisional loop are both cleared by the completion.
    EXPECT_EQ (p.pendingRemaps.count, 0);
    EXPECT_DOUBLE_EQ (p.reversePivot, 9.0);
    EXPECT_TRUE (p.takeOverride.on);
    EXPECT_FLOAT_EQ (p.takeOverride.input, 1.0f);
    EXPECT_EQ (p.takeStartFade.count, 5); // 5 ms at 1 kHz

    const auto events = takeEvents (3);
    ASSERT_EQ (events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ (event.kind, TapeEvent::Kind::takeCompleted);
    EXPECT_EQ (event.sequence, sequenceBefore + 1);
    EXPECT_EQ (event.takeStart, 100000);
    EXPECT_EQ (event.lengthSamples, 4000);
    EXPECT_EQ (event.cutPosition, 104500);
    EXPECT_EQ (event.takeGeneration, n.generation);
    EXPECT_EQ (event.overhangStart, 103000);
    EXPECT_EQ (event.overhangEnd, 104500);
    EXPECT_DOUBLE_EQ (event.takeStartBeat, 9.0);
    EXPECT_DOUBLE_EQ (event.takeLengthBeats, 4.0);
    EXPECT_EQ (event.partner, -1);
    EXPECT_TRUE (event.repeat);

    auto& t = tape (3).take;
    EXPECT_FLOAT_EQ (t.takeInputVolume.load(), 1.0f);
    EXPECT_FLOAT_EQ (t.takeFeedback.load(), 1.0f);
    EXPECT_FLOAT_EQ (t.takeOutputVolume.load(), 1.0f);
    EXPECT_DOUBLE_EQ (t.takeLengthBeats.load(), 4.0);
    EXPECT_TRUE (t.takeReady.load());
    EXPECT_FALSE (t.takeParamsPublished.load());

    // Tape 0 held the tempo decision and tape 3's completion clears it to −1. In the next test, a
    // tape's own claim survives.
    EXPECT_EQ (transport.takeTempoTape.load(), -1);
    EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 3, TapeState::closing, TapeState::loop, Reason::stop, 9.0 } }));

    const auto completions = recordsSince (mark, zarn::TraceEvent::closingTakeCompleted);
    ASSERT_EQ (completions.size(), 1u);
    EXPECT_EQ (completions[0].position, 104500);
    // These line up with the take: the start and end samples, 4 beats, start beat 9 after the
    // offset, the press at 104500 and the 16 wanted beats.
    const std::array<double, 6> expected { 100000.0, 104000.0, 4.0, 9.0, 104500.0, 16.0 };
    EXPECT_EQ (completions[0].values, expected);
    expectMirrored();
}

TEST_F (TapeRecorderTest, APlayingTakeCarriesNoOverdubAndKeepsItsOwnTempoDecision)
{
    store (1).playback.provisional = { true, 5000, 1000, 2500, 4321, 10 };
    transport.takeTempoTape = 1;

    TapeRecorder::FinishedTake take;
    take.startSample = 100;
    take.endSample = 100; // empty: one sample
    take.lengthBeats = 0.0;
    take.then = TapeRecorder::AfterTake::play;
    take.overdubStart = -1;
    recorder.completeTake (1, take, Reason::capture);

    const auto& n = store (1).playback.newTake;
    // An empty span still yields one sample and a positive beat length.
    EXPECT_EQ (n.lengthSamples, 1);
    EXPECT_GT (n.lengthBeats, 0.0);
    // AfterTake::play carries no overdub, so the provisional loop's 4321 and its phase are
    // dropped.
    EXPECT_EQ (n.carriedOverdubStart, -1);
    EXPECT_DOUBLE_EQ (n.carriedPhase, 0.0);
    EXPECT_EQ (store (1).playback.takeStartFade.count, 0); // the store asked for none
    EXPECT_FLOAT_EQ (store (1).playback.takeOverride.input, 0.0f);
    EXPECT_EQ (transport.takeTempoTape.load(), 1);

    const auto events = takeEvents (1);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].overhangStart, -1);
    EXPECT_EQ (events[0].overhangEnd, -1);
    EXPECT_EQ (stateOf (1), TapeState::loop);
}

//==============================================================================
TEST_F (TapeRecorderTest, ClearTellsTheWorkerRestoresTheDefaultsAndEmptiesTheTape)
{
    recorder.setState (0, TapeState::loop, Reason::stop, 0.0);
    tape (0).controls.lengthBeats = 3.0;
    tape (0).controls.feedback = 0.7f;
    tape (0).controls.outputVolume = 0.8f;
    tape (0).controls.inputVolume = 0.0f;
    tape (0).controls.phaseOffset = 0.2f;
    tape (0).take.takeReady = true;

    const auto mark = traceMark();
    recorder.clearTape (0, at (5.0), TapeRecorder::ClearTiming::now);

    EXPECT_EQ (stateOf (0), TapeState::empty);
    EXPECT_EQ (tape (0).request.load(), 0);
    EXPECT_FALSE (tape (0).take.takeReady.load());
    // The defaults come back regardless of the values set above: input 1, feedback 0, output 0 and
    // phase offset 0.5.
    EXPECT_FLOAT_EQ (tape (0).controls.inputVolume.load(), 1.0f);
    EXPECT_FLOAT_EQ (tape (0).controls.feedback.load(), 0.0f);
    EXPECT_FLOAT_EQ (tape (0).controls.outputVolume.load(), 0.0f);
    EXPECT_FLOAT_EQ (tape (0).controls.phaseOffset.load(), 0.5f);
    EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 0, TapeState::loop, TapeState::empty, Reason::reset, 5.0 } }));

    const auto events = takeEvents (0);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, TapeEvent::Kind::clear);
    EXPECT_EQ (events[0].takeStart, 0);
    EXPECT_EQ (events[0].lengthSamples, 1500); // the length to keep: 3 beats
    EXPECT_EQ (events[0].cutPosition, -1);
    // A clear event carries generation 0, no cut position and no overhang.
    EXPECT_EQ (events[0].takeGeneration, 0);
    EXPECT_EQ (events[0].overhangStart, -1);
    EXPECT_EQ (events[0].overhangEnd, -1);
    // The event fit in the ring, so no loss is marked.
    EXPECT_FALSE (store (0).playback.eventsLost.isRaised());
}

TEST_F (TapeRecorderTest, ADeferredClearWaitsInTheRequestWord)
{
    recorder.setState (1, TapeState::loop, Reason::stop, 0.0);
    tape (1).request = Request::make (Request::Code::start);

    // The state stays a loop, and the request word, here a pending start, is replaced by a clear.
    recorder.clearTape (1, at (5.0), TapeRecorder::ClearTiming::deferred);

    EXPECT_EQ (stateOf (1), TapeState::loop);
    EXPECT_EQ (tape (1).request.load(), Request::make (Request::Code::clear));
    EXPECT_EQ (takeEvents (1).size(), 1u); // the worker hears of it at once
}

TEST_F (TapeRecorderTest, AFullEventRingDropsTheEventCountsItAndMarksTheStoreForResync)
{
    // Sixteen pushes fill the ring, so the clear's event is the one dropped.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE (tape (0).events.tryPush (TapeEvent {}));
    const auto sequenceBefore = tape (0).eventSeq.load();

    recorder.clearTape (0, at (5.0), TapeRecorder::ClearTiming::now);

    EXPECT_EQ (tape (0).events.overflowCount(), 1u);
    EXPECT_EQ (tape (0).eventSeq.load(), sequenceBefore + 1); // the number is used up all the same
    EXPECT_EQ (takeEvents (0).size(), 16u);                   // the first sixteen stay
    // take() reports the raised mark and lowers it, as the next line checks.
    EXPECT_TRUE (store (0).playback.eventsLost.take());
    EXPECT_FALSE (store (0).playback.eventsLost.isRaised()); // taken

    // A lost take marks it too; another tape's ring is not affected.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE (tape (0).events.tryPush (TapeEvent {}));
    // A floor capture at beat 8 on a 4-beat tape completes at once, and its takeCompleted event is
    // lost in the same way.
    recorder.captureLoop (0, TapeRecorder::AfterTake::play, at (8.0), TapeRecorder::CaptureLine::floor);
    EXPECT_EQ (tape (0).events.overflowCount(), 2u);
    EXPECT_TRUE (store (0).playback.eventsLost.isRaised());
    EXPECT_FALSE (store (1).playback.eventsLost.isRaised());
}

//==============================================================================
TEST_F (TapeRecorderTest, StartArmsWhenAThresholdAppliesAndRecordsOtherwise)
{
    struct Case
    {
        const char* name;
        float ownThreshold;
        float globalThreshold;
        TapeRecorder::Threshold threshold;
        TapeState initial;
        TapeState expected;
    };
    // An own threshold of −1 defers to the global gain, 0 turns thresholding off whatever the
    // global gain says, and a positive value arms. Threshold::skip records in any case. A start
    // while recording arms again, and an armed tape with no threshold records.
    const Case cases[] {
        { "global threshold", -1.0f, 0.1f, TapeRecorder::Threshold::apply, TapeState::empty, TapeState::armed },
        { "no threshold", -1.0f, 0.0f, TapeRecorder::Threshold::apply, TapeState::empty, TapeState::recording },
        { "own threshold", 0.2f, 0.0f, TapeRecorder::Threshold::apply, TapeState::empty, TapeState::armed },
        { "own threshold off overrides the global one", 0.0f, 0.5f, TapeRecorder::Threshold::apply, TapeState::empty, TapeState::recording },
        { "queued start skips it", 0.2f, 0.5f, TapeRecorder::Threshold::skip, TapeState::empty, TapeState::recording },
        { "start while recording arms again", -1.0f, 0.1f, TapeRecorder::Threshold::apply, TapeState::recording, TapeState::armed },
        { "armed tape without threshold records", -1.0f, 0.0f, TapeRecorder::Threshold::apply, TapeState::armed, TapeState::recording },
    };

    for (const auto& c : cases)
    {
        recorder.resetEntries();
        recorder.setState (0, c.initial, Reason::start, 0.0);
        // pendingLine is set before each start so the check below shows that arming clears it.
        recorder.entry (0).pendingLine = true;
        tape (0).controls.ownThreshold = c.ownThreshold;
        loopThresholdGain = c.globalThreshold;

        const auto mark = traceMark();
        EXPECT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::start), at (3.0), c.threshold)) << c.name;
        EXPECT_EQ (stateOf (0), c.expected) << c.name;
        EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 0, c.initial, c.expected, Reason::start, 3.0 } })) << c.name;
        if (c.expected == TapeState::armed)
            EXPECT_FALSE (recorder.entry (0).pendingLine) << c.name;
        expectMirrored();
    }
}

TEST_F (TapeRecorderTest, StartWhileRecordingWithoutThresholdRestartsTheTakeSilently)
{
    startAt (0, 2.0);
    const auto mark = traceMark();
    // The second start moves the take to the new press, beat 6. The state stays recording, so
    // nothing is traced.
    ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::start), at (6.0), TapeRecorder::Threshold::apply));
    EXPECT_EQ (stateOf (0), TapeState::recording);
    EXPECT_DOUBLE_EQ (recorder.entry (0).takeStartBeat, 6.0);
    EXPECT_EQ (recorder.entry (0).takeStartSample, sampleAt (6.0));
    EXPECT_TRUE (stateChangesSince (mark).empty());
}

TEST_F (TapeRecorderTest, RequestsAreRefusedOnlyInTheStatesThatCannotTakeThem)
{
    struct Case
    {
        Request::Code code;
        TapeState state;
        bool accepted;
    };
    const Case cases[] {
        { Request::Code::start, TapeState::empty, true },
        { Request::Code::start, TapeState::armed, true },
        { Request::Code::start, TapeState::recording, true },
        { Request::Code::start, TapeState::closing, false },
        { Request::Code::start, TapeState::loop, false },
        { Request::Code::start, TapeState::provisional, false },
        { Request::Code::stop, TapeState::empty, false },
        { Request::Code::stop, TapeState::armed, true },
        { Request::Code::stop, TapeState::recording, true },
        { Request::Code::stop, TapeState::closing, false },
        { Request::Code::stop, TapeState::loop, false },
        { Request::Code::stop, TapeState::provisional, false },
        { Request::Code::capture, TapeState::empty, true },
        { Request::Code::capture, TapeState::armed, true },
        { Request::Code::capture, TapeState::recording, true },
        { Request::Code::capture, TapeState::closing, false },
        { Request::Code::capture, TapeState::loop, false },
        { Request::Code::capture, TapeState::provisional, false },
        { Request::Code::clear, TapeState::loop, true },
        { Request::Code::none, TapeState::recording, false },
        { static_cast<Request::Code> (5), TapeState::recording, false },
        { static_cast<Request::Code> (0xFF), TapeState::empty, false },
    };

    // A start is taken only in empty, armed and recording, a capture likewise, and a stop only in
    // armed and recording. The codes none, 5 and 0xFF are refused in the states tried. A refused
    // request must change nothing and trace nothing.
    for (const auto& c : cases)
    {
        recorder.resetEntries();
        recorder.setState (0, c.state, Reason::start, 0.0);
        const auto mark = traceMark();

        const auto accepted = recorder.applyRequest (0, Request::make (c.code), at (3.0), TapeRecorder::Threshold::apply);

        const auto what = "code " + std::to_string (static_cast<int> (c.code)) + " in state " + std::to_string (static_cast<int> (c.state));
        EXPECT_EQ (accepted, c.accepted) << what;
        if (! c.accepted)
        {
            EXPECT_EQ (stateOf (0), c.state) << what;
            EXPECT_TRUE (stateChangesSince (mark).empty()) << what;
        }
    }
}

TEST_F (TapeRecorderTest, StopOfAnArmedTapeDisarmsIt)
{
    // A global gain of 0.3 makes the start arm instead of record.
    loopThresholdGain = 0.3f;
    ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::start), at (1.0), TapeRecorder::Threshold::apply));
    recorder.entry (0).pendingLine = true;

    const auto mark = traceMark();
    ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::stop), at (2.5), TapeRecorder::Threshold::apply));
    EXPECT_EQ (stateOf (0), TapeState::empty);
    EXPECT_FALSE (recorder.entry (0).pendingLine);
    EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 0, TapeState::armed, TapeState::empty, Reason::stop, 2.5 } }));
}

TEST_F (TapeRecorderTest, AResetFlagDropsTheTapeFirst)
{
    recorder.setState (0, TapeState::loop, Reason::stop, 0.0);
    auto& e = recorder.entry (0);
    e.pendingLine = true;
    e.silentSamples = 77;
    e.tempoFromTake = true;
    auto& p = store (0).playback;
    p.provisional.set = true;
    p.pendingRemaps.append (2.0, 1.0, 1);
    p.takeOverride.on = true;

    const auto mark = traceMark();
    // resetFirst empties the tape and clears its store's provisional loop, remaps and override
    // before the start runs, so a start that a loop would refuse records. The trace shows both
    // steps at beat 4.
    ASSERT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::start, Request::resetFirst), at (4.0), TapeRecorder::Threshold::apply));

    EXPECT_EQ (stateOf (0), TapeState::recording); // a start on a loop, possible only after the reset
    EXPECT_EQ (e.silentSamples, 0);
    EXPECT_FALSE (e.tempoFromTake);
    EXPECT_FALSE (p.provisional.set);
    EXPECT_EQ (p.pendingRemaps.count, 0);
    EXPECT_FALSE (p.takeOverride.on);
    EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 0, TapeState::loop, TapeState::empty, Reason::reset, 4.0 },
                                                                     { 0, TapeState::empty, TapeState::recording, Reason::start, 4.0 } }));
}

TEST_F (TapeRecorderTest, AStopThatReplacedAStartCarriesTheStartOutFirst)
{
    struct Case
    {
        const char* name;
        float threshold;
        std::vector<StateChange> expected;
        TapeState finalState;
    };
    const Case cases[] {
        { "no threshold: records, then closes",
          0.0f,
          { { 0, TapeState::empty, TapeState::recording, Reason::start, 4.0 }, { 0, TapeState::recording, TapeState::closing, Reason::stop, 4.125 } },
          TapeState::closing },
        { "threshold: arms, then disarms",
          0.3f,
          { { 0, TapeState::empty, TapeState::armed, Reason::start, 4.0 }, { 0, TapeState::armed, TapeState::empty, Reason::stop, 4.0 } },
          TapeState::empty },
    };

    for (const auto& c : cases)
    {
        recorder.resetEntries();
        loopThresholdGain = c.threshold;
        const auto mark = traceMark();
        // startFirst runs a start at the stop's own position first. With no threshold, the take
        // records at 4 and the stop closes on the shortest length, 4.125. With a threshold, the
        // tape arms and the stop disarms it.
        EXPECT_TRUE (recorder.applyRequest (0, Request::make (Request::Code::stop, Request::startFirst), at (4.0), TapeRecorder::Threshold::apply)) << c.name;
        EXPECT_EQ (stateOf (0), c.finalState) << c.name;
        EXPECT_EQ (stateChangesSince (mark), c.expected) << c.name;
    }
}

TEST_F (TapeRecorderTest, AStartCarriedOutFirstKeepsItsTempoFlagForTheStopOnly)
{
    // The start decides the tempo; the stop then finds a take of no length and gives up.
    const auto word = Request::make (Request::Code::stop, Request::startFirst | Request::tempoFromTake);
    ASSERT_TRUE (recorder.applyRequest (0, word, at (4.0), TapeRecorder::Threshold::apply));
    // The outcome matches the fallback test: the failure is flagged for tape 0 and the tape closes
    // on its line.
    EXPECT_TRUE (transport.takeTempoFailed.load());
    EXPECT_EQ (transport.takeTempoTape.load(), 0);
    EXPECT_EQ (stateOf (0), TapeState::closing);
}

//==============================================================================
TEST_F (TapeRecorderTest, CancelAllTakesKeepsLoopsAndEmptiesEverythingElse)
{
    for (const auto state : { TapeState::empty, TapeState::armed, TapeState::recording, TapeState::closing, TapeState::loop, TapeState::provisional })
    {
        recorder.resetEntries();
        // The beat traced for each cancelled tape is this block start, 12.
        clock.blockStartBeat = 12.0;
        recorder.setState (1, state, Reason::start, 0.0);
        recorder.entry (1).pendingLine = true;
        recorder.entry (1).silentSamples = 99;
        store (1).playback.provisional.set = state == TapeState::provisional;
        // Every tape's request word holds a stop, so the check below shows cancelAllTakes clears
        // them all.
        for (auto& t : tapes)
            t.request = Request::make (Request::Code::stop);

        const auto mark = traceMark();
        recorder.cancelAllTakes();

        const auto what = "state " + std::to_string (static_cast<int> (state));
        for (const auto& t : tapes)
            EXPECT_EQ (t.request.load(), 0) << what;
        EXPECT_EQ (recorder.entry (1).silentSamples, 0) << what;
        EXPECT_FALSE (store (1).playback.provisional.set) << what;

        // Only a loop survives and keeps pendingLine. Every other state, provisional included,
        // ends empty, and silentSamples and the provisional flag are cleared in all cases. An
        // already empty tape writes no trace.
        const auto kept = state == TapeState::loop;
        EXPECT_EQ (stateOf (1), kept ? TapeState::loop : TapeState::empty) << what;
        EXPECT_EQ (recorder.entry (1).pendingLine, kept) << what;

        std::vector<StateChange> expected;
        if (state != TapeState::empty && ! kept)
            expected.push_back ({ 1, state, TapeState::empty, Reason::reset, 12.0 });
        EXPECT_EQ (stateChangesSince (mark), expected) << what;
        expectMirrored();
    }
}

TEST_F (TapeRecorderTest, EveryStateChangeIsMirroredAndTracedAtTheBlockPosition)
{
    // Records carry this block position, not the sample of the at() position.
    recorder.setBlockPosition (4242);
    const auto mark = traceMark();

    startAt (2, 1.0);
    // 1.7 beats rounds up to the 2-beat length, so the tape closes on beat 3.
    ASSERT_TRUE (recorder.applyRequest (2, Request::make (Request::Code::stop), at (2.7), TapeRecorder::Threshold::apply));
    const auto& e = recorder.entry (2);

    TapeRecorder::FinishedTake take;
    take.startSample = e.takeStartSample;
    take.endSample = sampleAt (e.endBeat);
    take.startBeat = e.takeStartBeat;
    take.lengthBeats = e.lengthBeats;
    // The completion traces start beat 1.0, since the default offset of 0.5 shifts nothing.
    recorder.completeTake (2, take, Reason::stop);
    EXPECT_EQ (tape (2).audio.state.load(), TapeState::loop);

    recorder.clearTape (2, at (8.0), TapeRecorder::ClearTiming::now);
    EXPECT_EQ (tape (2).audio.state.load(), TapeState::empty);

    EXPECT_EQ (stateChangesSince (mark), (std::vector<StateChange> { { 2, TapeState::empty, TapeState::recording, Reason::start, 1.0 },
                                                                     { 2, TapeState::recording, TapeState::closing, Reason::stop, 3.0 },
                                                                     { 2, TapeState::closing, TapeState::loop, Reason::stop, 1.0 },
                                                                     { 2, TapeState::loop, TapeState::empty, Reason::reset, 8.0 } }));

    for (const auto& record : recordsSince (mark, zarn::TraceEvent::tapeStateChanged))
    {
        EXPECT_EQ (record.position, 4242);
        // Values 4 and 5 stay zero in every state change traced here.
        EXPECT_EQ (record.values[4], 0.0);
        EXPECT_EQ (record.values[5], 0.0);
    }
}

TEST_F (TapeRecorderTest, ResetEntriesEmptiesEveryTapeAndItsMirror)
{
    recorder.setState (0, TapeState::loop, Reason::stop, 0.0);
    recorder.setState (3, TapeState::armed, Reason::start, 0.0);
    recorder.entry (3).pendingLine = true;
    // Raises the waiting count, which resetEntries must bring back to 0.
    recorder.noteWaitingTape();

    recorder.resetEntries();

    for (int t = 0; t < numTapes; ++t)
    {
        EXPECT_EQ (stateOf (t), TapeState::empty);
        EXPECT_FALSE (recorder.entry (t).pendingLine);
    }
    EXPECT_EQ (recorder.getWaitingTapes(), 0);
    expectMirrored();
}

TEST_F (TapeRecorderTest, OperationsAllocateNothing)
{
    // The history, beat map and fade request are set up before the counter exists, so their
    // allocations are not counted.
    prepare (48000.0, 8.0, 24000.0);
    ASSERT_TRUE (history.beatMap.reset());
    history.beatMap.append (origin, 0.0, 24000.0);
    store (0).playback.wantsTakeStartFade = true;

    // Counts allocations while in scope. Every recorder call in the loop must make none.
    zarn::test::ScopedAllocationCounter counter;

    for (int round = 0; round < 3; ++round)
    {
        // Each round works 100 beats on from the last, and the three rounds run every path more
        // than once.
        const auto base = round * 100.0;
        recorder.applyRequest (0, Request::make (Request::Code::start), at (base + 1.0), TapeRecorder::Threshold::apply);
        recorder.applyRequest (0, Request::make (Request::Code::stop), at (base + 2.6), TapeRecorder::Threshold::apply);
        recorder.applyRequest (1, Request::make (Request::Code::start, Request::tempoFromTake), at (base + 1.0), TapeRecorder::Threshold::skip);
        recorder.applyRequest (1, Request::make (Request::Code::stop, Request::thenOverdub), at (base + 5.0), TapeRecorder::Threshold::skip);
        recorder.applyRequest (2, Request::make (Request::Code::capture), at (base + 7.6), TapeRecorder::Threshold::apply);
        recorder.captureLoop (3, TapeRecorder::AfterTake::overdub, at (base + 7.6), TapeRecorder::CaptureLine::floor);

        TapeRecorder::FinishedTake take;
        take.startSample = sampleAt (base + 1.0);
        take.endSample = sampleAt (base + 3.0);
        take.lengthBeats = 2.0;
        recorder.completeTake (0, take, Reason::stop);

        recorder.applyRequest (2, Request::make (Request::Code::stop, Request::startFirst), at (base + 9.0), TapeRecorder::Threshold::apply);
        recorder.cancelAllTakes();
        // Even tapes are cleared now and odd tapes deferred, so both clear paths run.
        for (int t = 0; t < numTapes; ++t)
            recorder.clearTape (t, at (base + 10.0), t % 2 == 0 ? TapeRecorder::ClearTiming::now : TapeRecorder::ClearTiming::deferred);
        recorder.applyRequest (3, Request::make (Request::Code::start, Request::resetFirst), at (base + 11.0), TapeRecorder::Threshold::apply);
    }

    EXPECT_EQ (counter.total(), 0);
    EXPECT_GT (tape (0).events.overflowCount() + tape (0).events.size(), 0u); // the operations did run
}
} // namespace
