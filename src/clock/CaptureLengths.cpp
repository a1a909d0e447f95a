/*
 * Builds the ascending list of loop lengths for a meter from four fixed-size lists and joins them.
 * Finer fractions and bar fractions are read in reverse to make them ascend, and doublings and bar
 * multiples are read as they were built. Each list and the result stop taking values at
 * CaptureLengths::capacity, so nothing allocates. longestCaptureBeats turns a history length into
 * the beats it holds at TempoRules::minimum, with one second of samples kept back.
 */
#include "clock/CaptureLengths.h"

#include "core/TempoRules.h"

#include <cmath>

namespace
{
constexpr double tolerance = 1.0e-9;           // beats: lengths this close to a limit count as inside it
constexpr double shortestLength = 0.015624999; // 1/64 beat, less a hair so that 1/64 itself is listed
constexpr int maxBarFractions = 4;
// Bar counts offered, each kept only when the length does not pass the maximum.
constexpr int barMultiples[] { 1, 2, 4, 8, 16, 32 };

/** A short list that never allocates. */
struct List
{
    std::array<double, CaptureLengths::capacity> values {};
    int count = 0;

    void append (double v) noexcept
    {
        if (count < CaptureLengths::capacity)
            values[static_cast<std::size_t> (count++)] = v;
    }

    // first and last assume a non-empty list; every caller checks count first.
    [[nodiscard]] double first() const noexcept { return values[0]; }
    [[nodiscard]] double last() const noexcept { return values[static_cast<std::size_t> (count - 1)]; }
};
} // namespace

CaptureLengths captureLengthCandidates (double beatsPerBar, double beatUnit, bool compound, double maximumBeats) noexcept
{
    if (! std::isfinite (beatsPerBar) || ! std::isfinite (beatUnit))
        return {};

    // Lengths up to tolerance above the maximum or below the bar still count as inside.
    const auto most = maximumBeats + tolerance;
    const auto belowBar = beatsPerBar - tolerance;

    // Fractions of the bar, largest first: for a compound meter the dotted beat, then the beat.
    List fractions;
    // Starts at two beats, or three for compound, and halves until it is under the bar: in 2/4 the
    // bar is 2, so 2.0 halves to 1.0; in 6/8 it is 1.5 against a 3-beat bar.
    auto g = (compound ? 3.0 : 2.0) * beatUnit;
    while (g >= belowBar && g >= shortestLength)
        g /= 2.0;

    while (g >= shortestLength)
    {
        if (g <= most)
        {
            fractions.append (g);
            if (fractions.count == maxBarFractions)
                break;
        }
        // In a compound meter the dotted beat (3 × beatUnit) is followed by the beat itself, then
        // halving: 6/8 gives 1.5, 0.5, 0.25, 0.125.
        g = compound && std::abs (g - 3.0 * beatUnit) < tolerance ? beatUnit : g / 2.0;
    }

    List multiples;
    for (const auto k : barMultiples)
    {
        // In 4/4 this gives 4, 8, 16, 32, 64 and 128 beats, each cut at the maximum.
        const auto length = k * beatsPerBar;
        if (length >= shortestLength && length <= most)
            multiples.append (length);
    }

    // Doublings below the bar, while the bar's multiples left room.
    List doublings;
    const auto listed = [&]
    { return fractions.count + multiples.count + doublings.count; };
    // Starts at twice the largest fraction: in 5/4 the fractions are 2, 1, 0.5 and 0.25, so 4 is
    // offered; in 4/4 that length would be 4, which is not below the bar, so none are added.
    auto h = 2.0 * (fractions.count > 0 ? fractions.first() : beatUnit);
    while (listed() < CaptureLengths::capacity && h <= most && h < belowBar && h >= shortestLength)
    {
        doublings.append (h);
        h *= 2.0;
    }

    // Finer fractions fill the list; they are offered whatever the maximum.
    List finer;
    // Slots left once fractions, multiples and doublings are counted against the ten.
    const auto room = CaptureLengths::capacity - listed();
    if (room > 0)
    {
        // Halving continues below the smallest fraction with no check against the maximum.
        auto f = (fractions.count > 0 ? fractions.last() : beatUnit) / 2.0;
        while (f >= shortestLength && finer.count < room)
        {
            finer.append (f);
            f /= 2.0;
        }
    }

    CaptureLengths result;
    const auto put = [&result] (double v)
    {
        if (result.count < CaptureLengths::capacity)
            result.lengths[static_cast<std::size_t> (result.count++)] = v;
    };

    // Both halving lists were built largest first, so they are read backwards, finer ones before
    // the fractions, to keep the result ascending.
    for (auto i = finer.count - 1; i >= 0; --i)
        put (finer.values[static_cast<std::size_t> (i)]);
    for (auto i = fractions.count - 1; i >= 0; --i)
        put (fractions.values[static_cast<std::size_t> (i)]);
    for (auto i = 0; i < doublings.count; ++i)
        put (doublings.values[static_cast<std::size_t> (i)]);
    for (auto i = 0; i < multiples.count; ++i)
        put (multiples.values[static_cast<std::size_t> (i)]);

    return result;
}

double longestCaptureBeats (std::int64_t historySamples, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0))
        return 0.0;

    // One second of samples is kept back, rounded to whole samples; a shorter history gives a
    // negative value.
    const auto usable = static_cast<double> (historySamples - std::llround (sampleRate));
    // Seconds of usable history times beats per second at the lowest tempo.
    return usable / sampleRate * TempoRules::minimum / 60.0;
}
