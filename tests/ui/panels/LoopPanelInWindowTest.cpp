// The tape settings panel as the window opens and closes it: Eject asks first, Close closes it
// later, and a gain held while the tape goes leaves the host no open gesture.

#include "params/KorvalParameters.h"
#include "ui/header/HeaderPointer.h"
#include "ui/panels/LoopPanel.h"
#include "ui/shell/EditorRig.h"
#include "ui/shell/TemplateEdits.h"

#include <gtest/gtest.h>

using editortest::EditorRig;

namespace
{
/** A window whose tape 1 stands beside tape 0, with tape 1's panel open. */
class LoopPanelInWindow : public testing::Test
{
protected:
    // Clicking Add puts tape 1 beside tape 0 before the panel for tape 1 opens.
    LoopPanelInWindow()
    {
        editor().addLoopButton.onClick();
        editor().openLoopPanel (1);
    }

    KorvalAudioProcessorEditor& editor() { return *rig.editor; }
    // Null once the window has no panel open, or holds one of another type, which the tests read
    // as closed.
    LoopPanel* panel() { return dynamic_cast<LoopPanel*> (editor().loopPanel.get()); }
    // Bit 1 of the mask is tape 1.
    bool tapeOnePresent() { return (rig.processor.getModel().presentMask.load() & 0b0010u) != 0; }

    EditorRig rig;
};
} // namespace

TEST_F (LoopPanelInWindow, EjectAsksAndOnlyTheAcceptRemovesTheTapeAndClosesThePanel)
{
    ASSERT_NE (panel(), nullptr);
    EXPECT_EQ (panel()->getTape(), 1);

    // The click's effect is posted, so pending messages are run before the dialog is looked for.
    panel()->ejectButton.triggerClick();
    uitest::dispatchPendingMessages();
    ASSERT_NE (editor().dialog, nullptr);
    EXPECT_EQ (editor().dialog->titleLabel.getText(), juce::String ("Remove Tape 2"));
    // Cancel must leave both the panel and the tape in place.
    editor().dialog->cancelButton.onClick();
    uitest::dispatchPendingMessages();
    EXPECT_NE (panel(), nullptr);
    EXPECT_TRUE (tapeOnePresent());

    panel()->ejectButton.triggerClick();
    uitest::dispatchPendingMessages();
    ASSERT_NE (editor().dialog, nullptr);
    // Only the accept removes tape 1 and closes its panel.
    editor().dialog->acceptButton.onClick();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (editor().loopPanel, nullptr);
    EXPECT_FALSE (tapeOnePresent());
}

TEST_F (LoopPanelInWindow, CloseClosesThePanelOnTheNextTurnOfTheMessageLoop)
{
    ASSERT_NE (panel(), nullptr);
    // Close takes effect on the next turn of the message loop and leaves the tape present.
    panel()->closeButton.triggerClick();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (editor().loopPanel, nullptr);
    EXPECT_EQ (editor().loopPanelTape, -1);
    EXPECT_TRUE (tapeOnePresent());
}

TEST_F (LoopPanelInWindow, AGainHeldWhileItsTapeIsRemovedElsewhereEndsItsGestureWhenThePanelCloses)
{
    ASSERT_NE (panel(), nullptr);
    auto* feedback = rig.processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (1, "feedback"));
    editortest::GestureLog log (*feedback);
    headertest::Pointer pointer (panel()->feedbackSlider);
    // A press and a drag on the feedback slider open a host gesture that stays open while the
    // pointer is held.
    pointer.press ({ 100.0f, 14.0f });
    pointer.dragBy (40.0f);
    ASSERT_FALSE (log.events.empty());
    ASSERT_EQ (log.events.front(), "begin");

    // The tape is removed outside the panel, with the gesture still open.
    TemplateEdits::removeTape (rig.processor, 1); // as a remote removal would
    // The tick lets the window find its tape gone and close the panel, which must send the host
    // one end for the one begin.
    rig.tick (1000.0);
    EXPECT_EQ (editor().loopPanel, nullptr);
    EXPECT_EQ (std::count (log.events.begin(), log.events.end(), "begin"), 1);
    EXPECT_EQ (std::count (log.events.begin(), log.events.end(), "end"), 1);
}
