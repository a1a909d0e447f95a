#pragma once

#include "clock/BlockClock.h"
#include "clock/InputHistory.h"
#include "clock/LinkClock.h"
#include "clock/TransportState.h"
#include "core/TapeRecords.h"
#include "engine/TapeRecorder.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace zarn
{
class TapeStore;
}

/** Every tape's turn in a block, before any of the block's audio is recorded or rendered: its
    request word, a start that waited for the transport, the feedback rule that turns a tape into
    a loop and back into an empty tape, and the tempo decision of a take that sets the tempo.
    In a block run sample by sample it also checks, at every sample, an armed tape's threshold,
    a closing tape's line and a settled tempo decision.

    Audio thread only; never allocates, locks or blocks. */
class TapeSteps final
{
public:
    struct Settings
    {
        const std::atomic<float>& loopThresholdGain;    // linear; at or below 0: no threshold
        const std::atomic<float>& seamCrossfadeSeconds; // a decided loop's seam fade
    };

    TapeSteps (TapeArray& tapes, TapeRecorder& recorder, const std::array<zarn::TapeStore*, numTapes>& stores,
               const InputHistory& history, const BlockClock& clock, TransportState& transport, LinkClock& link,
               Settings settings) noexcept;

    /** A stopped block: each tape's request word, taken only when it can act now (a start, a
        clear, a stop of a pending start, or a stop or capture once a playing block has run);
        the rest waits in the word for the first playing block. lastBlockEnd is where the last
        playing block ended. */
    void stoppedBlock (const TapeRecorder::Position& lastBlockEnd, bool hasPlayed) noexcept;

    /** A playing block at its first sample: the take override's release, a pending start, the
        request word, the feedback rule and the tempo decision. Returns how many tapes need the
        per-sample checks (armed, closing, or a settled tempo decision). */
    int playingBlock (const TapeRecorder::Position& blockStart, int numSamples) noexcept;

    /** One sample of a block run sample by sample, after its due commands: the threshold of an
        armed tape, the line of a closing one, a settled tempo decision. inputPeak is the larger
        absolute value of the cleaned input's two channels. */
    void checkSample (const TapeRecorder::Position& sample, float inputPeak) noexcept;

private:
    void stoppedTape (int tape, const TapeRecorder::Position& lastBlockEnd, bool hasPlayed) noexcept;
    void feedbackRule (int tape, const TapeRecorder::Position& blockStart, int numSamples) noexcept;
    void advanceTempoDecision (int tape, int numSamples) noexcept;
    void startTempoDecision (int tape) noexcept;
    void completeClosingTake (int tape, const TapeRecorder::Position& sample) noexcept;
    void completeDecidedTake (int tape, const TapeRecorder::Position& sample) noexcept;
    [[nodiscard]] float thresholdOf (int tape) const noexcept;
    [[nodiscard]] double provisionalPhaseBeats (int tape) const noexcept;
    [[nodiscard]] double clockTempo() const noexcept;

    [[nodiscard]] Tape& tapeAt (int tape) noexcept { return tapes[static_cast<std::size_t> (tape)]; }
    [[nodiscard]] zarn::TapeStore& storeAt (int tape) const noexcept { return *stores[static_cast<std::size_t> (tape)]; }

    TapeArray& tapes;
    TapeRecorder& recorder;
    std::array<zarn::TapeStore*, numTapes> stores;
    const InputHistory& history;
    const BlockClock& clock;
    TransportState& transport;
    LinkClock& link;
    Settings settings;
};
