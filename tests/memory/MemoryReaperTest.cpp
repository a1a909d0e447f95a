#include "memory/MemoryReaper.h"
#include "memory/LayerAudio.h"
#include "support/Reaping.h"
#include "support/ThreadWakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zarn
{
namespace
{
using zarn::test::waitForReaped;

// Without the code that closes them, the races below are lost in about one try in a hundred
// (hand-over) and one in a thousand (reaper stop): a few thousand tries find them. A
// loaded machine makes fewer tries in the time allowed. ThreadSanitizer checks the memory
// ordering of whatever interleavings it sees and runs everything many times slower, so it gets
// fewer tries.
#if defined(__SANITIZE_THREAD__)
constexpr int handOverRaceRounds = 30;
constexpr int reaperStopRaceTries = 1000;
#else
constexpr int handOverRaceRounds = 1000;
constexpr int reaperStopRaceTries = 6000;
#endif
constexpr auto raceTimeAllowed = std::chrono::seconds (3);

/** Runs the calling thread, and every thread it starts while this lives (they inherit the
    mask), on the one processor it is on now: the threads of a race then take turns there and
    are preempted at arbitrary points, as on a loaded machine, however many processors this one
    has. Does nothing where the mask cannot be set. */
class ScopedOneProcessor final
{
public:
    ScopedOneProcessor() noexcept
    {
        const auto current = sched_getcpu();
        if (current < 0 || pthread_getaffinity_np (pthread_self(), sizeof (previous), &previous) != 0)
            return;

        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (current, &one);
        pinned = pthread_setaffinity_np (pthread_self(), sizeof (one), &one) == 0;
    }

    ~ScopedOneProcessor()
    {
        if (pinned)
            pthread_setaffinity_np (pthread_self(), sizeof (previous), &previous);
    }

    ScopedOneProcessor (const ScopedOneProcessor&) = delete;
    ScopedOneProcessor& operator= (const ScopedOneProcessor&) = delete;

private:
    cpu_set_t previous {};
    bool pinned = false;
};

/** Lets the calling thread's sleeps end within a microsecond of when they are asked to,
    instead of the system's default leeway of 50 µs, while this lives. */
class ScopedFineTimerSlack final
{
public:
    ScopedFineTimerSlack() noexcept
        : previous (prctl (PR_GET_TIMERSLACK, 0, 0, 0, 0))
    {
        constexpr unsigned long slackNs = 1;
        if (previous > 0)
            prctl (PR_SET_TIMERSLACK, slackNs, 0, 0, 0);
    }

    ~ScopedFineTimerSlack()
    {
        if (previous > 0)
            prctl (PR_SET_TIMERSLACK, static_cast<unsigned long> (previous), 0, 0, 0);
    }

    ScopedFineTimerSlack (const ScopedFineTimerSlack&) = delete;
    ScopedFineTimerSlack& operator= (const ScopedFineTimerSlack&) = delete;

private:
    int previous;
};

/** Gives the calling thread the lowest priority an ordinary thread can take, so that a thread
    of normal priority waking on the same processor preempts it, wherever it is. */
void takeLowestPriority() noexcept
{
    constexpr int lowestPriority = 19; // the highest nice value
    setpriority (PRIO_PROCESS, static_cast<id_t> (gettid()), lowestPriority);
}

} // namespace

TEST (MemoryReaper, OneReaperServesEveryHolderAndStopsWithTheLast)
{
    ASSERT_FALSE (MemoryReaper::isRunning());

    auto first = MemoryReaper::acquire();
    auto second = MemoryReaper::acquire();
    EXPECT_EQ (first, second);
    EXPECT_TRUE (MemoryReaper::isRunning());

    first.reset();
    EXPECT_TRUE (MemoryReaper::isRunning());

    // Blocks handed over just before the last holder goes are freed by the reaper's end.
    const auto reapedBefore = MemoryReaper::blocksReaped();
    const auto largeBefore = largeBlockBytesInUse();
    constexpr int blocks = 8;
    for (int i = 0; i < blocks; ++i)
    {
        auto audio = makeLayerAudio();
        audio->left.resize (262144);
    }

    second.reset();
    EXPECT_FALSE (MemoryReaper::isRunning());
    EXPECT_EQ (MemoryReaper::blocksReaped(), reapedBefore + blocks);
    EXPECT_EQ (largeBlockBytesInUse(), largeBefore);

    // Without a reaper a release is not handed over.
    const auto unowned = makeLayerAudio();
    EXPECT_FALSE (MemoryReaper::handOver (unowned.get()));

    // A later holder starts a new reaper.
    const auto again = MemoryReaper::acquire();
    EXPECT_TRUE (MemoryReaper::isRunning());
}

TEST (MemoryReaper, ThreadCarriesItsName)
{
    const auto reaper = MemoryReaper::acquire();
    EXPECT_STREQ (reaper->getThreadName(), "zarn memory reaper");

    // The system keeps only 15 characters of it; the thread names itself as it starts.
    const std::string systemName = std::string (MemoryReaper::threadName).substr (0, 15);
    bool found = false;
    for (int attempt = 0; attempt < 500 && ! found; ++attempt)
    {
        found = ! test::threadsNamed (systemName).empty();
        if (! found)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_TRUE (found);
}

TEST (MemoryReaper, SleepsUntilWokenWhileAPassWatchesAndLooksOnItsOwnWithout)
{
    ASSERT_FALSE (MemoryReaper::isRunning());
    const auto reaper = MemoryReaper::acquire();
    const auto reaperThread = [&]
    {
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            if (const auto ids = test::threadsNamed (std::string (MemoryReaper::threadName).substr (0, 15)); ids.size() == 1)
                return ids.front();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return (pid_t) -1;
    }();
    ASSERT_GT (reaperThread, 0);
    const auto idleLooks = std::chrono::milliseconds (6 * MemoryReaper::idleWaitMs);

    {
        const MemoryReaper::PassWatch watch (*reaper);
        std::this_thread::sleep_for (std::chrono::milliseconds (2 * MemoryReaper::idleWaitMs)); // a timed wait started before ends

        // Asleep, however long nothing waits ...
        const auto wokenBefore = test::timesWoken (reaperThread);
        std::this_thread::sleep_for (idleLooks);
        EXPECT_EQ (test::timesWoken (reaperThread), wokenBefore);

        // ... and a block handed over waits for the pass's wake-up.
        const auto reapedBefore = MemoryReaper::blocksReaped();
        makeLayerAudio().reset();
        std::this_thread::sleep_for (std::chrono::milliseconds (2 * MemoryReaper::idleWaitMs));
        EXPECT_EQ (MemoryReaper::blocksReaped(), reapedBefore);
        reaper->wakeIfWaiting();
        EXPECT_TRUE (waitForReaped (reapedBefore + 1));
    }

    // With the watch gone, a block nobody wakes it for is still freed, and the thread looks
    // on its own again.
    const auto reapedBefore = MemoryReaper::blocksReaped();
    makeLayerAudio().reset();
    EXPECT_TRUE (waitForReaped (reapedBefore + 1));
    const auto wokenBefore = test::timesWoken (reaperThread);
    std::this_thread::sleep_for (idleLooks);
    EXPECT_GT (test::timesWoken (reaperThread), wokenBefore);
}

TEST (MemoryReaper, BlocksHandedOverByManyThreadsAreFreedOnce)
{
    const auto reaper = MemoryReaper::acquire();
    const auto reapedBefore = MemoryReaper::blocksReaped();

    constexpr int threads = 4;
    constexpr int blocksPerThread = 300;

    // Each thread gets the last references to its blocks, made beforehand, and drops them.
    std::vector<std::vector<std::shared_ptr<LayerAudio>>> owned (threads);
    for (auto& blocks : owned)
        for (int i = 0; i < blocksPerThread; ++i)
        {
            auto audio = makeLayerAudio();
            audio->left.resize (64 + static_cast<std::uint64_t> (i));
            audio->left[0] = 1.0f;
            blocks.push_back (std::move (audio));
        }

    std::vector<std::thread> droppers;
    for (auto& blocks : owned)
        droppers.emplace_back ([&blocks]
                               {
                                   for (auto& audio : blocks)
                                       audio.reset(); });
    for (auto& dropper : droppers)
        dropper.join();

    ASSERT_TRUE (waitForReaped (reapedBefore + threads * blocksPerThread));
    std::this_thread::sleep_for (std::chrono::milliseconds (3 * MemoryReaper::reapIntervalMs));
    EXPECT_EQ (MemoryReaper::blocksReaped(), reapedBefore + threads * blocksPerThread);
}

TEST (MemoryReaper, BlockHandedOverAfterTheLastPassIsStillFreed)
{
    // A thread that saw the reaper running may be preempted before it pushes its block; if the
    // last reaper makes its final pass meanwhile, nobody comes for that block unless the
    // hand-over notices. Each round stops the reaper while two low-priority threads drop last
    // references to layer audio on this thread's processor: this thread's wake-up preempts
    // one of them wherever it is, and the reaper stops before it runs again.
    ASSERT_FALSE (MemoryReaper::isRunning());
    const ScopedOneProcessor oneProcessor;

    constexpr int droppers = 2;
    constexpr int blocksPerDropper = 8000; // about what one drops while this thread sleeps
    constexpr auto sleep = std::chrono::microseconds (10);

    const auto deadline = std::chrono::steady_clock::now() + raceTimeAllowed;
    int rounds = 0;
    int blocksLeft = 0;
    int roundsWithBlocksLeft = 0;
    for (; rounds < handOverRaceRounds && std::chrono::steady_clock::now() < deadline; ++rounds)
    {
        auto reaper = MemoryReaper::acquire();

        std::vector<std::vector<std::shared_ptr<LayerAudio>>> owned (droppers);
        for (auto& blocks : owned)
            for (int i = 0; i < blocksPerDropper; ++i)
                blocks.push_back (makeLayerAudio());

        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
        for (auto& blocks : owned)
            threads.emplace_back ([&blocks, &stop]
                                  {
                                      takeLowestPriority();
                                      for (auto& audio : blocks)
                                      {
                                          if (stop.load (std::memory_order_relaxed))
                                              break;
                                          audio.reset();
                                      } });

        std::this_thread::sleep_for (sleep);
        reaper.reset();
        stop = true;
        for (auto& thread : threads)
            thread.join();

        // Every hand-over has returned and no reaper runs: whatever is still on the list would
        // never be freed. (The blocks the droppers did not reach are freed here, at once.)
        const auto left = MemoryReaper::reapNow();
        blocksLeft += left;
        roundsWithBlocksLeft += left > 0 ? 1 : 0;
    }

    EXPECT_FALSE (MemoryReaper::isRunning());
    EXPECT_EQ (blocksLeft, 0) << "stranded on the hand-over list in " << roundsWithBlocksLeft
                              << " of " << rounds << " rounds";
}

TEST (MemoryReaper, ReaperStoppingWhileAnotherStartsLeavesTheNewOneRunning)
{
    // The last holder of a reaper may be preempted after letting go of it but before the
    // reaper stops the hand-over; a reaper acquired meanwhile must keep the hand-over on, or
    // blocks released while it runs would be freed by whichever thread drops them, the audio
    // thread included. A low-priority thread on this thread's processor acquires reapers and
    // lets go of them, saying each time that it is about to let go. This thread then sleeps for
    // a time varied from try to try, so that its wake-up preempts the other somewhere around
    // that point, acquires a reaper, lets the other finish what it was doing, and checks that
    // the reaper it holds runs.
    ASSERT_FALSE (MemoryReaper::isRunning());
    const ScopedOneProcessor oneProcessor;
    const ScopedFineTimerSlack fineSleeps;

    std::mutex signalLock;
    std::condition_variable signal;
    bool aboutToLetGo = false; // guarded by signalLock
    std::atomic<bool> stop { false };

    std::thread churn ([&]
                       {
                           takeLowestPriority();
                           while (! stop.load())
                           {
                               auto reaper = MemoryReaper::acquire();
                               {
                                   const std::lock_guard<std::mutex> lock (signalLock);
                                   aboutToLetGo = true;
                               }
                               signal.notify_one();
                               reaper.reset();
                           } });

    // From the other thread's signal to its letting go, then a few passes of its loop.
    std::uniform_int_distribution<int> delayNs (2000, 15000);
    std::minstd_rand delays (1);
    constexpr auto letTheOtherFinish = std::chrono::microseconds (20);

    const auto deadline = std::chrono::steady_clock::now() + raceTimeAllowed;
    int tries = 0;
    int heldButStopped = 0;
    for (; tries < reaperStopRaceTries && std::chrono::steady_clock::now() < deadline; ++tries)
    {
        {
            std::unique_lock<std::mutex> lock (signalLock);
            signal.wait (lock, [&aboutToLetGo]
                         { return aboutToLetGo; });
            aboutToLetGo = false;
        }

        std::this_thread::sleep_for (std::chrono::nanoseconds (delayNs (delays)));
        const auto reaper = MemoryReaper::acquire();
        std::this_thread::sleep_for (letTheOtherFinish);
        heldButStopped += MemoryReaper::isRunning() ? 0 : 1;
    }

    stop = true;
    churn.join();

    EXPECT_EQ (heldButStopped, 0) << "of " << tries << " tries";
    EXPECT_FALSE (MemoryReaper::isRunning());
}
} // namespace zarn
