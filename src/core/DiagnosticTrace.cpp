/*
 * Stores the process-wide trace in a fixed static ring of slots. A shared counter gives each write
 * its own record number, and readers copy a slot by its number. Writers claim numbers with
 * fetch_add, so writers running at once fill distinct slots until the ring laps; they take no lock
 * and allocate nothing. Turning tracing off sets the counter back to zero, so later reads start
 * from record 0.
 */
#include "core/DiagnosticTrace.h"

#include "platform/Platform.h"

namespace zarn
{
namespace
{
// Every field is a relaxed atomic: a reader copying slots while writers store into them is
// then well defined, and on x86-64 each store is still a plain move.
struct Slot
{
    std::atomic<std::int64_t> position { 0 };
    std::atomic<double> timeMs { 0.0 };
    std::atomic<std::int32_t> index { 0 };
    std::atomic<std::int32_t> code { 0 };
    std::array<std::atomic<double>, 6> values {};
};

static_assert (std::atomic<std::int64_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free,
               "trace writes must never take a hidden lock");

// All zero, so it is placed in zero-filled storage rather than in the binary, and never on the heap.
std::array<Slot, static_cast<std::size_t> (DiagnosticTrace::capacity)> ring;
} // namespace

DiagnosticTrace& DiagnosticTrace::instance() noexcept
{
    // A function-local static, created on the first call; C++ makes that first initialisation
    // thread-safe.
    static DiagnosticTrace trace;
    return trace;
}

void DiagnosticTrace::write (TraceEvent event, int index, std::int64_t position,
                             double v0, double v1, double v2, double v3, double v4, double v5) noexcept
{
    if (! enabled.load (std::memory_order_relaxed))
        return;

    // Example: record 262145 lands in slot 1 and overwrites record 1.
    const auto n = counter.fetch_add (1, std::memory_order_relaxed);
    auto& slot = ring[static_cast<std::size_t> (n % capacity)];
    constexpr auto relaxed = std::memory_order_relaxed;
    slot.position.store (position, relaxed);
    slot.timeMs.store (platform::nowMs(), relaxed);
    slot.index.store (index, relaxed);
    slot.code.store (codeOf (event), relaxed);
    slot.values[0].store (v0, relaxed);
    slot.values[1].store (v1, relaxed);
    slot.values[2].store (v2, relaxed);
    slot.values[3].store (v3, relaxed);
    slot.values[4].store (v4, relaxed);
    slot.values[5].store (v5, relaxed);
}

void DiagnosticTrace::writeTransport (TraceReason reason, std::int64_t position,
                                      double v1, double v2, double v3, double v4, double v5) noexcept
{
    // Index -1 marks a record about no single tape.
    write (TraceEvent::transport, -1, position, static_cast<double> (codeOf (reason)), v1, v2, v3, v4, v5);
}

void DiagnosticTrace::noteAllocationFailure (int index) noexcept
{
    // This counting happens before write, which checks enabled, so failures are counted even while
    // tracing is off.
    const int count = failureCount.fetch_add (1) + 1;
    lastFailureMs.exchange (platform::nowMs());
    write (TraceEvent::allocationFailure, index, 0, static_cast<double> (count));
}

void DiagnosticTrace::setEnabled (bool shouldBeEnabled) noexcept
{
    const bool wasEnabled = enabled.exchange (shouldBeEnabled);
    // Only a switch from on to off resets the counter; turning tracing on keeps it.
    if (wasEnabled && ! shouldBeEnabled)
        counter.store (0);
}

TraceRecord DiagnosticTrace::recordAt (std::int64_t n) const noexcept
{
    // The double modulo maps a negative n into range. Example: n = -1 gives -1 + 262144 = 262143,
    // the last slot.
    const auto& slot = ring[static_cast<std::size_t> (((n % capacity) + capacity) % capacity)];
    constexpr auto relaxed = std::memory_order_relaxed;
    TraceRecord record;
    record.position = slot.position.load (relaxed);
    record.timeMs = slot.timeMs.load (relaxed);
    record.index = slot.index.load (relaxed);
    record.code = slot.code.load (relaxed);
    for (std::size_t i = 0; i < record.values.size(); ++i)
        record.values[i] = slot.values[i].load (relaxed);
    return record;
}
} // namespace zarn
