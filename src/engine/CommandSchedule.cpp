#include "engine/CommandSchedule.h"

#include <algorithm>
#include <cmath>

namespace
{
using Kind = QueuedCommand::Kind;

constexpr int tapeCount = 4;
constexpr int kindCount = 6;

/** Beats in one 4/4 bar: a grid below one bar is a fraction of it whatever the meter, so that
    an eighth stays an eighth in 7/8. */
constexpr double beatsPerWholeNote = 4.0;

/** True when the command names a tape the engine has (or "none"/"every" where its kind allows
    that) and is of a kind the engine knows: everything else would index past the tapes. */
bool isWellFormed (const QueuedCommand& command) noexcept
{
    const auto kind = static_cast<int> (command.kind);
    if (kind < 0 || kind >= kindCount)
        return false;

    const auto needsTape = command.kind == Kind::tapeCommand || command.kind == Kind::tapeParameter;
    const auto lowestTape = needsTape ? 0 : -1;
    return command.tape >= lowestTape && command.tape < tapeCount;
}

/** The first line of the command's grid at or after blockStartBeat, lines counted from
    barOrigin; false when the grid and meter give no usable line (a line length that is not a
    positive finite number would never be reached and would hold its slot for good). */
bool findDueBeat (const QueuedCommand& command, double blockStartBeat, double barOrigin, double beatsPerBar, double& dueBeat) noexcept
{
    const auto lineLength = command.gridBars < 1.0 ? command.gridBars * beatsPerWholeNote
                                                   : command.gridBars * beatsPerBar;
    if (! (std::isfinite (lineLength) && lineLength > 0.0))
        return false;

    // A block start less than the tolerance behind a line counts as on it.
    const auto linesAhead = std::ceil ((blockStartBeat - barOrigin) / lineLength - CommandSchedule::dueToleranceLines);
    const auto line = barOrigin + lineLength * linesAhead;
    if (! std::isfinite (line))
        return false;

    dueBeat = line;
    return true;
}

bool isDuplicate (const QueuedCommand& a, const QueuedCommand& b) noexcept
{
    return a.kind == b.kind && a.tape == b.tape && a.type == b.type && a.parameter == b.parameter;
}
} // namespace

bool CommandSchedule::acknowledge (const CommandAck& ack) noexcept
{
    return ackRing.tryPush (ack); // a full ring counts the loss itself
}

std::uint64_t CommandSchedule::lostAcknowledgements() const noexcept
{
    return ackRing.overflowCount();
}

void CommandSchedule::drainIntoSchedule (double blockStartBeat, double barOrigin, double beatsPerBar) noexcept
{
    commandQueue.drain ([&] (const QueuedCommand& command) noexcept
                        { takeIntoSchedule (command, blockStartBeat, barOrigin, beatsPerBar); });
    recomputeEarliestDueBeat();
}

void CommandSchedule::runDue (double sampleBeat, std::int64_t samplePosition, double samplesPerBeat, CommandExecutor& executor) noexcept
{
    if (! fallsDueBy (sampleBeat))
        return;

    // Rescanned after every command: the executor may have cancelled the rest (clear all).
    for (auto index = findNextDue (sampleBeat); index != noSlot; index = findNextDue (sampleBeat))
    {
        auto& slot = state.slots[static_cast<std::size_t> (index)];
        const auto command = slot.command;
        const auto dueBeat = slot.dueBeat;
        freeSlot (slot);
        executor.executeQueuedCommand (command, samplePosition, dueBeat, samplesPerBeat, false);
    }

    recomputeEarliestDueBeat();
}

void CommandSchedule::runEverything (double samplesPerBeat, CommandExecutor& executor) noexcept
{
    for (auto index = findOldest(); index != noSlot; index = findOldest())
    {
        auto& slot = state.slots[static_cast<std::size_t> (index)];
        const auto command = slot.command;
        freeSlot (slot);
        executor.executeQueuedCommand (command, 0, 0.0, samplesPerBeat, true);
    }

    commandQueue.drain ([&] (const QueuedCommand& command) noexcept
                        { runAtOnce (command, samplesPerBeat, executor); });
    recomputeEarliestDueBeat();
}

void CommandSchedule::cancelAllScheduled() noexcept
{
    cancelScheduled (-1);
    recomputeEarliestDueBeat();
}

void CommandSchedule::followBackwardJump (double blockStartBeat, double barOrigin, double beatsPerBar) noexcept
{
    for (auto& slot : state.slots)
    {
        // A meter that gives no line now leaves the command where it was.
        if (slot.active)
            findDueBeat (slot.command, blockStartBeat, barOrigin, beatsPerBar, slot.dueBeat);
    }

    recomputeEarliestDueBeat();
}

bool CommandSchedule::fallsDueBy (double beat) const noexcept
{
    return state.scheduledCount > 0 && state.earliestDueBeat - dueToleranceBeats <= beat;
}

void CommandSchedule::reset() noexcept
{
    state = {};
}

void CommandSchedule::takeIntoSchedule (const QueuedCommand& command, double blockStartBeat, double barOrigin, double beatsPerBar) noexcept
{
    if (! isWellFormed (command))
    {
        acknowledgeRefused (command);
        return;
    }

    if (command.kind == Kind::cancelScheduled)
    {
        cancelScheduled (command.tape);
        return;
    }

    auto dueBeat = 0.0;
    if (findDueBeat (command, blockStartBeat, barOrigin, beatsPerBar, dueBeat))
        schedule (command, dueBeat);
    else
        acknowledgeRefused (command);
}

void CommandSchedule::runAtOnce (const QueuedCommand& command, double samplesPerBeat, CommandExecutor& executor) noexcept
{
    if (! isWellFormed (command))
        acknowledgeRefused (command);
    else if (command.kind == Kind::cancelScheduled)
        cancelScheduled (command.tape); // the schedule is empty by now: nothing to remove
    else
        executor.executeQueuedCommand (command, 0, 0.0, samplesPerBeat, true);
}

void CommandSchedule::schedule (const QueuedCommand& command, double dueBeat) noexcept
{
    ScheduledCommand* freeSlotFound = nullptr;

    for (auto& slot : state.slots)
    {
        if (! slot.active)
        {
            if (freeSlotFound == nullptr)
                freeSlotFound = &slot;
            continue;
        }

        // The same action on the same line: the newer request wins, the older is told so.
        if (isDuplicate (slot.command, command) && std::abs (slot.dueBeat - dueBeat) < dueToleranceBeats)
        {
            acknowledgeRefused (slot.command);
            slot.command = command;
            slot.sequence = state.nextSequence++;
            return;
        }
    }

    if (freeSlotFound == nullptr)
    {
        acknowledgeRefused (command);
        return;
    }

    *freeSlotFound = { command, dueBeat, state.nextSequence++, true };
    ++state.scheduledCount;
}

void CommandSchedule::cancelScheduled (std::int32_t tape) noexcept
{
    for (auto& slot : state.slots)
    {
        if (slot.active && (tape < 0 || slot.command.tape == tape))
        {
            acknowledgeRefused (slot.command);
            freeSlot (slot);
        }
    }
}

void CommandSchedule::acknowledgeRefused (const QueuedCommand& command) noexcept
{
    acknowledge ({ command, AckResult::refused, 0.0f, 0 });
}

void CommandSchedule::freeSlot (ScheduledCommand& slot) noexcept
{
    slot.active = false;
    --state.scheduledCount;
}

void CommandSchedule::recomputeEarliestDueBeat() noexcept
{
    // Runs every block: the scan ends with the last scheduled command, at once when there is none.
    auto earliest = nothingDue;
    auto left = state.scheduledCount;
    for (auto slot = state.slots.begin(); left > 0 && slot != state.slots.end(); ++slot)
        if (slot->active)
        {
            --left;
            earliest = std::min (earliest, slot->dueBeat);
        }

    state.earliestDueBeat = earliest;
}

int CommandSchedule::findNextDue (double sampleBeat) const noexcept
{
    auto found = noSlot;
    for (int index = 0; index < capacity; ++index)
    {
        const auto& slot = state.slots[static_cast<std::size_t> (index)];
        if (! slot.active || slot.dueBeat > sampleBeat + dueToleranceBeats)
            continue;

        if (found == noSlot)
        {
            found = index;
            continue;
        }

        const auto& best = state.slots[static_cast<std::size_t> (found)];
        if (slot.dueBeat < best.dueBeat || (slot.dueBeat == best.dueBeat && slot.sequence < best.sequence))
            found = index;
    }
    return found;
}

int CommandSchedule::findOldest() const noexcept
{
    auto found = noSlot;
    for (int index = 0; index < capacity; ++index)
    {
        const auto& slot = state.slots[static_cast<std::size_t> (index)];
        if (slot.active && (found == noSlot || slot.sequence < state.slots[static_cast<std::size_t> (found)].sequence))
            found = index;
    }
    return found;
}
