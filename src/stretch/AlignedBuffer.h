#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace zarn
{
/** A fixed-size array of trivially copyable values on a 64-byte boundary, so that the FFT's
    SIMD code may read and write it directly. Sized once (off the audio thread); the contents
    start at zero. */
template <typename Value>
class AlignedBuffer final
{
public:
    static constexpr std::size_t alignment = 64;

    AlignedBuffer() = default;

    explicit AlignedBuffer (std::size_t count) { allocate (count); }

    /** Replaces the contents by count zeros. Allocates: never on the audio thread. */
    void allocate (std::size_t count)
    {
        storage.reset();
        size = 0;
        if (count == 0)
            return;

        const std::size_t bytes = ((count * sizeof (Value) + alignment - 1) / alignment) * alignment;
        void* block = std::aligned_alloc (alignment, bytes);
        if (block == nullptr)
            throw std::bad_alloc();

        std::memset (block, 0, bytes);
        storage.reset (static_cast<Value*> (block));
        size = count;
    }

    /** Sets every element to zero. */
    void clear() noexcept
    {
        if (size > 0)
            std::memset (static_cast<void*> (storage.get()), 0, size * sizeof (Value));
    }

    [[nodiscard]] Value* data() noexcept { return storage.get(); }
    [[nodiscard]] const Value* data() const noexcept { return storage.get(); }
    [[nodiscard]] std::size_t count() const noexcept { return size; }

    Value& operator[] (std::size_t index) noexcept { return storage[index]; }
    const Value& operator[] (std::size_t index) const noexcept { return storage[index]; }

private:
    struct FreeBlock
    {
        void operator() (Value* block) const noexcept { std::free (block); }
    };

    std::unique_ptr<Value[], FreeBlock> storage;
    std::size_t size = 0;
};
} // namespace zarn
