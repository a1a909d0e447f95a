/*
 * Tests the action table that MIDI bindings point into and the lookup of an action by its id. The
 * lookup must match only the exact text: letter case, a trailing space and an embedded zero all
 * make a miss. Every id must be unique and must find its own index, and midiActionAt must refuse
 * indices outside the table. Each entry's id prefix, kind, takesIndex and parameter name must
 * agree with one another. The last test fixes chosen entries to their indices, so moving an entry
 * in the table breaks it.
 */
#include "remote/MidiActions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace
{
using zarn::findMidiAction;
using zarn::MidiActionKind;
using zarn::midiActions;

// An id and the index findMidiAction should give for it, or -1 when no entry has exactly that
// text.
struct LookupCase
{
    const char* id;
    int expected;
};

TEST (MidiActionLookup, FindsAnIdOnlyByItsExactText)
{
    const LookupCase cases[] = {
        { "loop.Copy", 6 },
        { "loop.copy", -1 }, // letter case counts
        { "", -1 },
        { "loop.Copy ", -1 },
        { "Copy", -1 },
        { "loop.Arm", 0 },
        { "global.PlayStop", 22 },
        { "global.Tempo", 24 },
        { "group.Clear", 31 },
        { "group.Mute", 33 },
        { "global.SetTempo", -1 }, // the tempo is reached through its parameter
        { "global.Stop", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findMidiAction (c.id), c.expected) << '"' << c.id << '"';

    // The view is 11 bytes long and includes the zero and the 'x'; a lookup that stopped at the
    // zero would match "loop.Copy" and return 6.
    EXPECT_EQ (findMidiAction (std::string_view ("loop.Copy\0x", 11)), -1) << "an embedded zero is part of the text";
}

TEST (MidiActionLookup, EveryIdIsUniqueAndFindsItsOwnEntry)
{
    std::set<std::string> seen;
    // A false second member from insert means an id seen before, so a duplicate in the table is
    // reported by name.
    for (int i = 0; i < zarn::midiActionCount; ++i)
    {
        const auto& action = midiActions()[(std::size_t) i];
        EXPECT_TRUE (seen.insert (action.id).second) << action.id;
        EXPECT_EQ (findMidiAction (action.id), i) << action.id;
    }
    // Both ends are out of range and give nullptr; index 33 (group.Mute, fixed by the test below)
    // must give the table's own entry, not a copy.
    EXPECT_EQ (zarn::midiActionAt (-1), nullptr);
    EXPECT_EQ (zarn::midiActionAt (zarn::midiActionCount), nullptr);
    EXPECT_EQ (zarn::midiActionAt (33), &midiActions()[33]);
}

TEST (MidiActionTable, ScopeKindAndParameterNameAgree)
{
    for (const auto& action : midiActions())
    {
        const std::string_view id (action.id);
        // Only the two parameter kinds may carry a parameter name, and both of them must carry
        // one.
        const bool isParameter = action.kind == MidiActionKind::loopParameter || action.kind == MidiActionKind::globalParameter;
        EXPECT_EQ (isParameter, action.parameterName != nullptr) << id;

        // A kind that this switch does not list gets no prefix or takesIndex check.
        switch (action.kind)
        {
            case MidiActionKind::loopAction:
            case MidiActionKind::loopParameter:
                EXPECT_EQ (id.substr (0, 5), "loop.") << id;
                EXPECT_TRUE (zarn::takesIndex (action.kind));
                break;
            case MidiActionKind::globalCommand:
            case MidiActionKind::globalParameter:
                EXPECT_EQ (id.substr (0, 7), "global.") << id;
                EXPECT_FALSE (zarn::takesIndex (action.kind));
                break;
            case MidiActionKind::groupAction:
                EXPECT_EQ (id.substr (0, 6), "group.") << id;
                EXPECT_TRUE (zarn::takesIndex (action.kind));
                break;
        }

        // A parameter entry is named after its external parameter name.
        if (isParameter)
            EXPECT_EQ (id.substr (id.find ('.') + 1), action.parameterName);
    }
}

/** The entries other parts rely on by index or by name. */
struct EntryCase
{
    int index;
    MidiActionKind kind;
    const char* id;
    const char* displayName;
    int command; // tape command, global command or group op, by kind; -1 for parameters
};

TEST (MidiActionTable, KeepsTheEntriesOthersRelyOn)
{
    using K = MidiActionKind;
    // The display names need not follow the ids: "global.Init" shows "Reset" and
    // "loop.Input_Volume" shows "Input". Each literal after a hex escape is split off so that the
    // following "2" is not read as part of the escape.
    const EntryCase cases[] = {
        { 0, K::loopAction, "loop.Arm", "Arm", 0 },
        { 3, K::loopAction, "loop.Clear", "Clear", 3 },
        { 4, K::loopAction, "loop.Reverse", "Reverse", 4 },
        { 10, K::loopAction, "loop.Strip", "Strip", 10 },
        { 11, K::loopParameter, "loop.Feedback", "Feedback", -1 },
        { 12, K::loopParameter, "loop.Input_Volume", "Input", -1 },
        { 15, K::loopParameter, "loop.Length", "Length", -1 },
        { 16, K::loopParameter, "loop.Phase_Offset", "Phase offset", -1 },
        { 18, K::globalCommand, "global.Init", "Reset", 1 },
        { 19, K::globalCommand, "global.TempoDouble", "Tempo \xc3\x97"
                                                      "2",
          3 },
        { 20, K::globalCommand, "global.TempoHalve", "Tempo \xc3\xb7"
                                                     "2",
          4 },
        { 21, K::globalCommand, "global.StartAll", "Start all", 5 },
        { 22, K::globalCommand, "global.PlayStop", "Play/Stop", 7 },
        { 23, K::globalCommand, "global.ResetPhase", "Reset global phase", 6 },
        { 25, K::globalParameter, "global.Phase_Offset", "Global phase offset", -1 },
        { 30, K::globalParameter, "global.Start_All_Quantize", "Start: quantize", -1 },
        { 31, K::groupAction, "group.Clear", "Clear", 0 },
        { 32, K::groupAction, "group.Reverse", "Reverse", 1 },
        { 33, K::groupAction, "group.Mute", "Mute", 2 },
    };
    for (const auto& c : cases)
    {
        const auto& action = midiActions()[(std::size_t) c.index];
        EXPECT_EQ (action.kind, c.kind) << c.id;
        EXPECT_STREQ (action.id, c.id);
        EXPECT_STREQ (action.displayName, c.displayName) << c.id;

        // The value to compare comes from whichever field the kind uses, so a parameter entry
        // always compares -1 and its command fields are never checked.
        const auto command = [&]
        {
            switch (action.kind)
            {
                case K::loopAction:
                    return (int) action.tapeCommand;
                case K::globalCommand:
                    return (int) action.globalCommand;
                case K::groupAction:
                    return (int) action.groupOp;
                default:
                    return -1;
            }
        }();
        EXPECT_EQ (command, c.command) << c.id;
    }
}
} // namespace
