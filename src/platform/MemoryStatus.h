#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

/** Whether the machine is short of memory, for the window's warning. On Linux the figures come
    from /proc/meminfo: memory is low when less than a tenth of the physical memory is
    available, or less than a tenth of what memory and swap hold together is left (what is
    available plus the free swap). Swap that is mostly in use while memory is free is common on
    desktops and is no shortage; the second test is the Windows page-file figure, which counts
    the memory and the page file together. */
namespace zarn::platform
{
/** The four figures the test needs, in bytes. */
struct MemoryStatus
{
    std::uint64_t totalPhysical = 0;
    std::uint64_t availablePhysical = 0;
    std::uint64_t totalSwap = 0;
    std::uint64_t freeSwap = 0;
};

/** Reads the text of /proc/meminfo ("MemTotal:  16318480 kB" lines). Nothing when MemTotal or
    MemAvailable is missing; absent swap lines count as no swap. */
[[nodiscard]] std::optional<MemoryStatus> parseMemInfo (const std::string& text);

/** Available physical memory below a tenth of the total, or available memory and free swap
    together below a tenth of the memory and swap together (whole-number divisions). */
[[nodiscard]] bool isMemoryLow (const MemoryStatus& status) noexcept;

/** The answer for a meminfo text: not low when there is none or it is not understood. */
[[nodiscard]] bool isMemInfoLow (const std::optional<std::string>& memInfoText);

/** Where the meminfo text comes from: nothing when it cannot be read. */
using MemInfoSource = std::function<std::optional<std::string>()>;

/** Replaces the reader of /proc/meminfo (tests give fixture texts and count the reads); an empty
    source restores the real file. Also forgets the last answer, so the next query reads. Not
    while another thread queries. */
void setMemInfoSource (MemInfoSource source);

/** Whether memory is low at nowMs (shared time base), asking the system at most once a second
    per process: within a second of the last reading the last answer stands. Text that cannot
    be read or understood counts as not low. Any thread; takes a lock. */
[[nodiscard]] bool memoryLowAt (double nowMs);
} // namespace zarn::platform
