/*
 * Runs queued jobs on a fixed set of threads, each looping in runJobs under one mutex. Queue
 * entries pair a job pointer with optional ownership; a job moves from queued to running, and
 * busyThreads counts a thread until its owned job is also deleted. jobQueued wakes idle threads
 * for new work or closing, jobEnded wakes removals after every job. The destructor empties the
 * pool before setting closing.
 */
#include "worker/JobPool.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace zarn
{
namespace
{
// Set only around runJob on the thread that runs it, which is what Job::current reports.
thread_local JobPool::Job* jobOfThisThread = nullptr;

class FunctionJob final : public JobPool::Job
{
public:
    explicit FunctionJob (std::function<void()> f) : function (std::move (f)) {}

    void runJob() override { function(); }

private:
    std::function<void()> function;
};
} // namespace

class JobPool::Thread final : public juce::Thread
{
public:
    Thread (JobPool& owner, const juce::String& name) : juce::Thread (name), pool (owner) {}

    void run() override { pool.runJobs(); }

private:
    JobPool& pool;
};

JobPool::Job* JobPool::Job::current() noexcept
{
    return jobOfThisThread;
}

JobPool::JobPool (int numThreads, const juce::String& threadName, juce::Thread::Priority priority)
{
    running.reserve ((std::size_t) numThreads);
    for (int i = 0; i < numThreads; ++i)
    {
        threads.push_back (std::make_unique<Thread> (*this, threadName));
        threads.back()->startThread (priority);
    }
}

JobPool::~JobPool()
{
    // Emptying comes first, so no thread is inside a job when closing makes the loops return.
    removeAllJobs (Running::askToExit);
    {
        const std::lock_guard<std::mutex> guard (lock);
        closing = true;
    }
    // Every idle thread waits on jobQueued, so all must be woken to see closing.
    jobQueued.notify_all();
    for (auto& thread : threads)
        thread->waitForThreadToExit (-1);
}

void JobPool::addJob (std::function<void()> function)
{
    addJob (std::make_unique<FunctionJob> (std::move (function)));
}

void JobPool::addJob (std::unique_ptr<Job> job)
{
    // The raw pointer is read before ownership moves into the entry; for an owned job both name
    // the same object.
    auto* raw = job.get();
    queue ({ raw, std::move (job) });
}

void JobPool::addJob (Job& job)
{
    queue ({ &job, nullptr });
}

void JobPool::queue (Queued entry)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        jassert (! isRunning (*entry.job) && ! isQueued (*entry.job));
        // Clears an exit request from an earlier removal so the job runs in full this time.
        entry.job->exitRequested.store (false);
        queued.push_back (std::move (entry));
    }
    // Notified after the lock is let go; one idle thread takes the entry.
    jobQueued.notify_one();
}

bool JobPool::isRunning (const Job& job) const
{
    return std::find (running.begin(), running.end(), &job) != running.end();
}

bool JobPool::isQueued (const Job& job) const
{
    return std::any_of (queued.begin(), queued.end(), [&job] (const Queued& entry)
                        { return entry.job == &job; });
}

bool JobPool::contains (const Job& job) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return isRunning (job) || isQueued (job);
}

int JobPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) (queued.size() + running.size());
}

bool JobPool::removeJob (Job& job, int timeoutMs)
{
    std::unique_ptr<Job> dropped; // deleted after the lock is let go
    std::unique_lock<std::mutex> guard (lock);
    const auto found = std::find_if (queued.begin(), queued.end(), [&job] (const Queued& entry)
                                     { return entry.job == &job; });
    if (found != queued.end())
    {
        dropped = std::move (found->owned);
        queued.erase (found);
        return true;
    }
    // A job neither queued nor running satisfies the wait at once and yields true; otherwise each
    // jobEnded rechecks until timeoutMs.
    return jobEnded.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this, &job]
                              { return ! isRunning (job); });
}

void JobPool::removeAllJobs (Running whatRuns)
{
    std::deque<Queued> dropped; // deleted after the lock is let go
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        // A running job may queue more (a render queues helpers): those go too.
        std::move (queued.begin(), queued.end(), std::back_inserter (dropped));
        queued.clear();
        if (whatRuns == Running::askToExit)
            for (auto* job : running)
                job->exitRequested.store (true);
        // busyThreads, not running, decides: a thread stays busy while deleting an owned job, so
        // this returns only after those deletions too.
        if (busyThreads == 0)
            return;
        // Each ending job wakes this loop, which then sweeps up anything that job queued.
        jobEnded.wait (guard);
    }
}

void JobPool::runJobs()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        // No time limit: a thread with nothing to do sleeps until a job or the end arrives.
        jobQueued.wait (guard, [this]
                        { return closing || ! queued.empty(); });
        if (closing)
            return;

        // Taken in queue order; busyThreads rises under the same lock, so removeAllJobs never sees
        // an empty pool in between.
        auto next = std::move (queued.front());
        queued.pop_front();
        running.push_back (next.job);
        ++busyThreads;
        guard.unlock();

        jobOfThisThread = next.job;
        next.job->runJob();
        jobOfThisThread = nullptr;

        guard.lock();
        running.erase (std::find (running.begin(), running.end(), next.job));
        guard.unlock();
        // Outside the lock: a job may hold the last reference to something that uses this pool.
        next.owned.reset();
        guard.lock();
        // Dropped and notified only after the deletion, so a waiter that wakes sees this thread
        // fully done.
        --busyThreads;
        jobEnded.notify_all();
    }
}
} // namespace zarn
