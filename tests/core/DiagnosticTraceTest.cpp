/*
 * Tests the process-wide diagnostic trace, a fixed ring of records that any thread may write. Each
 * record holds an event code, a tape index or -1, a position, the time of writing and six values,
 * and values a write does not give read as zero. Switching the trace off empties the ring and
 * drops writes. Allocation failures are counted and stamped even while it is off, and are written
 * as a record only while it is on.
 */
#include "core/DiagnosticTrace.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using zarn::DiagnosticTrace;
using zarn::TraceEvent;
using zarn::TraceReason;

/** The trace is one per process: every test starts from an enabled, empty ring. */
class DiagnosticTraceTest : public testing::Test
{
protected:
    // Switching off empties the ring, so off then on gives each test a clean trace even though the
    // instance is shared.
    void SetUp() override
    {
        trace.setEnabled (false);
        trace.setEnabled (true);
        ASSERT_EQ (trace.writeCount(), 0);
    }

    // Leaves the shared trace empty and enabled for whatever runs next in the process.
    void TearDown() override
    {
        trace.setEnabled (false);
        trace.setEnabled (true);
    }

    DiagnosticTrace& trace = DiagnosticTrace::instance();
};

TEST_F (DiagnosticTraceTest, RecordKeepsEveryFieldAndTheTimeOfWriting)
{
    // Reading the clock on both sides brackets the stamp the write takes.
    const double before = zarn::platform::nowMs();
    trace.write (TraceEvent::tapeStateChanged, 2, 123456789012LL, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
    const double after = zarn::platform::nowMs();

    ASSERT_EQ (trace.writeCount(), 1);
    const auto record = trace.recordAt (0);
    EXPECT_EQ (record.code, zarn::codeOf (TraceEvent::tapeStateChanged));
    EXPECT_EQ (record.index, 2);
    EXPECT_EQ (record.position, 123456789012LL);
    EXPECT_GE (record.timeMs, before);
    EXPECT_LE (record.timeMs, after);
    for (std::size_t i = 0; i < record.values.size(); ++i)
        EXPECT_EQ (record.values[i], static_cast<double> (i + 1));
}

TEST_F (DiagnosticTraceTest, TransportRecordCarriesItsReasonFirstAndConcernsNoTape)
{
    trace.writeTransport (TraceReason::linkModeChanged, 4096, 1.0, 121.5, 2.0, 4.0);

    ASSERT_EQ (trace.writeCount(), 1);
    const auto record = trace.recordAt (0);
    EXPECT_EQ (record.code, zarn::codeOf (TraceEvent::transport));
    EXPECT_EQ (record.index, -1);
    EXPECT_EQ (record.position, 4096);
    // The reason code comes first and the four given values follow it; the sixth value is unused
    // and stays zero.
    const std::array<double, 6> expected { static_cast<double> (zarn::codeOf (TraceReason::linkModeChanged)),
                                           1.0, 121.5, 2.0, 4.0, 0.0 };
    EXPECT_EQ (record.values, expected);
}

TEST_F (DiagnosticTraceTest, WrapsAfterCapacityKeepingTheNewestInSlotZero)
{
    // One write more than the ring holds, so the last write laps onto slot 0.
    const auto total = DiagnosticTrace::capacity + 1;
    for (std::int64_t n = 0; n < total; ++n)
        trace.write (TraceEvent::heartbeat, -1, n);

    EXPECT_EQ (trace.writeCount(), total);
    // Record 0 was overwritten by record 262,144, which shares its slot.
    EXPECT_EQ (trace.recordAt (0).position, DiagnosticTrace::capacity);
    // recordAt wraps its index by the capacity, so index capacity and index 0 read the same slot.
    EXPECT_EQ (trace.recordAt (DiagnosticTrace::capacity).position, DiagnosticTrace::capacity);
    // The oldest record still kept.
    EXPECT_EQ (trace.recordAt (1).position, 1);
    EXPECT_EQ (trace.recordAt (DiagnosticTrace::capacity - 1).position, DiagnosticTrace::capacity - 1);
}

TEST_F (DiagnosticTraceTest, ValuesNotFilledAreZeroEvenAfterALap)
{
    trace.write (TraceEvent::closingTakeCompleted, 3, 7, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0);
    // Fills every slot with all six values set, so the next write lands on a slot that had every
    // value set.
    for (std::int64_t n = 1; n < DiagnosticTrace::capacity; ++n)
        trace.write (TraceEvent::heartbeat, -1, n, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0);

    // Lands in slot 0 over the fully filled record above.
    trace.write (TraceEvent::reStretchStrategySet, -1, 0, 2.0);

    // The new record has only its first value set; the other five read zero, which shows a write
    // clears values it is not given.
    const auto record = trace.recordAt (0);
    EXPECT_EQ (record.code, zarn::codeOf (TraceEvent::reStretchStrategySet));
    EXPECT_EQ (record.index, -1);
    EXPECT_EQ (record.position, 0);
    EXPECT_EQ (record.values[0], 2.0);
    for (std::size_t i = 1; i < record.values.size(); ++i)
        EXPECT_EQ (record.values[i], 0.0) << "value " << i;
}

TEST_F (DiagnosticTraceTest, FourThreadsWritingAtOnceLoseNothing)
{
    constexpr int threadCount = 4;
    constexpr int writesPerThread = 50000; // 200,000 in all: no slot is reused
    static_assert (threadCount * writesPerThread < DiagnosticTrace::capacity);

    // Each thread writes its own number as index and first value and its counter as position and
    // second value, so a record mixed from two writes would show at once.
    std::vector<std::thread> writers;
    for (int t = 0; t < threadCount; ++t)
        writers.emplace_back ([this, t]
                              {
                                  for (int i = 0; i < writesPerThread; ++i)
                                      trace.write (TraceEvent::heartbeat, t, i, static_cast<double> (t), static_cast<double> (i)); });
    for (auto& writer : writers)
        writer.join();

    ASSERT_EQ (trace.writeCount(), threadCount * writesPerThread);

    std::set<std::pair<int, std::int64_t>> seen;
    for (std::int64_t n = 0; n < trace.writeCount(); ++n)
    {
        const auto record = trace.recordAt (n);
        // Each record is whole: its fields all come from the same write.
        ASSERT_EQ (record.values[0], static_cast<double> (record.index));
        ASSERT_EQ (record.values[1], static_cast<double> (record.position));
        seen.emplace (record.index, record.position);
    }
    // Every pair of thread and counter appears once, so no write was lost or written twice.
    EXPECT_EQ (seen.size(), static_cast<std::size_t> (threadCount * writesPerThread));
}

TEST_F (DiagnosticTraceTest, SwitchingOffEmptiesTheRingAndIgnoresWrites)
{
    trace.write (TraceEvent::heartbeat, -1, 1);
    trace.write (TraceEvent::heartbeat, -1, 2);
    ASSERT_EQ (trace.writeCount(), 2);

    // Switching on while on changes nothing.
    trace.setEnabled (true);
    EXPECT_EQ (trace.writeCount(), 2);

    // Switching off also reports the count as zero, and the write below is dropped.
    trace.setEnabled (false);
    EXPECT_FALSE (trace.isEnabled());
    EXPECT_EQ (trace.writeCount(), 0);

    trace.write (TraceEvent::heartbeat, -1, 3);
    EXPECT_EQ (trace.writeCount(), 0);

    trace.setEnabled (false);
    EXPECT_EQ (trace.writeCount(), 0);

    // After switching on again, the next write lands at index 0.
    trace.setEnabled (true);
    trace.write (TraceEvent::heartbeat, -1, 4);
    EXPECT_EQ (trace.writeCount(), 1);
    EXPECT_EQ (trace.recordAt (0).position, 4);
}

TEST_F (DiagnosticTraceTest, AllocationFailureIsCountedAndStampedEvenWhileOff)
{
    trace.setEnabled (false);
    const int failuresBefore = trace.allocationFailures();
    const double before = zarn::platform::nowMs();

    // An index of -1 concerns no tape; while the trace is off the failure is counted and timed but
    // leaves no record.
    trace.noteAllocationFailure (-1);

    EXPECT_EQ (trace.allocationFailures(), failuresBefore + 1);
    EXPECT_GE (trace.lastAllocationFailureMs(), before);
    EXPECT_LE (trace.lastAllocationFailureMs(), zarn::platform::nowMs());
    EXPECT_EQ (trace.writeCount(), 0);
}

TEST_F (DiagnosticTraceTest, AllocationFailureWritesItsEventWhileOn)
{
    const int failuresBefore = trace.allocationFailures();

    trace.noteAllocationFailure (2);

    ASSERT_EQ (trace.writeCount(), 1);
    const auto record = trace.recordAt (0);
    EXPECT_EQ (record.code, zarn::codeOf (TraceEvent::allocationFailure));
    EXPECT_EQ (record.index, 2);
    EXPECT_EQ (record.position, 0);
    // The first value is the failure count after this failure, and the position is zero.
    EXPECT_EQ (record.values[0], static_cast<double> (failuresBefore + 1));
    for (std::size_t i = 1; i < record.values.size(); ++i)
        EXPECT_EQ (record.values[i], 0.0);
}
} // namespace
