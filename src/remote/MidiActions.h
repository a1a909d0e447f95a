#pragma once

#include "core/Commands.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

/** The fixed vocabulary of what a MIDI note or controller can be bound to. A live binding names
    its action by its place in the table (the action index); saved sessions name it by its text
    id, so that a saved binding does not depend on the table's order. The MIDI map interprets
    the entries; the session reader and writer, and the window's MIDI panels, look them up. */
namespace zarn
{
/** What an action does, and what a binding's index means for it. */
enum class MidiActionKind : std::uint8_t
{
    loopAction = 0,      // a tape command on one tape; the index is a tape number
    globalCommand = 1,   // a global command; no index (-1)
    loopParameter = 2,   // a tape parameter by external name; the index is a tape number
    globalParameter = 3, // a global parameter by external name; no index (-1)
    groupAction = 4      // a group command; the index is a group's place in the list
};

/** One entry of the table. Every text is a constant that lives as long as the program. */
struct MidiAction
{
    MidiActionKind kind = MidiActionKind::loopAction;
    const char* id = "";                                                    // ASCII, unique: "loop.Copy", "global.PlayStop", ...
    const char* displayName = "";                                           // UTF-8, shown to the user
    LoopCommand::Type tapeCommand = LoopCommand::Type::startRecord;         // loopAction only
    GlobalCommand::Kind globalCommand = GlobalCommand::Kind::syncHostTempo; // globalCommand only
    GroupCommand::Op groupOp = GroupCommand::Op::clear;                     // groupAction only
    const char* parameterName = nullptr;                                    // the parameter kinds only: an external name
};

static constexpr int midiActionCount = 34;

/** The table in its fixed order. Constant data: any thread. */
[[nodiscard]] const std::array<MidiAction, midiActionCount>& midiActions() noexcept;

/** The entry at an action index, or nullptr for an index outside the table. Any thread. */
[[nodiscard]] const MidiAction* midiActionAt (int actionIndex) noexcept;

/** The index of the entry whose id is exactly this text (byte for byte, letter case counts),
    or -1. Any thread; never allocates. */
[[nodiscard]] int findMidiAction (std::string_view id) noexcept;

/** Whether a binding of this kind is scoped by an index (a tape number or a group), so that the
    same action may be bound once per tape or group. */
[[nodiscard]] constexpr bool takesIndex (MidiActionKind kind) noexcept
{
    return kind == MidiActionKind::loopAction || kind == MidiActionKind::loopParameter || kind == MidiActionKind::groupAction;
}
} // namespace zarn
