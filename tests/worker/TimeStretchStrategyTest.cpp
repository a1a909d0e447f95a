#include "worker/TimeStretchStrategy.h"

#include "clock/BlockClock.h"
#include "core/DiagnosticTrace.h"
#include "memory/TapeStore.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <ostream>

namespace zarn
{
namespace
{
constexpr int tape = 1;
constexpr double rate = 48000.0;
constexpr double layerTempo = 120.0; // the layers' own tempo: 24,000 samples per beat
constexpr double pi = 3.14159265358979323846;

double fakeNowMs = 1.0e6;
double fakeClock() noexcept
{
    return fakeNowMs;
}

double spbAt (double tempo)
{
    return rate * 60.0 / tempo;
}

/** The last trace record of that event for the test's tape written since `since`, whose first
    value is firstValue when one is given. */
std::optional<TraceRecord> lastRecord (TraceEvent event, std::int64_t since, std::optional<double> firstValue = std::nullopt)
{
    auto& trace = DiagnosticTrace::instance();
    for (auto n = trace.writeCount() - 1; n >= since && n >= 0; --n)
    {
        const auto record = trace.recordAt (n);
        if (record.code == codeOf (event) && record.index == tape && (! firstValue || record.values[0] == *firstValue))
            return record;
    }
    return std::nullopt;
}

/** One tape's store with a loop of sine layers at the layers' tempo, a clock, and a strategy
    driven by hand: render as the service job would, play as the playback render would, time
    from a clock the test steps. */
template <typename Strategy>
struct StrategyRig
{
    explicit StrategyRig (double lengthBeats = 1.0, int layers = 1, double layerSpb = spbAt (layerTempo))
    {
        fakeNowMs = 1.0e6;
        strategy->setClock (&fakeClock);
        store->prepare (tape, rate);
        store->loopStartBeat = 0.0;
        store->lengthBeats = lengthBeats;
        for (int i = 0; i < layers; ++i)
        {
            auto* layer = store->addLayer (layerSpb, std::llround (layerSpb * lengthBeats));
            for (std::int64_t k = 0; k < layer->length; ++k)
            {
                const auto value = (float) (0.2 * std::sin (2.0 * pi * 480.0 * (double) (k + 331 * i) / rate));
                layer->audio->left[(std::size_t) k] = value;
                layer->audio->right[(std::size_t) k] = value;
            }
        }
        clock->tempo.store (layerTempo);
        strategy->prepareTape (tape, rate);
    }

    void setTempo (double tempo) { clock->tempo.store (tempo); }
    void render() { strategy->render (tape, *store, *record, clock.get(), rate); }

    StretchTapeState& state() { return strategy->tapeState (tape); }
    StretchStream& stream() { return strategy->stream (tape); }

    /** Plays one frame as the tape heard at beat (mirrored when reversed); returns what sounds. */
    float playAt (double beat, bool reversed = false)
    {
        const auto phase = beat / store->lengthBeats - std::floor (beat / store->lengthBeats);
        StretchPlayInput input { (float) phase, reversed, beat, false, 0 };
        float left = 0.0f, right = 0.0f;
        strategy->play (tape, *store, input, true, 0.0f, 0.0f, &left, &right);
        return left;
    }

    /** Plays n frames at the clock's tempo from heardBeat on, then renders, as one block and one
        service; the clock moves on by the block's duration. */
    void runBlock (int n = 512)
    {
        const auto spb = spbAt (clock->tempo.load());
        for (int i = 0; i < n; ++i)
        {
            playAt (heard, reversed);
            heard += (reversed ? -1.0 : 1.0) / spb;
        }
        fakeNowMs += 1000.0 * n / rate;
        render();
    }

    /** The play position published as if the tape were heard at beat: play takes one frame. */
    void publishAt (double beat) { playAt (beat); }

    std::unique_ptr<Strategy> strategy = std::make_unique<Strategy>();
    std::unique_ptr<TapeStore> store = std::make_unique<TapeStore>();
    std::unique_ptr<BlockClock> clock = std::make_unique<BlockClock>();
    std::unique_ptr<Tape> record = std::make_unique<Tape>();
    double heard = 0.0;
    bool reversed = false;
};

using Rig = StrategyRig<TimeStretchStrategy>;
using CacheRig = StrategyRig<TimeStretchCacheStrategy>;

/** Renders at the given tempo until the stream is ready (at most a few services). */
template <typename R>
void renderUntilReady (R& rig)
{
    for (int i = 0; i < 8 && rig.stream().ready.load() == 0; ++i)
        rig.render();
    ASSERT_NE (rig.stream().ready.load(), 0);
}
} // namespace

//==============================================================================
TEST (TimeStretchRender, ALayerAtTheTempoRendersNothingAndEndsARunningRendition)
{
    Rig rig;
    rig.render();
    EXPECT_EQ (rig.stream().writtenCount(), 0);
    EXPECT_EQ (rig.state().jobCount.load(), 0);

    rig.setTempo (100.0);
    renderUntilReady (rig);
    EXPECT_EQ (rig.state().jobCount.load(), 1);
    EXPECT_NEAR (rig.state().stretchRatio.load(), spbAt (100.0) / spbAt (layerTempo), 1.0e-12);

    const auto since = DiagnosticTrace::instance().writeCount();
    rig.setTempo (layerTempo);
    rig.render();
    EXPECT_EQ (rig.stream().ready.load(), 0);
    EXPECT_EQ (rig.stream().idle.load(), 1) << "play drops what the ring holds";
    EXPECT_EQ (rig.state().jobCount.load(), 0);
    const auto record = lastRecord (TraceEvent::renderJobsHandedOverOrCancelled, since);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->values[1], 0.0) << "finished";
}

TEST (TimeStretchRender, TheRendersReportsDecideWhetherATapeNeedsRendering)
{
    Rig rig;
    auto& play = rig.store->playSummary;
    const auto needs = [&] (double tempo)
    { return rig.strategy->needsRender (0, *rig.store, spbAt (tempo)); };
    EXPECT_FALSE (needs (layerTempo)) << "one layer at the tempo";
    EXPECT_TRUE (needs (100.0));

    play.offsetsMoving.store (true);
    EXPECT_TRUE (needs (layerTempo)) << "a moving offset needs the stream";
    play.offsetsSlewing.store (true);
    EXPECT_FALSE (needs (100.0)) << "a fast slew is not rendered";
    play.offsetsSlewing.store (false);
    play.silent.store (true);
    EXPECT_FALSE (needs (100.0)) << "nor is a silent tape";
}

TEST (TimeStretchRender, AReadyStreamHoldsTheTargetLeadAndReserveOfItsRate)
{
    Rig rig;
    rig.setTempo (100.0);
    renderUntilReady (rig);
    // max (50 ms + no block yet, 100 ms) at 48 kHz; the reserve is half of it.
    EXPECT_EQ (rig.stream().queued(), 4800);
    EXPECT_EQ (rig.stream().reserve.load(), 2400);
    EXPECT_EQ (rig.stream().capacity(), 4 * 16384);
}

TEST (TimeStretchRender, ReversingTheTapeDropsTheRendition)
{
    Rig rig;
    rig.setTempo (100.0);
    renderUntilReady (rig);

    const auto since = DiagnosticTrace::instance().writeCount();
    rig.store->frameSeen = 1;
    rig.store->lastReverse = 1;
    rig.store->lastPivot = 0.5;
    rig.render();
    EXPECT_EQ (rig.stream().ready.load(), 0);
    EXPECT_EQ (rig.stream().idle.load(), 1);
    EXPECT_EQ (rig.stream().direction.load(), -1);
    EXPECT_EQ (rig.state().jobCount.load(), 0);
    const auto record = lastRecord (TraceEvent::renderJobsHandedOverOrCancelled, since);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->values[1], -1.0) << "the new direction";
}

//==============================================================================
struct TempoChangeCase
{
    double relativeChange; // of the tempo, after the stream is ready with 4,800 frames queued
    bool retargets;
};

std::ostream& operator<< (std::ostream& os, const TempoChangeCase& c)
{
    return os << c.relativeChange * 100.0 << " %";
}

class TimeStretchTempoChange : public testing::TestWithParam<TempoChangeCase>
{
};

TEST_P (TimeStretchTempoChange, RetargetsOnlyWhenTheQueuedFramesWouldBeHeardMoreThanFiveMillisecondsOff)
{
    Rig rig;
    rig.setTempo (100.0);
    renderUntilReady (rig);
    ASSERT_EQ (rig.stream().queued(), 4800);

    rig.setTempo (100.0 * (1.0 + GetParam().relativeChange));
    rig.render();
    EXPECT_EQ (rig.stream().retarget.load() != 0, GetParam().retargets);
    EXPECT_EQ (rig.stream().ready.load(), 1) << "the stream plays on until the next render";
}

INSTANTIATE_TEST_SUITE_P (Changes, TimeStretchTempoChange,
                          testing::Values (TempoChangeCase { 0.0004, false }, TempoChangeCase { -0.0004, false },
                                           TempoChangeCase { 0.01, false }, TempoChangeCase { -0.01, false },
                                           TempoChangeCase { 0.10, true }, TempoChangeCase { -0.10, true }),
                          [] (const auto& info)
                          { return "tempoChange" + zarn::test::numberName (info.param.relativeChange); });

//==============================================================================
/** Publishes a play position at which the first job is driftSamples behind where the tape will
    hear the next written frame. */
template <typename R>
void publishDrift (R& rig, double driftSamples)
{
    auto& s = rig.state();
    const auto& job = *s.jobs.front();
    const auto spb = spbAt (rig.clock->tempo.load());
    const auto loopSamples = rig.store->lengthBeats * spb;
    const auto jobPhase = job.stretcher.position() / (double) job.length;
    // Play takes one frame before it publishes: consumed will be one more than now.
    const auto consumedAfter = rig.stream().consumedCount() + 1;
    const auto ahead = (double) (rig.stream().writtenCount() - consumedAfter + 1) / spb;
    const auto targetBeat = (jobPhase + driftSamples / loopSamples) * rig.store->lengthBeats;
    rig.publishAt (targetBeat - ahead);
    ASSERT_EQ (rig.stream().readPublishedPosition().consumed, consumedAfter);
}

struct DriftCase
{
    double tempo;        // the clock's; the layers are at 120 BPM
    double driftSamples; // where the job stands behind the tape
    double factor;       // the speed correction expected
};

std::ostream& operator<< (std::ostream& os, const DriftCase& c)
{
    return os << c.tempo << " BPM, " << c.driftSamples << " samples";
}

class TimeStretchDrift : public testing::TestWithParam<DriftCase>
{
};

TEST_P (TimeStretchDrift, ASmallDriftIsPulledInOverAHundredMillisecondsWithinTheSpeedLimit)
{
    // Two layers, so even at their own tempo the strategy renders them (summed).
    Rig rig (1.0, 2);
    rig.setTempo (GetParam().tempo);
    renderUntilReady (rig);
    rig.publishAt (0.0); // switch in
    ASSERT_TRUE (rig.stream().isSwitched());

    publishDrift (rig, GetParam().driftSamples);
    rig.render();
    const auto base = spbAt (layerTempo) / spbAt (GetParam().tempo);
    for (const auto& job : rig.state().jobs)
        EXPECT_NEAR (job->ratio, GetParam().factor * base, 1.0e-6 * base);
}

INSTANTIATE_TEST_SUITE_P (Cases, TimeStretchDrift,
                          testing::Values (DriftCase { 120.0, 20.0, 1.002 },               // the limit at the layers' tempo
                                           DriftCase { 120.0, 4.8, 1.001 },                // 4.8 / 4800
                                           DriftCase { 120.0, -4.8, 0.999 },               // ahead: slower
                                           DriftCase { 120.0, 0.5, 1.0 },                  // below 0.96 samples
                                           DriftCase { 100.0, 20.0, 1.0 + 20.0 / 4800.0 }, // off tempo: limit 10 %
                                           DriftCase { 100.0, 5.0, 1.0 },                  // below 9.6 samples
                                           DriftCase { 100.0, 960.0, 1.1 }),
                          [] (const auto& info)
                          { return "tempo" + zarn::test::numberName (info.param.tempo) + "_drift" + zarn::test::numberName (info.param.driftSamples); }); // held to 10 %

struct HardDriftCase
{
    double secondsSinceRetarget; // before the second drift of a quarter second and more
    double reason;               // of the second correction: 1 a jump, 2 a retarget
};

class TimeStretchHardDrift : public testing::TestWithParam<HardDriftCase>
{
};

TEST_P (TimeStretchHardDrift, ADriftBeyondAQuarterSecondRetargetsAndJumpsWhenItRecursWithinASecond)
{
    Rig rig (4.0); // 2.4 s at 100 BPM: a drift of 0.3 s is well inside half a loop
    rig.setTempo (100.0);
    renderUntilReady (rig);
    rig.publishAt (0.0);
    ASSERT_TRUE (rig.stream().isSwitched());

    auto since = DiagnosticTrace::instance().writeCount();
    publishDrift (rig, 0.3 * rate);
    rig.render();
    EXPECT_EQ (rig.stream().retarget.load(), 1);
    EXPECT_EQ (rig.state().resyncCount, 1);
    auto record = lastRecord (TraceEvent::backgroundRenderSecond, since);
    ASSERT_TRUE (record.has_value());
    EXPECT_NEAR (record->values[1], 300.0, 1.0) << "drift in milliseconds";
    EXPECT_EQ (record->values[5], 2.0);

    // The same drift again, as after the new rendition has formed.
    rig.stream().retarget.store (0);
    fakeNowMs += 1000.0 * GetParam().secondsSinceRetarget;
    since = DiagnosticTrace::instance().writeCount();
    publishDrift (rig, 0.3 * rate);
    rig.render();
    EXPECT_EQ (rig.state().resyncCount, 2);
    record = lastRecord (TraceEvent::backgroundRenderSecond, since);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->values[5], GetParam().reason);
    EXPECT_EQ (rig.stream().retarget.load() != 0, GetParam().reason == 2.0);

    if (GetParam().reason == 1.0)
    {
        // After the jump the job is where the tape is: the next render sees no hard drift.
        publishDrift (rig, 0.0);
        const auto resyncs = rig.state().resyncCount;
        rig.render();
        EXPECT_EQ (rig.state().resyncCount, resyncs);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, TimeStretchHardDrift,
                          testing::Values (HardDriftCase { 0.5, 1.0 }, HardDriftCase { 1.5, 2.0 }), [] (const auto& info)
                          { return "after" + zarn::test::numberName (info.param.secondsSinceRetarget) + "s"; });

TEST (TimeStretchRender, AStreamSwitchedInPlaysTheRenderedLoopInPhase)
{
    Rig rig;
    rig.setTempo (100.0);
    renderUntilReady (rig);
    for (int block = 0; block < 40; ++block)
        rig.runBlock();
    EXPECT_TRUE (rig.stream().holdsTape());
    EXPECT_EQ (rig.stream().underruns.load(), 0);
    EXPECT_LT (std::abs (rig.state().maxDrift), 0.001 * rate);
}

//==============================================================================
TEST (TimeStretchCache, ASteadyTempoCapturesAWholeLoopAsTheCombinedLayerAndThenRendersNothing)
{
    CacheRig rig;
    rig.store->seamCrossfadeSamples = 2400;
    rig.setTempo (100.0);

    const auto since = DiagnosticTrace::instance().writeCount();
    int blocks = 0;
    while (rig.store->combinedLayer == nullptr && blocks < 400)
    {
        rig.runBlock();
        ++blocks;
        if (rig.strategy->cacheState (tape).capturing)
            EXPECT_GE (fakeNowMs - 1.0e6, 500.0) << "a capture waits for half a second of steady tempo";
    }
    ASSERT_NE (rig.store->combinedLayer, nullptr);
    const auto& combined = *rig.store->combinedLayer;
    EXPECT_EQ (combined.length, std::llround (spbAt (100.0)));
    EXPECT_NEAR (combined.samplesPerBeat, spbAt (100.0), 1.0e-9);
    EXPECT_EQ (rig.store->combinedIds, std::vector<std::int64_t> { rig.store->layers.front()->id });
    EXPECT_EQ (rig.store->combinedGeneration, rig.store->generation);
    EXPECT_EQ (rig.store->tableDirty, 1);
    const auto started = lastRecord (TraceEvent::cachedStrategy, since);
    ASSERT_TRUE (started.has_value());
    EXPECT_EQ (started->values[0], 1.0) << "completed";

    // The captured loop is the stretched stream: it still holds the sine, at full level.
    float peak = 0.0f;
    for (std::int64_t k = 0; k < combined.length; ++k)
        peak = std::max (peak, std::abs (combined.audio->left[(std::size_t) k]));
    EXPECT_GT (peak, 0.15f);
    EXPECT_LT (peak, 0.3f);

    // The combined layer stands for the layer now: nothing renders any more.
    rig.runBlock();
    EXPECT_EQ (rig.state().jobCount.load(), 0);
    const auto written = rig.stream().writtenCount();
    for (int block = 0; block < 10; ++block)
        rig.runBlock();
    EXPECT_EQ (rig.stream().writtenCount(), written);

    // Back at the layers' own tempo the combined layer goes.
    rig.setTempo (layerTempo);
    rig.runBlock();
    EXPECT_EQ (rig.store->combinedLayer, nullptr);
}

struct CaptureAbortCase
{
    const char* what;
    void (*disturb) (CacheRig&);
    double reason;
};

std::ostream& operator<< (std::ostream& os, const CaptureAbortCase& c)
{
    return os << c.what;
}

class TimeStretchCaptureAbort : public testing::TestWithParam<CaptureAbortCase>
{
};

TEST_P (TimeStretchCaptureAbort, AChangeDuringTheCaptureEndsItWithItsReason)
{
    CacheRig rig;
    rig.setTempo (100.0);
    for (int block = 0; block < 400 && ! rig.strategy->cacheState (tape).capturing; ++block)
        rig.runBlock();
    ASSERT_TRUE (rig.strategy->cacheState (tape).capturing);

    // Once the pre-roll has begun, so a restarted capture shows.
    for (int block = 0; block < 200 && rig.strategy->cacheState (tape).filled == 0; ++block)
        rig.runBlock();
    const auto filledBefore = rig.strategy->cacheState (tape).filled;
    ASSERT_GT (filledBefore, 0);

    const auto since = DiagnosticTrace::instance().writeCount();
    GetParam().disturb (rig);
    rig.runBlock();
    EXPECT_EQ (rig.store->combinedLayer, nullptr);
    const auto record = lastRecord (TraceEvent::cachedStrategy, since, 2.0);
    ASSERT_TRUE (record.has_value()) << "aborted";
    EXPECT_EQ (record->values[1], GetParam().reason);
    // Where the conditions still hold, a new capture may start at once, from the beginning.
    const auto& cache = rig.strategy->cacheState (tape);
    EXPECT_TRUE (! cache.capturing || cache.filled < filledBefore);
}

INSTANTIATE_TEST_SUITE_P (Reasons, TimeStretchCaptureAbort,
                          testing::Values (CaptureAbortCase { "a second tempo change", [] (CacheRig& rig)
                                                              { rig.setTempo (101.0); },
                                                              0.0 },
                                           CaptureAbortCase { "a new layer", [] (CacheRig& rig)
                                                              { (void) rig.store->addLayer (spbAt (layerTempo), 24000); },
                                                              1.0 },
                                           CaptureAbortCase { "a new generation", [] (CacheRig& rig)
                                                              { ++rig.store->generation; },
                                                              2.0 },
                                           CaptureAbortCase { "a cancel", [] (CacheRig& rig)
                                                              { rig.strategy->cancel (tape, *rig.store); },
                                                              2.0 },
                                           CaptureAbortCase { "a drift correction", [] (CacheRig& rig)
                                                              { ++rig.state().resyncCount; },
                                                              3.0 }),
                          [] (const auto& info)
                          { return zarn::test::caseName (info.param.what); });

TEST (TimeStretchCache, AReversedTapeStreamsButNeverCaptures)
{
    CacheRig rig;
    rig.store->frameSeen = 1;
    rig.store->lastReverse = 1;
    rig.store->lastPivot = 0.0;
    rig.reversed = true;
    rig.setTempo (100.0);

    bool everReady = false;
    for (int block = 0; block < 300; ++block)
    {
        rig.runBlock();
        everReady = everReady || rig.stream().ready.load() != 0;
        ASSERT_FALSE (rig.strategy->cacheState (tape).capturing) << "block " << block;
    }
    EXPECT_TRUE (everReady);
    EXPECT_EQ (rig.stream().direction.load(), -1);
    EXPECT_GT (rig.stream().writtenCount(), 0);
    EXPECT_EQ (rig.store->combinedLayer, nullptr);
}

TEST (TimeStretchCache, ALayerListedAtTheTempoIsNotOffIt)
{
    std::vector<std::unique_ptr<Layer>> layers;
    for (const auto spb : { 24000.0, 24000.0 * (1.0 + 4.0e-4), 24000.0 * (1.0 - 6.0e-4), 28800.0 })
    {
        layers.push_back (std::make_unique<Layer>());
        layers.back()->samplesPerBeat = spb;
        layers.back()->id = (std::int64_t) layers.size();
    }
    EXPECT_EQ (TimeStretchCacheStrategy::layersNear (layers, 24000.0), (std::vector<std::int64_t> { 3, 4 }));
}
} // namespace zarn
