/*
 * Checks the process-wide memory budget: the default budget taken from physical memory, the margin
 * derived from a budget, and the trim request that bytes in use beyond budget plus margin produce.
 * BudgetFixture puts back the budget and the bytes-in-use count that a test changes.
 */
#include "memory/MemoryBudget.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarn
{
namespace
{
constexpr std::int64_t mebibyte = MemoryBudget::bytesPerMegabyte;

/** Restores the process-wide values a test changes. */
struct BudgetFixture : ::testing::Test
{
    void TearDown() override
    {
        // addBytesInUse takes a delta, so adding the difference returns the count to its earlier
        // value.
        MemoryBudget::addBytesInUse (bytesBefore - MemoryBudget::bytesInUse());
        MemoryBudget::setBudgetMegabytes (budgetBefore / mebibyte);
    }

    const std::int64_t budgetBefore = MemoryBudget::budgetBytes();
    const std::int64_t bytesBefore = MemoryBudget::bytesInUse();
};
} // namespace

TEST (MemoryBudget, DefaultIsAQuarterOfPhysicalMemoryAndAtLeastOneGibibyte)
{
    // For example, 16 GiB of physical memory gives 16385 / 4 = 4096 MiB, and 2 GiB gives 512,
    // which is raised to the 1024 floor.
    const auto physicalMegabytes = static_cast<std::int64_t> (platform::physicalMemoryBytes() / mebibyte) + 1;
    const auto expected = std::max<std::int64_t> (1024, physicalMegabytes / 4) * mebibyte;
    EXPECT_EQ (MemoryBudget::defaultBudgetBytes(), expected);
    EXPECT_GE (MemoryBudget::defaultBudgetBytes(), 1024 * mebibyte);
}

TEST (MemoryBudget, MarginIsABudgetSixtyFourthUpToEightMebibytes)
{
    // 1024 / 64 = 16 MiB is capped at 8, 256 / 64 = 4 stays under the cap, and 1 MiB gives 16 KiB.
    EXPECT_EQ (MemoryBudget::marginBytes (1024 * mebibyte), 8 * mebibyte);
    EXPECT_EQ (MemoryBudget::marginBytes (256 * mebibyte), 4 * mebibyte);
    EXPECT_EQ (MemoryBudget::marginBytes (mebibyte), mebibyte / 64);
}

TEST_F (BudgetFixture, TrimRequestAsksForTheExcessPlusTheMargin)
{
    MemoryBudget::setBudgetMegabytes (0);
    EXPECT_EQ (MemoryBudget::budgetBytes(), mebibyte) << "at least 1 MiB";

    MemoryBudget::setBudgetMegabytes (64);
    const auto budget = 64 * mebibyte;
    const auto margin = mebibyte; // 64 MiB / 64

    // This sets bytes in use to exactly budget plus margin, the largest amount that asks for no
    // trim.
    MemoryBudget::addBytesInUse (budget + margin - MemoryBudget::bytesInUse());
    EXPECT_EQ (MemoryBudget::trimRequestBytes(), 0) << "within the margin";

    MemoryBudget::addBytesInUse (1);
    // One byte over asks for the excess (margin + 1) plus a further margin.
    EXPECT_EQ (MemoryBudget::trimRequestBytes(), margin + 1 + margin);
}
} // namespace zarn
