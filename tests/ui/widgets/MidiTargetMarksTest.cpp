/*
 * Checks that markMidiTarget stores an action index and a slot on a component as the properties
 * "midiTarget" and "midiSlot", and that MidiTargetMarks::read returns them with a marked flag. A
 * later mark overwrites the earlier one. An index of −1 from a failed findMidiAction lookup is
 * stored like any other index.
 */
#include "ui/widgets/MidiTargetMarks.h"
#include "remote/MidiActions.h"

#include <gtest/gtest.h>

TEST (MidiTargetMarks, AControlCarriesItsActionAndSlotAndTheLastMarkWins)
{
    juce::TextButton arm ("ARM");
    EXPECT_FALSE (MidiTargetMarks::read (arm).marked);

    const auto armAction = zarn::findMidiAction ("loop.Arm");
    ASSERT_GE (armAction, 0);
    markMidiTarget (arm, armAction, 2);
    EXPECT_EQ ((int) arm.getProperties()["midiTarget"], armAction);
    EXPECT_EQ ((int) arm.getProperties()["midiSlot"], 2);

    const auto tempo = zarn::findMidiAction ("global.Tempo");
    // The slot −1 is also stored and read back as it is.
    markMidiTarget (arm, tempo, -1);
    const auto mark = MidiTargetMarks::read (arm);
    EXPECT_TRUE (mark.marked);
    EXPECT_EQ (mark.target, tempo);
    EXPECT_EQ (mark.slot, -1);
}

TEST (MidiTargetMarks, AnUnknownActionIsMarkedAllTheSame)
{
    juce::Slider slider;
    markMidiTarget (slider, zarn::findMidiAction ("loop.NoSuchAction"), 1);
    const auto mark = MidiTargetMarks::read (slider);
    EXPECT_TRUE (mark.marked);
    EXPECT_EQ (mark.target, -1);
    EXPECT_EQ (mark.slot, 1);
}
