#pragma once

#include "core/SpscRing.h"

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

/** One control action that must land on a musical line: an OSC request with a quantise grid,
    a quantised global action, or a cancel. The message thread writes it into the CommandQueue;
    the audio thread schedules it on the next line of its grid and runs it at that sample.
    Copied whole between threads, so it owns nothing. */
struct QueuedCommand
{
    enum class Kind : std::uint8_t
    {
        tapeCommand = 0,       // type is a TapeCommand
        tapeParameter = 1,     // parameter is a TapeParameterKind, value its plain value
        globalPhaseOffset = 2, // value is the global phase offset
        clearAll = 3,
        stopTransport = 4,
        cancelScheduled = 5 // removes waiting commands of tape (every tape when tape is -1)
    };

    Kind kind = Kind::tapeCommand;
    std::uint8_t type = 0;      // tapeCommand: a TapeCommand; 0 for the other kinds
    std::uint8_t parameter = 2; // tapeParameter: a TapeParameterKind; the writers put 2 for the other kinds
    std::uint8_t spare = 0;     // carried along unchanged
    std::int32_t tape = -1;     // tape index 0..3; cancelScheduled: -1 for every tape; kinds 2..4: -1
    std::int32_t request = 0;   // tapeCommand startRecord, stopRecord, capture: the tape request word to apply
    float value = 0.0f;         // tapeParameter: the plain value; globalPhaseOffset: the offset
    double gridBars = 1.0;      // quantise grid in bars, above 0; below one bar it counts in 4/4 bars whatever the meter
    std::int32_t requestId = 0; // the sender's request number, handed back in the acknowledgement
};

static_assert (std::is_trivially_copyable_v<QueuedCommand>, "commands are copied between threads byte for byte");

/** QueuedCommand::type of a tapeCommand. */
enum class TapeCommand : std::uint8_t
{
    startRecord = 0,
    stopRecord,
    capture,
    clear,
    reverse,
    resetPhase
};

/** QueuedCommand::parameter of a tapeParameter. */
enum class TapeParameterKind : std::uint8_t
{
    inputVolume = 0,
    outputVolume,
    feedback,
    lengthBeats,
    reverse,
    phaseOffset,
    mute
};

enum class AckResult : std::uint8_t
{
    refused = 0, // refused in the tape's present state, replaced, cancelled or dropped
    done = 1
};

/** What the audio thread tells the message thread about one command. */
struct CommandAck
{
    QueuedCommand command;
    AckResult result = AckResult::refused;
    float value = 0.0f;            // the value after the command (reverse state, phase offset, parameter value)
    std::int32_t tapesCleared = 0; // clearAll: bit per tape cleared
};

static_assert (std::is_trivially_copyable_v<CommandAck>, "acknowledgements are copied between threads byte for byte");

/** Message thread -> audio thread. A full queue refuses the push; the writer then answers "refused". */
using CommandQueue = zarn::SpscRing<QueuedCommand, 256>;

/** Audio thread -> processor timer. */
using AckRing = zarn::SpscRing<CommandAck, 512>;

/** What runs one command at its sample; the tape engine implements it and writes the command's
    acknowledgement through CommandSchedule::acknowledge. Called on the audio thread from
    runDue and runEverything; it may call CommandSchedule::cancelAllScheduled (clear all). */
class CommandExecutor
{
public:
    virtual ~CommandExecutor() = default;

    /** deferToRequestWord false (playing block): a startRecord, stopRecord or capture acts at
        sampleNow and dueBeat. true (stopped block; sampleNow 0, dueBeat 0): it is left in the
        tape's request word for the next block. Every other command acts at once either way. */
    virtual void executeQueuedCommand (const QueuedCommand& command, std::int64_t sampleNow, double dueBeat,
                                       double samplesPerBeat, bool deferToRequestWord) noexcept = 0;
};

/** The commands that wait for their line, and the two rings that connect them to the message
    thread.

    Each playing block drains the queue into 256 schedule slots, giving every command the beat
    of the next line of its grid; while something is scheduled, the callback runs sample by
    sample in any block where fallsDueBy says a line is reached, and runDue runs what is due at
    each sample, earliest line first and, on one line, in the order the commands were scheduled.
    A stopped block runs everything at once instead. Every command that is replaced, cancelled,
    dropped or refused is acknowledged here with AckResult::refused; the executor acknowledges
    the ones it runs.

    Thread contract: the schedule belongs to the audio thread. The message thread only pushes
    into queue(), the processor timer only pops from acknowledgements(); lostAcknowledgements
    may be read anywhere. Nothing here allocates, locks or blocks: fixed arrays scanned linearly,
    with the earliest due beat kept so that samples with nothing due skip the scan. */
class CommandSchedule final
{
public:
    static constexpr int capacity = 256;

    CommandSchedule() noexcept = default;

    /** The message thread pushes here (tryPush); the audio thread drains it. */
    CommandQueue& queue() noexcept { return commandQueue; }

    /** The processor timer pops here; the audio thread pushes through acknowledge. */
    AckRing& acknowledgements() noexcept { return ackRing; }

    /** Audio thread. Queues an acknowledgement; when 512 wait unread it is lost, counted, and
        false is returned. The command it reports stands either way. */
    bool acknowledge (const CommandAck& ack) noexcept;

    /** Any thread. Acknowledgements lost to a full ring since construction; only grows. */
    [[nodiscard]] std::uint64_t lostAcknowledgements() const noexcept;

    /** Audio thread, once per playing block after the tapes took their requests. Takes every
        waiting command: a cancel removes scheduled commands at once; any other command is
        given the first line of its grid at or after blockStartBeat (lines counted from
        barOrigin, beatsPerBar beats to a bar) and replaces a scheduled duplicate on that line,
        or is refused when all slots are taken. A command naming a tape outside 0..3 (outside
        -1..3 for the kinds without a tape of their own), of an unknown kind, or whose line
        length comes out non-positive or non-finite is refused instead of scheduled. */
    void drainIntoSchedule (double blockStartBeat, double barOrigin, double beatsPerBar) noexcept;

    /** Audio thread, at each sample of a playing block that runs sample by sample, before the
        tape checks and the render. Runs every command whose line is at or before sampleBeat,
        earliest line first, ties in the order they were scheduled, passing samplePosition as
        the sample they run at. */
    void runDue (double sampleBeat, std::int64_t samplePosition, double samplesPerBeat, CommandExecutor& executor) noexcept;

    /** Audio thread, stopped block. Runs every scheduled command in the order they were
        scheduled, lines ignored; then drains the queue, cancels cancelling and every other
        command running at once. Everything runs with sampleNow 0, dueBeat 0 and
        deferToRequestWord true. */
    void runEverything (double samplesPerBeat, CommandExecutor& executor) noexcept;

    /** Audio thread ("clear all"). Every scheduled command is acknowledged refused and freed. */
    void cancelAllScheduled() noexcept;

    /** Audio thread, when the block-start beat went backwards (a host loop or relocation).
        Every scheduled command moves to the first line of its own grid at or after
        blockStartBeat, so that a line the clock may never reach again (a host loop over bars
        1 to 4, a command due on bar 5) cannot hold it forever. The commands keep their order. */
    void followBackwardJump (double blockStartBeat, double barOrigin, double beatsPerBar) noexcept;

    /** Audio thread. The smallest due beat scheduled; the largest finite double when none. */
    [[nodiscard]] double earliestDueBeat() const noexcept { return state.earliestDueBeat; }

    /** Audio thread. True when a scheduled command's line is at or before beat: a block whose
        last sample is at that beat must run sample by sample. */
    [[nodiscard]] bool fallsDueBy (double beat) const noexcept;

    /** Audio thread. Commands waiting in the schedule (not in the queue). */
    [[nodiscard]] int scheduledCount() const noexcept { return state.scheduledCount; }

    /** Audio thread, or while no audio runs. Empties the schedule (without acknowledging) and
        restarts the sequence numbers. The queue keeps its entries. Preparing does not call it:
        commands wait across a prepare. */
    void reset() noexcept;

    /** Due beats this close to a sample's beat count as reached: float error of the clock's
        beat sums, far below one sample at any tempo. */
    static constexpr double dueToleranceBeats = 1e-9;

    /** A block-start beat this close behind a line (in lines) counts as on the line. */
    static constexpr double dueToleranceLines = 1e-9;

    /** earliestDueBeat with nothing scheduled. */
    static constexpr double nothingDue = std::numeric_limits<double>::max();

private:
    struct ScheduledCommand
    {
        QueuedCommand command;
        double dueBeat = 0.0;
        std::uint64_t sequence = 0;
        bool active = false;
    };

    /** The audio thread's schedule; reset assigns {} so no field can be forgotten. */
    struct ScheduleState
    {
        std::array<ScheduledCommand, capacity> slots {};
        int scheduledCount = 0;
        std::uint64_t nextSequence = 0;
        double earliestDueBeat = nothingDue;
    };

    static constexpr int noSlot = -1;

    void takeIntoSchedule (const QueuedCommand& command, double blockStartBeat, double barOrigin, double beatsPerBar) noexcept;
    void runAtOnce (const QueuedCommand& command, double samplesPerBeat, CommandExecutor& executor) noexcept;
    void schedule (const QueuedCommand& command, double dueBeat) noexcept;
    void cancelScheduled (std::int32_t tape) noexcept;
    void acknowledgeRefused (const QueuedCommand& command) noexcept;
    void freeSlot (ScheduledCommand& slot) noexcept;
    void recomputeEarliestDueBeat() noexcept;
    [[nodiscard]] int findNextDue (double sampleBeat) const noexcept;
    [[nodiscard]] int findOldest() const noexcept;

    CommandQueue commandQueue;
    AckRing ackRing;
    ScheduleState state;
};
