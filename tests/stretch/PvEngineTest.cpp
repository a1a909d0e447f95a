/*
 * Tests a time-stretch engine made by `createEngine` from a mode name. Each test prepares it at 48
 * kHz with a largest block of 1024, gives it a stereo source, resets it to a start position and
 * pulls output through `process` in blocks. The output is then compared with slices of the source,
 * with a reference render, or with measured pitch, level and onset times. Helpers build synthetic
 * music from sines and noise hits, render at a constant rate, and measure RMS level and error in
 * dB. Several tests cast the `Engine` to `zarn::PvEngine` to read `getPosition`, so they rely on
 * `createEngine` returning that type for these modes.
 */
#include "stretch/PvEngine.h"

#include "stretch/StretchSignals.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{
using zarn::createEngine;
using zarn::Engine;

// Used both for `prepare` and for generating test signals; TimingTest's 48 samples per millisecond
// depends on it.
constexpr double sampleRate = 48000.0;
// Passed to `prepare` as the largest block and used as `render`'s default block size; one test
// calls `process` with far more than this on purpose.
constexpr int largestBlock = 1024;

// Two channel buffers of equal length, filled by `render`.
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

/** Renders `count` samples at a constant rate in blocks of `block`. */
Stereo render (Engine& engine, std::int64_t count, double rate, int block = largestBlock)
{
    // Both channels start zeroed at `count` samples; the engine writes into them in place.
    Stereo out { std::vector<float> (static_cast<std::size_t> (count)), std::vector<float> (static_cast<std::size_t> (count)) };
    for (std::int64_t done = 0; done < count;)
    {
        // The final block takes only what is left: with a count of 80000 and a block of 1024, 78
        // full blocks cover 79872 samples and the last one is 128.
        const int n = static_cast<int> (std::min<std::int64_t> (block, count - done));
        // The rate is passed as both rate arguments, so it stays constant within and across
        // blocks.
        engine.process (out.left.data() + done, out.right.data() + done, n, rate, rate);
        done += n;
    }
    return out;
}

// Runs the full setup order `prepare`, `setSource`, `setReversed(false)`, `reset`. The source
// length comes from `left`, so `right` must be at least as long; `position` is a sample index into
// the source.
std::unique_ptr<Engine> makeEngine (const char* mode, const std::vector<float>& left, const std::vector<float>& right,
                                    bool looping = false, double position = 0.0)
{
    auto engine = createEngine (mode);
    engine->prepare (sampleRate, largestBlock);
    engine->setSource (left.data(), right.data(), static_cast<std::int64_t> (left.size()), looping);
    engine->setReversed (false);
    engine->reset (position);
    return engine;
}

/** Chords, a bass line and noise hits: a little of everything the vocoder meets in a loop. */
std::vector<float> makeMusic (std::int64_t length, unsigned seed)
{
    // Starts from silence and adds six sines of amplitude 0.08 each, so the tonal part can peak at
    // no more than 0.48.
    std::vector<float> samples (static_cast<std::size_t> (length), 0.0f);
    for (const double f : { 110.0, 261.63, 329.63, 392.0, 1046.5, 3520.0 })
    {
        const auto tone = stretchtest::makeSine (f, sampleRate, length, 0.08f);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] += tone[i];
    }
    std::vector<std::int64_t> hits;
    // Places a hit every 11000 samples from sample 3000, stopping 2000 before the end. For a
    // length of 48000 that gives hits at 3000, 14000, 25000 and 36000.
    for (std::int64_t at = 3000; at < length - 2000; at += 11000)
        hits.push_back (at);
    // Passing the seed lets each channel get different noise.
    const auto drums = stretchtest::makeHits (length, hits, sampleRate, seed);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] += drums[i];
    return samples;
}

// Root mean square over [from, to); the range must not be empty.
double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

/** Level of (a - b) against b, in dB, over [from, to). */
double errorDb (const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    double error = 0.0;
    double signal = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        error += (static_cast<double> (a[i]) - b[i]) * (static_cast<double> (a[i]) - b[i]);
        signal += static_cast<double> (b[i]) * b[i];
    }
    // The 1e-30 keeps the logarithm finite when a equals b exactly, which gives about -300 dB. An
    // error power of 1 % of the signal power gives -20 dB.
    return 10.0 * std::log10 (error / signal + 1e-30);
}

// A mode name and the error ceiling in dB that its output must stay under.
struct RateOneCase
{
    const char* mode;
    double largestErrorDb;
};

class RateOneTest : public testing::TestWithParam<RateOneCase>
{
};

// At rate 1, output sample m must equal source sample 5000 + m with no latency, and the position
// must move on by exactly the number of samples rendered.
TEST_P (RateOneTest, RateOneReturnsTheSourceWithoutDelay)
{
    // Different seeds make the two channels differ, so swapped or mixed channels would show up as
    // error.
    const auto left = makeMusic (96000, 1);
    const auto right = makeMusic (96000, 2);
    const double start = 5000.0;
    auto engine = makeEngine (GetParam().mode, left, right, false, start);
    const auto out = render (*engine, 80000, 1.0);

    // The expected output is source samples [5000, 85000), 80000 samples that lie inside the
    // 96000-sample source.
    const std::vector<float> expectedLeft (left.begin() + 5000, left.begin() + 85000);
    const std::vector<float> expectedRight (right.begin() + 5000, right.begin() + 85000);
    EXPECT_LT (errorDb (out.left, expectedLeft, 0, 80000), GetParam().largestErrorDb);
    EXPECT_LT (errorDb (out.right, expectedRight, 0, 80000), GetParam().largestErrorDb);
    // The cast assumes `createEngine` returned a `PvEngine` for this mode.
    EXPECT_DOUBLE_EQ (static_cast<zarn::PvEngine&> (*engine).getPosition(), start + 80000.0);
}

// One band reproduces the source to rounding. With several bands, tones inside the lowest
// crossover octave (250 - 500 Hz, where a long frame's main lobe spans a good part of the
// crossover) come back about 50 dB down.
INSTANTIATE_TEST_SUITE_P (Modes, RateOneTest,
                          testing::Values (RateOneCase { "q1", -100.0 }, RateOneCase { "q10live", -45.0 },
                                           RateOneCase { "q13", -45.0 }, RateOneCase { "q16", -45.0 },
                                           RateOneCase { "q17", -45.0 }),
                          [] (const auto& info)
                          { return zarn::test::caseName (info.param.mode); });

// With `setReversed(true)` and `reset(1000)`, output sample m must match source[48000 - 1 - 1000 -
// m]. So m = 0 reads sample 46999, and the position counts from the end.
TEST (PvEngineTest, ReversedSourcePlaysBackwardsFromTheMirroredPosition)
{
    // Onsets play no part backwards: the mode with transients reproduces the reversed source
    // as closely as its bands allow.
    const auto source = makeMusic (48000, 3);
    // Each mode has its own error ceiling for backwards playback.
    for (const auto& [mode, largestErrorDb] : { std::pair ("q1", -60.0), std::pair ("q17", -45.0) })
    {
        auto engine = createEngine (mode);
        engine->prepare (sampleRate, largestBlock);
        // Both channels read the same buffer, so only the left output is checked.
        engine->setSource (source.data(), source.data(), 48000, false);
        engine->setReversed (true);
        engine->reset (1000.0);
        const auto out = render (*engine, 30000, 1.0);

        std::vector<float> expected (30000);
        for (std::size_t m = 0; m < expected.size(); ++m)
            expected[m] = source[48000 - 1 - 1000 - m];
        EXPECT_LT (errorDb (out.left, expected, 0, 30000), largestErrorDb) << mode;
    }
}

// Starts 2000 samples before the end. Without looping, the first 2000 output samples carry source
// and the rest must be near silent; with looping, playback goes on from source sample 0.
TEST (PvEngineTest, ReadingPastTheEndGivesSilenceOrWrapsWhenLooping)
{
    const auto source = makeMusic (48000, 4);
    const double start = 48000.0 - 2000.0;

    auto plain = makeEngine ("q1", source, source, false, start);
    const auto once = render (*plain, 8000, 1.0);
    EXPECT_LT (rms (once.left, 2000, 8000), 1e-5);
    // This keeps a silent output from passing the check above.
    EXPECT_GT (rms (once.left, 0, 2000), 0.05);

    auto looped = makeEngine ("q1", source, source, true, start);
    const auto wrapped = render (*looped, 8000, 1.0);
    std::vector<float> expected (8000);
    for (std::size_t m = 0; m < expected.size(); ++m)
        expected[m] = source[(46000 + m) % 48000];
    EXPECT_LT (errorDb (wrapped.left, expected, 0, 8000), -60.0);
}

// At rate 0.8, rendering in blocks of 1, 17 or 512 must match the 1024-block render to within 1e-5
// on every sample. This puts block edges at many positions that differ from the reference.
TEST (PvEngineTest, BlockSizeDoesNotChangeTheOutput)
{
    const auto source = makeMusic (48000, 5);
    auto reference = makeEngine ("q17", source, source);
    const auto expected = render (*reference, 40000, 0.8, largestBlock);

    for (const int block : { 1, 17, 512 })
    {
        auto engine = makeEngine ("q17", source, source);
        const auto out = render (*engine, 40000, 0.8, block);
        float worst = 0.0f;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            worst = std::max (worst, std::abs (out.left[i] - expected.left[i]));
        EXPECT_LT (worst, 1e-5f) << "block " << block;
    }
}

// A single `process` call of 9000 samples, more than the 1024 given to `prepare`, must produce the
// same output as 1024-sample blocks.
TEST (PvEngineTest, CallsLongerThanTheLargestBlockAreServedInPieces)
{
    const auto source = makeMusic (48000, 6);
    auto reference = makeEngine ("q10live", source, source);
    const auto expected = render (*reference, 9000, 1.25, largestBlock);
    auto engine = makeEngine ("q10live", source, source);
    const auto out = render (*engine, 9000, 1.25, 9000);
    // Vector equality, so the match must be exact, not just within a tolerance.
    EXPECT_EQ (out.left, expected.left);
}

// `ratio` is the playback rate passed to `process`; `rate` is the sample rate used both for
// `prepare` and for the sine.
struct PitchCase
{
    double ratio;
    double rate;
};

class PitchTest : public testing::TestWithParam<PitchCase>
{
};

TEST_P (PitchTest, SineKeepsItsFrequencyWithinOneCent)
{
    const double ratio = GetParam().ratio;
    const double rate = GetParam().rate;
    // Three seconds of source at the case's sample rate.
    const auto length = static_cast<std::int64_t> (3 * rate);
    const auto sine = stretchtest::makeSine (440.0, rate, length);
    auto engine = createEngine ("q17");
    engine->prepare (rate, largestBlock);
    engine->setSource (sine.data(), sine.data(), length, false);
    engine->reset (0.0);
    // Rendering length / ratio samples uses up the source. For example, 144000 / 0.8 = 180000 and
    // 144000 / 1.25 = 115200.
    const auto outputLength = static_cast<std::int64_t> (std::llround (static_cast<double> (length) / ratio));
    const auto out = render (*engine, outputLength, ratio);

    // Away from both ends, where frames reach past the source.
    const auto margin = static_cast<std::size_t> (0.3 * rate);
    // The frequency is estimated from zero crossings over the middle of the output.
    const double frequency = stretchtest::zeroCrossingFrequency (out.left, margin, out.left.size() - margin, rate);
    // One cent at 440 Hz is about 0.25 Hz.
    EXPECT_LT (std::abs (stretchtest::cents (frequency, 440.0)), 1.0) << frequency << " Hz";
    // The level must stay near the RMS of a sine with peak 0.5, about 0.354, within 0.05.
    EXPECT_NEAR (rms (out.left, margin, out.left.size() - margin), 0.5 / std::sqrt (2.0), 0.05);
}

// Both stretch directions at 48 kHz, plus 96 kHz and 44.1 kHz, so results that depend on the
// sample rate would show.
INSTANTIATE_TEST_SUITE_P (Ratios, PitchTest,
                          testing::Values (PitchCase { 0.8, 48000.0 }, PitchCase { 1.25, 48000.0 },
                                           PitchCase { 0.8, 96000.0 }, PitchCase { 1.25, 44100.0 }),
                          [] (const auto& info)
                          { return "ratio" + zarn::test::numberName (info.param.ratio) + "_at" + zarn::test::numberName (info.param.rate) + "Hz"; });

/** First sample in [centre - radius, centre + radius] whose magnitude reaches 30 % of the
    largest magnitude there. */
std::int64_t attackNear (const std::vector<float>& x, std::int64_t centre, std::int64_t radius)
{
    const auto from = static_cast<std::size_t> (std::max<std::int64_t> (0, centre - radius));
    // The window is clipped to the vector at both ends.
    const auto to = static_cast<std::size_t> (std::min<std::int64_t> (static_cast<std::int64_t> (x.size()), centre + radius));
    float loudest = 0.0f;
    for (std::size_t i = from; i < to; ++i)
        loudest = std::max (loudest, std::abs (x[i]));
    // The threshold is relative to the loudest sample in the window. An empty window returns -1;
    // an all-zero window returns its first index, since 0 >= 0.
    for (std::size_t i = from; i < to; ++i)
        if (std::abs (x[i]) >= 0.3f * loudest)
            return static_cast<std::int64_t> (i);
    return -1;
}

class TimingTest : public testing::TestWithParam<double>
{
};

// Hits every 14000 samples from 9000 give 13 hits in the 192000-sample source. Each output attack
// must land within 1 ms of the source attack divided by the ratio; at ratio 0.8, an attack at
// 23000 is expected at 28750.
TEST_P (TimingTest, HitsLandWithinAMillisecondOfTheirStretchedPositions)
{
    const double ratio = GetParam();
    const std::int64_t length = 4 * 48000;
    std::vector<std::int64_t> hits;
    for (std::int64_t at = 9000; at < length - 9000; at += 14000)
        hits.push_back (at);
    const auto source = stretchtest::makeHits (length, hits, sampleRate);

    auto engine = makeEngine ("q17", source, source);
    const auto outputLength = static_cast<std::int64_t> (std::llround (static_cast<double> (length) / ratio));
    const auto out = render (*engine, outputLength, ratio);

    // Output length: the source is used up exactly when its stretched length has been played.
    EXPECT_NEAR (static_cast<zarn::PvEngine&> (*engine).getPosition(), static_cast<double> (length), 1.0);

    // 48 samples is 1 ms at 48 kHz, so the search spans ±960 samples, that is ±20 ms.
    const std::int64_t oneMs = 48;
    const std::int64_t searchRadius = 20 * oneMs;
    for (const auto hit : hits)
    {
        const double sourceAttack = static_cast<double> (attackNear (source, hit, searchRadius));
        const double expected = sourceAttack / ratio;
        // The output search is centred on the expected stretched position, not on the source
        // position.
        const auto measured = attackNear (out.left, static_cast<std::int64_t> (expected), searchRadius);
        EXPECT_NEAR (static_cast<double> (measured), expected, static_cast<double> (oneMs)) << "hit at " << hit;
    }
}

INSTANTIATE_TEST_SUITE_P (Ratios, TimingTest, testing::Values (0.8, 1.25), [] (const auto& info)
                          { return "ratio" + zarn::test::numberName (info.param); });

// The dirty source puts NaN or -infinity where the clean one has zeros. If the engine reads
// non-finite samples as zero, both must then render identically.
TEST (PvEngineTest, NonFiniteSamplesAreReadAsSilenceAndCounted)
{
    const std::int64_t length = 48000;
    auto clean = makeMusic (length, 8);
    auto dirty = clean;
    for (const std::size_t at : { std::size_t (4000), std::size_t (20000), std::size_t (20001), std::size_t (47999) })
    {
        clean[at] = 0.0f;
        // Even indices (4000, 20000) get NaN; odd ones (20001, 47999) get -infinity.
        dirty[at] = at % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    }
    auto dirtyRight = dirty;
    // The right channel adds one more bad sample, so the channels differ.
    dirtyRight[30000] = std::numeric_limits<float>::infinity();
    auto cleanRight = clean;
    cleanRight[30000] = 0.0f;

    auto reference = makeEngine ("q17", clean, cleanRight);
    const auto expected = render (*reference, 50000, 0.8);
    EXPECT_EQ (reference->nonFiniteSamples(), 0);

    auto engine = makeEngine ("q17", dirty, dirtyRight);
    const auto out = render (*engine, 50000, 0.8);
    EXPECT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (float x)
                              { return std::isfinite (x); }));
    EXPECT_TRUE (std::all_of (out.right.begin(), out.right.end(), [] (float x)
                              { return std::isfinite (x); }));
    EXPECT_EQ (out.left, expected.left);
    EXPECT_EQ (out.right, expected.right);
    // There are nine non-finite samples across the two channels; the check asks only for more than
    // five.
    EXPECT_GT (engine->nonFiniteSamples(), 5);
}

// `anchor` is the source position that offsets are added to, `rate` scales non-negative offsets,
// and `broken` makes every answer NaN.
struct MapContext
{
    double anchor = 0.0;
    double rate = 1.0;
    bool broken = false;
};

// Time-map callback: returns anchor + rate * offset for non-negative offsets and anchor + offset
// for negative ones. With anchor 350 and rate 0.7, offset 100 gives 420 and offset -10 gives 340.
double followRate (void* context, double offset)
{
    const auto& map = *static_cast<MapContext*> (context);
    if (map.broken)
        return std::numeric_limits<double>::quiet_NaN();
    return map.anchor + (offset < 0.0 ? 1.0 : map.rate) * offset;
}

// A map that follows the same 0.7 rate as the reference must reproduce it exactly. A map answering
// NaN must be ignored, so its rate of 3 never affects the output.
TEST (PvEngineTest, TimeMapDrivesTheFramesAndNonFiniteAnswersAreNotUsed)
{
    const auto source = makeMusic (48000, 9);
    auto reference = makeEngine ("q10live", source, source);
    // The reference also uses 500-sample blocks, matching the loop below.
    const auto expected = render (*reference, 30000, 0.7, 500);

    for (const bool broken : { false, true })
    {
        auto engine = makeEngine ("q10live", source, source);
        MapContext map;
        map.rate = broken ? 3.0 : 0.7; // a broken map's rate never shows
        map.broken = broken;
        engine->setTimeMap (followRate, &map);
        std::vector<float> left (30000), right (30000);
        for (int done = 0; done < 30000; done += 500)
        {
            engine->process (left.data() + done, right.data() + done, 500, 0.7, 0.7);
            // Moves the anchor by the source consumed per block, 0.7 × 500 = 350, so the map stays
            // in step with the engine.
            map.anchor += 0.7 * 500;
        }
        EXPECT_EQ (left, expected.left) << "broken " << broken;
    }
}

TEST (PvEngineTest, NonFiniteRatesAndPositionsAreRejected)
{
    const auto source = makeMusic (48000, 10);

    // A NaN rate plays at 1; an infinite one at the largest rate.
    auto reference = makeEngine ("q17", source, source, true);
    // The reference plays at rate 1, which the NaN-rate render must equal exactly.
    const auto expected = render (*reference, 5000, 1.0);
    auto engine = makeEngine ("q17", source, source, true);
    const auto out = render (*engine, 5000, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (out.left, expected.left);

    auto fast = makeEngine ("q17", source, source, true);
    const auto fastOut = render (*fast, 2000, std::numeric_limits<double>::infinity());
    EXPECT_TRUE (std::all_of (fastOut.left.begin(), fastOut.left.end(), [] (float x)
                              { return std::isfinite (x); }));
    auto& fastEngine = static_cast<zarn::PvEngine&> (*fast);
    // After 2000 samples at infinite rate the position is 40000, that is 20 source samples per
    // output sample; it stays below 48000, so no wrap happens.
    EXPECT_DOUBLE_EQ (fastEngine.getPosition(), 20.0 * 2000);

    // A non-finite reset position keeps the current one; the bands restart all the same.
    fastEngine.reset (std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ (fastEngine.getPosition(), 20.0 * 2000);
    fastEngine.reset (std::nan (""));
    EXPECT_DOUBLE_EQ (fastEngine.getPosition(), 20.0 * 2000);
    // After both resets, playback at rate 1 must still be finite.
    const auto after = render (fastEngine, 2000, 1.0);
    EXPECT_TRUE (std::all_of (after.left.begin(), after.left.end(), [] (float x)
                              { return std::isfinite (x); }));
}

// The counter is created after setup, so only allocations during `process` and `reset` are
// counted. The calls cover 40 blocks, one call longer than the largest block with differing rates,
// a reset, and another block.
TEST (PvEngineTest, ProcessNeitherAllocatesNorFrees)
{
    const auto source = makeMusic (96000, 11);
    for (const char* mode : { "q7", "q10live", "q16", "q17" })
    {
        auto engine = makeEngine (mode, source, source, true);
        std::vector<float> left (3000), right (3000);
        zarn::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 40; ++block)
            engine->process (left.data(), right.data(), 1000, 0.6, 0.6);
        // 3000 is over the prepared 1024, and the two rate arguments differ.
        engine->process (left.data(), right.data(), 3000, 1.7, 1.9);
        engine->reset (100.0);
        engine->process (left.data(), right.data(), 700, 1.0, 1.0);
        EXPECT_EQ (counter.total(), 0) << mode;
    }
}

// Output buffers start at 1, so any sample `process` left unwritten would fail the check for
// zeros.
TEST (PvEngineTest, WithoutSourceOrPrepareTheOutputIsSilent)
{
    auto engine = createEngine ("q17");
    std::vector<float> left (512, 1.0f), right (512, 1.0f);
    engine->reset (0.0);
    engine->process (left.data(), right.data(), 512, 1.0, 1.0);
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x)
                              { return x == 0.0f; }));

    engine->prepare (sampleRate, 512);
    // Null source pointers with a non-zero length must also give silence.
    engine->setSource (nullptr, nullptr, 1000, false);
    engine->reset (0.0);
    std::fill (left.begin(), left.end(), 1.0f);
    engine->process (left.data(), right.data(), 512, 1.0, 1.0);
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x)
                              { return x == 0.0f; }));
}
} // namespace
