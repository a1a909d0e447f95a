/*
 * Bends a frame's source time so that the span after an onset and the span before the next one
 * play at one source sample per output sample. The stretch of the gap between them runs faster or
 * slower to make up for those spans. apply folds looping time into the source, finds the
 * neighbouring onsets, sizes the spans from rate and speed, and uses either a ramped or a plain
 * piecewise-linear map. isFarFromOnset tells whether a frame centre lies more than half a frame
 * from every onset.
 */
#include "stretch/OnsetWarp.h"

#include <algorithm>
#include <cmath>

namespace zarn
{
namespace
{
constexpr double spanAfterOnsetSeconds = 0.01;           // attack kept unstretched (ramped warp)
constexpr double spanBeforeOnsetSeconds = 0.02;          // lead-in to the next onset kept unstretched
constexpr double plainSpanAfterOnsetSeconds = 0.03;      // attack span of the plain warp
constexpr double slowSpanRateLimit = 0.5;                // below this the spans shrink
constexpr double slowingRampShare = 0.19999999999999996; // 1 - 0.8: ramps run at 0.8 × the rate
constexpr double speedingRampShare = 0.25;               // ramps run at 1.25 × the rate
constexpr double plainSpanShareLimit = 0.6;              // plain warp: spans take at most 60 % of the gap
} // namespace

OnsetWarp::Result OnsetWarp::apply (double t, double speed, const std::vector<double>& onsets,
                                    std::int64_t length, bool looping, const Settings& settings) noexcept
{
    Result result;
    result.time = t;

    if (onsets.empty() || length <= 0)
        return result;

    const auto L = static_cast<double> (length);
    double fold = 0.0;
    if (looping)
    {
        // A looping t is folded into [0, L) and fold is added back at the end; a one-shot t
        // outside (0, L) is returned unwarped.
        fold = std::floor (t / L) * L;
        t -= fold;
    }
    else if (t <= 0.0 || t >= L)
    {
        return result;
    }

    // Neighbouring onsets h (last at or before t) and v (first after t).
    const auto next = std::upper_bound (onsets.begin(), onsets.end(), t);
    double h = 0.0;
    double v = 0.0;
    bool hIsOnset = true;
    bool vIsOnset = true;

    // Before the first onset, h is the last onset one loop earlier, or the source start, which
    // gets no attack span.
    if (next == onsets.begin())
    {
        if (looping)
        {
            h = onsets.back() - L;
        }
        else
        {
            h = 0.0; // the source start is no onset
            hIsOnset = false;
        }
    }
    else
    {
        h = *(next - 1);
    }

    if (next == onsets.end())
    {
        if (looping)
        {
            v = onsets.front() + L;
        }
        else
        {
            v = L;
            vIsOnset = false;
        }
    }
    else
    {
        v = *next;
    }

    const double R = settings.sampleRate;
    const double g = speed;
    double before = vIsOnset ? R * spanBeforeOnsetSeconds : 0.0;

    const bool shrinkSpans = settings.slowSpanScaling && g < slowSpanRateLimit;
    // Below half speed with slowSpanScaling, the spans scale by g / (1 - g): g = 0.25 gives a
    // third.
    const double shrink = shrinkSpans ? g / (1.0 - g) : 1.0;
    before *= shrink;

    double warped = t;

    if (settings.rampedWarp)
    {
        double after = hIsOnset ? R * spanAfterOnsetSeconds * shrink : 0.0;
        const double q = g < 1.0 ? slowingRampShare : speedingRampShare;
        // Between J and Nr, warped gains 1 + q or 1 - q per unit of t, so it meets t again at Nr;
        // W to M mirrors this. At 48 kHz and g = 2: after 480, before 960, w = 2, ramps 960 and
        // 1920, needing 8640 source samples.
        const double w = std::abs (1.0 - g) / (g * q);
        double afterRamp = w * after;
        double beforeRamp = w * before;

        const double need = g * (after + afterRamp + before + beforeRamp);
        // In a shorter gap all four spans shrink in proportion, so Nr meets W and J ≤ Nr ≤ W ≤ M
        // still holds.
        if (need > v - h)
        {
            const double scale = (v - h) / need;
            after *= scale;
            afterRamp *= scale;
            before *= scale;
            beforeRamp *= scale;
        }

        const double J = h + g * after;
        const double Nr = h + g * (after + afterRamp);
        const double W = v - g * (before + beforeRamp);
        const double M = v - g * before;

        const bool candidate = (hIsOnset && t <= J) || (vIsOnset && t >= M);
        result.onsetAnchor = (t <= J ? h : v) + fold;
        result.inResetWindow = candidate && settings.phaseReset;

        // The pieces meet at J (h + after), Nr, W and M (v - before), so warped is continuous;
        // onsetAnchor is h up to J and v after it.
        if (t <= J)
            warped = h + (t - h) / g;
        else if (t < Nr)
            warped = (h + after) + (Nr - h - after) * (t - J) / (Nr - J);
        else if (t <= W)
            warped = t;
        else if (t < M)
            warped = W + (v - before - W) * (t - W) / (M - W);
        else
            warped = v + (t - v) / g;
    }
    else
    {
        double after = hIsOnset ? R * plainSpanAfterOnsetSeconds : 0.0;
        // The plain warp's 30 ms attack span is not shrunk; both spans are capped at 60 % of the
        // gap over max(g, 1). With g = 2 and a gap of 10000, after 1440 plus before 960 stays
        // under 3000, and [H, I] maps onto [h + 1440, v - 960].
        const double G = (v - h) * plainSpanShareLimit / std::max (g, 1.0);
        if (after + before > G)
        {
            const double scale = G / (after + before);
            after *= scale;
            before *= scale;
        }

        const double H = h + after * g;
        const double I = v - before * g;
        if (t <= H)
            warped = h + (t - h) / g;
        else if (t >= I)
            warped = v + (t - v) / g;
        else
            warped = (h + after) + (v - before - h - after) * (t - H) / (I - H);
    }

    result.time = warped + fold;
    return result;
}

bool OnsetWarp::isFarFromOnset (std::int64_t centre, int fftLength, const std::vector<double>& onsets,
                                std::int64_t length, bool looping) noexcept
{
    if (onsets.empty() || length <= 0)
        return true;

    const auto L = static_cast<double> (length);
    auto x = static_cast<double> (centre);
    if (looping)
        x -= std::floor (x / L) * L;

    // Past either end of the list, the other end serves as the neighbour.
    const auto atOrAfter = std::lower_bound (onsets.begin(), onsets.end(), x);
    const double following = atOrAfter == onsets.end() ? onsets.front() : *atOrAfter;
    const double preceding = atOrAfter == onsets.begin() ? onsets.back() : *(atOrAfter - 1);

    auto distance = [&] (double onset)
    {
        const double d = std::abs (x - onset);
        return looping ? std::min (d, L - d) : d;
    };

    // halfFrame comes from integer division; an onset exactly half a frame away counts as near.
    const double halfFrame = fftLength / 2;
    return halfFrame < distance (following) && halfFrame < distance (preceding);
}
} // namespace zarn
