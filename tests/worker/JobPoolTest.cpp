/*
 * Exercises JobPool from outside. It checks that idle threads sleep rather than poll, that every
 * job runs once and only owned jobs are deleted, and how removing all jobs, removing one job and
 * destroying the pool treat queued and running work. Linux's /proc task files supply thread sleep
 * states and thread exit, and test::timesWoken supplies wake counts. CountedJob counts runs and
 * deletions, and LongJob holds a thread until it is released or asked to exit. threadIdsOf
 * occupies every pool thread at once so that each reports its kernel thread id.
 */
#include "worker/JobPool.h"
#include "support/ThreadWakes.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zarn
{
namespace
{
constexpr int eventWaitMs = 10000; // a job that has not got there by then never will

JobPool poolOf (int threads)
{
    return JobPool (threads, "test pool", juce::Thread::Priority::normal);
}

std::string taskFile (pid_t tid, const char* name)
{
    return "/proc/self/task/" + std::to_string (tid) + "/" + name;
}

/** Whether the thread sleeps, and no longer runs on its way there. */
bool isAsleep (pid_t tid)
{
    std::ifstream file (taskFile (tid, "stat"));
    std::string stat;
    std::getline (file, stat);
    // The state letter follows the last ')' because the thread name in parentheses may itself
    // contain spaces or ')'. 'S' is an interruptible sleep. An unreadable file gives an empty line
    // and so false.
    const auto afterName = stat.rfind (')');
    return afterName != std::string::npos && stat.compare (afterName, 3, ") S") == 0;
}

/** The system's ids of every thread of the pool: one job each, held until all have started. */
std::vector<pid_t> threadIdsOf (JobPool& pool)
{
    const auto threads = pool.getNumThreads();
    // One atomic slot per thread. Each job writes its own kernel thread id into slot i.
    std::vector<std::atomic<pid_t>> ids ((std::size_t) threads);
    std::atomic<int> started { 0 };
    for (int i = 0; i < threads; ++i)
        pool.addJob ([&ids, &started, threads, i]
                     {
                         ids[(std::size_t) i] = (pid_t) syscall (SYS_gettid);
                         started.fetch_add (1);
                         while (started.load() < threads) // nobody takes two: each thread holds one
                             std::this_thread::yield(); });
    // The caller waits until all jobs have started. The jobs then leave their spin, and letFinish
    // waits for them to return before the ids are read.
    while (started.load() < threads)
        std::this_thread::yield();
    pool.removeAllJobs (JobPool::Running::letFinish);
    std::vector<pid_t> result;
    for (const auto& id : ids)
        result.push_back (id.load());
    return result;
}

/** Whether the condition came true within a generous while. */
template <typename Condition>
bool eventually (Condition condition)
{
    // Checks every millisecond until eventWaitMs has passed. A condition that is already true
    // returns at once without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (eventWaitMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** Counts its runs and its deletion, and notes which job its thread said it ran. */
struct CountedJob final : JobPool::Job
{
    CountedJob (std::atomic<int>& runCount, std::atomic<int>& deleteCount) : runs (runCount), deletions (deleteCount) {}
    ~CountedJob() override { deletions.fetch_add (1); }

    void runJob() override
    {
        // current() is read inside runJob, so it records the job the running thread reports. Tests
        // compare it with the job's own address.
        ranAs = current();
        runs.fetch_add (1);
    }

    std::atomic<int>& runs;
    std::atomic<int>& deletions;
    std::atomic<const Job*> ranAs { nullptr };
};

/** Runs until asked to give up or released, then goes on working a little before it returns. */
struct LongJob final : JobPool::Job
{
    void runJob() override
    {
        started.signal();
        // If neither an exit request nor a release comes, the loop still stops after 60 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! shouldExit() && ! released.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // The exit request is recorded before the 200 ms of further work. A removal that returned
        // without waiting would therefore find finished still false.
        sawExitRequest = shouldExit();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        finished = true;
    }

    juce::WaitableEvent started;
    std::atomic<bool> released { false };
    std::atomic<bool> sawExitRequest { false };
    std::atomic<bool> finished { false };
};

//==============================================================================
TEST (JobPool, IdleThreadsSleepUntilThereIsWork)
{
    auto pool = poolOf (4);
    const auto ids = threadIdsOf (pool);
    ASSERT_EQ (ids.size(), 4u);

    // Every thread has gone back to waiting for a job; nobody should wake it from here on.
    for (const auto tid : ids)
        while (! isAsleep (tid))
            std::this_thread::yield();
    std::vector<long long> before;
    for (const auto tid : ids)
        before.push_back (test::timesWoken (tid));

    // Longer than a polling pool's 500 ms between looks at an empty queue.
    std::this_thread::sleep_for (std::chrono::milliseconds (600));

    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        EXPECT_GE (before[i], 0);
        EXPECT_EQ (test::timesWoken (ids[i]), before[i]) << "thread " << i << " woke with nothing to do";
    }

    // Asleep is not stuck: the next job still runs.
    juce::WaitableEvent ran;
    // A job added after the quiet spell must still run, so the sleeping threads can be woken by
    // new work.
    pool.addJob ([&ran]
                 { ran.signal(); });
    EXPECT_TRUE (ran.wait (eventWaitMs));
}

TEST (JobPool, RunsEveryJobOnceTellsItWhichJobItIsAndDeletesOnlyWhatItOwns)
{
    auto pool = poolOf (3);
    // 40 function jobs plus one owned and one borrowed CountedJob: runs must reach 42, and only
    // the owned job may be deleted.
    constexpr int functions = 40;
    std::atomic<int> runs { 0 };
    std::atomic<int> deletions { 0 };
    CountedJob borrowed (runs, deletions);
    for (int i = 0; i < functions; ++i)
        pool.addJob ([&runs]
                     { runs.fetch_add (1); });
    pool.addJob (std::make_unique<CountedJob> (runs, deletions));
    pool.addJob (borrowed);

    ASSERT_TRUE (eventually ([&]
                             { return runs.load() == functions + 2; }));
    pool.removeAllJobs (JobPool::Running::letFinish); // returns once every job is let go
    EXPECT_EQ (runs.load(), functions + 2);
    EXPECT_EQ (deletions.load(), 1) << "the pool deletes its own job, never the caller's";
    EXPECT_EQ (borrowed.ranAs.load(), &borrowed);
    EXPECT_EQ (JobPool::Job::current(), nullptr) << "a thread outside the pool runs no job";
    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_FALSE (pool.contains (borrowed));
}

TEST (JobPool, RemovingAllJobsDropsTheQueuedOnesAndWaitsForTheRunningOnes)
{
    // In each mode both threads are held by LongJobs before three owned CountedJobs are queued.
    // The queued jobs can only be dropped, never run, and dropping them must delete all three.
    for (const auto running : { JobPool::Running::letFinish, JobPool::Running::askToExit })
    {
        const bool ask = running == JobPool::Running::askToExit;
        SCOPED_TRACE (ask ? "asked to exit" : "let finish");
        auto pool = poolOf (2);
        LongJob first, second;
        pool.addJob (first);
        pool.addJob (second);
        ASSERT_TRUE (first.started.wait (eventWaitMs));
        ASSERT_TRUE (second.started.wait (eventWaitMs));
        std::atomic<int> queuedRuns { 0 };
        std::atomic<int> queuedDeleted { 0 };
        for (int i = 0; i < 3; ++i)
            pool.addJob (std::make_unique<CountedJob> (queuedRuns, queuedDeleted));

        // Left alone, the jobs end once released, from another thread after a while.
        std::thread releaser ([&]
                              {
                                  std::this_thread::sleep_for (std::chrono::milliseconds (300));
                                  first.released = second.released = true; });
        pool.removeAllJobs (running);
        EXPECT_TRUE (first.finished && second.finished) << "returned while a job still ran";
        EXPECT_EQ (first.sawExitRequest.load(), ask);
        EXPECT_EQ (second.sawExitRequest.load(), ask);
        EXPECT_EQ (queuedRuns.load(), 0);
        EXPECT_EQ (queuedDeleted.load(), 3);
        EXPECT_EQ (pool.getNumJobs(), 0);
        releaser.join();
    }
}

TEST (JobPool, RemovingAllJobsAlsoCoversJobsThatRunningOnesQueueMeanwhile)
{
    auto pool = poolOf (2);
    juce::WaitableEvent running, go;
    std::atomic<int> started { 0 };
    std::atomic<int> finished { 0 };
    // The first job queues 20 helpers from inside the pool only after go, which is signalled just
    // before removeAllJobs. Every helper that started must have finished by the time the removal
    // returns, and none may be left queued.
    pool.addJob ([&]
                 {
                     running.signal();
                     go.wait (eventWaitMs);
                     for (int i = 0; i < 20; ++i) // as a render queues its helpers
                         pool.addJob ([&]
                                      {
                                          started.fetch_add (1);
                                          std::this_thread::sleep_for (std::chrono::milliseconds (10));
                                          finished.fetch_add (1); });
                     std::this_thread::sleep_for (std::chrono::milliseconds (50)); });

    ASSERT_TRUE (running.wait (eventWaitMs));
    go.signal();
    pool.removeAllJobs (JobPool::Running::letFinish);

    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_EQ (finished.load(), started.load()) << "a job queued meanwhile still ran";
}

TEST (JobPool, RemovingOneJobTakesItOffTheQueueOrWaitsForItToReturn)
{
    // The single thread is busy with the LongJob, so the borrowed CountedJob stays queued. A
    // zero-timeout removal can take it off at once but cannot remove the running job.
    auto pool = poolOf (1);
    LongJob running;
    pool.addJob (running);
    ASSERT_TRUE (running.started.wait (eventWaitMs));
    std::atomic<int> runs { 0 };
    std::atomic<int> deletions { 0 };
    CountedJob queued (runs, deletions);
    pool.addJob (queued);

    EXPECT_TRUE (pool.removeJob (queued, 0));
    EXPECT_FALSE (pool.contains (queued));
    EXPECT_FALSE (pool.removeJob (running, 0)) << "still running";
    EXPECT_TRUE (pool.contains (running));

    running.released = true;
    // After the release, a removal with a timeout waits for runJob to return. Neither borrowed job
    // is deleted or run, so both counts stay 0.
    EXPECT_TRUE (pool.removeJob (running, eventWaitMs));
    EXPECT_TRUE (running.finished);
    EXPECT_FALSE (running.sawExitRequest) << "removing one job never interrupts it";
    EXPECT_EQ (runs.load(), 0);
    EXPECT_EQ (deletions.load(), 0);
}

TEST (JobPool, EndingAsksARunningJobToGiveUpWaitsForItAndEndsEveryThread)
{
    LongJob job;
    std::vector<pid_t> ids;
    {
        auto pool = poolOf (3);
        ids = threadIdsOf (pool);
        pool.addJob (job);
        ASSERT_TRUE (job.started.wait (eventWaitMs));
    }
    EXPECT_TRUE (job.sawExitRequest);
    EXPECT_TRUE (job.finished);
    // A thread that has exited leaves no /proc task entry, so each thread's status file must
    // eventually fail to open.
    for (const auto tid : ids)
        EXPECT_TRUE (eventually ([tid]
                                 { return ! std::ifstream (taskFile (tid, "status")).is_open(); }))
            << "thread " << tid << " outlived its pool";
}
} // namespace
} // namespace zarn
