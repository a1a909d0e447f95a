#pragma once

#include "worker/JobPool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zarn
{
/** One batch of parallelFor: its counters and its item function, kept alive by the caller and
    by every job it queued, so a job that starts late (or an item that hangs past the caller's
    wait) never touches freed memory. */
class ParallelBatch final
{
public:
    ParallelBatch (int itemCount, std::function<void (int)> itemFunction);

    /** Any thread: every item has returned. */
    [[nodiscard]] bool isFinished() const noexcept { return done.load() >= count; }

    /** Takes items until none is left; see parallelFor. */
    void runItems() noexcept;

    /** Blocks until every item has returned or timeoutMs passed; true when finished. */
    bool waitFor (int timeoutMs) noexcept;

private:
    std::atomic<int> next { 0 };
    std::atomic<int> done { 0 };
    const int count;
    const std::function<void (int)> item;
    juce::WaitableEvent finished;

    JUCE_DECLARE_NON_COPYABLE (ParallelBatch)
};

/** Calls fn (i) once for every i in [0, count), spread over at most count - 1 jobs on the pool
    and the calling thread, which works along; waits at most timeoutMs for items that other
    threads took. Items run with flush-to-zero set; an item that runs out of memory is recorded
    (index -1) and counts as done. With no pool, or a pool whose threads are all busy, the caller
    runs the items itself.

    Message thread. Returns the batch: when isFinished() is false the wait ran out while an
    item still ran elsewhere, and the caller must not rebuild what that item uses until it is.
    fn is copied into the batch, so whatever it holds lives as long as any item may run. */
std::shared_ptr<const ParallelBatch> parallelFor (JobPool* pool, int count, std::function<void (int)> fn,
                                                  int timeoutMs);

/** Runs batches of work items many times a second over a pool, the calling thread working
    along. Its pool jobs (helpers) are made once, as many as the largest batch needed, and are
    queued again for each batch; a batch allocates nothing once they exist.

        ParallelRunner runner (&pool);
        runner.run (jobs, [] (void* context, int index) { ... }, &state); // returns when all ran

    Threads: run on one thread at a time (a tape's service job); the items on that thread and on
    pool threads. The destructor on any thread but a pool thread of the same pool. */
class ParallelRunner final
{
public:
    using Item = void (*) (void* context, int index);

    /** With a null pool every batch runs on the caller. */
    explicit ParallelRunner (JobPool* pool);

    /** Takes its helpers off the pool, waiting at most 5000 ms for each that runs. A helper
        still running after that is left to finish on its own (its state stays alive). */
    ~ParallelRunner();

    /** Calls item (context, i) once for every i in [0, count) and returns when all have returned.
        A batch of fewer than two items, or a runner without a pool, runs in order on the caller
        with no per-item catch. Otherwise items run with flush-to-zero set, and an item that
        runs out of memory is recorded and counted as done. */
    void run (int count, Item item, void* context);

    /** Helpers made so far (they are never dropped while the runner lives). */
    [[nodiscard]] int helperCount() const noexcept { return (int) helpers.size(); }

    static constexpr int removeTimeoutMs = 5000;

private:
    /** The published batch, shared with the helpers. ticket holds the batch's item count in
        its high half and the next index in its low half, so whoever takes an index learns in
        the same step which batch it belongs to: a helper left over from an earlier batch can
        never run an item of a later one twice. A count of 0 (between batches) hands out nothing. */
    struct Batch
    {
        std::atomic<std::uint64_t> ticket { 0 };
        std::atomic<int> done { 0 };
        std::atomic<Item> item { nullptr };
        std::atomic<void*> context { nullptr };
        juce::WaitableEvent finished;

        void runItems() noexcept;
    };

    class Helper;

    JobPool* pool;
    std::shared_ptr<Batch> batch;
    std::vector<std::unique_ptr<Helper>> helpers;

    JUCE_DECLARE_NON_COPYABLE (ParallelRunner)
};
} // namespace zarn
