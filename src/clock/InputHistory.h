#pragma once

#include "clock/BeatMap.h"

#include <atomic>
#include <cstdint>

/** The input history that Capture and the recorder cut loops from: two channel arrays of the
    recent input (the recording buffer), addressed by absolute sample position modulo its
    length, and the beat map that turns beats back into those positions.

    The arrays come straight from the operating system (they are large). They are replaced
    only while the audio thread is stopped; the length is published with an atomic exchange
    before and after, so no reader ever sees a length larger than the arrays. */
class InputHistory final
{
public:
    InputHistory() = default;
    ~InputHistory();

    InputHistory (const InputHistory&) = delete;
    InputHistory& operator= (const InputHistory&) = delete;

    /** Releases the arrays, then allocates int (seconds × sampleRate) samples per channel
        when that is more than 1. Returns false (no arrays, length 0) when the memory cannot be
        had; a length of 0 or 1 leaves no arrays and returns true. Never on the audio thread. */
    bool allocate (double seconds, double sampleRate);

    /** Frees both arrays and the beat map's storage. Never on the audio thread. */
    void release() noexcept;

    /** Takes over the arrays of another history (the recording-buffer swap); the other one
        gets this one's old arrays, to be released after the swap. Audio thread stopped. */
    void swapArrays (InputHistory& other) noexcept;

    /** Samples per channel; 0 means no history. Any thread. */
    [[nodiscard]] std::int64_t length() const noexcept { return publishedLength.load(); }

    /** Channel arrays (null without a history). Written by the audio thread only. */
    [[nodiscard]] float* left() noexcept { return channels[0]; }
    [[nodiscard]] float* right() noexcept { return channels[1]; }
    [[nodiscard]] const float* left() const noexcept { return channels[0]; }
    [[nodiscard]] const float* right() const noexcept { return channels[1]; }

    /** The array index of an absolute sample position. */
    [[nodiscard]] std::int64_t indexOf (std::int64_t position) const noexcept
    {
        const auto l = capacity;
        if (l <= 0)
            return 0;
        // Positions are never negative in use; one division is a good part of a frame's cost.
        return position >= 0 ? position % l : ((position % l) + l) % l;
    }

    BeatMap beatMap;

private:
    void releaseArrays() noexcept;

    float* channels[2] { nullptr, nullptr };
    std::int64_t capacity = 0;
    std::atomic<std::int64_t> publishedLength { 0 };
};
