/*
 * Keeps gain changes as a ring of ramps, each holding a position with a from and a to gain, and
 * answers the gain at any position. append writes a slot and then publishes the new count with
 * release; gainAt reads the count with acquire, so every slot below it has been written. The slots
 * themselves are relaxed atomics. gainAt searches only the newest searchedEntries ramps, starting
 * from an optional caller cursor. reset clears every slot, sets the count to zero and sets the
 * ramp length from the sample rate.
 */
#include "memory/GainTimeline.h"

#include <algorithm>
#include <cmath>

namespace zarn
{
namespace
{
constexpr double rampSeconds = 0.005; // 5 ms gain ramps
constexpr double defaultSampleRate = 48000.0;
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

GainTimeline::GainTimeline()
    : entries (std::make_unique<Slot[]> (static_cast<std::size_t> (capacity)))
{
    reset (defaultSampleRate);
}

void GainTimeline::reset (double sampleRate) noexcept
{
    for (std::int64_t i = 0; i < capacity; ++i)
        store (i, {});

    // For example, 5 ms at 48 kHz is 240 samples; the length is never below 1.
    rampSamples = std::max<std::int64_t> (1, static_cast<std::int64_t> (std::floor (rampSeconds * sampleRate)));
    count.exchange (0);
    lastPosition = 0;
    currentGain = 1.0f;
}

void GainTimeline::store (std::int64_t n, GainRamp ramp) noexcept
{
    // Indexes wrap modulo capacity, so entry n overwrites entry n − capacity.
    auto& slot = entries[static_cast<std::size_t> (n % capacity)];
    slot.position.store (ramp.position, relaxed);
    slot.from.store (ramp.from, relaxed);
    slot.to.store (ramp.to, relaxed);
}

GainTimeline::GainRamp GainTimeline::entry (std::int64_t n) const noexcept
{
    const auto& slot = entries[static_cast<std::size_t> (n % capacity)];
    return { slot.position.load (relaxed), slot.from.load (relaxed), slot.to.load (relaxed) };
}

void GainTimeline::append (std::int64_t position, float gain) noexcept
{
    auto n = count.load (relaxed);
    // A position that goes backwards drops every ramp and starts again with one flat entry.
    if (position < lastPosition)
        n = 0; // the position went backwards: start again
    lastPosition = position;

    if (n == 0)
    {
        store (0, { position, gain, gain });
        currentGain = gain;
        count.store (1, std::memory_order_release);
        return;
    }

    // An unchanged gain adds no ramp.
    if (gain == currentGain)
        return;

    // The new ramp starts from the gain reached so far on the last one.
    const auto last = entry (n - 1);
    // A ramp that starts before the last one has finished begins at that ramp's current value.
    // Example: a 0 → 1 ramp over 240 samples, interrupted 60 samples in, gives from = 0.25.
    const auto d = position - last.position;
    float from = last.to;
    if (d <= 0)
        from = last.from;
    else if (d < rampSamples)
        from = last.from + static_cast<float> (d) * (last.to - last.from) / static_cast<float> (rampSamples);

    store (n, { position, from, gain });
    currentGain = gain;
    count.store (n + 1, std::memory_order_release);
}

float GainTimeline::evaluate (const GainRamp& ramp, std::int64_t position) const noexcept
{
    // The d + 1 means a ramp's first sample already takes one step. With 240 samples, d = 0 gives
    // 1/240 of the change, and d = 239 reaches the target.
    const auto d = position - ramp.position;
    if (d < 0)
        return ramp.from;
    if (d + 1 < rampSamples)
        return ramp.from + static_cast<float> (d + 1) * (ramp.to - ramp.from) / static_cast<float> (rampSamples);
    return ramp.to;
}

float GainTimeline::gainAt (std::int64_t position, std::int64_t* cursor) const noexcept
{
    const auto n = count.load (std::memory_order_acquire);
    if (n == 0)
        return 1.0f;

    // Only the newest searchedEntries ramps are searched.
    const auto oldest = n <= searchedEntries ? 0 : n - searchedEntries;
    std::int64_t found = -1;

    // A cursor inside that range and not past the position is reused and then walked forward,
    // which avoids the binary search when positions only increase.
    if (cursor != nullptr && *cursor >= oldest && *cursor < n && position >= entry (*cursor).position)
    {
        found = *cursor;
    }
    else
    {
        // The last entry at or before the position; the first of the range when all lie after it.
        auto low = oldest;
        auto high = n - 1;
        // When every searched ramp lies after the position, the oldest is used, and evaluate
        // returns its from gain.
        found = oldest;
        while (low <= high)
        {
            const auto middle = low + (high - low) / 2;
            if (entry (middle).position <= position)
            {
                found = middle;
                low = middle + 1;
            }
            else
            {
                high = middle - 1;
            }
        }
    }

    // Moves on to the last ramp that starts at or before the position, including ramps appended
    // after the cursor was stored.
    while (found + 1 < n && entry (found + 1).position <= position)
        ++found;

    if (cursor != nullptr)
        *cursor = found;

    return evaluate (entry (found), position);
}
} // namespace zarn
