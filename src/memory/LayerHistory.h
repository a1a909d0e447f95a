#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zarn
{
/** Every sample a layer's write head passed, as a ring of 4096-frame blocks that are allocated
    only when a frame that is not silence falls into them, so silent stretches cost no memory.

    Frame p lives in block (p / 4096) mod (number of blocks). Touched only by the worker's job
    that holds the tape. */
class LayerHistory final
{
public:
    static constexpr std::int64_t blockFrames = 4096;
    static constexpr std::int64_t blockBytes = blockFrames * 2 * static_cast<std::int64_t> (sizeof (float));

    /** Frames at or below this level count as silence and allocate no block. */
    static constexpr float silenceLevel = 1.0e-7f;

    LayerHistory() = default;
    LayerHistory (LayerHistory&&) noexcept = default;
    LayerHistory& operator= (LayerHistory&&) noexcept = default;

    /** A new, empty history of at least capacityFrames frames (a whole number of blocks, one at
        least). Throws std::bad_alloc and leaves the history as it was when the block list
        cannot be had. */
    void reset (std::int64_t capacityFrames);

    /** Appends one frame. A block that cannot be allocated drops the frame as silence. Never throws. */
    void push (float left, float right) noexcept;

    /** Appends count frames, the k-th from left[k × stride] and right[k × stride] (stride 1 or
        −1): the same as push for each in turn, a block at a time. Never throws. */
    void append (const float* left, const float* right, std::int64_t count, std::int64_t stride) noexcept;

    /** Forgets the frames from position frames on, so that the next push writes there again:
        a layer re-cut at a grid line drops what its head wrote past the line. Frames that were
        not readable before stay unreadable. A position outside 0 … writeCount() is clamped. */
    void rewind (std::int64_t frames) noexcept;

    /** The oldest frame still held: frames before it left the ring, were trimmed, or share
        their block with the newest frames. */
    [[nodiscard]] std::int64_t oldestFrame() const noexcept;

    /** Reads frame p into left and right: silence for a frame in an unallocated block.
        Returns false (and silence) when p is not readable. */
    bool readFrame (std::int64_t p, float& left, float& right) const noexcept;

    /** Frames that trimming may give up, keeping the newest keepFrames (the loop length plus
        1.25 s); 0 until at least the next whole block can go. */
    [[nodiscard]] std::int64_t trimmableFrames (std::int64_t keepFrames) const noexcept;

    /** Gives up history from the oldest frame on, a block at a time, up to available (a frame
        position): moves the trim mark past each block and frees the first allocated block it
        meets. Returns the bytes freed (one block or none). */
    std::int64_t trimOldestBlock (std::int64_t available) noexcept;

    [[nodiscard]] std::int64_t capacity() const noexcept { return capacityFrames; }
    [[nodiscard]] std::int64_t writeCount() const noexcept { return framesWritten; }
    [[nodiscard]] std::int64_t trimMark() const noexcept { return trimPosition; }
    [[nodiscard]] std::int32_t allocatedBlocks() const noexcept { return blocksAllocated; }
    [[nodiscard]] std::int64_t numBlocks() const noexcept { return static_cast<std::int64_t> (blocks.size()); }

private:
    struct BlockRelease
    {
        void operator() (float* block) const noexcept;
    };
    using Block = std::unique_ptr<float[], BlockRelease>;

    [[nodiscard]] Block& slotFor (std::int64_t frame) noexcept;

    /** The slot's block when the frame at offset in it enters the slot again (offset 0): its
        frames leave the ring, and the block is kept for the frames that follow. Otherwise none. */
    [[nodiscard]] Block leave (Block& slot, std::int64_t offset) noexcept;

    /** A block for the first sound in a slot, at offset: the spare with the frames before offset
        zeroed, or a new, all zero one (null when refused). */
    [[nodiscard]] static Block freshBlock (Block& spare, std::int64_t offset) noexcept;
    [[nodiscard]] const Block& slotFor (std::int64_t frame) const noexcept;

    std::vector<Block> blocks;
    std::int64_t capacityFrames = 0;
    std::int64_t framesWritten = 0;
    std::int64_t trimPosition = 0;
    std::int32_t blocksAllocated = 0;
};
} // namespace zarn
