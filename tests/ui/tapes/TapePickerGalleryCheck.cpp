// Checks the tape picker the gallery drew (TapePickerGallery.cpp): the picker stands at (20, 20)
// of each picture, its grid at (76, 138) with cells of 166 × 72 every 174 × 80 px.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
/** A spot of a cell clear of its texts, near its bottom right corner. */
juce::Colour cellSpot (const juce::Image& image, int row, int column, int density)
{
    // Coordinates are given for density 1 and passed to `at` with the density; e.g. row 0, column
    // 3 gives x = 76 + 522 + 146 = 744 and y = 138 + 60 = 198.
    return at (image, 76 + column * 174 + 146, 138 + row * 80 + 60, density);
}

juce::Colour cellOutline (const juce::Image& image, int row, int column, int density)
{
    // One pixel inside the cell's left edge, 36 down, where a selected cell's outline is drawn.
    return at (image, 76 + column * 174 + 1, 138 + row * 80 + 36, density);
}

bool isAccent (juce::Colour colour)
{
    // Accepts a colour within 24 of the accent on each of red, green and blue.
    return std::abs (colour.getRed() - Palette::accent.getRed()) < 24 && std::abs (colour.getGreen() - Palette::accent.getGreen()) < 24
           && std::abs (colour.getBlue() - Palette::accent.getBlue()) < 24;
}
} // namespace

TEST (TapePickerGallery, SelectedTapesAreOutlinedInTheAccentAndTintedOnesShowTheirGroupsColour)
{
    // Each picture is checked at both densities, with every coordinate scaled through `at`.
    for (const auto density : { 1, 2 })
    {
        const auto none = load ("tape-picker-none", density);
        const auto picked = load ("tape-picker-two-tinted", density);
        ASSERT_TRUE (none.isValid() && picked.isValid());
        EXPECT_EQ (picked.getWidth(), 840 * density);

        // With no selection, tape 2's cell has no accent outline.
        EXPECT_FALSE (isAccent (cellOutline (none, 0, 0, density)));
        EXPECT_TRUE (isAccent (cellOutline (picked, 0, 0, density))) << "tape 2, selected";
        EXPECT_TRUE (isAccent (cellOutline (picked, 0, 1, density))) << "tape 0, selected";
        EXPECT_FALSE (isAccent (cellOutline (picked, 0, 3, density))) << "tape 1, not selected";

        const auto tinted = cellSpot (picked, 0, 3, density);
        // Green must exceed red by more than 16 for the tint to count as green.
        EXPECT_GT (tinted.getGreen(), tinted.getRed() + 16) << "tape 1 in the green of another group";
        const auto both = cellSpot (picked, 0, 0, density);
        // Tape 2 is both selected and tinted; the accent drawn over the tint must pull its green
        // more than 24 below that of the tint alone.
        EXPECT_LT (both.getGreen(), tinted.getGreen() - 24) << "the accent over the green";
        const auto empty = cellSpot (picked, 1, 0, density);
        // The channel differences must sum to less than 24 for the cell to count as grey.
        EXPECT_LT (std::abs (empty.getRed() - empty.getGreen()) + std::abs (empty.getGreen() - empty.getBlue()), 24) << "a grey empty cell";
    }
}
