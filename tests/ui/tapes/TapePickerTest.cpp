// The tape picker over a processor's grid: where its parts stand, what it says of the selection,
// what a click changes and hands out, how its cells look, and how it follows the grid.

#include "ui/tapes/TapePicker.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/UiTestSupport.h"
#include "ui/look/Palette.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Rect = juce::Rectangle<int>;

/** Tapes 2, 0 and 1 present on the first row of a 2 × 4 grid (tape 3 is not present), and a
    picker over it at 800 × 520 with tapes 0 and 2 selected. */
class TapePickerTest : public uitest::WithLook
{
protected:
    // The picker member is built with the processor before this body runs, so the grid is set up
    // after it; the refresh at the end makes the picker read it.
    TapePickerTest()
    {
        auto& model = processor.getModel();
        model.grid.cells.fill (-1);
        int column = 0;
        for (const auto tape : { 2, 0, 1 })
        {
            // Tapes 2, 0 and 1 take columns 0, 1 and 2 of row 0, and each is flagged present.
            model.grid.cell (0, column++) = tape;
            processor.getTapes()[(std::size_t) tape].controls.present.store (true);
        }
        model.presentMask.store (0b0111u);
        model.userTapeNames[2] = "Drums";
        // The change count is bumped, so the picker's refresh sees a new grid.
        ++model.grid.changeCount;

        // Each pick records the whole mask handed out, not just the tape that was clicked.
        picker.onPick = [this] (std::uint32_t mask)
        { picks.push_back (mask); };
        picker.setSize (800, 520);
        picker.refresh();
    }

    /** A press on the grid at a point of its own. */
    void pressGrid (juce::Point<float> at)
    {
        // Builds a left-button press at a point in the grid's own coordinates and calls mouseDown
        // directly, without a real mouse.
        picker.grid.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &picker.grid, &picker.grid, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1,
                                 false });
    }

    juce::Point<float> cellCentre (int row, int column) { return picker.grid.cellBounds (row, column).getCentre(); }

    KorvalAudioProcessor processor;
    TapePicker picker { processor, "Tapes in Drums", 0b0101u };
    std::vector<std::uint32_t> picks;
};
} // namespace

TEST_F (TapePickerTest, PartsStandInsideTheGlassWithTwoRowsOfFourCellsOfAtMostSeventyTwoPixels)
{
    const std::pair<juce::Component*, Rect> parts[] = {
        { &picker.titleLabel, { 56, 56, 660, 28 } },
        { &picker.closeButton, { 716, 56, 28, 28 } },
        { &picker.hintLabel, { 56, 88, 688, 22 } },
        { &picker.grid, { 56, 118, 688, 308 } },
        { &picker.summaryLabel, { 56, 436, 604, 28 } },
        { &picker.doneButton, { 660, 436, 84, 28 } },
    };
    for (const auto& [part, bounds] : parts)
        EXPECT_EQ (part->getBounds(), bounds) << part->getName();

    // Cells are 166 × 72 on a pitch of 174 × 80, so cell (1, 3) starts at x = 3 × 174 = 522, y =
    // 80.
    EXPECT_EQ (picker.grid.cellBounds (0, 0), juce::Rectangle<float> (0.0f, 0.0f, 166.0f, 72.0f));
    EXPECT_EQ (picker.grid.cellBounds (1, 3), juce::Rectangle<float> (522.0f, 80.0f, 166.0f, 72.0f));

    auto& grid = processor.getModel().grid;
    // With a single cell, it spans the grid's full 688 px width while its height stays 72.
    grid.rows = 1;
    grid.columns = 1;
    EXPECT_EQ (picker.grid.cellBounds (0, 0), juce::Rectangle<float> (0.0f, 0.0f, 688.0f, 72.0f));
}

TEST_F (TapePickerTest, TheSummaryCountsSelectedPresentTapesAndTheHintCarriesTheNote)
{
    EXPECT_EQ (picker.hintLabel.getText(), juce::String ("Click a tape to select it"));
    EXPECT_EQ (picker.summaryLabel.getText(), juce::String ("2 tapes selected"));

    // Only present tapes are counted: 0b1100 selects tapes 2 and 3, but only tape 2 is present.
    const std::pair<std::uint32_t, const char*> cases[] = {
        { 0b0000u, "No tapes selected" },
        { 0b0100u, "1 tape selected" },
        { 0b1100u, "1 tape selected" }, // tape 3 is not present
        { 0b1000u, "No tapes selected" },
        { 0b0111u, "3 tapes selected" },
    };
    for (const auto& [mask, text] : cases)
    {
        // Each case builds a fresh picker with its own mask; the summary is read without a
        // refresh.
        TapePicker other (processor, "Sent back for: /State/<n>", mask);
        EXPECT_EQ (other.summaryLabel.getText(), juce::String (text)) << mask;
    }

    picker.note = "Tinted: belongs to another group, selecting it moves it here";
    picker.updateSummary();
    // The note is appended to the hint after a full stop and a space.
    EXPECT_EQ (picker.hintLabel.getText(), juce::String ("Click a tape to select it. Tinted: belongs to another group, selecting it moves it here"));
}

TEST_F (TapePickerTest, AClickOnAPresentTapeTogglesItAndHandsOutTheWholeSelection)
{
    // Columns 0 to 2 hold tapes 2, 0 and 1. Tape 1 is added, 0b0101 becomes 0b0111, and then tape
    // 2 is removed, giving 0b0011.
    pressGrid (cellCentre (0, 2)); // tape 1
    pressGrid (cellCentre (0, 0)); // tape 2
    EXPECT_EQ (picks, (std::vector<std::uint32_t> { 0b0111u, 0b0011u }));
    EXPECT_EQ (picker.getSelected(), 0b0011u);
    EXPECT_EQ (picker.summaryLabel.getText(), juce::String ("2 tapes selected"));

    // A gap, an empty cell and a cell of a tape that is not present change nothing.
    pressGrid ({ 170.0f, 30.0f });
    // The press before this one, at x = 170, falls in the 8 px gap between column 0 (0 to 166) and
    // column 1 (from 174); this one hits an empty cell.
    pressGrid (cellCentre (0, 3));
    pressGrid (cellCentre (1, 1));
    // Tape 3 is put in a cell but is not present, so pressing that cell is ignored.
    processor.getModel().grid.cell (1, 0) = 3;
    pressGrid (cellCentre (1, 0));
    EXPECT_EQ (picks.size(), 2u);
    EXPECT_EQ (picker.getSelected(), 0b0011u);
}

TEST_F (TapePickerTest, CellsShowTheSelectionTheTintAndEmptiness)
{
    // Tapes 0 and 2 get the green tint; of these, only tape 2 is in the first row.
    picker.colourOf = [] (int tape)
    { return tape == 0 || tape == 2 ? juce::Colour (0xff4fb07f) : juce::Colour(); };
    picker.refresh();
    const auto image = uitest::render (picker.grid);

    // A spot of each cell clear of its texts: near its bottom right corner.
    const auto spot = [this, &image] (int row, int column)
    {
        const auto cell = picker.grid.cellBounds (row, column);
        return image.getPixelAt ((int) cell.getRight() - 20, (int) cell.getBottom() - 12);
    };
    const auto selectedTinted = spot (0, 0); // tape 2: the tint under the accent
    const auto plain = spot (0, 2);          // tape 1: neither
    const auto empty = spot (0, 3);

    // The tint fill (0x38, see the end of this test) and the selection fill together must be more
    // opaque than 0x38 + 0x20.
    EXPECT_GT (selectedTinted.getAlpha(), 0x38 + 0x20) << "both fills";
    EXPECT_GT (selectedTinted.getBlue(), selectedTinted.getGreen()) << "the accent over the green tint";
    // Tape 1 is neither selected nor tinted, so nothing is drawn at its spot.
    EXPECT_EQ (plain.getAlpha(), 0);
    EXPECT_NEAR (empty.getAlpha(), 0x0d, 1);
    EXPECT_NEAR (empty.getRed(), Palette::ink.getRed(), 12) << "ink, within what a faint alpha keeps of it";
    EXPECT_NEAR (empty.getBlue(), Palette::ink.getBlue(), 12);

    // The outline of a selected cell: the accent, 2 px thick.
    const auto outline = image.getPixelAt ((int) picker.grid.cellBounds (0, 0).getX() + 1, 36);
    EXPECT_GT (outline.getAlpha(), 0xc0);
    EXPECT_NEAR (outline.getRed(), Palette::accent.getRed(), 12);
    EXPECT_NEAR (outline.getBlue(), Palette::accent.getBlue(), 12);

    // The tint now marks only tape 1, which is not selected, so its cell shows the bare tint:
    // alpha near 0x38 and the tint's own green of 0xb0.
    picker.colourOf = [] (int tape)
    { return tape == 1 ? juce::Colour (0xff4fb07f) : juce::Colour(); };
    picker.refresh();
    const auto tinted = uitest::render (picker.grid);
    const auto cell = picker.grid.cellBounds (0, 2);
    const auto pixel = tinted.getPixelAt ((int) cell.getRight() - 20, (int) cell.getBottom() - 12);
    EXPECT_NEAR (pixel.getAlpha(), 0x38, 1);
    EXPECT_NEAR (pixel.getGreen(), 0xb0, 3);
}

TEST_F (TapePickerTest, ItFollowsTheGridAtTheNextRefreshAndOnlyThen)
{
    // Refreshing without any change must not repaint the grid.
    auto& repaints = uitest::countRepaints (picker.grid);
    for (int i = 0; i < 5; ++i)
        picker.refresh();
    EXPECT_EQ (repaints.count, 0);

    // Tape 2 moves to the end of the row: tape 0 takes number 0, and the cell follows.
    auto& grid = processor.getModel().grid;
    // Tape 2 moves from column 0 to column 3; in reading order the tapes are now 0, 1, 2, so tape
    // 2 takes number 2.
    grid.cell (0, 0) = -1;
    grid.cell (0, 3) = 2;
    ++grid.changeCount;
    picker.refresh();
    EXPECT_GT (repaints.count, 0);
    EXPECT_EQ (processor.getActionRouter().tapeNumberOf (2), 2);
    // The press at column 3 now toggles tape 2 off: 0b0101 becomes 0b0001.
    pressGrid (cellCentre (0, 3));
    EXPECT_EQ (picks.back(), 0b0001u);

    repaints.count = 0;
    // Only a name changes and the change count is left as is, yet the refresh must still repaint.
    processor.getModel().userTapeNames[0] = "Keys";
    picker.refresh();
    EXPECT_GT (repaints.count, 0) << "a new name";
}

TEST_F (TapePickerTest, DoneAndCloseAnswerOnALaterTurnAndNotOnceThePickerIsGone)
{
    int closes = 0;
    picker.onClose = [&closes]
    { ++closes; };
    // The click does not call onClose at once; the close arrives only after the messages are
    // dispatched.
    picker.doneButton.onClick();
    EXPECT_EQ (closes, 0);
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closes, 1);
    picker.closeButton.onClick();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closes, 2);
    EXPECT_TRUE (picks.empty()) << "closing picks nothing";

    // This picker is destroyed after its Done click but before dispatch, so its close must not
    // arrive and the count stays at 2.
    auto other = std::make_unique<TapePicker> (processor, "Tapes", 0u);
    other->onClose = [&closes]
    { ++closes; };
    other->doneButton.onClick();
    other.reset();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (closes, 2);
}

TEST (TapePickerInWindow, TheWindowOpensItWithTheCallersPartsAndDoneClosesIt)
{
    editortest::EditorRig rig;
    auto& editor = *rig.editor;
    std::vector<std::uint32_t> picks;
    editor.openTapePicker (
        "Tapes in Drums", 0b0001u, [&picks] (std::uint32_t mask)
        { picks.push_back (mask); },
        [] (int)
        { return juce::Colour(); },
        "A note");
    auto* picker = dynamic_cast<TapePicker*> (editor.tapePicker.get());
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->titleLabel.getText(), juce::String ("Tapes in Drums"));
    EXPECT_EQ (picker->hintLabel.getText(), juce::String ("Click a tape to select it. A note"));
    EXPECT_EQ (picker->summaryLabel.getText(), juce::String ("1 tape selected"));

    // In the editor rig, tape 0 is the only tape and stands in the first cell.
    const auto cell = picker->grid.cellBounds (0, 0).getCentre(); // tape 0, the window's only tape
    picker->grid.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), cell, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f,
                              0.0f, 0.0f, 0.0f, &picker->grid, &picker->grid, juce::Time::getCurrentTime(), cell, juce::Time::getCurrentTime(), 1,
                              false });
    // The initial selection 0b0001 is toggled off, so the mask handed out is 0.
    EXPECT_EQ (picks, std::vector<std::uint32_t> { 0b0000u });

    picker->doneButton.onClick();
    uitest::dispatchPendingMessages();
    // After dispatch, Done has removed the picker from the editor.
    EXPECT_EQ (editor.tapePicker, nullptr);
}
