#pragma once

#include <cstddef>
#include <cstdint>

/** The few operating-system services the engine needs, behind one small interface.
    The POSIX implementation lives in Platform.cpp; nothing else includes system headers
    for these calls. Every function here is thread-safe. */
namespace zarn::platform
{
/** Milliseconds of a monotonic high-resolution clock, the time base of every duration and
    window in the system. Wait-free; safe on the audio thread. */
double nowMs() noexcept;

/** Blocks of at least this many bytes come straight from the operating system. */
static constexpr std::size_t largeBlockThreshold = std::size_t (1) << 20;

/** Allocates a zero-filled block of the given size: large blocks are mapped from the
    operating system, smaller ones come from the heap. Returns nullptr when the memory cannot
    be had. Never call it on the audio thread. */
void* allocateZeroed (std::size_t bytes) noexcept;

/** Releases a block from allocateZeroed; bytes must be the size it was allocated with.
    Accepts nullptr. Never call it on the audio thread. */
void releaseBlock (void* block, std::size_t bytes) noexcept;

/** Test hook: the next call of allocateZeroed fails as if the system had no memory left. */
void failNextAllocation() noexcept;

/** Physical memory of the machine in bytes, 0 when it cannot be read. */
std::uint64_t physicalMemoryBytes() noexcept;

/** CPU time consumed so far by the calling thread, in milliseconds. */
double threadCpuTimeMs() noexcept;

/** Last-write time of a file in milliseconds since 1970-01-01, or 0 when it cannot be read
    (a missing file, for instance). */
std::int64_t fileModificationTimeMs (const char* path) noexcept;

/** Asks for a 1 ms system timer resolution for the life of the process' first to last
    plug-in instance. Calls must pair with endTimerResolution. No effect on Linux, where
    timers are already precise, but counted so the first/last-instance rule can be tested. */
void beginTimerResolution() noexcept;
void endTimerResolution() noexcept;

/** Keeps the system from throttling the process's timer resolution for power saving. */
void disableTimerPowerThrottling() noexcept;

/** How often each of the three calls above reached the operating system layer. */
struct TimerCallCounts
{
    int begin = 0;
    int end = 0;
    int throttling = 0;
};

TimerCallCounts timerCallCounts() noexcept;
} // namespace zarn::platform
