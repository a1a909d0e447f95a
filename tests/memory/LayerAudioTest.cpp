/*
 * Tests LayerAudio blocks made by makeLayerAudio and how their release depends on MemoryReaper.
 * With no reaper running, dropping the last reference frees the block on that thread. With a
 * reaper acquired, the dropping thread neither allocates nor frees, and the reaper frees the block
 * later and counts it in blocksReaped. Channel storage of 1 MiB or more per channel shows in
 * largeBlockBytesInUse, and all sample bytes stay in sampleBytesInUse until reaped.
 */
#include "memory/LayerAudio.h"
#include "memory/MemoryReaper.h"
#include "support/AllocationCounter.h"
#include "support/Reaping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zarn
{
namespace
{
using zarn::test::waitForReaped;
constexpr std::uint64_t pageBlockSamples = 262144; // 1 MiB of floats: taken as whole pages

// Both channels get the same length, so the byte count of one channel decides between pages and
// heap.
std::shared_ptr<LayerAudio> makeSizedAudio (std::uint64_t samplesPerChannel)
{
    auto audio = makeLayerAudio();
    audio->left.resize (samplesPerChannel);
    audio->right.resize (samplesPerChannel);
    return audio;
}

} // namespace

TEST (LayerAudio, StartsEmptyWithItsOwnRelease)
{
    const auto audio = makeLayerAudio();
    ASSERT_NE (audio, nullptr);
    EXPECT_TRUE (audio->left.empty());
    EXPECT_TRUE (audio->right.empty());
    EXPECT_EQ (audio->left.data(), nullptr);
    EXPECT_EQ (audio->next, nullptr);
}

TEST (LayerAudio, WithoutReaperTheDroppingThreadFreesAtOnce)
{
    // Needs no reaper held at this point, since a running reaper would take the drop below off
    // this thread.
    ASSERT_FALSE (MemoryReaper::isRunning());
    const auto largeBefore = largeBlockBytesInUse();
    const auto reapedBefore = MemoryReaper::blocksReaped();

    auto audio = makeSizedAudio (pageBlockSamples);
    // Two channels of 262144 floats each give 2 × 1,048,576 bytes of pages.
    EXPECT_EQ (largeBlockBytesInUse() - largeBefore, 2 * 1048576);

    test::ScopedAllocationCounter counter;
    audio.reset();
    EXPECT_EQ (counter.deallocations(), 1); // the block itself, on this thread
    EXPECT_EQ (largeBlockBytesInUse(), largeBefore);
    // The reaped count staying put shows the reaper took no part in this release.
    EXPECT_EQ (MemoryReaper::blocksReaped(), reapedBefore);
}

TEST (LayerAudio, DroppingTheLastReferenceOnTheAudioThreadFreesNothingThere)
{
    const auto reaper = MemoryReaper::acquire();
    const auto largeBefore = largeBlockBytesInUse();
    const auto reapedBefore = MemoryReaper::blocksReaped();

    auto audio = makeSizedAudio (pageBlockSamples);
    auto shared = audio; // a second owner, dropped first: the audio thread holds the last one
    shared.reset();

    std::int64_t audioThreadAllocations = -1;
    std::int64_t audioThreadFrees = -1;
    // The moved-in pointer is the only owner left, so its reset on this thread is the final
    // release.
    std::thread audioThread ([&, last = std::move (audio)]() mutable
                             {
                                 test::ScopedAllocationCounter counter;
                                 last.reset();
                                 audioThreadAllocations = counter.allocations();
                                 audioThreadFrees = counter.deallocations(); });
    audioThread.join();

    EXPECT_EQ (audioThreadAllocations, 0);
    EXPECT_EQ (audioThreadFrees, 0);

    // Waits until the reaper reports one more freed block before checking that the large bytes are
    // returned.
    ASSERT_TRUE (waitForReaped (reapedBefore + 1));
    EXPECT_EQ (largeBlockBytesInUse(), largeBefore);
}

TEST (LayerAudio, PagesFromOneMebibytePerChannelAndEveryByteCountedUntilReaped)
{
    struct Case
    {
        std::uint64_t samplesPerChannel;
        std::int64_t largeBytes;
    };
    const Case cases[] = {
        { pageBlockSamples, 2 * 1048576 }, // 1,048,576 bytes per channel: pages
        { pageBlockSamples - 1, 0 },       // 1,048,572 bytes per channel: heap
        { 0, 0 },                          // no storage: only the block itself
    };

    const auto reaper = MemoryReaper::acquire();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.samplesPerChannel);
        const auto largeBefore = largeBlockBytesInUse();
        const auto samplesBefore = sampleBytesInUse();
        const auto reapedBefore = MemoryReaper::blocksReaped();

        auto audio = makeSizedAudio (c.samplesPerChannel);
        EXPECT_EQ (largeBlockBytesInUse() - largeBefore, c.largeBytes);
        // For 262144 samples this is 2 × 4 × 262144 = 2,097,152 bytes, counted whether the storage
        // came from pages or the heap.
        EXPECT_EQ (sampleBytesInUse() - samplesBefore, (std::int64_t) (2 * sizeof (float) * c.samplesPerChannel));

        audio.reset();
        // Even the empty case adds one reaped block, the block itself.
        ASSERT_TRUE (waitForReaped (reapedBefore + 1));
        EXPECT_EQ (largeBlockBytesInUse(), largeBefore);
        EXPECT_EQ (sampleBytesInUse(), samplesBefore);
        EXPECT_EQ (MemoryReaper::bytesWaiting(), 0);
    }
}
} // namespace zarn
