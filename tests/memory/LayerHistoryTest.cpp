/*
 * Checks a ring history of stereo frames kept in blocks of blockFrames (4096, as the capacity
 * cases show), each allocated only when a block first receives sound. pushSignal writes values
 * that encode each frame's position, so a read shows which write landed where after wraps, trims
 * and rewinds. platform::failNextAllocation makes the next allocation fail, to show that a refused
 * block drops its frame as silence while writeCount still advances. The last test replays the same
 * runs through append and through push and requires identical states, so append's bulk path must
 * match the per-frame rules exactly.
 */
#include "memory/LayerHistory.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn
{
namespace
{
// Used as the unit for every capacity, position and expected trim mark below.
constexpr std::int64_t block = LayerHistory::blockFrames;

/** A frame value that tells its position. */
float signalAt (std::int64_t p)
{
    // Values run from 1 to 1000, never zero, so a written frame can't be mistaken for silence; for
    // example, frame 8192 gives 1 + 192 = 193.
    return 1.0f + static_cast<float> (p % 1000);
}

void pushSignal (LayerHistory& history, std::int64_t frames)
{
    for (std::int64_t i = 0; i < frames; ++i)
    {
        // Taking the position from writeCount lets successive calls continue the same sequence,
        // and the negated right channel tells the channels apart.
        const auto p = history.writeCount();
        history.push (signalAt (p), -signalAt (p));
    }
}
} // namespace

TEST (LayerHistory, CapacityIsWholeBlocks)
{
    struct Case
    {
        std::int64_t requested, blocks;
    };
    // Capacity rounds up to whole blocks with a minimum of one: 5000 needs ceil(5000 / 4096) = 2,
    // 4096 fits in 1, 4097 needs 2, and 0 still gets 1.
    for (const auto c : { Case { 5000, 2 }, Case { 4096, 1 }, Case { 0, 1 }, Case { 4097, 2 } })
    {
        LayerHistory history;
        history.reset (c.requested);
        EXPECT_EQ (history.numBlocks(), c.blocks) << c.requested;
        EXPECT_EQ (history.capacity(), c.blocks * block) << c.requested;
        EXPECT_EQ (history.writeCount(), 0);
    }
}

TEST (LayerHistory, SilenceTakesNoMemory)
{
    LayerHistory history;
    history.reset (5000);
    // At magnitude 1e-7 a frame counts as silence, so none of the 10000 frames allocates a block.
    for (int i = 0; i < 10000; ++i)
        history.push (1.0e-7f, -1.0e-7f);

    EXPECT_EQ (history.writeCount(), 10000);
    EXPECT_EQ (history.allocatedBlocks(), 0);

    float left = 1.0f, right = 1.0f;
    // Frame 9999 is within capacity but its block was never allocated, so the read succeeds and
    // yields exact zeros rather than 1e-7.
    EXPECT_TRUE (history.readFrame (9999, left, right));
    EXPECT_EQ (left, 0.0f);
    EXPECT_EQ (right, 0.0f);
}

TEST (LayerHistory, WrapReusesTheOldestBlock)
{
    LayerHistory history;
    history.reset (5000);
    // 8193 frames into a two-block ring: frame 8192 starts a third block, which takes the slot of
    // block 0.
    pushSignal (history, 2 * block + 1);

    EXPECT_EQ (history.allocatedBlocks(), 2);

    // Frames 0..4095 shared their block with frame 8192: they are gone, although they lie
    // within one capacity of the write position.
    EXPECT_EQ (history.oldestFrame(), block);
    float left = 0.0f, right = 0.0f;
    // Frame 1 is refused because its slot now holds frame 8192, and frame 8193 below is refused
    // because it hasn't been written yet.
    EXPECT_FALSE (history.readFrame (1, left, right));
    EXPECT_TRUE (history.readFrame (2 * block, left, right));
    EXPECT_EQ (left, signalAt (2 * block));
    EXPECT_TRUE (history.readFrame (block, left, right));
    EXPECT_EQ (right, -signalAt (block));
    EXPECT_FALSE (history.readFrame (2 * block + 1, left, right));
}

TEST (LayerHistory, ABlockEnteredAgainIsReusedZeroedWithoutAskingForMemory)
{
    for (const bool bulk : { false, true })
    {
        LayerHistory history;
        history.reset (2 * block);
        pushSignal (history, 2 * block);
        // Both slots are allocated, so the next frame goes back to slot 0, which is already
        // allocated.
        ASSERT_EQ (history.allocatedBlocks(), 2);

        // The ring comes round to block 0 with sound: no memory is asked for (a refusal would
        // drop the frame as silence), and what was there before is gone.
        platform::failNextAllocation();
        const float left[] = { 0.75f, 0.5f }, right[] = { -0.75f, -0.5f };
        // append is given a stride of 1, so the same two frames go in either way, and both paths
        // must reuse slot 0 without allocating.
        if (bulk)
            history.append (left, right, 2, 1);
        else
            for (int k = 0; k < 2; ++k)
                history.push (left[k], right[k]);
        EXPECT_EQ (history.allocatedBlocks(), 2);
        float l = 0.0f, r = 0.0f;
        ASSERT_TRUE (history.readFrame (2 * block, l, r));
        EXPECT_EQ (l, 0.75f);
        ASSERT_TRUE (history.readFrame (2 * block + 1, l, r));
        EXPECT_EQ (l, 0.5f);
        EXPECT_EQ (r, -0.5f);
        EXPECT_EQ (history.oldestFrame(), block) << "block 0 now holds only the newest frames";

        // The refusal is still armed: a history that needs memory takes it.
        LayerHistory other;
        other.reset (block);
        other.push (0.5f, 0.5f);
        // The other history's first block is where the armed refusal lands, so zero allocated
        // blocks shows that reusing slot 0 did not use it up.
        EXPECT_EQ (other.allocatedBlocks(), 0) << (bulk ? "append" : "push");
    }
}

TEST (LayerHistory, RefusedBlockDropsTheFrameAsSilence)
{
    LayerHistory history;
    history.reset (block);
    platform::failNextAllocation();
    history.push (0.5f, 0.5f);
    // The refused frame still takes a position.
    EXPECT_EQ (history.writeCount(), 1);
    EXPECT_EQ (history.allocatedBlocks(), 0);

    history.push (0.25f, 0.25f); // the next frame gets its block
    EXPECT_EQ (history.allocatedBlocks(), 1);
    float left = 1.0f, right = 1.0f;
    ASSERT_TRUE (history.readFrame (0, left, right));
    // Frame 0 was dropped but now shares the block that frame 1 allocated, and it reads as zero
    // because the new block starts zeroed.
    EXPECT_EQ (left, 0.0f);
    ASSERT_TRUE (history.readFrame (1, left, right));
    EXPECT_EQ (left, 0.25f);
}

TEST (LayerHistory, TrimmingKeepsTheNewestFrames)
{
    LayerHistory history;
    history.reset (8 * block);

    const std::int64_t keep = 3 * block;
    pushSignal (history, keep);
    EXPECT_EQ (history.trimmableFrames (keep), 0) << "only the protected frames";

    pushSignal (history, block - 1);
    // With 4095 frames before the protected ones, no block ends in time, so nothing can be
    // trimmed.
    EXPECT_EQ (history.trimmableFrames (keep), 0) << "no whole block can go yet";

    pushSignal (history, 1);
    // At 4 * 4096 frames written, exactly block 0 lies before the protected 3 * 4096.
    EXPECT_EQ (history.trimmableFrames (keep), block);

    pushSignal (history, 2 * block + 100);
    const auto available = history.writeCount() - keep;
    // Here writeCount is 6 * 4096 + 100 = 24676, so 12388 frames may go, including the 100 past
    // block 3's start.
    EXPECT_EQ (history.trimmableFrames (keep), available);

    EXPECT_EQ (history.trimOldestBlock (available), LayerHistory::blockBytes);
    EXPECT_EQ (history.trimMark(), block);
    EXPECT_EQ (history.trimOldestBlock (available), LayerHistory::blockBytes);
    EXPECT_EQ (history.trimOldestBlock (available), LayerHistory::blockBytes);
    // Blocks 0, 1 and 2 end at or before 12288 and are freed, each returning blockBytes; block 3
    // would end at 16384, past 12388, so the call returns 0 and frees nothing.
    EXPECT_EQ (history.trimOldestBlock (available), 0) << "the next block ends past what may go";
    EXPECT_EQ (history.trimMark(), 3 * block);
    // Seven blocks were touched (six full and one partial), and three were freed.
    EXPECT_EQ (history.allocatedBlocks(), 4);
    EXPECT_EQ (history.trimmableFrames (keep), 0);

    float left = 0.0f, right = 0.0f;
    // The trim mark sits at 12288: the frame just before it is gone and the one at the mark still
    // reads.
    EXPECT_FALSE (history.readFrame (3 * block - 1, left, right));
    ASSERT_TRUE (history.readFrame (3 * block, left, right));
    EXPECT_EQ (left, signalAt (3 * block));
}

TEST (LayerHistory, TrimmingAWrappedRingNeverFreesTheNewestBlock)
{
    LayerHistory history;
    history.reset (4 * block);
    // With four slots, blocks 3 to 6 remain, and the partial block 6 sits in the slot that held
    // block 2.
    pushSignal (history, 6 * block + 10); // wrapped; the newest block is partly written

    const std::int64_t keep = block;
    const auto available = history.writeCount() - keep;
    // Repeats until trimOldestBlock frees nothing more; the reads below then show that neither the
    // newest frame nor the oldest protected frame, 20490, lost its block.
    while (history.trimOldestBlock (available) > 0)
    {
    }

    float left = 0.0f, right = 0.0f;
    const auto newest = history.writeCount() - 1;
    ASSERT_TRUE (history.readFrame (newest, left, right));
    EXPECT_EQ (left, signalAt (newest));
    ASSERT_TRUE (history.readFrame (newest - keep + 1, left, right));
    EXPECT_EQ (left, signalAt (newest - keep + 1));
}

TEST (LayerHistory, TrimmingSkipsUnallocatedBlocks)
{
    LayerHistory history;
    history.reset (8 * block);
    for (std::int64_t i = 0; i < 2 * block; ++i)
        history.push (0.0f, 0.0f); // two silent blocks
    pushSignal (history, 4 * block);

    // Blocks 0 and 1 were silent and have no memory, so the call passes over them and frees block
    // 2, the first allocated one; one call frees at most one block.
    EXPECT_EQ (history.trimOldestBlock (history.writeCount() - block), LayerHistory::blockBytes);
    EXPECT_EQ (history.trimMark(), 3 * block);
    EXPECT_EQ (history.allocatedBlocks(), 3);
}
TEST (LayerHistory, RewindForgetsTheNewestFramesAndWritesThereAgain)
{
    struct Case
    {
        const char* what;
        std::int64_t capacity, written, rewindTo;
        std::int64_t writeCount, oldest;
    };
    // Rewind clamps its target to between 0 and writeCount. In the last case, the slot of frames 0
    // to 4095 holds 8192 to 8999, so the oldest readable frame stays at 4096.
    const Case cases[] = {
        { "within the newest block", 3 * block, 5000, 4500, 4500, 0 },
        { "back across a block boundary", 3 * block, 9000, 7000, 7000, 0 },
        { "not below zero", 3 * block, 100, -5, 0, 0 },
        { "not beyond the write position", 3 * block, 100, 500, 100, 0 },
        // Two blocks written to 9000: the slot of frames 0 … 4095 now holds 8192 … 8999, so
        // those frames do not come back when the history goes back to 8000.
        { "frames whose slot was reused stay gone", 2 * block, 9000, 8000, 8000, block },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LayerHistory history;
        history.reset (c.capacity);
        pushSignal (history, c.written);
        history.rewind (c.rewindTo);

        EXPECT_EQ (history.writeCount(), c.writeCount);
        EXPECT_EQ (history.oldestFrame(), c.oldest);
        float l = 0.0f, r = 0.0f;
        EXPECT_FALSE (history.readFrame (c.writeCount, l, r)) << "the forgotten frames are gone";
        // Skipped for the case rewound to 0, where nothing is readable.
        if (c.writeCount > c.oldest)
        {
            EXPECT_TRUE (history.readFrame (c.writeCount - 1, l, r));
            EXPECT_EQ (l, signalAt (c.writeCount - 1));
            EXPECT_TRUE (history.readFrame (c.oldest, l, r));
            EXPECT_EQ (l, signalAt (c.oldest));
        }

        // Writing goes on from the rewound position, across the block that was ahead.
        history.push (-7.0f, 7.0f);
        EXPECT_TRUE (history.readFrame (c.writeCount, l, r));
        EXPECT_EQ (l, -7.0f);
        // Pushing one more block carries writing past the rewound block's end, so the block that
        // lay ahead is written afresh.
        pushSignal (history, block);
        EXPECT_TRUE (history.readFrame (c.writeCount + block, l, r));
        EXPECT_EQ (l, signalAt (c.writeCount + block));
    }
}

TEST (LayerHistory, RewindBelowWhatWasReadableLeavesNothingReadable)
{
    LayerHistory history;
    history.reset (2 * block);
    pushSignal (history, 5 * block);
    // A two-block ring after 5 * 4096 frames holds only frames 12288 onward, so the target 8192
    // lies below all of them.
    history.rewind (2 * block); // long gone

    EXPECT_EQ (history.writeCount(), 2 * block);
    // The oldest frame moves up to the new write position, leaving an empty readable range.
    EXPECT_EQ (history.oldestFrame(), 2 * block);
    float l = 0.0f, r = 0.0f;
    EXPECT_FALSE (history.readFrame (2 * block - 1, l, r));
    EXPECT_FALSE (history.readFrame (block, l, r));
}

TEST (LayerHistory, AppendingARunIsPushingItsFramesOneByOne)
{
    // Runs that start mid-block, cross blocks and the ring's wrap, begin or lie in silence (below
    // 1e-7, so not exactly 0), read forwards or backwards, and meet a refused block.
    std::vector<float> left (3 * block), right (3 * block);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // The quiet ranges, samples 101 to 4995 and 8198 to 12191, hold 5e-8, which both histories
        // must treat as silence.
        const bool quiet = (i > 100 && i < block + 900) || (i > 2 * block + 5 && i < 2 * block + 4000);
        left[i] = quiet ? 5.0e-8f : signalAt ((std::int64_t) i);
        right[i] = quiet ? -5.0e-8f : -signalAt ((std::int64_t) i);
    }

    struct Run
    {
        std::int64_t from, count, stride;
        bool refuseBlock;
    };
    // A stride of -1 reads the source backwards from `from`, so { 3 * block - 1, 2 * block, -1 }
    // reads samples 12287 down to 4096; the total of runs wraps the three-block ring several
    // times.
    const Run runs[] = { { 0, 37, 1, false }, { 37, block, 1, false }, { 150, 2 * block, 1, true }, { 3 * block - 1, 2 * block, -1, false }, { block + 10, 500, 1, false }, { 2 * block, 2 * block, -1, true } };

    LayerHistory appended, pushed;
    appended.reset (3 * block);
    pushed.reset (3 * block);
    for (const auto& run : runs)
    {
        // The refusal is armed separately for each history, so both meet a refused block at the
        // same point of the run.
        if (run.refuseBlock)
            platform::failNextAllocation();
        appended.append (left.data() + run.from, right.data() + run.from, run.count, run.stride);
        if (run.refuseBlock)
            platform::failNextAllocation();
        for (std::int64_t k = 0; k < run.count; ++k)
            pushed.push (left[(std::size_t) (run.from + k * run.stride)], right[(std::size_t) (run.from + k * run.stride)]);

        ASSERT_EQ (appended.writeCount(), pushed.writeCount());
        ASSERT_EQ (appended.allocatedBlocks(), pushed.allocatedBlocks());
        ASSERT_EQ (appended.oldestFrame(), pushed.oldestFrame());
        for (auto p = pushed.oldestFrame(); p < pushed.writeCount(); ++p)
        {
            // The two sides start from different values, so a read that leaves its outputs unset
            // shows up as a mismatch.
            float al = 0.0f, ar = 0.0f, pl = 1.0f, pr = 1.0f;
            ASSERT_EQ (appended.readFrame (p, al, ar), pushed.readFrame (p, pl, pr));
            ASSERT_EQ (al, pl) << "frame " << p;
            ASSERT_EQ (ar, pr) << "frame " << p;
        }
    }
}
} // namespace zarn
