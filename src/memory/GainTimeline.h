#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zarn
{
/** A tape's history of input-gain changes keyed by absolute sample position, so that a take
    can be read back later with the gain that applied at each of its samples.

    One writer (the audio thread appends a short ramp whenever the gain changes) and any number
    of readers on other threads; no locks. Readers look only at the newest 31,744 of the 32,768
    ring entries, so the writer can append 1,024 entries during a read before it overwrites
    anything that read may touch. */
class GainTimeline final
{
public:
    static constexpr std::int64_t capacity = 32768;
    static constexpr std::int64_t searchedEntries = 31744;

    /** One gain change: from starts at position and reaches to after the ramp. */
    struct GainRamp
    {
        std::int64_t position = 0;
        float from = 1.0f;
        float to = 1.0f;
    };

    /** Makes the storage and resets to a flat gain of 1.0 at 48 kHz. Throws std::bad_alloc. */
    GainTimeline();

    /** Back to a flat gain of 1.0; ramps last 5 ms at sampleRate. While no reader reads
        (prepare, sample-rate change). */
    void reset (double sampleRate) noexcept;

    /** Audio thread only, once per block: the block at position has the gain target. Writes
        an entry only when the target changed (or the position went backwards, which starts
        the timeline again). Wait-free; never allocates. */
    void append (std::int64_t position, float gain) noexcept;

    /** The gain at position. cursor carries the entry found from call to call while positions
        rise (-1 for none), so a reader walking through a take pays one search. Any thread. */
    [[nodiscard]] float gainAt (std::int64_t position, std::int64_t* cursor) const noexcept;

    /** Entries written since the last reset. Any thread. */
    [[nodiscard]] std::int64_t entryCount() const noexcept { return count.load (std::memory_order_acquire); }

    /** Length of every ramp in samples. */
    [[nodiscard]] std::int64_t rampLength() const noexcept { return rampSamples; }

    /** Entry number n (kept at n mod capacity). Any thread. */
    [[nodiscard]] GainRamp entry (std::int64_t n) const noexcept;

private:
    /** An entry's fields are atomics only so that a reader racing an overwrite is harmless. */
    struct Slot
    {
        std::atomic<std::int64_t> position { 0 };
        std::atomic<float> from { 1.0f };
        std::atomic<float> to { 1.0f };
    };

    void store (std::int64_t n, GainRamp ramp) noexcept;
    [[nodiscard]] float evaluate (const GainRamp& ramp, std::int64_t position) const noexcept;

    std::unique_ptr<Slot[]> entries;
    std::atomic<std::int64_t> count { 0 };
    std::int64_t rampSamples = 1;
    std::int64_t lastPosition = 0; // writer only
    float currentGain = 1.0f;      // writer only
};
} // namespace zarn
