/*
 * Checks the stretch engines that createEngine builds from a mode name and the configurations
 * findEngineConfig returns. It covers which names exist, each mode's bands and switches, the FFT
 * factor chosen from the sample rate, latencies after prepare, fade times, and how loaded onsets
 * interact with setSource. Configurations are looked up by exact name. For the modes checked,
 * bands are listed from the largest FFT and lowest range upward.
 */
#include "stretch/Engine.h"

#include "stretch/PvEngine.h"

#include "stretch/StretchSignals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using zarn::createEngine;
using zarn::PvEngine;

TEST (EngineTest, FactoryKnowsExactlyTheModeNames)
{
    const std::vector<std::string> modes { "q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9",
                                           "q10", "q10live", "q11", "q12", "q13", "q14", "q15", "q16", "q17" };
    for (const auto& mode : modes)
    {
        const auto engine = createEngine (mode);
        ASSERT_NE (engine, nullptr) << mode;
        EXPECT_EQ (std::string (engine->name()), mode);
    }

    // Matching is exact: a change of case, a leading or trailing space, a capital inside q10live,
    // a number outside q1 to q17, and the empty or bare prefix all give nullptr.
    for (const char* unknown : { "Q17", "q17 ", " q1", "q10Live", "q18", "q0", "", "q" })
        EXPECT_EQ (createEngine (unknown), nullptr) << '"' << unknown << '"';
}

TEST (EngineTest, ModesCarryTheirBandsAndSwitches)
{
    const auto* q10 = zarn::findEngineConfig ("q10");
    const auto* live = zarn::findEngineConfig ("q10live");
    ASSERT_TRUE (q10 != nullptr && live != nullptr);
    // q10 and its live variant differ in their switches: the full mode turns on transients and the
    // ramped warp, while the live one has all four of these switches off.
    EXPECT_TRUE (q10->transients && q10->rampedWarp);
    EXPECT_FALSE (live->transients || live->rampedWarp || live->noisePhase || live->phaseReset);
    ASSERT_EQ (live->bands.size(), 2u);
    EXPECT_EQ (live->bands[1].fftSize, 2048);
    EXPECT_EQ (live->bands[1].lowHz, 350.0);

    const auto* q17 = zarn::findEngineConfig ("q17");
    ASSERT_EQ (q17->bands.size(), 3u);
    EXPECT_EQ (q17->bands[0].fftSize, 4096);
    EXPECT_EQ (q17->bands[2].lowHz, 1500.0);
    EXPECT_TRUE (q17->transients && q17->rampedWarp && q17->phaseReset && q17->fineOnsetBands && q17->trimBins && q17->slowSpanScaling && ! q17->noisePhase);

    const auto* q7 = zarn::findEngineConfig ("q7");
    EXPECT_TRUE (q7->noisePhase);
    EXPECT_EQ (q7->noiseFromHz, 2000.0);

    // In every mode the bands run from the largest FFT to the smallest, lowest range first.
    for (const char* mode : { "q2", "q13", "q16", "q17" })
    {
        const auto& bands = zarn::findEngineConfig (mode)->bands;
        // Each band is compared with the one before it, so a mode with a single band passes
        // without any comparison.
        for (std::size_t i = 1; i < bands.size(); ++i)
        {
            EXPECT_LT (bands[i].fftSize, bands[i - 1].fftSize) << mode;
            EXPECT_GT (bands[i].lowHz, bands[i - 1].lowHz) << mode;
        }
    }
}

TEST (EngineTest, FftFactorFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int factor;
    };
    // The factor steps at the rates shown: 66000 still gives 1 and 66000.1 gives 2, 132000 still
    // gives 2, and 176400 and 192000 give 4.
    for (const auto& c : { Case { 44100.0, 1 }, Case { 66000.0, 1 }, Case { 66000.1, 2 }, Case { 96000.0, 2 },
                           Case { 132000.0, 2 }, Case { 176400.0, 4 }, Case { 192000.0, 4 } })
    {
        // A new engine is built for each rate, so the factor cannot be left over from an earlier
        // prepare.
        PvEngine engine (*zarn::findEngineConfig ("q10live"));
        engine.prepare (c.rate, 256);
        EXPECT_EQ (engine.getFftFactor(), c.factor) << c.rate;
    }
}

TEST (EngineTest, LatenciesFollowTheLargestFrame)
{
    auto q1 = createEngine ("q1");
    q1->prepare (44100.0, 512);
    EXPECT_EQ (q1->latency(), 1538.0);

    auto q17 = createEngine ("q17");
    q17->prepare (48000.0, 1024);
    // q17's largest FFT is 4096 and 48000 Hz gives factor 1, so the expected 3074 is three
    // quarters of 4096 plus 2.
    EXPECT_EQ (q17->latency(), 3074.0);
    // Both input latencies fit |warp| × (samples + 2048) + 2048 + 2, where 2048 is half that
    // frame: 1 × (1 + 2048) + 2048 + 2 = 4099, and the warp of -0.5 counts by its magnitude.
    EXPECT_EQ (q17->inputLatencyFor (1, 1.0), 4099.0);
    EXPECT_EQ (q17->inputLatencyFor (100, -0.5), 0.5 * (100 + 2048) + 2048 + 2);

    auto live = createEngine ("q10live");
    live->prepare (96000.0, 512);
    EXPECT_EQ (live->latency(), 4096.0 + 2048.0 + 2.0);
    // At 96000 Hz the live mode runs with factor 2, and a zero warp leaves only the 4096 + 2 term.
    EXPECT_EQ (live->inputLatencyFor (0, 0.0), 4096.0 + 2.0);
}

TEST (EngineTest, FadeTimesDependOnTheWarp)
{
    struct Case
    {
        const char* mode;
        double before;
        double after;
    };
    for (const auto& c : { Case { "q17", 0.02, 0.01 }, Case { "q9", 0.02, 0.03 }, Case { "q10live", 0.0, 0.0 }, Case { "q1", 0.0, 0.0 } })
    {
        // Both outputs start at -1, so a mode that left them unwritten would fail instead of
        // matching the expected zeros.
        double before = -1.0;
        double after = -1.0;
        createEngine (c.mode)->fadeTimes (before, after);
        EXPECT_EQ (before, c.before) << c.mode;
        EXPECT_EQ (after, c.after) << c.mode;
    }
}

TEST (EngineTest, LoadedOnsetsServeOnlyTheNextSource)
{
    const auto clicks = stretchtest::makeClickTrain (48000, { 12000, 36000 });

    auto q17 = createEngine ("q17");
    q17->prepare (48000.0, 512);
    // The loaded list is unsorted and holds 200 twice; the engine hands back the sorted list with
    // the duplicate dropped, instead of analysing the clicks.
    q17->loadAnalysis ({ 300.0, 100.0, 200.0, 200.0 });
    q17->setSource (clicks.data(), clicks.data(), 48000, false);
    EXPECT_EQ (q17->analysis(), (std::vector<double> { 100.0, 200.0, 300.0 }));

    // The next source is analysed afresh: each click is found 46 samples before it.
    q17->setSource (clicks.data(), clicks.data(), 48000, false);
    // The second setSource on the same engine ignores the earlier load and detects the clicks at
    // 12000 and 36000.
    EXPECT_EQ (q17->analysis(), (std::vector<double> { 12000.0 - 46.0, 36000.0 - 46.0 }));

    // Without transients there are no onsets, loaded or not, and the mark is gone afterwards.
    auto live = createEngine ("q10live");
    // This engine is never prepared; loadAnalysis and setSource still run, and the analysis stays
    // empty.
    live->loadAnalysis ({ 100.0 });
    live->setSource (clicks.data(), clicks.data(), 48000, false);
    EXPECT_TRUE (live->analysis().empty());
}
} // namespace
