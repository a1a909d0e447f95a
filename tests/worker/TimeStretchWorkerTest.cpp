#include "worker/TimeStretchWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
TEST (TimeStretchWorker, AnOfflineWaitEndsOnThePassAfterItAndNeverWaitsForAStoppedThread)
{
    TimeStretchWorker worker;
    EXPECT_EQ (worker.waitForPass (2000.0), TimeStretchWorker::PassWait::stalled) << "no thread: nothing to wait for";

    worker.start();
    const auto before = worker.completedPasses();
    EXPECT_EQ (worker.waitForPass (2000.0), TimeStretchWorker::PassWait::passed);
    EXPECT_GT (worker.completedPasses(), before);

    worker.stop();
    EXPECT_EQ (worker.waitForPass (2000.0), TimeStretchWorker::PassWait::stalled);
}

TEST (TimeStretchWorker, ClosingWaitsForAJobStillRunningInsteadOfStoppingItsThread)
{
    // A render that goes on after it was asked to give up, for longer than a framework's pool
    // would wait for it (5000 ms for the job, then 500 ms for its thread) before stopping the
    // thread by force, which takes the host down with it.
    constexpr auto workAfterTheRequest = std::chrono::milliseconds (5600);
    std::atomic<bool> askedToGiveUp { false };
    std::atomic<bool> finished { false };
    juce::WaitableEvent started;
    {
        TimeStretchWorker worker;
        worker.start();
        worker.getPool().addJob ([&]
                                 {
                                     started.signal();
                                     const auto* job = zarn::JobPool::Job::current();
                                     const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
                                     while (! job->shouldExit() && std::chrono::steady_clock::now() < deadline)
                                         std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                     askedToGiveUp = job->shouldExit();
                                     std::this_thread::sleep_for (workAfterTheRequest);
                                     finished = true; });
        ASSERT_TRUE (started.wait (5000));
    }
    EXPECT_TRUE (askedToGiveUp);
    EXPECT_TRUE (finished);
}

TEST (TimeStretchWorker, StoppingWaitsForEveryPoolJobHoweverLongItRuns)
{
    // A service still running when stop returns would go on writing the stores that the caller
    // (a project load, a new sample rate) changes next. The job outlasts the 5000 ms that a
    // framework's pool would wait for it.
    constexpr auto work = std::chrono::milliseconds (5300);
    std::atomic<bool> finished { false };
    juce::WaitableEvent started;
    TimeStretchWorker worker;
    worker.start();
    worker.getPool().addJob ([&]
                             {
                                 started.signal();
                                 std::this_thread::sleep_for (work);
                                 finished = true; });
    ASSERT_TRUE (started.wait (5000));
    worker.stop();
    EXPECT_TRUE (finished);
}
} // namespace
