#pragma once

#include "clock/BlockClock.h"
#include "clock/CaptureLengths.h"
#include "clock/InputHistory.h"
#include "clock/TransportState.h"
#include "core/TapeRecords.h"
#include "core/TapeRequest.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace zarn
{
class TapeStore;
}

/** The audio thread's side of every tape action: each tape's state machine (TapeState), the
    take in progress, the arithmetic that turns a stop or a capture into a loop of a musical
    length ending on a line, the hand-over of a finished take to the tape's store and, through
    the tape's event ring, to the time-stretch worker, and the decision to take the tempo from
    a take.

    The recorder's state is authoritative; every change is mirrored into Tape::audio.state
    with an exchange and written to the diagnostic trace (TraceEvent::tapeStateChanged:
    old state, new state, reason, beat, 0, 0 at blockPosition).

    Threads: everything here runs on the audio thread (resetEntries only while it is stopped),
    never allocates, never locks. It writes the tapes' state, loop start, length, take fields
    and audio event rings, the stores' playback fields (and draws their generations), and the
    transport's take-tempo words; other threads read those through their atomics. */
class TapeRecorder final
{
public:
    /** The global values the recorder reads, shared with the parameter mirror. */
    struct Settings
    {
        const std::atomic<float>& loopThresholdGain;    // linear; at or below 0: no threshold
        const std::atomic<float>& globalPhaseOffset;    // 0.5: no offset
        const std::atomic<float>& seamCrossfadeSeconds; // a provisional loop's seam fade
    };

    /** Where in the block an action happens. */
    struct Position
    {
        std::int64_t sample = 0; // absolute input position
        double beat = 0.0;
        double samplesPerBeat = 0.0;
    };

    /** Why a tape's state changed, as the trace records it. Stable numbers. */
    enum class Reason : std::int32_t
    {
        start = 1,
        stop = 2,
        capture = 3,
        reset = 4,        // a clear, a reset before a request, or cancelled takes
        feedbackRule = 11 // a loop emptied itself, or feedback made a loop
    };

    /** Whether a start may wait for the input to cross the loop threshold. Queued commands
        skip it and record at once. */
    enum class Threshold
    {
        apply,
        skip
    };

    /** Whether a start beat is rounded to the whole beat when the tape quantizes. */
    enum class Rounding
    {
        toBeat,
        none
    };

    /** Where a stop ends the take. */
    enum class StopAt
    {
        line,
        press
    };

    /** What the tape does once the take is a loop. */
    enum class AfterTake
    {
        play,
        overdub
    };

    /** Which line a capture ends on. */
    enum class CaptureLine
    {
        nearest, // asked for directly: may close until a line just ahead, or complete at once
        floor    // carried out on a line: the line just reached
    };

    /** Whether a clear acts now or leaves a clear in the request word for the block's turn. */
    enum class ClearTiming
    {
        now,
        deferred
    };

    /** The recorder's record of one tape. The tape steps of the callback read and write its
        fields, but change state only through setState. */
    struct Entry
    {
        TapeState state = TapeState::empty;
        double takeStartBeat = 0.0; // where the take or loop starts
        double endBeat = 0.0;       // the line where a closing take ends
        double lengthBeats = 0.0;
        std::int64_t takeStartSample = 0; // input-history position of the take's start
        double wantedBeats = 0.0;         // the length wanted when the history could not hold it, else 0
        bool thenOverdub = false;
        std::int64_t silentSamples = 0; // samples the loop played with feedback at or below 0
        bool tempoFromTake = false;     // this take decides the tempo
        std::int32_t takeCount = 0;     // the tempo request number this take got
        std::int64_t stopSample = 0;    // the stop that made a provisional loop
        bool pendingLine = false;       // start recording at the next opportunity

        // The tempo decision of a provisional loop, which the tape steps advance.
        bool decisionStarted = false;
        bool decisionSettled = false;
        double decisionTempo = 0.0;
        double decisionBeats = 0.0;
        std::int64_t decisionSamples = 0;
        std::int64_t decisionAge = 0;       // samples since the decision started
        std::int64_t decisionAgreement = 0; // samples in a row the clock agreed with decisionTempo
    };

    /** A take to turn into a loop. */
    struct FinishedTake
    {
        std::int64_t startSample = 0; // input-history position of its first sample
        std::int64_t endSample = 0;   // one past its last
        std::int64_t nowSample = -1;  // where it was completed; -1 when its line had passed
        double startBeat = 0.0;       // before the global phase offset
        double lengthBeats = 0.0;
        double wantedBeats = 0.0; // for the trace
        AfterTake then = AfterTake::play;
        std::int64_t overdubFrom = 0;   // where overdubbing continues from
        std::int64_t overdubStart = -1; // an explicit overdub start, -1 none
    };

    /** The references must outlive the recorder; the stores are the worker's (non-null). */
    TapeRecorder (TapeArray& tapes, const std::array<zarn::TapeStore*, numTapes>& stores,
                  const InputHistory& history, const BlockClock& clock, TransportState& transport,
                  Settings settings) noexcept;

    TapeRecorder (const TapeRecorder&) = delete;
    TapeRecorder& operator= (const TapeRecorder&) = delete;

    //==============================================================================
    /** Audio thread stopped (prepare). Every entry back to its defaults (every tape empty, its
        Tape::audio.state too, without traces), block position and waiting count 0. */
    void resetEntries() noexcept;

    /** Carries out a taken request word (its low 16 bits): a waiting reset first, then a
        waiting start, then the code. Returns false when the code is unknown or refused in the
        tape's state: a start while closing or holding a loop, a stop with no take or arm in
        progress, a capture while closing or holding a loop. */
    bool applyRequest (int tape, std::int32_t word, const Position& now, Threshold threshold) noexcept;

    /** Starts (or, while recording, restarts) a take at startBeat: rounded to the whole beat
        when the tape quantizes, unless rounding is off or the take decides the tempo. */
    void startRecording (int tape, double startBeat, const Position& now, Rounding rounding) noexcept;

    /** Ends the take in progress: its length is the shortest candidate that holds what was
        played, capped by what the history holds (wantedBeats then keeps the wish, and the
        loop ends now). At the press the loop is completed at once; else the tape closes until
        the line at its end. */
    void closeTake (int tape, StopAt stopAt, AfterTake then, const Position& now) noexcept;

    /** Makes a loop of the tape's length (or the candidate nearest above it) from the input
        already heard, ending on a line: the tape closes until that line when it lies ahead,
        else the loop is completed at once. */
    void captureLoop (int tape, AfterTake then, const Position& now, CaptureLine line) noexcept;

    /** The take in progress as a finished take ending at endSample: its start, beats and
        wanted length as the entry holds them. */
    [[nodiscard]] FinishedTake takeOf (int tape, std::int64_t endSample, std::int64_t nowSample, AfterTake then,
                                       std::int64_t overdubFrom) const noexcept;

    /** Hands a finished take to the tape's store and the worker, publishes its values for
        the timer and makes the tape a loop. */
    void completeTake (int tape, const FinishedTake& take, Reason reason) noexcept;

    /** Abandons every take in progress (arms, recordings, closing takes, provisional loops);
        loops stay, request words are dropped. Preparing, a new recording buffer, a transport
        stop. */
    void cancelAllTakes() noexcept;

    /** Clears the tape: tells the worker, restores the tape's default gains and phase, and
        empties the tape now or through its request word. */
    void clearTape (int tape, const Position& now, ClearTiming timing) noexcept;

    /** Drops the tape's take and everything the store holds for it (a provisional loop, pending
        re-timings, the take override); the tape becomes empty. */
    void resetTape (int tape, double beat) noexcept;

    /** Changes the tape's state, mirrors it into Tape::audio.state by exchange and traces it;
        does nothing when the state is already newState. */
    void setState (int tape, TapeState newState, Reason reason, double beat) noexcept;

    //==============================================================================
    [[nodiscard]] Entry& entry (int tape) noexcept { return entries[static_cast<std::size_t> (tape)]; }
    [[nodiscard]] const Entry& entry (int tape) const noexcept { return entries[static_cast<std::size_t> (tape)]; }

    /** The sample position trace records carry; the callback sets it. */
    void setBlockPosition (std::int64_t position) noexcept { blockPosition = position; }
    [[nodiscard]] std::int64_t getBlockPosition() const noexcept { return blockPosition; }

    /** Commands that left a tape armed or closing; the command runner counts them. */
    void noteWaitingTape() noexcept { ++waitingTapes; }
    [[nodiscard]] std::int32_t getWaitingTapes() const noexcept { return waitingTapes; }

    /** The length in beats a take of takeSamples decides the tempo with: the first candidate
        of the meter (up to 512 beats) that puts the tempo between 40 and 250 BPM, or 0 when
        none does (or the take is empty). Pure. */
    [[nodiscard]] static double tempoDecidingBeats (double beatsPerBar, double beatUnit, bool compound,
                                                    std::int64_t takeSamples, double sampleRate) noexcept;

private:
    /** The stop of a take that decides the tempo: a provisional loop, or an ordinary stop. */
    void decideTempo (int tape, AfterTake then, const Position& now) noexcept;

    /** The input-history sample of a beat: the beat map's, else the linear estimate from now. */
    [[nodiscard]] std::int64_t sampleOfBeat (double beat, const Position& now) const noexcept;

    [[nodiscard]] CaptureLengths candidates() const noexcept;

    /** The longest candidate the history holds at the current tempo, else the first. */
    [[nodiscard]] static double fittingLength (const CaptureLengths& lengths, double historyBeats) noexcept;

    /** Queues a clear or a completed take for the worker and keeps it as the tape's newest; a
        dropped one (counted by the ring) raises the store's events-lost mark. */
    void postEvent (int tape, const TapeEvent& event) noexcept;

    [[nodiscard]] float thresholdOf (int tape) const noexcept;

    [[nodiscard]] Tape& tapeAt (int tape) noexcept { return tapes[static_cast<std::size_t> (tape)]; }
    [[nodiscard]] zarn::TapeStore& storeAt (int tape) noexcept { return *stores[static_cast<std::size_t> (tape)]; }

    TapeArray& tapes;
    std::array<zarn::TapeStore*, numTapes> stores;
    const InputHistory& history;
    const BlockClock& clock;
    TransportState& transport;
    Settings settings;

    std::array<Entry, numTapes> entries {};
    std::int64_t blockPosition = 0;
    std::int32_t waitingTapes = 0;
};
