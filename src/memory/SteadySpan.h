#pragma once

#include "memory/Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace zarn
{
/** One input sample of a tape, as the tape render hands it to the worker. */
struct InputFrame
{
    double phase = 0.0; // loop phase 0..1
    double time = 0.0;  // beat time of the sample
    float inL = 0.0f;   // input after the tape's input gain
    float inR = 0.0f;
    float feedback = 1.0f;       // feedback applied to what the head passes
    double samplesPerBeat = 0.0; // live tempo; 0 or less: the store's
    std::int32_t generation = 0; // store generation the frame belongs to
    std::uint8_t reverse = 0;    // the tape plays reversed
    double pivot = 0.0;          // reverse pivot: a reversed frame's effective time is 2 × pivot − time
};

/** Frames of a loop that only plays on, reported by the render as one record instead of one
    InputFrame each: a run of a block's frames that carry no input, feedback at the unity line or
    above, and a read index that moves by the same step every frame (the table plays at its own
    tempo, the offsets rest, nothing jumps or turns). Each frame of the run is the InputFrame the
    render would have reported for it; SteadySpanFrames gives them back one by one, computed the
    same way as the render computes its read position, so they match it bit for bit.

    Trivially copyable: it travels through a ring from the audio thread to the worker. */
struct SteadySpan
{
    /** Feedback at or above it leaves what the write head passes as it is. */
    static constexpr float unityFeedback = 0.99999f;

    std::int64_t plainFramesBefore = 0; // frames the render had queued one by one before this run
    double blockStartBeat = 0.0;        // frame i of the block sits at blockStartBeat + i / samplesPerBeat
    double samplesPerBeat = 24000.0;
    double reportedSamplesPerBeat = 24000.0; // each frame's samplesPerBeat (the block's clock)
    double offset = 0.0;                     // the applied phase offsets, in beats
    double pivot = 0.0;                      // the reverse pivot
    double startBeat = 0.0;                  // the playing table's loop start ...
    double lengthBeats = 1.0;                // ... its length in beats (at least 1e-6) ...
    double length = 1.0;                     // ... and in samples
    double indexStep = 1.0;                  // what the read index moves per frame, in table samples
    double startIndex = 0.0;                 // the read index of the frame before the first
    float feedback = 1.0f;
    std::int32_t generation = 0;
    std::int32_t first = 0; // the block's frame of the first of the run
    std::int32_t count = 0;
    std::uint8_t reverse = 0;
    std::uint8_t startKnown = 0; // startIndex is the read index of a frame just played

    /** The beat of the block's frame i. */
    [[nodiscard]] static double beatOf (double blockStartBeat, int i, double samplesPerBeat) noexcept
    {
        return blockStartBeat + i / samplesPerBeat;
    }

    /** Where a frame at readPosition is heard: mirrored about the pivot while reversed
        (mirror = 2 × pivot). */
    [[nodiscard]] static double heardAt (double readPosition, bool reversed, double mirror) noexcept
    {
        return reversed ? mirror - readPosition : readPosition;
    }

    /** x − floor (x). */
    [[nodiscard]] static double fractionOf (double x) noexcept { return x - floorOf (x); }

    /** Where the clock puts a frame heard at heard, in samples into the table's loop. */
    [[nodiscard]] static double clockIndexAt (double heard, double startBeat, double lengthBeats, double length) noexcept
    {
        return fractionOf ((heard - startBeat) / lengthBeats) * length;
    }

    /** The read index (0 .. length) of a frame the clock puts at onClock samples into the
        loop: the last index (if known) moved on by step samples, unless that strays from the
        clock by more than a thousandth of a sample; then the clock's own place, on the nearest
        sample when it lies that close.

        At the table's own tempo the read index moves by exactly one sample per output sample,
        counted in samples rather than beats, so a loop comes back bit for bit however long it
        plays; it never strays from the clock by more than rounding. */
    [[nodiscard]] static double exactIndexAfter (double lastIndex, bool lastKnown, double onClock, double length, double step) noexcept
    {
        constexpr double drifting = 1.0e-3;  // samples the index may stray from the clock
        constexpr double onASample = 1.0e-6; // a place this close to a sample is that sample
        if (lastKnown)
        {
            auto next = lastIndex + step;
            // Away from the loop's ends the wrap takes nothing off (floor (next / length) is 0).
            if (! (next >= 1.0 && next < length - 1.0))
                next -= floorOf (next / length) * length;
            auto drift = std::abs (next - onClock);
            drift = std::min (drift, length - drift);
            if (drift <= drifting)
                return next < length ? next : next - length;
        }
        auto index = floorOf (onClock + 0.5);
        if (std::abs (onClock - index) > onASample)
            index = onClock;
        return index < length ? index : index - length;
    }
};

static_assert (std::is_trivially_copyable_v<SteadySpan>, "spans are copied between threads byte for byte");

/** The frames of a SteadySpan, in order: the one reader of a span keeps one of these and takes
    frames from it, as many at a time as it likes. A copy remembers where it stood. */
class SteadySpanFrames
{
public:
    SteadySpanFrames() = default;

    explicit SteadySpanFrames (const SteadySpan& spanToRead) noexcept
        : run (spanToRead), index (spanToRead.startIndex), known (spanToRead.startKnown != 0)
    {
    }

    [[nodiscard]] const SteadySpan& span() const noexcept { return run; }
    [[nodiscard]] std::int32_t taken() const noexcept { return frames; }
    [[nodiscard]] std::int32_t remaining() const noexcept { return run.count - frames; }

    /** Where the reader stands, to go back to when it takes a frame it then leaves. */
    struct Mark
    {
        double index = 0.0;
        bool known = false;
        std::int32_t frames = 0;
    };

    [[nodiscard]] Mark mark() const noexcept { return { index, known, frames }; }

    void backTo (const Mark& m) noexcept
    {
        index = m.index;
        known = m.known;
        frames = m.frames;
    }

    /** The frames not taken yet, as a span of their own. */
    [[nodiscard]] SteadySpan rest() const noexcept
    {
        auto left = run;
        left.first = run.first + frames;
        left.count = run.count - frames;
        left.startIndex = index;
        left.startKnown = (std::uint8_t) (known ? 1 : 0);
        return left;
    }

    /** Takes the next count frames at once (no more than remain), writing each one's read index
        and beat; their phase is index / span ().length. The same values as next () gives frame by
        frame, worked out where the clock puts every frame first, so that its divisions overlap.
        Returns how many were taken. */
    int take (int count, double* indexes, double* beats) noexcept
    {
        count = std::min (count, remaining());
        const auto mirror = 2.0 * run.pivot;
        for (int k = 0; k < count; ++k)
        {
            const auto beat = SteadySpan::beatOf (run.blockStartBeat, run.first + frames + k, run.samplesPerBeat);
            beats[k] = beat;
            indexes[k] = SteadySpan::clockIndexAt (SteadySpan::heardAt (beat + run.offset, run.reverse != 0, mirror), run.startBeat,
                                                   run.lengthBeats, run.length);
        }
        for (int k = 0; k < count; ++k)
        {
            index = SteadySpan::exactIndexAfter (index, known, indexes[k], run.length, run.indexStep);
            known = true;
            indexes[k] = index;
        }
        frames += count;
        return count;
    }

    /** The next frame, taken. Only while remaining () > 0. */
    InputFrame next() noexcept
    {
        const auto beat = SteadySpan::beatOf (run.blockStartBeat, run.first + frames, run.samplesPerBeat);
        const auto heard = SteadySpan::heardAt (beat + run.offset, run.reverse != 0, 2.0 * run.pivot);
        index = SteadySpan::exactIndexAfter (index, known, SteadySpan::clockIndexAt (heard, run.startBeat, run.lengthBeats, run.length),
                                             run.length, run.indexStep);
        known = true;
        ++frames;
        return { index / run.length, beat, 0.0f, 0.0f, run.feedback, run.reportedSamplesPerBeat, run.generation, run.reverse, run.pivot };
    }

private:
    SteadySpan run;
    double index = 0.0;
    bool known = false;
    std::int32_t frames = 0;
};
} // namespace zarn
