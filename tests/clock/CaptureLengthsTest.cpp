#include "clock/CaptureLengths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct MeterCase
{
    std::string name;
    double beatsPerBar;
    double beatUnit;
    bool compound;
    double maximumBeats;
    std::vector<double> expected;
};

void PrintTo (const MeterCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<double> listOf (const CaptureLengths& lengths)
{
    return { lengths.begin(), lengths.end() };
}

class CaptureLengthCandidates : public ::testing::TestWithParam<MeterCase>
{
};

TEST_P (CaptureLengthCandidates, ListsTheMetersLengthsInAscendingOrder)
{
    const auto& c = GetParam();
    const auto lengths = captureLengthCandidates (c.beatsPerBar, c.beatUnit, c.compound, c.maximumBeats);

    // Every listed length is a power-of-two fraction or multiple of a quarter note or bar, so
    // the comparison can be exact.
    EXPECT_EQ (listOf (lengths), c.expected);
    EXPECT_LE (lengths.count, CaptureLengths::capacity);
}

INSTANTIATE_TEST_SUITE_P (
    Meters, CaptureLengthCandidates,
    ::testing::Values (
        MeterCase { "FourFour", 4.0, 1.0, false, 512.0, { 0.25, 0.5, 1, 2, 4, 8, 16, 32, 64, 128 } },
        // The dotted beat is followed by the beat, so 0.75 never appears.
        MeterCase { "SixEightCompound", 3.0, 0.5, true, 512.0, { 0.125, 0.25, 0.5, 1.5, 3, 6, 12, 24, 48, 96 } },
        // Not compound: 2 would be a doubling below the bar, but the list is already full.
        MeterCase { "SevenEight", 3.5, 0.5, false, 512.0, { 0.125, 0.25, 0.5, 1, 3.5, 7, 14, 28, 56, 112 } },
        MeterCase { "FiveFour", 5.0, 1.0, false, 512.0, { 0.25, 0.5, 1, 2, 5, 10, 20, 40, 80, 160 } },
        // 160 bars no longer fit, which leaves room for the doubling 4.
        MeterCase { "FiveFourUpTo100", 5.0, 1.0, false, 100.0, { 0.25, 0.5, 1, 2, 4, 5, 10, 20, 40, 80 } },
        // Three multiples fit; finer fractions fill the list.
        MeterCase { "FourFourUpTo20", 4.0, 1.0, false, 20.0, { 0.03125, 0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 8, 16 } },
        // No recording buffer: only the finer fractions, which ignore the maximum, down to 1/64.
        MeterCase { "NegativeMaximum", 4.0, 1.0, false, -0.5, { 0.015625, 0.03125, 0.0625, 0.125, 0.25, 0.5 } },
        // A maximum a hair below a listed length (rounding) still keeps it.
        MeterCase { "MaximumAHairBelowALength", 4.0, 1.0, false, 16.0 - 1.0e-10, { 0.03125, 0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 8, 16 } }),
    [] (const ::testing::TestParamInfo<MeterCase>& info)
    { return info.param.name; });

TEST (CaptureLengthCandidatesLimits, NonFiniteMetersGiveAnEmptyListInsteadOfHanging)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_TRUE (captureLengthCandidates (inf, 1.0, false, 512.0).isEmpty());
    EXPECT_TRUE (captureLengthCandidates (4.0, inf, false, 512.0).isEmpty());
    EXPECT_TRUE (captureLengthCandidates (nan, 1.0, false, 512.0).isEmpty());
    EXPECT_TRUE (captureLengthCandidates (4.0, nan, true, 512.0).isEmpty());
}

TEST (CaptureLengthCandidatesLimits, BarsOfNoLengthOfferOnlyTheFineFractions)
{
    // Halving towards a bar of no length would never end without the 1/64 floor.
    const std::vector<double> fine { 0.015625, 0.03125, 0.0625, 0.125, 0.25, 0.5 };
    for (const auto bar : { 0.0, -4.0 })
        EXPECT_EQ (listOf (captureLengthCandidates (bar, 1.0, false, 512.0)), fine) << bar;
}

TEST (LongestCaptureBeats, IsWhatTheHistoryHoldsAtTwentyBpmLessOneSecond)
{
    struct Case
    {
        std::int64_t historySamples;
        double sampleRate;
        double expected;
    };

    const Case cases[] {
        { 48000 * 385, 48000.0, 384.0 / 3.0 }, // 384 s of usable history at 3 s a beat
        { 49000, 1000.0, 16.0 },
        { 48000, 48000.0, 0.0 },    // exactly the second kept back
        { 0, 48000.0, -1.0 / 3.0 }, // no history: below every length the list compares
        { 44100 * 10, 44100.0, 3.0 },
        { 1000, 0.0, 0.0 }, // no sample rate
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (longestCaptureBeats (c.historySamples, c.sampleRate), c.expected)
            << c.historySamples << " samples at " << c.sampleRate;
}
} // namespace
