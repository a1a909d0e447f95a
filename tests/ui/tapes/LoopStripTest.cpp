// The tape strip over a real prepared processor: its layout at the window's sizes and tape
// sizes, the grid buttons, what a drag shows and what its drop does (synthesised events, a
// stepped clock), scrolling to a tape, and an idle tick that costs nothing.

#include "ui/look/Palette.h"
#include "ui/tapes/StripRig.h"

#include <gtest/gtest.h>

using striptest::FaceDrag;
using striptest::StripRig;

namespace
{
using Kind = GridButton::Kind;

// Tests the tape strip of a prepared processor through a StripRig, which supplies the strip, its
// grid, a stepped clock and helpers that turn cells into points and report face positions. The
// parameterised suites are data tables that each fixture replays. LayoutCase gives expected scale,
// viewport, grid size and button positions for a strip size and tape size. DropCase drives a
// FaceDrag to a point in a cell, checks what the painted grid and the one-second preview show,
// then checks the arrangement after the drop. ScrollCase checks the view position after
// scrollToTape. The other tests cover button rules, paint colours, drag edge cases and idle ticks,
// each building its own rig under a look-and-feel scope.
struct LayoutCase
{
    const char* name;
    int width, height, tapeSize;
    float scale;
    // The viewport starts 30 px in on both axes and takes the rest of the strip, never going
    // negative: 1176 x 668 gives 1146 x 638, and a 20 px wide strip gives a width of 0.
    juce::Rectangle<int> viewport;
    // The grid component's size at the scale; the unscaled grid is about 1192 wide, so 1146 /
    // 0.96141 and 954 / 0.8 both land near it.
    int gridWidth, gridHeight;
    // The x of the remove-column button, which grows with the scale: 31 at 0.05 and 54 at 0.96141.
    int columnButtonsX;
    int scrollsAcross, scrollsDown; // 1 or 0; -1: a viewport this small has no say
};

// Each case gets a fresh rig, and WithLook sets the look-and-feel the painting and layout rely on.
class StripLayout : public uitest::WithLook,
                    public testing::WithParamInterface<LayoutCase>
{
};
} // namespace

TEST_P (StripLayout, ScalesTheGridToTheAreaAboveTheTapeSizesFloor)
{
    const auto& c = GetParam();
    StripRig rig;
    auto& strip = *rig.strip;
    strip.setSize (c.width, c.height);
    // The scale is the larger of the scale that fits the width and a floor set by the tape size,
    // which these cases show as 0.05, 0.6 and 0.8. For example, in the Large case at 876 wide the
    // fit is 846 / 1192 ≈ 0.7097, so the floor of 0.8 wins. The grid then grows to 954, wider than
    // the 846 px viewport, so a horizontal scroll bar appears.
    strip.setTapeSize (c.tapeSize);

    // The expected scales are written to five digits, hence a tolerance of 5e-5 rather than exact
    // equality.
    EXPECT_NEAR (strip.getScale(), c.scale, 5e-5f) << c.name;
    EXPECT_EQ (strip.getViewport().getBounds(), c.viewport) << c.name;
    EXPECT_EQ (strip.getGridComponent().getWidth(), c.gridWidth) << c.name;
    EXPECT_EQ (strip.getGridComponent().getHeight(), c.gridHeight) << c.name;
    // The row buttons do not move with the scale: they are 24 px squares stacked at x 0, 30 px
    // apart.
    EXPECT_EQ (strip.getGridButton (Kind::removeRow).getBounds(), juce::Rectangle<int> (0, 0, 24, 24)) << c.name;
    EXPECT_EQ (strip.getGridButton (Kind::addRow).getBounds(), juce::Rectangle<int> (0, 30, 24, 24)) << c.name;
    EXPECT_EQ (strip.getGridButton (Kind::removeColumn).getBounds(), juce::Rectangle<int> (c.columnButtonsX, 0, 24, 24)) << c.name;
    EXPECT_EQ (strip.getGridButton (Kind::addColumn).getBounds(), juce::Rectangle<int> (c.columnButtonsX + 30, 0, 24, 24)) << c.name;
    auto& viewport = strip.getViewport();
    // A value of -1 skips the scroll-bar check for viewports too small to show one.
    if (c.scrollsAcross >= 0)
    {
        EXPECT_EQ (viewport.getHorizontalScrollBar().isVisible(), c.scrollsAcross == 1) << c.name;
    }
    if (c.scrollsDown >= 0)
    {
        EXPECT_EQ (viewport.getVerticalScrollBar().isVisible(), c.scrollsDown == 1) << c.name;
    }

    // Every face stands in its cell at the strip's scale.
    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto t = strip.getFace (tape)->getTransform();
        // mat00 is the x scale of the face's affine transform, so each face is drawn at the
        // strip's scale.
        EXPECT_FLOAT_EQ (t.mat00, strip.getScale()) << c.name;
        // This needs each tape to stand in row 0, in the column of its own number, which is what
        // the rig's default arrangement gives.
        EXPECT_EQ (rig.facePosition (tape), rig.cellOrigin (0, tape)) << c.name << ", tape " << tape;
    }
}

// Window sizes are given by name only; the strip size used is 24 px narrower and 92 px shorter
// (1200 x 760 becomes 1176 x 668). Tape sizes 0, 1 and 2 are Fit, Medium and Large.
INSTANTIATE_TEST_SUITE_P (
    Sizes, StripLayout,
    testing::Values (LayoutCase { "window 1200 x 760, Fit", 1176, 668, 0, 0.96141f, { 30, 30, 1146, 638 }, 1146, 454, 54, 0, 0 },
                     LayoutCase { "window 1200 x 760, Medium", 1176, 668, 1, 0.96141f, { 30, 30, 1146, 638 }, 1146, 454, 54, 0, 0 },
                     LayoutCase { "window 900 x 560, Fit", 876, 468, 0, 0.70973f, { 30, 30, 846, 438 }, 846, 335, 48, 0, 0 },
                     LayoutCase { "window 900 x 560, Large", 876, 468, 2, 0.8f, { 30, 30, 846, 438 }, 954, 378, 50, 1, 0 },
                     LayoutCase { "small, Medium", 400, 300, 1, 0.6f, { 30, 30, 370, 270 }, 715, 283, 45, 1, 1 },
                     LayoutCase { "tiny, Fit stops at 0.05", 60, 40, 0, 0.05f, { 30, 30, 30, 10 }, 60, 24, 31, -1, -1 },
                     LayoutCase { "narrower than 30 px, Fit", 20, 400, 0, 0.05f, { 30, 30, 0, 370 }, 60, 24, 31, -1, -1 },
                     LayoutCase { "narrower than 30 px, Large", 20, 400, 2, 0.8f, { 30, 30, 0, 370 }, 954, 378, 50, -1, -1 }));

//==============================================================================
namespace
{
// The members are initialised in order of declaration, so rig must come first: strip and the four
// button references are taken from it.
class StripButtons : public uitest::WithLook
{
protected:
    StripRig rig { "0123/----" };
    LoopStrip& strip = *rig.strip;
    GridButton& addRow = strip.getGridButton (Kind::addRow);
    GridButton& removeRow = strip.getGridButton (Kind::removeRow);
    GridButton& addColumn = strip.getGridButton (Kind::addColumn);
    GridButton& removeColumn = strip.getGridButton (Kind::removeColumn);
};
} // namespace

// The rules: add up to eight, and remove only an empty last row or column. This arrangement starts
// as two rows of four with the second row empty.
TEST_F (StripButtons, RemoveOnlyAnEmptyLastRowOrColumnAndAddUpToEight)
{
    EXPECT_TRUE (addRow.isEnabled());
    EXPECT_TRUE (addColumn.isEnabled());
    EXPECT_TRUE (removeRow.isEnabled()) << "the second row is empty";
    EXPECT_FALSE (removeColumn.isEnabled()) << "tape 3 stands in the last column";
    EXPECT_EQ (addColumn.getTooltip(), juce::String ("Add a column"));
    EXPECT_EQ (removeRow.getTooltip(), juce::String ("Remove the last row"));

    // onClick is called directly, with no mouse events, so the button's enabled state does not
    // stop the action.
    removeRow.onClick();
    EXPECT_EQ (rig.arrangement(), juce::String ("0123"));
    EXPECT_FALSE (removeRow.isEnabled()) << "one row is left";
    // One row at 236 px per unit of scale shows the grid was laid out again after the removal.
    EXPECT_EQ (strip.getGridComponent().getHeight(), juce::roundToInt (236 * strip.getScale())) << "laid out again";

    for (int i = 0; i < 4; ++i)
        addColumn.onClick();
    EXPECT_EQ (rig.grid().columns, 8);
    EXPECT_TRUE (removeColumn.isEnabled());
    EXPECT_TRUE (addColumn.isEnabled()) << "stays enabled at 8";
    const auto count = rig.grid().changeCount;
    // A fifth add at eight columns is a no-op that leaves the change count where it was, even
    // though the button stays enabled.
    addColumn.onClick();
    EXPECT_EQ (rig.grid().columns, 8);
    EXPECT_EQ (rig.grid().changeCount, count);

    // Starting from one row, eight clicks reach the limit of eight after seven, so the eighth
    // click does nothing.
    for (int i = 0; i < 8; ++i)
        addRow.onClick();
    EXPECT_EQ (rig.grid().rows, 8);
    EXPECT_TRUE (addRow.isEnabled());
    EXPECT_TRUE (removeRow.isEnabled());
    // The added columns are empty, so the last column can be removed again: 8 becomes 7.
    removeColumn.onClick();
    EXPECT_EQ (rig.grid().columns, 7);
}

TEST_F (StripButtons, PaintTheirFillAndChevronsByState)
{
    ASSERT_FALSE (removeColumn.isEnabled());

    const auto plain = uitest::render (addRow);
    addRow.setState (juce::Button::buttonOver);
    const auto hovered = uitest::render (addRow);
    const auto disabled = uitest::render (removeColumn);

    // The fill, clear of the outlines and the chevrons: white at 0.18, 0.3 hovered, a third of
    // that when disabled.
    EXPECT_NEAR (plain.getPixelAt (4, 12).getAlpha(), 46, 1);
    // 77 is 0.3 x 255 rounded, and 46 is 0.18 x 255; the disabled 16 is about a third of 46.
    EXPECT_NEAR (hovered.getPixelAt (4, 12).getAlpha(), 77, 1);
    EXPECT_NEAR (disabled.getPixelAt (4, 12).getAlpha(), 16, 1);

    // The chevrons: light accent under the pointer, ink otherwise, faded when disabled.
    const auto strongest = [] (const juce::Image& image)
    {
        // A default Colour has alpha 0, so the scan keeps the most opaque pixel in the 12 x 12
        // centre where the chevrons lie.
        juce::Colour best;
        for (int y = 6; y < 18; ++y)
            for (int x = 6; x < 18; ++x)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);
        return best;
    };
    EXPECT_NEAR (strongest (hovered).getHue(), Palette::accentLight.getHue(), 0.03f);
    EXPECT_GT (strongest (hovered).getSaturation(), 0.3f);
    EXPECT_LT (strongest (plain).getSaturation(), 0.15f);
    EXPECT_GT (strongest (plain).getAlpha(), 0x99);
    EXPECT_LT (strongest (disabled).getAlpha(), 0x70);
}

//==============================================================================
namespace
{
// What the drop cell's outline reads as: absent, accent for an accepted drop, or ink grey for a
// refused one.
enum class Outline
{
    none,
    accent,
    grey
};

// Which side of the drop cell the insertion bar appears on, if any.
enum class Bar
{
    none,
    left,
    right
};

struct DropCase
{
    const char* name;
    const char* arrangement;
    int tape, row, column;
    // The fraction of the cell's width from its left edge; below half is the left half, which
    // ripples.
    float across; // where in the cell's width the pointer is
    Outline outline;
    Bar bar;
    // The arrangement expected once the hover has rested for 1000 ms.
    const char* preview; // nullptr: none
    const char* after;
    // How much the grid's change count goes up with the drop: 0 when nothing changes, 2 when the
    // ripple also adds a row.
    int countRise;
};

class StripDrops : public uitest::WithLook,
                   public testing::WithParamInterface<DropCase>
{
};

// Compares only red, green and blue, each within the tolerance; alpha is checked separately.
bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** The grid's own painting (slots, backdrops, outlines, the bar) without the faces. */
juce::Image gridPicture (LoopStrip& strip)
{
    // Calling paint and paintOverChildren directly draws the grid's own layers without the child
    // faces, so faces do not cover the outline and bar pixels.
    auto& grid = strip.getGridComponent();
    return uitest::paintImage (grid.getWidth(), grid.getHeight(), [&grid] (juce::Graphics& g)
                               {
                                   grid.paint (g);
                                   grid.paintOverChildren (g); });
}
} // namespace

TEST_P (StripDrops, ShowWhatTheDropWillDoAndDoIt)
{
    const auto& c = GetParam();
    StripRig rig (c.arrangement);
    auto& strip = *rig.strip;
    const auto rows = rig.grid().rows;
    // Two rows at 236 px plus 40 px, with a width of 1230, give a scale of exactly 1, so the pixel
    // offsets below land on whole pixels.
    strip.setSize (1230, rows * 236 + 40); // scale 1: slot edges on whole pixels
    ASSERT_FLOAT_EQ (strip.getScale(), 1.0f);
    const auto countBefore = rig.grid().changeCount;

    FaceDrag drag (strip, c.tape);
    const auto at = rig.cellPoint (c.row, c.column, c.across);
    drag.to (at);
    // The preview timer counts from this moment, so the 999 and 1000 ms checks below are relative
    // to it.
    const auto hoverStart = rig.clock.now;

    // The outline of the drop cell, read just outside its top edge where the 2 px line lies.
    const auto picture = gridPicture (strip);
    const auto slot = strip.slotBounds (c.row, c.column).toNearestInt();
    // A cell beyond the columns in use lies past the picture's right edge; there the default
    // transparent colour stands in, and only Outline::none accepts it.
    const auto top = slot.getX() < picture.getWidth() ? picture.getPixelAt (slot.getCentreX(), slot.getY() - 1) : juce::Colour();
    switch (c.outline)
    {
        case Outline::none:
            EXPECT_EQ (top.getAlpha(), 0) << c.name;
            break;
        case Outline::accent:
            EXPECT_NEAR (top.getAlpha(), 0xcc, 8) << c.name;
            EXPECT_TRUE (near (top, Palette::accent, 6)) << c.name << ": " << top.toString();
            break;
        case Outline::grey:
            EXPECT_NEAR (top.getAlpha(), 0x59, 10) << c.name;
            EXPECT_TRUE (near (top, Palette::ink, 6)) << c.name << ": " << top.toString();
            break;
    }

    // The insertion bar: 4 px at the slot's left - 3 or right - 1.
    if (slot.getX() < picture.getWidth())
    {
        // The left bar covers slot.x - 3 to slot.x + 1 and the right bar covers right - 1 to right
        // + 3, so the pixels 2 px outside each edge fall inside them. An exact match with the
        // accent means the bar is fully opaque.
        const auto left = picture.getPixelAt (slot.getX() - 2, slot.getCentreY());
        const auto right = picture.getPixelAt (slot.getRight() + 2, slot.getCentreY());
        EXPECT_EQ (left == Palette::accent, c.bar == Bar::left) << c.name << ": " << left.toString();
        EXPECT_EQ (right == Palette::accent, c.bar == Bar::right) << c.name << ": " << right.toString();
    }

    // A second's rest over an occupied cell shows the faces where the drop would put them.
    strip.animate (hoverStart + 999.0);
    EXPECT_FALSE (strip.isPreviewApplied()) << c.name;
    // 999 ms is not enough and 1000 ms is, so the preview starts at exactly one second of rest.
    strip.animate (hoverStart + 1000.0);
    EXPECT_EQ (strip.isPreviewApplied(), c.preview != nullptr) << c.name;
    if (c.preview != nullptr)
    {
        const auto preview = gridtext::gridOf (c.preview);
        for (int tape = 0; tape < numTapes; ++tape)
            if (tape != c.tape)
            {
                const auto cell = findTapeInGrid (preview, tape);
                ASSERT_TRUE (cell.has_value());
                EXPECT_EQ (rig.facePosition (tape), rig.cellOrigin (cell->row, cell->column)) << c.name << ", tape " << tape;
            }
        EXPECT_EQ (rig.arrangement(), juce::String (c.arrangement)) << "a preview changes nothing";
        // Once the preview is applied, the bar is no longer drawn.
        EXPECT_FALSE (gridPicture (strip).getPixelAt (slot.getX() - 2, slot.getCentreY()) == Palette::accent) << "no bar once the faces show it";
    }

    drag.drop (at);
    EXPECT_EQ (rig.arrangement(), juce::String (c.after)) << c.name;
    EXPECT_EQ (rig.grid().changeCount - countBefore, c.countRise) << c.name;
    // -1 means no tape is being dragged.
    EXPECT_EQ (strip.getDraggedTape(), -1);
    EXPECT_FALSE (strip.isPreviewApplied());
    const auto home = findTapeInGrid (rig.grid(), c.tape);
    ASSERT_TRUE (home.has_value());
    EXPECT_EQ (rig.facePosition (c.tape), rig.cellOrigin (home->row, home->column)) << c.name << ": off screen a face takes its cell at once";
}

// Example: in "the right half inserts", tape 3 lands on the right half of tape 1 at (0, 2). The
// empty cell at (0, 0) lets 0 and 1 shift left, so 3 takes column 2 and the result is 0132. In "a
// ripple that grows a row", the ripple pushes tape 3 out of a one-row grid into a new row, so the
// count rises by 2.
INSTANTIATE_TEST_SUITE_P (
    Cases, StripDrops,
    testing::Values (
        DropCase { "an empty cell", "0123/----", 0, 1, 1, 0.5f, Outline::accent, Bar::none, nullptr, "-123/-0--", 1 },
        DropCase { "the left half ripples", "0123/----", 3, 0, 0, 0.25f, Outline::accent, Bar::left, "3012/----", "3012/----", 1 },
        DropCase { "the right half inserts", "-012/3---", 3, 0, 2, 0.75f, Outline::accent, Bar::right, "0132/----", "0132/----", 1 },
        // With no empty cell on its left the insert ripples and the tape goes before the
        // occupant: the bar says so.
        DropCase { "the right half of a full row ripples", "0123/----", 3, 0, 1, 0.75f, Outline::accent, Bar::left, "0312/----", "0312/----", 1 },
        DropCase { "a ripple that grows a row", "0123", 0, 0, 1, 0.25f, Outline::accent, Bar::left, "-012/3---", "-012/3---", 2 },
        DropCase { "a ripple that would need a ninth row", "----/----/----/----/----/----/----/0123", 0, 7, 3, 0.25f, Outline::grey, Bar::none, nullptr,
                   "----/----/----/----/----/----/----/0123", 0 },
        DropCase { "its own cell", "0123/----", 1, 0, 1, 0.75f, Outline::accent, Bar::none, nullptr, "0123/----", 0 },
        DropCase { "beyond the columns in use", "0123/----", 0, 1, 4, 0.5f, Outline::none, Bar::none, nullptr, "0123/----", 0 }),
    [] (const testing::TestParamInfo<DropCase>& testCase)
    { return juce::String (testCase.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz ").replaceCharacter (' ', '_').toStdString(); });

TEST (StripPaint, SlotsAreFaintWhiteAndAGroupsTapeStandsOnItsColour)
{
    uitest::LookAndFeelScope look;
    StripRig rig ("0123/----");
    auto& strip = *rig.strip;
    strip.setSize (1230, 2 * 236 + 40);
    ASSERT_FLOAT_EQ (strip.getScale(), 1.0f);
    // According to the checks below, this puts tape 1, at cell (0, 1), in a group whose colour is
    // tapePalette[5].
    facetest::Stage { rig.rig.processor }.grouped (1, 5);
    // Moving the groups' change count on lets refresh see that the grouping changed.
    ++rig.model().groups.changeCount;
    strip.refresh();

    const auto picture = gridPicture (strip);
    const auto empty = strip.slotBounds (1, 0).toNearestInt();
    const auto fill = picture.getPixelAt (empty.getCentreX(), empty.getCentreY());
    // 0x1a is 26 out of 255, about a tenth.
    EXPECT_NEAR (fill.getAlpha(), 0x1a, 1);
    EXPECT_TRUE (near (fill, Palette::white, 12)) << fill.toString();

    // Left of the slot, inside the 4 px the backdrop grows by.
    const auto grouped = strip.slotBounds (0, 1).toNearestInt();
    const auto backdrop = picture.getPixelAt (grouped.getX() - 3, grouped.getCentreY());
    EXPECT_NEAR (backdrop.getAlpha(), 0x24, 1);
    EXPECT_TRUE (near (backdrop, juce::Colour (tapePalette[5]), 10)) << backdrop.toString();
    // 5 px out is past the 4 px the backdrop grows by, so the pixel there is clear.
    EXPECT_EQ (picture.getPixelAt (grouped.getX() - 5, grouped.getCentreY()).getAlpha(), 0) << "no wider";

    const auto ungrouped = strip.slotBounds (0, 0).toNearestInt();
    EXPECT_EQ (picture.getPixelAt (ungrouped.getX() - 3, ungrouped.getCentreY()).getAlpha(), 0);
}

TEST (StripDrag, AHoverChangeAfterThePreviewTakesItBack)
{
    uitest::LookAndFeelScope look;
    StripRig rig ("0123/----");
    auto& strip = *rig.strip;
    FaceDrag drag (strip, 3);
    drag.to (rig.cellPoint (0, 0, 0.25f));
    rig.clock.now += 1000.0;
    strip.animate (rig.clock.now);
    ASSERT_TRUE (strip.isPreviewApplied());
    // The preview applied the ripple, so tape 0 already stands one cell on.
    ASSERT_EQ (rig.facePosition (0), rig.cellOrigin (0, 1));

    drag.to (rig.cellPoint (0, 0, 0.75f)); // the other half of the same cell
    // A change of hover takes the preview back at once, and the faces return to their cells with
    // no easing because the strip is off screen.
    EXPECT_FALSE (strip.isPreviewApplied());
    EXPECT_EQ (rig.facePosition (0), rig.cellOrigin (0, 0));

    // The new hover waits its own second.
    rig.clock.now += 999.0;
    strip.animate (rig.clock.now);
    EXPECT_FALSE (strip.isPreviewApplied());
    rig.clock.now += 1.0;
    strip.animate (rig.clock.now);
    EXPECT_TRUE (strip.isPreviewApplied());
    drag.drop (rig.cellPoint (0, 0, 0.75f));
    // Tape 0 fills the cell, with no empty cell to its left, so the right-half insert ripples and
    // 3 goes first.
    EXPECT_EQ (rig.arrangement(), juce::String ("3012/----")) << "no room on the left: the insert ripples";
}

TEST (StripDrag, ATapeRestoredDuringADragGetsItsFaceOnlyAfterTheDrop)
{
    uitest::LookAndFeelScope look;
    // The mask marks which tapes are present: 0x7 has tapes 0 to 2, so tape 3 has no face.
    StripRig rig ("012-/----", 0x7);
    auto& strip = *rig.strip;
    ASSERT_EQ (strip.getFace (3), nullptr);

    // A project with four tapes, as a host restores it.
    juce::MemoryBlock chunk;
    {
        // The second processor is destroyed at the end of this block; only its saved state in
        // chunk is used afterwards.
        KorvalAudioProcessor other;
        other.getModel().presentMask.store (0xf);
        gridtext::setGrid (other.getModel().grid, "0123/----");
        other.getStateInformation (chunk);
    }

    FaceDrag drag (strip, 0);
    drag.to (rig.cellPoint (1, 0));
    // The state is restored while the drag is still in progress, replacing both the arrangement
    // and the present tapes.
    rig.rig.processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    ASSERT_EQ (rig.model().presentMask.load(), 0xfu);
    ASSERT_EQ (rig.arrangement(), juce::String ("0123/----"));
    strip.refresh();
    EXPECT_EQ (strip.getFace (3), nullptr) << "the faces wait for the drop";
    EXPECT_EQ (strip.getDraggedTape(), 0);

    drag.drop (rig.cellPoint (1, 0));
    // The drop applies to the restored grid: tape 0 moves from (0, 0) to (1, 0).
    EXPECT_EQ (rig.arrangement(), juce::String ("-123/0---"));
    ASSERT_NE (strip.getFace (3), nullptr);
    EXPECT_TRUE (strip.getFace (3)->isVisible());
    EXPECT_EQ (rig.facePosition (3), rig.cellOrigin (0, 3));
}

TEST (StripDrag, AScratchHoldsBackARebuild)
{
    uitest::LookAndFeelScope look;
    StripRig rig ("0123/----");
    auto& strip = *rig.strip;
    // Recording a loop puts tape 0 in the loop state, which the scratch below relies on.
    rig.rig.recordLoop();
    strip.refresh();
    auto* face = strip.getFace (0);
    ASSERT_EQ (face->getState(), TapeState::loop);

    // A point 30 px above the left reel's centre, in the face's own coordinates.
    const juce::Point<float> reel { LoopTape::leftReelX, LoopTape::reelY - 30.0f };
    face->mouseDown (facetest::mouseAt (*face, reel, reel));
    ASSERT_TRUE (face->isScratching());
    // Dropping to tapes 0 to 2 would normally rebuild the faces and remove tape 3.
    rig.setTapes (0x7);
    strip.refresh();
    EXPECT_EQ (strip.getFace (0), face) << "the scratch goes on";
    EXPECT_NE (strip.getFace (3), nullptr);

    // Only once the scratch has ended does the next refresh carry out the rebuild it held back.
    face->mouseUp (facetest::mouseAt (*face, reel, reel, true));
    strip.refresh();
    EXPECT_EQ (strip.getFace (3), nullptr) << "rebuilt once the scratch ended";
}

//==============================================================================
namespace
{
struct ScrollCase
{
    const char* name;
    const char* arrangement;
    int width, height;
    // The view position set before the scroll, which the test asserts was reachable.
    juce::Point<int> start;
    int tape;
    juce::Point<int> expected;
};

class StripScroll : public uitest::WithLook,
                    public testing::WithParamInterface<ScrollCase>
{
};

// Eight by eight, with tapes 0 and 1 at (0, 0) and (0, 1), tape 2 at (3, 3) and tape 3 at (7, 7).
constexpr const char* eightByEight = "01------/--------/--------/---2----/--------/--------/--------/-------3";
} // namespace

TEST_P (StripScroll, ShowsTheWholeCellWithTheLeastMovement)
{
    const auto& c = GetParam();
    StripRig rig (c.arrangement);
    auto& strip = *rig.strip;
    strip.setSize (c.width, c.height);
    // Large tape size sets a scale floor of 0.8, so the eight-by-eight grid is larger than the
    // view and can scroll.
    strip.setTapeSize (2);
    strip.getViewport().setViewPosition (c.start);
    ASSERT_EQ (strip.getViewport().getViewPosition(), c.start);

    strip.scrollToTape (c.tape);
    EXPECT_EQ (strip.getViewport().getViewPosition(), c.expected) << c.name;
}

// Least movement means the view shifts only until the cell's far edge comes into view. Tape 2
// below the view moves y to 126 and leaves x at 0. A tape missing from the arrangement leaves the
// view where it was.
INSTANTIATE_TEST_SUITE_P (
    Cases, StripScroll,
    testing::Values (ScrollCase { "bottom right, from the top left", eightByEight, 1176, 668, { 0, 0 }, 3, { 769, 880 } },
                     ScrollCase { "already in view", eightByEight, 1176, 668, { 0, 0 }, 1, { 0, 0 } },
                     ScrollCase { "below the view", eightByEight, 1176, 668, { 0, 0 }, 2, { 0, 126 } },
                     ScrollCase { "above and left of the view", eightByEight, 1176, 668, { 769, 880 }, 0, { 0, 0 } },
                     ScrollCase { "a cell larger than the view", "01--/----", 200, 150, { 0, 0 }, 1, { 238, 0 } },
                     ScrollCase { "a tape off the grid", "012-----/--------/--------/--------/--------/--------/--------/--------", 1176, 668, { 100, 50 }, 3, { 100, 50 } }));

//==============================================================================
TEST (StripTick, IdleTicksNeitherLayOutNorRepaint)
{
    uitest::LookAndFeelScope look;
    StripRig rig ("0123/----");
    auto& strip = *rig.strip;
    strip.refresh();
    // The counter sees every repaint of the strip from here on.
    auto& repaints = uitest::countRepaints (strip);
    const auto scale = strip.getScale();

    for (int tick = 0; tick < 30; ++tick)
    {
        // Each loop is one timer cycle: audio blocks, the processor's tick, the strip's refresh,
        // then a 33 ms frame.
        rig.rig.runBlocks (3);
        rig.rig.processor.timerTick();
        strip.refresh();
        rig.clock.now += 33.0;
        strip.animate (rig.clock.now);
    }
    EXPECT_EQ (repaints.count, 0);
    EXPECT_EQ (strip.getScale(), scale);

    // The count sees what a tick does when something changed: a group takes tape 1.
    facetest::Stage { rig.rig.processor }.grouped (1, 5);
    ++rig.model().groups.changeCount;
    // A real group change does lead to a repaint, which shows the zero count above comes from idle
    // ticks and not from a counter that never fires.
    strip.refresh();
    EXPECT_GT (repaints.count, 0);
}
