#pragma once

#include <cstdint>

/** The tape, global and group actions that the window, MIDI and OSC hand to the command layer. */

/** Result of applying an action. */
enum class CommandResult : std::int32_t
{
    done = 0,
    refused = 1,     // refused in the tape's present state
    noSuchTarget = 2 // no such tape, group or name
};

/** One tape action, addressed by the tape's number on the grid. */
struct LoopCommand
{
    enum class Type : std::int32_t
    {
        startRecord = 0,
        stopRecord,
        capture,
        clear,
        reverse,
        resetPhase,
        copy,
        move,
        paste,
        merge,
        strip
    };

    Type type = Type::startRecord;
    std::int32_t tapeNumber = 0;
    std::int32_t stopChoice = 0;  // 0 the tape's setting, 1 on the bar, 2 at the press
    std::int32_t thenChoice = 0;  // 0 the tape's setting, 1 play, 2 keep overdubbing
    std::int32_t sourceTape = -1; // for Paste and Merge; -1: the tape marked by Copy or Move
    std::int32_t mergeChoice = 0; // 0 the tape's setting, 1 once, 2 repeat
};

/** One action on the whole looper. */
struct GlobalCommand
{
    enum class Kind : std::int32_t
    {
        syncHostTempo = 0,
        init,
        setTempo, // value1 tempo in BPM, value2 glide in seconds
        tempoDouble,
        tempoHalve,
        startAll, // value1 grid in bars; negative: the setting
        resetPhase,
        start, // value1 1 play, 0 stop; value2 the start grid
        stop
    };

    Kind kind = Kind::syncHostTempo;
    float value1 = 0.0f;
    float value2 = 0.0f;
};

/** One action on a colour group, addressed by its place in the group list. */
struct GroupCommand
{
    enum class Op : std::int32_t
    {
        clear = 0,
        reverseEach,
        setMute,
        setReverse
    };

    Op op = Op::clear;
    std::int32_t groupIndex = 0;
    float value = 0.0f;
};
