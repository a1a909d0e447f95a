#include "memory/SampleBuffer.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace zarn
{
TEST (SampleStorage, HeapBelowOneMebibyteAndPagesFrom)
{
    EXPECT_EQ (allocateSamples (0), nullptr);

    struct Case
    {
        std::uint64_t count;
        std::int64_t largeBytes;
    };
    const Case cases[] = { { 1, 0 }, { 262143, 0 }, { 262144, 1048576 }, { 300000, 1200000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.count);
        const auto before = largeBlockBytesInUse();
        auto* storage = allocateSamples (c.count);
        ASSERT_NE (storage, nullptr);
        EXPECT_EQ (storage[0], 0.0f);
        EXPECT_EQ (storage[c.count - 1], 0.0f);
        EXPECT_EQ (largeBlockBytesInUse() - before, c.largeBytes);

        releaseSamples (storage, c.count);
        EXPECT_EQ (largeBlockBytesInUse(), before);
    }
}

TEST (SampleStorage, RefusedStorageThrowsBadAllocation)
{
    platform::failNextAllocation();
    try
    {
        (void) allocateSamples (16);
        FAIL() << "no exception";
    }
    catch (const std::bad_alloc& failure)
    {
        EXPECT_STREQ (failure.what(), "bad allocation");
    }
}

TEST (SampleBuffer, ResizeAlwaysYieldsSilence)
{
    SampleBuffer buffer;
    buffer.resize (10);
    std::iota (buffer.data(), buffer.data() + 10, 1.0f);

    buffer.resize (4); // shrinking keeps the storage but not the samples
    EXPECT_EQ (buffer.size(), 4u);
    EXPECT_EQ (buffer.capacity(), 10u);
    for (std::uint64_t i = 0; i < 10; ++i)
        EXPECT_EQ (buffer[i], i < 4 ? 0.0f : static_cast<float> (i + 1)) << i;

    buffer[3] = 5.0f;
    buffer.resize (12); // growth takes at least half the capacity more
    EXPECT_EQ (buffer.capacity(), 15u);
    for (std::uint64_t i = 0; i < 12; ++i)
        EXPECT_EQ (buffer[i], 0.0f) << i;
}

TEST (SampleBuffer, AssignCopiesAlsoFromItsOwnStorage)
{
    SampleBuffer buffer;
    const std::vector<float> source { 1, 2, 3, 4, 5, 6 };
    buffer.assign (source.data(), source.size());
    ASSERT_EQ (buffer.size(), 6u);
    EXPECT_EQ (std::memcmp (buffer.data(), source.data(), sizeof (float) * 6), 0);

    // A source inside the buffer's own storage, overlapping the destination.
    buffer.assign (buffer.data() + 2, 4);
    ASSERT_EQ (buffer.size(), 4u);
    EXPECT_EQ (buffer[0], 3.0f);
    EXPECT_EQ (buffer[3], 6.0f);

    SampleBuffer empty;
    empty.assign (nullptr, 0);
    EXPECT_TRUE (empty.empty());
}

TEST (SampleBuffer, FailedGrowthLeavesTheBufferAsItWas)
{
    SampleBuffer buffer;
    const std::vector<float> source { 1, 2, 3 };
    buffer.assign (source.data(), source.size());
    const std::vector<float> longer (100, 7.0f);

    platform::failNextAllocation();
    EXPECT_THROW (buffer.assign (longer.data(), longer.size()), std::bad_alloc);
    platform::failNextAllocation();
    EXPECT_THROW (buffer.resize (100), std::bad_alloc);

    ASSERT_EQ (buffer.size(), 3u);
    EXPECT_EQ (buffer.capacity(), 3u);
    EXPECT_EQ (buffer[0], 1.0f);
    EXPECT_EQ (buffer[2], 3.0f);
}

TEST (SampleBuffer, ReleaseAndMoveHandBackPages)
{
    const auto before = largeBlockBytesInUse();
    {
        SampleBuffer buffer;
        buffer.resize (262144);
        SampleBuffer moved (std::move (buffer));
        EXPECT_EQ (buffer.data(), nullptr);
        EXPECT_EQ (largeBlockBytesInUse() - before, 1048576);

        moved.resize (262144 * 2); // grows: the old pages go back
        EXPECT_EQ (largeBlockBytesInUse() - before, 2 * 1048576);
    }
    EXPECT_EQ (largeBlockBytesInUse(), before);
}
} // namespace zarn
