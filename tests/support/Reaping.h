#pragma once

#include "memory/MemoryReaper.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace zarn::test
{
/** Waits until the memory reaper has freed at least target blocks in all since the process
    started; false when it has not within five seconds. */
inline bool waitForReaped (std::int64_t target)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (MemoryReaper::blocksReaped() < target)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace zarn::test
