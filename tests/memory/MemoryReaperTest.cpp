#include "memory/MemoryReaper.h"
#include "support/Reaping.h"
#include "memory/LayerAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zarn
{
namespace
{
using zarn::test::waitForReaped;

// The race tests below lose a race that is a few instructions wide in about one try in a
// hundred (hand-over) and one in a thousand (reaper stop) without the code that closes it.
// ThreadSanitizer checks the memory ordering of whatever interleavings it sees and runs
// everything many times slower, so it gets fewer tries.
#if defined(__SANITIZE_THREAD__)
constexpr int handOverRaceRounds = 30;
constexpr int reaperStopRaceTries = 150;
#else
constexpr int handOverRaceRounds = 600;
constexpr int reaperStopRaceTries = 6000;
#endif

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

/** Gives the calling thread the lowest priority an ordinary thread can take, so that a thread
    of normal priority waking on the same processor preempts it at once, wherever it is. */
void takeLowestPriority() noexcept
{
    constexpr int lowestPriority = 19; // the highest nice value
    setpriority (PRIO_PROCESS, static_cast<id_t> (gettid()), lowestPriority);
}

std::vector<std::string> threadNamesOfThisProcess()
{
    std::vector<std::string> names;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            names.push_back (name);
        }
        closedir (tasks);
    }
    return names;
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
        for (const auto& name : threadNamesOfThisProcess())
            found = found || name == systemName;
        if (! found)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_TRUE (found);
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

    int blocksLeft = 0;
    int roundsWithBlocksLeft = 0;
    for (int round = 0; round < handOverRaceRounds; ++round)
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
                              << " of " << handOverRaceRounds << " rounds";
}

TEST (MemoryReaper, ReaperStoppingWhileAnotherStartsLeavesTheNewOneRunning)
{
    // The last holder of a reaper may be preempted after letting go of it but before the
    // reaper stops the hand-over; a reaper acquired meanwhile must keep the hand-over on, or
    // released blocks would be freed by whichever thread drops them, the audio thread
    // included. A low-priority thread starts and stops reapers on this thread's processor
    // while this thread, waking at arbitrary points of that cycle, acquires one, lets the
    // other finish what it was doing, and checks that the one it holds runs.
    ASSERT_FALSE (MemoryReaper::isRunning());
    const ScopedOneProcessor oneProcessor;

    constexpr auto sleep = std::chrono::microseconds (20);

    std::atomic<bool> stop { false };
    std::thread churn ([&stop]
                       {
                           takeLowestPriority();
                           while (! stop.load())
                               (void) MemoryReaper::acquire(); // and let go at once
                       });

    int heldButStopped = 0;
    for (int attempt = 0; attempt < reaperStopRaceTries; ++attempt)
    {
        std::this_thread::sleep_for (sleep);
        const auto reaper = MemoryReaper::acquire();
        std::this_thread::sleep_for (sleep);
        heldButStopped += MemoryReaper::isRunning() ? 0 : 1;
    }

    stop = true;
    churn.join();

    EXPECT_EQ (heldButStopped, 0) << "of " << reaperStopRaceTries << " tries";
    EXPECT_FALSE (MemoryReaper::isRunning());
}
} // namespace zarn
