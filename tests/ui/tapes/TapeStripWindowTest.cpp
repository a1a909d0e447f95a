// The tape strip in the real window on the (virtual) display, dragged with real X input
// (xdotool): a drop on an empty cell, a hover that rests long enough for the preview to show on
// screen, and a face held at the viewport's edge that keeps it scrolling. The window's own timer
// and the display's frames drive the strip, as in a host.
//
// The window stands at the bottom right of the screen at its smallest size, and the drags keep
// to the cells right of x 1200 or below y 760, clear of the windows other tests open at the top
// left; the pointer is held for the test's length.

#include "ui/UiTestSupport.h"
#include "ui/shell/EditorRig.h"
#include "ui/tapes/GridText.h"

#include <gtest/gtest.h>

namespace
{
constexpr int windowLeft = 1020;
constexpr int windowTop = 520;

class StripWindow : public uitest::RealInputTest
{
protected:
    void SetUp() override
    {
        RealInputTest::SetUp();
        if (IsSkipped())
            return;
        if (! juce::File ("/usr/bin/import").existsAsFile())
            GTEST_SKIP() << "needs ImageMagick";

        rig = std::make_unique<editortest::EditorRig>();
        auto& model = rig->processor.getModel();
        model.presentMask.store (0xf);
        for (auto& tape : rig->processor.getTapes())
            tape.controls.present.store (true);
        gridtext::setGrid (model.grid, "0123/----");
        model.tapeSettings[2].colour = 4; // green reels tell tape 2 apart on a screenshot

        rig->editor->setBounds (windowLeft, windowTop, 900, 560);
        ASSERT_NO_FATAL_FAILURE (showOnScreen (*rig->editor, 150)); // mapped, exposed, laid out
        ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                               { return strip().getFace (3) != nullptr; }));
    }

    void TearDown() override
    {
        if (rig != nullptr)
            rig->editor->removeFromDesktop();
        rig.reset();
        RealInputTest::TearDown();
    }

    LoopStrip& strip() { return rig->editor->loopStrip; }
    TapeGrid& grid() { return rig->processor.getModel().grid; }

    /** xdotool's "x y" for a point of the strip's grid (grid pixels). */
    juce::String onScreen (juce::Point<float> gridPoint) { return uitest::onScreen (strip().getGridComponent(), gridPoint); }

    juce::Point<float> cellPoint (int row, int column, float fx = 0.5f, float fy = 0.5f)
    {
        const auto s = strip().getScale();
        return { ((float) column + fx) * 298.0f * s, ((float) row + fy) * 236.0f * s };
    }

    /** A press on the cassette of a tape's face between its reels, and moves in steps to a point. */
    bool pressAndMove (int tape, juce::Point<float> to)
    {
        rig->editor->toFront (false);
        const auto cell = findTapeInGrid (grid(), tape);
        if (! cell.has_value())
            return false;
        const auto s = strip().getScale();
        const auto from = cellPoint (cell->row, cell->column, 0.0f, 0.0f) + juce::Point<float> (149.0f, 60.0f) * s;
        juce::String steps = "mousemove " + onScreen (from) + " mousedown 1";
        for (int i = 1; i <= 8; ++i)
            steps << " sleep 0.03 mousemove " << onScreen (from + (to - from) * ((float) i / 8.0f));
        return uitest::xdotool (steps);
    }

    /** How many pixels near a point of the grid have the hue of a colour and some saturation. */
    int pixelsOfHue (const juce::Image& screen, juce::Point<float> gridPoint, juce::Colour colour, int radius = 12)
    {
        const auto centre = strip().getGridComponent().localPointToGlobal (gridPoint).roundToInt();
        int count = 0;
        for (int y = centre.y - radius; y <= centre.y + radius; ++y)
            for (int x = centre.x - radius; x <= centre.x + radius; ++x)
            {
                const auto c = screen.getPixelAt (x, y);
                const auto d = std::abs (c.getHue() - colour.getHue());
                if (c.getSaturation() > 0.25f && std::min (d, 1.0f - d) < 0.04f)
                    ++count;
            }
        return count;
    }

    std::unique_ptr<editortest::EditorRig> rig;
};
} // namespace

TEST_F (StripWindow, ADropOnAnEmptyCellMovesTheTapeThere)
{
    ASSERT_TRUE (pressAndMove (1, cellPoint (1, 2)));
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return strip().getDraggedTape() == 1; }));
    ASSERT_TRUE (uitest::xdotool ("mouseup 1"));
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return strip().getDraggedTape() < 0; }));
    EXPECT_EQ (gridtext::textOf (grid()), juce::String ("0-23/--1-"));
    EXPECT_EQ (rig->processor.getActionRouter().tapeNumberOf (1), 3);
}

TEST_F (StripWindow, AHoverThatRestsASecondShowsThePreviewAndTheDropRipples)
{
    // Tape 3 onto the left half of tape 2's cell: tape 2 would move one cell on.
    ASSERT_TRUE (pressAndMove (3, cellPoint (0, 2, 0.25f)));
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return strip().getDraggedTape() == 3; }));
    const auto reelOfTheLastCell = cellPoint (0, 3, 0.0f, 0.0f) + juce::Point<float> (103.0f, 131.0f) * strip().getScale();
    const auto green = juce::Colour (tapePalette[4]);
    EXPECT_EQ (pixelsOfHue (uitest::screenshot(), reelOfTheLastCell, green), 0) << "the last cell is empty while tape 3 is held";

    uitest::runMessagesFor (1200);
    ASSERT_TRUE (strip().isPreviewApplied());
    // The faces ease there on the display's frames, which a loaded machine makes late.
    EXPECT_TRUE (editortest::runMessagesUntil ([&]
                                               { return pixelsOfHue (uitest::screenshot(), reelOfTheLastCell, green) > 10; },
                                               std::chrono::seconds (5)))
        << "tape 2's green reels stand in the last cell";
    EXPECT_EQ (gridtext::textOf (grid()), juce::String ("0123/----")) << "a preview changes nothing";

    ASSERT_TRUE (uitest::xdotool ("mouseup 1"));
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return strip().getDraggedTape() < 0; }));
    EXPECT_EQ (gridtext::textOf (grid()), juce::String ("0132/----"));
}

TEST_F (StripWindow, AStripAtRestTakesNoFramesAndAGridChangeEasesTheFacesOnThem)
{
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return ! strip().takesFrames(); }));

    // A fourth column makes the faces smaller: they ease to their new cells, then rest.
    strip().getGridButton (GridButton::Kind::addColumn).onClick();
    EXPECT_TRUE (strip().takesFrames());
    auto* face = strip().getFace (3);
    ASSERT_NE (face, nullptr);
    const auto atRest = strip().faceBoundsAtRest (3);
    ASSERT_TRUE (atRest.has_value());
    EXPECT_NE (strip().getLocalArea (face, face->getLocalBounds()), *atRest) << "the face eases there";
    EXPECT_TRUE (editortest::runMessagesUntil ([&]
                                               { return ! strip().takesFrames(); }));
    EXPECT_EQ (strip().getLocalArea (face, face->getLocalBounds()), *atRest);
}

TEST_F (StripWindow, AFaceHeldStillAtTheViewportsEdgeKeepsItScrolling)
{
    strip().setTapeSize (2);
    auto& viewport = strip().getViewport();
    ASSERT_EQ (viewport.getViewPositionX(), 0);
    ASSERT_GT (strip().getGridComponent().getWidth(), viewport.getViewWidth());

    // Tape 1 pressed and carried to 10 px inside the right edge, then held there.
    const auto edge = viewport.localPointToGlobal (juce::Point<int> (viewport.getViewWidth() - 10, viewport.getViewHeight() / 3));
    const auto target = strip().getGridComponent().getLocalPoint (nullptr, edge).toFloat();
    ASSERT_TRUE (pressAndMove (1, target));
    ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                               { return strip().getDraggedTape() == 1 && viewport.getViewPositionX() > 0; }));

    const auto first = viewport.getViewPositionX();
    const auto end = strip().getGridComponent().getWidth() - viewport.getViewWidth();
    ASSERT_LT (first, end) << "the first moves reached the end already";
    EXPECT_TRUE (editortest::runMessagesUntil ([&]
                                               { return viewport.getViewPositionX() > first; },
                                               std::chrono::seconds (3)))
        << "held still, the view moves on";
    EXPECT_TRUE (editortest::runMessagesUntil ([&]
                                               { return viewport.getViewPositionX() == end; },
                                               std::chrono::seconds (5)));
}
