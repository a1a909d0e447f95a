#include "stretch/PhasePropagator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zarn
{
namespace
{
constexpr float relativeThreshold = 1e-8f; // bins 80 dB below the loudest are left alone
constexpr float unitLow = 1e-20f;          // rotations shorter or longer than these reset to 1
constexpr float unitHigh = 1e20f;
constexpr float onsetJump = 6.0f;             // power rise that restarts a bin in a reset window
constexpr std::size_t smallestRadixSort = 96; // fewer keys sort faster by comparison

constexpr double noiseOnsetStretch = 1.25; // randomisation starts above this stretch …
constexpr double noiseFullSpan = 0.75;     // … and is complete at a stretch of 2
constexpr int ringOuter = 8;               // tonal peak test: energy ±8 bins …
constexpr int ringInner = 2;               // … without the peak's own ±2 bins
constexpr double tonalRatio = 6.0 / 12.0;  // peak above half the ring's mean energy
constexpr int maskReach = 62;              // masking skirt of a tonal peak
constexpr double maskLevel = 0.6;
constexpr std::uint64_t seedMultiplier = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t seedStep = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t mixMultiplier = 0xBF58476D1CE4E5B9ull;

inline std::int32_t floatBits (float x) noexcept
{
    std::int32_t bits = 0;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

std::uint64_t makeKey (float power, int index) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &power, sizeof (bits));
    return (static_cast<std::uint64_t> (bits) << 32) | static_cast<std::uint32_t> (index);
}

/** z / |z| when |z| is in a sane range, else 1 + 0i. */
void unitInPlace (float& re, float& im) noexcept
{
    const float magnitude = std::sqrt (re * re + im * im);
    if (magnitude > unitLow && magnitude < unitHigh)
    {
        re /= magnitude;
        im /= magnitude;
    }
    else
    {
        re = 1.0f;
        im = 0.0f;
    }
}

void advanceInPlace (float& re, float& im, float advanceRe, float advanceIm) noexcept
{
    const float newRe = re * advanceRe - im * advanceIm;
    const float newIm = re * advanceIm + im * advanceRe;
    re = newRe;
    im = newIm;
    unitInPlace (re, im);
}
} // namespace

void PhasePropagator::prepare (int bins)
{
    const auto count = static_cast<std::size_t> (std::max (bins, 0));
    ranking.keys.assign (count, 0);
    ranking.valid = false;
    previousRanking.keys.assign (count, 0);
    previousRanking.valid = false;
    sortScratch.assign (count, 0);
    rankOfBin.assign (count, 0);
    waiting.assign ((count + 63) / 64, 0);
    done.assign (count, 1);
    cumPower.assign (count + 1, 0.0);
}

void PhasePropagator::rankFrame (const float* power, int firstBin, int lastBin) noexcept
{
    std::swap (ranking, previousRanking);
    rank (ranking, power, firstBin, lastBin);
}

void PhasePropagator::rank (Ranking& target, const float* power, int firstBin, int lastBin) noexcept
{
    target.firstBin = firstBin;
    target.lastBin = lastBin;
    target.valid = lastBin >= firstBin && lastBin < static_cast<int> (target.keys.size()) && firstBin >= 0;
    if (! target.valid)
        return;

    const auto count = static_cast<std::size_t> (lastBin - firstBin + 1);
    std::uint64_t* keys = target.keys.data();
    for (int k = firstBin; k <= lastBin; ++k)
        keys[k - firstBin] = makeKey (power[k], k);

    if (count < smallestRadixSort)
    {
        std::sort (keys, keys + count);
        return;
    }

    // Least significant digit first over the power bits, one byte at a time. The keys arrive in
    // bin order and every pass is stable, so equal powers stay in bin order: the result is the
    // ascending order of the whole keys.
    std::array<std::array<std::uint32_t, 256>, 4> histograms {};
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto bits = static_cast<std::uint32_t> (keys[i] >> 32);
        for (std::size_t digit = 0; digit < 4; ++digit)
            ++histograms[digit][(bits >> (8 * digit)) & 0xffu];
    }

    std::uint64_t* from = keys;
    std::uint64_t* to = sortScratch.data();
    for (std::size_t digit = 0; digit < 4; ++digit)
    {
        auto& histogram = histograms[digit];
        if (histogram[(static_cast<std::uint32_t> (from[0] >> 32) >> (8 * digit)) & 0xffu] == count)
            continue; // every key has the same byte here

        std::uint32_t offset = 0;
        for (auto& bucket : histogram)
        {
            const std::uint32_t size = bucket;
            bucket = offset;
            offset += size;
        }
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto byte = (static_cast<std::uint32_t> (from[i] >> 32) >> (8 * digit)) & 0xffu;
            to[histogram[byte]++] = from[i];
        }
        std::swap (from, to);
    }
    if (from != keys)
        std::copy (from, from + count, keys);
}

void PhasePropagator::propagate (const Frame& f) noexcept
{
    const int bins = f.bins;
    const int first = f.firstBin;
    const int last = f.lastBin;
    if (last < first)
        return;

    const float* power = f.power;
    const float* prevPower = f.prevPower;
    float* phaseRe = f.phaseRe;
    float* phaseIm = f.phaseIm;
    std::uint8_t* isDone = done.data();

    // Rankings that do not belong to this range are made afresh.
    auto matches = [&] (const Ranking& r)
    { return r.valid && r.firstBin == first && r.lastBin == last; };
    if (! matches (ranking))
        rank (ranking, power, first, last);
    if (! matches (previousRanking))
        rank (previousRanking, prevPower, first, last);

    // Powers are not negative, so their bit patterns order like their values: the largest is
    // found with integer maxima, which vectorise.
    std::int32_t loudestBits = 0;
    for (int k = 0; k < bins; ++k)
        loudestBits = std::max (loudestBits, std::max (floatBits (power[k]), floatBits (prevPower[k])));
    float loudest = 0.0f;
    std::memcpy (&loudest, &loudestBits, sizeof (loudest));
    const float threshold = relativeThreshold * loudest;
    const auto thresholdBits = static_cast<std::uint32_t> (makeKey (threshold, 0) >> 32);

    // The bins are visited in the order of one priority queue of (power, index) keys holding
    // the previous frame's entries (index k) and this frame's entries (index k + bins), largest
    // key first. Every key is known up front, only not when this frame's entry of a bin joins:
    // the previous entries are walked in their ranked order, and this frame's waiting entries
    // are bits in a set ordered by rank. At equal power this frame's entry comes first, as its
    // index is larger.
    const std::size_t count = static_cast<std::size_t> (last - first + 1);
    const std::uint64_t* ranked = ranking.keys.data();
    const std::uint64_t* previousRanked = previousRanking.keys.data();
    std::int32_t* rankOf = rankOfBin.data();
    for (std::size_t r = 0; r < count; ++r)
        rankOf[ranked[r] & 0xffffffffu] = static_cast<std::int32_t> (r);

    std::uint64_t* waitingWords = waiting.data();
    const auto wordCount = static_cast<std::ptrdiff_t> ((count + 63) / 64);
    std::fill (waitingWords, waitingWords + wordCount, std::uint64_t (0));
    std::ptrdiff_t topWord = -1;

    auto settle = [&] (int k) noexcept
    {
        isDone[k] = 1;
        const auto r = static_cast<std::ptrdiff_t> (rankOf[k]);
        waitingWords[r >> 6] |= std::uint64_t (1) << (r & 63);
        topWord = std::max (topWord, r >> 6);
    };

    // Rank of the loudest waiting entry, or -1.
    auto topWaiting = [&]() noexcept -> std::ptrdiff_t
    {
        while (topWord >= 0 && waitingWords[topWord] == 0)
            --topWord;
        if (topWord < 0)
            return -1;
        return topWord * 64 + 63 - __builtin_clzll (waitingWords[topWord]);
    };

    // Seeding: quiet bins simply advance; the others wait for their turn.
    int pending = 0;
    for (int k = first; k <= last; ++k)
    {
        if (power[k] > threshold)
        {
            isDone[k] = 0;
            ++pending;
        }
        else
        {
            isDone[k] = 1;
            advanceInPlace (phaseRe[k], phaseIm[k], f.advanceRe[k], f.advanceIm[k]);
        }
    }

    // Bins around the crossover follow the lower band.
    if (f.lockRe != nullptr)
    {
        for (int k = std::max (f.lockFirstBin, first); k <= std::min (f.lockLastBin, last); ++k)
        {
            phaseRe[k] = f.lockRe[k * f.lockStride];
            phaseIm[k] = f.lockIm[k * f.lockStride];
            if (! isDone[k])
            {
                --pending;
                settle (k);
            }
        }
    }

    if (f.inResetWindow)
    {
        for (int k = first; k <= last; ++k)
        {
            if (! isDone[k] && power[k] > onsetJump * f.onsetPower[k])
            {
                phaseRe[k] = 1.0f;
                phaseIm[k] = 0.0f;
                --pending;
                settle (k);
            }
        }
    }

    // Previous-frame entries above the threshold, largest first; entries of settled bins could
    // only ever be skipped.
    auto nextPrevious = static_cast<std::ptrdiff_t> (count) - 1;
    std::ptrdiff_t islandScan = static_cast<std::ptrdiff_t> (count) - 1;

    while (pending > 0)
    {
        while (nextPrevious >= 0)
        {
            const auto key = previousRanked[nextPrevious];
            if (static_cast<std::uint32_t> (key >> 32) <= thresholdBits)
                nextPrevious = -1; // the rest lie at or below the threshold: never queued
            else if (isDone[key & 0xffffffffu])
                --nextPrevious;
            else
                break;
        }

        const std::ptrdiff_t waitingRank = topWaiting();

        if (waitingRank < 0 && nextPrevious < 0)
        {
            // An island that was silent in the previous frame: start it from its loudest bin,
            // the lowest of equally loud ones.
            while (isDone[ranked[islandScan] & 0xffffffffu])
                --islandScan;
            const auto loudestBits = ranked[islandScan] >> 32;
            std::ptrdiff_t choice = islandScan;
            for (std::ptrdiff_t r = islandScan - 1; r >= 0 && (ranked[r] >> 32) == loudestBits; --r)
                if (! isDone[ranked[r] & 0xffffffffu])
                    choice = r;
            const auto k = static_cast<int> (ranked[choice] & 0xffffffffu);
            phaseRe[k] = 1.0f;
            phaseIm[k] = 0.0f;
            --pending;
            settle (k);
            continue;
        }

        const bool takeWaiting = waitingRank >= 0 && (nextPrevious < 0 || (ranked[waitingRank] >> 32) >= (previousRanked[nextPrevious] >> 32));
        if (! takeWaiting)
        {
            // The bin's own previous phase, advanced by its measured turn.
            const auto k = static_cast<int> (previousRanked[nextPrevious--] & 0xffffffffu);
            advanceInPlace (phaseRe[k], phaseIm[k], f.advanceRe[k], f.advanceIm[k]);
            --pending;
            settle (k);
            continue;
        }

        // A settled bin hands its rotation to the neighbours that are still waiting.
        waitingWords[waitingRank >> 6] &= ~(std::uint64_t (1) << (waitingRank & 63));
        const auto k = static_cast<int> (ranked[waitingRank] & 0xffffffffu);
        for (const int neighbour : { k - 1, k + 1 })
        {
            if (neighbour >= first && neighbour <= last && ! isDone[neighbour])
            {
                phaseRe[neighbour] = phaseRe[k];
                phaseIm[neighbour] = phaseIm[k];
                --pending;
                settle (neighbour);
            }
        }
    }
}

void PhasePropagator::randomiseNoise (const Frame& f, const Noise& noise) noexcept
{
    const int bins = f.bins;
    const float* power = f.power;

    const double stretch = noise.lastCentre == noise.centre
                               ? noiseOnsetStretch + noiseFullSpan
                               : noise.hop / std::abs (static_cast<double> (noise.centre - noise.lastCentre));
    const double amountOfStretch = std::clamp ((stretch - noiseOnsetStretch) / noiseFullSpan, 0.0, 1.0);
    if (amountOfStretch <= 0.0)
        return;

    cumPower[0] = 0.0;
    for (int k = 0; k < bins; ++k)
        cumPower[static_cast<std::size_t> (k + 1)] = cumPower[static_cast<std::size_t> (k)] + power[k];

    std::uint8_t* isDone = done.data();
    float* mask = noise.mask;
    std::fill (isDone, isDone + bins, std::uint8_t (0));
    std::fill (mask, mask + bins, 0.0f);

    auto sumOver = [&] (int from, int to) { // inclusive, clipped to the spectrum
        from = std::max (from, 0);
        to = std::min (to, bins - 1);
        return cumPower[static_cast<std::size_t> (to + 1)] - cumPower[static_cast<std::size_t> (from)];
    };

    // Tonal peaks and the bins they mask keep their phases.
    for (int k = 1; k < bins - 1; ++k)
    {
        if (! (power[k - 1] <= power[k] && power[k] >= power[k + 1]))
            continue;

        const double ring = sumOver (k - ringOuter, k + ringOuter) - sumOver (k - ringInner, k + ringInner);
        if (! (power[k] > ring * tonalRatio))
            continue;

        for (int j = std::max (k - ringInner, 0); j <= std::min (k + ringInner, bins - 1); ++j)
            isDone[j] = 1;

        for (int m = 0; m < maskReach; ++m)
        {
            const double falloff = static_cast<double> (m + 3);
            const auto level = static_cast<float> (maskLevel * power[k] / (falloff * falloff * falloff * falloff * falloff * falloff));
            if (k - 3 - m >= 0)
                mask[k - 3 - m] += level;
            if (k + 3 + m < bins)
                mask[k + 3 + m] += level;
        }
    }

    for (int k = 0; k < bins; ++k)
        if (mask[k] >= power[k])
            isDone[k] = 1;

    std::uint64_t seed = static_cast<std::uint64_t> (noise.centre) * seedMultiplier;
    for (int k = 0; k < bins; ++k, seed += seedStep)
    {
        if (isDone[k])
            continue;

        double amount = 1.0;
        if (noise.noiseFromHz > 0.0)
        {
            const double octaves = std::log2 (std::max (1.0, k * noise.binHz) / noise.noiseFromHz);
            if (octaves <= 0.0)
                continue;
            amount = std::min (1.0, octaves);
        }

        std::uint64_t x = (seed ^ (seed >> 29)) * mixMultiplier;
        const auto u = static_cast<std::uint32_t> ((x ^ (x >> 32)) & 0xFFFFFFu);
        const float angle = (static_cast<float> (u) * 0x1p-23f - 1.0f) * static_cast<float> (amount) * static_cast<float> (amountOfStretch) * static_cast<float> (M_PI);
        const float c = std::cos (angle);
        const float s = std::sin (angle);
        const float re = f.phaseRe[k];
        const float im = f.phaseIm[k];
        f.phaseRe[k] = re * c - im * s;
        f.phaseIm[k] = re * s + im * c;
    }
}
} // namespace zarn
