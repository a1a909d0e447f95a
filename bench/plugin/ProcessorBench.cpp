#include "clock/InputHistory.h"
#include "core/TapeRequest.h"
#include "memory/LayerAudio.h"
#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "plugin/PlayingHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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

namespace
{
constexpr double benchSampleRate = PlayingHost::sampleRate;
constexpr double benchSamplesPerBeat = PlayingHost::samplesPerBeat;
} // namespace

// The audio callback's cost per block: a host playing at 48 kHz, 1 or 4 tapes present, each
// either recording (started by queued StartRecord commands before the timing begins) or empty.
// Each timed block also copies a fresh block of noise into the input, as a host hands over new
// input every block. Times are the calling thread's CPU time: the worker's thread is not in them.
static void processBlockCost (benchmark::State& state)
{
    const auto tapes = static_cast<int> (state.range (0));
    const auto recording = state.range (1) != 0;
    const auto n = static_cast<int> (state.range (2));

    KorvalAudioProcessor processor;
    PlayingHost host;
    processor.getModel().presentMask.store ((1u << tapes) - 1u);
    processor.setPlayHead (&host);
    processor.prepareToPlay (benchSampleRate, n);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), n);
    juce::AudioBuffer<float> noise (2, n);
    std::minstd_rand random (1);
    std::uniform_real_distribution<float> level (-0.25f, 0.25f);
    for (int channel = 0; channel < noise.getNumChannels(); ++channel)
        for (int i = 0; i < n; ++i)
            noise.setSample (channel, i, level (random));
    juce::MidiBuffer midi;

    const auto runBlock = [&]
    {
        for (int channel = 0; channel < noise.getNumChannels(); ++channel)
            buffer.copyFrom (channel, 0, noise, channel, 0, n);
        processor.processBlock (buffer, midi);
        host.timeInSamples += n;
    };

    auto& tapeRecords = processor.getTapes();
    const auto allRecording = [&]
    {
        for (int tape = 0; tape < tapes; ++tape)
            if (tapeRecords[(std::size_t) tape].audio.state.load() != TapeState::recording)
                return false;
        return true;
    };

    if (recording)
    {
        for (int tape = 0; tape < tapes; ++tape)
        {
            QueuedCommand start;
            start.kind = QueuedCommand::Kind::tapeCommand;
            start.type = static_cast<std::uint8_t> (TapeCommand::startRecord);
            start.tape = tape;
            start.request = TapeRequest::make (TapeRequest::Code::start);
            start.gridBars = 0.25; // the next beat
            processor.getTapeEngine().getSchedule().queue().tryPush (start);
        }
    }

    // Up to two beats, so that the starts have reached their line.
    const auto settlingBlocks = static_cast<int> (2.0 * benchSamplesPerBeat / n) + 1;
    for (int block = 0; block < settlingBlocks && ! (recording && allRecording()); ++block)
        runBlock();

    if (recording && ! allRecording())
    {
        state.SkipWithError ("the tapes did not start recording");
        return;
    }

    // The same thread CPU time that the library reports, read here to give the counters plain
    // numbers (the console prints rate counters with a unit of seconds).
    const auto cpuStartMs = zarn::platform::threadCpuTimeMs();
    for (auto _ : state)
        runBlock();
    const auto cpuSecondsPerBlock = (zarn::platform::threadCpuTimeMs() - cpuStartMs) / 1000.0 / static_cast<double> (state.iterations());

    if (recording && ! allRecording())
        state.SkipWithError ("a tape stopped recording during the measurement");

    // The CPU time as a share of the block's duration, and seconds of audio per CPU second.
    const auto blockSeconds = n / benchSampleRate;
    if (cpuSecondsPerBlock > 0.0)
    {
        state.counters["percent of block"] = 100.0 * cpuSecondsPerBlock / blockSeconds;
        state.counters["× real time"] = blockSeconds / cpuSecondsPerBlock;
    }
    state.SetLabel (std::to_string (tapes) + (tapes == 1 ? " tape " : " tapes ") + (recording ? "recording" : "idle")
                    + ", 48 kHz, " + std::to_string (n) + "-sample blocks");
    processor.releaseResources();
}
BENCHMARK (processBlockCost)
    ->ArgNames ({ "tapes", "recording", "block" })
    ->ArgsProduct ({ { 1, 4 }, { 0, 1 }, { 64, 512 } })
    ->Unit (benchmark::kMicrosecond);

namespace
{
constexpr double loopBeats = 8.0;

/** A loop of noise in some layers, published into a tape's store as the worker would. */
struct PublishedLoop
{
    std::vector<std::shared_ptr<zarn::LayerAudio>> audio;
    zarn::LayerTable table;

    PublishedLoop (int layers, double samplesPerBeat)
    {
        const auto length = (std::int64_t) std::llround (loopBeats * samplesPerBeat);
        std::minstd_rand random (7);
        std::uniform_real_distribution<float> level (-0.1f, 0.1f);
        std::vector<float> samples ((std::size_t) length);
        for (int layer = 0; layer < layers; ++layer)
        {
            for (auto& s : samples)
                s = level (random);
            auto a = zarn::makeLayerAudio();
            a->left.assign (samples.data(), samples.size());
            a->right.assign (samples.data(), samples.size());
            table.entries[(std::size_t) table.count++] = { a.get(), length };
            audio.push_back (std::move (a));
        }
        table.version = 1;
        table.generation = 1;
        table.lengthBeats = loopBeats;
        table.samplesPerBeat = samplesPerBeat;
        table.length = length;
    }
};

/** Gives the processor a recording buffer whose every page is already in memory, as it is once
    the input has gone round the buffer (after 6.4 minutes at the default length). Until then
    each new page the input reaches costs the operating system's page fault on the audio
    thread, about one per 1,024 frames per channel, which a fresh instance's numbers include. */
void fillRecordingBuffer (KorvalAudioProcessor& processor)
{
    auto& engine = processor.getTapeEngine();
    const auto seconds = engine.getRecordingBufferSeconds();
    InputHistory filled;
    if (! engine.canReplaceRecordingBuffer() || ! filled.allocate (seconds + 1.0, benchSampleRate)) // as prepare sizes it
        return;
    std::fill_n (filled.left(), filled.length(), 0.0f);
    std::fill_n (filled.right(), filled.length(), 0.0f);
    engine.replaceRecordingBuffer (filled, seconds); // filled takes the fresh arrays and frees them
}
} // namespace

// The audio callback with four tapes playing their loops, as a share of the block's duration:
// 1 or 8 layers per tape, loops at the host's tempo (read sample for sample) or recorded at
// 110 BPM and played in varispeed mode (read between samples), with the fresh recording buffer
// of a new instance or one the input has already gone round. Thread CPU time of the caller.
static void playingTapesCost (benchmark::State& state)
{
    const auto layers = (int) state.range (0);
    const bool varispeed = state.range (1) != 0;
    const auto n = (int) state.range (2);
    const bool filledBuffer = state.range (3) != 0;

    KorvalAudioProcessor processor;
    PlayingHost host;
    processor.getModel().presentMask.store (0xfu);
    processor.setPlayHead (&host);
    processor.prepareToPlay (benchSampleRate, n);
    processor.getWorker().stretchMode.store (varispeed ? 1 : 0);
    if (filledBuffer)
        fillRecordingBuffer (processor);

    std::vector<std::unique_ptr<PublishedLoop>> loops;
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& record = processor.getTapes()[(std::size_t) tape];
        record.controls.feedback.store (1.0f);
        record.controls.outputVolume.store (1.0f);
        record.controls.inputVolume.store (0.0f);
        record.audio.state.store (TapeState::loop);
        loops.push_back (std::make_unique<PublishedLoop> (layers, varispeed ? benchSampleRate * 60.0 / 110.0 : benchSamplesPerBeat));
        processor.getWorker().getStore (tape).publishedTable.store (&loops.back()->table);
    }

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), n);
    juce::MidiBuffer midi;
    const auto runBlock = [&]
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        host.timeInSamples += n;
    };
    for (int block = 0; block < 100; ++block)
        runBlock();

    const auto cpuStartMs = zarn::platform::threadCpuTimeMs();
    for (auto _ : state)
        runBlock();
    const auto cpuSecondsPerBlock = (zarn::platform::threadCpuTimeMs() - cpuStartMs) / 1000.0 / (double) state.iterations();
    if (cpuSecondsPerBlock > 0.0)
        state.counters["percent of block"] = 100.0 * cpuSecondsPerBlock / (n / benchSampleRate);
    state.SetLabel ("4 tapes, " + std::to_string (layers) + (layers == 1 ? " layer" : " layers") + (varispeed ? ", varispeed" : ", matched tempo")
                    + ", " + std::to_string (n) + "-sample blocks" + (filledBuffer ? ", filled recording buffer" : ""));

    // The loops go before the processor's stores let go of them.
    for (int tape = 0; tape < numTapes; ++tape)
        processor.getWorker().getStore (tape).publishedTable.store (nullptr);
    processor.releaseResources();
}
BENCHMARK (playingTapesCost)
    ->ArgNames ({ "layers", "varispeed", "block", "filledBuffer" })
    ->ArgsProduct ({ { 1, 8 }, { 0, 1 }, { 64, 512 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
