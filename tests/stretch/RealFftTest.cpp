/*
 * Checks `RealFft` against a double-precision direct DFT for power-of-two sizes from 32 to 4096.
 * It covers forward output into separate real and imaginary arrays, the interleaved forward form
 * on aligned and unaligned buffers, the 1/N-scaled inverse, the unscaled interleaved inverse, and
 * rejection of sizes 0 and 33. Seeded random frames make each size's input repeatable.
 */
#include "stretch/RealFft.h"

#include "stretch/AlignedBuffer.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
using zarn::AlignedBuffer;
using zarn::RealFft;

// Uniform values in [-1, 1) from a Mersenne Twister with the given seed.
std::vector<float> randomFrame (int size, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> frame (static_cast<std::size_t> (size));
    for (auto& x : frame)
        x = value (random);
    return frame;
}

/** Direct DFT in double precision: X[k] = Σ x[n] e^-2πikn/N. */
std::vector<std::complex<double>> directDft (const std::vector<float>& x)
{
    const auto size = static_cast<int> (x.size());
    // Only bins 0 to N/2 are kept, since a real input's spectrum is conjugate-symmetric; each bin
    // sums all N samples, so the cost is O(N²).
    std::vector<std::complex<double>> spectrum (static_cast<std::size_t> (size / 2 + 1));
    for (int k = 0; k <= size / 2; ++k)
    {
        std::complex<double> sum;
        for (int n = 0; n < size; ++n)
            sum += static_cast<double> (x[static_cast<std::size_t> (n)]) * std::polar (1.0, -2.0 * M_PI * k * n / size);
        spectrum[static_cast<std::size_t> (k)] = sum;
    }
    return spectrum;
}

class RealFftSizeTest : public testing::TestWithParam<int>
{
};

TEST_P (RealFftSizeTest, ForwardMatchesDirectDftWithRealDcAndNyquist)
{
    const int size = GetParam();
    const int bins = size / 2 + 1;
    const auto x = randomFrame (size, 11u + static_cast<unsigned> (size));
    const auto expected = directDft (x);

    RealFft fft (size);
    // Filled with 99 so any bin the transform leaves unwritten shows as an error, including the DC
    // and Nyquist imaginary parts, which must become exactly zero.
    std::vector<float> re (static_cast<std::size_t> (bins), 99.0f);
    std::vector<float> im (static_cast<std::size_t> (bins), 99.0f);
    fft.forward (x.data(), re.data(), im.data());

    // The tolerance grows with size; at 4096 it is about 0.0082.
    const double tolerance = 2e-6 * size;
    for (int k = 0; k < bins; ++k)
    {
        EXPECT_NEAR (re[static_cast<std::size_t> (k)], expected[static_cast<std::size_t> (k)].real(), tolerance) << "bin " << k;
        EXPECT_NEAR (im[static_cast<std::size_t> (k)], expected[static_cast<std::size_t> (k)].imag(), tolerance) << "bin " << k;
    }
    EXPECT_EQ (im[0], 0.0f);
    EXPECT_EQ (im[static_cast<std::size_t> (bins - 1)], 0.0f);

    // The interleaved form holds the same numbers, whether or not the buffers are aligned.
    AlignedBuffer<float> aligned (static_cast<std::size_t> (size));
    std::copy (x.begin(), x.end(), aligned.data());
    // The interleaved spectrum holds size + 2 floats: a re, im pair for each of the N/2 + 1 bins.
    AlignedBuffer<float> spectrum (static_cast<std::size_t> (size + 2));
    fft.forwardInterleaved (aligned.data(), spectrum.data());
    // One extra leading float, with the data passed from index 1, so input and output start off
    // alignment.
    std::vector<float> unaligned (static_cast<std::size_t> (size + 3));
    std::copy (x.begin(), x.end(), unaligned.begin() + 1);
    std::vector<float> unalignedSpectrum (static_cast<std::size_t> (size + 3));
    fft.forwardInterleaved (unaligned.data() + 1, unalignedSpectrum.data() + 1);
    // DC and Nyquist are skipped, so their interleaved layout is not checked here.
    for (int k = 1; k < bins - 1; ++k)
    {
        EXPECT_EQ (spectrum[static_cast<std::size_t> (2 * k)], re[static_cast<std::size_t> (k)]);
        EXPECT_EQ (spectrum[static_cast<std::size_t> (2 * k + 1)], im[static_cast<std::size_t> (k)]);
        // The unaligned spectrum is shifted by one index against the aligned one and must hold the
        // same values bit for bit.
        EXPECT_EQ (unalignedSpectrum[static_cast<std::size_t> (2 * k + 1)], spectrum[static_cast<std::size_t> (2 * k)]);
        EXPECT_EQ (unalignedSpectrum[static_cast<std::size_t> (2 * k + 2)], spectrum[static_cast<std::size_t> (2 * k + 1)]);
    }
}

TEST_P (RealFftSizeTest, InverseIsScaledByOneOverNAndUndoesForward)
{
    const int size = GetParam();
    const int bins = size / 2 + 1;
    RealFft fft (size);

    // A single bin of height N/2 comes back as a unit cosine; the imaginary parts handed in for
    // DC and Nyquist play no part.
    const int k0 = size / 8;
    std::vector<float> re (static_cast<std::size_t> (bins), 0.0f);
    std::vector<float> im (static_cast<std::size_t> (bins), 0.0f);
    // The height is N/2 because a real cosine splits between bins k and N - k; with the 1/N
    // inverse scaling, the output has unit amplitude.
    re[static_cast<std::size_t> (k0)] = static_cast<float> (size) / 2.0f;
    im[0] = 5.0f;
    im[static_cast<std::size_t> (bins - 1)] = -3.0f;
    std::vector<float> out (static_cast<std::size_t> (size));
    fft.inverse (re.data(), im.data(), out.data());
    for (int n = 0; n < size; ++n)
        ASSERT_NEAR (out[static_cast<std::size_t> (n)], std::cos (2.0 * M_PI * k0 * n / size), 1e-5) << "sample " << n;
    EXPECT_EQ (im[0], 5.0f) << "inverse must not change its inputs";

    const auto x = randomFrame (size, 3u);
    fft.forward (x.data(), re.data(), im.data());
    fft.inverse (re.data(), im.data(), out.data());
    for (int n = 0; n < size; ++n)
        ASSERT_NEAR (out[static_cast<std::size_t> (n)], x[static_cast<std::size_t> (n)], 1e-5);

    // The interleaved inverse is unscaled: N times the round trip.
    AlignedBuffer<float> spectrum (static_cast<std::size_t> (size + 2));
    AlignedBuffer<float> back (static_cast<std::size_t> (size));
    fft.forwardInterleaved (x.data(), spectrum.data());
    // The unscaled output is divided by size before being compared with the input.
    fft.inverseInterleaved (spectrum.data(), back.data());
    for (int n = 0; n < size; ++n)
        ASSERT_NEAR (back[static_cast<std::size_t> (n)] / static_cast<float> (size), x[static_cast<std::size_t> (n)], 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Sizes, RealFftSizeTest, testing::Values (32, 64, 512, 1024, 4096), [] (const auto& info)
                          { return "size" + std::to_string (info.param); });

TEST (RealFftTest, RefusesOddAndTinySizes)
{
    // Only size 0 and the odd size 33 are tested; both must throw `std::invalid_argument`.
    EXPECT_THROW (RealFft (0), std::invalid_argument);
    EXPECT_THROW (RealFft (33), std::invalid_argument);
}
} // namespace
