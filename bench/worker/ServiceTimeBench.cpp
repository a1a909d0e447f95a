#include "clock/BlockClock.h"
#include "clock/InputHistory.h"
#include "engine/TapeRender.h"
#include "memory/MemoryReaper.h"
#include "platform/Platform.h"
#include "worker/TapeServices.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

namespace
{
using namespace zarn;

constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double blockMicroseconds = 1.0e6 * blockSize / rate; // 1333 µs
constexpr double recordedTempo = 120.0;
constexpr double newTempo = 100.0;
constexpr double loopBeats = 4.0;
constexpr double historySeconds = 30.0;
constexpr double warmUpSeconds = 0.5; // past the first chunks of a stream, into its steady state
constexpr double pi = 3.14159265358979323846;

/** The worker's side of the tapes with records, input history and clock of its own at 48 kHz,
    every present tape playing a one-bar loop of a number of layers (each an audible sine, so no
    service drops one as silent), and the playback render as the audio thread that reports the
    frames and plays the streams. Everything runs on the benchmark's thread: one 64-sample block
    of the render, then one worker pass (its plan and every tape's service, one after the other,
    the strategies rendering their chunks on the same thread), which is what is timed. */
class ServiceRig
{
public:
    ServiceRig (int tapeCount, int layerCount, StretchMode mode)
    {
        history.allocate (historySeconds, rate);
        clock.reset (rate);
        services.stretchMode.store (static_cast<std::int32_t> (mode));
        services.bind ({ &tapes, &history, &clock, &seamSeconds, nullptr }, rate);
        services.prepareStrategies (rate);
        services.timeStretchStrategy.setBlockSize (blockSize);
        services.cachedStrategy.setBlockSize (blockSize);

        std::array<TapeStore*, numTapes> stores {};
        for (int tape = 0; tape < numTapes; ++tape)
        {
            auto& store = services.stores[(std::size_t) tape];
            store.prepare (tape, rate);
            store.gainTimeline.reset (rate);
            stores[(std::size_t) tape] = &store;
            if (tape < tapeCount)
                makeLoop (tape, layerCount);
        }

        render = std::make_unique<TapeRender> (tapes, stores, history, globalPhase,
                                               TapeRender::Strategies { &services.timeStretchStrategy, &services.cachedStrategy });
        render->prepare (rate);
    }

    ~ServiceRig() { services.releaseHistoryShare(); }

    /** The host's tempo from the next block on. */
    void setTempo (double bpm)
    {
        clock.tempo.store (bpm);
        clock.samplesPerBeat = TempoRules::samplesPerBeat (rate, bpm);
    }

    /** The audio thread's share of one block: the block view, then every tape rendered. */
    void block()
    {
        const auto samplesPerBeat = clock.samplesPerBeat;
        auto& view = services.block;
        view.largestBlock.store (blockSize);
        view.stretchMode.store (services.stretchMode.load());
        view.tempo.store (clock.tempo.load());
        view.samplesPerBeat.store (samplesPerBeat);

        render->beginBlock ({ samplesPerBeat, clock.tempo.load(), 4.0, static_cast<StretchMode> (view.stretchMode.load()), position });
        for (int tape = 0; tape < numTapes; ++tape)
        {
            for (int i = 0; i < blockSize; ++i)
                (void) render->renderFrame (tape, beat + i / samplesPerBeat, position + i, 0.0f, 0.0f, false);
            render->publishPlayPosition (tape);
        }
        beat += blockSize / samplesPerBeat;
        position += blockSize;
    }

    /** The services of the passes so far measured against the slow-service line. */
    struct ServiceTally
    {
        std::int64_t services = 0;
        std::int64_t slow = 0; // longer than TapeServices::slowServiceMs
        double worstMs = 0.0;
    };

    /** One worker pass; returns its duration in microseconds, and tallies each of its services. */
    double pass (ServiceTally& tally)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto plan = services.planPass (platform::nowMs());
        const auto timed = [&tally] (auto&& service)
        {
            const auto queuedAt = platform::nowMs();
            service (queuedAt);
            const auto serviceMs = platform::nowMs() - queuedAt;
            ++tally.services;
            tally.slow += serviceMs > TapeServices::slowServiceMs ? 1 : 0;
            tally.worstMs = std::max (tally.worstMs, serviceMs);
        };
        for (int i = 0; i < plan.count; ++i)
            timed ([&] (double queuedAt)
                   { services.runServiceJob (plan.jobs[(std::size_t) i], queuedAt); });
        for (int i = 0; i < plan.inlineCount; ++i)
            timed ([&] (double queuedAt)
                   { services.runInlineService (plan.inlineTapes[(std::size_t) i], queuedAt); });
        return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
    }

    /** Whether the render plays every present tape from its time-stretch stream. */
    [[nodiscard]] bool streamsPlay (int tapeCount)
    {
        for (int tape = 0; tape < tapeCount; ++tape)
            if (! services.timeStretchStrategy.stream (tape).holdsTape())
                return false;
        return true;
    }

private:
    void makeLoop (int tape, int layerCount)
    {
        auto& record = tapes[(std::size_t) tape];
        record.controls.present.store (true);
        record.controls.lengthBeats.store (loopBeats);
        record.controls.feedback.store (1.0f);
        record.controls.outputVolume.store (1.0f);
        record.controls.inputVolume.store (0.0f);
        record.audio.state.store (TapeState::loop);

        auto& store = services.stores[(std::size_t) tape];
        const auto samplesPerBeat = TempoRules::samplesPerBeat (rate, recordedTempo);
        (void) store.prepareLive();
        store.loopStartBeat = 0.0;
        store.lengthBeats = loopBeats;
        store.generation = store.newGeneration();
        for (int l = 0; l < layerCount; ++l)
        {
            auto* layer = store.addLayer (samplesPerBeat, std::llround (samplesPerBeat * loopBeats));
            const auto hz = 220.0 * (1.0 + 0.25 * l);
            for (std::int64_t i = 0; i < layer->length; ++i)
            {
                const auto value = 0.1f * (float) std::sin (2.0 * pi * hz * (double) i / rate);
                layer->audio->left[(std::uint64_t) i] = value;
                layer->audio->right[(std::uint64_t) i] = value;
            }
        }
        (void) store.publishLayers (services.stretchMode.load() == static_cast<std::int32_t> (StretchMode::cachedTimeStretch));
    }

    std::shared_ptr<MemoryReaper> reaper = MemoryReaper::acquire();
    TapeArray tapes;
    InputHistory history;
    BlockClock clock;
    std::atomic<float> seamSeconds { 0.05f };
    std::atomic<float> globalPhase { 0.5f };
    TapeServices services;
    std::unique_ptr<TapeRender> render;
    double beat = 0.0;
    std::int64_t position = 0;
};
} // namespace

// One worker pass (the plan and every present tape's service) after each 64-sample block at
// 48 kHz, in microseconds and as a share of the block's duration: idle (the loops play at the
// tempo they were recorded at, in the default cached mode; the pass takes over the frames the
// block reported) and while the time-stretch mode streams every loop at a new tempo (the pass
// renders the streams' chunks as they fall due, on its own thread; the mean spreads them over
// the blocks). Each service is also held against the 30 ms line past which the worker traces
// it as slow: how many crossed it, their share of all services (and the share of whole passes
// past it), and the longest one in ms.
// Arguments: tapes, layers per tape, streaming.
static void workerPassTime (benchmark::State& state)
{
    const auto tapeCount = static_cast<int> (state.range (0));
    const auto layerCount = static_cast<int> (state.range (1));
    const bool streaming = state.range (2) != 0;

    ServiceRig rig (tapeCount, layerCount, streaming ? StretchMode::timeStretch : StretchMode::cachedTimeStretch);
    if (streaming)
        rig.setTempo (newTempo);
    ServiceRig::ServiceTally warmUpTally, tally;
    for (int i = 0; i < (int) (warmUpSeconds * rate) / blockSize; ++i)
    {
        rig.block();
        (void) rig.pass (warmUpTally);
    }

    double totalMicroseconds = 0.0, worstMicroseconds = 0.0;
    std::int64_t passes = 0, slowPasses = 0;
    for (auto _ : state)
    {
        rig.block();
        const auto spent = rig.pass (tally);
        state.SetIterationTime (spent / 1.0e6);
        totalMicroseconds += spent;
        worstMicroseconds = std::max (worstMicroseconds, spent);
        slowPasses += spent > 1000.0 * TapeServices::slowServiceMs ? 1 : 0;
        ++passes;
    }

    const auto mean = passes > 0 ? totalMicroseconds / (double) passes : 0.0;
    if (streaming && ! rig.streamsPlay (tapeCount))
    {
        state.SkipWithError ("the render did not play the streams");
        return;
    }

    state.counters["us per pass"] = mean;
    state.counters["us per service"] = mean / tapeCount;
    state.counters["worst us"] = worstMicroseconds;
    state.counters["percent of block"] = 100.0 * mean / blockMicroseconds;
    state.counters["slowServices"] = (double) tally.slow;
    state.counters["percent slow passes"] = passes > 0 ? 100.0 * (double) slowPasses / (double) passes : 0.0;
    state.counters["percent slow services"] = tally.services > 0 ? 100.0 * (double) tally.slow / (double) tally.services : 0.0;
    state.counters["worstServiceMs"] = tally.worstMs;
    state.SetLabel (streaming ? "time stretch streaming 120 to 100 BPM, 48 kHz, 64 samples"
                              : "idle at 120 BPM, 48 kHz, 64 samples");
}
BENCHMARK (workerPassTime)
    ->ArgNames ({ "tapes", "layers", "streaming" })
    ->ArgsProduct ({ { 1, 4 }, { 1, 8, 16 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->Iterations (3000);
