/*
 * Reads a stereo loop at fractional positions, choosing on each call between a Catmull-Rom cubic
 * over four samples and a normalised 32-tap windowed sinc whose cutoff narrows as the read step
 * grows. Both paths share sinc and Blackman tables, sampled 512 times per unit over 0..16. These
 * tables are built once in a static object and read by lookUp with linear interpolation. Reads
 * near either end of the arrays wrap modulo the length.
 */
#include "stretch/SampleInterpolation.h"

#include <array>
#include <cmath>

namespace
{
constexpr int pointsPerUnit = 512; // table entries per unit of the argument
constexpr int tableSpan = 16;      // the tables cover 0..16
// intervals is 8193 and entries is 8194. The largest index lookUp accepts, 8192, therefore still
// has a neighbour at i + 1.
constexpr int intervals = tableSpan * pointsPerUnit + 1;
constexpr int entries = intervals + 1;
constexpr int firstTap = -15;
constexpr int lastTap = 16;
constexpr int wrapMargin = 16; // an index this close to either end reads around the loop
constexpr double smallestFraction = 1.0e-7;
constexpr double smallestWeightSum = 1.0e-9;
constexpr double sincCutoff = 0.8; // of the output's band, scaled down by the step

struct Tables
{
    std::array<float, entries> sinc {};
    std::array<float, entries> window {};

    Tables() noexcept
    {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < entries; ++i)
        {
            const double x = (double) i / pointsPerUnit;
            sinc[(std::size_t) i] = i == 0 ? 1.0f : (float) (std::sin (pi * x) / (pi * x));
            const double y = std::min (x / tableSpan, 1.0);
            // At x = 16, y is 1 and the window is 0.42 − 0.5 + 0.08 = 0. Beyond 16, y stays at 1,
            // so the window stays 0.
            window[(std::size_t) i] = i == 0 ? 1.0f : (float) (0.42 + 0.5 * std::cos (pi * y) + 0.08 * std::cos (2.0 * pi * y));
        }
    }
};

// Built when the module loads, so the audio thread only ever reads them.
const Tables tables;

double lookUp (const std::array<float, entries>& table, double x) noexcept
{
    const double position = x * pointsPerUnit;
    // The negated comparison also sends NaN to 0, along with negative positions and positions past
    // the table.
    if (! (position >= 0.0) || position >= intervals)
        return 0.0;
    const auto i = (std::size_t) position;
    const double f = position - (double) i;
    return table[i] + f * (table[i + 1] - table[i]);
}

std::int64_t wrapped (std::int64_t index, std::int64_t length) noexcept
{
    // C++ % keeps the dividend's sign. For example, −1 with length 100 gives −1, which is then
    // corrected to 99.
    const auto r = index % length;
    return r < 0 ? r + length : r;
}
} // namespace

namespace SampleInterpolation
{
double tabulatedSinc (double x) noexcept { return lookUp (tables.sinc, std::abs (x)); }
double tabulatedWindow (double x) noexcept { return lookUp (tables.window, std::abs (x)); }
} // namespace SampleInterpolation

void interpolateSample (const float* left, const float* right, std::int64_t length, std::int64_t index, double fraction,
                        double step, float& outLeft, float& outRight) noexcept
{
    if (length <= 0)
    {
        outLeft = outRight = 0.0f;
        return;
    }

    // Taps reach from index − 15 to index + 16. Inside this margin they all stay in range (index
    // 16 reads down to sample 1), so no wrapping is needed.
    const bool wraps = index < wrapMargin || index >= length - wrapMargin;
    const auto at = [&] (std::int64_t i) noexcept
    { return wraps ? wrapped (i, length) : i; };
    const auto here = at (index);

    if (step <= SampleInterpolation::cubicStepLimit)
    {
        // Near-integer positions return the stored sample unchanged.
        if (fraction < smallestFraction)
        {
            outLeft = left[here];
            outRight = right[here];
            return;
        }

        // Catmull-Rom in Horner form. At f = 0 it gives y0, and at f = 1 the coefficients sum to
        // y1, so the curve passes through both centre samples.
        const auto cubic = [f = fraction] (double ym1, double y0, double y1, double y2) noexcept
        {
            const double a = (y2 - ym1) / 2.0 + 1.5 * (y0 - y1);
            const double b = -y2 / 2.0 + 2.0 * y1 - 2.5 * y0 + ym1;
            const double c = (y1 - ym1) / 2.0;
            return ((a * f + b) * f + c) * f + y0;
        };
        const auto before = at (index - 1), after = at (index + 1), twoAfter = at (index + 2);
        outLeft = (float) cubic (left[before], left[here], left[after], left[twoAfter]);
        outRight = (float) cubic (right[before], right[here], right[after], right[twoAfter]);
        return;
    }

    // Example: step 2 gives scale 0.4. The sinc's first zero then lies 2.5 input samples out, and
    // its cutoff is 0.4 of the input's Nyquist, which is 0.8 of the output's.
    const double scale = sincCutoff / step;
    double sumLeft = 0.0, sumRight = 0.0, weights = 0.0;
    for (int tap = firstTap; tap <= lastTap; ++tap)
    {
        const double distance = std::abs (tap - fraction);
        const double weight = SampleInterpolation::tabulatedWindow (distance) * SampleInterpolation::tabulatedSinc (scale * distance);
        const auto i = at (index + tap);
        sumLeft += weight * left[i];
        sumRight += weight * right[i];
        weights += weight;
    }

    // Dividing by the weight sum gives unit gain at DC for any fraction. A near-zero sum falls
    // back to the sample at index.
    if (weights <= smallestWeightSum)
    {
        outLeft = left[here];
        outRight = right[here];
        return;
    }
    outLeft = (float) (sumLeft / weights);
    outRight = (float) (sumRight / weights);
}
