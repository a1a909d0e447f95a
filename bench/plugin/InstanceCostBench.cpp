#include "core/TapeRequest.h"
#include "plugin/KorvalAudioProcessor.h"
#include "plugin/PlayingHost.h"
#include "support/StubProcessor.h"
#include "support/ThreadWakes.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace juce::detail
{
// The framework's own step of its message loop (what runDispatchLoop runs): the bench runs the
// processor's timers with it, as a host's message thread would.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

// What an instance costs a musician's machine while it runs in real time: every thread of the
// process, measured by its own CPU clock over 20 s of audio at 48 kHz, with the audio thread
// woken at the block rate as a host's would be and the message thread running the timers. The
// figures are shares of one core; "trivial" is a plain gain plug-in driven the same way, the
// floor that any plug-in costs in this rig.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr double realSeconds = 20.0;
constexpr double warmUpSeconds = 1.0;

pid_t currentThreadId()
{
    return (pid_t) syscall (SYS_gettid);
}

/** CPU time a thread of this process has used, in ns: the thread's own CPU clock, which Linux
    names after its id (what pthread_getcpuclockid gives for a thread one has a handle to). */
double threadCpuNs (pid_t tid)
{
    const auto clock = (clockid_t) ((~(unsigned) tid << 3) | 6u); // per-thread, scheduler time
    timespec t {};
    if (clock_gettime (clock, &t) != 0)
        return -1.0;
    return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
}

std::string threadName (pid_t tid)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (tid) + "/comm");
    std::string name;
    std::getline (file, name);
    return name;
}

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ids.insert ((pid_t) std::atoi (entry->d_name));
        closedir (dir);
    }
    return ids;
}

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

/** Four seconds of noise at -12 dBFS, read round and round: a host's fresh input every block. */
class Noise
{
public:
    Noise()
    {
        std::minstd_rand random (1);
        std::uniform_real_distribution<float> level (-0.25f, 0.25f);
        for (auto& s : samples)
            s = level (random);
    }

    void fill (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            for (int i = 0; i < numSamples; ++i)
                out[i] = samples[(std::size_t) ((position + i + channel * 1000) % (std::int64_t) samples.size())];
        }
        for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
            buffer.clear (channel, 0, numSamples);
        position = (position + numSamples) % (std::int64_t) samples.size();
    }

private:
    std::vector<float> samples = std::vector<float> ((std::size_t) (4.0 * sampleRate));
    std::int64_t position = 0;
};

/** Every thread's CPU share over a real-time run. */
struct ThreadShares
{
    struct Entry
    {
        std::string group;
        double share = 0.0; // of one core
        double wakesPerSecond = 0.0;
    };
    std::vector<Entry> entries;
    double seconds = 0.0;
};

/** Runs the processor for realSeconds of audio in real time: an audio thread woken at each
    block's due time, the message loop on this thread. group names a thread by its id. */
template <typename Group>
ThreadShares runInRealTime (juce::AudioProcessor& processor, PlayingHost& host, int blockSize, Group&& group)
{
    juce::AudioBuffer<float> buffer (std::max (2, processor.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    Noise noise;

    std::map<pid_t, double> before, after, wakesBefore, wakesAfter;
    std::atomic<pid_t> audioThread { 0 };
    std::atomic<int> phase { 0 }; // 0 warming up, 1 warm, 2 measuring, 3 audio done, 4 measured

    const auto sampleAll = [] (std::map<pid_t, double>& cpu, std::map<pid_t, double>& wakes)
    {
        for (auto tid : threadIds())
        {
            cpu[tid] = threadCpuNs (tid);
            wakes[tid] = (double) zarn::test::timesWoken (tid);
        }
    };

    // Blocks at the due times from now on: the warm-up's, then the measured run's.
    const auto playBlocks = [&] (double seconds)
    {
        const auto blocks = (std::int64_t) (seconds * sampleRate / blockSize);
        const auto periodNs = (std::int64_t) (1.0e9 * blockSize / sampleRate);
        timespec due {};
        clock_gettime (CLOCK_MONOTONIC, &due);
        auto dueNs = (std::int64_t) due.tv_sec * 1000000000 + due.tv_nsec;
        for (std::int64_t block = 0; block < blocks; ++block)
        {
            dueNs += periodNs;
            due.tv_sec = (time_t) (dueNs / 1000000000);
            due.tv_nsec = (long) (dueNs % 1000000000);
            clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            noise.fill (buffer, blockSize);
            processor.processBlock (buffer, midi);
            host.timeInSamples += blockSize;
        }
    };

    std::thread audio ([&]
                       {
                           audioThread = currentThreadId();
                           playBlocks (warmUpSeconds);
                           phase = 1;
                           while (phase.load() != 2)
                               std::this_thread::yield();
                           playBlocks (realSeconds);
                           phase = 3;
                           juce::MessageManager::callAsync ([] {}); // wakes the message loop
                           while (phase.load() != 4) // alive until every thread is measured
                               std::this_thread::yield(); });

    // The warm-up settles what starting to play sets off (the first services, the first ticks);
    // what is measured is the instance at rest or looping.
    while (phase.load() != 1)
    {
        juce::detail::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    sampleAll (before, wakesBefore);
    const auto start = std::chrono::steady_clock::now();
    phase = 2;
    while (phase.load() != 3)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    sampleAll (after, wakesAfter);
    phase = 4;
    audio.join();

    ThreadShares shares;
    shares.seconds = seconds;
    for (const auto& [tid, now] : after)
    {
        const auto it = before.find (tid);
        const auto used = now - (it != before.end() ? it->second : 0.0);
        const auto name = tid == audioThread.load() ? std::string ("audio") : tid == currentThreadId() ? std::string ("message")
                                                                                                       : group (tid);
        const auto woken = wakesAfter[tid] - (wakesBefore.count (tid) != 0 ? wakesBefore[tid] : 0.0);
        shares.entries.push_back ({ name, used / 1.0e9 / seconds, woken / seconds });
    }
    return shares;
}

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

/** The queued tape command that every tape in mask takes on the next bar line. */
void queueOnEveryTape (KorvalAudioProcessor& processor, std::uint32_t mask, TapeCommand type, TapeRequest::Code code)
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        if ((mask & (1u << tape)) == 0)
            continue;
        QueuedCommand command;
        command.kind = QueuedCommand::Kind::tapeCommand;
        command.type = static_cast<std::uint8_t> (type);
        command.tape = tape;
        command.request = TapeRequest::make (code);
        command.gridBars = 1.0;
        processor.getTapeEngine().getSchedule().queue().tryPush (command);
    }
}

/** Records one bar of noise on every tape in mask, as fast as the worker keeps up, until each
    plays its loop from the layer the worker made of it. */
bool recordLoops (KorvalAudioProcessor& processor, PlayingHost& host, std::uint32_t mask, int blockSize)
{
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    Noise noise;
    auto& tapes = processor.getTapes();
    const auto every = [&] (auto&& test)
    {
        for (int tape = 0; tape < numTapes; ++tape)
            if ((mask & (1u << tape)) != 0 && ! test (tape))
                return false;
        return true;
    };
    const auto runUntil = [&] (auto&& test)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! test() && std::chrono::steady_clock::now() < deadline)
        {
            noise.fill (buffer, blockSize);
            processor.processBlock (buffer, midi);
            host.timeInSamples += blockSize;
            processor.timerTick();
            std::this_thread::sleep_for (std::chrono::microseconds (200)); // the worker keeps up
        }
        return test();
    };

    queueOnEveryTape (processor, mask, TapeCommand::startRecord, TapeRequest::Code::start);
    if (! runUntil ([&]
                    { return every ([&] (int t)
                                    { return tapes[(std::size_t) t].audio.state.load() == TapeState::recording; }); }))
        return false;
    queueOnEveryTape (processor, mask, TapeCommand::stopRecord, TapeRequest::Code::stop);
    const auto playsItsLayer = [&] (int t)
    {
        const auto state = tapes[(std::size_t) t].audio.state.load();
        const auto& store = processor.getWorker().getStore (t);
        return state == TapeState::loop && ! store.playback.newTake.pending
               && store.readPublishedTable() != nullptr && ! store.playback.takeOverride.on;
    };
    return runUntil ([&]
                     { return every (playsItsLayer); });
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

        const auto shares = runInRealTime (processor, host, blockSize, [&] (pid_t tid)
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
        const auto shares = runInRealTime (processor, host, blockSize, [] (pid_t tid)
                                           { return threadName (tid); });
        report (state, shares, "a plain gain plug-in, " + std::to_string (blockSize) + "-sample blocks");
        processor.releaseResources();
    }
}
BENCHMARK (trivialPluginCost)->ArgName ("block")->Arg (64)->Arg (512)->Iterations (1)->Unit (benchmark::kSecond);
