#pragma once

#include "core/TapeRecords.h"
#include "memory/MemoryReaper.h"
#include "memory/TapeStore.h"
#include "worker/TimeStretchStrategy.h"
#include "worker/VarispeedStrategy.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** Keeps every tape's loop in time in the background: its thread serves the tapes and its
    pool runs their jobs. The processor owns one; its thread starts in prepareToPlay. */
class TimeStretchWorker final : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 2000;
    static constexpr int poolStopTimeoutMs = 5000;
    static constexpr int maxWaitBetweenPassesMs = 5;

    TimeStretchWorker();
    ~TimeStretchWorker() override;

    /** Threads of the pool for a machine with this many logical processors: held to 4..8. */
    [[nodiscard]] static int poolThreadsFor (int logicalProcessors) noexcept;

    /** Message thread. Starts the thread when it is not running. */
    void start();

    /** Message thread. Stops the thread (2000 ms allowance) and removes every waiting pool job
        without interrupting running ones (5000 ms allowance). */
    void stop();

    /** Wakes the thread for a pass before its 5 ms wait is over. Any thread; never blocks. */
    void wake() noexcept { notify(); }

    /** What waiting for the worker came to. */
    enum class PassWait
    {
        passed,   // a pass that began after the call has completed
        timedOut, // passes completed, but not that one in time
        stalled   // the thread is not running, or completed no pass at all in the time
    };

    /** Wakes the thread and blocks until it has completed a pass that began after this call, or
        timeoutMs have passed. Only for the audio callback while the host renders offline: it
        waits on an event, never spinning. */
    PassWait waitForPass (double timeoutMs) noexcept;

    /** Passes completed so far. Any thread. */
    [[nodiscard]] std::uint64_t completedPasses() const noexcept { return passesCompleted.load(); }

    [[nodiscard]] juce::ThreadPool& getPool() noexcept { return pool; }

    /** The tape stores, one per tape index. */
    [[nodiscard]] zarn::TapeStore& getStore (int tapeIndex) noexcept { return stores[(std::size_t) tapeIndex]; }

    /** The three re-stretch strategies; stretchMode picks the one that renders. The playback
        render plays the two streaming ones on the audio thread. */
    zarn::TimeStretchStrategy timeStretchStrategy;
    zarn::TimeStretchCacheStrategy cachedStrategy;
    zarn::VarispeedStrategy varispeedStrategy;

    /** Message thread, while neither the render nor the audio callback runs: every tape of
        every strategy starts from nothing rendered at that rate. */
    void prepareStrategies (double sampleRate);

    /** The re-stretch mode: 0 time stretch (cached), 1 varispeed, 2 time stretch. */
    std::atomic<std::int32_t> stretchMode { 0 };

    /** What the audio callback hands over at the start of each block: the largest block so far
        (raised, never lowered), the mode for this block, and the clock's tempo with its samples
        per beat. The audio thread writes them; the worker's services and the render read them. */
    struct BlockView
    {
        std::atomic<std::int32_t> largestBlock { 0 };
        std::atomic<std::int32_t> stretchMode { 0 };
        std::atomic<double> tempo { 120.0 };
        std::atomic<double> samplesPerBeat { 24000.0 };
    };
    BlockView block;

private:
    void run() override;

    // The reference keeps the process-wide reaper running while this worker's loops live.
    std::shared_ptr<zarn::MemoryReaper> reaper = zarn::MemoryReaper::acquire();
    std::array<zarn::TapeStore, numTapes> stores;
    juce::ThreadPool pool;

    std::atomic<std::uint64_t> passesStarted { 0 }; // worker writes; the offline wait reads
    std::atomic<std::uint64_t> passesCompleted { 0 };
    juce::WaitableEvent passCompleted;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchWorker)
};
