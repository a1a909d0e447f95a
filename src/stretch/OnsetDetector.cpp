/*
 * Finds attack positions in a whole stereo source. Hann-windowed FFT frames, one every hop
 * samples, sum both channels' bin magnitudes into frequency bands. Each band's frame is compared
 * with that band's frames 2 to 6 back and with its slow moving maximum, and frames whose best band
 * ratio peaks at 2 or more are refined to the sample where the difference energy rises most.
 * SourceReader gives every stage one reading rule: zeros outside a one-shot source, wrap-around in
 * a loop. movingMaximum supplies the slow envelopes, and the positions are sorted and deduplicated
 * before they are returned.
 */
#include "stretch/OnsetDetector.h"

#include "stretch/AlignedBuffer.h"
#include "stretch/RealFft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <initializer_list>

namespace zarn
{
namespace
{
constexpr double frameSeconds = 0.01; // analysis frame at least 10 ms long
constexpr int smallestFrame = 64;
constexpr double hopSeconds = 0.0025; // 2.5 ms between frames
constexpr int fewestFrames = 12;
constexpr double envelopeHalfSeconds = 0.5; // slow envelope: maximum over ±0.5 s
constexpr double envelopeShare = 0.01;      // share of the band's slow envelope in the divisor
constexpr double bandPresence = 0.03;       // a band counts from 3 % of the total's envelope
constexpr int recentFirst = 2;              // compare with the frames 2 … 6 back
constexpr int recentLast = 6;
constexpr double peakThreshold = 2.0;
constexpr int peakReach = 8;
constexpr int finePeakReach = 4;
constexpr double refineRadiusSeconds = 0.008; // refine within ±8 ms of the frame
constexpr double refineHalfWindowSeconds = 0.0005;
constexpr double tiny = 1e-30;

constexpr std::array<double, 4> normalBandEdges { 200.0, 800.0, 3200.0, 1e9 };
constexpr std::array<double, 12> fineBandEdges { 100.0, 150.0, 220.0, 320.0, 460.0, 680.0,
                                                 1000.0, 1500.0, 2200.0, 3200.0, 6400.0, 1e9 };

// C++ % keeps the sign of i, so a negative remainder is shifted up: wrapIndex(-1, 10) is 9.
std::int64_t wrapIndex (std::int64_t i, std::int64_t count) noexcept
{
    const std::int64_t r = i % count;
    return r < 0 ? r + count : r;
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

/** The source under the reading rule: zero outside, wrapping when looping. */
struct SourceReader
{
    const float* left;
    const float* right;
    std::int64_t length;
    bool looping;

    [[nodiscard]] std::int64_t index (std::int64_t p) const noexcept
    {
        if (looping)
            return wrapIndex (p, length);
        // -1 marks a position outside a one-shot source, which sample then reads as silence.
        return (p >= 0 && p < length) ? p : -1;
    }

    [[nodiscard]] float sample (const float* channel, std::int64_t p) const noexcept
    {
        const std::int64_t i = index (p);
        return i < 0 ? 0.0f : finiteOrZero (channel[i]);
    }

    /** count samples from position first on. */
    void read (const float* channel, std::int64_t first, int count, float* destination) const noexcept
    {
        // Fast path when the whole run lies inside a one-shot source; otherwise each position goes
        // through index, so it wraps or reads zero.
        if (! looping && first >= 0 && first + count <= length)
        {
            for (int j = 0; j < count; ++j)
                destination[j] = finiteOrZero (channel[first + j]);
            return;
        }
        for (int j = 0; j < count; ++j)
            destination[j] = sample (channel, first + j);
    }
};

/** Maximum over the window [i - reach, i + reach] for every i: cut at both ends, or wrapping
    around the sequence when looping. */
std::vector<double> movingMaximum (const std::vector<double>& values, std::int64_t reach, bool looping)
{
    const auto count = static_cast<std::int64_t> (values.size());
    std::vector<double> result (values.size(), 0.0);
    if (count == 0)
        return result;

    if (looping && 2 * reach + 1 >= count)
    {
        std::fill (result.begin(), result.end(), *std::max_element (values.begin(), values.end()));
        return result;
    }

    // Sliding maximum over the (possibly extended) sequence j = first … last.
    const std::int64_t first = looping ? -reach : 0;
    // In a loop the scan runs reach entries past both ends, read through wrapIndex, so windows
    // near either end take values from the other end.
    const std::int64_t last = looping ? count - 1 + reach : count - 1;
    auto valueAt = [&] (std::int64_t j)
    { return values[static_cast<std::size_t> (looping ? wrapIndex (j, count) : j)]; };

    // Values strictly decrease from front to back, because a new value evicts every smaller or
    // equal one; the front is thus the window's maximum. Example, reach 1, one-shot: {1,3,2,0,0}
    // gives {3,3,3,2,0}.
    std::deque<std::int64_t> candidates; // indices with decreasing values
    std::int64_t pushed = first;
    for (std::int64_t i = 0; i < count; ++i)
    {
        const std::int64_t windowEnd = std::min (last, i + reach);
        for (; pushed <= windowEnd; ++pushed)
        {
            const double v = valueAt (pushed);
            while (! candidates.empty() && valueAt (candidates.back()) <= v)
                candidates.pop_back();
            candidates.push_back (pushed);
        }
        const std::int64_t windowStart = looping ? i - reach : std::max<std::int64_t> (0, i - reach);
        // The last pushed index is at least i, so it survives this trimming and the deque is never
        // emptied.
        while (candidates.front() < windowStart)
            candidates.pop_front();
        result[static_cast<std::size_t> (i)] = valueAt (candidates.front());
    }
    return result;
}
} // namespace

std::vector<double> OnsetDetector::detect (const float* left, const float* right, std::int64_t length,
                                           bool looping, double sampleRate, bool fineBands)
{
    std::vector<double> onsets;
    // A mono source uses left for both channels, which doubles every sum but leaves the ratios
    // below as they are.
    if (left == nullptr || length <= 0 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return onsets;
    if (right == nullptr)
        right = left;

    const double R = sampleRate;
    // N is the smallest power of two from 64 up that covers frameSeconds: at 48 kHz, 480 samples
    // round up to 512.
    int N = smallestFrame;
    while (N < R * frameSeconds)
        N *= 2;
    // At 48 kHz the hop is 120 samples; frame i is centred on sample i * hop.
    const auto hop = std::max<std::int64_t> (1, std::llround (R * hopSeconds));
    const std::int64_t frames = length / hop;
    // Fewer than 12 frames (under 1440 samples at 48 kHz) yield no onsets.
    if (frames < fewestFrames)
        return onsets;

    const SourceReader reader { left, right, length, looping };

    // Bins of each band: [bandStart[b], bandStart[b + 1]) (bin 0 is skipped).
    const double* edges = fineBands ? fineBandEdges.data() : normalBandEdges.data();
    const int bandCount = fineBands ? static_cast<int> (fineBandEdges.size()) : static_cast<int> (normalBandEdges.size());
    const int half = N / 2;
    // Band b covers bins at or above edges[b - 1] and below edges[b], leaving out bin 0. At 48 kHz
    // with N = 512 (93.75 Hz per bin), the normal bands start at bins 1, 3, 9 and 35, and the last
    // runs to bin 256.
    std::vector<int> bandStart (static_cast<std::size_t> (bandCount + 1), half + 1);
    bandStart[0] = 1;
    {
        int b = 0;
        for (int k = 1; k <= half; ++k)
        {
            const double frequency = k * R / N;
            // One bin may pass several edges at once, so a band narrower than the bin spacing gets
            // no bins. The last edge is never tested, so every bin up to half lands in some band.
            while (b < bandCount - 1 && ! (edges[b] > frequency))
                bandStart[static_cast<std::size_t> (++b)] = k;
        }
        while (b < bandCount - 1)
            bandStart[static_cast<std::size_t> (++b)] = half + 1;
    }

    // Periodic Hann window: divided by N, not N - 1.
    std::vector<float> window (static_cast<std::size_t> (N));
    for (int j = 0; j < N; ++j)
        window[static_cast<std::size_t> (j)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * M_PI * j / N));

    // 1. Spectral magnitude per band and in total, for every frame.
    const auto frameCount = static_cast<std::size_t> (frames);
    // energy holds summed magnitudes per band, not squared ones.
    std::vector<std::vector<double>> energy (static_cast<std::size_t> (bandCount), std::vector<double> (frameCount, 0.0));
    std::vector<double> total (frameCount, 0.0);
    {
        RealFft fft (N);
        AlignedBuffer<float> samples (static_cast<std::size_t> (N));
        AlignedBuffer<float> spectrum (static_cast<std::size_t> (N + 2));
        std::vector<float> magnitudes (static_cast<std::size_t> (half + 1));
        std::vector<double> bandSums (static_cast<std::size_t> (bandCount));

        for (std::int64_t i = 0; i < frames; ++i)
        {
            std::fill (bandSums.begin(), bandSums.end(), 0.0);
            double frameTotal = 0.0;
            for (const float* channel : { left, right })
            {
                // Frame i reads N samples centred on i * hop, so the first frames reach before
                // position 0 and read silence or the end of the loop.
                reader.read (channel, i * hop - N / 2, N, samples.data());
                for (int j = 0; j < N; ++j)
                    samples[static_cast<std::size_t> (j)] *= window[static_cast<std::size_t> (j)];
                fft.forwardInterleaved (samples.data(), spectrum.data());

                // Single-precision magnitudes (as hypot gives them), summed in double precision
                // in bin order into their band and into the total.
                const float* bins = spectrum.data();
                // The transform leaves bin k's real and imaginary parts at 2k and 2k + 1.
                for (int k = 1; k <= half; ++k)
                {
                    const double re = bins[2 * k];
                    const double im = bins[2 * k + 1];
                    magnitudes[static_cast<std::size_t> (k)] = static_cast<float> (std::sqrt (re * re + im * im));
                }
                // Both channels add into the same sums, so the total equals the sum of all bands,
                // that is of bins 1 to half.
                for (int b = 0; b < bandCount; ++b)
                {
                    double bandSum = bandSums[static_cast<std::size_t> (b)];
                    for (int k = bandStart[static_cast<std::size_t> (b)]; k < bandStart[static_cast<std::size_t> (b + 1)]; ++k)
                    {
                        const double magnitude = magnitudes[static_cast<std::size_t> (k)];
                        bandSum += magnitude;
                        frameTotal += magnitude;
                    }
                    bandSums[static_cast<std::size_t> (b)] = bandSum;
                }
            }
            for (int b = 0; b < bandCount; ++b)
                energy[static_cast<std::size_t> (b)][static_cast<std::size_t> (i)] = bandSums[static_cast<std::size_t> (b)];
            total[static_cast<std::size_t> (i)] = frameTotal;
        }
    }

    // 2. Slow envelopes.
    const auto reach = static_cast<std::int64_t> (R * envelopeHalfSeconds / static_cast<double> (hop));
    // reach counts the frames in half a second, 24000 / 120 = 200 at 48 kHz, so each envelope is a
    // maximum over up to 401 frames.
    const std::vector<double> totalMax = movingMaximum (total, reach, looping);
    std::vector<std::vector<double>> bandMax;
    bandMax.reserve (static_cast<std::size_t> (bandCount));
    for (const auto& bandEnergy : energy)
        bandMax.push_back (movingMaximum (bandEnergy, reach, looping));

    // 3. Detection function: how far each band jumps above its recent past.
    auto frameIndex = [&] (std::int64_t i) -> std::int64_t
    {
        // -1 marks a frame outside a one-shot source, which the callers skip.
        if (looping)
            return wrapIndex (i, frames);
        return (i >= 0 && i < frames) ? i : -1;
    };

    std::vector<double> detection (frameCount, 0.0);
    for (std::int64_t i = 0; i < frames; ++i)
    {
        const auto at = static_cast<std::size_t> (i);
        double best = 0.0;
        for (int b = 0; b < bandCount; ++b)
        {
            const auto& e = energy[static_cast<std::size_t> (b)];
            const double value = e[at];
            // A band quieter than 3 % of the total's slow envelope is ignored; the negated test
            // also skips NaN.
            if (! (value >= bandPresence * totalMax[at]))
                continue;

            double recent = 0.0;
            for (int back = recentFirst; back <= recentLast; ++back)
            {
                // Frames 0 and 1 of a one-shot source have no frames 2 to 6 back, so recent stays
                // 0 and only the slow-envelope term bounds their ratio.
                const std::int64_t j = frameIndex (i - back);
                if (j >= 0)
                    recent = std::max (recent, e[static_cast<std::size_t> (j)]);
            }
            // Example: value 10, recent 4 and slow maximum 50 give 10 / 4.5 ≈ 2.22, which reaches
            // peakThreshold; tiny only keeps a silent band from dividing by zero.
            const double ratio = value / (envelopeShare * bandMax[static_cast<std::size_t> (b)][at] + recent + tiny);
            best = std::max (best, ratio);
        }
        detection[at] = best;
    }

    // 4. Peaks of the detection function, each refined to the sample where the attack starts.
    const int peakNeighbours = fineBands ? finePeakReach : peakReach;
    // At 48 kHz the search covers ±384 samples, and each comparison window is span = 48 samples
    // long.
    const auto radius = static_cast<std::int64_t> (R * refineRadiusSeconds);
    const auto halfWindow = std::max<std::int64_t> (1, static_cast<std::int64_t> (R * refineHalfWindowSeconds));
    const std::int64_t span = 2 * halfWindow;
    // differences[q] belongs to position centre - radius - span + q; windowSums[j] is the sum
    // over the span of positions from centre - radius - span + j on, added in position order.
    const auto positions = static_cast<std::size_t> (2 * radius + 1 + 2 * span);
    std::vector<double> differences (positions);
    std::vector<double> windowSums (static_cast<std::size_t> (2 * radius + 1 + span));

    for (std::int64_t i = 0; i < frames; ++i)
    {
        const double value = detection[static_cast<std::size_t> (i)];
        if (! (value >= peakThreshold))
            continue;

        bool isPeak = true;
        for (int offset = -peakNeighbours; offset <= peakNeighbours && isPeak; ++offset)
        {
            if (offset == 0)
                continue;
            const std::int64_t j = frameIndex (i + offset);
            if (j < 0)
                continue;
            const double other = detection[static_cast<std::size_t> (j)];
            // A frame must be strictly above its earlier neighbours but only at least as high as
            // later ones, so a flat top counts once, at its first frame.
            isPeak = offset < 0 ? value > other : value >= other;
        }
        if (! isPeak)
            continue;

        // Squared sample differences of both channels around the frame.
        const std::int64_t centre = i * hop;
        // Differences start span samples before the first candidate s, because the score of s
        // needs the window before it.
        const std::int64_t firstPosition = centre - radius - span;
        for (std::size_t q = 0; q < positions; ++q)
        {
            const std::int64_t p = firstPosition + static_cast<std::int64_t> (q);
            const double dl = static_cast<double> (reader.sample (left, p)) - reader.sample (left, p - 1);
            const double dr = static_cast<double> (reader.sample (right, p)) - reader.sample (right, p - 1);
            // Squared first differences of both channels, read by the frames' rule, so in a loop
            // position 0 is compared with the last sample.
            differences[q] = dl * dl + dr * dr;
        }

        // The window after s is the window before s + span: one set of sums serves both.
        std::fill (windowSums.begin(), windowSums.end(), 0.0);
        // windowSums[j] ends up as differences[j] + … + differences[j + span - 1], built in span
        // passes of one shifted copy each.
        for (std::int64_t q = 0; q < span; ++q)
        {
            const double* from = differences.data() + q;
            for (std::size_t j = 0; j < windowSums.size(); ++j)
                windowSums[j] += from[j];
        }

        double bestScore = -1.0;
        std::int64_t bestPosition = centre;
        for (std::int64_t s = centre - radius; s <= centre + radius; ++s)
        {
            const auto start = static_cast<std::size_t> (s - firstPosition);
            // start indexes the window [s, s + span) and start - span the window [s - span, s), so
            // the score is the rise in root difference energy at s; ties keep the earliest s.
            const double score = std::sqrt (windowSums[start]) - std::sqrt (windowSums[start - static_cast<std::size_t> (span)]);
            if (score > bestScore)
            {
                bestScore = score;
                bestPosition = s;
            }
        }

        // A refined position outside [0, length) is dropped, also when looping.
        if (bestPosition >= 0 && bestPosition < length)
            onsets.push_back (static_cast<double> (bestPosition));
    }

    // Refinement moves a position by up to radius samples, more than a hop, so positions can leave
    // frame order or coincide.
    std::sort (onsets.begin(), onsets.end());
    onsets.erase (std::unique (onsets.begin(), onsets.end()), onsets.end());
    return onsets;
}
} // namespace zarn
