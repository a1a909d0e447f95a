// What must hold in the gallery's pictures of the OSC reference.

#include "ui/GalleryCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

using gallerycheck::load;

namespace
{
const char* const detailStates[] = { "tape-command", "set-tempo", "group-message", "refresh" };
const char* const aliasStates[] = { "aliases-empty", "aliases", "aliases-refused" };

// The reference's right column in the window at 1200 × 760: the panel at (170, 34), its column
// at (324, 94) inside it.
const juce::Rectangle<int> rightColumn { 494, 128, 480, 604 };
// The alias page's notice line, under its introduction.
const juce::Rectangle<int> noticeLine { 494, 172, 480, 20 };

/** Pixels of a logical region that lie within a small distance of a colour. */
int countNear (const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour, int density)
{
    int n = 0;
    const auto pixels = region * density;
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            const int distance = std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                                 + std::abs (p.getBlue() - colour.getBlue());
            n += distance < 24 ? 1 : 0;
        }
    return n;
}

const juce::Colour messageBox { 0xff2f2132 }; // the example's dark box (0xff1e1022 at alpha 0xeb) over the glass
const juce::Colour accent { 0xff9b5de5 };
} // namespace

TEST (OscGallery, TheDetailShowsItsExampleBoxAndTheAliasPageNone)
{
    for (const auto density : { 1, 2 })
    {
        for (const auto* state : detailStates)
        {
            const auto image = load (juce::String ("osc-reference-") + state, density);
            ASSERT_TRUE (image.isValid()) << state;
            ASSERT_EQ (image.getWidth(), 1200 * density);
            EXPECT_GT (countNear (image, rightColumn, messageBox, density), 5000 * density * density) << state << " @" << density;
        }
        for (const auto* state : aliasStates)
        {
            const auto image = load (juce::String ("osc-reference-") + state, density);
            ASSERT_TRUE (image.isValid()) << state;
            EXPECT_EQ (countNear (image, rightColumn, messageBox, density), 0) << state << " @" << density;
        }
    }
}

TEST (OscGallery, OnlyARefusedAliasWritesTheNoticeInTheAccent)
{
    for (const auto density : { 1, 2 })
    {
        EXPECT_GT (countNear (load ("osc-reference-aliases-refused", density), noticeLine, accent, density), 20) << density;
        EXPECT_EQ (countNear (load ("osc-reference-aliases", density), noticeLine, accent, density), 0) << density;
    }
}
