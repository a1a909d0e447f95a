#pragma once

#include <cstdint>

namespace zarn::test
{
/** Counts the heap allocations and frees that the calling thread makes through the global
    operator new and delete (every form: plain, array, nothrow, sized, aligned) while the scope
    lives. The test programs that link AllocationCounter.cpp replace those operators with
    counting versions; outside every scope they count nothing. Scopes may nest, and each thread
    counts only its own calls.

    Use it to show that code meant for the audio thread allocates and frees nothing:

        zarn::test::ScopedAllocationCounter counter;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (counter.total(), 0);

    C allocation functions (malloc and friends) are not counted. */
class ScopedAllocationCounter final
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    /** Allocations by this thread since the scope began. */
    [[nodiscard]] std::int64_t allocations() const noexcept;

    /** Frees (of non-null pointers) by this thread since the scope began. */
    [[nodiscard]] std::int64_t deallocations() const noexcept;

    [[nodiscard]] std::int64_t total() const noexcept { return allocations() + deallocations(); }

private:
    std::int64_t allocationsAtStart = 0;
    std::int64_t deallocationsAtStart = 0;
};
} // namespace zarn::test
