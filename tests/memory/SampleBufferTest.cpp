/*
 * Checks sample storage and SampleBuffer. allocateSamples takes counts below 262144 floats (1 MiB)
 * from the heap and larger ones from pages counted by largeBlockBytesInUse, and a refused
 * allocation throws std::bad_alloc. SampleBuffer zero-fills on resize, grows by at least half its
 * capacity, copies from overlapping sources, stays unchanged when growth fails and hands its pages
 * back on growth and destruction. resampleLoop treats the buffer as a loop and resizes it, keeping
 * frequency and level.
 */
#include "memory/SampleBuffer.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace zarn
{
TEST (SampleStorage, HeapBelowOneMebibyteAndPagesFrom)
{
    // A zero count gives a null pointer rather than storage.
    EXPECT_EQ (allocateSamples (0), nullptr);

    struct Case
    {
        std::uint64_t count;
        std::int64_t largeBytes;
    };
    // 262144 floats are 1048576 bytes, the first size counted as large; 300000 floats count their
    // exact 1200000 bytes.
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

        // The count is passed back because the release needs it, as allocateSamples chose heap or
        // pages by count.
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

    // Only the first four samples are zeroed; the samples past the new size still hold 5 to 10, as
    // the loop below checks.
    buffer.resize (4); // shrinking keeps the storage but not the samples
    EXPECT_EQ (buffer.size(), 4u);
    EXPECT_EQ (buffer.capacity(), 10u);
    for (std::uint64_t i = 0; i < 10; ++i)
        EXPECT_EQ (buffer[i], i < 4 ? 0.0f : static_cast<float> (i + 1)) << i;

    buffer[3] = 5.0f;
    // Growing from capacity 10 takes 10 + 5 = 15, which covers the 12 needed, and the sample set
    // to 5 is zeroed as well.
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
    // Each call meets its own refusal, and neither may change the size, capacity or contents.
    EXPECT_THROW (buffer.assign (longer.data(), longer.size()), std::bad_alloc);
    platform::failNextAllocation();
    EXPECT_THROW (buffer.resize (100), std::bad_alloc);

    ASSERT_EQ (buffer.size(), 3u);
    // The capacity is still the 3 the first assign took, so nothing from the failed growth was
    // kept.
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
        // The move leaves the source with no storage, so only one owner counts the mebibyte.
        EXPECT_EQ (buffer.data(), nullptr);
        EXPECT_EQ (largeBlockBytesInUse() - before, 1048576);

        // 524288 floats are 2 MiB, and the old mebibyte is returned, so the net is 2 MiB, not 3.
        moved.resize (262144 * 2); // grows: the old pages go back
        EXPECT_EQ (largeBlockBytesInUse() - before, 2 * 1048576);
    }
    EXPECT_EQ (largeBlockBytesInUse(), before);
}
TEST (SampleBuffer, ResampleLoopReadsAroundTheLoopsEnds)
{
    // 441 samples of 10 whole periods become m samples of 10 whole periods, ends included.
    for (const std::uint64_t m : { 480u, 441u, 400u, 882u })
    {
        SCOPED_TRACE (m);
        SampleBuffer buffer;
        buffer.resize (441);
        for (std::uint64_t i = 0; i < 441; ++i)
            buffer[i] = static_cast<float> (std::sin (2.0 * M_PI * 10.0 * static_cast<double> (i) / 441.0));

        buffer.resampleLoop (m);
        ASSERT_EQ (buffer.size(), m);
        for (std::uint64_t i = 0; i < m; ++i)
            ASSERT_NEAR (buffer[i], std::sin (2.0 * M_PI * 10.0 * static_cast<double> (i) / static_cast<double> (m)), 2.0e-3) << i;
    }
}

TEST (SampleBuffer, ResampleLoopOfA1kHzSineFrom44100To48000KeepsFrequencyAndLevel)
{
    SampleBuffer buffer;
    buffer.resize (44100);
    for (std::uint64_t i = 0; i < 44100; ++i)
        buffer[i] = 0.5f * static_cast<float> (std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (i) / 44100.0));
    buffer.resampleLoop (48000);
    ASSERT_EQ (buffer.size(), 48000u);

    // A loop of whole periods: crossings and level are measured over all of it.
    double first = -1.0, last = -1.0, energy = 0.0;
    int crossings = 0;
    for (std::uint64_t i = 0; i < 48000; ++i)
    {
        energy += static_cast<double> (buffer[i]) * buffer[i];
        // a is the sample before b, wrapping around the loop, though i > 0 skips the wrap itself.
        const double a = buffer[(i + 47999) % 48000];
        const double b = buffer[i];
        if (i > 0 && a < 0.0 && b >= 0.0)
        {
            // The crossing point lies between i - 1 and i, by linear interpolation.
            last = static_cast<double> (i - 1) + a / (a - b);
            first = first < 0.0 ? last : first;
            ++crossings;
        }
    }
    ASSERT_GT (crossings, 900);
    // A 1 kHz tone gives about 1000 upward crossings in 48000 samples; crossings - 1 periods
    // between the first and the last give the frequency, within 0.1 Hz.
    EXPECT_NEAR ((crossings - 1) * 48000.0 / (last - first), 1000.0, 0.1) << "within 0.01 %";
    // A sine of amplitude 0.5 has a mean square of 0.125, so the level must be within 0.1 dB of 0
    // dB.
    EXPECT_NEAR (10.0 * std::log10 (energy / 48000.0 / 0.125), 0.0, 0.1) << "dB";
}

TEST (SampleBuffer, ResampleLoopOfNothingIsSilenceAndAFailureChangesNothing)
{
    SampleBuffer empty;
    // An empty buffer resampled gives silence of the requested length.
    empty.resampleLoop (16);
    ASSERT_EQ (empty.size(), 16u);
    for (std::uint64_t i = 0; i < 16; ++i)
        EXPECT_EQ (empty[i], 0.0f);

    SampleBuffer buffer;
    buffer.resize (8);
    buffer[3] = 0.5f;
    platform::failNextAllocation();
    // 300000 floats are above the 1 MiB split, and the refused allocation must leave all eight
    // samples as they were.
    EXPECT_THROW (buffer.resampleLoop (300000), std::bad_alloc);
    ASSERT_EQ (buffer.size(), 8u);
    EXPECT_EQ (buffer[3], 0.5f);
}
} // namespace zarn
