/*
 * Builds and applies polyphase Blackman-windowed sinc tables for resampling one channel. The
 * constructor derives the cutoff and tap count from the step, fills phases + 1 rows and normalises
 * each one. apply blends the outputs of two adjacent rows, which dotTwo computes in a single pass.
 * resampleWith places output sample i at i × step and reads its window straight from the input
 * when it lies inside. Otherwise it gathers the window through a callback that either holds the
 * ends or wraps around the loop.
 */
#include "stretch/SincKernel.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace zarn
{
namespace
{
double blackman (double d) noexcept
{
    // Blackman window over 0..1: 1 at the centre, falling to 0 at the edge.
    return 0.42 + 0.5 * std::cos (M_PI * d) + 0.08 * std::cos (2.0 * M_PI * d);
}

/** The dot products of one window with two rows, in one pass over the window: the inner loop
    of every resampling, so it uses SSE where there is SSE (every x86-64 processor). */
void dotTwo (const float* window, const float* rowA, const float* rowB, int count, float& a, float& b) noexcept
{
    int j = 0;
    a = 0.0f;
    b = 0.0f;
#if defined(__SSE__) || defined(_M_X64)
    // Two accumulators per row take eight samples per iteration. The scalar loop below finishes
    // the remainder, or does all the work without SSE. Because the summation order differs,
    // results can differ from the scalar path in the last bits.
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps();
    for (; j + 8 <= count; j += 8)
    {
        const __m128 w0 = _mm_loadu_ps (window + j);
        const __m128 w1 = _mm_loadu_ps (window + j + 4);
        a0 = _mm_add_ps (a0, _mm_mul_ps (w0, _mm_loadu_ps (rowA + j)));
        a1 = _mm_add_ps (a1, _mm_mul_ps (w1, _mm_loadu_ps (rowA + j + 4)));
        b0 = _mm_add_ps (b0, _mm_mul_ps (w0, _mm_loadu_ps (rowB + j)));
        b1 = _mm_add_ps (b1, _mm_mul_ps (w1, _mm_loadu_ps (rowB + j + 4)));
    }
    alignas (16) float sums[8];
    _mm_store_ps (sums, _mm_add_ps (a0, a1));
    _mm_store_ps (sums + 4, _mm_add_ps (b0, b1));
    a = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    b = (sums[4] + sums[5]) + (sums[6] + sums[7]);
#endif
    for (; j < count; ++j)
    {
        a += window[j] * rowA[j];
        b += window[j] * rowB[j];
    }
}

/** Where output sample i of a resampling at this step falls: input sample m, row phase, and
    the blend towards the next row. */
struct TapPosition
{
    std::int64_t m = 0;
    int phase = 0;
    float fraction = 0.0f;
};

TapPosition positionOf (std::int64_t i, double step) noexcept
{
    // Computed from i each time rather than accumulated, so no rounding drift builds up. Example:
    // i = 3 and step 0.5 give x = 1.5, m = 1, f = 1024, phase 1024 and fraction 0.
    const double x = static_cast<double> (i) * step;
    const double m = std::floor (x);
    const double f = (x - m) * SincKernel::phases;
    // Clamped so that phase + 1 never goes past row phases, the last row in the table.
    const int phase = std::min (static_cast<int> (f), SincKernel::phases - 1);
    return { static_cast<std::int64_t> (m), phase, static_cast<float> (f - phase) };
}

/** The shared loop of both resamplers: reads a window straight from the input where it lies
    inside, and gathers it sample by sample through gatherOutside where it does not. */
template <typename GatherOutside>
void resampleWith (const SincKernel& kernel, const float* input, std::int64_t inputCount, float* output,
                   std::int64_t outputCount, double step, GatherOutside gatherOutside)
{
    const int taps = kernel.taps();
    // Allocated on every call, so both resamplers allocate.
    std::vector<float> scratch (static_cast<std::size_t> (taps));

    for (std::int64_t i = 0; i < outputCount; ++i)
    {
        const auto at = positionOf (i, step);
        // The window spans input samples m − halfTaps + 1 through m + halfTaps, matching the tap
        // layout of each row.
        const auto first = at.m - kernel.halfTaps() + 1;
        const float* window = input + first;
        if (first < 0 || first + taps > inputCount)
        {
            for (int j = 0; j < taps; ++j)
                scratch[static_cast<std::size_t> (j)] = gatherOutside (first + j);
            window = scratch.data();
        }
        output[i] = kernel.apply (window, at.phase, at.fraction);
    }
}
} // namespace

SincKernel::SincKernel (double step)
{
    if (! (std::isfinite (step) && step > 0.0))
        step = 1.0;

    cutoffFraction = std::min (1.0 / step, 1.0) * passband;
    // Example: step 1 gives cutoff 0.92 and half = ceil (34.78) = 35. That means 70 taps and a
    // table of 2049 × 70 floats, about 0.57 MB. Step 2 halves the cutoff and roughly doubles the
    // taps.
    half = static_cast<int> (std::ceil (zeroCrossings / cutoffFraction));

    const int count = taps();
    table.resize (static_cast<std::size_t> (phases + 1) * static_cast<std::size_t> (count));

    for (int p = 0; p <= phases; ++p)
    {
        float* values = table.data() + static_cast<std::size_t> (p) * static_cast<std::size_t> (count);
        double sum = 0.0;
        for (int j = 0; j < count; ++j)
        {
            // Tap j is input sample m − half + 1 + j, and the output sits at m + p / phases. u is
            // therefore their distance in samples scaled by the cutoff. The window reaches 0 at
            // |u| = 32, which is never more than half samples away.
            const double u = (j - half + 1 - static_cast<double> (p) / phases) * cutoffFraction;
            const double w = blackman (std::min (1.0, std::abs (u) / zeroCrossings));
            // The sinc's limit at 0 is 1, so only the window value is used there.
            const double value = u == 0.0 ? w : w * std::sin (M_PI * u) / (M_PI * u);
            values[j] = static_cast<float> (value);
            sum += values[j]; // the values as stored, so that each row's gain at 0 Hz is 1 as stored
        }

        for (int j = 0; j < count; ++j)
            values[j] = static_cast<float> (values[j] / sum);
    }
}

float SincKernel::apply (const float* window, int phase, float fraction) const noexcept
{
    float a = 0.0f, b = 0.0f;
    dotTwo (window, row (phase), row (phase + 1), taps(), a, b);
    // For phase 2047, row phase + 1 is row phases, which is offset 1. The blend therefore moves
    // smoothly towards the next input sample.
    return a + (b - a) * fraction;
}

void sincResample (const float* input, std::int64_t inputCount, float* output, std::int64_t outputCount, double step)
{
    if (inputCount <= 0 || outputCount <= 0)
        return;

    const SincKernel kernel (step);
    sincResample (kernel, input, inputCount, output, outputCount, step);
}

void sincResample (const SincKernel& kernel, const float* input, std::int64_t inputCount, float* output, std::int64_t outputCount, double step)
{
    if (inputCount <= 0 || outputCount <= 0)
        return;

    resampleWith (kernel, input, inputCount, output, outputCount, step, [=] (std::int64_t index)
                  { return input[std::clamp<std::int64_t> (index, 0, inputCount - 1)]; });
}

void sincResampleLoop (const SincKernel& kernel, const float* input, std::int64_t inputCount, float* output, std::int64_t outputCount)
{
    if (outputCount <= 0)
        return;

    if (inputCount <= 0)
    {
        std::fill (output, output + outputCount, 0.0f);
        return;
    }

    // Example: 100 input samples resampled to 80 output samples gives step 1.25.
    const double step = static_cast<double> (inputCount) / static_cast<double> (outputCount);
    resampleWith (kernel, input, inputCount, output, outputCount, step, [=] (std::int64_t index)
                  { return input[((index % inputCount) + inputCount) % inputCount]; });
}
} // namespace zarn
