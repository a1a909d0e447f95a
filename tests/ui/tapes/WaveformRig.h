#pragma once

// A real processor for the waveform view's tests, gallery scenes and benchmarks: prepared at
// 48 kHz with 512-sample blocks and driven block by block from a host at 120 BPM in 4/4, with
// its real worker thread kept up with after every block. The input is whatever `input` says of
// each host sample.

#include "memory/TapeStore.h"
#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/HostParameters.h"
#include "support/HostPlayHead.h"
#include "ui/tapes/WaveformDisplay.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace waveformtest
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double twoPi = 6.283185307179586;

/** A sine of the amplitude with a click of clickAmplitude every clickSpacing samples. */
inline std::function<float (std::int64_t)> sineWithClicks (float amplitude, float clickAmplitude = 0.0f, std::int64_t clickSpacing = 24000)
{
    return [=] (std::int64_t s)
    {
        const auto click = clickAmplitude > 0.0f && s % clickSpacing == 0 ? clickAmplitude : 0.0f;
        return click + amplitude * (float) std::sin (twoPi * 220.0 * (double) s / sampleRate);
    };
}

class Rig
{
public:
    Rig() { processor.setPlayHead (&host); }

    ~Rig()
    {
        if (prepared)
            processor.releaseResources();
        processor.setPlayHead (nullptr);
    }

    void prepare()
    {
        host.sampleRate = sampleRate;
        processor.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
        prepared = true;
    }

    /** One block of the input; the host's position moves on while it plays. */
    void runBlock()
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const auto in = input (host.timeInSamples + i);
            buffer.setSample (0, i, in);
            buffer.setSample (1, i, in);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        if (host.playing)
            host.timeInSamples += blockSize;
        keepWorkerUp();
    }

    void runSeconds (double seconds)
    {
        for (auto n = (std::int64_t) std::ceil (seconds * sampleRate / blockSize); n > 0; --n)
            runBlock();
    }

    void runToBeat (double beat)
    {
        while (host.beatAt (host.timeInSamples) < beat)
            runBlock();
    }

    /** Waits (at most 5 s) until the worker has taken the frames the render reported. While the
        render writes, the live pass leaves the newest 64 frames queued; once a steady span is
        queued behind them they are no longer the newest and a pass takes them, the last input of
        an overdub among them. The quiet spans themselves change no sample and wait for the pass
        that has enough of them. */
    void keepWorkerUp()
    {
        auto& worker = processor.getWorker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        const auto behind = [&worker] (int tape)
        {
            const auto& store = worker.getStore (tape);
            const auto frames = store.inputRing.size();
            return frames > 64 || (frames > 0 && store.spanRing.size() > 0);
        };
        for (int tape = 0; tape < numTapes; ++tape)
            while (worker.isThreadRunning() && behind (tape) && std::chrono::steady_clock::now() < deadline)
            {
                worker.wake();
                std::this_thread::yield();
            }
    }

    /** After the host stopped: waits (at most 2 s) until the worker has taken every frame the
        render reported, the last of which it holds back until the render has been quiet a while. */
    void drainWorker()
    {
        auto& worker = processor.getWorker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        for (int tape = 0; tape < numTapes; ++tape)
            while (worker.isThreadRunning() && worker.getStore (tape).inputRing.size() > 0 && std::chrono::steady_clock::now() < deadline)
            {
                worker.wake();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
    }

    void pulse (int tape, const char* action) { hostparameters::pulse (processor, tape, action); }

    void setTapeParameter (int tape, const char* name, float plainValue)
    {
        hostparameters::setTapeParameter (processor, tape, name, plainValue);
    }

    /** Records tape 0 over `beats` beats from the next bar line (arm just before it, stop just
        before its end) and, unless the worker is stopped, waits for the take's layer. Returns
        whether the tape holds a loop. */
    bool recordLoop (double beats)
    {
        const auto now = host.beatAt (host.timeInSamples);
        const auto start = std::floor (now / 4.0) * 4.0 + 4.0;
        runToBeat (start - 0.1);
        pulse (0, "arm");
        runToBeat (start + beats - 0.1);
        pulse (0, "stop");
        runToBeat (start + beats);
        runBlock();
        processor.timerTick();
        if (processor.getWorker().isThreadRunning())
            waitForTable (0);
        const auto state = processor.getTapes()[0].audio.state.load();
        return state == TapeState::loop || state == TapeState::provisional;
    }

    /** Waits (at most 5 s) until the tape's take has become a published layer. */
    bool waitForTable (int tape)
    {
        const auto& audio = processor.getTapes()[(std::size_t) tape].audio;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (processor.getWorker().getStore (tape).readPublishedTable() != nullptr && audio.liveTakeLength.load() == 0)
                return true;
            processor.getWorker().wake();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            runBlock();
        }
        return false;
    }

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    std::function<float (std::int64_t)> input = [] (std::int64_t)
    { return 0.0f; };
    bool prepared = false;
};

/** A view of tape 0 on its own clock, at display scale 1, 436 × 72 as the tape settings panel
    places it. */
class View
{
public:
    explicit View (KorvalAudioProcessor& processor, int width = 436)
        : display (processor, 0)
    {
        display.setSize (width, 72);
        display.setDisplayScale (1.0f);
        display.setClock ([this]
                          { return nowMs; });
    }

    /** One 33 ms step of the panel: the clock moves on, the view refreshes and ticks. */
    void step (double ms = 33.0)
    {
        nowMs += ms;
        display.refresh();
        display.tick();
    }

    /** Steps until the smoothed positions stand still on a stopped clock (16 time constants). */
    void settle()
    {
        for (int i = 0; i < 100; ++i)
            step (16.0);
    }

    [[nodiscard]] juce::Image snapshot (float scale = 1.0f)
    {
        display.setDisplayScale (scale);
        return display.createComponentSnapshot (display.getLocalBounds(), true, scale);
    }

    double nowMs = 1000.0;
    WaveformDisplay display;
};

/** A hand-made layer table for a store: each entry's samples as given; combined, when not empty,
    is the combined layer's. Published as the worker publishes, under the store's lock. */
class HandTable
{
public:
    HandTable (zarn::TapeStore& storeToFill, const std::vector<std::vector<float>>& layers, const std::vector<float>& combined = {})
        : store (storeToFill)
    {
        auto table = std::make_unique<zarn::LayerTable>();
        table->version = ++store.tableVersion;
        table->generation = store.newGeneration();
        for (const auto& samples : layers)
            table->entries[(std::size_t) table->count++] = entryFor (samples);
        if (! combined.empty())
            table->entries[zarn::LayerTable::combinedEntry] = entryFor (combined);
        table->length = table->entries[combined.empty() ? 0 : zarn::LayerTable::combinedEntry].length;
        publish (std::move (table));
    }

    /** A table whose entries all show one audio block of `length` samples of `value`. */
    HandTable (zarn::TapeStore& storeToFill, int entries, std::int64_t length, float value)
        : store (storeToFill)
    {
        auto table = std::make_unique<zarn::LayerTable>();
        table->version = ++store.tableVersion;
        table->generation = store.newGeneration();
        const auto shared = entryFor (std::vector<float> ((std::size_t) length, value));
        for (int i = 0; i < entries; ++i)
            table->entries[(std::size_t) table->count++] = shared;
        table->length = length;
        publish (std::move (table));
    }

    ~HandTable()
    {
        const zarn::TapeStore::ScopedLock lock (store.lock);
        store.publishedTable.store (nullptr);
        store.currentTable.reset();
    }

    /** Writes a new table version over the same audio, as the worker does when its layers change. */
    void republish()
    {
        auto table = std::make_unique<zarn::LayerTable>();
        {
            const zarn::TapeStore::ScopedLock lock (store.lock);
            *table = *store.currentTable;
        }
        table->version = ++store.tableVersion;
        publish (std::move (table));
    }

    std::vector<std::shared_ptr<zarn::LayerAudio>> audio;

private:
    zarn::LayerTable::Entry entryFor (const std::vector<float>& samples)
    {
        auto block = zarn::makeLayerAudio();
        block->left.assign (samples.data(), samples.size());
        block->right.assign (samples.data(), samples.size());
        audio.push_back (block);
        return { block.get(), (std::int64_t) samples.size() };
    }

    void publish (std::unique_ptr<zarn::LayerTable> table)
    {
        const zarn::TapeStore::ScopedLock lock (store.lock);
        store.publishedTable.store (table.get());
        store.currentTable = std::move (table);
    }

    zarn::TapeStore& store;
};

/** Makes tape 0 a loop the render plays at `position` of a loop of `length` samples. */
inline void publishHead (KorvalAudioProcessor& processor, std::int64_t position, std::int64_t length)
{
    auto& audio = processor.getTapes()[0].audio;
    audio.state.store (TapeState::loop);
    audio.loopSamples.store (length);
    audio.playSample.store (position);
}
} // namespace waveformtest
