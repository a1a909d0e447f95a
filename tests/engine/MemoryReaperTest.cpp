/*
 * Tests the shared background reaper that frees audio blocks released while it runs. acquire()
 * hands every caller the same instance and starts it, and the reaper stops when the last holder
 * drops its handle. blocksReaped() counts the blocks it has freed. The tests check start and stop
 * across holders, the thread's name as the system reports it in /proc, and that blocks dropped by
 * several threads at once are each counted exactly once.
 */
#include "engine/MemoryReaper.h"
#include "support/Reaping.h"
#include "engine/LayerAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zarn
{
namespace
{
using zarn::test::waitForReaped;

// Reads the name of each thread of this process from /proc/self/task/<id>/comm. If the directory
// cannot be opened the list comes back empty, so a caller searching it just finds no match.
std::vector<std::string> threadNamesOfThisProcess()
{
    std::vector<std::string> names;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
        {
            // Skips the "." and ".." entries, which are not threads.
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            // getline stops at the newline that ends the comm file, so the name compares equal to
            // a plain string.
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
    // Precondition: no other holder is alive in the process, or the stop checks below could not
    // pass.
    ASSERT_FALSE (MemoryReaper::isRunning());

    auto first = MemoryReaper::acquire();
    auto second = MemoryReaper::acquire();
    // Both handles point at one instance.
    EXPECT_EQ (first, second);
    EXPECT_TRUE (MemoryReaper::isRunning());

    // Dropping one of two holders leaves the reaper running.
    first.reset();
    EXPECT_TRUE (MemoryReaper::isRunning());

    // Blocks handed over just before the last holder goes are freed by the reaper's end.
    const auto reapedBefore = MemoryReaper::blocksReaped();
    const auto largeBefore = largeBlockBytesInUse();
    constexpr int blocks = 8;
    for (int i = 0; i < blocks; ++i)
    {
        // Each block is released at the end of the loop body, while the second holder still keeps
        // the reaper running.
        auto audio = makeLayerAudio();
        // Gives each block a large allocation, whose return the byte count below must see.
        audio->left.resize (262144);
    }

    // Dropping the last holder stops the reaper. By then all eight blocks must be freed and
    // counted, and the large-block byte count must be back where it started.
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
    // The full name is longer than the 15 characters the system keeps.
    EXPECT_STREQ (reaper->getThreadName(), "zarn memory reaper");

    // The system keeps only 15 characters of it; the thread names itself as it starts.
    const std::string systemName = std::string (MemoryReaper::threadName).substr (0, 15);
    bool found = false;
    // Polls up to 500 times, 2 ms apart, about a second in all, because the thread names itself
    // only once it is running.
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
    // The reaper is held for the whole test, so the drops below are handed to it.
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
            // Sizes run from 64 to 363 samples, so the blocks differ in size.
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

    // Waits until 1200 blocks are counted. The sleep of three reap intervals then gives any double
    // count time to appear before the exact check.
    ASSERT_TRUE (waitForReaped (reapedBefore + threads * blocksPerThread));
    std::this_thread::sleep_for (std::chrono::milliseconds (3 * MemoryReaper::reapIntervalMs));
    EXPECT_EQ (MemoryReaper::blocksReaped(), reapedBefore + threads * blocksPerThread);
}
} // namespace zarn
