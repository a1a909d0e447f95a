// The tape settings panel over a real processor played by a fake host: where its rows stand, what
// it offers, and what each control changes where the host, OSC clients and the saved project see
// it. Tape 2 stands first on the grid, so its number (0) is not its index.

#include "ui/panels/PanelRig.h"

#include "control/GroupSettings.h"
#include "remote/MidiActions.h"
#include "remote/OscTestClient.h"
#include "support/LoopRig.h"
#include "ui/header/HeaderPointer.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace paneltest;

namespace
{
// Returns the first Label among the slider's children, its text box, so a test can type into it.
juce::Label& textBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    // Throws rather than returning a null reference, so a slider without a text box fails the test
    // at once.
    throw std::logic_error ("the slider has no text box");
}

/** A double-click at a point of a component, as the framework reports one: a press and a
    release, a second press and release counted as two clicks, then the double-click. Between
    the two clicks the host goes on playing: `between` runs there. */
void doubleClick (
    juce::Component& component, juce::Point<float> at, const std::function<void()>& between = [] {})
{
    // Every event carries the same time, so only the host blocks run in `between` separate the two
    // clicks, not the clock.
    const auto now = juce::Time::getCurrentTime();
    for (const int clicks : { 1, 2 })
    {
        // Builds an event at the given point with the current click count, 1 for the first click
        // and 2 for the second.
        const auto event = [&] (juce::ModifierKeys modifiers)
        {
            return juce::MouseEvent { juce::Desktop::getInstance().getMainMouseSource(), at, modifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, at, now, clicks, false };
        };
        // The host plays on between the first click's release and the second press, as it would
        // while a musician clicks twice.
        if (clicks == 2)
            between();
        component.mouseDown (event (juce::ModifierKeys::leftButtonModifier));
        component.mouseUp (event ({}));
        if (clicks == 2)
            component.mouseDoubleClick (event ({}));
    }
}

/** Every tape action that the command layer carried out and its sender echoed. */
struct EchoLog
{
    // Assigning replaces the router's handler; the lambda captures the log, so the log must
    // outlive every action the router reports.
    explicit EchoLog (ActionRouter& router)
    {
        router.onLoopAction = [this] (const LoopCommand& command, CommandResult result)
        { echoed.push_back ({ command, result }); };
    }

    struct Echo
    {
        LoopCommand command;
        CommandResult result;
    };
    std::vector<Echo> echoed;
};

class LoopPanelTest : public uitest::WithLook
{
protected:
    LoopPanel& panel() { return *rig.panel; }

    /** Joins tape 2 to a new group named Drums on bus 2 whose choices differ from the tape's. */
    TapeGroup& joinDrums()
    {
        auto& groups = rig.processor.getModel().groups;
        const auto index = groups.add();
        EXPECT_TRUE (index.has_value());
        EXPECT_TRUE (groups.rename (*index, "Drums"));
        groups.setBus (*index, 2);
        // Choices that differ from the tape's own: stop at the press, keep overdubbing after,
        // merge once rather than repeat.
        groups.setActionChoices (*index, true, true, false);
        groups.setTapes (*index, 1u << shownTape);
        // A reference into the store's vector, valid only until a group is added or removed.
        return groups.groups[(std::size_t) *index];
    }

    PanelRig rig;
};
} // namespace

//==============================================================================
TEST_F (LoopPanelTest, RowsStandWhereTheWindowPutsThemWithTheContentNarrowedForItsScrollbar)
{
    auto& p = panel();
    const std::pair<juce::Component*, juce::Rectangle<int>> inPanel[] = {
        { &p.closeButton, { 476, 56, 28, 28 } },
        { &p.nameLabel, { 56, 56, 412, 28 } },
        { &p.scrolling.viewport, { 56, 92, 448, 606 } },
    };
    // The component's name goes with each failure so the row that moved can be found.
    for (const auto& [component, bounds] : inPanel)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();

    // The rows need 616 px of the viewport's 606: the content is laid out 12 px narrower.
    EXPECT_EQ (p.scrolling.content.getBounds(), juce::Rectangle<int> (0, 0, 436, 616));
    // Rows inside the scrolled content are in content coordinates, so their x and y start at the
    // content's corner.
    const std::pair<juce::Component*, juce::Rectangle<int>> inContent[] = {
        { &p.waveform, { 0, 0, 436, 72 } },
        { &p.colourSwatches, { 104, 80, 332, 28 } },
        { &p.feedbackSlider, { 104, 144, 332, 28 } },
        { &p.outputSlider, { 104, 216, 260, 28 } },
        { &p.muteButton, { 372, 216, 64, 28 } },
        { &p.outSelector, { 104, 292, 332, 28 } },
        { &p.phaseControl, { 104, 364, 332, 28 } },
        { &p.stopSelector, { 104, 434, 332, 28 } },
        { &p.thresholdOverrideToggle, { 104, 542, 170, 28 } },
        { &p.thresholdValueLabel, { 282, 542, 154, 28 } },
        { &p.stripButton, { 250, 584, 88, 28 } },
        { &p.ejectButton, { 348, 584, 88, 28 } },
    };
    // The output slider and the mute button share a 332 px row: 260 + 8 + 64 = 332.
    for (const auto& [component, bounds] : inContent)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
    // A tape in no group with no threshold of its own shows neither the group rows nor the
    // threshold slider, and shows its own Out selector instead of the group's label.
    EXPECT_FALSE (p.overrideGroupToggle.isVisible());
    EXPECT_FALSE (p.thresholdSlider.isVisible());
    EXPECT_TRUE (p.outSelector.isVisible());
    EXPECT_FALSE (p.groupLabel.isVisible());
}

TEST_F (LoopPanelTest, AGroupAndAnOwnThresholdAddTheirRowsAndMoveTheRestDown)
{
    // Joining a group adds its override row at 434, and the tape's own threshold adds the slider
    // row.
    joinDrums();
    rig.settings().thresholdOverride = true;
    panel().refresh();

    auto& p = panel();
    // Each added row is 36 px: the stop row moves from 434 to 470 and the threshold toggle from
    // 542 to 578, and with both rows added the eject row moves 72 px, from 584 to 656, and the
    // content from 616 to 688 px.
    EXPECT_EQ (p.overrideGroupToggle.getBounds(), juce::Rectangle<int> (0, 434, 436, 28));
    EXPECT_EQ (p.stopSelector.getBounds(), juce::Rectangle<int> (104, 470, 332, 28));
    EXPECT_EQ (p.thresholdOverrideToggle.getBounds(), juce::Rectangle<int> (104, 578, 170, 28));
    EXPECT_TRUE (p.thresholdSlider.isVisible());
    EXPECT_EQ (p.thresholdSlider.getBounds(), juce::Rectangle<int> (104, 614, 332, 28));
    EXPECT_EQ (p.ejectButton.getBounds(), juce::Rectangle<int> (348, 656, 88, 28));
    EXPECT_EQ (p.scrolling.content.getHeight(), 688);
}

TEST_F (LoopPanelTest, TheWheelOverASliderScrollsThePanel)
{
    auto& slider = panel().feedbackSlider;
    const auto value = slider.getValue();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -1.0f;
    const juce::MouseEvent event { juce::Desktop::getInstance().getMainMouseSource(), { 100.0f, 14.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, juce::Time::getCurrentTime(), { 100.0f, 14.0f }, juce::Time::getCurrentTime(), 0, false };
    // The wheel is sent to the slider itself; the slider passes it on, so its value stays and the
    // viewport scrolls instead.
    slider.mouseWheelMove (event, wheel);

    EXPECT_EQ (slider.getValue(), value);
    EXPECT_GT (panel().scrolling.viewport.getViewPositionY(), 0);
}

//==============================================================================
namespace
{
// One host metre: the items the length selector offers in it, which one shows the tape's length,
// and that item's tooltip.
struct LengthCase
{
    const char* metre;
    int numerator, denominator;
    std::vector<const char*> items;
    int selected;
    const char* extraTooltip; // of the selected item; empty when it is a standard length
};

class LengthItems : public LoopPanelTest,
                    public testing::WithParamInterface<LengthCase>
{
};
} // namespace

TEST_P (LengthItems, FollowTheHostsMetreWithTheTapesOwnLengthWhenItIsNoneOfThem)
{
    const auto& c = GetParam();
    // The metre reaches the processor only in an audio block, and the panel reads it only at a
    // refresh, so both run before the items are checked.
    rig.host.numerator = c.numerator;
    rig.host.denominator = c.denominator;
    rig.runBlocks (1);
    panel().refresh();

    const auto& selector = panel().lengthSelector;
    EXPECT_EQ (selector.getItems(), juce::StringArray (c.items.data(), (int) c.items.size()));
    EXPECT_EQ (selector.getSelected(), c.selected);
    // The tooltip of the selected item is empty for a standard length and explains the extra item
    // otherwise.
    EXPECT_EQ (selector.getItemTooltip (c.selected), juce::String (c.extraTooltip));
    for (int i = 0; i < selector.getItems().size(); ++i)
        EXPECT_TRUE (selector.isItemEnabled (i)) << i << ": everything fits the buffer at 120 BPM";
}

// In 4/4 the tape's 4 beats are one bar, item 5; in 3/4 and 6/8 they are no offered length, so "4
// bt" is inserted at 6 in length order with a tooltip; in 5/4 they match "1/1" at item 5, so
// nothing is added.
INSTANTIATE_TEST_SUITE_P (
    Metres, LengthItems,
    testing::Values (LengthCase { "4-4", 4, 4, { "1/32", "1/16", "1/8", "1/4", "1/2", "1", "2", "4", "8", "16" }, 5, "" },
                     LengthCase { "3-4", 3, 4, { "1/32", "1/16", "1/8", "1/4", "1/2", "1", "4 bt", "2", "4", "8", "16" }, 6, "4 beats, made in another time signature" },
                     LengthCase { "6-8", 6, 8, { "1/64", "1/32", "1/16", "1/8", "3/8", "1", "4 bt", "2", "4", "8", "16" }, 6, "4 beats, made in another time signature" },
                     LengthCase { "5-4", 5, 4, { "1/32", "1/16", "1/8", "1/4", "1/2", "1/1", "1", "2", "4", "8" }, 5, "" }),
    [] (const testing::TestParamInfo<LengthCase>& testCase)
    { return juce::String (testCase.param.metre).replaceCharacter ('-', '_').toStdString(); });

TEST_F (LoopPanelTest, ALengthBeyondTheLongestOfferedShowsDisabledAndAPickSetsTheLengthThroughTheCommandLayer)
{
    // In 5/4 the longest offer is 8 bars of 5 beats; the tape holds 16 bars made in 4/4.
    // The worker fits a loop to what the history holds whenever it applies one of the tape's
    // changes; the metre's block hands it some, so it is given time to finish them first.
    rig.host.numerator = 5;
    rig.runBlocks (1);
    rig.processor.getWorker().wake();
    juce::Thread::sleep (200);
    // 64 beats is 16 bars of 4/4, beyond the longest offer of 8 bars of 5 beats, or 40 beats.
    rig.record().controls.lengthBeats.store (64.0);
    panel().refresh();

    auto& selector = panel().lengthSelector;
    // The tape's odd length is appended as an eleventh item and selected, but disabled, while the
    // 8-bar item before it stays enabled.
    ASSERT_EQ (selector.getItems().size(), 11) << selector.getItems().joinIntoString ("|");
    EXPECT_EQ (selector.getItems()[10], juce::String ("64 bt"));
    EXPECT_EQ (selector.getSelected(), 10);
    EXPECT_FALSE (selector.isItemEnabled (10));
    EXPECT_TRUE (selector.isItemEnabled (9));

    headertest::HostLog length { rig.tapeParameter ("lengthBeats") };
    selector.selectAt (selector.segmentBounds (6).getCentreX()); // "1": one bar of 5 beats
    // The pick reaches the host as 5 beats, one bar of 5/4, and the tape's controls hold the same.
    EXPECT_EQ (length.text(), juce::String ("5.0"));
    EXPECT_EQ (rig.record().controls.lengthBeats.load(), 5.0);

    // Once the tape's length is a standard one, the next refresh drops the extra item and selects
    // "1" at 6.
    panel().refresh();
    EXPECT_EQ (selector.getItems().size(), 10) << "the extra item goes with the odd length";
    EXPECT_EQ (selector.getSelected(), 6);
}

TEST (LoopPanelUnprepared, OffersOnlyTheTapesOwnLengthBeforeTheHostPrepares)
{
    uitest::LookAndFeelScope look;
    // A processor that was never prepared, so no metre has reached it.
    KorvalAudioProcessor processor;
    standTapes (processor, { shownTape });
    LoopPanel panel (processor, shownTape);

    // With no metre there are no standard lengths to offer; the tape's own 4 beats are the only
    // item, enabled and without a tooltip.
    EXPECT_EQ (panel.lengthSelector.getItems(), juce::StringArray ("4 bt"));
    EXPECT_EQ (panel.lengthSelector.getSelected(), 0);
    EXPECT_TRUE (panel.lengthSelector.isItemEnabled (0));
    EXPECT_TRUE (panel.lengthSelector.getItemTooltip (0).isEmpty()) << "no metre was offered to differ from";
}

//==============================================================================
TEST_F (LoopPanelTest, GainsReadAndTakeDecibelsAndTheThresholdReadsOffAtItsFloor)
{
    auto& gain = panel().feedbackSlider;
    // 0.5 is about -6.02 dB, shown with one decimal; a gain of 0 reads as minus infinity.
    EXPECT_EQ (gain.getTextFromValue (0.5), juce::String ("-6.0 dB"));
    EXPECT_EQ (gain.getTextFromValue (1.0), juce::String ("0.0 dB"));
    EXPECT_EQ (gain.getTextFromValue (0.0), juce::String ("-inf dB"));

    // Sets a known value so the unreadable text "abc" can be seen to leave it unchanged.
    gain.setValue (0.25, juce::dontSendNotification);
    // "-6" is 10^(-6/20) = 0.501187; "-INF" and "-inf dB" are read regardless of case and unit,
    // and -120 dB falls to a gain of 0.
    const std::pair<const char*, double> typedGains[] = { { "-6", 0.501187 }, { "-INF", 0.0 }, { "-inf dB", 0.0 }, { "-120", 0.0 }, { "abc", 0.25 } };
    for (const auto& [typed, gainValue] : typedGains)
        EXPECT_NEAR (gain.getValueFromText (typed), gainValue, 1.0e-6) << typed;

    auto& threshold = panel().thresholdSlider;
    threshold.setValue (-30.0, juce::dontSendNotification);
    // -59.95 is shown at the floor, as "off", while -59.9 is shown as a value.
    EXPECT_EQ (threshold.getTextFromValue (-59.95), juce::String ("off"));
    EXPECT_EQ (threshold.getTextFromValue (-59.9), juce::String ("-59.9 dB"));
    // "OFF" and minus infinity go to the -60 dB floor, -80 is raised to it, and "abc" keeps the
    // -30 set above.
    const std::pair<const char*, double> typedThresholds[] = { { "OFF", -60.0 }, { "-inf dB", -60.0 }, { "-12.5", -12.5 }, { "-80", -60.0 }, { "abc", -30.0 } };
    for (const auto& [typed, db] : typedThresholds)
        EXPECT_DOUBLE_EQ (threshold.getValueFromText (typed), db) << typed;
}

TEST_F (LoopPanelTest, ControlsCarryTheirMidiLearnMarksForTheTapeIndex)
{
    auto& p = panel();
    const std::pair<juce::Component*, const char*> marks[] = {
        { &p.feedbackSlider, "loop.Feedback" },
        { &p.inputSlider, "loop.Input_Volume" },
        { &p.outputSlider, "loop.Output_Volume" },
        { &p.muteButton, "loop.Mute" },
        { &p.lengthSelector, "loop.Length" },
        { &p.directionSelector, "loop.Reverse" },
        { &p.stripButton, "loop.Strip" },
        { &p.phaseControl.getSlider(), "loop.Phase_Offset" },
        { &p.phaseControl.getResetButton(), "loop.ResetPhase" },
    };
    for (const auto& [control, id] : marks)
    {
        // Each control carries its action's mark at the tape's slot, shownTape, so a MIDI binding
        // made on it drives that tape.
        const auto mark = MidiTargetMarks::read (*control);
        EXPECT_EQ (mark.target, zarn::findMidiAction (id)) << id;
        EXPECT_EQ (mark.slot, shownTape) << id;
    }
}

//==============================================================================
TEST_F (LoopPanelTest, GainDragsAndMuteReachTheHostAsWholeGestures)
{
    auto& slider = panel().feedbackSlider;
    headertest::HostLog feedback { rig.tapeParameter ("feedback") };
    headertest::Pointer pointer (slider);
    pointer.press ({ 104.0f, 14.0f });
    pointer.dragBy (30.0f);
    pointer.dragBy (60.0f);
    // The pointer moves twice before the release, so several values may reach the host between one
    // begin and one end.
    pointer.releaseAt (60.0f);
    const auto drag = juce::StringArray::fromTokens (feedback.text(), " ", "");
    ASSERT_GE (drag.size(), 3) << feedback.text();
    EXPECT_EQ (drag[0], juce::String ("begin"));
    EXPECT_EQ (drag[drag.size() - 1], juce::String ("end"));
    // No second begin after the first, and the first end is the last token, so the whole drag is
    // one gesture.
    EXPECT_EQ (drag.indexOf ("begin", false, 1), -1) << feedback.text();
    EXPECT_EQ (drag.indexOf ("end"), drag.size() - 1) << feedback.text();
    EXPECT_GT (rig.record().controls.feedback.load(), 0.0f);

    headertest::HostLog mute { rig.tapeParameter ("mute") };
    panel().muteButton.triggerClick();
    uitest::dispatchPendingMessages();
    // A mute click is a gesture of its own holding the one value, 1.0.
    EXPECT_EQ (mute.text(), juce::String ("begin 1.0 end"));
    EXPECT_TRUE (rig.record().controls.mute.load());
}

TEST_F (LoopPanelTest, APanelClosedDuringAGainDragEndsTheHostsGesture)
{
    headertest::HostLog output { rig.tapeParameter ("outputVolume") };
    headertest::Pointer pointer (panel().outputSlider);
    pointer.press ({ 100.0f, 14.0f });
    pointer.dragBy (40.0f);
    // Destroying the panel mid-drag must still close the gesture the press opened.
    rig.panel.reset(); // the tape was removed elsewhere, or the window closed
    EXPECT_TRUE (output.text().startsWith ("begin"));
    EXPECT_TRUE (output.text().endsWith ("end")) << output.text();
}

//==============================================================================
struct GainReturnCase
{
    const char* parameter;
    // The case's slider, picked out of whichever panel the test builds.
    FineSlider LoopPanel::*slider;
    // The level a take leaves the gain at, which the double-clicks must not move.
    float playingLevel; // where a take leaves the gain

    // Names the case by its parameter in failure messages instead of printing its bytes.
    friend void PrintTo (const GainReturnCase& c, std::ostream* os) { *os << c.parameter; }
};

class PlayingLoopGain : public uitest::WithLook,
                        public testing::WithParamInterface<GainReturnCase>
{
};

// The parameters' defaults are an empty tape's: returning there would erase the loop (feedback
// 0), silence it (output 0) or record the input into it (input 1). And a press that moved the
// gain to the pointer would be heard, or recorded, for as long as the musician takes between
// the two clicks, while the host plays on.
TEST_P (PlayingLoopGain, ADoubleClickWithTheHostPlayingBetweenItsClicksChangesNothingHeardOrRecorded)
{
    const auto& c = GetParam();
    // A processor at 48 kHz that records four bars before the panel is built over tape 0.
    looprig::LoopRig rig (48000.0);
    ASSERT_TRUE (rig.recordFourBars());
    LoopPanel panel (rig.processor, 0);
    panel.setSize (panelWidth, panelHeight);
    auto& parameter = *rig.processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, c.parameter));
    // The parameter is read in its own units, and must start at the level the take left it at.
    ASSERT_FLOAT_EQ (parameter.convertFrom0to1 (parameter.getValue()), c.playingLevel);

    // Another signal from now on, which the loop must not take in.
    rig.useSecondInput = true;
    headertest::HostLog host { parameter };
    auto& slider = panel.*c.slider;
    // The track's bounds from the look and feel; a point 40 % along it is away from a thumb at
    // either end of the range.
    const auto track = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.toFloat();

    // Double-clicks away from the thumb in the loop's second pass, a quick one, an ordinary one
    // and a slow one: 80, 150 and 250 ms between the clicks, in whole blocks.
    const auto blockMs = 1000.0 * looprig::LoopRig::block / 48000.0;
    // The double-clicks fall at beats 38, 42 and 46, all in the pass that runs from beat 36 to 52.
    double beat = 38.0;
    for (const auto gapMs : { 80.0, 150.0, 250.0 })
    {
        rig.runToBeat (beat);
        beat += 4.0;
        doubleClick (slider, { track.getX() + track.getWidth() * 0.4f, track.getCentreY() }, [&]
                     {
                         // For example, an 80 ms gap runs as many blocks as cover 80 ms, rounded
                         // up.
                         for (int i = 0; i < (int) std::ceil (gapMs / blockMs); ++i)
                             rig.runBlock(); });
        EXPECT_FLOAT_EQ (parameter.convertFrom0to1 (parameter.getValue()), c.playingLevel) << gapMs << " ms between the clicks";
    }
    // Three double-clicks of two clicks each make six begin–end pairs, each with no value between
    // them.
    EXPECT_EQ (host.text(), "begin end begin end begin end begin end begin end begin end") << "the host heard no value";

    // Every pass after the one of the double-clicks is that one, sample for sample, and each pass
    // is the take outside the first pass's fade in and the seams.
    const auto takeStart = rig.sampleOfBeat (4.0);
    const auto period = rig.sampleOfBeat (16.0);
    // 0.005 s × 48000 = 240 samples of fade.
    const auto fade = std::llround (0.005 * 48000.0);
    rig.runToBeat (84.0);
    const auto end = rig.sampleOfBeat (84.0);
    std::int64_t firstChange = -1;
    // From beat 52, the first pass after the double-clicks, each sample is compared with the one a
    // period before it; the loop stops at the first that differs.
    for (auto s = rig.sampleOfBeat (52.0); s < end && firstChange < 0; ++s)
        if (! juce::exactlyEqual (rig.output[(std::size_t) s], rig.output[(std::size_t) (s - period)]))
            firstChange = s;
    // The sample is shown as a beat, at 2 beats a second and 48000 samples a second.
    EXPECT_EQ (firstChange, -1) << "a pass differs from the one before it at beat " << (double) firstChange * 2.0 / 48000.0;
    // 0.05 s × 48000 = 2400 samples around each seam are left out of the comparison.
    const auto seam = std::llround (0.05 * 48000.0);
    // From beat 20, each sample of the output must match the first input at the same place in the
    // take, to within 1e-5.
    EXPECT_LT (looprig::worstError (rig.output, rig.sampleOfBeat (20.0), end, takeStart, period, fade, seam, [&] (std::int64_t s)
                                    { return rig.firstInput (takeStart + (s - takeStart) % period); }),
               1.0e-5f);
}

// Feedback and output sit at 1 after a take and input at 0, so a click that moved any of them
// would be heard or recorded.
INSTANTIATE_TEST_SUITE_P (Gains, PlayingLoopGain,
                          testing::Values (GainReturnCase { "feedback", &LoopPanel::feedbackSlider, 1.0f },
                                           GainReturnCase { "inputVolume", &LoopPanel::inputSlider, 0.0f },
                                           GainReturnCase { "outputVolume", &LoopPanel::outputSlider, 1.0f }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.parameter); });

TEST_F (LoopPanelTest, DirectionAndPhaseSetTheTapesParametersByItsNumberAndTheResetIsEchoed)
{
    EchoLog echoes { rig.processor.getActionRouter() };
    auto& p = panel();

    // The second segment sets the tape's reverse parameter to 1.
    p.directionSelector.selectAt (p.directionSelector.segmentBounds (1).getCentreX());
    EXPECT_EQ (rig.tapeParameter ("reverse").getValue(), 1.0f);

    // The tick and refresh come before the typing, so the phase control reads the loop's length.
    rig.tick();
    p.refresh();
    // With a beat of 500 ms, as at 120 BPM, the typed 125 is the quarter beat the note names.
    textBox (p.phaseControl.getSlider()).setText ("+125", juce::sendNotificationSync); // 0.25 beats of a 4-beat loop
    EXPECT_FLOAT_EQ (rig.tapeParameter ("phaseOffset").getValue(), 0.5625f);

    p.phaseControl.getResetButton().triggerClick();
    uitest::dispatchPendingMessages();
    // The reset goes through the command layer, which reports it once, naming the tape by its
    // number, 0.
    ASSERT_EQ (echoes.echoed.size(), 1u);
    EXPECT_EQ (echoes.echoed[0].command.type, LoopCommand::Type::resetPhase);
    EXPECT_EQ (echoes.echoed[0].command.tapeNumber, 0);
    EXPECT_EQ (echoes.echoed[0].result, CommandResult::done);
}

//==============================================================================
TEST_F (LoopPanelTest, OutColourAndActionChoicesLandInTheModelAndTheSavedSettings)
{
    auto& p = panel();
    // The tape's saved settings and the controls the audio thread reads both take the new bus.
    p.outSelector.selectAt (p.outSelector.segmentBounds (3).getCentreX());
    EXPECT_EQ (rig.settings().bus, 3);
    EXPECT_EQ (rig.record().controls.bus.load(), 3) << "the bus in force, for the audio thread";

    // The press lands at the centre of swatch 5's circle in the 332 × 28 px row.
    p.colourSwatches.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(),
                                  ColourSwatches::circleBounds (5, 332.0f, 28.0f).getCentre(),
                                  {},
                                  0.0f,
                                  0.0f,
                                  0.0f,
                                  0.0f,
                                  0.0f,
                                  &p.colourSwatches,
                                  &p.colourSwatches,
                                  juce::Time::getCurrentTime(),
                                  {},
                                  juce::Time::getCurrentTime(),
                                  1,
                                  false });
    EXPECT_EQ (rig.settings().colour, 5);

    p.stopSelector.selectAt (p.stopSelector.segmentBounds (0).getCentreX());
    p.thenSelector.selectAt (p.thenSelector.segmentBounds (1).getCentreX());
    p.mergeSelector.selectAt (p.mergeSelector.segmentBounds (1).getCentreX());
    EXPECT_TRUE (rig.settings().closeNow);
    EXPECT_TRUE (rig.settings().endInOverdub);
    EXPECT_FALSE (rig.settings().mergeRepeat);
    // With no group, the choices the command layer uses are the tape's own.
    const auto choices = rig.processor.getActionRouter().effectiveChoices (shownTape);
    EXPECT_TRUE (choices.closeNow && choices.endInOverdub && ! choices.mergeRepeat);

    p.thresholdOverrideToggle.setToggleState (true, juce::sendNotificationSync);
    p.thresholdSlider.setValue (-12.5, juce::sendNotificationSync);

    // The saved settings keep each value under a key ending in the tape's number.
    const auto tree = rig.processor.buildSettingsTree();
    const auto loops = tree.getChildWithName ("Loops");
    EXPECT_EQ ((int) tree.getChildWithName ("Routing").getProperty ("bus2"), 3);
    EXPECT_EQ ((int) loops.getProperty ("colour2"), 5);
    EXPECT_TRUE ((bool) loops.getProperty ("closeNow2"));
    EXPECT_TRUE ((bool) loops.getProperty ("endInOverdub2"));
    // The merge choice is saved inverted: mergeRepeat false is saved as mergeOnce true.
    EXPECT_TRUE ((bool) loops.getProperty ("mergeOnce2"));
    EXPECT_TRUE ((bool) loops.getProperty ("thresholdOverride2"));
    EXPECT_DOUBLE_EQ ((double) loops.getProperty ("thresholdDb2"), -12.5);
    // The tape is in no group, so no group override is saved for it.
    EXPECT_FALSE (loops.hasProperty ("actionOverride2"));
}

TEST_F (LoopPanelTest, ATapeInAGroupShowsTheGroupsChoicesUntilItOverridesThem)
{
    auto& p = panel();
    auto& drums = joinDrums();
    p.refresh();

    // In a group the Out selector gives way to a label naming the group and its bus.
    EXPECT_TRUE (p.groupLabel.isVisible());
    EXPECT_FALSE (p.outSelector.isVisible());
    EXPECT_EQ (p.groupLabel.getText(), juce::String::fromUTF8 ("Group\xe2\x80\x99s: Drums \xc2\xb7 2"));
    EXPECT_TRUE (p.overrideGroupToggle.isVisible());
    EXPECT_FALSE (p.overrideGroupToggle.getToggleState());
    // The group: at the press, keep overdubbing, once.
    const std::pair<SegmentedSelector*, int> groupChoices[] = { { &p.stopSelector, 0 }, { &p.thenSelector, 1 }, { &p.mergeSelector, 1 } };
    for (const auto& [selector, item] : groupChoices)
    {
        EXPECT_EQ (selector->getSelected(), item);
        EXPECT_FALSE (selector->isEnabled());
        // The group's choices are shown but cannot be changed, at half opacity.
        EXPECT_NEAR (selector->getAlpha(), 0.5f, 0.01f);
    }

    // Turning the override on copies the group's choices into the tape's settings, so the
    // selectors keep showing the same items, now enabled.
    p.overrideGroupToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (rig.settings().actionOverride);
    EXPECT_TRUE (rig.settings().closeNow && rig.settings().endInOverdub && ! rig.settings().mergeRepeat) << "taken from the group";
    for (const auto& [selector, item] : groupChoices)
    {
        EXPECT_EQ (selector->getSelected(), item);
        EXPECT_TRUE (selector->isEnabled());
        EXPECT_EQ (selector->getAlpha(), 1.0f);
    }

    // Off again: the group's choices show, the tape's own stay stored.
    p.stopSelector.selectAt (p.stopSelector.segmentBounds (1).getCentreX());
    p.overrideGroupToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (rig.settings().closeNow);
    EXPECT_EQ (p.stopSelector.getSelected(), 0);

    // Bus 0 is shown as "M" in the group label.
    drums.bus = 0;
    p.refresh();
    EXPECT_TRUE (p.groupLabel.getText().endsWith ("M"));

    EXPECT_EQ (p.thresholdOverrideToggle.getButtonText(), juce::String ("Override global"));
    EXPECT_EQ (p.thresholdOverrideToggle.getTooltip(), juce::String ("Off: the global threshold (Settings)"));
    // Group 0 is Drums, the only group; once it has its own threshold, the toggle overrides the
    // group's threshold instead of the global one, and the value label shows it.
    rig.processor.getModel().groups.setThreshold (0, -24.0f);
    p.refresh();
    EXPECT_EQ (p.thresholdOverrideToggle.getButtonText(), juce::String ("Override group"));
    EXPECT_EQ (p.thresholdOverrideToggle.getTooltip(), juce::String ("Off: the group's threshold"));
    EXPECT_EQ (p.thresholdValueLabel.getText(), juce::String ("-24.0 dB"));
}

TEST_F (LoopPanelTest, AnOwnThresholdStartsFromTheOneInForceAndReachesTheAudioSideAsAGain)
{
    auto& p = panel();
    // With no own threshold the label shows the threshold in force, the global one at its -60 dB
    // floor.
    EXPECT_EQ (p.thresholdValueLabel.getText(), juce::String ("off")) << "the global -60 dB";

    // Switching the override on seeds it from the threshold in force, here -60, which reaches the
    // audio side as a gain of 0.
    p.thresholdOverrideToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (rig.settings().thresholdOverride);
    EXPECT_EQ (rig.settings().thresholdDb, -60.0f);
    EXPECT_TRUE (p.thresholdSlider.isVisible());
    EXPECT_EQ (p.thresholdSlider.getValue(), -60.0);
    EXPECT_EQ (textBox (p.thresholdSlider).getText(), juce::String ("off"));
    EXPECT_EQ (rig.record().controls.ownThreshold.load(), 0.0f);

    // -12.5 dB reaches the audio side as a gain of 10^(-12.5/20) ≈ 0.2371.
    textBox (p.thresholdSlider).setText ("-12.5", juce::sendNotificationSync);
    EXPECT_EQ (rig.settings().thresholdDb, -12.5f);
    EXPECT_NEAR (rig.record().controls.ownThreshold.load(), 0.2371f, 1.0e-4f);

    // Off, the tape keeps its -12.5 dB but the audio side gets -1 rather than a gain, and the
    // label shows the threshold in force again.
    p.thresholdOverrideToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (p.thresholdSlider.isVisible());
    EXPECT_TRUE (p.thresholdValueLabel.isVisible());
    EXPECT_EQ (p.thresholdValueLabel.getText(), juce::String ("off"));
    EXPECT_EQ (rig.settings().thresholdDb, -12.5f) << "kept, without effect";
    EXPECT_EQ (rig.record().controls.ownThreshold.load(), -1.0f);

    // Changed elsewhere (a loaded project): the slider follows at the next refresh.
    rig.settings().thresholdOverride = true;
    // Written straight into the settings, so only the refresh moves the slider.
    rig.settings().thresholdDb = -30.0f;
    p.refresh();
    EXPECT_EQ (p.thresholdSlider.getValue(), -30.0);
}

//==============================================================================
namespace
{
/** The panel with the OSC server listening on 127.0.0.1 and a client that asked to hear of
    every Strip. */
class StripWithOscClient : public LoopPanelTest
{
protected:
    void SetUp() override
    {
        auto config = server().getConfig();
        config.enabled = true;
        // Port 0 lets the system pick a free port, which the server reports once it listens.
        config.port = 0;
        config.framing = zarn::OscFraming::slip;
        // Asks that every Strip be sent to clients, which lets the tests see Strip echoes.
        config.feedback["/Strip/<n>"] = { true, 0, 0 };
        server().applyConfig (config);
        // The server starts through the message thread's pumping, so the port is waited for rather
        // than read at once.
        ASSERT_TRUE (pumpUntil ([this]
                                { return server().listeningPort() != 0; }));
        client = std::make_unique<osctest::TestClient> (server().listeningPort(), zarn::OscFraming::slip);
        ASSERT_TRUE (client->isConnected());
        ASSERT_TRUE (pumpUntil ([this]
                                { return server().liveClientCount() == 1; }));
        // Each tape must be a loop, so a Strip has loops to empty and the tape it keeps is a loop
        // too.
        rig.recordLoops();
        for (const auto tape : { 0, 1, shownTape })
            ASSERT_EQ (rig.record (tape).audio.state.load(), TapeState::loop) << tape;
    }

    void TearDown() override
    {
        // The client goes first, so it is closed before the server it talks to stops.
        client.reset();
        server().stop();
    }

    OscServer& server() { return rig.processor.getOscServer(); }

    /** The message thread's part of the server and the client's reading, until the condition
        holds; false after a bound that only a broken build reaches. */
    bool pumpUntil (const std::function<bool()>& condition, double longestMs = 5000.0)
    {
        // The timeout is an absolute time on the high-resolution counter, checked before each
        // round.
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + longestMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > giveUp)
                return false;
            juce::Thread::sleep (1);
            // Runs the server's message-thread work and then reads what the client received; the
            // condition is checked again after each round.
            server().handleUpdateNowIfNeeded();
            server().tick();
            if (client != nullptr)
                client->poll();
        }
        return true;
    }

    std::unique_ptr<osctest::TestClient> client;
};
} // namespace

TEST_F (StripWithOscClient, StripEmptiesTheOtherTapesAtOnceAndTellsTheClient)
{
    // Strip keeps the shown tape and empties the others within the next blocks.
    panel().stripButton.triggerClick();
    uitest::dispatchPendingMessages();
    rig.runBlocks (2);

    EXPECT_EQ (rig.record (0).audio.state.load(), TapeState::empty);
    EXPECT_EQ (rig.record (1).audio.state.load(), TapeState::empty);
    EXPECT_EQ (rig.record().audio.state.load(), TapeState::loop);
    // The echo names the tape by its number, 0, not its index.
    EXPECT_TRUE (pumpUntil ([this]
                            { return client->count ("/Strip/0") == 1; }))
        << "the echo names the tape by its number";
}

TEST_F (StripWithOscClient, AStripTheCommandLayerRefusesChangesNothingAndIsNotEchoed)
{
    auto& grid = rig.processor.getModel().grid;
    // With the shown tape off the grid, the command layer refuses the Strip.
    grid.cell (0, 0) = -1; // tape 2 is off the grid
    ++grid.changeCount;

    panel().stripButton.triggerClick();
    uitest::dispatchPendingMessages();
    rig.runBlocks (2);
    EXPECT_EQ (rig.record (0).audio.state.load(), TapeState::loop);
    EXPECT_EQ (rig.record (1).audio.state.load(), TapeState::loop);
    // No echo may arrive within 300 ms, under the tape's number or under the -1 an off-grid tape
    // would carry.
    EXPECT_FALSE (pumpUntil ([this]
                             { return client->count ("/Strip/0") + client->count ("/Strip/-1") > 0; },
                             300.0));
}

TEST_F (LoopPanelTest, EjectAsksForTheTapeAndCloseAnswersLaterUnlessThePanelIsGone)
{
    std::vector<int> ejected;
    int closes = 0;
    panel().onEject = [&ejected] (int tape)
    { ejected.push_back (tape); };
    panel().onClose = [&closes]
    { ++closes; };

    // Eject hands the panel's tape to the window, which decides what follows.
    panel().ejectButton.triggerClick();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (ejected, std::vector<int> { shownTape });

    // The close is posted rather than run inside the click, so the handler runs only when messages
    // are dispatched.
    panel().closeButton.triggerClick();
    EXPECT_EQ (closes, 0) << "not during the click";
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closes, 1);

    // A close posted just before the panel is destroyed must not run after it is gone.
    panel().closeButton.triggerClick();
    rig.panel.reset();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closes, 1);
}

TEST_F (LoopPanelTest, IdleRefreshesRepaintAndRebuildNothing)
{
    // Making the length items again would repaint the selector, so the count covers both.
    auto& p = panel();
    // The first refresh takes in anything pending, so the 30 that follow have nothing new to show.
    p.refresh();
    auto& repaints = uitest::countRepaints (p);
    for (int i = 0; i < 30; ++i)
    {
        rig.runBlocks (1);
        p.refresh();
    }
    EXPECT_EQ (repaints.count, 0);

    // A change shows at the next refresh.
    rig.record().controls.reverse.store (true);
    p.refresh();
    EXPECT_EQ (p.directionSelector.getSelected(), 1);
    EXPECT_GT (repaints.count, 0);
}
