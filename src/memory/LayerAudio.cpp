#include "memory/LayerAudio.h"

#include "memory/MemoryReaper.h"

#include <new>
#include <type_traits>

namespace zarn
{
namespace
{
/** The shared pointer's own release does nothing to the block: the block is handed over when
    the control block is deallocated, which is the last thing the shared pointer touches. */
struct KeepBlock
{
    void operator() (LayerAudio*) const noexcept {}
};

/** Places the control block in the LayerAudio's reserved space and, when the shared pointer
    gives that space back, releases the whole block. */
template <typename T>
struct ControlBlockPlacement
{
    using value_type = T;

    explicit ControlBlockPlacement (LayerAudio* owner) noexcept
        : block (owner) {}

    template <typename U>
    ControlBlockPlacement (const ControlBlockPlacement<U>& other) noexcept
        : block (other.block) {}

    T* allocate (std::size_t count)
    {
        static_assert (sizeof (T) <= LayerAudio::controlBlockBytes, "grow LayerAudio::controlBlockBytes");
        static_assert (alignof (T) <= alignof (std::max_align_t));
        if (count != 1)
            throw std::bad_alloc();
        return reinterpret_cast<T*> (block->controlBlockSpace);
    }

    void deallocate (T*, std::size_t) noexcept
    {
        releaseLayerAudio (block);
    }

    template <typename U>
    bool operator== (const ControlBlockPlacement<U>& other) const noexcept { return block == other.block; }

    template <typename U>
    bool operator!= (const ControlBlockPlacement<U>& other) const noexcept { return block != other.block; }

    LayerAudio* block;
};
} // namespace

std::shared_ptr<LayerAudio> makeLayerAudio()
{
    auto* block = std::make_unique<LayerAudio>().release();

    try
    {
        return std::shared_ptr<LayerAudio> (block, KeepBlock {}, ControlBlockPlacement<LayerAudio> { block });
    }
    catch (...)
    {
        releaseLayerAudio (block);
        throw;
    }
}

void releaseLayerAudio (LayerAudio* block) noexcept
{
    if (block == nullptr)
        return;

    if (! MemoryReaper::handOver (block))
        freeLayerAudio (block);
}

void freeLayerAudio (LayerAudio* block) noexcept
{
    if (block == nullptr)
        return;

    std::unique_ptr<LayerAudio> owned (block);
    owned->right.release();
    owned->left.release();
}
} // namespace zarn
