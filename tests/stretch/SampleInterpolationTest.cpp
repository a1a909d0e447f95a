/*
 * Tests the SampleInterpolation read from a looping stereo buffer: its tabulated sinc and window,
 * the cubic read at small steps, wrapping at both ends of the loop, sinc filtering at large steps,
 * and an empty loop. Each test builds a ramp or sine, reads one position with interpolateSample
 * and compares the left output with the exact value.
 */
#include "stretch/SampleInterpolation.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// With cyclesPerSample = 4 / 256, the 256 samples hold exactly four periods.
std::vector<float> sine (int length, double cyclesPerSample)
{
    std::vector<float> signal ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        signal[(std::size_t) i] = (float) std::sin (2.0 * pi * cyclesPerSample * i);
    return signal;
}

TEST (SampleInterpolation, TablesHoldTheSincAndTheBlackmanHalfWindow)
{
    using namespace SampleInterpolation;
    EXPECT_DOUBLE_EQ (tabulatedSinc (0.0), 1.0);
    EXPECT_NEAR (tabulatedSinc (1.0), 0.0, 1.0e-6);
    // sin (π/2) / (π/2) = 2/π, so the table holds the normalised sinc, sin (πx) / (πx).
    EXPECT_NEAR (tabulatedSinc (0.5), 2.0 / pi, 1.0e-5);
    EXPECT_NEAR (tabulatedSinc (-2.5), std::sin (2.5 * pi) / (2.5 * pi), 1.0e-5);
    EXPECT_DOUBLE_EQ (tabulatedWindow (0.0), 1.0);
    // The window reaches 0 at 16, so 8 is its middle: 0.42 + 0.5 · 0 + 0.08 · (−1) = 0.34.
    EXPECT_NEAR (tabulatedWindow (8.0), 0.42 + 0.5 * std::cos (pi / 2) + 0.08 * std::cos (pi), 1.0e-6);
    EXPECT_NEAR (tabulatedWindow (16.0), 0.0, 1.0e-6);
    // Arguments past the end of the table read exactly 0 rather than being extrapolated.
    EXPECT_EQ (tabulatedSinc (17.0), 0.0) << "beyond the table";
    EXPECT_EQ (tabulatedWindow (40.0), 0.0);
}

TEST (SampleInterpolation, TheCubicReadsARampExactlyAndASampleItselfAtItsIndex)
{
    std::vector<float> ramp (100);
    for (int i = 0; i < 100; ++i)
        ramp[(std::size_t) i] = (float) i;

    float l = 0.0f, r = 0.0f;
    // A cubic through points on a straight line lies on that line, so index 40 at fraction f must
    // read 40 + f.
    for (const double f : { 0.0, 1.0e-8, 0.25, 0.5, 0.999 })
    {
        interpolateSample (ramp.data(), ramp.data(), 100, 40, f, 1.0, l, r);
        EXPECT_NEAR (l, 40.0 + (f < 1.0e-7 ? 0.0 : f), 1.0e-4) << f;
        // Both channels read the same ramp, so the two outputs must be identical.
        EXPECT_EQ (l, r);
    }
}

struct SeamCase
{
    std::int64_t index;
    double step;
};

class AcrossTheSeam : public testing::TestWithParam<SeamCase>
{
};

TEST_P (AcrossTheSeam, ALoopOfWholePeriodsReadsOnAcrossItsEnds)
{
    // 256 samples hold exactly 4 periods, so the loop is seamless and reading across either end
    // must give the sine itself.
    const auto signal = sine (256, 4.0 / 256.0);
    const auto [index, step] = GetParam();
    constexpr double fraction = 0.5;

    float l = 0.0f, r = 0.0f;
    interpolateSample (signal.data(), signal.data(), 256, index, fraction, step, l, r);
    const auto expected = std::sin (2.0 * pi * 4.0 / 256.0 * (index + fraction));
    // Steps above cubicStepLimit are allowed ten times the error: 2e-3 instead of 2e-4.
    EXPECT_NEAR (l, expected, step <= SampleInterpolation::cubicStepLimit ? 2.0e-4 : 2.0e-3);
}

// Indices 0 and 255 lie on the ends and 3 and 250 lie near them, so the interpolation taps reach
// past the buffer and have to wrap.
INSTANTIATE_TEST_SUITE_P (Ends, AcrossTheSeam,
                          testing::Values (SeamCase { 0, 1.0 }, SeamCase { 255, 1.0 }, SeamCase { 3, 1.5 },
                                           SeamCase { 250, 1.5 }, SeamCase { 128, 2.0 }),
                          [] (const auto& info)
                          { return "index" + std::to_string (info.param.index) + "_step" + zarn::test::numberName (info.param.step); });

TEST (SampleInterpolation, TheSincFollowsTheStepSoAFastReadDoesNotAlias)
{
    // At step 4 the output's band reaches 0.1 cycles per sample of the loop; a tone at 0.4 lies far
    // above it and must come out strongly attenuated, a tone at 0.01 unchanged.
    const auto high = sine (512, 0.4);
    const auto low = sine (512, 0.01);
    double highPeak = 0.0, lowError = 0.0;
    // All 40 reads stay well inside the 512 samples, so the ends of the loop play no part.
    for (std::int64_t index = 100; index < 140; ++index)
    {
        float l = 0.0f, r = 0.0f;
        interpolateSample (high.data(), high.data(), 512, index, 0.3, 4.0, l, r);
        highPeak = std::max (highPeak, (double) std::abs (l));
        interpolateSample (low.data(), low.data(), 512, index, 0.3, 4.0, l, r);
        lowError = std::max (lowError, std::abs (l - std::sin (2.0 * pi * 0.01 * (index + 0.3))));
    }
    // A peak below 0.05 means the 0.4 tone is at least 26 dB down.
    EXPECT_LT (highPeak, 0.05);
    EXPECT_LT (lowError, 2.0e-3);
}

TEST (SampleInterpolation, AnEmptyLoopReadsSilence)
{
    float l = 1.0f, r = 1.0f;
    // A zero length with null buffers must still write 0 to both outputs, replacing the 1.0 they
    // held.
    interpolateSample (nullptr, nullptr, 0, 0, 0.5, 1.0, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}
} // namespace
