// The MIDI learn panel over a prepared processor: its layout, what it says of the pick, how its
// fields write the binding (and clamp it), mode, Relearn, Remove, the minimised strip and the
// close request.

#include "ui/midi/MidiRig.h"

#include <gtest/gtest.h>

using miditest::action;
using Type = MidiMap::MessageType;

namespace
{
// Built with fromUTF8 so the byte sequences are read as UTF-8. The tests join expected label texts
// with dot and end the waiting texts with ellipsis.
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

// A fixture for each panel test. It holds a prepared processor's rig and a MidiPanel over that
// processor. By C++ member order, rig is built before panel, so the processor exists when the
// panel's constructor receives it.
class LearnPanel : public uitest::WithLook
{
protected:
    LearnPanel() { panel.setSize (380, 454); }

    MidiMap& map() { return rig.processor.getMidiMap(); }

    /** Picks a control as the overlay does, and shows it as the overlay's callback does. */
    void pick (const char* id, int index = 0)
    {
        // refreshEditor is called by hand, as the overlay's callback would, so the panel shows the
        // new learn target before the test reads it.
        map().setLearnTarget (action (id), index);
        panel.refreshEditor();
    }

    /** Types into a field and presses Return. */
    static void enter (juce::TextEditor& field, const juce::String& text)
    {
        // dontSendNotification keeps setText from firing change handlers, so only the Return
        // handler writes the binding, as when a user commits the field.
        field.setText (text, juce::dontSendNotification);
        field.onReturnKey();
    }

    // Searches the map's bindings for the exact (target, index) pair. It returns nullptr when none
    // matches, which the tests use to check that nothing was bound or that Remove took the binding
    // away.
    [[nodiscard]] const MidiMap::Binding* bound (const char* id, int index = 0)
    {
        for (const auto& live : map().getBindings())
            if (live.binding.target == action (id) && live.binding.index == index)
                return &live.binding;
        return nullptr;
    }

    editortest::ProcessorRig rig;
    MidiPanel panel { rig.processor };
};

using Rect = juce::Rectangle<int>;
} // namespace

// The full panel keeps a 56 px margin, so the content box runs from x 56 to 324: title 212 +
// minimise 28 + close 28 = 268. targetLabel and hintLabel share y 92 because only one of them
// shows at a time. The height 454 leaves 454 − 2 × 56 = 342 px, and the last row ends at 368 + 28
// = 396.
TEST_F (LearnPanel, LaysItsRowsOutInTheContentBoxAndMinimisedKeepsOnlyTheHeader)
{
    pick ("loop.Arm");
    EXPECT_EQ (panel.titleLabel.getBounds(), Rect (56, 56, 212, 28));
    EXPECT_EQ (panel.minimiseButton.getBounds(), Rect (268, 56, 28, 28));
    EXPECT_EQ (panel.closeButton.getBounds(), Rect (296, 56, 28, 28)) << "the content box is 268 wide from x 56";
    EXPECT_EQ (panel.targetLabel.getBounds(), Rect (56, 92, 268, 24));
    EXPECT_EQ (panel.hintLabel.getBounds(), Rect (56, 92, 268, 48));
    EXPECT_EQ (panel.modeSelector.getBounds(), Rect (56, 122, 268, 28));
    EXPECT_EQ (panel.statusLabel.getBounds(), Rect (56, 154, 268, 22));
    EXPECT_EQ (panel.messageSelector.getBounds(), Rect (132, 182, 120, 28));
    EXPECT_EQ (panel.channelLabel.getBounds(), Rect (56, 218, 76, 28));
    EXPECT_EQ (panel.channelEditor.getBounds(), Rect (132, 218, 60, 28));
    EXPECT_EQ (panel.numberEditor.getBounds(), Rect (132, 254, 60, 28));
    EXPECT_EQ (panel.lowEditor.getBounds(), Rect (132, 290, 78, 28));
    EXPECT_EQ (panel.toLabel.getBounds(), Rect (210, 290, 30, 28));
    EXPECT_EQ (panel.highEditor.getBounds(), Rect (240, 290, 78, 28));
    EXPECT_EQ (panel.rangeHintLabel.getBounds(), Rect (56, 326, 268, 38));
    EXPECT_EQ (panel.relearnButton.getBounds(), Rect (138, 368, 88, 28));
    EXPECT_EQ (panel.removeButton.getBounds(), Rect (236, 368, 88, 28));
    EXPECT_EQ (panel.removeButton.getBottom(), 56 + 340) << "340 of the 342 px the content box has";

    // The strip is laid out in 124 px: 48 above, a 28 px header, 48 below. The title narrows to 48
    // and the summary line takes x 104 to 268, while the close button keeps its x.
    panel.setSize (380, 124);
    panel.setMinimised (true);
    EXPECT_EQ (panel.titleLabel.getBounds(), Rect (56, 48, 48, 28));
    EXPECT_EQ (panel.minimisedLine.getBounds(), Rect (104, 48, 164, 28));
    EXPECT_EQ (panel.closeButton.getBounds(), Rect (296, 48, 28, 28));
    for (auto* row : std::initializer_list<juce::Component*> { &panel.targetLabel, &panel.modeSelector, &panel.channelEditor,
                                                               &panel.rangeHintLabel, &panel.removeButton })
    {
        EXPECT_EQ (row->getHeight(), 0);
        EXPECT_FALSE (row->isVisible());
    }
    EXPECT_TRUE (panel.minimisedLine.isVisible());
}

//==============================================================================
struct KindCase
{
    const char* id;
    const char* rangeLabel;
    const char* hint;
    const char* low;
    const char* high;
};

TEST_F (LearnPanel, NamesTheRangeOfEachKindOfTargetAndShowsItsDefaults)
{
    const KindCase cases[] = {
        { "loop.Arm", "Press at", "MIDI values (0\xe2\x80\x93"
                                  "127) that trigger it.",
          "1", "127" },
        { "global.StartAll", "Press at", "MIDI values (0\xe2\x80\x93"
                                         "127) that trigger it.",
          "1", "127" },
        { "loop.Reverse", "Range", "MIDI 0 turns it off, 127 on.", "0", "1" },
        { "global.PlayStop", "Range", "MIDI 0 turns it off, 127 on.", "0", "1" },
        { "loop.Length", "Range", "Length choices MIDI 0 and 127 select.", "1", "10" },
        { "loop.Feedback", "Range", "Values MIDI 0 and 127 set it to.", "0", "1" },
        { "global.Tempo", "Range", "Values MIDI 0 and 127 set it to.", "20", "999" },
    };
    for (const auto& c : cases)
    {
        // Ids starting with "loop" are picked at tape 0, and globals at index -1. A pick binds
        // nothing, so channel and number stay empty and the number label keeps CC.
        pick (c.id, juce::String (c.id).startsWith ("loop") ? 0 : -1);
        EXPECT_EQ (panel.rangeLabel.getText(), c.rangeLabel) << c.id;
        EXPECT_EQ (panel.rangeHintLabel.getText(), juce::String::fromUTF8 (c.hint)) << c.id;
        EXPECT_EQ (panel.lowEditor.getText(), c.low) << c.id;
        EXPECT_EQ (panel.highEditor.getText(), c.high) << c.id;
        EXPECT_EQ (panel.channelEditor.getText(), "") << c.id;
        EXPECT_EQ (panel.numberEditor.getText(), "") << c.id;
        EXPECT_EQ (panel.numberLabel.getText(), "CC") << c.id;
    }
}

TEST_F (LearnPanel, SaysWhetherThePickIsMappedOrAwaitedInEachMode)
{
    EXPECT_TRUE (panel.hintLabel.isVisible());
    EXPECT_FALSE (panel.targetLabel.isVisible());

    pick ("loop.Arm");
    EXPECT_EQ (panel.targetLabel.getText(), "Tape 1" + dot + "Arm");
    EXPECT_EQ (panel.statusLabel.getText(), "Waiting for a CC or note" + ellipsis);
    EXPECT_FALSE (panel.hintLabel.isVisible());
    EXPECT_FALSE (panel.relearnButton.isVisible());
    EXPECT_FALSE (panel.removeButton.isEnabled());

    // The first field gives the kind: 1 here shows as selector index 1, Note, and a later
    // controller uses 0. The map learns it in handleMessage, but the panel only shows it after
    // refresh.
    map().handleMessage ({ 1, 2, 36, 100 }); // a note comes in
    panel.refresh();
    EXPECT_EQ (panel.statusLabel.getText(), "Mapped. Relearn to replace it.");
    EXPECT_EQ (panel.numberLabel.getText(), "Note");
    EXPECT_EQ (panel.messageSelector.getSelected(), 1);
    EXPECT_EQ (panel.channelEditor.getText(), "2");
    EXPECT_EQ (panel.numberEditor.getText(), "36");
    EXPECT_TRUE (panel.relearnButton.isVisible());
    EXPECT_TRUE (panel.relearnButton.isEnabled());
    EXPECT_TRUE (panel.removeButton.isEnabled());

    // Relearn restarts the wait while the old binding stays, and the button is disabled until the
    // wait ends.
    panel.relearnButton.onClick();
    EXPECT_EQ (panel.statusLabel.getText(), "Waiting for a CC or note to replace it" + ellipsis);
    EXPECT_FALSE (panel.relearnButton.isEnabled());

    // selectAt takes a position along the selector: 300 lands on "manual", 0 on "automatic".
    // Leaving automatic mode ends the learn wait at once, so Relearn is hidden.
    panel.modeSelector.selectAt (300.0f); // "manual"
    EXPECT_FALSE (map().isLearning());
    panel.refresh();
    EXPECT_EQ (panel.statusLabel.getText(), "Mapped.");
    EXPECT_FALSE (panel.relearnButton.isVisible());

    pick ("loop.Clear");
    EXPECT_EQ (panel.statusLabel.getText(), "Not mapped: set the message below.");
    panel.modeSelector.selectAt (0.0f); // back to "automatic": the wait starts again
    panel.refresh();
    EXPECT_EQ (panel.statusLabel.getText(), "Waiting for a CC or note" + ellipsis);
}

//==============================================================================
struct ClampCase
{
    const char* name;
    const char* id;
    int field; // 0 channel, 1 number, 2 low, 3 high
    const char* text;
    int channel, number;
    float low, high;
};

TEST_F (LearnPanel, FieldsWriteTheBindingHeldToTheirRanges)
{
    const ClampCase cases[] = {
        { "channel 0", "loop.Arm", 0, "0", 1, 7, 1, 127 },
        { "channel 17", "loop.Arm", 0, "17", 16, 7, 1, 127 },
        { "number 300", "loop.Arm", 1, "300", 3, 127, 1, 127 },
        { "trigger low 2.6", "loop.Arm", 2, "2.6", 3, 7, 3, 127 },
        { "trigger low 300", "loop.Arm", 2, "300", 3, 7, 127, 127 },
        { "trigger high first", "loop.Arm", 3, "0", 3, 7, 1, 0 },
        { "toggle low 5", "loop.Reverse", 2, "5", 3, 7, 1, 1 },
        { "length high 12", "loop.Length", 3, "12", 3, 7, 1, 10 },
        { "length low 0", "loop.Length", 2, "0", 3, 7, 1, 10 },
        { "range without a number", "loop.Feedback", 2, "-", 3, 7, 0, 1 },
    };
    juce::TextEditor* fields[] = { &panel.channelEditor, &panel.numberEditor, &panel.lowEditor, &panel.highEditor };
    for (const auto& c : cases)
    {
        pick (c.id);
        const auto defaults = map().defaultBinding (action (c.id), 0);
        map().setBinding ({ action (c.id), 0, Type::controller, 3, 7, defaults.low, defaults.high });
        panel.refresh();
        enter (*fields[c.field], c.text);

        const auto* b = bound (c.id);
        ASSERT_NE (b, nullptr) << c.name;
        EXPECT_EQ (b->channel, c.channel) << c.name;
        EXPECT_EQ (b->number, c.number) << c.name;
        EXPECT_FLOAT_EQ (b->low, c.low) << c.name;
        EXPECT_FLOAT_EQ (b->high, c.high) << c.name;
        // Removed so the next case, which may reuse the target, starts from its own setBinding.
        map().removeBinding (action (c.id), 0);
    }
}

// In manual mode a channel or message kind alone keeps no binding, and a number makes one. Worked:
// with the channel field cleared, number 20 gives CC 1/20 with Arm's 1..127, so the 5 typed before
// any number was not kept.
TEST_F (LearnPanel, OnlyANumberMakesABindingAndItTakesTheDefaultsOfTheTarget)
{
    panel.modeSelector.selectAt (300.0f); // manual
    pick ("loop.Arm");
    enter (panel.channelEditor, "5");
    panel.messageSelector.selectAt (200.0f); // "note"
    EXPECT_EQ (panel.messageSelector.getSelected(), 1);
    EXPECT_TRUE (map().getBindings().empty()) << "a channel or kind alone";

    panel.messageSelector.selectAt (0.0f); // back to "CC"
    panel.channelEditor.clear();
    enter (panel.numberEditor, "20");
    const auto* b = bound ("loop.Arm");
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (miditest::messageAndRange (*b), "CC 1/20 1..127");
    EXPECT_EQ (panel.statusLabel.getText(), "Mapped.");

    // In automatic mode a typed number maps the control and the wait goes on: the next message
    // that comes in replaces what was typed.
    panel.modeSelector.selectAt (0.0f);
    // A typed number binds at once while the wait goes on. The note {1, 3, 40, 100} then replaces
    // only the message, giving note 3/40 with the range unchanged.
    pick ("loop.Clear");
    ASSERT_TRUE (map().isLearning());
    enter (panel.numberEditor, "21");
    const auto* typed = bound ("loop.Clear");
    ASSERT_NE (typed, nullptr);
    EXPECT_EQ (miditest::messageAndRange (*typed), "CC 1/21 1..127");
    EXPECT_TRUE (map().isLearning());
    EXPECT_EQ (panel.statusLabel.getText(), "Waiting for a CC or note to replace it" + ellipsis);

    map().handleMessage ({ 1, 3, 40, 100 });
    EXPECT_FALSE (map().isLearning());
    EXPECT_EQ (miditest::messageAndRange (*bound ("loop.Clear")), "note 3/40 1..127");
    panel.refresh();
    EXPECT_EQ (panel.statusLabel.getText(), "Mapped. Relearn to replace it.");
}

// A typed low changes the range to 0.25..1 but keeps the wait and the disabled Relearn. The next
// controller {0, 2, 9, 64} replaces only the message, giving CC 2/9 0.25..1.
TEST_F (LearnPanel, EditingTheRangeDuringARelearnKeepsItWaiting)
{
    map().setBinding ({ action ("loop.Feedback"), 0, Type::controller, 1, 7, 0.0f, 1.0f });
    pick ("loop.Feedback");
    panel.relearnButton.onClick();
    ASSERT_TRUE (map().isLearning());

    enter (panel.lowEditor, "0.25");
    EXPECT_EQ (miditest::messageAndRange (*bound ("loop.Feedback")), "CC 1/7 0.25..1");
    EXPECT_TRUE (map().isLearning());
    EXPECT_EQ (panel.statusLabel.getText(), "Waiting for a CC or note to replace it" + ellipsis);
    EXPECT_FALSE (panel.relearnButton.isEnabled());

    map().handleMessage ({ 0, 2, 9, 64 });
    EXPECT_FALSE (map().isLearning());
    EXPECT_EQ (miditest::messageAndRange (*bound ("loop.Feedback")), "CC 2/9 0.25..1") << "the new message, the edited range";
}

// Remove deletes the binding and the panel already shows the wait for the same pick, with no
// refresh call. The number field empties.
TEST_F (LearnPanel, RemovingAMappingInAutomaticModeWaitsAtOnce)
{
    map().setBinding ({ action ("loop.Stop"), 0, Type::controller, 1, 9, 1.0f, 127.0f });
    pick ("loop.Stop");
    ASSERT_EQ (panel.statusLabel.getText(), "Mapped. Relearn to replace it.");
    panel.removeButton.onClick();
    EXPECT_EQ (bound ("loop.Stop"), nullptr);
    EXPECT_EQ (panel.statusLabel.getText(), "Waiting for a CC or note" + ellipsis);
    EXPECT_EQ (panel.numberEditor.getText(), "");
    EXPECT_FALSE (panel.removeButton.isEnabled());
}

// The strip shows the target and then its state: waiting while learning, the message once one
// arrives, or not mapped in manual mode without a binding.
TEST_F (LearnPanel, TheMinimisedStripSaysWhatIsPickedAndHowItStands)
{
    panel.setMinimised (true);
    EXPECT_EQ (panel.minimisedLine.getText(), "Select a control");
    EXPECT_EQ (panel.minimiseButton.icon, (int) Icon::restore);
    EXPECT_EQ (panel.minimiseButton.getTooltip(), "Restore");

    pick ("loop.Arm");
    EXPECT_EQ (panel.minimisedLine.getText(), "Tape 1" + dot + "Arm" + dot + "waiting" + ellipsis);
    EXPECT_TRUE (map().isLearning()) << "mapping continues";

    map().handleMessage ({ 0, 1, 7, 64 }); // a controller comes in
    panel.refresh();
    EXPECT_EQ (panel.minimisedLine.getText(), "Tape 1" + dot + "Arm" + dot + "CC 7");

    // setSelected moves the segment without going through onChange, so the map is set to manual
    // separately.
    panel.modeSelector.setSelected (1);
    map().setManual (true);
    pick ("loop.Clear");
    EXPECT_EQ (panel.minimisedLine.getText(), "Tape 1" + dot + "Clear" + dot + "not mapped");

    // The second setMinimised(false) repeats the current state and must not fire again, so placed
    // stays at 1.
    int placed = 0;
    panel.onMinimisedChanged = [&]
    { ++placed; };
    panel.setMinimised (false);
    panel.setMinimised (false);
    EXPECT_EQ (placed, 1);
    EXPECT_EQ (panel.minimiseButton.icon, (int) Icon::minimise);
    EXPECT_TRUE (panel.statusLabel.isVisible());
    EXPECT_FALSE (panel.minimisedLine.isVisible());
}

// The click only posts the request, and onClose runs when pending messages are dispatched. A panel
// destroyed before that dispatch must not call its callback, so closes stays at 1.
TEST_F (LearnPanel, CloseIsAskedForAfterTheClickAndNotAtAllOnceThePanelIsGone)
{
    int closes = 0;
    panel.onClose = [&]
    { ++closes; };
    panel.closeButton.onClick();
    EXPECT_EQ (closes, 0);
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closes, 1);

    auto doomed = std::make_unique<MidiPanel> (rig.processor);
    doomed->onClose = [&]
    { ++closes; };
    doomed->closeButton.onClick();
    doomed.reset();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closes, 1);
}

TEST (MidiRangeNumber, NeverReadsMinusZero)
{
    // A value that prints as zero gets no minus sign, while 0.5 and -1.25 keep their digits and
    // sign.
    EXPECT_EQ (MidiPanel::formatMidiNumber (-0.0001f), "0");
    EXPECT_EQ (MidiPanel::formatMidiNumber (0.5f), "0.5");
    EXPECT_EQ (MidiPanel::formatMidiNumber (-1.25f), "-1.25");
}
