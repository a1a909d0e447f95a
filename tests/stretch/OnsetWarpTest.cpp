#include "stretch/OnsetWarp.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using zarn::OnsetWarp;

constexpr double rate = 48000.0;

OnsetWarp::Settings rampedSettings (bool slowSpanScaling = true)
{
    OnsetWarp::Settings settings;
    settings.sampleRate = rate;
    settings.rampedWarp = true;
    settings.phaseReset = true;
    settings.slowSpanScaling = slowSpanScaling;
    return settings;
}

OnsetWarp::Settings plainSettings()
{
    OnsetWarp::Settings settings;
    settings.sampleRate = rate;
    return settings;
}

const std::vector<double> twoOnsets { 12000.0, 36000.0 };

TEST (OnsetWarpTest, AttackPlaysAtOneSamplePerSampleAndOpensAResetWindow)
{
    // Half speed: the 10 ms after the onset (480 source samples) take 240 nominal samples.
    const auto settings = rampedSettings();
    for (const double t : { 12000.5, 12100.0, 12240.0 })
    {
        const auto result = OnsetWarp::apply (t, 0.5, twoOnsets, 48000, false, settings);
        EXPECT_DOUBLE_EQ (result.time, 12000.0 + (t - 12000.0) * 2.0) << t;
        EXPECT_TRUE (result.inResetWindow) << t;
        EXPECT_DOUBLE_EQ (result.onsetAnchor, 12000.0);
    }

    // Past the catch-up ramp and before the next one, time is not bent.
    const auto middle = OnsetWarp::apply (24000.0, 0.5, twoOnsets, 48000, false, settings);
    EXPECT_DOUBLE_EQ (middle.time, 24000.0);
    EXPECT_FALSE (middle.inResetWindow);

    // The catch-up ramp joins the attack span and the unbent region without a jump.
    const double rampEnd = 12000.0 + 0.5 * (480.0 + 2400.0);
    EXPECT_NEAR (OnsetWarp::apply (rampEnd - 1e-6, 0.5, twoOnsets, 48000, false, settings).time, rampEnd, 1e-3);
    EXPECT_NEAR (OnsetWarp::apply (12240.0 + 1e-6, 0.5, twoOnsets, 48000, false, settings).time, 12480.0, 1e-3);

    // Just before the next onset the lead-in plays unstretched too, in that onset's window.
    const auto leadIn = OnsetWarp::apply (35800.0, 0.5, twoOnsets, 48000, false, settings);
    EXPECT_DOUBLE_EQ (leadIn.time, 36000.0 - 200.0 * 2.0);
    EXPECT_TRUE (leadIn.inResetWindow);
    EXPECT_DOUBLE_EQ (leadIn.onsetAnchor, 36000.0);
}

TEST (OnsetWarpTest, SlowPlaybackShrinksTheSpansToAThird)
{
    // At a quarter speed the spans become 160 and 320 samples.
    const auto scaled = rampedSettings (true);
    EXPECT_DOUBLE_EQ (OnsetWarp::apply (12040.0, 0.25, twoOnsets, 48000, false, scaled).time, 12160.0);
    EXPECT_DOUBLE_EQ (OnsetWarp::apply (36000.0 - 80.0, 0.25, twoOnsets, 48000, false, scaled).time, 36000.0 - 320.0);

    const auto unscaled = rampedSettings (false);
    EXPECT_DOUBLE_EQ (OnsetWarp::apply (12040.0, 0.25, twoOnsets, 48000, false, unscaled).time, 12160.0);
    EXPECT_DOUBLE_EQ (OnsetWarp::apply (12100.0, 0.25, twoOnsets, 48000, false, unscaled).time, 12400.0);
    EXPECT_LT (OnsetWarp::apply (12100.0, 0.25, twoOnsets, 48000, false, scaled).time, 12400.0);
}

TEST (OnsetWarpTest, LoopWrapsToTheNextCyclesOnset)
{
    // The only onset is at 1000 of a 10000 sample loop: from 9990 the next onset is 11000.
    const std::vector<double> oneOnset { 1000.0 };
    const auto settings = rampedSettings();

    // At half speed the lead-in to 11000 starts at M = 11000 - 0.5 × 960 = 10520 and its ramp
    // at W = 11000 - 0.5 × (960 + 4800) = 8120.
    const auto onRamp = OnsetWarp::apply (9990.0, 0.5, oneOnset, 10000, true, settings);
    EXPECT_NEAR (onRamp.time, 8120.0 + (11000.0 - 960.0 - 8120.0) * (9990.0 - 8120.0) / (10520.0 - 8120.0), 1e-9);
    EXPECT_FALSE (onRamp.inResetWindow);

    const auto leadIn = OnsetWarp::apply (10600.0, 0.5, oneOnset, 10000, true, settings);
    EXPECT_DOUBLE_EQ (leadIn.time, 11000.0 - 400.0 * 2.0);
    EXPECT_TRUE (leadIn.inResetWindow);
    EXPECT_DOUBLE_EQ (leadIn.onsetAnchor, 11000.0);

    // A later cycle is folded into the loop and shifted back out.
    const auto laterCycle = OnsetWarp::apply (9990.0 + 30000.0, 0.5, oneOnset, 10000, true, settings);
    EXPECT_NEAR (laterCycle.time, onRamp.time + 30000.0, 1e-9);
}

TEST (OnsetWarpTest, SourceStartAndEndAreNoOnsets)
{
    const auto settings = rampedSettings();

    // Before the first onset: no attack span from the source start and no reset window there,
    // but the lead-in to the first onset is bent.
    const auto start = OnsetWarp::apply (100.0, 0.5, twoOnsets, 48000, false, settings);
    EXPECT_DOUBLE_EQ (start.time, 100.0);
    EXPECT_FALSE (start.inResetWindow);
    const auto leadIn = OnsetWarp::apply (11900.0, 0.5, twoOnsets, 48000, false, settings);
    EXPECT_DOUBLE_EQ (leadIn.time, 11800.0);
    EXPECT_TRUE (leadIn.inResetWindow);

    // After the last onset no lead-in to the source end.
    const auto end = OnsetWarp::apply (47990.0, 0.5, twoOnsets, 48000, false, settings);
    EXPECT_DOUBLE_EQ (end.time, 47990.0);
    EXPECT_FALSE (end.inResetWindow);

    // Outside the source (not looping) nothing is bent.
    EXPECT_DOUBLE_EQ (OnsetWarp::apply (-50.0, 0.5, twoOnsets, 48000, false, settings).time, -50.0);
    EXPECT_DOUBLE_EQ (OnsetWarp::apply (48000.0, 0.5, twoOnsets, 48000, false, settings).time, 48000.0);
}

TEST (OnsetWarpTest, CloseOnsetsShrinkSpansAndRampsInProportion)
{
    // Onsets 1000 samples apart at half speed: the spans and ramps need 0.5 × 8640 = 4320
    // samples, so all shrink by 1000 / 4320 and the region left unbent vanishes.
    const std::vector<double> close { 10000.0, 11000.0 };
    const auto settings = rampedSettings();
    const double scale = 1000.0 / 4320.0;
    const double attackEnd = 10000.0 + 0.5 * 480.0 * scale;
    EXPECT_NEAR (OnsetWarp::apply (attackEnd, 0.5, close, 48000, false, settings).time, 10000.0 + 480.0 * scale, 1e-9);
    const double rampsMeet = 10000.0 + 0.5 * (480.0 + 2400.0) * scale;
    EXPECT_NEAR (OnsetWarp::apply (rampsMeet, 0.5, close, 48000, false, settings).time, rampsMeet, 1e-9);
    EXPECT_NEAR (11000.0 - 0.5 * (960.0 + 4800.0) * scale, rampsMeet, 1e-9);
}

TEST (OnsetWarpTest, PlainWarpHasLongerAttackAndNoResetWindow)
{
    const auto settings = plainSettings();
    // 30 ms after the onset at half speed: 1440 source samples in 720 nominal ones.
    const auto attack = OnsetWarp::apply (12700.0, 0.5, twoOnsets, 48000, false, settings);
    EXPECT_DOUBLE_EQ (attack.time, 13400.0);
    EXPECT_FALSE (attack.inResetWindow);
    EXPECT_DOUBLE_EQ (attack.onsetAnchor, 0.0);

    // Between the spans a straight line joins them: H = 12720 → 13440, I = 35520 → 35040.
    const auto between = OnsetWarp::apply (24120.0, 0.5, twoOnsets, 48000, false, settings);
    EXPECT_NEAR (between.time, 13440.0 + (35040.0 - 13440.0) * (24120.0 - 12720.0) / (35520.0 - 12720.0), 1e-9);
}

TEST (OnsetWarpTest, FarFromOnsetNeedsHalfAFrameOnBothSides)
{
    const std::vector<double> onsets { 1000.0, 5000.0 };
    EXPECT_TRUE (OnsetWarp::isFarFromOnset (3000, 2048, onsets, 10000, false));
    EXPECT_FALSE (OnsetWarp::isFarFromOnset (1900, 2048, onsets, 10000, false));
    EXPECT_FALSE (OnsetWarp::isFarFromOnset (4000, 2048, onsets, 10000, false));
    // Looping: distances are measured around the loop's end too.
    EXPECT_TRUE (OnsetWarp::isFarFromOnset (8000, 2048, onsets, 10000, true));
    EXPECT_FALSE (OnsetWarp::isFarFromOnset (9990, 2048, onsets, 10000, true));
    EXPECT_TRUE (OnsetWarp::isFarFromOnset (9990, 2048, onsets, 10000, false));
    EXPECT_TRUE (OnsetWarp::isFarFromOnset (9500, 2048, {}, 10000, true));
}
} // namespace
