// Checks the tape settings panel the gallery drew (LoopPanelGallery.cpp) for what must hold in
// each state. The panel stands at (20, 20) of each picture; its content starts at (96, 132).

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
constexpr int contentX = 20 + 56;
constexpr int contentY = 20 + 92;
constexpr int controlX = contentX + 104;

int brightness (juce::Colour colour)
{
    return (colour.getRed() + colour.getGreen() + colour.getBlue()) / 3;
}

juce::Image picture (const char* state, int density)
{
    return load (juce::String ("loop-panel-") + state, density);
}
} // namespace

TEST (LoopPanelGallery, EveryStateShowsTheTapesColourRingedAmongTheSwatches)
{
    for (const auto* state : { "plain", "group", "threshold" })
        for (const auto density : { 1, 2 })
        {
            const auto image = picture (state, density);
            ASSERT_TRUE (image.isValid()) << state;
            EXPECT_EQ (image.getWidth(), 600 * density);
            // Swatch 5 of twelve in the 332 px row.
            const auto x = controlX + (int) (5.5 * 332.0 / 12.0);
            EXPECT_EQ (at (image, x, contentY + 80 + 14, density).getARGB(), tapePalette[5]) << state << " @" << density;
            EXPECT_LT (brightness (at (image, x, contentY + 80 + 2, density)), 0x90) << "the ring, " << state;
        }
}

TEST (LoopPanelGallery, InAGroupTheOutRowNamesTheGroupAndTheActionChoicesFade)
{
    for (const auto density : { 1, 2 })
    {
        const auto plain = picture ("plain", density);
        const auto group = picture ("group", density);
        ASSERT_TRUE (plain.isValid() && group.isValid());
        // Under the "M" of the selected main bus, or under the group's text, which has no pill.
        EXPECT_LT (brightness (at (plain, controlX + 20, contentY + 292 + 23, density)), 0x80);
        EXPECT_GT (brightness (at (group, controlX + 20, contentY + 292 + 23, density)), 0xb0);
        // At y 470 the plain panel's "Then" row and the group's "Stop ends" row both show their
        // first segment selected; the group's at half opacity.
        const auto full = at (plain, controlX + 20, contentY + 470 + 14, density);
        const auto faded = at (group, controlX + 20, contentY + 470 + 14, density);
        EXPECT_GT (brightness (faded), brightness (full) + 0x30) << "@" << density;
    }
}

TEST (LoopPanelGallery, ScrolledDownTheThumbSitsAtTheBottomOfItsTrack)
{
    for (const auto density : { 1, 2 })
    {
        const auto plain = picture ("plain", density);
        const auto scrolled = picture ("scrolled", density);
        ASSERT_TRUE (plain.isValid() && scrolled.isValid());
        // The rows are 10 px taller than the viewport: the thumb spans all but 10 px of its track.
        const auto x = contentX + 448 - 4; // the scrollbar's column
        const auto top = contentY + 3;
        const auto bottom = contentY + 606 - 3;
        EXPECT_EQ (at (plain, x, top, density), Palette::greyFaint);
        EXPECT_NE (at (plain, x, bottom, density), Palette::greyFaint);
        EXPECT_NE (at (scrolled, x, top, density), Palette::greyFaint);
        EXPECT_EQ (at (scrolled, x, bottom, density), Palette::greyFaint);
    }
}
