// One change of the host's sample rate from 44.1 to 48 kHz as the worker meets it: every layer
// of every tape resampled, its loop and its history, on one thread. Four tapes of four layers,
// each a 60 s loop (120 beats at 120 BPM) whose history holds one pass of it.
//
// Reports wall time ("Time") and CPU time of the resampling thread ("CPU") per change; setting
// the layers up is not counted. Run from the build folder:
//     ./bench/zarn_dsp_bench --benchmark_filter=SampleRateChange

#include "memory/TapeStore.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double oldRate = 44100.0;
constexpr double newRate = 48000.0;
constexpr int tapes = 4;
constexpr int layersPerTape = 4;
constexpr std::int64_t loopSamples = 60 * 44100;
constexpr double loopBeats = 120.0;

std::vector<std::unique_ptr<zarn::TapeStore>> makeStores()
{
    std::vector<std::unique_ptr<zarn::TapeStore>> stores;
    for (int tape = 0; tape < tapes; ++tape)
    {
        auto store = std::make_unique<zarn::TapeStore>();
        store->prepare (tape, oldRate);
        for (int l = 0; l < layersPerTape; ++l)
        {
            auto* layer = store->addLayer (static_cast<double> (loopSamples) / loopBeats, loopSamples);
            const double frequency = 110.0 * (1 + tape) + 55.0 * l;
            for (std::int64_t i = 0; i < loopSamples; ++i)
            {
                const auto value = 0.3f * static_cast<float> (std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / oldRate));
                layer->audio->left[static_cast<std::uint64_t> (i)] = value;
                layer->audio->right[static_cast<std::uint64_t> (i)] = -value;
                layer->history.push (value, -value);
            }
        }
        stores.push_back (std::move (store));
    }
    return stores;
}

void SampleRateChange (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto stores = makeStores();
        state.ResumeTiming();

        for (auto& store : stores)
        {
            store->sampleRate = newRate;
            for (auto& layer : store->layers)
                benchmark::DoNotOptimize (store->resampleLayer (*layer, newRate / oldRate));
        }

        state.PauseTiming();
        stores.clear();
        state.ResumeTiming();
    }
    state.counters["layers"] = tapes * layersPerTape;
    state.counters["loop_s"] = static_cast<double> (loopSamples) / oldRate;
}
BENCHMARK (SampleRateChange)->Unit (benchmark::kSecond)->Iterations (2)->UseRealTime();
} // namespace
