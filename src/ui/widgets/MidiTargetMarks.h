#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The MIDI-learn marks: every control that stands for a mappable action carries the index of
    that action in the MIDI action table and the tape or group it belongs to, as two component
    properties. The MIDI map overlay finds mappable controls by these marks alone, so a control is
    mappable exactly when it is marked. Message thread only. */
namespace MidiTargetMarks
{
/** int: index into the MIDI action table, -1 when the builder's lookup found no action. */
const juce::Identifier& target();
/** int: the tape index (not its number, so the mark survives a move on the grid) of a tape
    action, the group's place of a group action, -1 for a global action. */
const juce::Identifier& slot();

/** What a component's marks say; marked is false when it carries no "midiTarget". */
struct Mark
{
    bool marked = false;
    int target = -1;
    int slot = -1;
};

[[nodiscard]] Mark read (const juce::Component& component);
} // namespace MidiTargetMarks

/** Marks a control when it is built (and a group's buttons again when they show another group):
    sets "midiTarget" and then "midiSlot", replacing earlier marks. Changes nothing else. */
void markMidiTarget (juce::Component& component, int target, int slot);
