/*
 * Tests the platform layer: a millisecond clock that never runs backwards, allocation of
 * zero-filled blocks with a one-shot failure switch, per-thread CPU time, total physical memory,
 * and file modification times in milliseconds. The allocation tests pass each block back to
 * releaseBlock with the same byte count it was allocated with. Their sizes fall on both sides of
 * largeBlockThreshold.
 */
#include "platform/Platform.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
namespace platform = zarn::platform;

TEST (Platform, NowMsNeverGoesBackAndFollowsASleep)
{
    double previous = platform::nowMs();
    // Reads the clock 100000 times in a row; a reading smaller than the one before it fails at
    // once.
    for (int i = 0; i < 100000; ++i)
    {
        const double now = platform::nowMs();
        ASSERT_GE (now, previous);
        previous = now;
    }

    const double beforeSleep = platform::nowMs();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // The 19.9 bound allows a tenth of a millisecond below the requested 20 ms sleep.
    EXPECT_GE (platform::nowMs() - beforeSleep, 19.9);
}

bool allZero (const void* block, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*> (block);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

class AllocateZeroed : public testing::TestWithParam<std::size_t>
{
};

TEST_P (AllocateZeroed, GivesZeroFilledBlocksEvenWhenMemoryIsReused)
{
    const auto bytes = GetParam();

    // Dirty a block and give it back, so that a heap allocator would likely hand the same
    // memory out again: the next block must still read as zeros.
    for (int round = 0; round < 3; ++round)
    {
        void* block = platform::allocateZeroed (bytes);
        ASSERT_NE (block, nullptr);
        EXPECT_TRUE (allZero (block, bytes)) << bytes << " bytes, round " << round;
        // Filling the block with 0xab before releasing it means stale bytes would show if the next
        // allocation reused this memory.
        std::memset (block, 0xab, bytes);
        platform::releaseBlock (block, bytes);
    }
}

// The sizes include zero, which must still give a non-null block, one byte on each side of
// largeBlockThreshold, and three times the threshold plus 5.
INSTANTIATE_TEST_SUITE_P (SmallAndLarge, AllocateZeroed,
                          testing::Values (std::size_t (0), std::size_t (1), std::size_t (100), std::size_t (4096),
                                           platform::largeBlockThreshold - 1, platform::largeBlockThreshold,
                                           3 * platform::largeBlockThreshold + 5),
                          [] (const auto& info)
                          { return std::to_string (info.param) + "Bytes"; });

TEST (Platform, FailNextAllocationFailsExactlyTheNextOne)
{
    for (const std::size_t bytes : { std::size_t (64), platform::largeBlockThreshold * 2 })
    {
        // The two successful allocations after the forced failure show that the switch clears
        // after one use, for both a 64-byte block and a large block.
        platform::failNextAllocation();
        EXPECT_EQ (platform::allocateZeroed (bytes), nullptr);

        void* block = platform::allocateZeroed (bytes);
        EXPECT_NE (block, nullptr);
        platform::releaseBlock (block, bytes);

        block = platform::allocateZeroed (bytes);
        EXPECT_NE (block, nullptr);
        platform::releaseBlock (block, bytes);
    }
}

TEST (Platform, ThreadCpuTimeGrowsWithWorkButNotWithSleep)
{
    constexpr double workMs = 20.0;
    constexpr double wallLimitMs = 20000.0; // only to end the loop on a machine that never runs us

    const double cpuStart = platform::threadCpuTimeMs();
    const double wallStart = platform::nowMs();
    // volatile keeps the busy loop from being optimised away. The loop runs until this thread has
    // used 20 ms of CPU time.
    volatile std::uint64_t sink = 0;
    while (platform::threadCpuTimeMs() - cpuStart < workMs && platform::nowMs() - wallStart < wallLimitMs)
        for (int i = 0; i < 10000; ++i)
            sink = sink + static_cast<std::uint64_t> (i) * 2654435761u;

    EXPECT_GE (platform::threadCpuTimeMs() - cpuStart, workMs);

    const double cpuBeforeSleep = platform::threadCpuTimeMs();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    // Sleeping 100 ms must add under 50 ms of CPU time to this thread.
    EXPECT_LT (platform::threadCpuTimeMs() - cpuBeforeSleep, 50.0);
}

TEST (Platform, PhysicalMemoryIsKnown)
{
    // 64 << 20 is 64 MiB.
    EXPECT_GT (platform::physicalMemoryBytes(), std::uint64_t (64) << 20);
}

TEST (Platform, FileModificationTimeInMilliseconds)
{
    EXPECT_EQ (platform::fileModificationTimeMs (nullptr), 0);
    EXPECT_EQ (platform::fileModificationTimeMs ("/nonexistent/zarn/settings"), 0);

    char path[] = "/tmp/zarn-platform-test-XXXXXX";
    const int fd = mkstemp (path);
    ASSERT_GE (fd, 0);

    // 2020-09-13 12:26:40.123456789 UTC
    const timespec times[2] = { { 1600000000, 123456789 }, { 1600000000, 123456789 } };
    ASSERT_EQ (futimens (fd, times), 0);
    close (fd);

    // The access and modification times are both set. The result keeps whole milliseconds, so
    // 123456789 ns becomes 123 ms and the total is 1600000000 × 1000 + 123.
    EXPECT_EQ (platform::fileModificationTimeMs (path), 1600000000123LL);
    unlink (path);
    // After unlink the file is gone, and the answer falls back to 0, as it does for a null path.
    EXPECT_EQ (platform::fileModificationTimeMs (path), 0);
}
} // namespace
