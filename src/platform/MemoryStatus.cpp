/*
 * Decides whether memory is low from meminfo text. The text comes from the installed source or
 * from the file; parseMemInfo turns it into byte figures and isMemoryLow applies the two tenth
 * tests. memoryLowAt keeps its answer in one process-wide record under a mutex, so readings are at
 * least a second apart. setMemInfoSource swaps the source and clears that record, so the next
 * query reads again.
 */
#include "platform/MemoryStatus.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace zarn::platform
{
namespace
{
constexpr double queryIntervalMs = 1000.0;
constexpr std::uint64_t lowShareDivisor = 10; // "low" is below a tenth
constexpr std::uint64_t bytesPerKilobyte = 1024;

// Nothing when the file cannot be opened, which isMemInfoLow treats as not low.
std::optional<std::string> readProcMemInfo()
{
    std::ifstream file ("/proc/meminfo");
    if (! file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct MemoryCheck
{
    std::mutex lock;
    MemInfoSource source; // empty: /proc/meminfo
    double lastQueryMs = 0.0;
    bool low = false;
    bool queried = false;
};

MemoryCheck& memoryCheck()
{
    static MemoryCheck check;
    return check;
}
} // namespace

std::optional<MemoryStatus> parseMemInfo (const std::string& text)
{
    std::optional<std::uint64_t> total, available, swapTotal, swapFree;

    std::istringstream lines (text);
    std::string line;
    while (std::getline (lines, line))
    {
        std::istringstream fields (line);
        std::string key;
        std::uint64_t kilobytes = 0;
        // A line without a key followed by a whole number, such as an empty line, is skipped; a
        // repeated key keeps its last value.
        if (! (fields >> key >> kilobytes))
            continue;

        // "MemTotal: 16318480 kB" gives 16318480 × 1024 = 16710123520 bytes.
        const auto bytes = kilobytes * bytesPerKilobyte;
        if (key == "MemTotal:")
            total = bytes;
        else if (key == "MemAvailable:")
            available = bytes;
        else if (key == "SwapTotal:")
            swapTotal = bytes;
        else if (key == "SwapFree:")
            swapFree = bytes;
    }

    if (! total || ! available)
        return std::nullopt;
    return MemoryStatus { *total, *available, swapTotal.value_or (0), swapFree.value_or (0) };
}

// Example: a total of 16000 with no swap gives a threshold of 1600, so 1500 available is low and
// 1700 is not.
bool isMemoryLow (const MemoryStatus& status) noexcept
{
    // Without swap the second test is the first.
    return status.availablePhysical < status.totalPhysical / lowShareDivisor
           || status.availablePhysical + status.freeSwap < (status.totalPhysical + status.totalSwap) / lowShareDivisor;
}

bool isMemInfoLow (const std::optional<std::string>& memInfoText)
{
    const auto status = memInfoText ? parseMemInfo (*memInfoText) : std::nullopt;
    return status.has_value() && isMemoryLow (*status);
}

void setMemInfoSource (MemInfoSource source)
{
    auto& check = memoryCheck();
    const std::lock_guard<std::mutex> guard (check.lock);
    check.source = std::move (source);
    check.queried = false;
    check.low = false;
}

bool memoryLowAt (double nowMs)
{
    auto& check = memoryCheck();
    const std::lock_guard<std::mutex> guard (check.lock);
    // The first call always reads, since queried starts false; later calls within 1000 ms of the
    // last reading return the stored answer.
    if (check.queried && nowMs - check.lastQueryMs < queryIntervalMs)
        return check.low;

    check.queried = true;
    check.lastQueryMs = nowMs;
    check.low = isMemInfoLow (check.source ? check.source() : readProcMemInfo());
    return check.low;
}
} // namespace zarn::platform
