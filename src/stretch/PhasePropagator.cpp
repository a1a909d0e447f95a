#include "stretch/PhasePropagator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn
{
namespace
{
constexpr float relativeThreshold = 1e-8f;     // bins 80 dB below the loudest are left alone
constexpr float unitLow = 1e-20f;              // rotations shorter or longer than these reset to 1
constexpr float unitHigh = 1e20f;
constexpr float onsetJump = 6.0f;              // power rise that restarts a bin in a reset window

constexpr double noiseOnsetStretch = 1.25;     // randomisation starts above this stretch …
constexpr double noiseFullSpan = 0.75;         // … and is complete at a stretch of 2
constexpr int ringOuter = 8;                   // tonal peak test: energy ±8 bins …
constexpr int ringInner = 2;                   // … without the peak's own ±2 bins
constexpr double tonalRatio = 6.0 / 12.0;      // peak above half the ring's mean energy
constexpr int maskReach = 62;                  // masking skirt of a tonal peak
constexpr double maskLevel = 0.6;
constexpr std::uint64_t seedMultiplier = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t seedStep = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t mixMultiplier = 0xBF58476D1CE4E5B9ull;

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
    heap.assign (3 * count, 0);
    done.assign (count, 1);
    cumPower.assign (count + 1, 0.0);
}

void PhasePropagator::propagate (const Frame& f) noexcept
{
    const int bins = f.bins;
    const int first = f.firstBin;
    const int last = f.lastBin;
    const float* power = f.power;
    const float* prevPower = f.prevPower;
    float* phaseRe = f.phaseRe;
    float* phaseIm = f.phaseIm;
    std::uint8_t* isDone = done.data();
    std::uint64_t* queue = heap.data();
    std::size_t queued = 0;

    float loudest = 0.0f;
    for (int k = 0; k < bins; ++k)
        loudest = std::max (loudest, std::max (power[k], prevPower[k]));
    const float threshold = relativeThreshold * loudest;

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

    auto settle = [&] (int k) noexcept {
        isDone[k] = 1;
        --pending;
        queue[queued++] = makeKey (power[k], k + bins);
    };

    // Bins around the crossover follow the lower band.
    if (f.lockRe != nullptr)
    {
        for (int k = f.lockFirstBin; k <= f.lockLastBin; ++k)
        {
            phaseRe[k] = f.lockRe[k * f.lockStride];
            phaseIm[k] = f.lockIm[k * f.lockStride];
            if (! isDone[k])
                settle (k);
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
                settle (k);
            }
        }
    }

    // Previous-frame entries of bins that are already settled could only ever be skipped.
    for (int k = first; k <= last; ++k)
        if (! isDone[k] && prevPower[k] > threshold)
            queue[queued++] = makeKey (prevPower[k], k);

    std::make_heap (queue, queue + queued);

    auto push = [&] (int k) noexcept {
        queue[queued++] = makeKey (power[k], k + bins);
        std::push_heap (queue, queue + queued);
    };

    while (pending > 0)
    {
        if (queued == 0)
        {
            // An island that was silent in the previous frame: start it from its loudest bin.
            int best = -1;
            for (int k = first; k <= last; ++k)
                if (! isDone[k] && (best < 0 || power[k] > power[best]))
                    best = k;
            phaseRe[best] = 1.0f;
            phaseIm[best] = 0.0f;
            isDone[best] = 1;
            --pending;
            push (best);
            continue;
        }

        std::pop_heap (queue, queue + queued);
        const auto index = static_cast<int> (queue[--queued] & 0xffffffffu);

        if (index < bins)
        {
            if (! isDone[index])
            {
                advanceInPlace (phaseRe[index], phaseIm[index], f.advanceRe[index], f.advanceIm[index]);
                isDone[index] = 1;
                --pending;
                push (index);
            }
            continue;
        }

        const int k = index - bins;
        for (const int neighbour : { k - 1, k + 1 })
        {
            if (neighbour >= first && neighbour <= last && ! isDone[neighbour])
            {
                phaseRe[neighbour] = phaseRe[k];
                phaseIm[neighbour] = phaseIm[k];
                isDone[neighbour] = 1;
                --pending;
                push (neighbour);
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
        const float angle = (static_cast<float> (u) * 0x1p-23f - 1.0f) * static_cast<float> (amount)
                            * static_cast<float> (amountOfStretch) * static_cast<float> (M_PI);
        const float c = std::cos (angle);
        const float s = std::sin (angle);
        const float re = f.phaseRe[k];
        const float im = f.phaseIm[k];
        f.phaseRe[k] = re * c - im * s;
        f.phaseIm[k] = re * s + im * c;
    }
}
} // namespace zarn
