#pragma once

#include <cstdint>

namespace zarn
{
/** The process-wide budget for layer histories, shared by every plug-in instance: the
    budget, the bytes of history all instances hold together, and the time of the last trim
    request. Only histories count; loop audio does not. Every value is an atomic: any thread,
    never a lock. */
class MemoryBudget final
{
public:
    static constexpr std::int64_t bytesPerMegabyte = std::int64_t (1) << 20;

    /** The default budget: a quarter of the machine's physical memory, at least 1024 MiB. */
    [[nodiscard]] static std::int64_t defaultBudgetBytes() noexcept;

    /** The budget in bytes; the default until changed. */
    [[nodiscard]] static std::int64_t budgetBytes() noexcept;

    /** Sets the budget to max (1, megabytes) MiB (the per-user setting, or the settings panel). */
    static void setBudgetMegabytes (std::int64_t megabytes) noexcept;

    /** History bytes held by all instances together. */
    [[nodiscard]] static std::int64_t bytesInUse() noexcept;

    /** Adds an instance's change of its own sum (negative when it shrank or goes away). */
    static void addBytesInUse (std::int64_t delta) noexcept;

    /** Slack above the budget before trimming starts: min (budget / 64, 8 MiB). */
    [[nodiscard]] static std::int64_t marginBytes (std::int64_t budget) noexcept;

    /** The bytes a trim request asks for: (in use - budget) + margin when that excess is above
        the margin, else 0 (within budget). */
    [[nodiscard]] static std::int64_t trimRequestBytes() noexcept;

    /** Time (ms, the shared time base) of the last trim request of any instance; exchanged. */
    [[nodiscard]] static double lastTrimRequestMs() noexcept;
    static double exchangeLastTrimRequestMs (double nowMs) noexcept;
};
} // namespace zarn
