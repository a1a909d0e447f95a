/*
 * Checks LiveStretcher, which accepts input in blocks tagged with a playback rate and records
 * those rates as rate points keyed by the running input total. It maps output time back to source
 * time through the points and hands out stretched audio through pull. Fixture prepares it as the
 * live path does, stereo at 48000 Hz with 512-sample blocks, and primes it with no history, so
 * each test starts at source position 0. The cases cover buffer sizing, latency, and the rules for
 * opening, merging, clamping and capping rate points. They also cover the time map, draining at
 * end of input, pitch at each rate, long runs through a bounded history, allocation-free push and
 * pull, and mono output.
 */
#include "stretch/LiveStretcher.h"

#include "stretch/StretchSignals.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using zarn::LiveStretcher;

constexpr double sampleRate = 48000.0;
constexpr int block = 512; // the live path's largest block

// This is what pullAll collects: the left channel and, for each output sample, the source time the
// stretcher reports for it.
struct Output
{
    std::vector<float> left;
    std::vector<double> times;
};

/** A stretcher prepared as the live path prepares it, primed without history. */
struct Fixture
{
    Fixture()
    {
        stretcher.prepare (sampleRate, 2, block);
        stretcher.prime (nullptr, nullptr, 0);
    }

    /** Pushes the samples in blocks, all at one rate. */
    void push (const std::vector<float>& samples, double rate)
    {
        // The last chunk may be short: 48000 samples give 93 full blocks and one block of 384.
        for (std::size_t done = 0; done < samples.size(); done += block)
        {
            const int n = static_cast<int> (std::min<std::size_t> (block, samples.size() - done));
            stretcher.push (samples.data() + done, samples.data() + done, n, rate);
        }
    }

    /** Pulls until the stretcher gives nothing more, appending to out. */
    std::int64_t pullAll (Output& out)
    {
        std::int64_t total = 0;
        std::vector<float> left (4096), right (4096);
        std::vector<double> times (4096);
        // got is assigned inside the condition, so the loop ends on the first pull that yields no
        // samples.
        for (int got = 0; (got = stretcher.pull (left.data(), right.data(), times.data(), 4096)) > 0;)
        {
            out.left.insert (out.left.end(), left.begin(), left.begin() + got);
            out.times.insert (out.times.end(), times.begin(), times.begin() + got);
            total += got;
        }
        return total;
    }

    LiveStretcher stretcher;
};

TEST (LiveStretcherCapacity, HoldsTwoPointSevenSecondsEightBlocksAndAtLeast131072Samples)
{
    struct Case
    {
        double rate;
        int largestBlock;
        std::int64_t capacity;
    };
    // The capacity is the largest of 2.7 s of input, eight of the largest blocks, and 131072. At
    // 48000 Hz, 48000 × 2.7 = 129600 loses to 131072. At 96000 Hz, 96000 × 2.7 rounds up to
    // 259201. With 32768-sample blocks, 8 × 32768 = 262144 wins.
    const Case cases[] = {
        { 44100.0, 512, 131072 },
        { 48000.0, 512, 131072 },
        { 96000.0, 512, 259201 }, // 96000 × 2.7 lies just above 259200 in doubles
        { 48000.0, 32768, 262144 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        LiveStretcher stretcher;
        stretcher.prepare (c.rate, 2, c.largestBlock);
        EXPECT_EQ (stretcher.capacity(), c.capacity);
    }
}

TEST (LiveStretcherLatency, IsTheVocodersLookAheadInInputSamples)
{
    Fixture fixture;
    EXPECT_EQ (fixture.stretcher.latency(), 4099);
    // A default-constructed stretcher has no look-ahead to report.
    EXPECT_EQ (LiveStretcher().latency(), 0) << "unprepared";
}

TEST (LiveStretcherInput, APullAfterPrimeWithoutAPushGivesNothing)
{
    const auto history = stretchtest::makeSine (440.0, sampleRate, 96000);
    Fixture fixture;
    std::vector<float> left (512), right (512);

    // The same fixture is primed twice, first empty and then with two seconds of sine as history;
    // priming alone adds no rate point.
    for (const bool withHistory : { false, true })
    {
        SCOPED_TRACE (withHistory);
        fixture.stretcher.prime (withHistory ? history.data() : nullptr, withHistory ? history.data() : nullptr, 96000);
        fixture.stretcher.markEndOfInput(); // not even then: there is no rate point
        EXPECT_EQ (fixture.stretcher.pull (left.data(), right.data(), nullptr, 512), 0);
        EXPECT_EQ (fixture.stretcher.ratePointCount(), 0);
    }
}

TEST (LiveStretcherInput, APushLongerThanTheLargestBlockIsCut)
{
    Fixture fixture;
    const std::vector<float> samples (600, 0.25f);
    // 600 samples exceed the prepared 512, so the push keeps only the first 512, and the rate
    // point ends at that new input total.
    fixture.stretcher.push (samples.data(), samples.data(), 600, 1.0);
    EXPECT_EQ (fixture.stretcher.inputTotal(), 512);
    EXPECT_EQ (fixture.stretcher.ratePoint (0).end, 512);
}

TEST (LiveStretcherRatePoints, ANewRateOpensAPointAndTheSameRateExtendsTheLast)
{
    struct Push
    {
        int n;
        double rate;
    };
    struct Case
    {
        const char* what;
        std::vector<Push> pushes;
        std::vector<zarn::RatePoint> points;
    };
    // Each point's end is the input total at which that point stops. In the first case, two pushes
    // of 100 at rate 1 merge into one point ending at 200, and the half rate opens a point ending
    // at 300. Rates of -2 and 2 merge because only the magnitude is kept.
    const Case cases[] = {
        { "1, 1, then 0.5", { { 100, 1.0 }, { 100, 1.0 }, { 100, 0.5 } }, { { 200, 1.0 }, { 300, 0.5 } } },
        { "back to an earlier rate opens a point", { { 10, 2.0 }, { 10, 1.0 }, { 10, 2.0 } }, { { 10, 2.0 }, { 20, 1.0 }, { 30, 2.0 } } },
        { "the magnitude counts", { { 50, -2.0 }, { 50, 2.0 } }, { { 100, 2.0 } } },
        { "rates are clamped to 0.05 … 20", { { 10, 0.01 }, { 10, 100.0 } }, { { 10, 0.05 }, { 20, 20.0 } } },
        { "a rate that is not a number counts as 1", { { 10, std::numeric_limits<double>::quiet_NaN() } }, { { 10, 1.0 } } },
        { "an empty push does nothing", { { 0, 3.0 } }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture fixture;
        // 512 samples cover the longest push in any case; the sample values do not matter here.
        const std::vector<float> samples (512, 0.1f);
        for (const auto& push : c.pushes)
            fixture.stretcher.push (samples.data(), samples.data(), push.n, push.rate);

        ASSERT_EQ (fixture.stretcher.ratePointCount(), static_cast<int> (c.points.size()));
        for (int i = 0; i < fixture.stretcher.ratePointCount(); ++i)
        {
            EXPECT_EQ (fixture.stretcher.ratePoint (i).end, c.points[static_cast<std::size_t> (i)].end) << i;
            EXPECT_EQ (fixture.stretcher.ratePoint (i).rate, c.points[static_cast<std::size_t> (i)].rate) << i;
        }
    }
}

TEST (LiveStretcherRatePoints, TheSixtyFifthRateExtendsTheSixtyFourthPoint)
{
    Fixture fixture;
    const std::vector<float> samples (16, 0.1f);
    // Sixty-four distinct rates from 1.00 to 1.63 fill every slot, one point for each push of 16.
    for (int i = 0; i < LiveStretcher::maxRatePoints; ++i)
        fixture.stretcher.push (samples.data(), samples.data(), 16, 1.0 + 0.01 * i);
    ASSERT_EQ (fixture.stretcher.ratePointCount(), 64);

    // Rate 3.0 would open a 65th point; instead the last point grows to 65 × 16 = 1040 and keeps
    // rate 1.63.
    fixture.stretcher.push (samples.data(), samples.data(), 16, 3.0);
    EXPECT_EQ (fixture.stretcher.ratePointCount(), 64);
    EXPECT_EQ (fixture.stretcher.ratePoint (63).end, 65 * 16);
    EXPECT_DOUBLE_EQ (fixture.stretcher.ratePoint (63).rate, 1.63);
}

TEST (LiveStretcherTimeMap, TurnsOutputTimeIntoSourceTimePointByPoint)
{
    // Points {100, rate 1} and {300, rate 0.5}: 100 output samples, then 400 more.
    Fixture fixture;
    const std::vector<float> samples (100, 0.1f);
    // Before any push there is no point, so the map is the identity.
    EXPECT_DOUBLE_EQ (fixture.stretcher.mapTime (50.0), 50.0) << "no point yet: rate 1";
    fixture.stretcher.push (samples.data(), samples.data(), 100, 1.0);
    fixture.stretcher.push (samples.data(), samples.data(), 100, 0.5);
    fixture.stretcher.push (samples.data(), samples.data(), 100, 0.5);

    struct Case
    {
        double offset;
        double sourceTime;
    };
    // Worked example: an offset of 150 output samples is 100 at rate 1 plus 50 at 0.5, so 100 + 25
    // = 125. An offset of 500 is 100 + 400 × 0.5 = 300. An offset of 600 adds 100 × 0.5 beyond the
    // last point's end.
    const Case cases[] = {
        { -20.0, -20.0 }, // before the anchor: rate 1
        { 0.0, 0.0 },
        { 50.0, 50.0 },
        { 100.0, 100.0 },
        { 150.0, 125.0 },
        { 500.0, 300.0 },
        { 600.0, 350.0 }, // past the last point: its rate goes on
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (fixture.stretcher.mapTime (c.offset), c.sourceTime) << c.offset;
}

TEST (LiveStretcherEndOfInput, DrainsEverySampleThatWasPushed)
{
    // Eight full blocks, 4096 samples, are pushed at one rate.
    constexpr int pushed = 8 * block;
    for (const double rate : { 1.0, 0.5, 2.0, 0.75 })
    {
        SCOPED_TRACE (rate);
        Fixture fixture;
        fixture.push (stretchtest::makeSine (440.0, sampleRate, pushed), rate);

        Output out;
        const auto waiting = fixture.pullAll (out);
        // The output length is the input divided by the rate, rounded up: 4096 / 0.75 = 5461.3
        // gives 5462, and 4096 / 2 gives 2048.
        const auto expected = static_cast<std::int64_t> (std::ceil (pushed / rate));
        EXPECT_LT (waiting, expected) << "without the end mark the look-ahead holds output back";

        fixture.stretcher.markEndOfInput();
        EXPECT_EQ (waiting + fixture.pullAll (out), expected);
        // After draining, the anchor is the source time of the next output sample. It sits at or
        // past the pushed total but less than one rate step beyond it, and one step after the last
        // reported time.
        EXPECT_GE (fixture.stretcher.anchor(), pushed);
        EXPECT_LT (fixture.stretcher.anchor(), pushed + rate);
        EXPECT_DOUBLE_EQ (out.times.back(), fixture.stretcher.anchor() - rate);
    }
}

TEST (LiveStretcherOutput, PlaysEachStretchAtItsRateKeepingThePitch)
{
    // One second at half speed, then one second at double speed: 2 s + 0.5 s of output.
    Fixture fixture;
    const auto sine = stretchtest::makeSine (440.0, sampleRate, 96000);
    fixture.push ({ sine.begin(), sine.begin() + 48000 }, 0.5);
    fixture.push ({ sine.begin() + 48000, sine.end() }, 2.0);
    fixture.stretcher.markEndOfInput();

    Output out;
    // 48000 samples at rate 0.5 give 96000 output samples, and 48000 at rate 2 give 24000.
    ASSERT_EQ (fixture.pullAll (out), 96000 + 24000);
    // Each output sample of the first stretch advances the source by 0.5. Output sample 96000 is
    // the first of the second stretch, at source 48000, and the next one is 2 further on.
    EXPECT_DOUBLE_EQ (out.times[1], 0.5);
    EXPECT_DOUBLE_EQ (out.times[96000], 48000.0);
    EXPECT_DOUBLE_EQ (out.times[96001], 48002.0);

    // Both windows stay clear of the start, the switch at 96000 and the end, so each measures the
    // output of one rate alone.
    EXPECT_NEAR (stretchtest::cents (stretchtest::zeroCrossingFrequency (out.left, 10000, 86000, sampleRate), 440.0), 0.0, 5.0);
    EXPECT_NEAR (stretchtest::cents (stretchtest::zeroCrossingFrequency (out.left, 100000, 115000, sampleRate), 440.0), 0.0, 5.0);
}

TEST (LiveStretcherOutput, KeepsPlayingWhileTheHistoryDropsWhatTheVocoderNoLongerReads)
{
    // Ten seconds through a history of under three: a drop of samples still needed would
    // break the sine.
    Fixture fixture;
    const auto sine = stretchtest::makeSine (440.0, sampleRate, 480000);
    Output out;
    // Pulling after every push keeps the stretcher's history moving, so old input is dropped
    // during the run rather than held for all ten seconds.
    for (std::size_t done = 0; done < sine.size(); done += block)
    {
        const int n = static_cast<int> (std::min<std::size_t> (block, sine.size() - done));
        fixture.stretcher.push (sine.data() + done, sine.data() + done, n, 1.0);
        fixture.pullAll (out);
    }
    fixture.stretcher.markEndOfInput();
    fixture.pullAll (out);

    // At rate 1, with the end mark set, every input sample comes out once.
    ASSERT_EQ (out.left.size(), sine.size());
    // One-second windows run from the second second up to 432000, skipping the first and last
    // seconds.
    for (std::size_t from = 48000; from + 48000 <= 432000; from += 48000)
    {
        SCOPED_TRACE (from);
        EXPECT_NEAR (stretchtest::cents (stretchtest::zeroCrossingFrequency (out.left, from, from + 48000, sampleRate), 440.0), 0.0, 2.0);
        // Every period (109 samples) reaches its crest, and none overshoots.
        float lowestCrest = 1.0f, highestCrest = 0.0f;
        // A 110-sample window is longer than one 440 Hz period at 48000 Hz (about 109.1 samples),
        // so each window holds a crest.
        for (std::size_t period = from; period + 110 <= from + 48000; period += 110)
        {
            const auto first = out.left.begin() + static_cast<std::ptrdiff_t> (period);
            const float crest = *std::max_element (first, first + 110);
            lowestCrest = std::min (lowestCrest, crest);
            highestCrest = std::max (highestCrest, crest);
        }
        EXPECT_GT (lowestCrest, 0.45f);
        EXPECT_LT (highestCrest, 0.55f);
    }
}

TEST (LiveStretcherOutput, PushAndPullNeverAllocate)
{
    Fixture fixture;
    const auto sine = stretchtest::makeSine (440.0, sampleRate, 48000);
    std::vector<float> left (1024), right (1024);
    std::vector<double> times (1024);

    // Counting starts after every buffer and the fixture are set up, so only push, pull and
    // markEndOfInput are measured.
    zarn::test::ScopedAllocationCounter counter;
    for (std::size_t done = 0; done + block <= sine.size(); done += block)
    {
        // At 24000 the rate changes to 0.7, so a second rate point is opened while allocations are
        // being counted.
        fixture.stretcher.push (sine.data() + done, sine.data() + done, block, done < 24000 ? 1.0 : 0.7);
        while (fixture.stretcher.pull (left.data(), right.data(), times.data(), 1024) > 0)
        {
        }
    }
    fixture.stretcher.markEndOfInput();
    while (fixture.stretcher.pull (left.data(), right.data(), times.data(), 1024) > 0)
    {
    }
    EXPECT_EQ (counter.total(), 0);
}

TEST (LiveStretcherOutput, ASingleChannelWritesOnlyTheLeftOutput)
{
    LiveStretcher stretcher;
    // With one channel, each push passes nullptr for the right input.
    stretcher.prepare (sampleRate, 1, block);
    stretcher.prime (nullptr, nullptr, 0);
    const auto sine = stretchtest::makeSine (440.0, sampleRate, 8192);
    for (std::size_t done = 0; done < sine.size(); done += block)
        stretcher.push (sine.data() + done, nullptr, block, 1.0);
    stretcher.markEndOfInput();

    // The right buffer is filled with 7 so that any write to it shows; times is passed as nullptr.
    std::vector<float> left (8192, 0.0f), right (8192, 7.0f);
    // 8192 samples pushed at rate 1 come out as 8192 samples after the end mark.
    EXPECT_EQ (stretcher.pull (left.data(), right.data(), nullptr, 8192), 8192);
    EXPECT_EQ (right, std::vector<float> (8192, 7.0f));
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.3f);
}
} // namespace
