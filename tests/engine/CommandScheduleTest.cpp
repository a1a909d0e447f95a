/*
 * Tests CommandSchedule, which drains a command queue into waiting slots. It gives each command
 * the first line of its grid at or after the block start and runs it through a CommandExecutor
 * once the beat reaches that line. RecordingExecutor stands in for the tape engine: it records
 * every call, cancels everything on clearAll and answers each run command done, so tests read both
 * what ran and the acknowledgements. The tests cover due lines, duplicates, running order,
 * cancels, full queues and rings, bad tape indices, stopped blocks, backward jumps and allocation.
 */
#include "engine/CommandSchedule.h"

#include "support/AllocationCounter.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Kind = QueuedCommand::Kind;

/** 48 kHz at 120 BPM. */
constexpr double samplesPerBeat = 24000.0;

// The builders set only the fields their kind reads, leaving the rest as a default QueuedCommand
// has them.
QueuedCommand tapeCommand (TapeCommand type, std::int32_t tape, double gridBars, std::int32_t requestId)
{
    QueuedCommand command;
    command.kind = Kind::tapeCommand;
    command.type = static_cast<std::uint8_t> (type);
    command.tape = tape;
    command.gridBars = gridBars;
    command.requestId = requestId;
    return command;
}

QueuedCommand tapeParameter (TapeParameterKind parameter, std::int32_t tape, float value, double gridBars, std::int32_t requestId)
{
    QueuedCommand command;
    command.kind = Kind::tapeParameter;
    command.parameter = static_cast<std::uint8_t> (parameter);
    command.tape = tape;
    command.value = value;
    command.gridBars = gridBars;
    command.requestId = requestId;
    return command;
}

QueuedCommand globalCommand (Kind kind, double gridBars, std::int32_t requestId)
{
    QueuedCommand command;
    command.kind = kind;
    command.gridBars = gridBars;
    command.requestId = requestId;
    return command;
}

// A tape of -1 reaches every tape: the cancel tests show it taking the waiting commands of all of
// them.
QueuedCommand cancelFor (std::int32_t tape, std::int32_t requestId = 0)
{
    QueuedCommand command;
    command.kind = Kind::cancelScheduled;
    command.tape = tape;
    command.requestId = requestId;
    return command;
}

// Keeps every argument of one executeQueuedCommand call, so tests can check sample, due beat and
// the stopped-block flag after the run.
struct ExecutedCommand
{
    QueuedCommand command;
    std::int64_t sampleNow = 0;
    double dueBeat = 0.0;
    double samplesPerBeat = 0.0;
    bool deferToRequestWord = false;
};

/** Records what runs and answers as the tape engine does: clear all cancels what is scheduled,
    and every command run is acknowledged done. Room for every call is reserved up front, so
    recording allocates nothing. */
class RecordingExecutor final : public CommandExecutor
{
public:
    explicit RecordingExecutor (CommandSchedule& scheduleToAnswer) : schedule (scheduleToAnswer)
    {
        executed.reserve (4096);
    }

    // The schedule calls this while it runs commands, so both calls back into it below happen in
    // the middle of a run.
    void executeQueuedCommand (const QueuedCommand& command, std::int64_t sampleNow, double dueBeat,
                               double beatSamples, bool deferToRequestWord) noexcept override
    {
        executed.push_back ({ command, sampleNow, dueBeat, beatSamples, deferToRequestWord });

        // Cancelling from inside the run is what lets a clearAll refuse commands due after it,
        // even on its own line.
        if (command.kind == Kind::clearAll)
            schedule.cancelAllScheduled();

        // Answers with the command's own value and no cleared tapes. With the acknowledgement ring
        // full, this answer is lost and counted, as one test checks.
        schedule.acknowledge ({ command, AckResult::done, command.value, 0 });
    }

    // Ids in the order the calls arrived, the order every test asserts on.
    std::vector<std::int32_t> executedIds() const
    {
        std::vector<std::int32_t> ids;
        for (const auto& call : executed)
            ids.push_back (call.command.requestId);
        return ids;
    }

    std::vector<ExecutedCommand> executed;

private:
    CommandSchedule& schedule;
};

class CommandScheduleTest : public ::testing::Test
{
protected:
    // ASSERT inside a helper returns only from the helper, so a refused push is reported but the
    // calling test goes on.
    void push (const QueuedCommand& command)
    {
        ASSERT_TRUE (schedule.queue().tryPush (command));
    }

    /** Pushes one command and drains it at blockStartBeat in 4/4 from beat 0. */
    void scheduleAt (const QueuedCommand& command, double blockStartBeat, double barOrigin = 0.0, double beatsPerBar = 4.0)
    {
        // Draining right after the push gives the command a line worked out from this block start
        // alone.
        push (command);
        schedule.drainIntoSchedule (blockStartBeat, barOrigin, beatsPerBar);
    }

    /** Every acknowledgement waiting, oldest first. */
    std::vector<CommandAck> takeAcks()
    {
        std::vector<CommandAck> acks;
        CommandAck ack;
        while (schedule.acknowledgements().tryPop (ack))
            acks.push_back (ack);
        return acks;
    }

    /** The request ids of the acknowledgements waiting that say refused, checking that each
        carries value 0 and no cleared tapes. */
    std::vector<std::int32_t> takeRefusedIds()
    {
        std::vector<std::int32_t> ids;
        for (const auto& ack : takeAcks())
        {
            // Answers from run commands say done and are skipped here.
            if (ack.result != AckResult::refused)
                continue;
            EXPECT_EQ (ack.value, 0.0f);
            EXPECT_EQ (ack.tapesCleared, 0);
            ids.push_back (ack.command.requestId);
        }
        return ids;
    }

    // Large (three fixed arrays): on the heap, as the processor holds it.
    std::unique_ptr<CommandSchedule> owner = std::make_unique<CommandSchedule>();
    // Members are built in declaration order, so owner exists before this reference binds and the
    // executor below can take it.
    CommandSchedule& schedule = *owner;
    RecordingExecutor executor { schedule };
};

//==============================================================================
// The line a command waits for.

struct DueBeatCase
{
    const char* name;
    double gridBars;
    double beatsPerBar;
    double barOrigin;
    double blockStartBeat;
    double expectedDueBeat;
};

std::ostream& operator<< (std::ostream& stream, const DueBeatCase& dueCase)
{
    return stream << dueCase.name;
}

class CommandScheduleDueBeatTest : public CommandScheduleTest,
                                   public ::testing::WithParamInterface<DueBeatCase>
{
};

TEST_P (CommandScheduleDueBeatTest, WaitsForTheFirstLineOfItsGridAtOrAfterTheBlockStart)
{
    const auto& dueCase = GetParam();
    scheduleAt (tapeCommand (TapeCommand::reverse, 0, dueCase.gridBars, 7), dueCase.blockStartBeat, dueCase.barOrigin, dueCase.beatsPerBar);

    ASSERT_EQ (schedule.scheduledCount(), 1);
    EXPECT_DOUBLE_EQ (schedule.earliestDueBeat(), dueCase.expectedDueBeat);
    // A command that is only scheduled sends no acknowledgement.
    EXPECT_TRUE (takeAcks().empty());

    // A millionth of a beat early is 0.024 of a sample at 24000 samples per beat, and the command
    // still must not run.
    const auto justBefore = dueCase.expectedDueBeat - 1.0e-6;
    EXPECT_FALSE (schedule.fallsDueBy (justBefore));
    schedule.runDue (justBefore, 100, samplesPerBeat, executor);
    EXPECT_TRUE (executor.executed.empty());

    EXPECT_TRUE (schedule.fallsDueBy (dueCase.expectedDueBeat));
    // The sample passed here must reach the executor unchanged as sampleNow.
    schedule.runDue (dueCase.expectedDueBeat, 101, samplesPerBeat, executor);
    ASSERT_EQ (executor.executed.size(), 1u);
    EXPECT_DOUBLE_EQ (executor.executed[0].dueBeat, dueCase.expectedDueBeat);
    EXPECT_EQ (executor.executed[0].sampleNow, 101);
    EXPECT_FALSE (executor.executed[0].deferToRequestWord);
    EXPECT_EQ (schedule.scheduledCount(), 0);
    EXPECT_EQ (schedule.earliestDueBeat(), CommandSchedule::nothingDue);
}

// A quarter bar in 4/4 is one beat, so from 1.3 the line is 2.0. Two bars in 3/4 are 6 beats, so
// from 6.1 it is 12.0. Half a bar is 2 beats in any meter, so in 7/4 from 2.5 it is 4.0. One-bar
// lines from origin 1 fall on 1, 5 and 9, so from 2.0 it is 5.0. A start 1e-12 past beat 8 still
// counts as on it, while one sample (1/24000 of a beat) past it waits for 12.
INSTANTIATE_TEST_SUITE_P (
    Lines, CommandScheduleDueBeatTest,
    ::testing::Values (
        // A quarter-bar grid in 4/4: one line per beat.
        DueBeatCase { "quarterBarFromInsideABeat", 0.25, 4.0, 0.0, 1.3, 2.0 },
        DueBeatCase { "quarterBarFromAlmostOnTheLine", 0.25, 4.0, 0.0, 1.9999999999, 2.0 },
        DueBeatCase { "quarterBarFromOnTheLine", 0.25, 4.0, 0.0, 2.0, 2.0 },
        // Whole bars follow the meter.
        DueBeatCase { "oneBarInThreeFour", 1.0, 3.0, 0.0, 0.5, 3.0 },
        DueBeatCase { "oneBarInThreeFourSecondBar", 1.0, 3.0, 0.0, 3.5, 6.0 },
        DueBeatCase { "twoBarsInThreeFour", 2.0, 3.0, 0.0, 0.5, 6.0 },
        DueBeatCase { "twoBarsInThreeFourLater", 2.0, 3.0, 0.0, 6.1, 12.0 },
        // Below a bar the grid counts in 4/4 bars whatever the meter.
        DueBeatCase { "halfBarInThreeFour", 0.5, 3.0, 0.0, 0.1, 2.0 },
        DueBeatCase { "halfBarInSevenFour", 0.5, 7.0, 0.0, 2.5, 4.0 },
        DueBeatCase { "halfBarInFourFour", 0.5, 4.0, 0.0, 3.9, 4.0 },
        // Lines are counted from the bar origin, also from behind it.
        DueBeatCase { "originAhead", 1.0, 4.0, 1.0, 0.5, 1.0 },
        DueBeatCase { "originBehind", 1.0, 4.0, 1.0, 2.0, 5.0 },
        // A start a hair past a line counts as on it; a sample past it does not.
        DueBeatCase { "hairPastTheLine", 1.0, 4.0, 0.0, 8.0 + 1.0e-12, 8.0 },
        DueBeatCase { "samplePastTheLine", 1.0, 4.0, 0.0, 8.0 + 1.0 / samplesPerBeat, 12.0 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
// The same action on the same line.

struct DuplicateCase
{
    const char* name;
    QueuedCommand second;
    double secondBlockStartBeat;
    bool replacesFirst;
};

std::ostream& operator<< (std::ostream& stream, const DuplicateCase& duplicateCase)
{
    return stream << duplicateCase.name;
}

class CommandScheduleDuplicateTest : public CommandScheduleTest,
                                     public ::testing::WithParamInterface<DuplicateCase>
{
};

TEST_P (CommandScheduleDuplicateTest, ReplacesOnlyTheSameActionOnTheSameLine)
{
    // StartRecord on tape 1, waiting for beat 4.
    const auto& duplicateCase = GetParam();
    scheduleAt (tapeCommand (TapeCommand::startRecord, 1, 1.0, 1), 1.0);
    scheduleAt (duplicateCase.second, duplicateCase.secondBlockStartBeat);

    if (duplicateCase.replacesFirst)
    {
        // The first command, id 1, is answered refused and the second takes its place, so one
        // command waits.
        EXPECT_EQ (takeRefusedIds(), std::vector<std::int32_t> { 1 });
        EXPECT_EQ (schedule.scheduledCount(), 1);
    }
    else
    {
        EXPECT_TRUE (takeAcks().empty());
        EXPECT_EQ (schedule.scheduledCount(), 2);
    }

    // Beat 100 is past every line these rows use, so everything waiting runs.
    schedule.runDue (100.0, 0, samplesPerBeat, executor);
    const auto expected = duplicateCase.replacesFirst ? std::vector<std::int32_t> { 2 } : std::vector<std::int32_t> { 1, 2 };
    EXPECT_EQ (executor.executedIds(), expected);
}

// Going by these rows, the second command replaces the first only with the same kind, type and
// tape on the same beat, whatever its grid or block start. A quarter-bar grid from 3.5 also lands
// on beat 4, while a two-bar grid from 1.0 lands on beat 8.
INSTANTIATE_TEST_SUITE_P (
    Pairs, CommandScheduleDuplicateTest,
    ::testing::Values (
        DuplicateCase { "sameCommandSameBlock", tapeCommand (TapeCommand::startRecord, 1, 1.0, 2), 1.0, true },
        DuplicateCase { "sameCommandLaterBlockSameLine", tapeCommand (TapeCommand::startRecord, 1, 1.0, 2), 2.5, true },
        DuplicateCase { "otherGridSameLine", tapeCommand (TapeCommand::startRecord, 1, 0.25, 2), 3.5, true },
        DuplicateCase { "otherTape", tapeCommand (TapeCommand::startRecord, 2, 1.0, 2), 1.0, false },
        DuplicateCase { "otherType", tapeCommand (TapeCommand::stopRecord, 1, 1.0, 2), 1.0, false },
        DuplicateCase { "otherLine", tapeCommand (TapeCommand::startRecord, 1, 2.0, 2), 1.0, false },
        DuplicateCase { "otherKind", tapeParameter (TapeParameterKind::inputVolume, 1, 0.5f, 1.0, 2), 1.0, false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (CommandScheduleTest, AReplacementRunsAfterCommandsScheduledBeforeIt)
{
    // The replacement keeps the replaced command's slot (the first) but not its place in line.
    scheduleAt (tapeCommand (TapeCommand::startRecord, 1, 1.0, 1), 1.0);
    scheduleAt (tapeCommand (TapeCommand::reverse, 2, 1.0, 2), 1.0);
    scheduleAt (tapeCommand (TapeCommand::startRecord, 1, 1.0, 3), 1.0);

    // Id 3 sits in slot 0, ahead of id 2's slot 1, yet runs after it.
    schedule.runDue (4.0, 0, samplesPerBeat, executor);
    EXPECT_EQ (executor.executedIds(), (std::vector<std::int32_t> { 2, 3 }));
}

//==============================================================================
// Running due commands.

TEST_F (CommandScheduleTest, DueCommandsRunEarliestLineFirstThenInTheOrderScheduled)
{
    scheduleAt (tapeCommand (TapeCommand::reverse, 0, 1.0, 1), 1.0);                // beat 4, slot 0
    scheduleAt (tapeParameter (TapeParameterKind::feedback, 1, 0.5f, 1.0, 2), 1.0); // beat 4, slot 1
    scheduleAt (tapeCommand (TapeCommand::resetPhase, 2, 1.0, 3), 1.0);             // beat 4, slot 2
    scheduleAt (cancelFor (0), 1.0);                                                // frees slot 0
    scheduleAt (tapeCommand (TapeCommand::clear, 3, 1.0, 4), 1.0);                  // beat 4, slot 0
    scheduleAt (globalCommand (Kind::globalPhaseOffset, 0.25, 5), 2.5);             // beat 3, slot 3
    scheduleAt (tapeCommand (TapeCommand::reverse, 0, 2.0, 6), 1.0);                // beat 8, slot 4
    // Only the reverse cancelled on tape 0 is refused; the two-bar reverse on tape 0 came after
    // the cancel and stays.
    EXPECT_EQ (takeRefusedIds(), std::vector<std::int32_t> { 1 });
    // The global command's quarter-bar grid from beat 2.5 puts it on beat 3, ahead of the four
    // commands due on beat 4.
    EXPECT_DOUBLE_EQ (schedule.earliestDueBeat(), 3.0);

    schedule.runDue (4.0, 960, samplesPerBeat, executor);

    // Id 5 runs first as the earliest line. On beat 4, ids 2, 3 and 4 run in the order scheduled
    // although 4 holds slot 0, and the beat-8 command waits.
    EXPECT_EQ (executor.executedIds(), (std::vector<std::int32_t> { 5, 2, 3, 4 }));
    for (const auto& call : executor.executed)
    {
        EXPECT_EQ (call.sampleNow, 960);
        EXPECT_EQ (call.samplesPerBeat, samplesPerBeat);
        EXPECT_FALSE (call.deferToRequestWord);
    }
    EXPECT_DOUBLE_EQ (executor.executed[0].dueBeat, 3.0);
    EXPECT_DOUBLE_EQ (executor.executed[1].dueBeat, 4.0);
    EXPECT_EQ (schedule.scheduledCount(), 1);
    EXPECT_DOUBLE_EQ (schedule.earliestDueBeat(), 8.0);
}

TEST_F (CommandScheduleTest, AClearAllRunningOnALineCancelsWhatWouldHaveRunAfterIt)
{
    scheduleAt (globalCommand (Kind::clearAll, 1.0, 1), 1.0);
    scheduleAt (tapeCommand (TapeCommand::reverse, 0, 1.0, 2), 1.0); // same line, later in order
    scheduleAt (tapeCommand (TapeCommand::reverse, 1, 2.0, 3), 1.0); // a later line
    // Empties the acknowledgement ring, so the refusals read below come only from the run.
    takeAcks();

    schedule.runDue (4.0, 0, samplesPerBeat, executor);

    // The executor's clearAll cancels everything still waiting from inside the run, so id 2 on the
    // same line and id 3 on beat 8 are refused instead of run.
    EXPECT_EQ (executor.executedIds(), std::vector<std::int32_t> { 1 });
    EXPECT_EQ (takeRefusedIds(), (std::vector<std::int32_t> { 2, 3 }));
    EXPECT_EQ (schedule.scheduledCount(), 0);
    // Even when asked with the nothingDue marker, fallsDueBy finds nothing left.
    EXPECT_FALSE (schedule.fallsDueBy (CommandSchedule::nothingDue));
}

/** Block sizes the host may use; the line must be met at its sample whatever the size. */
class CommandScheduleBlockEdgeTest : public CommandScheduleTest,
                                     public ::testing::WithParamInterface<int>
{
protected:
    /** Drives one playing block as the callback does and returns whether it ran sample by sample. */
    bool runBlock (double blockStartBeat, std::int64_t blockStartSample, int blockSize)
    {
        // Beat of the block's last sample: for 512 samples from beat 2 it is 2 + 511 / 24000.
        const auto lastSampleBeat = blockStartBeat + (blockSize - 1) / samplesPerBeat;
        // Asking only about the last sample keeps a line on the next block's first sample out of
        // this block.
        if (! schedule.fallsDueBy (lastSampleBeat))
            return false;

        for (int i = 0; i < blockSize; ++i)
            schedule.runDue (blockStartBeat + i / samplesPerBeat, blockStartSample + i, samplesPerBeat, executor);
        return true;
    }
};

TEST_P (CommandScheduleBlockEdgeTest, ACommandDueAtTheLastSampleRunsThereAndOneDueAtTheNextBlockWaits)
{
    const auto blockSize = GetParam();
    constexpr double blockStartBeat = 2.0;
    constexpr std::int64_t blockStartSample = 48000;
    const auto lastSampleBeat = blockStartBeat + (blockSize - 1) / samplesPerBeat;
    // One sample past the last one, the first sample of the following block.
    const auto nextBlockBeat = blockStartBeat + blockSize / samplesPerBeat;

    // Bar origins chosen so that the one-bar lines fall on those two samples.
    scheduleAt (tapeCommand (TapeCommand::reverse, 0, 1.0, 1), blockStartBeat, lastSampleBeat);
    scheduleAt (tapeCommand (TapeCommand::reverse, 1, 1.0, 2), blockStartBeat, nextBlockBeat);

    EXPECT_TRUE (runBlock (blockStartBeat, blockStartSample, blockSize));
    ASSERT_EQ (executor.executedIds(), std::vector<std::int32_t> { 1 });
    // With a block start of 48000, the last sample is 48000 + blockSize - 1.
    EXPECT_EQ (executor.executed[0].sampleNow, blockStartSample + blockSize - 1);
    EXPECT_DOUBLE_EQ (executor.executed[0].dueBeat, lastSampleBeat);

    EXPECT_TRUE (runBlock (nextBlockBeat, blockStartSample + blockSize, blockSize));
    ASSERT_EQ (executor.executedIds(), (std::vector<std::int32_t> { 1, 2 }));
    EXPECT_EQ (executor.executed[1].sampleNow, blockStartSample + blockSize);

    // A third block has nothing due, so runBlock returns false without a call per sample.
    EXPECT_FALSE (runBlock (nextBlockBeat + blockSize / samplesPerBeat, blockStartSample + 2 * blockSize, blockSize));
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, CommandScheduleBlockEdgeTest, ::testing::Values (1, 17, 512, 4096), zarn::test::BlockSizeNames {});

//==============================================================================
// Cancelling.

struct CancelCase
{
    const char* name;
    std::int32_t tape;
    std::vector<std::int32_t> cancelledIds;
    std::vector<std::int32_t> remainingIds;
};

std::ostream& operator<< (std::ostream& stream, const CancelCase& cancelCase)
{
    return stream << cancelCase.name;
}

class CommandScheduleCancelTest : public CommandScheduleTest,
                                  public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P (CommandScheduleCancelTest, RemovesTheTapesWaitingCommandsEachAcknowledgedRefused)
{
    const auto& cancelCase = GetParam();
    scheduleAt (tapeCommand (TapeCommand::startRecord, 0, 1.0, 1), 1.0);
    scheduleAt (tapeCommand (TapeCommand::reverse, 2, 1.0, 2), 1.0);
    scheduleAt (tapeCommand (TapeCommand::startRecord, 1, 2.0, 3), 1.0);
    scheduleAt (tapeParameter (TapeParameterKind::mute, 2, 1.0f, 2.0, 4), 1.0);
    scheduleAt (tapeCommand (TapeCommand::clear, 3, 1.0, 5), 1.0);

    // The cancel is drained at beat 1.5 and takes the tape's waiting commands whatever their
    // lines.
    scheduleAt (cancelFor (cancelCase.tape), 1.5);

    EXPECT_EQ (takeRefusedIds(), cancelCase.cancelledIds);
    EXPECT_EQ (schedule.scheduledCount(), static_cast<int> (cancelCase.remainingIds.size()));
    schedule.runDue (100.0, 0, samplesPerBeat, executor);
    EXPECT_EQ (executor.executedIds(), cancelCase.remainingIds);
}

// What remains runs by line: 1 and 5 on beat 4, then 3 on beat 8. Tape -1 takes all five.
INSTANTIATE_TEST_SUITE_P (
    Tapes, CommandScheduleCancelTest,
    ::testing::Values (
        CancelCase { "tapeTwo", 2, { 2, 4 }, { 1, 5, 3 } },
        CancelCase { "everyTape", -1, { 1, 2, 3, 4, 5 }, {} }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (CommandScheduleTest, ACancelTakesOnlyWhatWasQueuedBeforeIt)
{
    push (tapeCommand (TapeCommand::reverse, 2, 1.0, 1));
    push (cancelFor (2));
    push (tapeCommand (TapeCommand::resetPhase, 2, 1.0, 2));
    // One drain takes the three in queue order: the cancel refuses id 1, queued before it, and
    // leaves id 2, queued after it, to run.
    schedule.drainIntoSchedule (1.0, 0.0, 4.0);

    EXPECT_EQ (takeRefusedIds(), std::vector<std::int32_t> { 1 });
    schedule.runDue (4.0, 0, samplesPerBeat, executor);
    EXPECT_EQ (executor.executedIds(), std::vector<std::int32_t> { 2 });
}

//==============================================================================
// Limits.

TEST_F (CommandScheduleTest, TheQueueHolds256AndTheScheduleRefusesThe257thAtOnce)
{
    // Distinct lines (grids of 1..256 bars from beat 1.5) so that none replaces another.
    for (int i = 0; i < CommandSchedule::capacity; ++i)
        push (tapeCommand (TapeCommand::reverse, 0, 1.0 + i, i));
    // The queue also holds CommandSchedule::capacity entries, so this push fails before the
    // schedule sees it.
    EXPECT_FALSE (schedule.queue().tryPush (tapeCommand (TapeCommand::reverse, 0, 1.0, 999)));

    // Grids of 1 + i bars from beat 1.5 put the commands on beats 4, 8, 12 and on, so none shares
    // a line.
    schedule.drainIntoSchedule (1.5, 0.0, 4.0);
    EXPECT_EQ (schedule.scheduledCount(), CommandSchedule::capacity);
    EXPECT_TRUE (takeAcks().empty());

    // The schedule is full, so a valid command on a line of its own is refused at once.
    scheduleAt (tapeCommand (TapeCommand::reverse, 0, 1000.0, 256), 1.5);
    EXPECT_EQ (takeRefusedIds(), std::vector<std::int32_t> { 256 });
    EXPECT_EQ (schedule.scheduledCount(), CommandSchedule::capacity);
    // Beat 4, the one-bar command's line, is still the earliest: nothing waiting was dropped for
    // the newcomer.
    EXPECT_DOUBLE_EQ (schedule.earliestDueBeat(), 4.0);
}

TEST_F (CommandScheduleTest, AFullAcknowledgementRingCountsWhatItLosesAndTheCommandsStillRun)
{
    const auto ringSize = static_cast<int> (schedule.acknowledgements().capacity());
    ASSERT_EQ (ringSize, 512);
    // Nothing reads the ring until the end, so these 512 answers fill it.
    for (int i = 0; i < ringSize; ++i)
        ASSERT_TRUE (schedule.acknowledge ({ tapeCommand (TapeCommand::reverse, 0, 1.0, i), AckResult::done, 0.0f, 0 }));
    EXPECT_EQ (schedule.lostAcknowledgements(), 0u);

    // The 513th answer is refused and counted once.
    EXPECT_FALSE (schedule.acknowledge ({ tapeCommand (TapeCommand::reverse, 0, 1.0, 600), AckResult::done, 0.0f, 0 }));
    EXPECT_EQ (schedule.lostAcknowledgements(), 1u);

    // A duplicate's refusal and the run command's own answer are lost too; the command runs.
    scheduleAt (tapeCommand (TapeCommand::reverse, 1, 1.0, 601), 1.0);
    scheduleAt (tapeCommand (TapeCommand::reverse, 1, 1.0, 602), 1.0);
    schedule.runDue (4.0, 0, samplesPerBeat, executor);
    EXPECT_EQ (executor.executedIds(), std::vector<std::int32_t> { 602 });
    // Three lost: the answer above, the refusal of id 601 when id 602 replaced it, and id 602's
    // done answer from the executor.
    EXPECT_EQ (schedule.lostAcknowledgements(), 3u);

    const auto acks = takeAcks();
    ASSERT_EQ (acks.size(), 512u);
    // The ring still ends with id 511, the last answer that fitted; later answers did not push out
    // older ones.
    EXPECT_EQ (acks.back().command.requestId, ringSize - 1);
}

//==============================================================================
// Tape indices from outside.

struct MalformedCase
{
    const char* name;
    QueuedCommand command;
    bool refusedWhenPlaying;
    bool refusedWhenStopped;
};

std::ostream& operator<< (std::ostream& stream, const MalformedCase& malformedCase)
{
    return stream << malformedCase.name;
}

// Casts any byte to a kind, so a value outside the named kinds can be queued.
QueuedCommand withKind (QueuedCommand command, std::uint8_t kind)
{
    command.kind = static_cast<Kind> (kind);
    return command;
}

class CommandScheduleMalformedCommandTest : public CommandScheduleTest,
                                            public ::testing::WithParamInterface<MalformedCase>
{
protected:
    /** A command on tape 0, waiting for beat 4: an out-of-range cancel must leave it alone. */
    void scheduleBystander()
    {
        scheduleAt (tapeCommand (TapeCommand::resetPhase, 0, 1.0, 50), 1.0);
    }
};

TEST_P (CommandScheduleMalformedCommandTest, IsRefusedInsteadOfScheduledWhilePlaying)
{
    const auto& malformedCase = GetParam();
    scheduleBystander();
    scheduleAt (malformedCase.command, 1.0);

    const auto refused = takeRefusedIds();
    const auto isCancel = malformedCase.command.kind == Kind::cancelScheduled;
    // An invalid command alone is refused and the bystander stays. A valid cancel for every tape
    // takes the bystander, so its id 50 is the refusal. Any other valid command waits beside it.
    if (malformedCase.refusedWhenPlaying)
    {
        EXPECT_EQ (refused, std::vector<std::int32_t> { 99 });
        EXPECT_EQ (schedule.scheduledCount(), 1);
    }
    else if (isCancel)
    {
        EXPECT_EQ (refused, std::vector<std::int32_t> { 50 });
        EXPECT_EQ (schedule.scheduledCount(), 0);
    }
    else
    {
        EXPECT_TRUE (refused.empty());
        EXPECT_EQ (schedule.scheduledCount(), 2);
    }
}

TEST_P (CommandScheduleMalformedCommandTest, IsRefusedInsteadOfRunWhileStopped)
{
    const auto& malformedCase = GetParam();
    push (malformedCase.command);
    // A stopped block runs the queue at once with no line to work out, so a bad grid is no reason
    // to refuse here.
    schedule.runEverything (samplesPerBeat, executor);

    const auto refused = takeRefusedIds();
    const auto isCancel = malformedCase.command.kind == Kind::cancelScheduled;
    if (malformedCase.refusedWhenStopped)
    {
        EXPECT_EQ (refused, std::vector<std::int32_t> { 99 });
        EXPECT_TRUE (executor.executed.empty());
    }
    else
    {
        EXPECT_TRUE (refused.empty());
        // A cancel runs nothing on the executor, so a valid one leaves it untouched.
        EXPECT_EQ (executor.executed.size(), isCancel ? 0u : 1u);
    }
}

// Tapes 0 to 3 pass, while 4, 7 and -2 do not; -1 is refused on a tape command but means every
// tape on a cancel. A zero or NaN grid is refused only while playing, where a line has to be
// worked out from it.
INSTANTIATE_TEST_SUITE_P (
    Commands, CommandScheduleMalformedCommandTest,
    ::testing::Values (
        MalformedCase { "tapeCommandOnTapeFour", tapeCommand (TapeCommand::startRecord, 4, 1.0, 99), true, true },
        MalformedCase { "tapeCommandOnTapeMinusTwo", tapeCommand (TapeCommand::clear, -2, 1.0, 99), true, true },
        MalformedCase { "tapeCommandWithoutTape", tapeCommand (TapeCommand::reverse, -1, 1.0, 99), true, true },
        MalformedCase { "parameterOnTapeSeven", tapeParameter (TapeParameterKind::feedback, 7, 0.5f, 1.0, 99), true, true },
        MalformedCase { "cancelOnTapeFour", cancelFor (4, 99), true, true },
        MalformedCase { "unknownKind", withKind (globalCommand (Kind::stopTransport, 1.0, 99), 9), true, true },
        MalformedCase { "gridOfZeroBars", tapeCommand (TapeCommand::reverse, 1, 0.0, 99), true, false },
        MalformedCase { "gridNotANumber", tapeCommand (TapeCommand::reverse, 1, std::numeric_limits<double>::quiet_NaN(), 99), true, false },
        MalformedCase { "tapeCommandOnTapeThree", tapeCommand (TapeCommand::reverse, 3, 1.0, 99), false, false },
        MalformedCase { "globalWithoutTape", globalCommand (Kind::globalPhaseOffset, 1.0, 99), false, false },
        MalformedCase { "cancelEveryTape", cancelFor (-1, 99), false, false }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
// Stopped blocks.

TEST_F (CommandScheduleTest, AStoppedBlockRunsEverythingInTheOrderScheduledThenTheQueue)
{
    scheduleAt (tapeCommand (TapeCommand::startRecord, 0, 4.0, 1), 1.0);               // beat 16, slot 0
    scheduleAt (tapeCommand (TapeCommand::stopRecord, 1, 1.0, 2), 1.0);                // beat 4, slot 1
    scheduleAt (tapeCommand (TapeCommand::capture, 2, 0.25, 3), 1.0);                  // beat 1, slot 2
    scheduleAt (cancelFor (0), 1.0);                                                   // frees slot 0
    scheduleAt (tapeParameter (TapeParameterKind::lengthBeats, 3, 8.0f, 2.0, 4), 1.0); // beat 8, slot 0
    // Clears the ring so the check below sees only what runEverything sends; the cancel above
    // refused id 1.
    takeAcks();

    push (tapeCommand (TapeCommand::reverse, 1, 1.0, 5));
    push (cancelFor (-1)); // nothing left to cancel by then
    push (globalCommand (Kind::stopTransport, 1.0, 6));

    // Runs waiting commands in the order scheduled, ignoring their lines of beats 4, 1 and 8, then
    // the queue: ids 2, 3 and 4, then 5 and 6.
    schedule.runEverything (samplesPerBeat, executor);

    EXPECT_EQ (executor.executedIds(), (std::vector<std::int32_t> { 2, 3, 4, 5, 6 }));
    for (const auto& call : executor.executed)
    {
        // Stopped-block calls carry deferToRequestWord and zero for both sample and due beat.
        EXPECT_TRUE (call.deferToRequestWord);
        EXPECT_EQ (call.sampleNow, 0);
        EXPECT_EQ (call.dueBeat, 0.0);
        EXPECT_EQ (call.samplesPerBeat, samplesPerBeat);
    }
    EXPECT_TRUE (takeRefusedIds().empty());
    EXPECT_EQ (schedule.scheduledCount(), 0);
    EXPECT_EQ (schedule.earliestDueBeat(), CommandSchedule::nothingDue);
    EXPECT_TRUE (schedule.queue().isEmpty());
}

TEST_F (CommandScheduleTest, ResetEmptiesTheScheduleButKeepsTheQueue)
{
    scheduleAt (tapeCommand (TapeCommand::reverse, 0, 1.0, 1), 1.0);
    push (tapeCommand (TapeCommand::reverse, 1, 1.0, 2));

    // reset empties only the waiting slots; id 2, still in the queue, runs on the next stopped
    // block.
    schedule.reset();
    EXPECT_EQ (schedule.scheduledCount(), 0);
    EXPECT_FALSE (schedule.fallsDueBy (CommandSchedule::nothingDue));

    schedule.runEverything (samplesPerBeat, executor);
    EXPECT_EQ (executor.executedIds(), std::vector<std::int32_t> { 2 });
}

//==============================================================================
// Backward jumps.

struct BackwardJumpCase
{
    const char* name;
    double gridBars;
    double drainBeat;
    double jumpBeat;
    double expectedDueBeat;
};

std::ostream& operator<< (std::ostream& stream, const BackwardJumpCase& jumpCase)
{
    return stream << jumpCase.name;
}

class CommandScheduleBackwardJumpTest : public CommandScheduleTest,
                                        public ::testing::WithParamInterface<BackwardJumpCase>
{
};

TEST_P (CommandScheduleBackwardJumpTest, MovesAWaitingCommandToTheNextLineOfItsGridAfterTheJump)
{
    // A host loop over bars 1 to 4 (beats 0 to 16) in 4/4: the command was due on bar 5.
    const auto& jumpCase = GetParam();
    scheduleAt (tapeCommand (TapeCommand::stopRecord, 0, jumpCase.gridBars, 1), jumpCase.drainBeat);
    // Each row's command lands on beat 16 from its drain beat: one bar from 15.5, two bars from
    // 9.0, one beat from 15.5.
    ASSERT_DOUBLE_EQ (schedule.earliestDueBeat(), 16.0);

    schedule.followBackwardJump (jumpCase.jumpBeat, 0.0, 4.0);

    EXPECT_DOUBLE_EQ (schedule.earliestDueBeat(), jumpCase.expectedDueBeat);
    // One sample early must not run it, so the new line must be exact.
    schedule.runDue (jumpCase.expectedDueBeat - 1.0 / samplesPerBeat, 0, samplesPerBeat, executor);
    EXPECT_TRUE (executor.executed.empty());
    schedule.runDue (jumpCase.expectedDueBeat, 0, samplesPerBeat, executor);
    ASSERT_EQ (executor.executed.size(), 1u);
    EXPECT_DOUBLE_EQ (executor.executed[0].dueBeat, jumpCase.expectedDueBeat);
}

INSTANTIATE_TEST_SUITE_P (
    HostLoops, CommandScheduleBackwardJumpTest,
    ::testing::Values (
        BackwardJumpCase { "oneBarToTheLoopStart", 1.0, 15.5, 0.0, 0.0 },
        BackwardJumpCase { "oneBarIntoTheLoop", 1.0, 15.5, 2.5, 4.0 },
        BackwardJumpCase { "twoBars", 2.0, 9.0, 0.5, 8.0 },
        BackwardJumpCase { "quarterBar", 0.25, 15.5, 0.5, 1.0 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (CommandScheduleTest, CommandsMovedByABackwardJumpKeepTheirOrder)
{
    scheduleAt (tapeCommand (TapeCommand::reverse, 3, 1.0, 9), 9.0);    // slot 0, cancelled below
    scheduleAt (tapeCommand (TapeCommand::stopRecord, 0, 2.0, 1), 9.0); // beat 16, slot 1
    scheduleAt (tapeCommand (TapeCommand::stopRecord, 1, 1.0, 2), 9.0); // beat 12, slot 2
    scheduleAt (cancelFor (3), 9.0);
    scheduleAt (tapeCommand (TapeCommand::capture, 2, 4.0, 3), 9.0); // beat 16, slot 0

    // Beat 0 is a line of every grid, so all three share it and must run in the order scheduled
    // (1, 2, 3) rather than by slot, which would put 3 first.
    schedule.followBackwardJump (0.0, 0.0, 4.0); // all on the line at beat 0 now

    schedule.runDue (0.0, 0, samplesPerBeat, executor);
    EXPECT_EQ (executor.executedIds(), (std::vector<std::int32_t> { 1, 2, 3 }));
}

//==============================================================================
// Real time.

TEST_F (CommandScheduleTest, SchedulingAndRunningAllocateNothing)
{
    std::vector<QueuedCommand> commands;
    for (int i = 0; i < 200; ++i)
        commands.push_back (tapeCommand (static_cast<TapeCommand> (i % 6), i % 4, 0.25 * (1 + i % 8), i));

    // Counting starts here, after the commands and the executor's reserved room have been
    // allocated.
    zarn::test::ScopedAllocationCounter counter;

    for (const auto& command : commands)
        schedule.queue().tryPush (command);
    schedule.queue().tryPush (cancelFor (3));
    schedule.drainIntoSchedule (1.3, 0.0, 4.0);
    const auto scheduled = schedule.scheduledCount();

    for (int i = 0; i < 512; ++i)
        schedule.runDue (1.3 + i / 64.0, i, 64.0, executor);
    schedule.followBackwardJump (0.5, 0.0, 4.0);
    for (const auto& command : commands)
        schedule.queue().tryPush (command);
    schedule.drainIntoSchedule (0.5, 0.0, 4.0);
    schedule.cancelAllScheduled();
    for (const auto& command : commands)
        schedule.queue().tryPush (command);
    schedule.drainIntoSchedule (0.5, 0.0, 4.0);
    schedule.runEverything (64.0, executor);

    EXPECT_EQ (counter.total(), 0);
    // These show that work really happened, so a zero count cannot come from doing nothing.
    EXPECT_GT (scheduled, 0);
    EXPECT_GT (executor.executed.size(), 0u);
}
} // namespace
