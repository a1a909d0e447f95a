#include "ui/widgets/ColourSwatches.h"
#include "ui/UiTestSupport.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int width = 344;
constexpr int height = 28;
constexpr float cell = width / 12.0f;
constexpr int middle = height / 2;

int centreX (int index)
{
    return (int) std::floor (((float) index + 0.5f) * cell);
}

juce::MouseEvent pressAt (ColourSwatches& swatches, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &swatches, &swatches, now, at, now, 1, false };
}

/** Swatches at the size of a panel row, counting picks. */
struct Row
{
    Row()
    {
        swatches.setSize (width, height);
        swatches.onPick = [this] (int index)
        { picks.push_back (index); };
    }

    void click (float x, float y = (float) middle) { swatches.mouseDown (pressAt (swatches, { x, y })); }

    ColourSwatches swatches;
    std::vector<int> picks;
};
} // namespace

TEST (ColourSwatchesTest, DrawsTwelveCirclesOfTheTapeColoursCentredInTheirCells)
{
    Row row;
    row.swatches.selected = 5;
    const auto image = uitest::render (row.swatches);

    for (int i = 0; i < ColourSwatches::colourCount; ++i)
    {
        const auto circle = ColourSwatches::circleBounds (i, (float) width, (float) height);
        EXPECT_FLOAT_EQ (circle.getWidth(), 24.0f);
        EXPECT_FLOAT_EQ (circle.getCentreX(), ((float) i + 0.5f) * cell);
        EXPECT_FLOAT_EQ (circle.getCentreY(), 14.0f);
        EXPECT_EQ (image.getPixelAt (centreX (i), middle).getARGB(), tapePalette[(std::size_t) i]) << i;
        // Between the cells nothing is drawn.
        EXPECT_EQ (image.getPixelAt ((int) std::floor ((float) i * cell), middle).getAlpha(), 0) << i;
    }

    // A plain circle is filled to within a pixel of its edge; the selected one leaves a gap
    // inside its ring (radius 12, drawn in ink; the fill stops at radius 9).
    const auto top = middle - 12;
    EXPECT_EQ (image.getPixelAt (centreX (4), top + 2).getARGB(), tapePalette[4]);
    EXPECT_EQ (image.getPixelAt (centreX (5), top + 2).getAlpha(), 0);
    const auto ring = image.getPixelAt (centreX (5), top);
    EXPECT_GT (ring.getAlpha(), 0x80);
    EXPECT_NEAR (ring.getRed(), Palette::ink.getRed(), 2);
    EXPECT_NEAR (ring.getBlue(), Palette::ink.getBlue(), 2);
}

TEST (ColourSwatchesTest, ATakenColourIsFaintAndStruckThrough)
{
    Row row;
    row.swatches.isTaken = [] (int index)
    { return index == 2; };
    const auto image = uitest::render (row.swatches);

    // Off the slash (which runs from bottom left to top right through the centre).
    const auto fill = image.getPixelAt (centreX (2) + 5, middle + 5);
    EXPECT_EQ (fill.getAlpha(), 0x40);
    const juce::Colour palette (tapePalette[2]);
    EXPECT_NEAR (fill.getRed(), palette.getRed(), 4); // stored premultiplied: a faint colour loses bits
    EXPECT_NEAR (fill.getGreen(), palette.getGreen(), 4);
    EXPECT_NEAR (fill.getBlue(), palette.getBlue(), 4);
    const auto slash = image.getPixelAt (centreX (2), middle);
    EXPECT_GT (slash.getAlpha(), 0x60) << "the ink slash over the faint fill";
    EXPECT_EQ (image.getPixelAt (centreX (3) + 5, middle + 5).getAlpha(), 0xff) << "a free colour stays opaque";
}

TEST (ColourSwatchesTest, OnlyAClickOnAFreeUnselectedColourPicksIt)
{
    Row row;
    row.swatches.selected = 0;
    row.swatches.isTaken = [] (int index)
    { return index == 3; };

    row.click ((float) centreX (0)); // the selected colour
    row.click ((float) centreX (3)); // taken
    row.click (28.6f);               // between the hit squares of 0 and 1
    EXPECT_TRUE (row.picks.empty());
    EXPECT_EQ (row.swatches.selected, 0);

    row.click ((float) centreX (7) - 13.0f); // just inside circle 7's hit square, 2 px beyond its edge
    EXPECT_EQ (row.picks, std::vector<int> { 7 });
    EXPECT_EQ (row.swatches.selected, 7);

    row.click ((float) centreX (7));
    EXPECT_EQ (row.picks, std::vector<int> { 7 }) << "now selected: a second click does nothing";
}

TEST (ColourSwatchesTest, WithoutTakenColoursEveryColourIsPickableAndNoneFaint)
{
    Row row;
    const auto image = uitest::render (row.swatches);
    for (int i = 1; i < ColourSwatches::colourCount; ++i)
    {
        EXPECT_EQ (image.getPixelAt (centreX (i), middle).getAlpha(), 0xff) << i;
        row.click ((float) centreX (i));
    }
    EXPECT_EQ (row.picks, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));

    // Without a pick callback a pick still selects.
    row.swatches.onPick = nullptr;
    row.click ((float) centreX (0));
    EXPECT_EQ (row.swatches.selected, 0);
}
