#pragma once

#include "memory/SampleBuffer.h"

#include <cstddef>
#include <memory>

namespace zarn
{
/** The audio of one take or rendition of a loop: two channels. The tape engine, the worker
    and its pool jobs share it through shared pointers made by makeLayerAudio; whichever thread
    drops the last reference, the audio thread included, hands the block to the memory reaper
    instead of freeing it (see MemoryReaper).

    The shared pointer's control block lives inside the block itself, so dropping the last
    reference neither allocates nor frees anything on the dropping thread. The block is
    released when the control block goes, that is when the last shared and weak pointer are
    gone: a weak pointer keeps the samples allocated. */
struct LayerAudio final
{
    LayerAudio() noexcept = default;
    LayerAudio (const LayerAudio&) = delete;
    LayerAudio& operator= (const LayerAudio&) = delete;

    SampleBuffer left;          // channel 0
    SampleBuffer right;         // channel 1
    LayerAudio* next = nullptr; // link in the reaper's hand-over list; null when not handed over

    /** Room for the control block of the one shared pointer that owns this block. */
    static constexpr std::size_t controlBlockBytes = 64;
    alignas (std::max_align_t) std::byte controlBlockSpace[controlBlockBytes] {};
};

/** A new, empty LayerAudio (no storage in either channel) owned by a shared pointer that
    releases it through releaseLayerAudio. The owners size the channels afterwards.
    Throws std::bad_alloc. Never call it on the audio thread. */
[[nodiscard]] std::shared_ptr<LayerAudio> makeLayerAudio();

/** Releases a block whose last owner went: hands it to the memory reaper while one runs (one
    compare-and-swap; no lock, no allocation), or frees it at once on the calling thread when
    none does. Any thread. */
void releaseLayerAudio (LayerAudio* block) noexcept;

/** Frees a block at once: each channel's storage (pages of 1 MiB and more back to the system),
    then the block. Never on the audio thread. */
void freeLayerAudio (LayerAudio* block) noexcept;
} // namespace zarn
