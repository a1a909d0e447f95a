// What must hold in the gallery's pictures of the colour swatches and the scrolling content.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
int centreX (int index)
{
    return (int) std::floor (((float) index + 0.5f) * 344.0f / 12.0f);
}
} // namespace

TEST (PanelWidgetsGallery, SwatchesShowTheTapeColoursTheSelectedRingedTheTakenFaint)
{
    for (const auto density : { 1, 2 })
    {
        const auto plain = load ("colour-swatches-plain", density);
        const auto marked = load ("colour-swatches-selected-taken", density);
        ASSERT_TRUE (plain.isValid() && marked.isValid());
        for (int i = 0; i < 12; ++i)
        {
            EXPECT_EQ (at (plain, centreX (i), 14, density).getARGB(), tapePalette[(std::size_t) i]) << i << " @" << density;
            const auto taken = i == 1 || i == 9;
            // Off the slash of a taken colour.
            EXPECT_NEAR (at (marked, centreX (i) + 5, 19, density).getAlpha(), taken ? 0x40 : 0xff, 2) << i << " @" << density;
        }
        // The ring around the selected colour, with a gap inside it.
        EXPECT_GT (at (plain, centreX (0), 2, density).getAlpha(), 0x80);
        EXPECT_EQ (at (plain, centreX (0), 4, density).getAlpha(), 0);
        EXPECT_GT (at (marked, centreX (4), 2, density).getAlpha(), 0x80);
        EXPECT_EQ (at (marked, centreX (0), 4, density).getARGB(), tapePalette[0]) << "no longer selected";
    }
}

TEST (PanelWidgetsGallery, ScrollingContentNarrowsItsRowsOnlyForItsScrollbar)
{
    for (const auto density : { 1, 2 })
    {
        const auto fits = load ("scrolling-content-fits", density);
        const auto scrolls = load ("scrolling-content-scrollbar", density);
        ASSERT_TRUE (fits.isValid() && scrolls.isValid());
        // The viewport spans x 10 to 290. Rows that fit reach its right end; rows that scroll
        // stop at 278, 4 px before the scrollbar's 8 px column.
        EXPECT_EQ (at (fits, 288, 60, density).getARGB(), Palette::mist.getARGB());
        EXPECT_EQ (at (scrolls, 270, 60, density).getARGB(), Palette::mist.getARGB());
        EXPECT_EQ (at (scrolls, 280, 60, density).getARGB(), Palette::paper.getARGB());

        int thumb = 0;
        for (int y = 12; y < 60; ++y)
            thumb += at (scrolls, 286, y, density) != Palette::paper ? 1 : 0;
        EXPECT_GT (thumb, 20) << "the scrollbar's thumb, at the top";
    }
}
