// Checks the tape faces the gallery drew (TapeFaceGallery.cpp) for what must hold in each.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
const char* const faces[] = { "empty", "wait", "rec", "closing", "loop", "stopped", "tempo", "copy",
                              "move", "selected", "grouped", "reversed", "tint-3", "tint-7", "key-held" };

float hueDistance (juce::Colour a, juce::Colour b)
{
    const auto d = std::abs (a.getHue() - b.getHue());
    return std::min (d, 1.0f - d);
}
} // namespace

TEST (TapeFaceGallery, EveryStateIsDrawnAtBothDensitiesWithItsTagOrNone)
{
    for (const auto* face : faces)
        for (const auto density : { 1, 2 })
        {
            const auto image = load ("tape-face-" + juce::String (face), density);
            ASSERT_TRUE (image.isValid()) << face;
            EXPECT_EQ (image.getWidth(), 298 * density) << face;
            EXPECT_EQ (image.getHeight(), 236 * density) << face;
            // The tag's top, left of the cassette: light violet, or the faint shadow when the
            // tape is empty.
            const auto tag = at (image, 22, 99, density);
            if (juce::String (face) == "empty")
                EXPECT_LT (tag.getAlpha(), 0x80) << face;
            else
                EXPECT_LT (hueDistance (tag, Palette::accentLight), 0.03f) << face << " @" << density;
        }
}

TEST (TapeFaceGallery, TintedReelsTakeTheirColourAndAHeldKeyIsDown)
{
    for (const auto density : { 1, 2 })
    {
        // The lower window of the left reel shows the wound tape.
        for (const int colour : { 3, 7 })
        {
            const auto window = at (load ("tape-face-tint-" + juce::String (colour), density), 103, 131, density);
            EXPECT_LT (hueDistance (window, juce::Colour (tapePalette[(size_t) colour])), 0.04f) << colour << " @" << density;
        }
        EXPECT_LT (hueDistance (at (load ("tape-face-loop", density), 103, 131, density), Palette::accent), 0.04f);

        // The CLR key's top: a raised cap, or nothing while it is held in.
        EXPECT_EQ (at (load ("tape-face-loop", density), 258, 11, density).getAlpha(), 255);
        EXPECT_EQ (at (load ("tape-face-key-held", density), 258, 11, density).getAlpha(), 0);
    }
}
