// The tape settings panel in the window on the (virtual) display, driven by real X input
// (xdotool): opened as a tape's caret opens it, a drag of Feedback, a threshold typed and left by a
// click elsewhere, and Strip; and a click and a double-click on a gain. There is one pointer for every test
// process on the display, so the steps of each test run in one test.

#include "ui/UiTestSupport.h"
#include "ui/panels/PanelRig.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace paneltest;

using uitest::onScreen;
using uitest::xdotool;

juce::Label& textBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::logic_error ("the slider has no text box");
}

/** The window at (600, 300), away from where other window tests put theirs, over tapes 2, 0 and
    1 looping four beats each. */
class LoopPanelOnScreen : public uitest::RigOnDisplayTest<editortest::EditorRig, uitest::RealInputTest>
{
protected:
    std::unique_ptr<editortest::EditorRig> makeRig() override
    {
        auto made = std::make_unique<editortest::EditorRig>();
        auto& processor = made->processor;
        made->host.playing = true;
        standTapes (processor, { shownTape, 0, 1 });
        recordLoops (processor, (int) (4.5 * 60.0 / made->host.bpm * editortest::sampleRate) / editortest::blockSize,
                     [&made] (int count)
                     { made->blocks (count); });
        made->editor->setTopLeftPosition (600, 300);
        return made;
    }

    static bool runUntil (const std::function<bool()>& condition)
    {
        return editortest::runMessagesUntil (condition, std::chrono::seconds (5));
    }

    LoopPanel* panel() { return dynamic_cast<LoopPanel*> (rig->editor->loopPanel.get()); }
    TapeSettings& settings() { return rig->processor.getModel().tapeSettings[(std::size_t) shownTape]; }
    TapeState state (int tape) { return rig->processor.getTapes()[(std::size_t) tape].audio.state.load(); }
};
} // namespace

TEST_F (LoopPanelOnScreen, FeedbackDragsAsOneGestureATypedThresholdCommitsOnAClickElsewhereAndStripEmptiesTheOthers)
{
    // The caret of tape 2's face asks the window for the panel (the grid of faces is placed by the
    // strip; its caret calls this).
    auto& editor = *rig->editor;
    editor.loopSettingsClicked (shownTape);
    ASSERT_NE (panel(), nullptr);
    ASSERT_TRUE (runUntil ([&editor]
                           { return ! editor.loopPanelAnimation.isRunning(); }));
    auto& p = *panel();
    EXPECT_EQ (p.getTape(), shownTape);

    // Feedback: one press, a drag, one release, one gesture.
    auto* feedback = rig->processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (shownTape, "feedback"));
    editortest::GestureLog log (*feedback);
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (p.feedbackSlider, { 20, 14 }) + " mousedown 1 mousemove "
                          + onScreen (p.feedbackSlider, { 80, 14 }) + " sleep 0.05 mousemove " + onScreen (p.feedbackSlider, { 160, 14 })
                          + " sleep 0.05 mouseup 1"));
    ASSERT_TRUE (runUntil ([&log]
                           { return ! log.events.empty() && log.events.back() == "end"; }));
    EXPECT_EQ (log.events.front(), "begin");
    EXPECT_EQ (std::count (log.events.begin(), log.events.end(), "begin"), 1);
    EXPECT_EQ (std::count (log.events.begin(), log.events.end(), "end"), 1);
    EXPECT_GT (feedback->getValue(), 0.0f);

    // The tape's own threshold, typed into its box and left by a click on the panel's heading.
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (p.thresholdOverrideToggle, { 20, 14 }) + " click 1"));
    ASSERT_TRUE (runUntil ([&p]
                           { return p.thresholdSlider.isShowing(); }));
    auto& box = textBox (p.thresholdSlider);
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (box, box.getLocalBounds().getCentre()) + " click 1"));
    ASSERT_TRUE (runUntil ([&box]
                           { return box.isBeingEdited(); }));
    ASSERT_TRUE (xdotool ("key ctrl+a type --delay 20 -- -12.5"));
    uitest::runMessagesFor (100);
    EXPECT_NE (settings().thresholdDb, -12.5f) << "not before the edit ends";
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (p.scrolling.content, p.actionHeading.getCentre()) + " click 1"));
    ASSERT_TRUE (runUntil ([this]
                           { return juce::exactlyEqual (settings().thresholdDb, -12.5f); }))
        << settings().thresholdDb;
    EXPECT_FALSE (box.isBeingEdited());

    // Strip, below the viewport now that the slider row is in: the wheel brings it up, then a
    // click empties the other tapes while this one keeps its loop.
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (p.scrolling.content, p.actionHeading.getCentre()) + " click 5 click 5 click 5"));
    ASSERT_TRUE (runUntil ([&p]
                           {
                               const auto inView = p.scrolling.viewport.getLocalArea (&p.stripButton, p.stripButton.getLocalBounds());
                               return p.scrolling.viewport.getLocalBounds().contains (inView); }));
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (p.stripButton, p.stripButton.getLocalBounds().getCentre()) + " click 1"));
    ASSERT_TRUE (runUntil ([this]
                           {
                               rig->blocks (1);
                               return state (0) == TapeState::empty && state (1) == TapeState::empty; }));
    EXPECT_EQ (state (shownTape), TapeState::loop);
    EXPECT_NE (panel(), nullptr) << "the panel stays open";
}

TEST_F (LoopPanelOnScreen, AClickOnAGainLeavesItWhereItIsAndADoubleClickReachesTheHostAsTheReturnAlone)
{
    auto& editor = *rig->editor;
    editor.loopSettingsClicked (shownTape);
    ASSERT_TRUE (runUntil ([&editor]
                           { return editor.loopPanel != nullptr && ! editor.loopPanelAnimation.isRunning(); }));
    auto& slider = panel()->feedbackSlider;

    // The host set Feedback to 0.8; the slider shows it on its next poll.
    auto* feedback = rig->processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (shownTape, "feedback"));
    feedback->setValueNotifyingHost (0.8f);
    ASSERT_TRUE (runUntil ([&slider]
                           { return std::abs (slider.getValue() - 0.8) < 1.0e-6; }));

    // A click on the track, well away from the thumb and from the playing level's place: the
    // value stays where it was.
    editortest::GestureLog log (*feedback);
    const auto track = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
    const juce::Point<int> clickSpot { track.getX() + track.getWidth() / 5, slider.getHeight() / 2 };
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (slider, clickSpot) + " click 1"));
    ASSERT_TRUE (runUntil ([&log]
                           { return std::count (log.events.begin(), log.events.end(), "end") == 1; }));
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin", "end" }));
    EXPECT_FLOAT_EQ (feedback->getValue(), 0.8f);

    // A double-click elsewhere on the track: the return, and no value before it.
    log.events.clear();
    const juce::Point<int> doubleClickSpot { track.getX() + track.getWidth() * 2 / 5, slider.getHeight() / 2 };
    ASSERT_TRUE (xdotool ("mousemove " + onScreen (slider, doubleClickSpot) + " click --repeat 2 --delay 80 1"));
    ASSERT_TRUE (runUntil ([&log]
                           { return std::count (log.events.begin(), log.events.end(), "end") == 2; }));
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin", "end", "begin", "1.00", "end" }));
    EXPECT_FLOAT_EQ (feedback->getValue(), playingGains.feedback);
}
