/*
 * Stores and reads a control's MIDI-learn marks as two component properties, whose identifiers are
 * built once, on first use.
 */
#include "ui/widgets/MidiTargetMarks.h"

namespace MidiTargetMarks
{
const juce::Identifier& target()
{
    static const juce::Identifier id { "midiTarget" };
    return id;
}

const juce::Identifier& slot()
{
    static const juce::Identifier id { "midiSlot" };
    return id;
}

Mark read (const juce::Component& component)
{
    const auto& properties = component.getProperties();
    const auto* markedTarget = properties.getVarPointer (target());
    // Only the target property decides whether a control counts as marked; a missing slot then
    // reads as -1.
    if (markedTarget == nullptr)
        return {};
    return { true, (int) *markedTarget, (int) properties.getWithDefault (slot(), -1) };
}
} // namespace MidiTargetMarks

void markMidiTarget (juce::Component& component, int target, int slot)
{
    auto& properties = component.getProperties();
    properties.set (MidiTargetMarks::target(), target);
    properties.set (MidiTargetMarks::slot(), slot);
}
