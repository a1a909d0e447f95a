/*
 * Keeps a fixed ring of tempo segments that the audio thread fills and rewrites and any thread
 * reads to turn a beat into an input-history sample. reset allocates and clears the ring, and
 * append does nothing until it has. append stores the three fields of the next slot and then
 * publishes the new count with a release store, which written() reads with acquire, so a reader
 * below written() sees the fields stored before that count. appendIfChanged skips segments the
 * newest one already predicts, and warp rescales every slot still held. sampleOfBeat walks back
 * from the newest segment until one covers the beat or the history runs out.
 */
#include "clock/BeatMap.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// The fields of a slot are ordered only by the release/acquire pair on writtenCount, so each field
// access on its own needs no ordering.
constexpr auto relaxed = std::memory_order_relaxed;
}

bool BeatMap::reset()
{
    if (segments == nullptr)
    {
        // Nothrow new gives null on failure instead of throwing, which lets reset report it.
        segments.reset (new (std::nothrow) AtomicSegment[static_cast<std::size_t> (ringSize)]);
        if (segments == nullptr)
        {
            // With no ring the count is cleared, so written() reports an empty map.
            writtenCount.store (0);
            return false;
        }
    }

    // Slots go back to their defaults; samplesPerBeat 1 keeps a divisor nonzero in a slot read
    // before it is written.
    for (std::int64_t i = 0; i < ringSize; ++i)
    {
        segments[static_cast<std::size_t> (i)].startSample.store (0, relaxed);
        segments[static_cast<std::size_t> (i)].startBeat.store (0.0, relaxed);
        segments[static_cast<std::size_t> (i)].samplesPerBeat.store (1.0, relaxed);
    }

    // Release, so a reader that sees count 0 also sees the cleared slots.
    writtenCount.store (0, std::memory_order_release);
    return true;
}

void BeatMap::release() noexcept
{
    writtenCount.store (0);
    segments.reset();
}

BeatMap::Segment BeatMap::segment (std::int64_t n) const noexcept
{
    // n modulo ringSize: segment 16385 reads slot 1. Only the last ringSize numbers still hold
    // their own values; older ones read whatever overwrote their slot.
    const auto& s = segments[static_cast<std::size_t> (n % ringSize)];
    return { s.startSample.load (relaxed), s.startBeat.load (relaxed), s.samplesPerBeat.load (relaxed) };
}

void BeatMap::append (std::int64_t startSample, double startBeat, double samplesPerBeat) noexcept
{
    if (segments == nullptr)
        return;

    // Relaxed is enough here because only the audio thread writes the count.
    const auto n = writtenCount.load (relaxed);
    auto& s = segments[static_cast<std::size_t> (n % ringSize)];
    s.startSample.store (startSample, relaxed);
    s.startBeat.store (startBeat, relaxed);
    s.samplesPerBeat.store (samplesPerBeat, relaxed);
    // The count goes last, with release, so a reader that acquires n + 1 also sees this slot's
    // three fields.
    writtenCount.store (n + 1, std::memory_order_release);
}

void BeatMap::appendIfChanged (std::int64_t startSample, double startBeat, double samplesPerBeat) noexcept
{
    const auto n = written();
    if (n > 0)
    {
        const auto last = segment (n - 1);
        // Beat the newest segment predicts at startSample: last {1000, 4.0, 500} and startSample
        // 2000 give 4 + 1000 / 500 = 6.0.
        const auto predicted = last.startBeat + static_cast<double> (startSample - last.startSample) / last.samplesPerBeat;
        // Beat error turned into samples at the new rate: predicted 6.0, startBeat 6.0005 and 500
        // samples per beat give 0.25, under half a sample.
        const auto errorSamples = std::abs (predicted - startBeat) * samplesPerBeat;
        // The rate must also match exactly, so any change of tempo, however small, gets its own
        // segment.
        if (errorSamples < 0.5 && last.samplesPerBeat == samplesPerBeat)
            return;
    }

    append (startSample, startBeat, samplesPerBeat);
}

void BeatMap::warp (double ratio, double offset) noexcept
{
    // The negated comparison also rejects a NaN ratio.
    if (segments == nullptr || ! (ratio > 0.0))
        return;

    const auto n = writtenCount.load (relaxed);
    // Only the last ringSize segments still have slots of their own.
    for (auto i = std::max<std::int64_t> (0, n - ringSize); i < n; ++i)
    {
        auto& s = segments[static_cast<std::size_t> (i % ringSize)];
        // The beat is scaled and shifted while the start sample stays put, so samplesPerBeat
        // divides by ratio to keep each segment's beats on the same samples.
        s.startBeat.store (s.startBeat.load (relaxed) * ratio + offset, relaxed);
        s.samplesPerBeat.store (s.samplesPerBeat.load (relaxed) / ratio, relaxed);
    }
}

bool BeatMap::sampleOfBeat (double beat, std::int64_t sampleNow, std::int64_t historyLength,
                            std::int64_t& sample) const noexcept
{
    const auto n = written();
    if (n == 0 || segments == nullptr)
        return false;

    // A sample the history no longer holds is as good as none: its audio was overwritten.
    const auto inHistory = [&] (std::int64_t s)
    { return sampleNow - s <= historyLength; };

    const auto newest = segment (n - 1);
    // Beats at or past the newest start are extrapolated at the newest rate, even beyond
    // sampleNow.
    if (beat >= newest.startBeat)
    {
        // Newest {10000, 8.0, 500} and beat 9.5 give 10000 + 750 = 10750.
        sample = newest.startSample + std::llround ((beat - newest.startBeat) * newest.samplesPerBeat);
        return inHistory (sample);
    }

    const auto oldest = std::max<std::int64_t> (0, n - ringSize);
    // The newest segment counts as running through sampleNow; each older one ends where its
    // successor starts.
    auto upperBound = sampleNow + 1;
    for (auto i = n - 1; i >= oldest; --i)
    {
        const auto s = segment (i);
        // Beats this segment spans up to its end: start 2000, end 3000 and 500 samples per beat
        // give 2.
        const auto coveredBeats = static_cast<double> (upperBound - s.startSample) / s.samplesPerBeat;
        if (beat >= s.startBeat && beat <= s.startBeat + coveredBeats)
        {
            sample = s.startSample + std::llround ((beat - s.startBeat) * s.samplesPerBeat);
            return inHistory (sample);
        }

        // A segment that began before the oldest sample the history holds is the last one
        // that can still answer (its later part may be in the history; nothing before it is).
        if (sampleNow - s.startSample > historyLength)
            return false;

        // The next older segment ends where this one starts.
        upperBound = s.startSample;
    }

    // Every segment still in the ring was tried without a match.
    return false;
}
