/*
 * Checks that the counter sees every operator form, only on the calling thread, and only while a
 * scope lives, including scopes nested inside each other.
 */
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace zarn::test
{
namespace
{
struct alignas (64) CacheLine
{
    float values[16];
};
} // namespace

TEST (AllocationCounter, CountsEveryFormOnThisThreadOnly)
{
    ScopedAllocationCounter counter;

    auto plain = std::make_unique<int> (1);
    auto array = std::make_unique<int[]> (8);
    auto aligned = std::make_unique<CacheLine>();
    auto* noThrow = new (std::nothrow) int (2);
    EXPECT_EQ (counter.allocations(), 4);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (aligned.get()) % 64, 0u);

    // The vector is allocated on the other thread, whose own counts have no active scope.
    std::thread other ([]
                       { std::vector<int> elsewhere (100); });
    other.join();
    const auto afterThread = counter.allocations();

    plain.reset();
    array.reset();
    aligned.reset();
    ::operator delete (noThrow, std::nothrow);
    EXPECT_EQ (counter.deallocations(), 4);
    EXPECT_EQ (afterThread, 5) << "the thread's start record is made here; its own vector is not counted";
}

TEST (AllocationCounter, CountsNothingOutsideAScopeAndNests)
{
    // Allocated before any scope, and freed after outer ends, so it never counts.
    auto before = std::make_unique<int> (0);
    ScopedAllocationCounter outer;
    {
        ScopedAllocationCounter inner;
        std::vector<int> values (10);
        EXPECT_EQ (inner.allocations(), 1);
    }
    // The outer scope started first, so it also counts the vector allocated and freed inside the
    // inner one.
    EXPECT_EQ (outer.allocations(), 1);
    EXPECT_EQ (outer.deallocations(), 1);
    EXPECT_EQ (outer.total(), 2);
}
} // namespace zarn::test
