#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double recordedTempo = 120.0;
constexpr double newTempo = 100.0;
constexpr double pi = 3.14159265358979323846;

/** A host whose tempo the benchmark changes; the beat keeps counting from where it stood. */
class TempoHost final : public juce::AudioPlayHead
{
public:
    std::int64_t timeInSamples = 0;

    void changeTempo (double bpm)
    {
        beatAtChange = beatNow();
        sampleAtChange = timeInSamples;
        tempo = bpm;
    }

    [[nodiscard]] double beatNow() const { return beatAtChange + (double) (timeInSamples - sampleAtChange) / rate * tempo / 60.0; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeInSamples (timeInSamples);
        info.setPpqPosition (beatNow());
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        return info;
    }

private:
    double tempo = recordedTempo;
    double beatAtChange = 0.0;
    std::int64_t sampleAtChange = 0;
};

/** Four tapes that recorded the same 4-beat loop at 120 BPM, played by a host at 48 kHz in
    64-sample blocks at the pace of real time, so the worker renders as it would in a session. */
class FourLoops
{
public:
    FourLoops()
    {
        processor.getModel().presentMask.store ((1u << numTapes) - 1u);
        for (int tape = 0; tape < numTapes; ++tape)
            processor.getTapes()[(std::size_t) tape].controls.present.store (true);
        processor.setPlayHead (&host);
        processor.prepareToPlay (rate, blockSize);
        processor.getWorker().stretchMode.store (0);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
        next = std::chrono::steady_clock::now();

        runBeats (3.9);
        pulseAll ("arm");
        runBeats (7.9);
        pulseAll ("stop");
        runBeats (8.2);
        processor.timerTick();
    }

    ~FourLoops() { processor.releaseResources(); }

    /** One block; returns the calling thread's CPU time of processBlock in milliseconds. */
    double block()
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = (double) (host.timeInSamples + i) / rate;
            const auto sample = (float) (0.3 * std::sin (2.0 * pi * 440.0 * t));
            buffer.setSample (0, i, sample);
            buffer.setSample (1, i, sample);
        }
        juce::MidiBuffer midi;
        const auto cpu = zarn::platform::threadCpuTimeMs();
        processor.processBlock (buffer, midi);
        const auto spent = zarn::platform::threadCpuTimeMs() - cpu;
        host.timeInSamples += blockSize;

        // Real time: the worker gets the time a realtime host would give it.
        next += std::chrono::microseconds ((std::int64_t) std::llround (1.0e6 * blockSize / rate));
        std::this_thread::sleep_until (next);
        return spent;
    }

    void runBeats (double beat)
    {
        while (host.beatNow() < beat)
            block();
    }

    void pulseAll (const char* action)
    {
        for (int tape = 0; tape < numTapes; ++tape)
        {
            auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tape, action));
            parameter->setValueNotifyingHost (1.0f);
            parameter->setValueNotifyingHost (0.0f);
        }
        processor.timerTick();
    }

    /** Every tape publishes the combined layer captured at the new tempo. */
    [[nodiscard]] bool cacheComplete()
    {
        const auto spb = rate * 60.0 / newTempo;
        for (int tape = 0; tape < numTapes; ++tape)
            if (std::abs (processor.getWorker().getStore (tape).publishedSamplesPerBeat.load() - spb) > 1.0e-6 * spb)
                return false;
        return true;
    }

    KorvalAudioProcessor processor;
    TempoHost host;
    juce::AudioBuffer<float> buffer;
    std::chrono::steady_clock::time_point next;
};

void reportShare (benchmark::State& state, double cpuMsTotal, std::int64_t blocks)
{
    const auto blockMs = 1000.0 * blockSize / rate;
    state.counters["percent of block"] = 100.0 * cpuMsTotal / (double) blocks / blockMs;
}
} // namespace

// The audio callback with four tapes looping at another tempo in the default (cached) mode, as a
// share of a 64-sample block at 48 kHz (thread CPU time of processBlock alone; the worker's own
// threads are not in it): while the streams play (before the loops are captured) and once
// every tape plays its captured loop (the target: under 3 %).
static void stretchedLoopsCost (benchmark::State& state)
{
    const bool cached = state.range (0) != 0;
    FourLoops loops;
    loops.runBeats (9.0);
    loops.host.changeTempo (newTempo);

    if (cached)
    {
        const auto deadline = loops.host.timeInSamples + (std::int64_t) (15.0 * rate);
        while (! loops.cacheComplete() && loops.host.timeInSamples < deadline)
            loops.block();
        if (! loops.cacheComplete())
        {
            state.SkipWithError ("the loops were not captured within 15 s");
            return;
        }
    }
    else
    {
        // Past the switch into the streams.
        for (int i = 0; i < (int) (0.5 * rate) / blockSize; ++i)
            loops.block();
    }

    double cpuMs = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        const auto spent = loops.block();
        cpuMs += spent;
        ++blocks;
        state.SetIterationTime (spent / 1000.0);
    }
    reportShare (state, cpuMs, blocks);
    state.SetLabel (cached ? "4 tapes at 100 BPM, cache complete, 48 kHz, 64 samples"
                           : "4 tapes at 100 BPM, streaming, 48 kHz, 64 samples");
}
BENCHMARK (stretchedLoopsCost)->ArgName ("cached")->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (5000);

// From a host tempo change to the first tape's stream being ready to switch in, in wall-clock
// milliseconds of a realtime session (the target: within 150 ms).
static void streamReadyAfterTempoChange (benchmark::State& state)
{
    double totalMs = 0.0;
    int changes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        FourLoops loops;
        loops.runBeats (9.0);
        state.ResumeTiming();

        loops.host.changeTempo (newTempo);
        const auto start = zarn::platform::nowMs();
        auto& stream = loops.processor.getWorker().cachedStrategy.stream (0);
        const auto deadline = loops.host.timeInSamples + (std::int64_t) (2.0 * rate);
        while (stream.ready.load() == 0 && loops.host.timeInSamples < deadline)
            loops.block();
        const auto elapsed = zarn::platform::nowMs() - start;
        state.SetIterationTime (elapsed / 1000.0);
        totalMs += elapsed;
        ++changes;
    }
    state.counters["ms to ready"] = changes > 0 ? totalMs / changes : 0.0;
    state.SetLabel ("4 tapes, 120 to 100 BPM, 48 kHz, 64 samples");
}
BENCHMARK (streamReadyAfterTempoChange)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
