#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zarn
{
/** A fixed set of threads that run queued jobs in order. A thread with nothing to do waits for
    the next job without a time limit, so an idle pool's threads never wake: an instance whose
    loops only play costs nothing here.

        JobPool pool (4, "render pool", juce::Thread::Priority::high);
        pool.addJob ([] { ... });                        // the pool owns and deletes it
        pool.addJob (helper);                            // the caller owns it (see addJob)
        pool.removeAllJobs (JobPool::Running::askToExit); // before what the jobs use goes

    Threads: any thread may queue jobs and ask about them; the removals wait for running jobs,
    so a job must never call them on its own pool. */
class JobPool final
{
public:
    /** Work for the pool. */
    class Job
    {
    public:
        virtual ~Job() = default;

        /** On a pool thread. */
        virtual void runJob() = 0;

        /** Any thread: a removal has asked this job to give up; a long job checks it and
            returns early. Cleared whenever the job is queued. */
        [[nodiscard]] bool shouldExit() const noexcept { return exitRequested.load(); }

        /** The job the calling thread is running, or null on a thread that runs none. */
        [[nodiscard]] static Job* current() noexcept;

    private:
        friend class JobPool;
        std::atomic<bool> exitRequested { false };
    };

    /** Starts the threads at once; they wait idle for jobs. */
    JobPool (int numThreads, const juce::String& threadName, juce::Thread::Priority priority);

    /** Asks running jobs to give up, waits for them without a time limit, deletes the jobs still
        queued that it owns and waits for every thread to end. Nothing is stopped by force. */
    ~JobPool();

    [[nodiscard]] int getNumThreads() const noexcept { return (int) threads.size(); }

    /** Queues a function; the pool deletes it once it has run or been removed. */
    void addJob (std::function<void()> function);

    /** Queues a job that the pool deletes once it has run or been removed. */
    void addJob (std::unique_ptr<Job> job);

    /** Queues a job that the caller owns: it must stay alive until it has run or removeJob has
        returned true for it. It must not be queued or running already (see contains). */
    void addJob (Job& job);

    /** Whether the job is queued or running. */
    [[nodiscard]] bool contains (const Job& job) const;

    /** Jobs queued or running. */
    [[nodiscard]] int getNumJobs() const;

    /** Takes a queued job off the queue, or waits at most timeoutMs for a running one to return
        (without asking it to give up). False when it still runs after that. */
    bool removeJob (Job& job, int timeoutMs);

    enum class Running
    {
        letFinish, // running jobs finish their work
        askToExit  // running jobs are asked to give up (shouldExit)
    };

    /** Takes every queued job off the queue and waits without a time limit until no job runs.
        A job that a running one queues meanwhile (a render's helpers) is taken off too, or
        waited for when a thread took it first: the pool is empty when this returns. */
    void removeAllJobs (Running running);

private:
    class Thread;

    struct Queued
    {
        Job* job;
        std::unique_ptr<Job> owned; // null when the caller owns the job
    };

    void queue (Queued entry);
    void runJobs();
    [[nodiscard]] bool isRunning (const Job& job) const; // with the lock held
    [[nodiscard]] bool isQueued (const Job& job) const;  // with the lock held

    mutable std::mutex lock;
    std::condition_variable jobQueued; // or the pool is closing
    std::condition_variable jobEnded;
    std::deque<Queued> queued;   // guarded by lock
    std::vector<Job*> running;   // guarded by lock: jobs inside runJob
    std::size_t busyThreads = 0; // guarded by lock: threads running or deleting a job
    bool closing = false;        // guarded by lock
    std::vector<std::unique_ptr<Thread>> threads;

    JUCE_DECLARE_NON_COPYABLE (JobPool)
};
} // namespace zarn
