#include "memory/TapeStore.h"

#include <benchmark/benchmark.h>

#include <memory>

// The live pass over a loop that only plays: the same frames taken as steady spans and one by
// one, a block of 512 frames per pass, at 48 kHz on a one-bar loop of noise at 120 BPM. The
// layers' histories either grow (fresh memory every 4096 frames, as in the first minutes of a
// loop) or have come round already (a one-second ring that takes its oldest block again, as once
// a loop has played for its history's length).
namespace
{
constexpr double rate = 48000.0;
constexpr double key = 24000.0;
constexpr int blockLength = 512;

std::unique_ptr<zarn::TapeStore> playingStore (int layers, bool historyWrapped)
{
    auto store = std::make_unique<zarn::TapeStore>();
    store->prepare (0, rate);
    (void) store->prepareLive();
    store->lengthBeats = 4.0;
    store->generation = store->newGeneration();
    for (int l = 0; l < layers; ++l)
    {
        auto* layer = store->addLayer (key * (1.0 + 0.5 * l), (std::int64_t) (4.0 * key * (1.0 + 0.5 * l)));
        for (std::uint64_t i = 0; i < layer->audio->left.size(); ++i)
        {
            layer->audio->left[i] = 0.1f * (float) ((i * 7919) % 1000) / 1000.0f;
            layer->audio->right[i] = -layer->audio->left[i];
        }
        if (historyWrapped)
            layer->history.reset ((std::int64_t) rate);
    }
    return store;
}

void livePass (benchmark::State& state)
{
    const bool spans = state.range (0) != 0;
    const bool wrapped = state.range (2) != 0;
    auto store = playingStore ((int) state.range (1), wrapped);
    zarn::SteadySpan block;
    block.samplesPerBeat = key;
    block.reportedSamplesPerBeat = key;
    block.lengthBeats = 4.0;
    block.length = 4.0 * key;
    block.generation = store->generation;
    block.count = blockLength;
    double index = 0.0;
    std::int64_t start = 0;

    for (auto _ : state)
    {
        block.blockStartBeat = (double) start / key;
        block.startIndex = index;
        block.startKnown = start > 0 ? 1 : 0;
        zarn::SteadySpanFrames frames (block);
        if (spans)
            store->writeSteadySpan (block);
        while (frames.remaining() > 0)
        {
            const auto frame = frames.next();
            if (! spans)
                store->writeInputFrame (frame);
        }
        index = frames.rest().startIndex;
        start += blockLength;

        store->lastSeenWriteCount = store->inputWriteCount();
        store->lastWriteChange = -1.0e12;
        benchmark::DoNotOptimize (store->advanceLive (key, false));
    }
    state.SetItemsProcessed (state.iterations() * blockLength);
    state.SetLabel (std::string (spans ? "steady spans" : "frame by frame") + ", " + std::to_string (state.range (1)) + " layer(s), "
                    + (wrapped ? "history come round" : "history growing") + ", ns per frame = 1e9 / items_per_second");
}
BENCHMARK (livePass)->ArgNames ({ "spans", "layers", "wrapped" })->ArgsProduct ({ { 0, 1 }, { 1, 2 }, { 0, 1 } });
} // namespace
