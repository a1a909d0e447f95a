// Learning as a host delivers MIDI: a key picked in the overlay, a controller or note in the
// buffer of processBlock, and the MIDI map's tick, asked for by the worker's pass, completing the binding.

#include "ui/midi/MidiRig.h"

#include <gtest/gtest.h>

using miditest::action;
using miditest::LearnRig;
using Type = MidiMap::MessageType;

namespace
{
// The separator expected between the parts of the panel's labels, read as UTF-8 so the source
// stays plain ASCII.
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

// Puts the single message at sample offset 0, so it arrives in the first block that takes this
// buffer.
juce::MidiBuffer oneMessage (const juce::MidiMessage& message)
{
    juce::MidiBuffer midi;
    midi.addEvent (message, 0);
    return midi;
}

// Returns the first binding of loop.Arm for that tape index, or nullptr when there is none. The
// pointer refers into the map's own list, so it is read before the bindings change.
const MidiMap::Binding* armBinding (MidiMap& map, int index)
{
    for (const auto& live : map.getBindings())
        if (live.binding.target == action ("loop.Arm") && live.binding.index == index)
            return &live.binding;
    return nullptr;
}
} // namespace

TEST (MidiLearn, TheNextControllerFromTheHostBindsThePickedKeyAndRelearnKeepsItsRange)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.openLearn();
    auto& map = rig.map();

    // The key is unmapped, so picking it starts learning on tape index 0.
    rig.pressOverlay (rig.centreOf (rig.armKey (0)));
    ASSERT_TRUE (map.isLearning());
    ASSERT_EQ (map.getLearnIndex(), 0);

    // The note-off goes through processBlock, and the messages run for 40 ms so that a pass of the
    // worker could complete a learn if it were going to.
    rig.blockWithMidi (oneMessage (juce::MidiMessage::noteOff (1, 60)));
    uitest::runMessagesFor (40);
    EXPECT_TRUE (map.isLearning()) << "a note-off is not the control being learnt";
    EXPECT_TRUE (map.getBindings().empty());

    rig.blockWithMidi (oneMessage (juce::MidiMessage::controllerEvent (1, 7, 100)));
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return ! map.isLearning(); }));
    const auto* learnt = armBinding (map, 0);
    ASSERT_NE (learnt, nullptr);
    // Channel 1, controller 7, with the default 1 to 127 range; the value 100 that was sent does
    // not become part of the range.
    EXPECT_EQ (miditest::messageAndRange (*learnt), "CC 1/7 1..127");

    // The tick lets the panel and the overlay pick up the new binding before they are read.
    rig.tick (zarn::platform::nowMs());
    rig.panel().refresh();
    EXPECT_EQ (rig.panel().statusLabel.getText(), "Mapped. Relearn to replace it.");
    EXPECT_EQ (rig.markOf (rig.armKey (0))->text, "CC 7");
    // Four more blocks run after the learn, and tape 1 must still be empty.
    rig.blocks (4);
    EXPECT_EQ (rig.processor.getTapes()[0].audio.state.load(), TapeState::empty) << "the learnt message armed nothing";

    // A range of its own, then Relearn: a note on channel 2 replaces the message only.
    rig.panel().lowEditor.setText ("5", juce::dontSendNotification);
    rig.panel().highEditor.setText ("100", juce::dontSendNotification);
    // Only the high field's Return handler is called. The low field's text, set without a
    // notification, is taken with it, as the 5..100 below shows.
    rig.panel().highEditor.onReturnKey();
    rig.panel().relearnButton.onClick();
    ASSERT_TRUE (map.isLearning());
    // Channel 2, note 60, velocity 90.
    rig.blockWithMidi (oneMessage (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90)));
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return ! map.isLearning(); }));
    const auto* relearnt = armBinding (map, 0);
    ASSERT_NE (relearnt, nullptr);
    EXPECT_EQ (miditest::messageAndRange (*relearnt), "note 2/60 5..100");
    // Relearn replaced the existing binding rather than adding a second one.
    EXPECT_EQ (map.getBindings().size(), 1u);

    rig.tick (zarn::platform::nowMs());
    rig.panel().refresh();
    EXPECT_EQ (rig.markOf (rig.armKey (0))->text, "N 60 ch2");
    EXPECT_EQ (rig.panel().minimisedLine.getText(), "Tape 1" + dot + "Arm" + dot + "N 60 ch2");
}

TEST (MidiLearn, TheListsEditOpensLearnUnminimisedOnItsControl)
{
    uitest::LookAndFeelScope look;
    LearnRig rig;
    rig.map().setBinding ({ action ("loop.Clear"), 2, Type::controller, 1, 12, 1.0f, 127.0f });
    rig.openLearn();
    rig.panel().setMinimised (true);
    // In both states the x position and the width stay the same; the height goes from 124 when
    // minimised to 454 when open.
    ASSERT_EQ (rig.panel().getBounds(), juce::Rectangle<int> (848, 646, 380, 124));

    rig.window().midiLearnPicked (action ("loop.Clear"), 2);
    EXPECT_FALSE (rig.panel().isMinimised());
    EXPECT_EQ (rig.panel().getBounds(), juce::Rectangle<int> (848, 34, 380, 454));
    // Binding index 2 shows as Tape 3, because the index is zero-based and the label counts from
    // one.
    EXPECT_EQ (rig.panel().targetLabel.getText(), "Tape 3" + dot + "Clear");
    EXPECT_EQ (rig.panel().numberEditor.getText(), "12");
    const auto* mark = rig.markOf (rig.faces[2]->getKey (LoopCommand::Type::clear));
    ASSERT_NE (mark, nullptr);
    EXPECT_TRUE (mark->selected);

    // Closed, then picked from the list again: learn opens on the control.
    rig.window().setMidiOpen (false);
    // Picking from the list after closing must build the panel again, which is why midiPanel is
    // checked for null.
    rig.window().midiLearnPicked (action ("loop.Clear"), 2);
    ASSERT_NE (rig.window().midiPanel, nullptr);
    EXPECT_EQ (rig.map().getLearnTarget(), action ("loop.Clear"));
    EXPECT_TRUE (rig.markOf (rig.faces[2]->getKey (LoopCommand::Type::clear))->selected);
}
