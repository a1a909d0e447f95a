#include "plugin/KorvalAudioProcessor.h"

#include <benchmark/benchmark.h>

// Hosts scan and load many plug-ins: building an instance and preparing it must be quick.
static void constructAndPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        KorvalAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        processor.releaseResources();
        benchmark::DoNotOptimize (&processor);
    }
    state.SetLabel ("one instance, 48 kHz, 512-sample blocks");
}
BENCHMARK (constructAndPrepare)->Unit (benchmark::kMillisecond)->MinTime (2.0);
