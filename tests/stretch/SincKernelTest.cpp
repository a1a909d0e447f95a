/*
 * Tests SincKernel and the two resamplers built on it. The kernel's cutoff and tap count follow
 * the read step, and its phase rows have unit gain, are symmetric and shift by one sample across
 * the table. sincResample holds the input's end values past both ends, and sincResampleLoop reads
 * around a loop. A constant must come out unchanged from both resamplers, and a 1 kHz sine must
 * keep its frequency and level. A tone that would alias must be filtered out, and a loop of whole
 * periods must stay clean across the wrap. The rms and resampled helpers are shared by the tests.
 */
#include "stretch/SincKernel.h"

#include "stretch/StretchSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{
using zarn::SincKernel;

// The range is [from, to), and the caller must give to > from.
double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

std::vector<float> resampled (const std::vector<float>& input, double step)
{
    // The output count is the input length divided by the step, rounded up. For example, 44100
    // samples at step 44100/48000 give exactly 48000.
    const auto count = static_cast<std::int64_t> (std::ceil (static_cast<double> (input.size()) / step));
    // The output is prefilled with −99 so that any sample the resampler leaves unwritten fails the
    // checks.
    std::vector<float> output (static_cast<std::size_t> (count), -99.0f);
    zarn::sincResample (input.data(), static_cast<std::int64_t> (input.size()), output.data(), count, step);
    return output;
}

TEST (SincKernel, CutoffAndTapsFollowTheStep)
{
    struct Case
    {
        double step;
        double cutoff;
        int halfTaps;
    };
    // The rows follow cutoff = 0.92 / max (1, step), with halfTaps growing with the step above 1.
    // At step 2, 35 becomes 70. At 48000/44100 ≈ 1.088, 35 · 1.088 ≈ 38.1 gives 38.
    const Case cases[] = {
        { 1.0, 0.92, 35 },               // no rate change: the passband edge alone
        { 44100.0 / 48000.0, 0.92, 35 }, // going up in rate keeps it
        { 2.0, 0.46, 70 },               // halving the rate halves the cutoff: 140 taps
        { 48000.0 / 44100.0, 0.92 * 44100.0 / 48000.0, 38 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        const SincKernel kernel (c.step);
        EXPECT_NEAR (kernel.cutoff(), c.cutoff, 1.0e-12);
        EXPECT_EQ (kernel.halfTaps(), c.halfTaps);
        EXPECT_EQ (kernel.taps(), 2 * c.halfTaps);
    }
}

TEST (SincKernel, EveryRowHasUnitGainAtZeroHertz)
{
    for (const double step : { 0.5, 1.0, 2.0, 3.7 })
    {
        const SincKernel kernel (step);
        // Rows run from 0 to phases, which is 2048, so row 2048 is the last one and lies one whole
        // sample past row 0.
        for (const int p : { 0, 1, 1024, 2047, 2048 })
        {
            SCOPED_TRACE (testing::Message() << "step " << step << " row " << p);
            const float* row = kernel.row (p);
            // Taps that sum to 1 pass a constant at its own level whatever the phase.
            EXPECT_NEAR (std::accumulate (row, row + kernel.taps(), 0.0), 1.0, 1.0e-5);
        }
    }
}

TEST (SincKernel, StepOneIsALowPassNotTheIdentity)
{
    const SincKernel kernel (1.0);
    const float* row = kernel.row (0);
    const int centre = kernel.halfTaps() - 1; // the tap of the input sample the output stands on
    // The cutoff stays at 0.92 even at step 1, so the centre tap is below 1 and its neighbours are
    // clearly non-zero.
    EXPECT_LT (row[centre], 0.99f);
    EXPECT_GT (std::abs (row[centre - 1]), 1.0e-3f);
    EXPECT_GT (std::abs (row[centre + 1]), 1.0e-3f);

    // An impulse comes out spread over its neighbours.
    std::vector<float> impulse (200, 0.0f);
    impulse[100] = 1.0f;
    // The impulse at 100 of 200 samples keeps the 35 taps on each side clear of the held ends.
    const auto out = resampled (impulse, 1.0);
    EXPECT_LT (out[100], 0.99f);
    EXPECT_GT (std::abs (out[99]), 1.0e-3f);
    EXPECT_GT (std::abs (out[101]), 1.0e-3f);
}

TEST (SincKernel, ThePhaseBetweenTwoSamplesMovesTheFilterCentre)
{
    // Row 1024 stands half-way: its taps are symmetric about the point between two samples.
    const SincKernel kernel (1.0);
    const float* row = kernel.row (SincKernel::phases / 2);
    const int taps = kernel.taps();
    for (int j = 0; j < taps / 2; ++j)
        EXPECT_NEAR (row[j], row[taps - 1 - j], 1.0e-6f) << j;

    // And the last row is the first one moved on by one sample.
    const float* first = kernel.row (0);
    // Row phases lies a whole sample past row 0, so each of its taps equals row 0's tap one index
    // earlier.
    const float* last = kernel.row (SincKernel::phases);
    for (int j = 1; j < taps; ++j)
        EXPECT_NEAR (last[j], first[j - 1], 1.0e-6f) << j;
}

TEST (SincResample, AConstantStaysConstantAlsoAtTheHeldEnds)
{
    std::vector<float> constant (1000, 0.7f);
    // The steps range from 0.5 to 3.3, covering both the fixed cutoff below step 1 and the wider
    // kernels above it.
    for (const double step : { 0.5, 44100.0 / 48000.0, 1.0, 48000.0 / 44100.0, 2.0, 3.3 })
    {
        SCOPED_TRACE (step);
        const auto out = resampled (constant, step);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], 0.7f, 1.0e-5f) << i;
    }
}

TEST (SincResample, AConstantLoopStaysConstantAcrossItsEnds)
{
    std::vector<float> constant (500, -0.3f);
    // Steps of 500 / count: 4, 2, about 1.002, about 0.919 and 0.5.
    for (const std::int64_t count : { 125, 250, 499, 544, 1000 })
    {
        SCOPED_TRACE (count);
        // The output is prefilled with 9.0 so an unwritten sample fails.
        std::vector<float> out (static_cast<std::size_t> (count), 9.0f);
        const SincKernel kernel (500.0 / static_cast<double> (count));
        zarn::sincResampleLoop (kernel, constant.data(), 500, out.data(), count);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], -0.3f, 1.0e-5f) << i;
    }
}

TEST (SincResample, NoInputWritesNothingAndAnEmptyLoopIsSilent)
{
    std::vector<float> out (8, 5.0f);
    // No input leaves the output untouched, so it still holds 5.0.
    zarn::sincResample (nullptr, 0, out.data(), 8, 1.0);
    EXPECT_EQ (out, std::vector<float> (8, 5.0f));

    const SincKernel kernel (1.0);
    // An empty loop behaves differently from an empty input: every output sample is set to 0.
    zarn::sincResampleLoop (kernel, nullptr, 0, out.data(), 8);
    EXPECT_EQ (out, std::vector<float> (8, 0.0f));
}

TEST (SincResample, A1kHzSineFrom44100To48000KeepsItsFrequencyAndLevel)
{
    constexpr double from = 44100.0;
    constexpr double to = 48000.0;
    constexpr float amplitude = 0.5f;
    // This is one second at 44.1 kHz. Read at step 44100/48000, it gives 48000 output samples, as
    // the next line requires.
    const auto input = stretchtest::makeSine (1000.0, from, 44100, amplitude);
    const auto out = resampled (input, from / to);
    ASSERT_EQ (out.size(), 48000u);

    // Away from the held ends, where the sine meets its own end value.
    const double frequency = stretchtest::zeroCrossingFrequency (out, 2000, 46000, to);
    EXPECT_NEAR (frequency, 1000.0, 0.1) << "within 0.01 %";
    // This is the level against the sine's own RMS, amplitude/√2 ≈ 0.354, so 0 dB means unchanged.
    const double levelDb = 20.0 * std::log10 (rms (out, 2000, 46000) / (amplitude / std::sqrt (2.0)));
    EXPECT_NEAR (levelDb, 0.0, 0.1);
}

TEST (SincResample, GoingDownInRateFiltersWhatWouldAlias)
{
    // At step 2 the new Nyquist is a quarter of the old rate: 5 kHz passes, 20 kHz must not
    // fold down to 4 kHz.
    constexpr double rate = 48000.0;
    struct Case
    {
        double frequency;
        double smallestDb;
        double largestDb;
    };
    // Step 2 takes 48 kHz to an effective 24 kHz with a 12 kHz Nyquist. A 20 kHz tone would fold
    // to 24 − 20 = 4 kHz, so it must be at least 60 dB down, while 5 kHz stays within 0.1 dB.
    const Case cases[] = { { 5000.0, -0.1, 0.1 }, { 20000.0, -300.0, -60.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        const auto input = stretchtest::makeSine (c.frequency, rate, 24000, 0.5f);
        const auto out = resampled (input, 2.0);
        // The 1e-30 keeps the logarithm finite if the output is entirely silent.
        const double levelDb = 20.0 * std::log10 (rms (out, 500, out.size() - 500) / (0.5 / std::sqrt (2.0)) + 1.0e-30);
        EXPECT_GE (levelDb, c.smallestDb);
        EXPECT_LE (levelDb, c.largestDb);
    }
}

TEST (SincResample, ALoopOfWholePeriodsStaysASineAcrossTheWrap)
{
    // 441 samples holding 10 periods become 480 holding 10: the ends read around the loop, so
    // the first and last samples are as clean as the middle ones.
    constexpr int periods = 10;
    std::vector<float> loop (441);
    for (std::size_t i = 0; i < loop.size(); ++i)
        loop[i] = static_cast<float> (std::sin (2.0 * M_PI * periods * static_cast<double> (i) / 441.0));

    std::vector<float> out (480);
    // The step is 441 / 480 = 0.91875, so output sample i reads the loop at i · 0.91875.
    const SincKernel kernel (441.0 / 480.0);
    zarn::sincResampleLoop (kernel, loop.data(), 441, out.data(), 480);

    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], std::sin (2.0 * M_PI * periods * static_cast<double> (i) / 480.0), 1.0e-3) << i;
}
} // namespace
