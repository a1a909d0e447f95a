#pragma once

#include "clock/BlockClock.h"
#include "clock/InputHistory.h"
#include "core/TapeRecords.h"
#include "memory/TapeStore.h"
#include "worker/TimeStretchStrategy.h"
#include "worker/VarispeedStrategy.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace zarn
{
/** What the worker reads of the processor, bound by the engine's prepare. Null pointers mean
    "not there": without tapes every pass only waits, without a history a take becomes a clear,
    without a clock the tempo counts as 120, without a seam setting it counts as 50 ms, without
    the recording position a take's own last sample counts as the newest one recorded. The
    clock's plain fields belong to the audio thread: the worker reads only its atomics. */
struct WorkerInputs
{
    TapeArray* tapes = nullptr;
    const InputHistory* inputHistory = nullptr;
    const BlockClock* clock = nullptr;
    const std::atomic<float>* seamCrossfadeSeconds = nullptr;
    const MeterSnapshot* meter = nullptr; // the bar as the audio thread publishes it; 4/4 without one

    /** The newest recording-buffer position, which the audio thread publishes after each block
        (-1 before the first). */
    const std::atomic<std::int64_t>* lastRecordedSample = nullptr;
};

/** One service job: a tape, and the source tape of its pending paste or merge (or -1). */
struct ServiceRequest
{
    int tape = -1;
    int partner = -1;
};

/** What one pass found to do: the services it hands to the pool and those its own thread runs
    at once; every busy flag they need is taken already. */
struct PassPlan
{
    std::array<ServiceRequest, numTapes> jobs {}; // pool jobs
    int count = 0;
    std::array<int, numTapes> inlineTapes {}; // light services, on the worker thread
    int inlineCount = 0;
};

/** What a tape's service would find to do, as the pass sees it before handing it one. */
enum class ServiceNeed
{
    nothing, // the service would change nothing: the pass only counts it as served
    light,   // input to take over, a table to publish, audio to free: quick, on the worker thread
    heavy    // a change, a tempo to decide, rendering, trimming or live stretching: a pool job
};

/** The worker's side of the four tapes: their stores, the three re-stretch strategies, and all
    the work the background does on them (taking over what the audio thread recorded, applying
    clears, takes, length changes, pastes, merges and moves, re-timings, renders, trimming,
    rebuilding at a sample-rate change or a project load).

    It has no threads of its own: TimeStretchWorker runs the passes and queues the service jobs
    on its pool, and keeps this object alive through a shared pointer for as long as any job or
    work item that uses it runs.

    Threads. planPass: the worker thread. serviceTape and syncTape: a pool job holding the
    tape's busy flag (and its partner's). bind and the rebuild steps: the message thread, with
    the worker thread stopped and no job running. The audio thread only reads what the stores
    publish and writes the block view. */
class TapeServices final
{
public:
    /** Wait before a deferred length change is applied whatever the grid position. */
    static constexpr double lengthChangeMaxWaitMs = 250.0;
    /** Changes one synchronisation takes over at most; the rest wait for the next one. */
    static constexpr int maxChangesPerSync = 32;
    /** A service that ends this long after it was queued is traced as slow. */
    static constexpr double slowServiceMs = 30.0;
    /** A gap this long between two services of a tape is traced. */
    static constexpr double serviceGapTraceMs = 9.0;
    /** Trim requests of all instances together are at least this far apart. */
    static constexpr double trimRequestSpacingMs = 25.0;
    /** A change word's sequence sits above its flags and source byte. */
    static constexpr int changeSequenceShift = 16;

    TapeServices();

    //==============================================================================
    // Message thread, with the worker thread stopped and no job running.

    /** Binds the processor's records and sets the rate. Changes waiting from an earlier life
        of the tapes are forgotten, and every change word seen so far counts as taken over. */
    void bind (const WorkerInputs& newInputs, double newSampleRate) noexcept;

    [[nodiscard]] bool hasTapes() const noexcept { return inputs.tapes != nullptr; }
    [[nodiscard]] const WorkerInputs& boundInputs() const noexcept { return inputs; }

    /** Every strategy's every tape back to nothing rendered at that rate. */
    void prepareStrategies (double rate);

    /** Before a sample-rate change: every present tape takes over what was recorded so far at
        the old rate (a live pass that stops at frames of another generation, then a sync that
        accepts any change word). */
    void takeOverBeforeRateChange() noexcept;

    /** The per-tape step of a sample-rate change: the tape's layers resampled by
        newRate / sampleRate, a new generation, tables and retired audio dropped (no reader runs),
        the strategies' state for the tape reset. One tape per call; calls for different tapes
        may run at once. Returns false when memory ran out (the rest of the step is skipped). */
    bool resampleTape (int tape, double newRate) noexcept;

    /** The end of a sample-rate change: the new rate and crossfade, every table published. */
    void finishRateChange (double newRate) noexcept;

    /** Rebuilds every tape's store from its Tape record (a project load): a present tape gets
        one blank layer of its length, every other store is emptied, all bookkeeping counts as
        seen, and retired audio and tables go at once. No reader may run. */
    void rebuildAllTapes() noexcept;

    //==============================================================================
    /** Worker thread. One pass's bookkeeping: the history bytes of this instance, a trim request
        when the process is over its budget, and the services to run now (busy flags taken). A
        present tape with nothing to do gets no service, only the count of one (see
        serviceNeed). */
    [[nodiscard]] PassPlan planPass (double nowMs) noexcept;

    /** Worker thread, holding the tape's busy flag: what its service would find to do now.
        Quiet input waits until there is enough of it (TapeStore::liveInputDue). */
    [[nodiscard]] ServiceNeed serviceNeed (int tape, double nowMs) noexcept;

    /** Worker thread: a light service of the tape, run at once, then its busy flag released. */
    void runInlineService (int tape, double nowMs) noexcept;

    /** Pool thread. A job: the partner first (when it has one and is present), then the tape;
        then both busy flags are released. */
    void runServiceJob (const ServiceRequest& request, double queuedAtMs) noexcept;

    /** A planned job that will never run (taken off the pool's queue): its busy flags go. */
    void abandonServiceJob (const ServiceRequest& request) noexcept;

    /** Pool thread, holding the tape's busy flag: one service of the tape. */
    void serviceTape (double queuedAtMs, int tape, int partner) noexcept;

    /** Pool thread, holding the tape's busy flag (and the partner's): applies the tape's
        changes in sequence order. partner: -2 accepts any change word, -1 none, 0..3 only one
        whose source is that tape.

        When the audio thread's event ring lost a clear or a take (the store's events-lost mark),
        the tape's newest posted clear or take is applied in place of every clear and take taken
        out of the rings before it, as it replaces them; one of those that turns up later is
        skipped. A take whose audio the recording buffer no longer holds at all leaves a blank
        layer (its generation, so the render stops waiting for it) and is counted in
        Tape::takesGone. */
    void syncTape (int tape, int partner) noexcept;

    /** Drops the tape's state in both time-stretch strategies and asks the render to
        resynchronise; republish publishes the layers again. */
    void resetTapeStretch (int tape, bool republish) noexcept;

    /** Pool thread, holding the tape: decides the tempo of the tape's take from the input
        history and writes the answer into the record (0, 0, 0 when none fits). Throws
        std::bad_alloc. */
    void decideTempo (int tape);

    /** Samples per beat at the clock's tempo (120 without a clock) at the worker's rate. */
    [[nodiscard]] double clockSamplesPerBeat() const noexcept;

    /** Samples of the seam crossfade, from the global setting. */
    [[nodiscard]] std::int64_t seamCrossfadeSamples() const noexcept;

    /** Any thread: service jobs queued and not finished yet. */
    [[nodiscard]] int jobsInFlight() const noexcept { return jobsQueued.load(); }

    /** The history bytes this instance added to the process-wide sum. */
    [[nodiscard]] std::int64_t historyShare() const noexcept { return lastByteSum; }

    /** Worker destruction: takes this instance's share out of the process-wide sum. */
    void releaseHistoryShare() noexcept;

    //==============================================================================
    std::array<TapeStore, numTapes> stores;
    TimeStretchStrategy timeStretchStrategy;
    TimeStretchCacheStrategy cachedStrategy;
    VarispeedStrategy varispeedStrategy;

    /** The re-stretch mode: 0 time stretch (cached), 1 varispeed, 2 time stretch. */
    std::atomic<std::int32_t> stretchMode { 0 };

    /** What the audio callback hands over at the start of each block: the largest block so far
        (raised, never lowered), the mode for this block, and the clock's tempo with its samples
        per beat. The audio thread writes them; the services and the render read them. */
    struct BlockView
    {
        std::atomic<std::int32_t> largestBlock { 0 };
        std::atomic<std::int32_t> stretchMode { 0 };
        std::atomic<double> tempo { 120.0 };
        std::atomic<double> samplesPerBeat { 24000.0 };
    };
    BlockView block;

    /** Per tape, the sequence of the last change word taken over (the pass reads it). */
    std::array<std::atomic<std::uint64_t>, numTapes> lastSeenSequence {};

    double sampleRate = 48000.0;       // message thread writes while nothing runs
    std::int32_t crossfadeSamples = 1; // 20 ms at sampleRate

private:
    /** Ring events taken out of a tape's rings and not applied yet (memory ran out): they go
        first next time. Touched only by the job that holds the tape. */
    struct CarriedChanges
    {
        std::array<TapeEvent, maxChangesPerSync> events {};
        int count = 0;
    };

    enum class Applied
    {
        done,
        refused,
        outOfMemory
    };

    [[nodiscard]] Tape& record (int tape) noexcept { return (*inputs.tapes)[(std::size_t) tape]; }
    [[nodiscard]] double serviceSamplesPerBeat (int tape) noexcept;
    [[nodiscard]] bool pendingSource (int tape, int& source) const noexcept;
    [[nodiscard]] bool lengthChangeDue (TapeStore& store) noexcept;
    [[nodiscard]] double gridBeat (const TapeStore& store) const noexcept;
    [[nodiscard]] double fittingLength (double lengthBeats) const noexcept;
    [[nodiscard]] bool serviceSteps (double queuedAtMs, int tape, int partner) noexcept;
    /** A service begins: the gap since the last one traced when long, the start counted. */
    void beginService (int tape) noexcept;
    /** The service of a tape that has nothing to do: counted as begun and finished, and each
        layer's silence check one service nearer. */
    void countEmptyService (int tape) noexcept;
    [[nodiscard]] bool strategyRests (int tape, std::int32_t mode) const noexcept;
    void trimIfAsked (int tape) noexcept;

    Applied applyChange (int tape, const TapeEvent& change) noexcept;
    Applied applyLengthChange (int tape, double lengthBeats) noexcept;
    Applied applyClear (int tape, std::int64_t lengthSamples, double lengthBeats) noexcept;
    Applied applyTake (int tape, const TapeEvent& take, double lengthBeats) noexcept;
    [[nodiscard]] std::int64_t oldestHeldSample (std::int64_t takeNewest) const noexcept;
    Applied applyPasteOrMerge (int tape, const TapeEvent& change) noexcept;
    void emptySource (int source) noexcept;
    void answerChange (int tape, std::int64_t sequence, bool carriedOut) noexcept;
    [[nodiscard]] static bool keepOnlyNewestLayer (TapeStore& store) noexcept;
    void copyTake (int tape, Layer& layer, const TapeEvent& take, std::int64_t oldest) const noexcept;
    [[nodiscard]] static int replayTarget (const TapeStore& store, const InputFrame& frame) noexcept;
    void dropStretchState (int tape) noexcept;
    [[nodiscard]] bool rebuildBlank (int tape, double samplesPerBeat) noexcept;

    WorkerInputs inputs;
    std::array<CarriedChanges, numTapes> carried {};
    /** Per tape, the sequence of the newest clear or take applied: a clear or take from the
        rings at or below it has been replaced already. Touched only by the job that holds the
        tape. */
    std::array<std::int64_t, numTapes> lastReplacingSequence {};
    std::int64_t lastByteSum = 0; // worker thread
    std::atomic<int> jobsQueued { 0 };
};
} // namespace zarn
