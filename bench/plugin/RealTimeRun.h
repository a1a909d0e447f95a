#pragma once

// Running a processor in real time, as a host would, and measuring what each thread of the
// process costs: an audio thread woken at each block's due time with fresh noise, the message
// loop on the calling thread (timers, posted messages, the window's events and repaints), and
// every thread's CPU time from its own clock. Shared by the benches that report shares of a
// core: a whole instance's, and its window's.

#include "core/TapeRequest.h"
#include "plugin/KorvalAudioProcessor.h"
#include "plugin/PlayingHost.h"
#include "support/ThreadWakes.h"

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
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace juce::detail
{
// The framework's own step of its message loop (what runDispatchLoop runs): the benches run the
// processor's timers and the window with it, as a host's message thread would.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace realtime
{
constexpr double sampleRate = PlayingHost::sampleRate;

inline pid_t currentThreadId()
{
    return (pid_t) syscall (SYS_gettid);
}

/** CPU time a thread of this process has used, in ns: the thread's own CPU clock, which Linux
    names after its id (what pthread_getcpuclockid gives for a thread one has a handle to). */
inline double threadCpuNs (pid_t tid)
{
    const auto clock = (clockid_t) ((~(unsigned) tid << 3) | 6u); // per-thread, scheduler time
    timespec t {};
    if (clock_gettime (clock, &t) != 0)
        return -1.0;
    return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
}

inline std::string threadName (pid_t tid)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (tid) + "/comm");
    std::string name;
    std::getline (file, name);
    return name;
}

inline std::set<pid_t> threadIds()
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

    /** The summed share of the threads of a group ("audio", "message", …). */
    [[nodiscard]] double shareOf (const std::string& group) const
    {
        double sum = 0.0;
        for (const auto& entry : entries)
            if (entry.group == group)
                sum += entry.share;
        return sum;
    }
};

/** How long a real-time run lasts: a warm-up that settles what starting sets off (the first
    services, the first ticks, a window's first paints), then the measured part. */
struct RunLength
{
    double warmUpSeconds = 1.0;
    double measuredSeconds = 20.0;
};

/** Runs the processor in real time: an audio thread woken at each block's due time, the message
    loop on this thread. group names a thread by its id; the audio thread is "audio" and this
    one "message". measuring, when given, is called on this thread as the measured part begins. */
template <typename Group>
ThreadShares runInRealTime (juce::AudioProcessor& processor, PlayingHost& host, int blockSize, RunLength length, Group&& group,
                            const std::function<void()>& measuring = {})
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
            {
                // As a host calls it: under the callback lock, and not while the processor
                // suspends itself (a state load, a new recording buffer).
                const juce::ScopedLock lock (processor.getCallbackLock());
                if (processor.isSuspended())
                    buffer.clear();
                else
                    processor.processBlock (buffer, midi);
            }
            if (host.playing.load())
                host.timeInSamples += blockSize;
        }
    };

    std::thread audio ([&]
                       {
                           audioThread = currentThreadId();
                           playBlocks (length.warmUpSeconds);
                           phase = 1;
                           while (phase.load() != 2)
                               std::this_thread::yield();
                           playBlocks (length.measuredSeconds);
                           phase = 3;
                           juce::MessageManager::callAsync ([] {}); // wakes the message loop
                           while (phase.load() != 4) // alive until every thread is measured
                               std::this_thread::yield(); });

    // The warm-up settles what starting to play sets off; what is measured is the steady state.
    while (phase.load() != 1)
    {
        juce::detail::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (measuring)
        measuring();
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

/** The queued tape command that every tape in mask takes on the next bar line. */
inline void queueOnEveryTape (KorvalAudioProcessor& processor, std::uint32_t mask, TapeCommand type, TapeRequest::Code code)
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
inline bool recordLoops (KorvalAudioProcessor& processor, PlayingHost& host, std::uint32_t mask, int blockSize)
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
} // namespace realtime
