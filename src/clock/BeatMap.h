#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

/** How beats and input-history samples related over the recent past: a ring of 16384
    segments, each a start sample, a start beat and the samples per beat from there on, so that
    a beat back in the history (the start of a take, the line of a capture) turns into the
    exact input sample even across tempo changes.

    Only the audio thread writes (append, warp); the time-stretch worker may look beats up at
    the same time, so every field is an atomic (relaxed: a lookup that races a warp may answer
    from either side of it, never from torn values). */
class BeatMap final
{
public:
    static constexpr std::int64_t ringSize = 16384;

    struct Segment
    {
        std::int64_t startSample = 0;
        double startBeat = 0.0;
        double samplesPerBeat = 1.0;
    };

    BeatMap() = default;
    BeatMap (const BeatMap&) = delete;
    BeatMap& operator= (const BeatMap&) = delete;

    /** Allocates the ring when it has none and empties it. Not on the audio thread (the
        first call allocates); the audio thread must not run meanwhile. Returns false when the
        memory cannot be had (the map then stays empty and unusable). */
    bool reset();

    /** Frees the ring. Not on the audio thread. */
    void release() noexcept;

    [[nodiscard]] bool isAllocated() const noexcept { return segments != nullptr; }

    /** Segments ever written. Any thread. */
    [[nodiscard]] std::int64_t written() const noexcept { return writtenCount.load (std::memory_order_acquire); }

    /** Segment number n (n modulo the ring); n must be below written(). Any thread. */
    [[nodiscard]] Segment segment (std::int64_t n) const noexcept;

    /** Audio thread only. Appends a segment from startSample on. Wait-free. */
    void append (std::int64_t startSample, double startBeat, double samplesPerBeat) noexcept;

    /** Audio thread only. Appends a segment unless the newest one already predicts this
        block's start to within half a sample at the same samples per beat. */
    void appendIfChanged (std::int64_t startSample, double startBeat, double samplesPerBeat) noexcept;

    /** Audio thread only. Maps every beat still in the ring through x → x × ratio + offset
        (samples per beat divide by ratio), so the map follows a re-timing of the beat grid. */
    void warp (double ratio, double offset) noexcept;

    /** The input-history sample at which beat lies, as seen at sampleNow with a history of
        historyLength samples; false when no segment answers or the sample is older than the
        history holds. Any thread. */
    [[nodiscard]] bool sampleOfBeat (double beat, std::int64_t sampleNow, std::int64_t historyLength,
                                     std::int64_t& sample) const noexcept;

private:
    struct AtomicSegment
    {
        std::atomic<std::int64_t> startSample { 0 };
        std::atomic<double> startBeat { 0.0 };
        std::atomic<double> samplesPerBeat { 1.0 };
    };

    std::unique_ptr<AtomicSegment[]> segments;
    std::atomic<std::int64_t> writtenCount { 0 };
};
