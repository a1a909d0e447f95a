/*
 * Tests the editor's guided tour: which steps it has, what each shows, how its card is placed, how
 * it ends, and how its shade handles clicks. A rig builds the window at 1200 by 760 with tape 0 on
 * the grid or with no tape at all. A test starts the tour, jumps with goTo, and then either calls
 * layout itself or lets the tour's timer do it. Key presses and button clicks on the card post
 * their actions, so nothing changes until settle dispatches the pending messages. The static
 * cardPosition and holesFor are checked directly with worked numbers.
 */
#include "ui/shell/Tour.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <iterator>

using editortest::EditorRig;

namespace
{
/** A window on a processor with tape 0 on the grid, or none, and every view built. */
struct TourRig : EditorRig
{
    /** With tape 0 alone on the grid, or no tape at all. */
    explicit TourRig (bool withTape)
    {
        auto& model = processor.getModel();
        // Every cell is set to -1 first, so cell (0, 0) is the only one that can hold a tape
        // afterwards.
        model.grid.cells.fill (-1);
        // Bit 0 stands for tape 0, and the loop below keeps each tape's own present flag in step
        // with this mask.
        model.presentMask.store (withTape ? 1u : 0u);
        for (int t = 0; t < numTapes; ++t)
            processor.getTapes()[(std::size_t) t].controls.present.store (withTape && t == 0);
        if (withTape)
            model.grid.cell (0, 0) = 0;
        // The cells were written directly, so the change count is raised by hand to mark the grid
        // as edited.
        ++model.grid.changeCount;
        // The size matches the 1200 by 760 used by the layout cases, and the tick lays the views
        // out once before any test starts the tour.
        editor->setSize (1200, 760);
        tick (1000.0);
    }

    // The reference points into editor->tour and is only valid until that pointer is reset, which
    // some tests do on purpose.
    Tour& startTour()
    {
        editor->startTour();
        return *editor->tour;
    }

    /** No "tourDone" in the settings file from here, so that an end of the tour has to store
        it. (The window was built with it, so it never offers the tour itself.) */
    static void forgetTourDone()
    {
        editortest::forgetSettings();
        // ASSERT_FALSE is allowed here only because the function returns void.
        ASSERT_FALSE (zarn::GlobalSettings::contains ("tourDone"));
    }

    /** Lets the card's posted actions run. */
    static void settle() { uitest::dispatchPendingMessages(); }
};

// addWithoutMerging keeps overlapping rectangles separate, because a RectangleList normally merges
// them and the tour's functions should see each target on its own.
juce::RectangleList<int> listOf (std::initializer_list<juce::Rectangle<int>> rectangles)
{
    juce::RectangleList<int> list;
    for (const auto& r : rectangles)
        list.addWithoutMerging (r);
    return list;
}

class TourEnds : public testing::Test
{
protected:
    // These tests end the tour, and ending it writes "tourDone", so the settings are cleared after
    // each one.
    void TearDown() override { editortest::forgetSettings(); }
};
} // namespace

//==============================================================================
TEST (TourSteps, TwelveWithATapeSevenWithoutAndEveryTargetIsFound)
{
    {
        TourRig rig (false);
        auto& tour = rig.startTour();
        // Without a tape, the five tape steps (Tapes, Recording, Reverse and clear, and both Tape
        // settings) are dropped: 12 minus 5 leaves 7, starting at "Adding tapes".
        EXPECT_EQ (tour.getNumSteps(), 7);
        EXPECT_EQ (tour.getCard().titleLabel.getText(), "Adding tapes");
        EXPECT_EQ (tour.getCard().counterLabel.getText(), "1 / 7");
    }

    // Each step with the number of controls it shows: a renamed child in a face, the strip or
    // the settings panel leaves its step short of one.
    const struct
    {
        const char* title;
        int targets;
    } steps[] = {
        { "Tapes", 1 },
        { "Recording", 3 },
        { "Reverse and clear", 2 },
        { "Tape settings", 1 },
        { "Tape settings", 1 },
        { "Adding tapes", 3 },
        { "Tempo and phase", 3 },
        { "Start all and reset", 2 },
        { "MIDI learn", 1 },
        { "Projects", 3 },
        { "Settings and connections", 2 },
        { "About", 1 },
    };
    TourRig rig (true);
    auto& tour = rig.startTour();
    // The sizes must match before the loop indexes steps[k].
    ASSERT_EQ (tour.getNumSteps(), (int) std::size (steps));
    for (int k = 0; k < tour.getNumSteps(); ++k)
    {
        const auto& step = steps[(std::size_t) k];
        SCOPED_TRACE (step.title);
        // "Projects" is step 9. The connections tab is shown first so the step has to change the
        // tab itself to pass.
        if (juce::String (step.title) == "Projects")
            rig.editor->settingsPanel.showTab (SettingsPanel::connectionsTabIndex); // the step clicks its way back
        tour.goTo (k);
        // Each step gets a later time, for example 2300 for step 3, so timed views move on before
        // the layout.
        rig.tick (2000.0 + k * 100.0);
        tour.layout();
        EXPECT_EQ (tour.getIndex(), k);
        EXPECT_EQ (tour.getCard().titleLabel.getText(), step.title);
        EXPECT_EQ (tour.getCard().counterLabel.getText(), juce::String (k + 1) + " / 12");
        // Shown holds one rectangle for each target found, which is why a missing control leaves
        // the count one short.
        EXPECT_EQ (tour.getShown().getNumRectangles(), step.targets);
        EXPECT_FALSE (tour.getShade().holes.isEmpty());
    }
    EXPECT_EQ (tour.getCard().nextButton.getButtonText(), "Finish");
    // The settings panel opened by the Projects and connections steps is closed again by the last
    // step.
    EXPECT_TRUE (rig.editor->settingsOpen == false);
}

TEST (TourSteps, TheFirstStepHasNoBackAndTheTapePanelStepOpensThePanel)
{
    TourRig rig (true);
    auto& tour = rig.startTour();
    auto& card = tour.getCard();
    EXPECT_FALSE (card.backButton.isEnabled());
    // On step 0 the left key is not handled at all, so keyPressed returns false.
    EXPECT_FALSE (card.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_EQ (card.nextButton.getButtonText(), "Next");

    EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (tour.getIndex(), 0) << "keys act on a later message";
    TourRig::settle();
    EXPECT_EQ (tour.getIndex(), 1);
    EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    TourRig::settle();
    EXPECT_EQ (tour.getIndex(), 0);

    // Step 4 is the second "Tape settings" step, which opens the tape's panel. The outline is the
    // panel's bounds without its GlassPanel margin.
    tour.goTo (4);
    ASSERT_NE (rig.editor->loopPanel, nullptr);
    EXPECT_EQ (tour.getShown().getBounds(), rig.editor->loopPanel->getBounds().reduced (GlassPanel::margin));
}

TEST_F (TourEnds, FinishingStoresTheEndAndShowsTheClosingDialogWithOneButton)
{
    // Return and the right key both act as Finish on the last step.
    for (const auto key : { juce::KeyPress::returnKey, juce::KeyPress::rightKey })
    {
        SCOPED_TRACE (juce::KeyPress (key).getTextDescription());
        TourRig rig (false);
        // tourDone is cleared before the tour ends, so the check below can only pass if ending the
        // tour stored it.
        rig.forgetTourDone();
        auto& tour = rig.startTour();
        tour.goTo (tour.getNumSteps() - 1);
        EXPECT_EQ (tour.getCard().nextButton.getButtonText(), "Finish");
        EXPECT_TRUE (tour.getCard().keyPressed (juce::KeyPress (key)));
        TourRig::settle();

        auto& editor = *rig.editor;
        // Finishing removes the tour and closes both the settings and the tape panel before the
        // dialog appears.
        EXPECT_EQ (editor.tour, nullptr);
        EXPECT_EQ (zarn::GlobalSettings::get ("tourDone"), "1");
        EXPECT_FALSE (editor.settingsOpen);
        EXPECT_EQ (editor.loopPanel, nullptr);
        ASSERT_NE (editor.dialog, nullptr);
        EXPECT_EQ (editor.dialog->titleLabel.getText(), "Learning tour");
        EXPECT_EQ (editor.dialog->messageLabel.getText(), "You're ready to start looping!");
        EXPECT_EQ (editor.dialog->acceptButton.getButtonText(), "Let's loop");
        // The dialog keeps only its accept button.
        EXPECT_FALSE (editor.dialog->cancelButton.isVisible());
        EXPECT_EQ (editor.dialog->highlightPhrase, "start");
    }
}

TEST_F (TourEnds, EscapeEndTourAndTheCloseButtonAbortWithoutADialog)
{
    // These are the three ways to abort: the Escape key, the end button and the close button.
    const std::function<void (Tour::Card&)> ends[] = {
        [] (Tour::Card& card)
        { EXPECT_TRUE (card.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); },
        [] (Tour::Card& card)
        { card.endButton.onClick(); },
        [] (Tour::Card& card)
        { card.closeButton.onClick(); },
    };
    for (const auto& end : ends)
    {
        TourRig rig (true);
        rig.forgetTourDone();
        auto& tour = rig.startTour();
        tour.goTo (9); // the projects step, with the settings panel open
        EXPECT_TRUE (rig.editor->settingsOpen);
        end (tour.getCard());
        TourRig::settle();
        EXPECT_EQ (rig.editor->tour, nullptr);
        // Aborting shows no closing dialog, but it still stores tourDone just as finishing does.
        EXPECT_EQ (rig.editor->dialog, nullptr);
        EXPECT_FALSE (rig.editor->settingsOpen);
        EXPECT_EQ (zarn::GlobalSettings::get ("tourDone"), "1");
    }
}

TEST (TourSteps, AnIdleLayoutRepaintsNothingAndAMovedTargetRepaintsTheShade)
{
    TourRig rig (true);
    auto& tour = rig.startTour();
    tour.goTo (5); // "Adding tapes"
    // Repaints are counted from here on, after goTo has already placed everything.
    auto& shadeRepaints = uitest::countRepaints (tour.getShade());
    auto& cardRepaints = uitest::countRepaints (tour.getCard());
    for (int tick = 0; tick < 5; ++tick)
        tour.layout(); // what the tour's timer does every 33 ms
    // A layout that finds the same targets and the same card position must not repaint anything.
    EXPECT_EQ (shadeRepaints.count, 0);
    EXPECT_EQ (cardRepaints.count, 0);

    // Hiding the add button takes away one of the step's three targets, so the holes change and
    // the shade must repaint.
    rig.editor->addLoopButton.setVisible (false);
    tour.layout();
    EXPECT_GT (shadeRepaints.count, 0) << "one hole fewer";
}

TEST (TourEndsLater, AnActionPostedForAGoneTourDoesNothing)
{
    TourRig rig (false);
    auto& tour = rig.startTour();
    // The click only posts the step change. The tour is destroyed before that message runs, so the
    // posted action must neither find a tour to advance nor open a dialog.
    tour.getCard().nextButton.onClick();
    rig.editor->tour.reset();
    TourRig::settle();
    EXPECT_EQ (rig.editor->tour, nullptr);
    EXPECT_EQ (rig.editor->dialog, nullptr);
}

//==============================================================================
TEST (TourLayout, TheCardPrefersBelowThenAboveThenBesideThenTheCentre)
{
    // The expected points fit a 360 by 196 card kept 14 px from its target and 12 px inside the
    // window. Below: y = 20 + 30 + 14 = 64, and x is clamped to 12. Above: y = 600 - 196 - 14, and
    // x = 520 - 180 = 340, centred on the target.
    const struct
    {
        const char* name;
        juce::Rectangle<int> target;
        juce::Point<int> card;
    } cases[] = {
        { "below a target near the top", { 100, 20, 40, 30 }, { 12, 20 + 30 + 14 } },
        { "above one with no room below", { 500, 600, 40, 30 }, { 500 + 34 - 194, 600 - 210 } },
        { "above one whose top is 222 down", { 500, 222, 40, 400 }, { 500 + 34 - 194, 222 - 210 } },
        { "beside one whose top is 221 down", { 500, 221, 40, 400 }, { 500 - 14 + 68, 221 + 214 - 112 } },
        { "right of a tall one", { 100, 100, 40, 600 }, { 100 - 14 + 68, 100 + 314 - 112 } },
        { "left of a tall one at the right", { 1100, 100, 40, 600 }, { 1100 - 374, 100 + 314 - 112 } },
        { "centred when nothing fits", { 12, 12, 1176, 736 }, { (1176 - 360) / 2 + 12, (736 - 196) / 2 + 12 } },
    };
    for (const auto& row : cases)
        EXPECT_EQ (Tour::cardPosition (1200, 760, listOf ({ row.target })), row.card) << row.name;
    // With no target, the card is centred in the window: (420, 282), the same point as the case
    // where nothing fits.
    EXPECT_EQ (Tour::cardPosition (1200, 760, {}), juce::Point<int> (420, 282));
}

TEST (TourLayout, OverlappingOutlinesMergeIntoOneHoleAndApartTheyStayTwo)
{
    // Each outline grows by 6 px, so a 10 px gap overlaps. The merged hole runs from 94 to 196
    // (width 102), with height 40 + 12 = 52.
    const auto close = Tour::holesFor (listOf ({ { 100, 100, 40, 40 }, { 150, 100, 40, 40 } })); // 10 px apart
    ASSERT_EQ (close.size(), 1u);
    EXPECT_EQ (close[0], juce::Rectangle<int> (94, 94, 102, 52));

    // With a 12 px gap, the grown outlines meet at x = 146 without overlapping, so they stay two
    // holes.
    const auto apart = Tour::holesFor (listOf ({ { 100, 100, 40, 40 }, { 152, 100, 40, 40 } })); // outlines touch
    EXPECT_EQ (apart.size(), 2u);
}

TEST (TourLayout, AResizedWindowIsCoveredAndItsTargetsFollowedAtOnce)
{
    TourRig rig (true);
    auto& editor = *rig.editor;
    auto& tour = rig.startTour();
    tour.goTo (5); // "Adding tapes": the add button, which keeps to the window's right edge
    ASSERT_EQ (tour.getCard().titleLabel.getText(), "Adding tapes");

    // No tick of the tour's own timer between the resize and the checks.
    for (const auto size : { juce::Point<int> (1600, 1000), juce::Point<int> (900, 560) })
    {
        // The resize alone must cover the new window and move the card, without waiting for the
        // timer.
        editor.setSize (size.x, size.y);
        EXPECT_EQ (tour.getShade().getBounds(), juce::Rectangle<int> (0, 0, size.x, size.y));
        ASSERT_GT (tour.getShown().getNumRectangles(), 0);
        EXPECT_EQ (tour.getShown().getRectangle (0), editor.addLoopButton.getBounds());
        const auto card = Tour::cardPosition (size.x, size.y, tour.getShown());
        // The card component is bigger than its face by GlassPanel::margin on each side, so it
        // sits that far up and left of the computed point.
        EXPECT_EQ (tour.getCard().getPosition(), card - juce::Point<int> (GlassPanel::margin, GlassPanel::margin));
    }
}

TEST (TourLayout, AHiddenTargetLeavesNoHoleAndTheShadeTakesEveryClick)
{
    TourRig rig (false);
    auto& editor = *rig.editor;
    auto& tour = rig.startTour();
    const auto midiStep = 3; // "MIDI learn" without a tape
    tour.goTo (midiStep);
    ASSERT_EQ (tour.getCard().titleLabel.getText(), "MIDI learn");
    editor.setVisible (true); // off screen, but finding what lies under a point needs it
    const auto hole = tour.getShown().getBounds();
    ASSERT_FALSE (hole.isEmpty());
    // The hole is cut only in the drawing: the shade still gets the click at the hole's centre,
    // not the MIDI button.
    EXPECT_EQ (editor.getComponentAt (hole.getCentre()), &tour.getShade());

    editor.midiButton.setVisible (false);
    tour.layout();
    EXPECT_TRUE (tour.getShown().isEmpty());
    EXPECT_TRUE (tour.getShade().holes.isEmpty());
    // With no target, the card falls back to the centre (420, 282). The component is 360 + 80 by
    // 196 + 80, so the margin is 40 on each side.
    EXPECT_EQ (tour.getCard().getBounds(), juce::Rectangle<int> (420 - 40, 282 - 40, 440, 276));

    // An evenly dimmed window: ink at alpha 0x8c everywhere.
    tour.getShade().setBounds (0, 0, 60, 40);
    const auto image = uitest::render (tour.getShade());
    for (const auto at : { juce::Point<int> (1, 1), juce::Point<int> (30, 20), juce::Point<int> (58, 38) })
    {
        const auto pixel = image.getPixelAt (at.x, at.y);
        EXPECT_EQ (pixel.getAlpha(), 0x8c);
        EXPECT_NEAR (pixel.getRed(), Palette::ink.getRed(), 1); // stored premultiplied
        EXPECT_NEAR (pixel.getGreen(), Palette::ink.getGreen(), 1);
        EXPECT_NEAR (pixel.getBlue(), Palette::ink.getBlue(), 1);
    }
}

namespace
{
/** The window with a tape on the (virtual) display, where panels animate and clicks arrive
    through the window's peer. */
class TourOnScreen : public uitest::RigOnDisplayTest<TourRig>
{
protected:
    std::unique_ptr<TourRig> makeRig() override { return std::make_unique<TourRig> (true); }

    /** A press and release of the left button at a point of the window, as the display gives them. */
    void clickAt (juce::Point<int> position)
    {
        // clickThroughPeer sends the click through the window's peer as the display would, so it
        // is routed by what lies under the point.
        uitest::clickThroughPeer (*rig->editor, position);
        TourRig::settle();
    }
};
} // namespace

TEST_F (TourOnScreen, AClickInAHoleReachesNothingUnderIt)
{
    auto& editor = *rig->editor;
    auto& tour = rig->startTour();
    // The logo's area is found from the settings button's bounds.
    const auto logo = EditorLayout::logo (editor.settingsButton.getBounds()).getCentre();
    const struct
    {
        int step;
        juce::Point<int> at;
    } clicks[] = {
        { 8, editor.midiButton.getBounds().getCentre() }, // "MIDI learn"
        { 11, logo },                                     // "About"
    };
    for (const auto& row : clicks)
    {
        tour.goTo (row.step);
        // The click point must lie inside the step's hole, or the test would say nothing about
        // holes.
        ASSERT_TRUE (tour.getShown().getBounds().contains (row.at));
        clickAt (row.at);
        EXPECT_EQ (editor.tour.get(), &tour);
        EXPECT_EQ (tour.getIndex(), row.step);
        // Neither the MIDI panel nor About opens: the shade took the click.
        EXPECT_EQ (editor.midiPanel, nullptr);
        EXPECT_EQ (editor.aboutPanel, nullptr);
    }

    // Once the tour is gone the shade is gone too, and the same click reaches the logo.
    editor.tour.reset();
    clickAt (logo);
    EXPECT_NE (editor.aboutPanel, nullptr) << "without the tour the same click opens About";
}

TEST_F (TourOnScreen, TheTapePanelsHoleFollowsThePanelWhileItGrows)
{
    auto& editor = *rig->editor;
    auto& tour = rig->startTour();
    tour.goTo (4);
    ASSERT_NE (editor.loopPanel, nullptr);
    // The panel is still animating when the step starts, so its hole has to move with it.
    ASSERT_TRUE (editor.loopPanelAnimation.isRunning());
    auto& panel = *editor.loopPanel;
    const auto settled = panel.getBounds().reduced (GlassPanel::margin);

    // The panel starts small, scaled about its tape's face, and so does its hole.
    std::vector<juce::Rectangle<int>> holes { tour.getShown().getBounds() };
    // The first hole is the panel's face mapped into the editor, at its scaled size.
    EXPECT_EQ (holes[0], editor.getLocalArea (&panel, panel.getLocalBounds().reduced (GlassPanel::margin)));
    // A starting width under a quarter of the final width shows the hole really starts small.
    EXPECT_LT (holes[0].getWidth(), settled.getWidth() / 4);

    // Nothing here lays the tour out: its own timer follows the panel until it settles.
    ASSERT_TRUE (editortest::runMessagesUntil (
        [&]
        {
            const auto hole = tour.getShown().getBounds();
            if (hole != holes.back())
                holes.push_back (hole);
            // The wait ends only when the animation has stopped and the hole matches the settled
            // face.
            return ! editor.loopPanelAnimation.isRunning() && hole == settled;
        },
        std::chrono::seconds (10)))
        << "the hole stayed at " << holes.back().toString() << ", the panel's card is at " << settled.toString();
    // At least one hole between the first and the last shows it was followed while it grew.
    EXPECT_GE (holes.size(), 2u);
    for (std::size_t i = 1; i < holes.size(); ++i)
    {
        // A scaled area is rounded out to whole pixels: near full size that may be one more.
        EXPECT_GE (holes[i].getWidth() + 1, holes[i - 1].getWidth()) << "it only grows";
        EXPECT_GE (holes[i].getHeight() + 1, holes[i - 1].getHeight()) << "it only grows";
    }
    // The card is placed from the settled hole, as cardPosition would place it, less the margin.
    const auto card = Tour::cardPosition (editor.getWidth(), editor.getHeight(), listOf ({ settled }));
    EXPECT_EQ (tour.getCard().getBounds().getPosition(), card - juce::Point<int> (GlassPanel::margin, GlassPanel::margin))
        << "the card moves with the hole";
}

TEST_F (TourEnds, TheClosingDialogStrikesThroughStartAndNothingElse)
{
    TourRig rig (false);
    auto& tour = rig.startTour();
    tour.goTo (tour.getNumSteps() - 1);
    tour.getCard().nextButton.onClick();
    TourRig::settle();
    ASSERT_NE (rig.editor->dialog, nullptr);
    auto& dialog = *rig.editor->dialog;

    // The same dialog is drawn with and without its highlight phrase, and the pixels are compared.
    const auto struck = uitest::render (dialog);
    dialog.highlightPhrase = {};
    const auto plain = uitest::render (dialog);

    // Where the message's words lie, as the label lays out its single line.
    const auto& label = dialog.messageLabel;
    const auto text = label.getText();
    juce::GlyphArrangement glyphs;
    // The line is laid out at the label's left plus its border. Only the horizontal ranges are
    // used, so the baseline does not matter.
    glyphs.addLineOfText (label.getFont(), text, (float) (label.getX() + label.getBorderSize().getLeft()), 0.0f);
    const auto span = [&] (const juce::String& word)
    {
        const auto first = text.indexOf (word);
        return glyphs.getBoundingBox (first, word.length(), true).getHorizontalRange();
    };
    const auto start = span ("start");
    const auto looping = span ("looping");

    int changedInStart = 0, changedInLooping = 0, changedElsewhere = 0;
    for (int y = label.getY(); y < label.getBottom(); ++y)
        for (int x = label.getX(); x < label.getRight(); ++x)
        {
            if (struck.getPixelAt (x, y) == plain.getPixelAt (x, y))
                continue;
            const auto centre = (float) x + 0.5f;
            // One extra pixel on each side allows for the smoothed ends of the strike line.
            if (start.expanded (1.0f).contains (centre))
                ++changedInStart;
            else if (looping.contains (centre))
                ++changedInLooping;
            else
                ++changedElsewhere;
        }
    // A line across the word changes more pixels than half the word's width.
    EXPECT_GT (changedInStart, (int) start.getLength() / 2) << "a line across the whole word";
    EXPECT_EQ (changedInLooping, 0);
    EXPECT_EQ (changedElsewhere, 0);
}
