/*
 * Stresses the shared DiagnosticTrace from five threads under a race detector. Three writers
 * append heartbeat records and note an allocation failure at every 10000th record. A toggler
 * switches tracing off and on every millisecond. Meanwhile the test thread keeps copying the
 * records still held in the ring until it has counted 300000. Afterwards the failure count must
 * have grown by exactly the number noted, and tracing must be left on.
 */
#include "core/DiagnosticTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using zarn::DiagnosticTrace;
using zarn::TraceEvent;

// Built with ThreadSanitizer: any data race between the writers, the switch, the failure
// count and a reader copying the ring ends the program.
TEST (DiagnosticTraceRaces, ReaderCopiesWhileWritersRun)
{
    auto& trace = DiagnosticTrace::instance();
    trace.setEnabled (false);
    trace.setEnabled (true);

    constexpr int writerCount = 3;
    constexpr std::int64_t recordsToCopy = 300000; // more than a lap of the ring
    std::atomic<bool> readerDone { false };
    std::atomic<int> failuresNoted { 0 };
    // Read first because the trace is process-wide, so the final check compares against this
    // rather than zero.
    const int failuresBefore = trace.allocationFailures();

    std::vector<std::thread> writers;
    for (int t = 0; t < writerCount; ++t)
    {
        const auto write = [&, t]
        {
            // Writers stop once the reader has copied enough; the flag guards no data, so a
            // relaxed load suffices.
            for (std::int64_t i = 0; ! readerDone.load (std::memory_order_relaxed); ++i)
            {
                trace.write (TraceEvent::heartbeat, t, i, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
                if (i % 10000 == 0)
                {
                    trace.noteAllocationFailure (t);
                    failuresNoted.fetch_add (1);
                }
            }
        };
        writers.emplace_back (write);
    }

    const auto toggle = [&]
    {
        while (! readerDone.load())
        {
            trace.setEnabled (false);
            trace.setEnabled (true);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    };
    std::thread toggler (toggle);

    std::int64_t recordsCopied = 0;
    while (recordsCopied < recordsToCopy)
    {
        const auto count = trace.writeCount();
        // Only the last capacity records can still be in the ring. With a write count of capacity
        // + 10, copying starts at record 10; below capacity it starts at 0.
        const auto first = count > DiagnosticTrace::capacity ? count - DiagnosticTrace::capacity : 0;
        for (auto n = first; n < count; ++n)
        {
            const auto record = trace.recordAt (n);
            recordsCopied += record.code == zarn::codeOf (TraceEvent::heartbeat)
                                     || record.code == zarn::codeOf (TraceEvent::allocationFailure)
                                 ? 1
                                 : 0;
        }
        (void) trace.isEnabled();
        (void) trace.lastAllocationFailureMs();
    }
    readerDone.store (true);

    for (auto& writer : writers)
        writer.join();
    toggler.join();

    EXPECT_EQ (trace.allocationFailures(), failuresBefore + failuresNoted.load());
    EXPECT_TRUE (trace.isEnabled());
    trace.setEnabled (false);
    trace.setEnabled (true);
}
} // namespace
