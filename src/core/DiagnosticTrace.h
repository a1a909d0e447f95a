#pragma once

#include "core/TraceEvents.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace zarn
{
/** One event of the diagnostic trace, as the report reads it. */
struct TraceRecord
{
    std::int64_t position = 0; // a sample position or other count chosen by the writer
    double timeMs = 0.0;       // time of writing on the shared millisecond time base
    std::int32_t index = -1;   // tape index 0..3, or -1 for events about no single tape
    std::int32_t code = 0;     // a TraceEvent's number (codeOf), as the report shows it
    std::array<double, 6> values {};
};

/** The process-wide flight recorder: a ring of 262,144 records that every thread writes
    without locking, allocating or waiting. Slots are overwritten, never cleared.

    Each slot field is a relaxed atomic, so a reader copying records while writers run gets
    no undefined behaviour; it may still see a record half old and half new when writers lap
    it, which the report tolerates. */
class DiagnosticTrace final
{
public:
    static constexpr std::int64_t capacity = 262144;

    /** The one trace of the process, created on first use. */
    static DiagnosticTrace& instance() noexcept;

    /** Any thread. Wait-free; never allocates. Does nothing while tracing is off. */
    void write (TraceEvent event, int index, std::int64_t position,
                double v0 = 0.0, double v1 = 0.0, double v2 = 0.0,
                double v3 = 0.0, double v4 = 0.0, double v5 = 0.0) noexcept;

    /** A TraceEvent::transport record: about no single tape, the reason's number in
        values[0] and v1..v5 after it. Any thread. Wait-free; never allocates. */
    void writeTransport (TraceReason reason, std::int64_t position,
                         double v1 = 0.0, double v2 = 0.0, double v3 = 0.0,
                         double v4 = 0.0, double v5 = 0.0) noexcept;

    /** Any thread. Counts and time-stamps a caught allocation failure (even while tracing is
        off) and, while it is on, writes TraceEvent::allocationFailure with the failure count. */
    void noteAllocationFailure (int index) noexcept;

    [[nodiscard]] bool isEnabled() const noexcept { return enabled.load(); }

    /** Switching from on to off empties the ring: a later report shows only what came after. */
    void setEnabled (bool shouldBeEnabled) noexcept;

    /** Records written since the last reset; the valid ones are max (0, count - capacity) to count - 1. */
    [[nodiscard]] std::int64_t writeCount() const noexcept { return counter.load(); }

    /** Copy of record number n (slot n modulo capacity). Any thread. */
    [[nodiscard]] TraceRecord recordAt (std::int64_t n) const noexcept;

    [[nodiscard]] int allocationFailures() const noexcept { return failureCount.load(); }
    [[nodiscard]] double lastAllocationFailureMs() const noexcept { return lastFailureMs.load(); }

private:
    DiagnosticTrace() = default;

    // The ring itself lives in zero-filled static storage in the .cpp: kept in this object
    // beside the non-zero enabled flag, it would be stored in the binary (about 19 MB).
    std::atomic<std::int64_t> counter { 0 };
    std::atomic<bool> enabled { true };
    std::atomic<int> failureCount { 0 };
    std::atomic<double> lastFailureMs { 0.0 };
};
} // namespace zarn
