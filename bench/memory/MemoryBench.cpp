#include "memory/LayerAudio.h"
#include "memory/MemoryReaper.h"
#include "memory/TapeStore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double samplesPerBeat = 24000.0; // 120 BPM

std::unique_ptr<zarn::TapeStore> makeStoreWithLayers (int layers)
{
    auto store = std::make_unique<zarn::TapeStore>();
    store->prepare (0, sampleRate);
    for (int i = 0; i < layers; ++i)
        store->addLayer (samplesPerBeat, 4 * 24000); // a one-bar loop each
    return store;
}

/** The worker's cost of publishing a changed table, pruning the one it replaced once the
    reader has let go of it. */
void publishLayerTable (benchmark::State& state)
{
    auto store = makeStoreWithLayers (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        store->tableDirty = 1;
        benchmark::DoNotOptimize (store->publishLayers (false));
        store->acknowledgeTable (store->tableVersion);
        store->tallyBytes();
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (publishLayerTable)->Arg (1)->Arg (8)->Arg (128);

/** The audio thread's cost of taking the published table, walking its entries and letting
    go of older tables. */
void readLayerTable (benchmark::State& state)
{
    auto store = makeStoreWithLayers (static_cast<int> (state.range (0)));
    benchmark::DoNotOptimize (store->publishLayers (false));
    for (auto _ : state)
    {
        const auto* table = store->readPublishedTable();
        std::int64_t frames = 0;
        for (int i = 0; i < table->count; ++i)
            frames += table->entries[static_cast<std::size_t> (i)].length;
        benchmark::DoNotOptimize (frames);
        store->acknowledgeTable (table->version);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (readLayerTable)->Arg (1)->Arg (8)->Arg (128);

/** The dropping thread's cost of letting go of the last reference while the reaper runs. */
void dropLastReference (benchmark::State& state)
{
    const auto reaper = zarn::MemoryReaper::acquire();
    constexpr int batch = 1000;
    std::vector<std::shared_ptr<zarn::LayerAudio>> blocks;
    blocks.reserve (batch);

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < batch; ++i)
        {
            auto audio = zarn::makeLayerAudio();
            audio->left.resize (256);
            blocks.push_back (std::move (audio));
        }
        state.ResumeTiming();

        for (auto& audio : blocks)
            audio.reset();

        state.PauseTiming();
        blocks.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed (state.iterations() * batch);
}
BENCHMARK (dropLastReference);

/** Time from dropping the last reference of a 2 × 1 MiB block to the reaper having freed it,
    dropped at a random moment of the reaper's 10 ms period: about 5 ms on average, at most one
    period plus one pass. */
void reaperLatency (benchmark::State& state)
{
    const auto reaper = zarn::MemoryReaper::acquire();
    std::mt19937 random (42);
    for (auto _ : state)
    {
        auto audio = zarn::makeLayerAudio();
        audio->left.resize (262144);
        audio->right.resize (262144);
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 10000));
        const auto reapedBefore = zarn::MemoryReaper::blocksReaped();

        const auto start = std::chrono::steady_clock::now();
        audio.reset();
        while (zarn::MemoryReaper::blocksReaped() == reapedBefore)
            std::this_thread::yield();
        const auto elapsed = std::chrono::steady_clock::now() - start;

        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
    }
}
BENCHMARK (reaperLatency)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (300);
} // namespace
