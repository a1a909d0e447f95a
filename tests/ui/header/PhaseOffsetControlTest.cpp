/*
 * Tests PhaseOffsetControl two ways. One is over Owner, a plain struct that hands the control a
 * range, a value and a tempo and records each set and reset the control asks for. The other is
 * over a processor's global phase offset, through globalPhaseHooks on a HeaderRig. The slider
 * holds beats and its text box shows milliseconds at the owner's tempo, so a tempo change rewrites
 * the text but not the value. The tests cover layout and tooltips, typed and dragged offsets,
 * double-click and the reset button, the text conversions, folding into the range, and that
 * refresh leaves a held slider or an open text box alone.
 */
#include "ui/header/PhaseOffsetControl.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/header/HeaderPointer.h"
#include "ui/header/HeaderRig.h"
#include "ui/shell/HeaderActions.h"

#include <gtest/gtest.h>

#include <vector>

using namespace headertest;

namespace
{
/** An owner of a phase offset in plain numbers, counting what the control asks of it. */
struct Owner
{
    // The five hooks in the order PhaseOffsetControl::Hooks takes them: range, value, set, reset
    // and tempo. Set and reset change value as an owner would, so a later refresh reads back what
    // the control wrote.
    PhaseOffsetControl::Hooks hooks()
    {
        return { [this]
                 { return range; },
                 [this]
                 { return value; },
                 [this] (double beats)
                 {
                     set.push_back (beats);
                     value = beats;
                 },
                 [this]
                 {
                     ++resets;
                     value = 0.0;
                 },
                 [this]
                 { return tempo; } };
    }

    // Offsets may run this many beats each way, and the shown value folds into this range.
    double range = 2.0;
    double value = 0.0;
    // At 120 BPM a beat lasts 500 ms, the base of the millisecond texts below.
    double tempo = 120.0;
    // Every value the control set. Tests that only refresh expect it to stay empty.
    std::vector<double> set;
    int resets = 0;
};

// Returns the slider's first Label child, its text box. It throws, so a missing box fails the test
// instead of being dereferenced.
juce::Label& textBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::logic_error ("the slider has no text box");
}
} // namespace

/** The control over a plain owner. */
class PhaseControl : public uitest::WithLook
{
protected:
    PhaseControl() { control.setSize (180, 28); }

    Owner owner;
    // Declared after owner, so the hooks capture an owner that is already built.
    PhaseOffsetControl control { owner.hooks(), "Phase offset" };
    FineSlider& slider = control.getSlider();
};

/** The control in the header, bound to the global phase offset of a processor whose host plays
    at 120 BPM in 4/4. */
class GlobalPhaseControl : public uitest::WithLook
{
protected:
    GlobalPhaseControl()
    {
        control.setSize (180, 28);
        rig.tick(); // the tempo of the loops reaches the clock
        // Reads range, value and tempo once, so each test starts from the processor's state.
        control.refresh();
    }

    // In 4/4 these tests read the plain value as 0.5 plus the offset in beats over 4: 0.5 is no
    // offset, 0.6 is +0.4 beats and 0.0 is -2 beats.
    float phaseParameter() { return rig.plain ("phaseOffset"); }

    HeaderRig rig;
    PhaseOffsetControl control { globalPhaseHooks (rig.processor), "Global phase offset" };
    FineSlider& slider = control.getSlider();
};

//==============================================================================
TEST_F (GlobalPhaseControl, SpansTwoBeatsEachWayInFourFourWithItsResetButtonAtTheRight)
{
    // The slider takes the left 152 px, and the reset button takes the 28 px square left over at
    // the right.
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (0, 0, 152, 28));
    EXPECT_EQ (control.getResetButton().getBounds(), juce::Rectangle<int> (152, 0, 28, 28));
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (slider.getTextBoxWidth(), 70);
    EXPECT_EQ (slider.getTextBoxHeight(), 20);
    EXPECT_TRUE (slider.isTextBoxEditable());
    // Two beats each way, which is half of a four-beat bar.
    EXPECT_DOUBLE_EQ (slider.getMinimum(), -2.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 2.0);
    EXPECT_DOUBLE_EQ (slider.getInterval(), 0.0);
    EXPECT_EQ (control.getResetButton().icon, (int) Icon::resetPhase);
    EXPECT_EQ (control.getResetButton().getName(), juce::String ("Reset phase"));

    EXPECT_EQ (slider.getTooltip(), juce::String ("Global phase offset: Shift the loop's \"1\" phase offset against the host's. "
                                                  "Phase locked. (CTRL/SHIFT fine steps; double-click: 0)"));
    EXPECT_EQ (control.getResetButton().getTooltip(), juce::String ("Reset global phase offset to 0"));

    // A bar of 7/8 is 3.5 beats: the range follows at the next refresh.
    rig.host.numerator = 7;
    rig.host.denominator = 8;
    // One block lets the processor take the host's new signature before refresh reads the range;
    // half of 3.5 beats is 1.75.
    rig.runBlocks (1);
    control.refresh();
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 1.75);
}

TEST_F (GlobalPhaseControl, TypedMillisecondsSetTheGlobalOffsetAndTextWithoutANumberChangesNothing)
{
    auto& box = textBox (slider);
    box.setText ("+125", juce::sendNotificationSync); // what the box reports when the user confirms
    EXPECT_FLOAT_EQ (phaseParameter(), 0.5625f);      // 125 ms = 0.25 beats of a four-beat bar
    // The slider keeps 0.25 beats, shown with a sign, one decimal and the unit.
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), juce::String ("+125.0 ms"));

    // Text without a number leaves the parameter alone, and the box goes back to the text of the
    // last value.
    box.setText ("abc", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (phaseParameter(), 0.5625f);
    EXPECT_EQ (box.getText(), juce::String ("+125.0 ms"));

    box.setText ("-9999", juce::sendNotificationSync); // held to the range
    // -9999 ms is held at -2 beats, the bottom of the range, which is plain 0.
    EXPECT_FLOAT_EQ (phaseParameter(), 0.0f);
}

namespace
{
// One fine drag: the modifiers held, the distance in pixels and the offset in milliseconds it
// should reach from zero.
struct PhaseDragCase
{
    juce::ModifierKeys modifiers;
    float dx;
    double expectedMs;

    // Lets gtest print the case in failure messages.
    friend void PrintTo (const PhaseDragCase& c, std::ostream* os) { *os << c.dx << " px to " << c.expectedMs << " ms"; }
};
} // namespace

class GlobalPhaseFineDrag : public GlobalPhaseControl,
                            public testing::WithParamInterface<PhaseDragCase>
{
};

// Going by the case numbers, Ctrl moves 0.1 ms and Shift 1 ms per 5 px, rounded to the nearest
// step. Shift over 13 px is 2.6 steps and gives 3.0 ms; Ctrl over -12 px is -2.4 steps and gives
// -0.2 ms.
TEST_P (GlobalPhaseFineDrag, StepsInTenthsOrWholeMillisecondsPerFivePixels)
{
    const auto& c = GetParam();
    Pointer pointer (slider);
    // The press starts from no offset. x 30 lies on the slider's track, left of the text box.
    pointer.press ({ 30.0f, 14.0f }, c.modifiers);
    pointer.dragBy (c.dx, c.modifiers);
    pointer.releaseAt (c.dx);
    EXPECT_NEAR (control.beatsToMilliseconds (slider.getValue()), c.expectedMs, 1.0e-9);
    EXPECT_NEAR (phaseParameter(), 0.5f + (float) (c.expectedMs / 500.0 / 4.0), 1.0e-6f); // 500 ms a beat, 4 a bar
}

// Names each case by its modifier and distance.
INSTANTIATE_TEST_SUITE_P (Modifiers, GlobalPhaseFineDrag,
                          testing::Values (PhaseDragCase { withCtrl, 25.0f, 0.5 }, PhaseDragCase { withCtrl, -12.0f, -0.2 },
                                           PhaseDragCase { withShift, 25.0f, 5.0 }, PhaseDragCase { withShift, 13.0f, 3.0 }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.modifiers.isCtrlDown() ? "ctrl" : "shift") + "_" + zarn::test::numberName (testCase.param.dx) + "px"; });

TEST_F (GlobalPhaseControl, DoubleClickSetsNoOffsetThroughTheValueAndResetSendsTheResetCommand)
{
    // A plain value of 0.6 is +0.4 beats in 4/4.
    rig.hostSets ("phaseOffset", 0.6f);
    control.refresh();
    ASSERT_NEAR (slider.getValue(), 0.4, 1.0e-6);

    const auto now = juce::Time::getCurrentTime();
    // Pointer makes only single clicks, so this event is built with a click count of 2.
    slider.mouseDoubleClick ({ juce::Desktop::getInstance().getMainMouseSource(), { 30.0f, 14.0f }, leftButton, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now, { 30.0f, 14.0f }, now, 2, false });
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0);
    // The double-click's zero reaches the parameter through the slider's value, as plain 0.5.
    EXPECT_FLOAT_EQ (phaseParameter(), 0.5f);

    // Recording starts after the double-click, so only the reset button's command is counted.
    rig.recordGlobalActions();
    // A reference to the live vector, so it sees actions pushed after this line.
    const auto& heard = rig.globalActions;
    // Moves the offset away from zero so the reset has something to undo.
    rig.hostSets ("phaseOffset", 0.3f);
    control.getResetButton().triggerClick();
    // The button's click arrives as a posted message and needs dispatching.
    uitest::dispatchPendingMessages();
    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0].kind, GlobalCommand::Kind::resetPhase);
    EXPECT_FLOAT_EQ (phaseParameter(), 0.5f);
}

//==============================================================================
TEST (PhaseOffsetTexts, MillisecondsAtTheTempoWithOneDecimalAndASignOnlyBeyondAHalfTenth)
{
    // A plain TEST has no WithLook fixture, so the look is set for this scope.
    uitest::LookAndFeelScope look;
    Owner owner;
    PhaseOffsetControl control (owner.hooks(), "Phase offset");
    const auto beatsOfMs = [] (double ms)
    { return ms / 500.0; }; // 120 BPM
    const struct
    {
        double beats;
        const char* text;
    } cases[] = { { 0.25, "+125.0 ms" }, { -0.5, "-250.0 ms" }, { 0.0, "0.0 ms" }, { beatsOfMs (0.03), "0.0 ms" }, { beatsOfMs (-0.04), "0.0 ms" }, { beatsOfMs (0.06), "+0.1 ms" }, { beatsOfMs (-0.06), "-0.1 ms" } };
    // Texts round to 0.1 ms, and only a nonzero rounded value gets a sign: 0.03 ms and -0.04 ms
    // both read 0.0 ms, while 0.06 ms reads +0.1 ms.
    for (const auto& c : cases)
        EXPECT_EQ (control.textFromBeats (c.beats), juce::String (c.text)) << c.beats;

    // Parsing takes a bare signed number or one with spaces and the unit. It returns no value for
    // text without a number.
    EXPECT_NEAR (*control.beatsFromText ("+125"), 0.25, 1.0e-12);
    EXPECT_NEAR (*control.beatsFromText (" -250.0 ms"), -0.5, 1.0e-12);
    EXPECT_FALSE (control.beatsFromText ("abc").has_value());

    owner.tempo = 0.5; // below 1 BPM counts as 1: a beat lasts a minute
    EXPECT_EQ (control.textFromBeats (1.0), juce::String ("+60000.0 ms"));
    owner.tempo = 0.0;
    // A tempo of 0 is also counted as 1 BPM, so 60000 ms is one beat.
    EXPECT_DOUBLE_EQ (control.millisecondsToBeats (60000.0), 1.0);
}

TEST_F (PhaseControl, ShowsTheOwnersValueFoldedIntoTheRangeWithoutCallingBack)
{
    // With range 2, values fold with a period of 4 beats: 2.5 shows -1.5, -2.5 shows 1.5, 4.0
    // shows 0 and 9.0 shows 1.0. The ends 2 and -2 stay as they are.
    const struct
    {
        double value, shown;
    } cases[] = { { 0.5, 0.5 }, { 2.0, 2.0 }, { -2.0, -2.0 }, { 2.5, -1.5 }, { -2.5, 1.5 }, { 4.0, 0.0 }, { 9.0, 1.0 } };
    for (const auto& c : cases)
    {
        owner.value = c.value;
        control.refresh();
        EXPECT_DOUBLE_EQ (slider.getValue(), c.shown) << c.value;
    }
    // Refreshing only reads the owner; it never writes back.
    EXPECT_TRUE (owner.set.empty());

    owner.range = 0.0; // a tape without a length
    control.refresh();
    // A zero range still gives the slider a span of ±0.001.
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 0.001);
    EXPECT_DOUBLE_EQ (slider.getMinimum(), -0.001);
}

// 0.25 beats is 125 ms at 120 BPM and 250 ms at 60 BPM.
TEST_F (PhaseControl, ATempoChangeRemakesTheTextButNotTheValue)
{
    owner.value = 0.25;
    control.refresh();
    EXPECT_EQ (textBox (slider).getText(), juce::String ("+125.0 ms"));

    owner.tempo = 60.0;
    control.refresh();
    EXPECT_EQ (textBox (slider).getText(), juce::String ("+250.0 ms"));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.25);
    EXPECT_TRUE (owner.set.empty());
}

TEST_F (PhaseControl, NeitherAHeldSliderNorATextBoxBeingTypedIntoIsMovedByARefresh)
{
    owner.value = 0.5;
    control.refresh();

    Pointer pointer (slider);
    pointer.press ({ 40.0f, 14.0f }, withCtrl); // a fine drag: the press does not move the value
    owner.value = -1.0;
    owner.tempo = 60.0;
    // While the slider is held, refresh changes neither its value nor its text, though the owner's
    // value and tempo both moved.
    control.refresh();
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
    EXPECT_EQ (textBox (slider).getText(), juce::String ("+250.0 ms")) << "the text was not remade either";
    pointer.releaseAt (0.0f);
    // After release the refresh catches up: -1.0 beats at 60 BPM reads -1000.0 ms.
    control.refresh();
    EXPECT_DOUBLE_EQ (slider.getValue(), -1.0);
    EXPECT_EQ (textBox (slider).getText(), juce::String ("-1000.0 ms"));

    auto& box = textBox (slider);
    box.showEditor();
    ASSERT_TRUE (box.isBeingEdited());
    // The user's unfinished text in the open editor.
    box.getCurrentTextEditor()->setText ("+12", false);
    owner.value = 1.0;
    owner.range = 3.0;
    // While the box is being edited, refresh keeps the typed text, the old value and the old
    // range.
    control.refresh();
    EXPECT_TRUE (box.isBeingEdited());
    EXPECT_EQ (box.getCurrentTextEditor()->getText(), juce::String ("+12"));
    EXPECT_DOUBLE_EQ (slider.getValue(), -1.0);

    // Hiding with true discards "+12", so nothing is set, and the next refresh applies range 3 and
    // value 1.
    box.hideEditor (true);
    control.refresh();
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 3.0);
    EXPECT_DOUBLE_EQ (slider.getValue(), 1.0);
    // No step of the test wrote to the owner.
    EXPECT_TRUE (owner.set.empty());
}
