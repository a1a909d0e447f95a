#pragma once

#include <cstdint>
#include <memory>

namespace zarn
{
/** From the source position before end on, input plays at this rate (source samples per
    output sample, 0.05 to 20). */
struct RatePoint
{
    std::int64_t end = 0;
    double rate = 1.0;
};

/** Time-stretches input that is still arriving: each pushed block carries the rate at which it
    should play, and pull produces stretched output as far as the input received so far allows.

    Source positions count pushed samples: position 0 is the first sample pushed after prime;
    primed history lies at negative positions. The input is kept in a bounded history that is
    the vocoder's source window (at least 2.7 s, so the vocoder's look-back always fits), and a
    time map turns output time into source time segment by segment through up to maxRatePoints
    rate points, so every stretch of input plays at the rate it was pushed with.

    One worker job drives a stretcher; no locks. prepare allocates and prime may; push, pull and
    markEndOfInput never allocate. */
class LiveStretcher final
{
public:
    static constexpr int maxRatePoints = 64;

    /** The history holds at least this much input, and never less than this many samples. */
    static constexpr double historySeconds = 2.7;
    static constexpr std::int64_t smallestCapacity = 131072;

    /** 48 kHz, two channels, no engine: push and pull do nothing until prepared. */
    LiveStretcher();
    ~LiveStretcher();

    LiveStretcher (const LiveStretcher&) = delete;
    LiveStretcher& operator= (const LiveStretcher&) = delete;

    /** Makes a fresh live vocoder and an empty history for this rate and largest push and pull
        chunk. With fewer than 2 channels the left input serves as both. Allocates; throws
        std::bad_alloc. */
    void prepare (double sampleRate, int channels, int largestBlock);

    /** Restarts with no input and no rate points. When left is given, the last
        min (one second, count) samples become history before position 0, so the vocoder has
        something to look back on. Hands the history to the vocoder anew, which may allocate. */
    void prime (const float* left, const float* right, std::int64_t count);

    /** The vocoder's look-ahead in input samples: how much input must lie beyond a source time
        before output for it can be pulled. */
    [[nodiscard]] int latency() const noexcept;

    /** Appends min (n, largestBlock) samples (more are ignored) that should play at rate. Drops
        history the vocoder can no longer read to make room. Never allocates. */
    void push (const float* left, const float* right, int n, double rate) noexcept;

    /** Produces up to n samples into the outputs (only left with a single channel; right may
        then be nullptr) and, when times is given, the source time of each. Stops early when the
        input so far does not reach far enough (or, after markEndOfInput, when all of it has
        been played). Returns the samples produced. Never allocates. */
    int pull (float* left, float* right, double* times, int n) noexcept;

    /** No more input will come: pull plays to the end of what was pushed, reading silence
        beyond it, instead of waiting for look-ahead. */
    void markEndOfInput() noexcept;

    /** The source time that lies outputOffset output samples after the next one. */
    [[nodiscard]] double mapTime (double outputOffset) const noexcept;

    /** For tests and traces. */
    [[nodiscard]] std::int64_t capacity() const noexcept;
    [[nodiscard]] std::int64_t inputTotal() const noexcept;
    [[nodiscard]] double anchor() const noexcept;
    [[nodiscard]] int ratePointCount() const noexcept;
    [[nodiscard]] RatePoint ratePoint (int index) const noexcept;

private:
    struct State;
    std::unique_ptr<State> state; // stays put, so the vocoder's time map may point at it
};
} // namespace zarn
