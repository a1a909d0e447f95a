/*
 * Compares floorOf, ceilOf, roundOf and llroundOf with the standard library functions over awkward
 * and random doubles. The comparisons require the same value and the same sign bit, so negative
 * zero must come out as it does from std::floor and the others; infinities must pass through
 * unchanged, and NaN must stay NaN.
 */
#include "memory/Rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zarn
{
namespace
{
/** Whole numbers, halves and the values next to them, both signs of zero, the edge of 2^52,
    the tiny and the huge, and many at random. */
std::vector<double> testValues()
{
    // 0.49999999999999994 is the largest double below 0.5, and 4503599627370495.5 is 2^52 - 0.5,
    // the last magnitude with a fractional bit; from 2^52 on every double is whole.
    std::vector<double> values { 0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                                 1.0, -1.0, 2.999999999, -2.000000001, 1.0e-300, -1.0e-300, 4503599627370495.5,
                                 -4503599627370495.5, 4503599627370496.0, 1.0e300, -1.0e300, std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min() };
    for (const auto x : { 0.5, 1.5, 7.5, 1023.5 })
        for (const auto v : { x, -x })
        {
            // These are the neighbours on each side of each halfway value, toward zero and away
            // from it.
            values.push_back (std::nextafter (v, 0.0));
            values.push_back (std::nextafter (v, v * 2.0));
        }
    // A fixed seed keeps the random values the same on every run.
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> spread (-2000.0, 2000.0);
    for (int i = 0; i < 100000; ++i)
        values.push_back (spread (random));
    return values;
}
} // namespace

TEST (Rounding, FloorCeilRoundAndLlroundGiveWhatTheLibraryGives)
{
    const auto sameBits = [] (double a, double b)
    { return a == b && std::signbit (a) == std::signbit (b); };
    for (const auto x : testValues())
    {
        ASSERT_TRUE (sameBits (floorOf (x), std::floor (x))) << x;
        ASSERT_TRUE (sameBits (ceilOf (x), std::ceil (x))) << x;
        ASSERT_TRUE (sameBits (roundOf (x), std::round (x))) << x;
        // Values are limited to well inside the long long range, about 9.2e18, where
        // std::llround's result is defined.
        if (std::abs (x) < 1.0e18)
            ASSERT_EQ (llroundOf (x), std::llround (x)) << x;
    }
    for (const auto x : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        EXPECT_EQ (floorOf (x), x);
        EXPECT_EQ (ceilOf (x), x);
        EXPECT_EQ (roundOf (x), x);
    }
    EXPECT_TRUE (std::isnan (roundOf (std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE (std::isnan (ceilOf (std::numeric_limits<double>::quiet_NaN())));
}
} // namespace zarn
