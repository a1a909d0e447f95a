#include "plugin/RealTimeRun.h"
#include "support/StubProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

// What an instance costs a musician's machine while it runs in real time: every thread of the
// process, measured by its own CPU clock over 20 s of audio at 48 kHz, with the audio thread
// woken at the block rate as a host's would be and the message thread running the timers. The
// figures are shares of one core; "trivial" is a plain gain plug-in driven the same way, the
// floor that any plug-in costs in this rig.
namespace
{
using namespace realtime;

constexpr RunLength runLength { 1.0, 20.0 };

/** The floor: a plug-in that only scales its input. */
class TrivialGain final : public StubProcessor
{
public:
    TrivialGain()
        : StubProcessor (BusesProperties()
                             .withInput ("Input", juce::AudioChannelSet::stereo())
                             .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    using StubProcessor::processBlock;

    const juce::String getName() const override { return "gain"; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (0.5f); }
};

void report (benchmark::State& state, const ThreadShares& shares, const std::string& what)
{
    std::map<std::string, double> groups, wakes;
    std::map<std::string, int> counts;
    double total = 0.0;
    for (const auto& entry : shares.entries)
    {
        groups[entry.group] += entry.share;
        wakes[entry.group] += entry.wakesPerSecond;
        ++counts[entry.group];
        total += entry.share;
    }
    double allWakes = 0.0;
    for (const auto& [name, share] : groups)
    {
        state.counters[name + " %"] = 100.0 * share;
        state.counters[name + " wakes/s"] = wakes[name];
        allWakes += wakes[name];
    }
    state.counters["total wakes/s"] = allWakes;
    state.counters["total %"] = 100.0 * total;
    state.counters["threads"] = (double) shares.entries.size();

    std::string label = what + "; threads:";
    for (const auto& [name, count] : counts)
        label += " " + name + " ×" + std::to_string (count);
    state.SetLabel (label);
}

/** The instance's own threads by what they are. The worker's and the pool's names are too long
    for the system's 15 characters, so they keep the program's, like the framework's timer
    thread: the pool's threads start first with the instance, the timer thread with its first
    timer, the worker when the instance is prepared. */
struct InstanceThreads
{
    std::set<pid_t> beforeInstance, beforePrepare;
    int poolThreads = 0;
    std::string programName = threadName (currentThreadId());

    std::string groupOf (pid_t tid) const
    {
        const auto name = threadName (tid);
        if (name.rfind ("zarn memory", 0) == 0)
            return "reaper";
        if (name != programName || beforeInstance.count (tid) != 0)
            return name;
        if (beforePrepare.count (tid) == 0)
            return "worker";
        int startedBefore = 0; // threads the instance started before this one
        for (auto other : beforePrepare)
            if (other < tid && beforeInstance.count (other) == 0 && threadName (other) == programName)
                ++startedBefore;
        return startedBefore < poolThreads ? "pool" : "timer";
    }
};

enum class Scenario
{
    idle,
    playOne,
    playFour,
    playFourOneOverdubbing
};

const char* nameOf (Scenario scenario)
{
    switch (scenario)
    {
        case Scenario::idle:
            return "idle";
        case Scenario::playOne:
            return "1 tape plays";
        case Scenario::playFour:
            return "4 tapes play";
        case Scenario::playFourOneOverdubbing:
            return "4 tapes play, 1 overdubs";
    }
    return "";
}
} // namespace

static void instanceCost (benchmark::State& state)
{
    const auto scenario = (Scenario) state.range (0);
    const auto blockSize = (int) state.range (1);

    for (auto _ : state)
    {
        InstanceThreads threads;
        threads.beforeInstance = threadIds();
        KorvalAudioProcessor processor;
        PlayingHost host;
        const std::uint32_t mask = scenario == Scenario::playOne ? 0x1u : scenario == Scenario::idle ? 0x1u
                                                                                                     : 0xfu;
        processor.getModel().presentMask.store (mask);
        processor.setPlayHead (&host);
        threads.beforePrepare = threadIds();
        threads.poolThreads = processor.getWorker().getPool().getNumThreads();
        processor.prepareToPlay (sampleRate, blockSize);

        if (scenario != Scenario::idle)
        {
            if (! recordLoops (processor, host, mask, blockSize))
            {
                state.SkipWithError ("the loops were not recorded");
                return;
            }
            for (int tape = 0; tape < numTapes; ++tape)
            {
                auto& controls = processor.getTapes()[(std::size_t) tape].controls;
                controls.feedback.store (1.0f);
                controls.outputVolume.store (1.0f);
                controls.inputVolume.store (scenario == Scenario::playFourOneOverdubbing && tape == 0 ? 1.0f : 0.0f);
            }
        }

        const auto shares = runInRealTime (processor, host, blockSize, runLength, [&] (pid_t tid)
                                           { return threads.groupOf (tid); });
        report (state, shares, std::string (nameOf (scenario)) + ", " + std::to_string (blockSize) + "-sample blocks");
        processor.releaseResources();
    }
}
BENCHMARK (instanceCost)
    ->ArgNames ({ "scenario", "block" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 64, 512 } })
    ->Iterations (1)
    ->Unit (benchmark::kSecond);

static void trivialPluginCost (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    for (auto _ : state)
    {
        TrivialGain processor;
        PlayingHost host;
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        const auto shares = runInRealTime (processor, host, blockSize, runLength, [] (pid_t tid)
                                           { return threadName (tid); });
        report (state, shares, "a plain gain plug-in, " + std::to_string (blockSize) + "-sample blocks");
        processor.releaseResources();
    }
}
BENCHMARK (trivialPluginCost)->ArgName ("block")->Arg (64)->Arg (512)->Iterations (1)->Unit (benchmark::kSecond);
