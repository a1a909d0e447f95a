/*
 * Tests ParallelRunner and parallelFor running batches of indexed items on a JobPool, with the
 * calling thread taking part. Tally is the item context: it counts runs per index and notes runs
 * on any thread but the one that built it, so one check covers "each item exactly once" and
 * "nothing left the caller". PoolBlocker parks every pool thread on a manual-reset event so queued
 * helpers cannot start, which forces the caller to run everything and lets the tests count queued
 * jobs. The cases also check that a bad_alloc thrown by an item is counted in DiagnosticTrace and
 * that a timed-out batch keeps its item function alive.
 */
#include "worker/ParallelRunner.h"

#include "core/DiagnosticTrace.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

namespace zarn
{
namespace
{
/** Counts how often each item ran and on which thread the last one did. */
struct Tally
{
    // Sixteen slots: item indexes must stay below 16, and eachRanOnce also requires every slot
    // past the batch to stay at zero.
    std::array<std::atomic<int>, 16> runs {};
    std::atomic<int> onOtherThreads { 0 };
    // Captured at construction, so a Tally has to be built on the thread that later calls run for
    // onOtherThreads to mean "ran on a helper".
    std::thread::id caller = std::this_thread::get_id();

    // Matches the runner's (void* context, int index) callback; context must point to a Tally.
    static void item (void* context, int index)
    {
        auto& tally = *static_cast<Tally*> (context);
        tally.runs[(std::size_t) index].fetch_add (1);
        if (std::this_thread::get_id() != tally.caller)
            tally.onOtherThreads.fetch_add (1);
    }

    // True only when slots 0..count-1 hold exactly 1 and the rest hold 0; for count 3 it needs
    // {1,1,1,0,...}. A skipped or repeated item fails it either way.
    [[nodiscard]] bool eachRanOnce (int count) const
    {
        for (int i = 0; i < (int) runs.size(); ++i)
            if (runs[(std::size_t) i].load() != (i < count ? 1 : 0))
                return false;
        return true;
    }
};

/** Occupies every thread of a pool until released. */
class PoolBlocker
{
public:
    // Queues one job per pool thread and spins until each has started, so after construction every
    // thread is inside release.wait and any later job stays queued.
    explicit PoolBlocker (JobPool& p) : pool (p)
    {
        for (int i = 0; i < pool.getNumThreads(); ++i)
            pool.addJob ([this]
                         { started.fetch_add (1); release.wait (-1); });
        while (started.load() < pool.getNumThreads())
            std::this_thread::yield();
    }

    // Releases the threads on scope exit, so a pool is never destroyed with its jobs still waiting
    // on this event.
    ~PoolBlocker() { unblock(); }

    void unblock()
    {
        release.signal();
        // Signal comes first: the parked jobs have to return before the pool can be emptied with
        // letFinish.
        pool.removeAllJobs (JobPool::Running::letFinish);
    }

private:
    JobPool& pool;
    std::atomic<int> started { 0 };
    // true makes the event manual-reset: one signal wakes every parked job and stays set.
    juce::WaitableEvent release { true };
};

JobPool poolOf (int threads)
{
    // Returned as a prvalue, so C++17 builds the pool in place in the caller's variable.
    return JobPool (threads, "test pool", juce::Thread::Priority::normal);
}

//==============================================================================
struct RunnerCase
{
    const char* name;
    int items;
    // A pool is still built (with one thread, see below), but the runner is handed nullptr.
    int poolThreads; // 0: a runner without a pool
    // The helperCount expected after every batch.
    int helpers;
};

class ParallelRunnerBatches : public ::testing::TestWithParam<RunnerCase>
{
};

TEST_P (ParallelRunnerBatches, EachItemRunsExactlyOnceAndHelpersAreReused)
{
    const auto& c = GetParam();
    // std::max keeps the pool at least one thread, because it is constructed even when the runner
    // gets none.
    auto pool = poolOf (std::max (1, c.poolThreads));
    ParallelRunner runner (c.poolThreads > 0 ? &pool : nullptr);

    // Three batches on one runner: an unchanged helperCount each time shows the helpers are made
    // on the first run and reused.
    for (int batch = 0; batch < 3; ++batch)
    {
        Tally tally;
        runner.run (c.items, &Tally::item, &tally);
        EXPECT_TRUE (tally.eachRanOnce (c.items)) << "batch " << batch;
        EXPECT_EQ (runner.helperCount(), c.helpers) << "batch " << batch << ": made once, then reused";
        if (c.helpers == 0)
        {
            EXPECT_EQ (tally.onOtherThreads.load(), 0) << "no helper: the caller runs it all";
        }
    }
}

// The expected helpers follow min(items - 1, poolThreads): 1 item gives 0, 3 items on 4 threads
// give 2, 5 on 2 give 2, 16 on 4 give 4.
INSTANTIATE_TEST_SUITE_P (Cases, ParallelRunnerBatches,
                          ::testing::Values (RunnerCase { "oneItemRunsOnTheCaller", 1, 4, 0 },
                                             RunnerCase { "noPoolRunsOnTheCaller", 5, 0, 0 },
                                             RunnerCase { "threeItemsOnFourThreadsTwoHelpers", 3, 4, 2 },
                                             RunnerCase { "fiveItemsOnTwoThreadsTwoHelpers", 5, 2, 2 },
                                             RunnerCase { "sixteenItemsOnFourThreads", 16, 4, 4 }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (ParallelRunner, WithEveryPoolThreadBusyTheCallerRunsAllAndAQueuedHelperIsNotQueuedTwice)
{
    auto pool = poolOf (2);
    // Both pool threads are parked, so the helpers the runner queues can never start during this
    // test.
    PoolBlocker blocker (pool);
    auto runner = std::make_unique<ParallelRunner> (&pool);

    Tally first;
    runner->run (3, &Tally::item, &first);
    EXPECT_TRUE (first.eachRanOnce (3));
    EXPECT_EQ (first.onOtherThreads.load(), 0);
    // 2 blockers plus min(3 - 1, 2) = 2 queued helpers, while the caller has run all three items
    // itself.
    EXPECT_EQ (pool.getNumJobs(), 2 + 2) << "the blockers and two queued helpers";

    Tally second;
    runner->run (3, &Tally::item, &second);
    EXPECT_TRUE (second.eachRanOnce (3));
    EXPECT_EQ (pool.getNumJobs(), 2 + 2) << "still queued from the first batch: not queued again";

    // Destroying the runner while its helpers are still queued leaves only the two blocker jobs;
    // the blocker's destructor then releases those.
    runner.reset(); // takes its helpers off the queue
    EXPECT_EQ (pool.getNumJobs(), 2);
}

TEST (ParallelRunner, AnItemThatRunsOutOfMemoryStillLetsTheBatchFinish)
{
    auto pool = poolOf (3);
    ParallelRunner runner (&pool);
    std::atomic<int> ran { 0 };
    // Baseline: the trace is a process-wide instance shared by every test, so only the difference
    // is checked.
    const auto failures = DiagnosticTrace::instance().allocationFailures();

    runner.run (
        4, [] (void* context, int index)
        {
            static_cast<std::atomic<int>*> (context)->fetch_add (1);
            // Item 2 throws; the other three must still run and the failure must be counted
            // exactly once.
            if (index == 2)
                throw std::bad_alloc(); },
        &ran);

    EXPECT_EQ (ran.load(), 4);
    EXPECT_EQ (DiagnosticTrace::instance().allocationFailures(), failures + 1);

    // One item runs on the caller without a catch: the failure reaches it.
    EXPECT_THROW (runner.run (
                      1, [] (void*, int)
                      { throw std::bad_alloc(); },
                      nullptr),
                  std::bad_alloc);
}

//==============================================================================
TEST (ParallelFor, FourItemsOnABusyPoolOfFourQueueThreeJobsAndRunOnTheCaller)
{
    // Every pool thread is parked, so the queued jobs cannot help and the caller runs all four
    // items.
    auto pool = poolOf (4);
    PoolBlocker blocker (pool);
    std::array<std::atomic<int>, 4> runs {};

    // The last argument bounds the wait for the batch; the hung-item test below passes 20 so that
    // it runs out.
    const auto batch = parallelFor (
        &pool, 4, [&runs] (int i)
        { runs[(std::size_t) i].fetch_add (1); },
        5000);

    EXPECT_TRUE (batch->isFinished());
    for (const auto& count : runs)
        EXPECT_EQ (count.load(), 1);
    // 4 blockers plus 3 queued jobs: one job per item beyond the first, which the caller keeps.
    EXPECT_EQ (pool.getNumJobs(), 4 + 3);
    // Once released, the late jobs find every item already claimed, so the counts below stay at 1.
    blocker.unblock(); // the late jobs find nothing to do
    for (const auto& count : runs)
        EXPECT_EQ (count.load(), 1);
}

TEST (ParallelFor, EachItemRunsOnceAnItemOutOfMemoryIsCounted)
{
    auto pool = poolOf (4);
    std::array<std::atomic<int>, 8> runs {};
    const auto failures = DiagnosticTrace::instance().allocationFailures();

    const auto batch = parallelFor (
        &pool, 8, [&runs] (int i)
        {
                                        runs[(std::size_t) i].fetch_add (1);
                                        // The failing item is counted, and items 6 and 7 still run
                                        // once each.
                                        if (i == 5)
                                            throw std::bad_alloc(); },
        5000);

    EXPECT_TRUE (batch->isFinished());
    for (const auto& count : runs)
        EXPECT_EQ (count.load(), 1);
    EXPECT_EQ (DiagnosticTrace::instance().allocationFailures(), failures + 1);
}

TEST (ParallelFor, AHungItemEndsTheWaitButKeepsWhatItUsesAlive)
{
    auto pool = poolOf (2);
    const auto caller = std::this_thread::get_id();
    juce::WaitableEvent release { true };
    std::atomic<bool> poolTookOne { false };
    auto resource = std::make_shared<int> (7);
    std::weak_ptr<int> watch = resource;

    // Three items on two threads: whichever item a pool thread takes hangs on release, and each
    // item on the caller spins until that has happened, so the batch is sure to have a hung item
    // when its wait of 20 runs out.
    auto batch = parallelFor (
        &pool, 3, [resource, caller, &release, &poolTookOne] (int)
        {
                                  if (std::this_thread::get_id() != caller)
                                  {
                                      poolTookOne.store (true);
                                      release.wait (-1); // hangs until the test lets it go
                                      return;
                                  }
                                  while (! poolTookOne.load()) // the caller leaves one item to a pool thread
                                      std::this_thread::yield(); },
        20);
    // Drops the test's own reference; only the lambda copies the batch holds can keep the int
    // alive now.
    resource.reset();

    EXPECT_FALSE (batch->isFinished()) << "the wait gave up on the hung item";
    EXPECT_FALSE (watch.expired()) << "the batch keeps the item function and what it holds";

    // Releases the hung item and drains the pool, after which the batch reports finished.
    release.signal();
    pool.removeAllJobs (JobPool::Running::letFinish);
    EXPECT_TRUE (batch->isFinished());
}
} // namespace
} // namespace zarn
