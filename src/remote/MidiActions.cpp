/*
 * Builds the constant table of actions a MIDI binding can name, and answers lookups into it by
 * position or by text id. The four constexpr helpers each fill a MidiAction for one kind. Fields
 * that kind does not use get fixed filler values, so every entry is fully initialised at compile
 * time. midiActions returns the whole array, midiActionAt checks the index before returning an
 * entry, and findMidiAction scans for an exact id. The table is never written after it is built,
 * so the lookups share no changing state.
 */
#include "remote/MidiActions.h"

namespace zarn
{
namespace
{
using Kind = MidiActionKind;
using Tape = LoopCommand::Type;
using Global = GlobalCommand::Kind;
using Group = GroupCommand::Op;

// Only tapeCommand matters for a loop action. The global and group fields hold filler values, and
// parameterName is null, so applyContinuous ignores the entry.
constexpr MidiAction loopAction (const char* id, const char* name, Tape command)
{
    return { Kind::loopAction, id, name, command, Global::syncHostTempo, Group::clear, nullptr };
}

constexpr MidiAction globalCommand (const char* id, const char* name, Global command)
{
    return { Kind::globalCommand, id, name, Tape::startRecord, command, Group::clear, nullptr };
}

// The kind is a parameter here because the same shape serves both loopParameter and
// globalParameter. externalName is the text the router receives as the parameter's name.
constexpr MidiAction parameter (Kind kind, const char* id, const char* name, const char* externalName)
{
    return { kind, id, name, Tape::startRecord, Global::syncHostTempo, Group::clear, externalName };
}

// Only groupOp carries meaning here. The tape and global fields are filler, as in the other
// helpers.
constexpr MidiAction groupAction (const char* id, const char* name, Group op)
{
    return { Kind::groupAction, id, name, Tape::startRecord, Global::syncHostTempo, op, nullptr };
}

// Saved sessions name actions by id and the window marks its controls by id, so an id never
// changes once released; the order may, as nothing outside a running instance keeps indexes.
// "loop.Reverse" carries the tape command, but the map drives it as an on/off switch; there is
// no entry for SetTempo and Stop: the tempo is reached through "global.Tempo", and Play/Stop
// starts or stops by the binding's level.
constexpr std::array<MidiAction, midiActionCount> table {
    loopAction ("loop.Arm", "Arm", Tape::startRecord),
    loopAction ("loop.Stop", "Stop", Tape::stopRecord),
    loopAction ("loop.Capture", "Capture", Tape::capture),
    loopAction ("loop.Clear", "Clear", Tape::clear),
    loopAction ("loop.Reverse", "Reverse", Tape::reverse),
    loopAction ("loop.ResetPhase", "Reset phase", Tape::resetPhase),
    loopAction ("loop.Copy", "Copy", Tape::copy),
    loopAction ("loop.Move", "Move", Tape::move),
    loopAction ("loop.Paste", "Paste", Tape::paste),
    loopAction ("loop.Merge", "Merge", Tape::merge),
    loopAction ("loop.Strip", "Strip", Tape::strip),
    parameter (Kind::loopParameter, "loop.Feedback", "Feedback", "Feedback"),
    parameter (Kind::loopParameter, "loop.Input_Volume", "Input", "Input_Volume"),
    parameter (Kind::loopParameter, "loop.Output_Volume", "Output", "Output_Volume"),
    parameter (Kind::loopParameter, "loop.Mute", "Mute", "Mute"),
    parameter (Kind::loopParameter, "loop.Length", "Length", "Length"),
    parameter (Kind::loopParameter, "loop.Phase_Offset", "Phase offset", "Phase_Offset"),
    globalCommand ("global.SyncHostTempo", "Sync host tempo", Global::syncHostTempo),
    globalCommand ("global.Init", "Reset", Global::init),
    globalCommand ("global.TempoDouble", "Tempo \u00d72", Global::tempoDouble), // U+00D7 multiplication sign
    globalCommand ("global.TempoHalve", "Tempo \u00f72", Global::tempoHalve),   // U+00F7 division sign
    globalCommand ("global.StartAll", "Start all", Global::startAll),
    globalCommand ("global.PlayStop", "Play/Stop", Global::start),
    globalCommand ("global.ResetPhase", "Reset global phase", Global::resetPhase),
    parameter (Kind::globalParameter, "global.Tempo", "Tempo", "Tempo"),
    parameter (Kind::globalParameter, "global.Phase_Offset", "Global phase offset", "Phase_Offset"),
    parameter (Kind::globalParameter, "global.Ableton_Link", "Enable Ableton Link", "Ableton_Link"),
    parameter (Kind::globalParameter, "global.Loop_Threshold", "Threshold", "Loop_Threshold"),
    parameter (Kind::globalParameter, "global.Seam_Crossfade", "Loop seam", "Seam_Crossfade"),
    parameter (Kind::globalParameter, "global.Free_Run_When_Stopped", "Free-run when stopped", "Free_Run_When_Stopped"),
    parameter (Kind::globalParameter, "global.Start_All_Quantize", "Start: quantize", "Start_All_Quantize"),
    groupAction ("group.Clear", "Clear", Group::clear),
    groupAction ("group.Reverse", "Reverse", Group::reverseEach),
    groupAction ("group.Mute", "Mute", Group::setMute),
};
} // namespace

// Returns a reference to the single constexpr array, so callers iterate the entries in table order
// without copying them.
const std::array<MidiAction, midiActionCount>& midiActions() noexcept
{
    return table;
}

const MidiAction* midiActionAt (int actionIndex) noexcept
{
    // An index below zero and one past the end both give nullptr. For example, -1 (the "no index"
    // value) gives nullptr, 33 gives "group.Mute", and 34 gives nullptr.
    return actionIndex >= 0 && actionIndex < midiActionCount ? &table[(std::size_t) actionIndex] : nullptr;
}

int findMidiAction (std::string_view id) noexcept
{
    // This is a linear scan over the 34 entries, comparing each id as a string_view byte for byte.
    // For example, "loop.Copy" gives 6, while "loop.copy" finds nothing.
    for (int i = 0; i < midiActionCount; ++i)
        if (id == table[(std::size_t) i].id)
            return i;
    // -1 is the same value midiActionAt rejects, so a failed lookup cannot be mistaken for an
    // entry.
    return -1;
}
} // namespace zarn
