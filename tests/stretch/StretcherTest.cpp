/*
 * Tests Stretcher from source fingerprinting through to the rendered output. It covers sharing of
 * an analysis between sources, the choice between the plain read and the phase vocoder with
 * hysteresis and a 10 ms crossfade, and ratio clamping and direction. It also covers the splice
 * search used when leaving the vocoder, channel handling, and that render does not allocate. Most
 * tests use Fixture, which calls prepare at 48 kHz for two channels with blocks of up to 1024
 * samples and then calls setSource. That is the order the code relies on, and the silence test
 * shows what render does when either call is missing.
 */
#include "stretch/Stretcher.h"

#include "stretch/StretchSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using zarn::Stretcher;

constexpr double sampleRate = 48000.0;
constexpr int largestBlock = 1024;

/** A loop of a stereo source, and a stretcher prepared at 48 kHz playing it. */
struct Fixture
{
    // An empty right channel becomes a copy of the left. This works because sourceLeft is declared
    // before sourceRight and so is already built when sourceRight is initialised.
    explicit Fixture (std::vector<float> left, std::vector<float> right = {}, bool looping = true)
        : sourceLeft (std::move (left)), sourceRight (right.empty() ? sourceLeft : std::move (right))
    {
        stretcher.prepare (sampleRate, 2, largestBlock);
        // A null last argument gives setSource no earlier analysis to reuse. The analysis test
        // passes a previous one here instead.
        stretcher.setSource (sourceLeft.data(), sourceRight.data(), static_cast<std::int64_t> (sourceLeft.size()), looping, nullptr);
    }

    /** n samples at a constant ratio, in blocks of block. */
    std::vector<float> render (int n, double ratio, int block = largestBlock)
    {
        std::vector<float> left (static_cast<std::size_t> (n));
        std::vector<float> right (static_cast<std::size_t> (n));
        // The last block may be short. For example, 1000 samples in blocks of 1024 make one block
        // of 1000.
        for (int done = 0; done < n; done += block)
        {
            const int count = std::min (block, n - done);
            stretcher.render (left.data() + done, right.data() + done, count, ratio);
        }
        // Only the left channel is returned; the right one is rendered but not checked by callers.
        return left;
    }

    std::vector<float> sourceLeft;
    std::vector<float> sourceRight;
    Stretcher stretcher;
};

std::vector<float> ramp (std::size_t length)
{
    std::vector<float> samples (length);
    // This is a sawtooth from −0.5 to 0.499 repeating every 1000 samples, so every sample within a
    // period differs and a read from the wrong index shows up.
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = 0.001f * static_cast<float> (i % 1000) - 0.5f;
    return samples;
}

double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

//==============================================================================
TEST (StretcherFingerprint, HashesEveryLeftThenEveryRightSampleAsThirtyTwoBitWords)
{
    const std::vector<float> left { 1.0f, -2.5f };
    const std::vector<float> right { 0.25f, 0.0f };
    struct Case
    {
        const char* what;
        const float* left;
        const float* right;
        std::int64_t length;
        std::uint64_t expected;
    };
    // The expected hashes are fixed values. A zero length gives back the start value whatever the
    // pointers.
    const Case cases[] = {
        { "an empty source keeps the start value", left.data(), right.data(), 0, 0xcbf29ce484222325ULL },
        { "one channel counts twice", left.data(), nullptr, 1, 0x8833286d53eb6fedULL },
        { "two samples of one channel", left.data(), nullptr, 2, 0x58291d3732ce13f5ULL },
        { "left, then right", left.data(), right.data(), 2, 0x78291b9a802e13f5ULL },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (zarn::fingerprintSamples (c.left, c.right, c.length), c.expected);
    }

    // Swapping the channels must change the hash.
    EXPECT_NE (zarn::fingerprintSamples (left.data(), right.data(), 2), zarn::fingerprintSamples (right.data(), left.data(), 2))
        << "the channels' order counts";
    const std::vector<float> plusZero { 0.0f };
    const std::vector<float> minusZero { -0.0f };
    // +0 and −0 compare equal as floats but differ in their sign bit, so the hash must be working
    // on the bit patterns.
    EXPECT_NE (zarn::fingerprintSamples (plusZero.data(), nullptr, 1), zarn::fingerprintSamples (minusZero.data(), nullptr, 1))
        << "bit patterns, not values";
}

TEST (StretcherAnalysis, TheSameSamplesShareOneAnalysisAndAnyChangeMakesANewOne)
{
    constexpr std::int64_t length = 48000;
    // There are four 5 ms noise bursts, 12000 samples (250 ms) apart.
    const auto clicks = stretchtest::makeHits (length, { 6000, 18000, 30000, 42000 }, sampleRate);

    struct Case
    {
        const char* what;
        std::int64_t changedSample; // -1: none
        bool looping;
        std::int64_t length;
        double rate;
        bool shared;
    };
    const Case cases[] = {
        { "the same samples, rate, length and looping", -1, true, length, sampleRate, true },
        { "one sample changed", 20000, true, length, sampleRate, false },
        { "not looping", -1, false, length, sampleRate, false },
        { "one sample shorter", -1, true, length - 1, sampleRate, false },
        { "another sample rate", -1, true, length, 44100.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Stretcher stretcher;
        stretcher.prepare (sampleRate, 2, largestBlock);
        // The first setSource always builds a fresh analysis, with onsets found at the bursts.
        stretcher.setSource (clicks.data(), clicks.data(), length, true, nullptr);
        const auto first = stretcher.analysis();
        ASSERT_NE (first, nullptr);
        EXPECT_FALSE (first->onsets.empty()) << "the hits are onsets";
        EXPECT_EQ (first->fingerprint, zarn::fingerprintSamples (clicks.data(), clicks.data(), length));

        auto changed = clicks;
        if (c.changedSample >= 0)
            changed[static_cast<std::size_t> (c.changedSample)] += 0.25f;
        // A new rate needs prepare to run again before setSource.
        if (c.rate != sampleRate)
            stretcher.prepare (c.rate, 2, largestBlock);
        // The earlier analysis is offered here. The cases show it is reused only when the samples,
        // length, looping flag and rate all match.
        stretcher.setSource (changed.data(), changed.data(), c.length, c.looping, first);

        const auto second = stretcher.analysis();
        ASSERT_NE (second, nullptr);
        // Pointer identity shows whether the analysis was shared or rebuilt.
        EXPECT_EQ (second == first, c.shared);
        EXPECT_EQ (second->length, c.length);
        EXPECT_EQ (second->looping, c.looping);
        EXPECT_EQ (second->sampleRate, c.rate);
    }
}

//==============================================================================
struct PathCase
{
    const char* what;
    // Each ratio renders one block of 64 samples before the path is checked.
    std::vector<double> ratios; // one 64-sample block each
    bool vocoder;
    bool crossfading;
};

class StretcherPath : public testing::TestWithParam<PathCase>
{
};

TEST_P (StretcherPath, TakesAndLeavesTheVocoderWithHysteresis)
{
    const auto& c = GetParam();
    Fixture fixture (stretchtest::makeSine (330.0, sampleRate, 48000));
    for (const double ratio : c.ratios)
        fixture.render (64, ratio);

    EXPECT_EQ (fixture.stretcher.isVocoderPath(), c.vocoder);
    // isEngaged is what the cases call crossfading.
    EXPECT_EQ (fixture.stretcher.isEngaged(), c.crossfading);
}

// The cases set the thresholds. From the plain path, 1.004 switches to the vocoder but 1.0028 does
// not. Once the vocoder is on, 1.0028 keeps it and 1.002 leaves it. A ratio of 0.8 also takes the
// vocoder, so the distance from 1 counts in both directions. The very first block starts on its
// path directly, and only later switches crossfade. A reversal within the vocoder does not
// crossfade.
INSTANTIATE_TEST_SUITE_P (
    Ratios, StretcherPath,
    testing::Values (
        PathCase { "1.002 plays plainly", { 1.002 }, false, false },
        PathCase { "-1.002 plays plainly backwards", { -1.002 }, false, false },
        PathCase { "1.004 takes the vocoder at once, without a crossfade", { 1.004 }, true, false },
        PathCase { "once on, 1.0028 keeps the vocoder", { 1.004, 1.0028 }, true, false },
        PathCase { "1.002 leaves it, crossfading", { 1.004, 1.002 }, false, true },
        PathCase { "from the plain path 1.0028 is not enough", { 1.0, 1.0028 }, false, false },
        PathCase { "from the plain path 1.004 crossfades into the vocoder", { 1.0, 1.004 }, true, true },
        PathCase { "no change of path while a crossfade runs", { 1.0, 1.004, 1.0 }, true, true },
        PathCase { "a turn inside the vocoder is not crossfaded", { 1.5, -1.5 }, true, false },
        PathCase { "a ratio far below 1 takes the vocoder too", { 0.8 }, true, false }),
    [] (const testing::TestParamInfo<PathCase>& info)
    { return "case" + std::to_string (info.index); });

TEST (StretcherCrossfade, LastsTenMilliseconds)
{
    struct Case
    {
        double rate;
        int samples;
    };
    // 10 ms is 441, 480 and 960 samples at these rates.
    for (const auto& c : { Case { 44100.0, 441 }, Case { 48000.0, 480 }, Case { 96000.0, 960 } })
    {
        SCOPED_TRACE (c.rate);
        const auto source = stretchtest::makeSine (330.0, c.rate, static_cast<std::int64_t> (c.rate));
        Stretcher stretcher;
        stretcher.prepare (c.rate, 2, largestBlock);
        stretcher.setSource (source.data(), source.data(), static_cast<std::int64_t> (source.size()), true, nullptr);

        float left = 0.0f, right = 0.0f;
        // One sample at 1.0 puts the stretcher on the plain path, so the 1.01 that follows has to
        // crossfade into the vocoder.
        stretcher.render (&left, &right, 1, 1.0);
        int crossfaded = 0;
        do
        {
            stretcher.render (&left, &right, 1, 1.01);
            ++crossfaded;
        } while (stretcher.isEngaged() && crossfaded < 10000);
        EXPECT_EQ (crossfaded, c.samples);
    }
}

TEST (StretcherPlain, PlaysTheSourceItselfForwardsAndBackwards)
{
    Fixture fixture (ramp (20000));
    struct Case
    {
        double start;
        double ratio;
        int step; // source samples per output sample
    };
    for (const auto& c : { Case { 100.0, 1.0, 1 }, Case { 15000.0, -1.0, -1 } })
    {
        SCOPED_TRACE (c.ratio);
        // Integer start positions and ratios of ±1 make the plain read land on source samples
        // exactly, so ASSERT_EQ can compare the values bit for bit.
        fixture.stretcher.seek (c.start);
        const auto out = fixture.render (1000, c.ratio, 100);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (out[static_cast<std::size_t> (i)], fixture.sourceLeft[static_cast<std::size_t> (static_cast<int> (c.start) + i * c.step)]) << i;
        // The expected positions are 100 + 1000 = 1100 and 15000 − 1000 = 14000.
        EXPECT_DOUBLE_EQ (fixture.stretcher.position(), c.start + 1000.0 * c.step);
        EXPECT_FALSE (fixture.stretcher.isVocoderPath());
    }
}

TEST (StretcherRatio, IsClampedToOneTwentiethUpToTwenty)
{
    constexpr std::int64_t length = 48000;
    struct Case
    {
        double ratio;
        double position; // after 1000 samples from 0, wrapped into the loop
    };
    // Ratios are clamped to 1/20 … 20 in size, keeping their sign. For example, 0.01 becomes 0.05
    // and moves 1000 · 0.05 = 50. A ratio of 50 becomes 20 and moves 20000. A ratio of −50 moves
    // back 20000 and wraps to 48000 − 20000 = 28000. A ratio of 2.0 is inside the range and moves
    // 2000.
    const Case cases[] = { { 0.01, 50.0 }, { 50.0, 20000.0 }, { -50.0, length - 20000.0 }, { -0.01, length - 50.0 }, { 2.0, 2000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ratio);
        Fixture fixture (stretchtest::makeSine (330.0, sampleRate, length));
        fixture.render (1000, c.ratio);
        EXPECT_NEAR (fixture.stretcher.position(), c.position, 1.0e-6);
    }
}

TEST (StretcherRatio, MinusOneHalfPlaysTheLoopBackwardsAtHalfSpeedKeepingThePitch)
{
    // One second: 440 Hz, then 880 Hz. Backwards from the end at half speed, the first second
    // of output is the 880 Hz half and the second one the 440 Hz half.
    auto source = stretchtest::makeSine (440.0, sampleRate, 48000);
    const auto high = stretchtest::makeSine (880.0, sampleRate, 48000);
    // The second half is taken from the 880 Hz sine at the same indices.
    std::copy (high.begin() + 24000, high.end(), source.begin() + 24000);

    Fixture fixture (source);
    fixture.stretcher.seek (47999.0);
    // 96000 output samples at −0.5 cover 48000 source samples, which is one whole loop backwards.
    const auto out = fixture.render (96000, -0.5);

    EXPECT_TRUE (fixture.stretcher.isVocoderPath());
    EXPECT_NEAR (fixture.stretcher.position(), 47999.0, 1.0e-6) << "a whole loop back";
    // Output ranges 8000–40000 and 56000–88000 keep away from the change of tone near output 48000
    // and from the ends. Each must be within 10 cents of its tone.
    EXPECT_NEAR (stretchtest::cents (stretchtest::zeroCrossingFrequency (out, 8000, 40000, sampleRate), 880.0), 0.0, 10.0);
    EXPECT_NEAR (stretchtest::cents (stretchtest::zeroCrossingFrequency (out, 56000, 88000, sampleRate), 440.0), 0.0, 10.0);
}

//==============================================================================
TEST (StretcherSplice, PrefersTheNearestGoodWindowAndBackwardsOnATie)
{
    // History of eight samples, windows -8 … +8: exact or slightly changed copies of the
    // history placed at chosen windows of an otherwise silent search buffer.
    const std::vector<float> history { 0.5f, -0.8f, 0.3f, 0.0f, 0.9f, -0.4f, 0.7f, -0.6f };
    // A radius of 8 gives windows −8 … +8, so the search buffer is 8 + 16 = 24 samples long.
    constexpr int radius = 8;

    struct Copy
    {
        int window;
        float change; // added to the sample where the history is 0: lowers the score only
    };
    struct Case
    {
        const char* what;
        std::vector<Copy> copies;
        int expected;
    };
    // The cases give the rule: the nearest window scoring within 2 % of the best wins, a tie in
    // distance goes to the negative window, and no match gives 0.
    const Case cases[] = {
        { "a single match", { { 2, 0.0f } }, 2 },
        { "a tie: backwards first", { { -5, 0.0f }, { 5, 0.0f } }, -5 },
        { "nearer and within 2 % of the best wins", { { -6, 0.0f }, { 2, 0.3f } }, 2 },
        { "nearer but more than 2 % off loses", { { -6, 0.0f }, { 2, 0.6f } }, -6 },
        { "no match anywhere", {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> search (history.size() + 2 * radius, 0.0f);
        for (const auto& copy : c.copies)
        {
            for (std::size_t i = 0; i < history.size(); ++i)
                search[static_cast<std::size_t> (radius + copy.window) + i] = history[i];
            // Window w starts at search index radius + w. Index 3 of the copy is where the history
            // holds 0.0.
            search[static_cast<std::size_t> (radius + copy.window) + 3] += copy.change;
        }
        EXPECT_EQ (zarn::findBestSplice (history.data(), static_cast<int> (history.size()), search.data(), radius), c.expected);
    }
}

TEST (StretcherSplice, GivesNoOffsetForSilenceOrABestMatchUnderOneHalf)
{
    // History [0, 0, 0, 1]; windows -3 … +3. Window +2 holds [0, 0, c, 1]: its score is
    // 1 / sqrt (1 + c²), every other window scores 0 or less.
    const std::vector<float> history { 0.0f, 0.0f, 0.0f, 1.0f };
    constexpr int radius = 3;
    struct Case
    {
        float c;
        int expected;
    };
    // The scores are 1/√(1 + 2.25) ≈ 0.55 and 1/√(1 + 3.17) ≈ 0.49, on either side of the one-half
    // limit.
    for (const auto& c : { Case { -1.5f, 2 }, Case { -1.78f, 0 } }) // scores 0.55 and 0.49
    {
        SCOPED_TRACE (c.c);
        std::vector<float> search (10, 0.0f);
        // With radius 3, window +2 starts at index 5, so indices 7 and 8 hold its last two
        // samples, c and 1.
        search[7] = c.c;
        search[8] = 1.0f;
        EXPECT_EQ (zarn::findBestSplice (history.data(), 4, search.data(), radius), c.expected);
    }

    std::vector<float> search (10, 0.0f);
    search[8] = 1.0f;
    const std::vector<float> silent (4, 0.0f);
    // A silent history gives offset 0 even though the search buffer holds a match.
    EXPECT_EQ (zarn::findBestSplice (silent.data(), 4, search.data(), radius), 0) << "silent history";
    const std::vector<float> nothing (10, 0.0f);
    EXPECT_EQ (zarn::findBestSplice (history.data(), 4, nothing.data(), radius), 0) << "silent source";
}

TEST (StretcherSplice, LeavingTheVocoderWithinTwentyMillisecondsOfASeekKeepsThePosition)
{
    Fixture fixture (stretchtest::makeSine (220.0, sampleRate, 48000));
    fixture.stretcher.seek (10000.0);
    // 512 samples at 48 kHz is 10.7 ms, inside the 20 ms after the seek.
    fixture.render (512, 1.25, 256); // 10.7 ms in the vocoder
    fixture.render (1, 1.0);
    EXPECT_FALSE (fixture.stretcher.isVocoderPath());
    // 10000 + 640 + 1 = 10641: the position moved only by what was rendered, with no splice.
    EXPECT_NEAR (fixture.stretcher.position(), 10000.0 + 512 * 1.25 + 1.0, 1.0e-9);
}

TEST (StretcherSplice, LeavingTheVocoderLaterSplicesInPhaseSoTheCrossfadeKeepsTheLevel)
{
    // The vocoder's output of a sine drifts in phase against the source position; without the
    // splice the crossfade could mix two sines out of phase and dip.
    constexpr std::int64_t length = 48000; // 220 whole periods
    Fixture fixture (stretchtest::makeSine (220.0, sampleRate, length));
    // This is the RMS of a sine of amplitude 0.5, about 0.354.
    const double steady = 0.5 / std::sqrt (2.0);

    for (const double ratio : { 1.3, 0.77, 1.61 })
    {
        SCOPED_TRACE (ratio);
        fixture.stretcher.seek (1234.0);
        // Half a second in the vocoder is well past 20 ms, so leaving it splices.
        fixture.render (24000, ratio, 256);
        ASSERT_TRUE (fixture.stretcher.isVocoderPath());

        // 480 samples is one 10 ms crossfade. It is checked in four 2.5 ms slices, each of which
        // must stay within 10 % of the steady level.
        const auto out = fixture.render (480, 1.0, 480);
        ASSERT_FALSE (fixture.stretcher.isVocoderPath());
        for (std::size_t from = 0; from + 120 <= out.size(); from += 120)
            EXPECT_NEAR (rms (out, from, from + 120), steady, 0.1 * steady) << from;
    }
}

//==============================================================================
TEST (StretcherChannels, ASingleChannelWritesOnlyTheLeftOutput)
{
    const auto source = ramp (20000);
    Stretcher stretcher;
    stretcher.prepare (sampleRate, 1, 256);
    stretcher.setSource (source.data(), nullptr, 20000, true, nullptr);

    for (const double ratio : { 1.0, 1.5 })
    {
        SCOPED_TRACE (ratio);
        // The right buffer is prefilled with 7.0 so that any write to it would show.
        std::vector<float> left (256, 0.0f), right (256, 7.0f);
        stretcher.render (left.data(), right.data(), 256, ratio);
        // A null right pointer must be accepted as well.
        stretcher.render (left.data(), nullptr, 256, ratio);
        EXPECT_EQ (right, std::vector<float> (256, 7.0f));
        EXPECT_GT (rms (left, 0, 256), 0.01);
    }
}

TEST (StretcherChannels, RendersSilenceWithoutAnEngineOrASource)
{
    const auto source = ramp (1000);
    std::vector<float> left (64, 1.0f), right (64, 1.0f);

    Stretcher unprepared;
    unprepared.setSource (source.data(), source.data(), 1000, true, nullptr);
    // Without prepare, render writes silence to both channels and there is no analysis.
    unprepared.render (left.data(), right.data(), 64, 1.0);
    EXPECT_EQ (left, std::vector<float> (64, 0.0f));
    EXPECT_EQ (right, std::vector<float> (64, 0.0f));
    EXPECT_EQ (unprepared.analysis(), nullptr);

    std::fill (left.begin(), left.end(), 1.0f);
    Stretcher sourceless;
    sourceless.prepare (sampleRate, 2, 64);
    // When prepared but without a source, the output is still silenced, at a ratio that would
    // otherwise use the vocoder.
    sourceless.render (left.data(), right.data(), 64, 1.5);
    EXPECT_EQ (left, std::vector<float> (64, 0.0f));
}

TEST (StretcherChannels, RenderingNeverAllocatesOnEitherPathOrAcrossASwitch)
{
    Fixture fixture (stretchtest::makeSine (220.0, sampleRate, 48000));
    std::vector<float> left (largestBlock), right (largestBlock);
    fixture.stretcher.render (left.data(), right.data(), largestBlock, 1.3); // the vocoder's first frames

    zarn::test::ScopedAllocationCounter counter;
    // The ratios run through both paths, a switch back to plain, a reversal inside the vocoder and
    // plain backwards. None of it may allocate.
    for (const double ratio : { 1.3, 1.3, 1.0, 1.0, 0.5, -0.5, -1.0 })
        fixture.stretcher.render (left.data(), right.data(), largestBlock, ratio);
    EXPECT_EQ (counter.total(), 0);
}
} // namespace
