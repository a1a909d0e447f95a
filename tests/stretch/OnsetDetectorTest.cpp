#include "stretch/OnsetDetector.h"

#include "stretch/StretchSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zarn::OnsetDetector;

constexpr double rate = 48000.0;

std::vector<double> detect (const std::vector<float>& samples, bool looping = false, bool fine = false)
{
    return OnsetDetector::detect (samples.data(), samples.data(), static_cast<std::int64_t> (samples.size()), looping, rate, fine);
}

TEST (OnsetDetectorTest, SilenceAndShortSourcesHaveNoOnsets)
{
    EXPECT_TRUE (detect (std::vector<float> (48000, 0.0f)).empty());

    // 1439 samples are fewer than 12 hops of 120.
    auto shortClick = stretchtest::makeClickTrain (1439, { 700 });
    EXPECT_TRUE (detect (shortClick).empty());
    auto longerClick = stretchtest::makeClickTrain (1440, { 700 });
    EXPECT_FALSE (detect (longerClick).empty());
}

TEST (OnsetDetectorTest, SingleSampleIsFound46SamplesBeforeIt)
{
    const auto click = stretchtest::makeClickTrain (48000, { 20000 });
    EXPECT_EQ (detect (click), std::vector<double> { 20000.0 - 46.0 });
    EXPECT_EQ (detect (click, true, true), std::vector<double> { 20000.0 - 46.0 });
}

TEST (OnsetDetectorTest, FindsEveryHitOfADrumPattern)
{
    // Eight noise hits a quarter second apart over a quiet sine.
    std::vector<std::int64_t> hits;
    for (int i = 0; i < 8; ++i)
        hits.push_back (6000 + i * 12000);
    auto samples = stretchtest::makeHits (102000, hits, rate);
    const auto tone = stretchtest::makeSine (220.0, rate, 102000, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] += tone[i];

    for (const bool fine : { false, true })
    {
        const auto onsets = detect (samples, false, fine);
        ASSERT_EQ (onsets.size(), hits.size()) << "fine " << fine;
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR (onsets[i], static_cast<double> (hits[i]), 48.0) << "hit " << i << " fine " << fine;
    }
}

TEST (OnsetDetectorTest, LoopingWrapsAroundTheEnd)
{
    // A hit right at the start: a loop's end leads into it, so the analysis sees its silence
    // before the hit only when it wraps.
    std::vector<float> samples = stretchtest::makeHits (48000, { 0, 24000 }, rate);
    const auto looped = detect (samples, true);
    ASSERT_EQ (looped.size(), 2u);
    EXPECT_NEAR (looped[1], 24000.0, 48.0);
    EXPECT_LT (looped[0], 48.0);
}

TEST (OnsetDetectorTest, PeakNeighbourhoodDependsOnTheBandSet)
{
    // A click and a four times louder one 7 frames (840 samples) later: both are peaks of the
    // detection function; ±4 frames keep both, ±8 only the larger (the first).
    const auto samples = []
    {
        auto s = stretchtest::makeClickTrain (48000, { 20000, 20840 });
        s[20840] = 4.0f;
        return s;
    }();
    EXPECT_EQ (detect (samples, false, true).size(), 2u);
    EXPECT_EQ (detect (samples, false, false).size(), 1u);
}

TEST (OnsetDetectorTest, NonFiniteSamplesAreReadAsSilence)
{
    auto samples = stretchtest::makeClickTrain (48000, { 20000 });
    samples[5000] = std::numeric_limits<float>::quiet_NaN();
    samples[30000] = std::numeric_limits<float>::infinity();
    EXPECT_EQ (detect (samples), std::vector<double> { 20000.0 - 46.0 });
}
} // namespace
