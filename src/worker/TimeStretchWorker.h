#pragma once

#include "core/TapeRecords.h"
#include "memory/MemoryReaper.h"
#include "memory/TapeStore.h"
#include "worker/JobPool.h"
#include "worker/ParallelRunner.h"
#include "worker/PoolRenderRunner.h"
#include "worker/TapeServices.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

/** Keeps every tape's loop in time in the background: its thread plans a pass every 5 ms at
    most (sooner when woken) and looks at what each tape's service would find to do. Rebuilding
    and re-rendering loops, deciding a tempo and trimming history go to its pool as one service
    job per tape; taking over what the audio thread recorded and publishing run at once on the
    thread itself; a tape with nothing to do is only counted as served. So an instance whose
    loops only play, or that holds none, never wakes the pool's threads, which sleep until there
    is real work. The processor owns one; the engine's prepare binds it to the tapes and its
    thread starts in prepareToPlay.

    The tapes' side (stores, strategies, the work on them) is a TapeServices held through a
    shared pointer: every queued job and parallel item holds it too, so nothing they use goes
    away while one still runs, even when a bounded wait on the message thread gave up on it. */
class TimeStretchWorker final : public juce::Thread
{
public:
    static constexpr int poolStopTimeoutMs = 5000;
    static constexpr int maxWaitBetweenPassesMs = 5;

    TimeStretchWorker();
    ~TimeStretchWorker() override;

    /** Threads of the pool for a machine with this many logical processors: held to 4..8. */
    [[nodiscard]] static int poolThreadsFor (int logicalProcessors) noexcept;

    /** Message thread. Starts the thread when it is not running and no work item of a
        sample-rate change still runs. */
    void start();

    /** Message thread. Stops the thread, removes every waiting pool job and lets the running
        ones finish, then stops the strategies' runners; each wait has no time limit. */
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

    /** Wakes the thread and blocks until a pass or a tape's service has completed since the last
        such wait, or timeoutMs have passed. Only for the audio callback's offline wait: it waits
        on an event, never spinning. */
    void waitForProgress (double timeoutMs) noexcept;

    /** Message thread. Something to look at after every pass, on the worker's thread: it is the
        one thread that wakes at least every 5 ms anyway, so a part that would otherwise keep a
        timer of its own to notice what the audio thread left for it asks this one instead. The
        watcher must be quick and must not wait. Once this returns, the previous watcher is
        never called again. */
    void setPassWatcher (std::function<void()> watcher);

    /** Passes completed so far. Any thread. */
    [[nodiscard]] std::uint64_t completedPasses() const noexcept { return passesCompleted.load(); }

    [[nodiscard]] zarn::JobPool& getPool() noexcept { return pool; }

    /** The tape stores, one per tape index. */
    [[nodiscard]] zarn::TapeStore& getStore (int tapeIndex) noexcept { return services->stores[(std::size_t) tapeIndex]; }

    /** The tapes' side, for tests and the engine's prepare. */
    [[nodiscard]] zarn::TapeServices& getServices() noexcept { return *services; }

    //==============================================================================
    /** Message thread, worker stopped: binds the processor's records and the rate. */
    void bind (const zarn::WorkerInputs& inputs, double sampleRate) noexcept { services->bind (inputs, sampleRate); }

    /** Message thread, while neither the render nor the audio callback runs: every tape of
        every strategy starts from nothing rendered at that rate. */
    void prepareStrategies (double sampleRate) { services->prepareStrategies (sampleRate); }

    /** Message thread, audio callback not running: keeps the loops through a new sample rate.
        Stops the worker, takes over what was recorded at the old rate, resamples every tape's
        layers in parallel, publishes them and restarts the worker (not when unbound, and not
        while a resampling item is still running after its bounded wait). */
    void changeSampleRate (double newRate);

    /** Message thread, audio callback not running (a prepare or a project load): stops the
        worker, rebuilds every tape's store from its record, and restarts the worker. */
    void reprepareAllTapes();

    /** One-line forwards of the tapes' work (see TapeServices). */
    void syncTape (int tape, int partner) noexcept { services->syncTape (tape, partner); }
    void serviceTape (double queuedAtMs, int tape, int partner) noexcept { services->serviceTape (queuedAtMs, tape, partner); }
    void resetTapeStretch (int tape, bool republish) noexcept { services->resetTapeStretch (tape, republish); }

private:
    // The reference keeps the process-wide reaper running while this worker's loops live:
    // declared first, it goes last.
    std::shared_ptr<zarn::MemoryReaper> reaper = zarn::MemoryReaper::acquire();
    std::shared_ptr<zarn::TapeServices> services = std::make_shared<zarn::TapeServices>();

public:
    /** The three re-stretch strategies; stretchMode picks the one that renders. The playback
        render plays the two streaming ones on the audio thread. */
    zarn::TimeStretchStrategy& timeStretchStrategy { services->timeStretchStrategy };
    zarn::TimeStretchCacheStrategy& cachedStrategy { services->cachedStrategy };
    zarn::VarispeedStrategy& varispeedStrategy { services->varispeedStrategy };

    /** The re-stretch mode: 0 time stretch (cached), 1 varispeed, 2 time stretch. */
    std::atomic<std::int32_t>& stretchMode { services->stretchMode };

    /** What the audio callback hands over at the start of each block (see TapeServices). */
    using BlockView = zarn::TapeServices::BlockView;
    BlockView& block { services->block };

private:
    void run() override;
    void queueJobs (const zarn::PassPlan& plan);

    zarn::JobPool pool;
    zarn::PoolRenderRunners renderRunners { pool }; // the strategies' runners come from here

    // A resampling batch the rate change gave up waiting for, and the rate it resamples to: the
    // services take that rate once it has finished, and nothing starts before.
    std::shared_ptr<const zarn::ParallelBatch> unfinishedResample;
    double unfinishedRate = 0.0;

    /** Completes a rate change whose resampling outlasted its wait, once that has finished.
        Returns false while it still runs. */
    bool completeUnfinishedResample() noexcept;

    std::mutex watcherLock; // held while the watcher runs or is replaced
    std::function<void()> passWatcher;

    std::atomic<std::uint64_t> passesStarted { 0 }; // worker writes; the offline wait reads
    std::atomic<std::uint64_t> passesCompleted { 0 };
    juce::WaitableEvent passCompleted;
    std::shared_ptr<juce::WaitableEvent> serviceDone = std::make_shared<juce::WaitableEvent>(); // a pass or a service ended

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchWorker)
};
