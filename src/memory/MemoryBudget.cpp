/*
 * Holds in atomics the process-wide history budget, the history bytes all instances report, and
 * the time of the last trim request. trimRequestBytes asks for the excess plus the margin, so a
 * trim lands below the budget rather than on it.
 */
#include "memory/MemoryBudget.h"

#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace zarn
{
namespace
{
constexpr std::int64_t minimumDefaultMegabytes = 1024;
constexpr std::int64_t maximumMarginBytes = 8 * MemoryBudget::bytesPerMegabyte;
constexpr double noTrimRequestYetMs = -1.0e9;

std::atomic<std::int64_t>& budgetCell() noexcept
{
    // A function-local static, so the default comes from physical memory on the first call.
    static std::atomic<std::int64_t> budget { MemoryBudget::defaultBudgetBytes() };
    return budget;
}

std::atomic<std::int64_t> historyBytesInUse { 0 };
std::atomic<double> lastTrimRequest { noTrimRequestYetMs };
} // namespace

std::int64_t MemoryBudget::defaultBudgetBytes() noexcept
{
    // E.g. 16 GiB gives 16385 MiB, a quarter of which is 4096 MiB.
    const auto physicalMegabytes = static_cast<std::int64_t> (platform::physicalMemoryBytes() / bytesPerMegabyte) + 1;
    return std::max (minimumDefaultMegabytes, physicalMegabytes / 4) * bytesPerMegabyte;
}

std::int64_t MemoryBudget::budgetBytes() noexcept
{
    return budgetCell().load();
}

void MemoryBudget::setBudgetMegabytes (std::int64_t megabytes) noexcept
{
    // The clamp keeps the multiplication below overflow.
    constexpr auto largestMegabytes = std::numeric_limits<std::int64_t>::max() / bytesPerMegabyte;
    budgetCell().exchange (std::clamp<std::int64_t> (megabytes, 1, largestMegabytes) * bytesPerMegabyte);
}

std::int64_t MemoryBudget::bytesInUse() noexcept
{
    return historyBytesInUse.load();
}

void MemoryBudget::addBytesInUse (std::int64_t delta) noexcept
{
    historyBytesInUse.fetch_add (delta);
}

std::int64_t MemoryBudget::marginBytes (std::int64_t budget) noexcept
{
    return std::min (budget / 64, maximumMarginBytes);
}

std::int64_t MemoryBudget::trimRequestBytes() noexcept
{
    const auto budget = budgetBytes();
    const auto margin = marginBytes (budget);
    const auto excess = bytesInUse() - budget;
    // E.g. a 1024 MiB budget gives an 8 MiB margin (16 MiB, capped); with 1040 MiB in use, 24 MiB
    // is asked.
    return excess > margin ? excess + margin : 0;
}

double MemoryBudget::lastTrimRequestMs() noexcept
{
    return lastTrimRequest.load();
}

double MemoryBudget::exchangeLastTrimRequestMs (double nowMs) noexcept
{
    return lastTrimRequest.exchange (nowMs);
}
} // namespace zarn
