#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace zarn
{
/** Thrown when the operating system refuses storage for samples. */
class SampleAllocationFailure final : public std::bad_alloc
{
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

/** Storage for count floats, zero-filled; nullptr for a count of 0. Storage of 1 MiB or more
    is whole pages from the operating system (and counted in largeBlockBytesInUse), smaller
    storage comes from the heap. Throws SampleAllocationFailure when the memory cannot be had.
    Never call it on the audio thread. */
[[nodiscard]] float* allocateSamples (std::uint64_t count);

/** Gives back storage from allocateSamples; capacity must be the count it was allocated with.
    Accepts nullptr. Never call it on the audio thread. */
void releaseSamples (float* storage, std::uint64_t capacity) noexcept;

/** Bytes held in sample storage of 1 MiB and more, process-wide. Any thread. */
[[nodiscard]] std::int64_t largeBlockBytesInUse() noexcept;

/** Bytes held in sample storage of every size, process-wide: loop audio, renditions and the
    strategies' buffers, not the layers' histories. Any thread. */
[[nodiscard]] std::int64_t sampleBytesInUse() noexcept;

/** A growable vector of float samples whose storage comes from allocateSamples. One channel
    of a LayerAudio, or a buffer of a rendition.

    Not thread-safe: one thread changes it at a time. Its storage is freed on the thread that
    calls release() or destroys it, so a buffer the audio thread may drop lives in a LayerAudio,
    whose release goes through the memory reaper. */
class SampleBuffer final
{
public:
    SampleBuffer() noexcept = default;
    ~SampleBuffer();

    SampleBuffer (SampleBuffer&& other) noexcept;
    SampleBuffer& operator= (SampleBuffer&& other) noexcept;
    SampleBuffer (const SampleBuffer&) = delete;
    SampleBuffer& operator= (const SampleBuffer&) = delete;

    /** The size becomes count and every element is 0, also when shrinking. Grows the capacity
        by at least half when it must grow. Throws std::bad_alloc and leaves the buffer as it
        was when the storage cannot be had. */
    void resize (std::uint64_t count);

    /** The size becomes count and the elements a copy of source[0..count). The source may lie
        inside this buffer's own storage. Throws std::bad_alloc and leaves the buffer as it was
        when the storage cannot be had. */
    void assign (const float* source, std::uint64_t count);

    /** Treats the samples as one turn of a loop and resamples them to newLength samples with
        the windowed-sinc kernel (reading around the loop's ends), for a change of sample rate.
        A buffer with no samples becomes newLength zeros. Builds the kernel for the step;
        allocates, never on the audio thread. Throws std::bad_alloc and leaves the buffer as it
        was when memory cannot be had. */
    void resampleLoop (std::uint64_t newLength);

    /** Frees the storage; the buffer becomes empty with no capacity. */
    void release() noexcept;

    [[nodiscard]] float* data() noexcept { return storage; }
    [[nodiscard]] const float* data() const noexcept { return storage; }
    [[nodiscard]] std::uint64_t size() const noexcept { return used; }
    [[nodiscard]] std::uint64_t capacity() const noexcept { return reserved; }
    [[nodiscard]] bool empty() const noexcept { return used == 0; }

    float& operator[] (std::uint64_t index) noexcept { return storage[index]; }
    float operator[] (std::uint64_t index) const noexcept { return storage[index]; }

private:
    /** The capacity to allocate for count floats; throws when no such count can exist. */
    [[nodiscard]] std::uint64_t grownCapacity (std::uint64_t count) const;

    float* storage = nullptr;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
};
} // namespace zarn
