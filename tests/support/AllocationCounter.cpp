/*
 * Replaces every global operator new and delete with versions that take memory from malloc or
 * aligned_alloc, release it with free, and count successes and non-null frees on the calling
 * thread while a ScopedAllocationCounter lives there. Each scope snapshots the thread's running
 * totals and reports the growth since, so nested scopes each see everything after their own start.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
/** Per thread; constant-initialised, so reading it never allocates. */
struct ThreadCounts
{
    // How many scopes are alive on this thread; nothing is counted while it is zero.
    int activeScopes;
    std::int64_t allocations;
    std::int64_t deallocations;
};

thread_local ThreadCounts threadCounts {};

void noteAllocation() noexcept
{
    if (threadCounts.activeScopes > 0)
        ++threadCounts.allocations;
}

void noteDeallocation (void* pointer) noexcept
{
    // Deleting null does nothing, so it is not counted as a free.
    if (pointer != nullptr && threadCounts.activeScopes > 0)
        ++threadCounts.deallocations;
}

void* tryAllocate (std::size_t size, std::size_t alignment) noexcept
{
    // Asking for at least one byte keeps a zero-size new from being mistaken for a failure, since
    // malloc (0) may return null.
    size = std::max<std::size_t> (size, 1);
    // Alignments up to max_align_t are already met by malloc.
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);

    // aligned_alloc wants a size that is a multiple of the alignment.
    const auto rounded = (size + alignment - 1) / alignment * alignment;
    // For example, 100 bytes at alignment 64 round up to 128.
    return std::aligned_alloc (alignment, rounded);
}

void* allocate (std::size_t size, std::size_t alignment)
{
    // Each failure calls the installed new-handler, which may release memory so the next try
    // succeeds, or may throw; with no handler the loop ends in bad_alloc.
    for (;;)
    {
        if (auto* pointer = tryAllocate (size, alignment))
        {
            // Only successful allocations are counted.
            noteAllocation();
            return pointer;
        }

        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* allocateNoThrow (std::size_t size, std::size_t alignment) noexcept
{
    // This also catches whatever a new-handler throws, so the nothrow forms return null instead.
    try
    {
        return allocate (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void deallocate (void* pointer) noexcept
{
    noteDeallocation (pointer);
    // free takes memory from both malloc and aligned_alloc, so every delete form ends here
    // whatever its size or alignment arguments.
    std::free (pointer);
}

constexpr std::size_t plain = alignof (std::max_align_t);

std::size_t toSize (std::align_val_t alignment) noexcept
{
    return static_cast<std::size_t> (alignment);
}
} // namespace

namespace zarn::test
{
// Snapshots the totals before counting starts, so the accessors report only what follows.
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : allocationsAtStart (threadCounts.allocations),
      deallocationsAtStart (threadCounts.deallocations)
{
    ++threadCounts.activeScopes;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    // The totals are never reset, so an enclosing scope still sees everything counted during this
    // one.
    --threadCounts.activeScopes;
}

std::int64_t ScopedAllocationCounter::allocations() const noexcept
{
    // For example, totals of 7 at the start and 10 now give 3.
    return threadCounts.allocations - allocationsAtStart;
}

std::int64_t ScopedAllocationCounter::deallocations() const noexcept
{
    return threadCounts.deallocations - deallocationsAtStart;
}
} // namespace zarn::test

//==============================================================================
// The replaced global operators.
void* operator new (std::size_t size)
{
    return allocate (size, plain);
}
void* operator new[] (std::size_t size)
{
    return allocate (size, plain);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow (size, plain);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow (size, plain);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocate (size, toSize (alignment));
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocate (size, toSize (alignment));
}
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateNoThrow (size, toSize (alignment));
}
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateNoThrow (size, toSize (alignment));
}

void operator delete (void* pointer) noexcept
{
    deallocate (pointer);
}
void operator delete[] (void* pointer) noexcept
{
    deallocate (pointer);
}
void operator delete (void* pointer, const std::nothrow_t&) noexcept
{
    deallocate (pointer);
}
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept
{
    deallocate (pointer);
}
void operator delete (void* pointer, std::size_t) noexcept
{
    deallocate (pointer);
}
void operator delete[] (void* pointer, std::size_t) noexcept
{
    deallocate (pointer);
}
void operator delete (void* pointer, std::align_val_t) noexcept
{
    deallocate (pointer);
}
void operator delete[] (void* pointer, std::align_val_t) noexcept
{
    deallocate (pointer);
}
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    deallocate (pointer);
}
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    deallocate (pointer);
}
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept
{
    deallocate (pointer);
}
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept
{
    deallocate (pointer);
}
