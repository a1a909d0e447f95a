/*
 * Tests a confirmation panel in two ways. Parameterised cases pin where its title, message and
 * three buttons sit at several sizes. Tests on the Dialog fixture count which of its answer
 * callbacks run and how often. Every answer is expected to arrive only when pending messages are
 * dispatched, so each test acts first and then dispatches before it compares the recorded text.
 */
#include "ui/widgets/ConfirmPanel.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using uitest::dispatchPendingMessages;

namespace
{
/** A dialog whose three answers are counted. */
class Dialog : public uitest::WithLook
{
protected:
    // Each callback appends its name and a space, so one answer reads "accept " and a second one
    // would show up as a longer string.
    void SetUp() override
    {
        // Held in a unique_ptr so that a test, or a callback, can destroy the panel before or
        // during its answer.
        panel = std::make_unique<ConfirmPanel> ("Remove Tape 2", "Remove Tape 2 from the template?", "Remove", "Cancel");
        panel->setSize (440, 236);
        panel->onAccept = [this]
        { answers += "accept "; };
        panel->onCancel = [this]
        { answers += "cancel "; };
        panel->onAlternative = [this]
        { answers += "alternative "; };
    }

    std::unique_ptr<ConfirmPanel> panel;
    std::string answers;
};

const juce::KeyPress returnKey { juce::KeyPress::returnKey };
const juce::KeyPress escapeKey { juce::KeyPress::escapeKey };
} // namespace

//==============================================================================
struct LayoutCase
{
    int width, height;
    const char* acceptText;
    bool alternative;
    // A width of -1 for accept or cancel marks bounds that depend on fitted text; those are
    // checked another way or skipped.
    juce::Rectangle<int> title, message, accept, alternativeBounds, cancel;
};

class ConfirmLayout : public uitest::WithLook,
                      public testing::WithParamInterface<LayoutCase>
{
};

TEST_P (ConfirmLayout, KeepsClearOfTheShadowMarginAndReadsCancelAlternativeAccept)
{
    const auto& c = GetParam();
    ConfirmPanel panel ("Title", "Message", c.acceptText, "Cancel");
    // The alternative's text and visibility are set before setSize, so the layout that runs on the
    // resize takes them into account.
    panel.alternativeButton.setButtonText ("Keep");
    panel.alternativeButton.setVisible (c.alternative);
    panel.setSize (c.width, c.height);

    EXPECT_EQ (panel.titleLabel.getBounds(), c.title);
    EXPECT_EQ (panel.messageLabel.getBounds(), c.message);
    // Accept keeps its right edge at 380 (x 60 plus the 320 of content) and grows leftward to the
    // width the look-and-feel fits to its text. Cancel is skipped in this case because its place
    // depends on that width.
    if (c.accept.getWidth() < 0) // a long text: as wide as the look says it needs
    {
        const auto fitted = panel.getLookAndFeel().getTextButtonWidthToFitText (panel.acceptButton, 28);
        EXPECT_GT (fitted, 96);
        EXPECT_EQ (panel.acceptButton.getBounds(), juce::Rectangle<int> (380 - fitted, 148, fitted, 28));
    }
    else
    {
        EXPECT_EQ (panel.acceptButton.getBounds(), c.accept);
    }
    if (c.alternative)
    {
        EXPECT_EQ (panel.alternativeButton.getBounds(), c.alternativeBounds);
    }
    if (c.cancel.getWidth() >= 0)
    {
        EXPECT_EQ (panel.cancelButton.getBounds(), c.cancel);
    }
}

// At 440 wide the content runs from x 60 to 380, and 96-wide buttons sit 8 px apart: accept at
// 284, alternative at 180, cancel at 76, or cancel at 180 when there is no alternative. At 300
// wide accept still takes 96 (144..240), the alternative gets the 76 that remain after the gap,
// and cancel gets 0. At 150 high the content ends at y 90, so the message drops to 0 and the
// buttons start at 86, 4 px high.
INSTANTIATE_TEST_SUITE_P (
    Sizes, ConfirmLayout,
    testing::Values (
        // The dialog's size: content 320 × 116, title 26 high, buttons 28 high at y 148, message from y 90, 50 high.
        LayoutCase { 440, 236, "Remove", true, { 60, 60, 320, 26 }, { 60, 90, 320, 50 }, { 284, 148, 96, 28 }, { 180, 148, 96, 28 }, { 76, 148, 96, 28 } },
        LayoutCase { 440, 236, "Remove", false, { 60, 60, 320, 26 }, { 60, 90, 320, 50 }, { 284, 148, 96, 28 }, {}, { 180, 148, 96, 28 } },
        LayoutCase { 440, 236, "Remove this tape and every layer it recorded", false, { 60, 60, 320, 26 }, { 60, 90, 320, 50 }, { 0, 0, -1, 0 }, {}, { 0, 0, -1, 0 } },
        // Too narrow for three: the leftmost get what is left, down to nothing.
        LayoutCase { 300, 236, "Remove", true, { 60, 60, 180, 26 }, { 60, 90, 180, 50 }, { 144, 148, 96, 28 }, { 60, 148, 76, 28 }, { 60, 148, 0, 28 } },
        // Too low for the message: it shrinks to nothing before the buttons do.
        LayoutCase { 440, 150, "Remove", false, { 60, 60, 320, 26 }, { 60, 90, 320, 0 }, { 284, 86, 96, 4 }, {}, { 180, 86, 96, 4 } }),
    [] (const auto& testCase)
    { return zarn::test::numberedCaseName (std::to_string (testCase.param.width) + "x" + std::to_string (testCase.param.height) + " " + testCase.param.acceptText + (testCase.param.alternative ? " with alternative" : ""), testCase.index); });

//==============================================================================
TEST_F (Dialog, StartsWithTheAlternativeHiddenAndItsStyles)
{
    EXPECT_TRUE (panel->acceptButton.isVisible());
    EXPECT_TRUE (panel->cancelButton.isVisible());
    EXPECT_FALSE (panel->alternativeButton.isVisible());
    EXPECT_EQ ((int) panel->acceptButton.getProperties()[StyleProperty::buttonStyle()], (int) ButtonStyle::primary);
    EXPECT_EQ ((int) panel->cancelButton.getProperties()[StyleProperty::buttonStyle()], (int) ButtonStyle::secondary);
    EXPECT_EQ ((int) panel->alternativeButton.getProperties()[StyleProperty::buttonStyle()], (int) ButtonStyle::secondary);
    // The key tests below call keyPressed directly; this checks that the panel would receive keys
    // at all.
    EXPECT_TRUE (panel->getWantsKeyboardFocus());
    EXPECT_EQ (panel->messageLabel.findColour (juce::Label::textColourId).getARGB(), 0xff655d66u);
}

TEST_F (Dialog, AnswersLaterAndOnlyOnce)
{
    // The first click queues an accept. The second accept and the cancel come before the dispatch,
    // so they add nothing.
    panel->acceptButton.onClick();
    EXPECT_EQ (answers, "") << "never from inside the click";
    panel->acceptButton.onClick();
    panel->cancelButton.onClick();
    dispatchPendingMessages();
    EXPECT_EQ (answers, "accept ");
}

TEST_F (Dialog, ReturnThenEscapeDeliversOnlyTheAccept)
{
    // Escape is still consumed after Return, but the accept that is already pending is the only
    // answer given.
    EXPECT_TRUE (panel->keyPressed (returnKey));
    EXPECT_TRUE (panel->keyPressed (escapeKey));
    dispatchPendingMessages();
    EXPECT_EQ (answers, "accept ");
}

TEST_F (Dialog, KeysWithModifiersAreNotTheDialogs)
{
    const struct
    {
        juce::KeyPress key;
        bool consumed;
    } cases[] = {
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress ('a'), false },
    };
    // None of these is consumed, so they pass on to other components, and none of them queues an
    // answer.
    for (const auto& c : cases)
        EXPECT_EQ (panel->keyPressed (c.key), c.consumed) << c.key.getTextDescription();
    dispatchPendingMessages();
    EXPECT_EQ (answers, "");
}

TEST_F (Dialog, ReturnDoesNothingWhileAcceptIsDisabled)
{
    panel->acceptButton.setEnabled (false);
    // A disabled accept gives up Return, but Escape still cancels.
    EXPECT_FALSE (panel->keyPressed (returnKey));
    EXPECT_TRUE (panel->keyPressed (escapeKey));
    dispatchPendingMessages();
    EXPECT_EQ (answers, "cancel ");
}

TEST_F (Dialog, TheAlternativeHasItsOwnAnswer)
{
    panel->alternativeButton.setVisible (true);
    panel->alternativeButton.onClick();
    dispatchPendingMessages();
    EXPECT_EQ (answers, "alternative ");
}

TEST_F (Dialog, APanelDeletedBeforeItsAnswerRunsCallsNothing)
{
    // The answer queued by the click must not reach the callbacks of a panel that no longer
    // exists.
    panel->acceptButton.onClick();
    panel.reset();
    dispatchPendingMessages();
    EXPECT_EQ (answers, "");
}

TEST_F (Dialog, ACallbackMayDeleteThePanel)
{
    panel->onCancel = [this]
    {
        // The panel is destroyed from inside its own answer. The lambda captures the fixture,
        // which stays alive, so appending afterwards is still allowed.
        panel.reset();
        answers += "closed ";
    };
    panel->keyPressed (escapeKey);
    dispatchPendingMessages();
    EXPECT_EQ (answers, "closed ");
    EXPECT_EQ (panel, nullptr);
}

TEST_F (Dialog, AHighlightPhraseIsStruckThroughWhereItOccurs)
{
    panel->messageLabel.setText ("You're ready to start looping!", juce::dontSendNotification);
    // This reference picture is rendered before any phrase is set, and each case is compared
    // against it.
    const auto plain = uitest::render (*panel);

    const struct
    {
        const char* phrase;
        bool drawn;
    } cases[] = {
        { "start", true },
        { "looping!", true }, // at the end of the message
        { "stop", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        panel->highlightPhrase = c.phrase;
        const auto image = uitest::render (*panel);
        // A phrase that does not appear in the message, or an empty one, must leave the picture
        // identical to the reference.
        EXPECT_EQ (! uitest::samePixels (image, plain), c.drawn) << c.phrase;
        if (c.drawn)
        {
            // The stroke lies on the message's first line, inside the message label.
            const auto message = panel->messageLabel.getBounds();
            EXPECT_FALSE (uitest::samePixels (image.getClippedImage (message), plain.getClippedImage (message))) << c.phrase;
        }
    }
}
