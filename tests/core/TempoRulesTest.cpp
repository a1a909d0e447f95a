/*
 * Tests the TempoRules helpers against tables that include NaN and infinities. clampToGrid clamps
 * to 20 to 999 BPM and rounds to a tenth, clampToRange only clamps, and roundToGrid only rounds.
 * samplesPerBeat turns a sample rate and tempo into a beat's length in samples without dividing by
 * zero.
 */
#include "core/TempoRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

struct TempoCase
{
    double bpm;
    double expected;
};

TEST (TempoRules, EveryStoredTempoIsClampedAndOnTheTenthGrid)
{
    const TempoCase cases[] {
        { 19.95, 20.0 },
        { 999.04, 999.0 },
        { 120.04, 120.0 },
        { 87.46, 87.5 },
        { -3.0, 20.0 },
        { notANumber, 20.0 },
        { infinity, 999.0 },
        { -infinity, 20.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (TempoRules::clampToGrid (c.bpm), c.expected) << c.bpm;
}

TEST (TempoRules, LinkTempoIsClampedButNotRounded)
{
    const TempoCase cases[] {
        { 1200.0, 999.0 },
        { 5.0, 20.0 },
        { 87.46, 87.46 },
        { notANumber, 20.0 },
        { -infinity, 20.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TempoRules::clampToRange (c.bpm), c.expected) << c.bpm;
}

TEST (TempoRules, RoundingToTheGridDoesNotClamp)
{
    const TempoCase cases[] { { 1234.56, 1234.6 }, { 7.04, 7.0 }, { 0.06, 0.1 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (TempoRules::roundToGrid (c.bpm), c.expected) << c.bpm;
}

TEST (TempoRules, SamplesPerBeatStopAtTheFastestTempoAndNeverDivideByZero)
{
    constexpr double rate = 48000.0;
    // At 120 BPM a beat is 48000 * 60 / 120 = 24000 samples; above 999 BPM it stops shrinking at
    // 999.
    const TempoCase cases[] {
        { 120.0, 24000.0 },
        { 2000.0, rate * 60.0 / 999.0 },
        { 0.5, rate * 60.0 }, // below 1 BPM: one beat a minute
        { 0.0, rate * 60.0 },
        { -120.0, rate * 60.0 },
        { notANumber, rate * 60.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (TempoRules::samplesPerBeat (rate, c.bpm), c.expected) << c.bpm;
}
} // namespace
