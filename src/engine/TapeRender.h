#pragma once

#include "core/ExactlyEqual.h"
#include "core/TapeRecords.h"
#include "engine/OffsetServo.h"
#include "memory/TapeStore.h"
#include "worker/RestretchStrategy.h"

#include <array>
#include <cstdint>

class InputHistory;

namespace zarn
{
class TimeStretchStrategy;
}

/** Renders each tape's output frame by frame: it keeps the tape's read position in step with the
    clock while the phase offsets move, the tape reverses or is scratched; chooses what sounds (the
    newest layer table the worker published, the previous one while crossfading, or the input
    history while a take is not rendered yet); reads it with varispeed interpolation; lets the
    active time-stretch strategy replace the frame; applies the feedback and output gains with
    ramps and the fades that hide every switch; and reports each frame's input to the worker,
    which writes overdubs into the loop in the background. Frames that bring the loop nothing
    (no input, feedback at the unity line) of a loop that plays on at its table's tempo go as
    steady spans, one record for a run of them, which the worker takes as those frames.

    Threads: prepare() on the message thread while no audio runs; everything else on the audio
    thread, wait-free and without allocating. The render never writes loop audio.

    A playing block calls, per rendered tape:

        render.beginBlock ({ samplesPerBeat, tempo, beatsPerBar, mode });     // once per block
        for each frame i:
            auto out = render.renderFrame (tape, beat (i), position (i), inL, inR, noReport);
        render.publishPlayPosition (tape);

    or, when nothing but the render changes the tape during the block, renderFrames() for spans
    of its frames in place of the renderFrame() calls; and a tape that is not rendered this
    block (its output shut) or a stopped block whose fade has ended calls switchRendition()
    instead. */
class TapeRender final
{
public:
    /** What the render knows of the block beyond each sample. */
    struct BlockContext
    {
        double samplesPerBeat = 24000.0; // the clock's, this block
        double tempo = 120.0;
        double beatsPerBar = 4.0;
        zarn::StretchMode mode = zarn::StretchMode::cachedTimeStretch;
        std::int64_t tracePosition = 0; // the block's first frame, for trace records
    };

    /** The two strategies that stream a tape; either may be null (nothing to play). */
    struct Strategies
    {
        zarn::TimeStretchStrategy* timeStretch = nullptr;
        zarn::TimeStretchStrategy* cached = nullptr;
    };

    struct Frame
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    /** Frames first .. first + count - 1 of a block, for renderFrames(): frame i has the beat
        blockStartBeat + i / samplesPerBeat, the recording-buffer position blockStartSample + i
        and the cleaned input inputLeft[i], inputRight[i]; it is kept from the worker while
        edgeBeat >= 0 and its beat lies before edgeBeat (the output is still shut). */
    struct FrameSpan
    {
        double blockStartBeat = 0.0;
        double samplesPerBeat = 24000.0;
        std::int64_t blockStartSample = 0;
        const float* inputLeft = nullptr;
        const float* inputRight = nullptr;
        double edgeBeat = -1.0;
        int first = 0;
        int count = 0;
    };

    TapeRender (TapeArray& tapes, const std::array<zarn::TapeStore*, numTapes>& stores, const InputHistory& history,
                const std::atomic<float>& globalPhaseOffset, Strategies strategies) noexcept;

    /** Message thread, no audio running: the fade lengths and smoothing constants for the rate,
        and every tape back to its first state. */
    void prepare (double sampleRate) noexcept;

    /** Audio thread: the tape goes back to its first state (a clear, a new recording buffer). */
    void resetTape (int tape) noexcept;

    /** Audio thread, at the start of a block. */
    void beginBlock (const BlockContext& context) noexcept;

    /** Audio thread. One output frame of one tape (index 0..3): beat is the clock's beat of the
        frame, position its place in the recording buffer (already written), input the cleaned
        input of the frame; noReport keeps the frame from the worker (the output is still shut). */
    [[nodiscard]] Frame renderFrame (int tape, double beat, std::int64_t position, float inputLeft, float inputRight,
                                     bool noReport) noexcept;

    /** Audio thread, in a block in which nothing but the render changes the tape (no command
        falls due, no take waits for its layer): renderFrame() for each frame of the span in
        order, the outputs into outLeft[k], outRight[k] for frame first + k. The same samples
        and the same state after as those calls, except that what other threads set (the
        parameters, the published table, a stream's flags) is read once for the span. A loop
        that plays on at its table's tempo, with no switch, jump, offset change or stream under
        way, is read in one pass that leaves out what does not change within the span; its frames
        without input at the unity line of feedback are reported as steady spans, which stand
        for the same frames. */
    void renderFrames (int tape, const FrameSpan& span, float* outLeft, float* outRight) noexcept;

    /** Audio thread, at the start of a block, for a tape whose output does not sound: makes the
        newest published table the playing one at once (no crossfade; a fade-in follows). phaseBeats
        is where in the loop to stand, or negative: where the clock and the applied offset put it. */
    void switchRendition (int tape, double beatNow, double phaseBeats) noexcept;

    /** Audio thread, after a block's frames: the tape's play summary for the worker, and the
        loop heard with the head's place in it for the window. */
    void publishPlayPosition (int tape) noexcept;

    /** Audio thread: the table the tape plays now, or null. */
    [[nodiscard]] const zarn::LayerTable* playingTable (int tape) const noexcept { return state[(std::size_t) tape].playing; }

    /** Audio thread: the sum of the tape's applied global and tape phase offsets, in beats. */
    [[nodiscard]] double appliedOffset (int tape) const noexcept
    {
        return servos[(std::size_t) tape].appliedGlobal() + servos[(std::size_t) tape].appliedTape();
    }

    /** Audio thread: the next frame takes its position from the clock again, as after a start
        of the transport, instead of counting on from the last one. */
    void forgetPosition (int tape) noexcept
    {
        state[(std::size_t) tape].positionKnown = false;
        state[(std::size_t) tape].readPositionKnown = false;
    }

    /** The crossfade length of every switch: 20 ms. */
    [[nodiscard]] int crossfadeLength() const noexcept { return crossfade; }

private:
    /** The window's part of publishPlayPosition: the loop heard in samples and the live take. */
    void publishHeardLoop (int tape) noexcept;

    struct Ramp
    {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        std::int32_t remaining = 0;

        void jumpTo (float value) noexcept { *this = { value, value, 0.0f, 0 }; }

        /** A new target starts a linear ramp over length samples (a jump when length < 1). */
        void setTarget (float value, std::int32_t length) noexcept
        {
            if (zarn::exactlyEqual (value, target)) // the same target again: the ramp runs on
                return;
            if (length < 1)
            {
                jumpTo (value);
                return;
            }
            target = value;
            step = (value - current) / (float) length;
            remaining = length;
        }

        float advance() noexcept
        {
            if (remaining > 0 && --remaining == 0)
                current = target;
            else if (remaining > 0)
                current += step;
            return current;
        }

        [[nodiscard]] bool running() const noexcept { return remaining > 0; }
    };

    /** One tape's render state, reset with `= {}` (plus the servo's own reset). */
    struct PlayState
    {
        const zarn::LayerTable* playing = nullptr;
        const zarn::LayerTable* previous = nullptr;
        std::int32_t renditionFade = 0;   // samples left of the crossfade from previous
        TapePlayback::NewTake fadingTake; // the take as it played from the input history
        std::int32_t takeFade = 0;        // samples left of the crossfade from it to its layer

        // The jump crossfade: the old position reads on for a while after a jump.
        double jumpPosition = 0.0;
        double jumpAdvance = 0.0;
        std::int32_t jumpFade = 0;
        double lastPosition = 0.0;
        double expectedAdvance = 0.0;
        bool positionKnown = false;

        std::int32_t switchFadeIn = 0; // fade-in after a switch at block start

        // The speed blend (varispeed) and the exact advance (other modes).
        double lastSamplesPerBeat = 0.0;
        std::int64_t blendCount = -1; // samples since the tempo changed, -1 none
        double blendStartOffset = 0.0;
        double blendSpeedDifference = 0.0; // the old speed minus the new, beats per sample
        double blendOffset = 0.0;
        double lastBlended = 0.0; // the blended beat of the last sample
        double blendedAdvance = 0.0;
        bool blendedKnown = false;
        double readPosition = 0.0;
        bool readPositionKnown = false;
        double exactIndex = 0.0; // the exact advance's read index, in table samples
        bool exactKnown = false;

        // The clock's servo state and the offsets it fed the last sample.
        bool servoFresh = true; // the offsets are applied at once on the next sample

        // Gains.
        Ramp feedback, input, output, playbackGain;
        float lastOutputTarget = 0.0f;
        bool gainsStarted = false; // the ramps start at their targets
        bool outputHold = false;
        bool plainReadMute = false;
        std::int64_t gainCursor = -1; // the gain timeline's look-up hint

        // The attack look-ahead for a strategy that asks for switch points.
        std::int32_t lookAheadCountdown = 0;
        bool attackAhead = false;
        std::int32_t holdCount = 0;

        // The last frame's play state, for the summary.
        double lastPhase = -1.0;
        double phaseBefore = -1.0;
        bool plainRead = false;
        bool provisionalPlaying = false;
        std::int64_t provisionalIndex = -1;
        float lastInput = 0.0f;
        float lastOutput = 0.0f;
        float lastRecordGain = -1.0f;
        bool silent = false;
        OffsetServo::Step offsets;

        // Frames reported as one steady span, not queued yet: they go before any other frame.
        zarn::SteadySpan run;
        bool runOpen = false;
    };

    /** A table's start, length and samples per beat through the re-timings it has not built in. */
    struct Geometry
    {
        double startBeat = 0.0;
        double lengthBeats = 1.0;
        double samplesPerBeat = 1.0;
    };

    /** renderFrames() for a loop that plays on unchanged: renders frames from the span's first
        until one needs renderFrame() (a jump), returns how many; 0 when the tape is not in
        that state. */
    [[nodiscard]] int renderSteadyFrames (int tape, const FrameSpan& span, float* outLeft, float* outRight) noexcept;
    [[nodiscard]] static bool streamIsQuiet (zarn::TimeStretchStrategy* owner, int tape) noexcept;
    /** Queues the tape's open steady span, if any. */
    static void flushRun (PlayState& s, zarn::TapeStore& store) noexcept;

    /** The exact advance's phase for a frame whose clock puts it at clockPhase: the last read
        index moved on by indexStep samples, unless that strays from the clock. */
    static double advanceExactly (PlayState& s, double clockPhase, double length, double indexStep) noexcept;
    /** The fade-ins after a switch at block start and at a new take's start, one frame. */
    void applyFadeIns (PlayState& s, TapePlayback::TakeStartFade& startFade, Frame& frame) const noexcept;
    /** The gain ramps' step towards this frame's targets. */
    static void rampGains (PlayState& s, float feedbackTarget, float recordGain, float outputTarget, std::int32_t rampLength) noexcept;

    [[nodiscard]] Geometry geometryOf (const zarn::LayerTable& table, TapePlayback& playback, bool clearUnused) const noexcept;
    void chooseRendition (PlayState& s, zarn::TapeStore& store, bool held) noexcept;

    // The input history as a loop: positions after now or overwritten read as silence.
    [[nodiscard]] Frame historyAt (std::int64_t position, std::int64_t now) const noexcept;
    [[nodiscard]] Frame gainedHistoryAt (const zarn::GainTimeline& gains, std::int64_t& cursor, std::int64_t position,
                                         std::int64_t now) const noexcept;
    [[nodiscard]] Frame addOverdubPasses (Frame frame, const zarn::GainTimeline& gains, std::int64_t& cursor, std::int64_t length,
                                          std::int64_t overdubStart, std::int64_t now) const noexcept;
    [[nodiscard]] Frame readProvisional (const TapePlayback::ProvisionalLoop& loop, const zarn::GainTimeline& gains,
                                         std::int64_t& cursor, std::int64_t now) const noexcept;
    [[nodiscard]] Frame readNewTake (const TapePlayback::NewTake& take, double position, const zarn::GainTimeline& gains,
                                     std::int64_t& cursor, std::int64_t now) const noexcept;
    [[nodiscard]] Frame readTable (const zarn::LayerTable& table, TapePlayback& playback, double position, double speed) const noexcept;

    [[nodiscard]] float tablePeakAt (const zarn::LayerTable& table, double phase) const noexcept;
    [[nodiscard]] bool attackAhead (const zarn::LayerTable& table, const Geometry& g, double position, double advance) const noexcept;
    [[nodiscard]] zarn::TimeStretchStrategy* activeStrategy() const noexcept;

    TapeArray& tapes;
    std::array<zarn::TapeStore*, numTapes> stores;
    const InputHistory& history;
    const std::atomic<float>& globalPhaseOffset;
    Strategies strategies;

    double sampleRate = 48000.0;
    std::int32_t crossfade = 960;   // 20 ms
    std::int32_t blendLength = 1;   // 0.2 s: the varispeed blend after a tempo change
    std::int32_t lookAheadSpan = 0; // crossfade + 12 ms + 32 samples
    std::int32_t holdLimit = 1;     // 60 ms of held switch points at most
    BlockContext block;
    std::array<PlayState, numTapes> state {};
    std::array<OffsetServo, numTapes> servos {};
};
