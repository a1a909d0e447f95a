#include "platform/Platform.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform
{
namespace
{
std::atomic<bool> failNext { false };
std::atomic<int> timerBeginCalls { 0 };
std::atomic<int> timerEndCalls { 0 };
std::atomic<int> throttlingCalls { 0 };

double toMs (const timespec& t) noexcept
{
    return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) * 1.0e-6;
}
} // namespace

double nowMs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return toMs (t);
}

void* allocateZeroed (std::size_t bytes) noexcept
{
    if (failNext.exchange (false))
        return nullptr;

    if (bytes == 0)
        bytes = 1;

    if (bytes >= largeBlockThreshold)
    {
        // Fresh anonymous mappings are zero-filled by the kernel and go straight back to it
        // when released, so long loops never fragment the heap.
        void* block = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }

    return std::calloc (1, bytes);
}

void releaseBlock (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;

    if (bytes == 0)
        bytes = 1;

    if (bytes >= largeBlockThreshold)
        munmap (block, bytes);
    else
        std::free (block);
}

void failNextAllocation() noexcept
{
    failNext.store (true);
}

std::uint64_t physicalMemoryBytes() noexcept
{
    const long pages = sysconf (_SC_PHYS_PAGES);
    const long pageSize = sysconf (_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t> (pages) * static_cast<std::uint64_t> (pageSize);
}

double threadCpuTimeMs() noexcept
{
    timespec t {};
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0.0;
    return toMs (t);
}

std::int64_t fileModificationTimeMs (const char* path) noexcept
{
    struct stat info = {};
    if (path == nullptr || stat (path, &info) != 0)
        return 0;
    return static_cast<std::int64_t> (info.st_mtim.tv_sec) * 1000
           + static_cast<std::int64_t> (info.st_mtim.tv_nsec / 1000000);
}

void beginTimerResolution() noexcept
{
    timerBeginCalls.fetch_add (1);
}

void endTimerResolution() noexcept
{
    timerEndCalls.fetch_add (1);
}

void disableTimerPowerThrottling() noexcept
{
    throttlingCalls.fetch_add (1);
}

TimerCallCounts timerCallCounts() noexcept
{
    return { timerBeginCalls.load(), timerEndCalls.load(), throttlingCalls.load() };
}
} // namespace zarn::platform
