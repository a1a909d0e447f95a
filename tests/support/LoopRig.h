#pragma once

#include "plugin/KorvalAudioProcessor.h"
#include "support/HostParameters.h"
#include "support/HostPlayHead.h"
#include "support/LoopPasses.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace looprig
{
constexpr double pi = 3.14159265358979323846;

/** The processor with its real worker thread, driven block by block from a steady host at
    120 BPM. After every block the test waits until the worker has taken over the frames the
    block reported (all but the 64 it leaves while audio keeps coming), so the background keeps
    up with the test however fast the blocks run. Every output sample of the main bus is kept,
    indexed by host sample. */
class LoopRig
{
public:
    static constexpr int block = 4096;

    explicit LoopRig (double sampleRate)
    {
        host.sampleRate = sampleRate;
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, block);
        buffer.setSize (processor.getTotalNumOutputChannels(), block);
    }

    ~LoopRig() { processor.releaseResources(); }

    [[nodiscard]] std::int64_t sampleOfBeat (double beat) const { return std::llround (beat * 60.0 / host.bpm * host.sampleRate); }

    /** The take's signal: a sine with a click every 0.3 s, which the loop's length never divides. */
    [[nodiscard]] float firstInput (std::int64_t s) const
    {
        const auto click = s % (std::int64_t) (0.3 * host.sampleRate) == 0 ? 0.4f : 0.0f;
        return click + 0.3f * (float) std::sin (2.0 * pi * 300.0 * (double) s / host.sampleRate);
    }

    /** The overdub's signal. */
    [[nodiscard]] float secondInput (std::int64_t s) const
    {
        return 0.2f * (float) std::sin (2.0 * pi * 523.0 * (double) s / host.sampleRate);
    }

    void runBlock()
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
        {
            const auto s = host.timeInSamples + i;
            const auto in = useSecondInput ? secondInput (s) : firstInput (s);
            buffer.setSample (0, i, in);
            buffer.setSample (1, i, in);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        output.resize ((std::size_t) (host.timeInSamples + block));
        for (int i = 0; i < block; ++i)
            output[(std::size_t) (host.timeInSamples + i)] = buffer.getSample (0, i);
        host.timeInSamples += block;
        keepWorkerUp();
    }

    void runToBeat (double beat)
    {
        while (host.timeInSamples < sampleOfBeat (beat))
            runBlock();
    }

    /** Waits (at most 5 s) until the worker has taken the reported frames of every tape. */
    void keepWorkerUp()
    {
        auto& worker = processor.getWorker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        for (int tape = 0; tape < numTapes; ++tape)
            while (worker.getStore (tape).inputRing.size() > 64 && std::chrono::steady_clock::now() < deadline)
            {
                worker.wake();
                std::this_thread::yield();
            }
    }

    /** Waits (at most 5 s) until the store publishes a table of the generation. */
    bool waitForTable (int tape, std::int32_t generation)
    {
        auto& store = processor.getWorker().getStore (tape);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (const auto* table = store.readPublishedTable(); table != nullptr && table->generation == generation)
                return true;
            processor.getWorker().wake();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    void pulse (int tape, const char* action) { hostparameters::pulse (processor, tape, action); }

    void setTapeParameter (int tape, const char* name, float plainValue)
    {
        hostparameters::setTapeParameter (processor, tape, name, plainValue);
    }

    /** Records tape 0 from beat 4 to beat 20, four bars, and waits for the worker's layer. */
    bool recordFourBars()
    {
        runToBeat (3.9);
        pulse (0, "arm");
        runToBeat (19.9);
        pulse (0, "stop");
        runToBeat (20.0);
        runBlock();
        processor.timerTick();
        return waitForTable (0, processor.getWorker().getStore (0).playback.newTake.generation);
    }

    static constexpr int numTapes = 4;

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    std::vector<float> output;
    bool useSecondInput = false;
};
} // namespace looprig
