#include "memory/LayerHistory.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>

namespace zarn
{
void LayerHistory::BlockRelease::operator() (float* block) const noexcept
{
    platform::releaseBlock (block, static_cast<std::size_t> (blockBytes));
}

void LayerHistory::reset (std::int64_t frames)
{
    const auto count = std::max<std::int64_t> (1, (frames + blockFrames - 1) / blockFrames);
    std::vector<Block> fresh (static_cast<std::size_t> (count));

    // The old blocks go with the old list once the new one is in place.
    blocks.swap (fresh);
    capacityFrames = count * blockFrames;
    framesWritten = 0;
    trimPosition = 0;
    blocksAllocated = 0;
}

LayerHistory::Block& LayerHistory::slotFor (std::int64_t frame) noexcept
{
    return blocks[static_cast<std::size_t> ((frame / blockFrames) % numBlocks())];
}

const LayerHistory::Block& LayerHistory::slotFor (std::int64_t frame) const noexcept
{
    return blocks[static_cast<std::size_t> ((frame / blockFrames) % numBlocks())];
}

LayerHistory::Block LayerHistory::leave (Block& slot, std::int64_t offset) noexcept
{
    if (offset != 0 || slot == nullptr)
        return {};
    --blocksAllocated;
    return std::move (slot);
}

LayerHistory::Block LayerHistory::freshBlock (Block& spare, std::int64_t offset) noexcept
{
    // A block that just left is what a new one would be once the silence before offset is
    // zeroed; taking it again spares the heap a free and an allocation, and the system the page
    // faults of fresh memory, every 4096 frames of every layer that plays. What it holds from
    // offset on is never read: those frames are written before they count as written.
    if (spare != nullptr)
    {
        std::fill_n (spare.get(), static_cast<std::size_t> (offset * 2), 0.0f);
        return std::move (spare);
    }
    return Block (static_cast<float*> (platform::allocateZeroed (static_cast<std::size_t> (blockBytes))));
}

void LayerHistory::push (float left, float right) noexcept
{
    if (blocks.empty())
        return;

    const auto p = framesWritten;
    const auto offset = p % blockFrames;
    auto& slot = slotFor (p);

    // Entering a block again: it holds the frames of one full capacity ago, which leave now.
    Block spare = leave (slot, offset);

    if (slot == nullptr)
    {
        if (std::abs (left) <= silenceLevel && std::abs (right) <= silenceLevel)
        {
            ++framesWritten;
            return;
        }

        slot = freshBlock (spare, offset);
        if (slot == nullptr)
        {
            ++framesWritten; // no memory: the frame is kept as silence
            return;
        }
        ++blocksAllocated;
    }

    slot[static_cast<std::size_t> (offset * 2)] = left;
    slot[static_cast<std::size_t> (offset * 2 + 1)] = right;
    ++framesWritten;
}

void LayerHistory::append (const float* left, const float* right, std::int64_t count, std::int64_t stride) noexcept
{
    if (blocks.empty())
        return;

    const auto silent = [] (float l, float r)
    { return std::abs (l) <= silenceLevel && std::abs (r) <= silenceLevel; };

    while (count > 0)
    {
        const auto offset = framesWritten % blockFrames;
        auto& slot = slotFor (framesWritten);
        Block spare = leave (slot, offset);

        auto inBlock = std::min (count, blockFrames - offset);
        if (slot == nullptr)
        {
            // Silence before the block's first sound costs nothing; that frame allocates it.
            std::int64_t quiet = 0;
            while (quiet < inBlock && silent (left[quiet * stride], right[quiet * stride]))
                ++quiet;
            framesWritten += quiet;
            left += quiet * stride;
            right += quiet * stride;
            count -= quiet;
            if (quiet == inBlock)
                continue;

            slot = freshBlock (spare, framesWritten % blockFrames);
            if (slot == nullptr)
            {
                ++framesWritten; // no memory: the frame is kept as silence
                left += stride;
                right += stride;
                --count;
                continue;
            }
            ++blocksAllocated;
            inBlock -= quiet;
        }

        auto* frame = slot.get() + static_cast<std::size_t> ((framesWritten % blockFrames) * 2);
        for (std::int64_t k = 0; k < inBlock; ++k)
        {
            frame[2 * k] = left[k * stride];
            frame[2 * k + 1] = right[k * stride];
        }
        framesWritten += inBlock;
        left += inBlock * stride;
        right += inBlock * stride;
        count -= inBlock;
    }
}

void LayerHistory::rewind (std::int64_t frames) noexcept
{
    // Blocks entered after that position reused the slots of older frames: those must not
    // come back, so the trim mark keeps what was readable as the floor.
    const auto target = std::clamp<std::int64_t> (frames, 0, framesWritten);
    trimPosition = std::min (target, oldestFrame());
    framesWritten = target;
}

std::int64_t LayerHistory::oldestFrame() const noexcept
{
    if (framesWritten == 0 || blocks.empty())
        return std::max<std::int64_t> (0, trimPosition);

    // The slots hold the newest numBlocks() blocks up to the one of the newest frame. While
    // that block is only partly written, the older frames that shared its slot are gone,
    // although they lie within one capacity of the write position.
    const auto newestBlock = (framesWritten - 1) / blockFrames;
    const auto oldestIntact = std::max<std::int64_t> (0, (newestBlock - numBlocks() + 1) * blockFrames);
    return std::max ({ framesWritten - capacityFrames, trimPosition, oldestIntact });
}

bool LayerHistory::readFrame (std::int64_t p, float& left, float& right) const noexcept
{
    left = 0.0f;
    right = 0.0f;

    if (blocks.empty() || p < oldestFrame() || p >= framesWritten)
        return false;

    if (const auto& slot = slotFor (p); slot != nullptr)
    {
        const auto offset = static_cast<std::size_t> (p % blockFrames);
        left = slot[offset * 2];
        right = slot[offset * 2 + 1];
    }
    return true;
}

std::int64_t LayerHistory::trimmableFrames (std::int64_t keepFrames) const noexcept
{
    if (blocksAllocated == 0 || blocks.empty())
        return 0;

    const auto oldest = oldestFrame();
    const auto spare = framesWritten - keepFrames;
    const auto firstBoundary = (oldest / blockFrames) * blockFrames + blockFrames;
    return spare < firstBoundary ? 0 : spare - oldest;
}

std::int64_t LayerHistory::trimOldestBlock (std::int64_t available) noexcept
{
    if (blocks.empty())
        return 0;

    for (auto block = oldestFrame() / blockFrames;; ++block)
    {
        const auto blockEnd = (block + 1) * blockFrames;
        if (blockEnd > available)
            return 0;

        trimPosition = blockEnd;
        if (auto& slot = slotFor (block * blockFrames); slot != nullptr)
        {
            slot.reset();
            --blocksAllocated;
            return blockBytes;
        }
    }
}
} // namespace zarn
