// Checks the tape strip pictures the gallery drew (TapeStripGallery.cpp) for what must hold in each.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
constexpr float windowScale = 1146.0f / 1192.0f; // four columns in the 1200 × 760 window
constexpr int gridLeft = 30;                     // the viewport's corner in the strip
constexpr int gridTop = 30;

/** A point of a cell's slot edge in the strip picture (logical pixels): fx and fy from 0 (left,
    top) to 1 (right, bottom) across the slot. */
juce::Point<float> slotPoint (int row, int column, float fx, float fy)
{
    const auto s = windowScale;
    return { (float) gridLeft + s * (298.0f * (float) column + 25.0f + 264.0f * fx), (float) gridTop + s * (236.0f * (float) row + 25.0f + 202.0f * fy) };
}

/** The most opaque pixel within two logical pixels across a horizontal or vertical line. */
juce::Colour strongestAcross (const juce::Image& image, juce::Point<float> p, bool vertical, int density)
{
    juce::Colour best;
    for (int step = -2 * density; step <= 2 * density; ++step)
    {
        const auto x = juce::roundToInt (p.x * (float) density) + (vertical ? step : 0);
        const auto y = juce::roundToInt (p.y * (float) density) + (vertical ? 0 : step);
        const auto c = image.getPixelAt (x, y);
        if (c.getAlpha() > best.getAlpha())
            best = c;
    }
    return best;
}

bool nearRgb (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace

TEST (TapeStripGallery, EveryPictureIsThereAtBothDensities)
{
    const std::pair<const char*, juce::Point<int>> pictures[] = {
        { "tape-strip-plain", { 1176, 668 } }, { "tape-strip-drag-empty", { 1176, 668 } }, { "tape-strip-drag-left", { 1176, 668 } }, { "tape-strip-drag-right", { 1176, 668 } }, { "tape-strip-drag-refused", { 1176, 668 } }, { "tape-strip-preview", { 1176, 668 } }, { "tape-strip-large", { 876, 468 } }, { "grid-button-enabled", { 24, 24 } }, { "grid-button-hovered", { 24, 24 } }, { "grid-button-disabled", { 24, 24 } }
    };
    for (const auto& [name, size] : pictures)
        for (const auto density : { 1, 2 })
        {
            const auto image = load (name, density);
            ASSERT_TRUE (image.isValid()) << name << " @" << density;
            EXPECT_EQ (image.getWidth(), size.x * density) << name;
            EXPECT_EQ (image.getHeight(), size.y * density) << name;
        }
}

TEST (TapeStripGallery, TheDropCellIsOutlinedAndTheBarStandsWhereTheTapeWillGo)
{
    for (const auto density : { 1, 2 })
    {
        // The empty cell under the dragged face: its slot's top edge in the accent.
        const auto outline = strongestAcross (load ("tape-strip-drag-empty", density), slotPoint (1, 1, 0.5f, 0.0f), false, density);
        EXPECT_NEAR (outline.getAlpha(), 0xcc, 12) << density;
        EXPECT_TRUE (nearRgb (outline, Palette::accent, 8)) << outline.toString() << " @" << density;

        // Over the faces: the bar before the second tape, or after the third.
        const auto left = load ("tape-strip-drag-left", density);
        const auto right = load ("tape-strip-drag-right", density);
        const auto beforeSecond = slotPoint (0, 1, 0.0f, 0.5f) - juce::Point<float> (1.0f, 0.0f);
        const auto afterThird = slotPoint (0, 2, 1.0f, 0.5f) + juce::Point<float> (1.0f, 0.0f);
        EXPECT_EQ (at (left, (int) beforeSecond.x, (int) beforeSecond.y, density), Palette::accent) << density;
        EXPECT_NE (at (left, (int) afterThird.x, (int) afterThird.y, density), Palette::accent) << density;
        EXPECT_EQ (at (right, (int) afterThird.x, (int) afterThird.y, density), Palette::accent) << density;
        EXPECT_NE (at (right, (int) beforeSecond.x, (int) beforeSecond.y, density), Palette::accent) << density;
    }
}

TEST (TapeStripGallery, ThePreviewShowsTheFacesMovedOnAndNoBar)
{
    for (const auto density : { 1, 2 })
    {
        // The last cell of the first row: an empty slot mid-drag, a cassette in the preview.
        const auto cassette = slotPoint (0, 3, 0.5f, 0.85f);
        EXPECT_LT (at (load ("tape-strip-drag-left", density), (int) cassette.x, (int) cassette.y, density).getAlpha(), 0x40) << density;
        EXPECT_EQ (at (load ("tape-strip-preview", density), (int) cassette.x, (int) cassette.y, density).getAlpha(), 0xff) << density;

        const auto beforeSecond = slotPoint (0, 1, 0.0f, 0.5f) - juce::Point<float> (1.0f, 0.0f);
        EXPECT_NE (at (load ("tape-strip-preview", density), (int) beforeSecond.x, (int) beforeSecond.y, density), Palette::accent);
    }
}

TEST (TapeStripGallery, LargeScrollsAndTheButtonsShowTheirState)
{
    for (const auto density : { 1, 2 })
    {
        // The horizontal scrollbar's thumb along the viewport's bottom edge, 8 px high.
        const auto large = load ("tape-strip-large", density);
        EXPECT_GT (at (large, 200, 30 + 438 - 4, density).getAlpha(), 0x80) << density;
        EXPECT_LT (at (large, 200, 30 + 438 - 12, density).getAlpha(), 0x80) << density;

        const auto hovered = load ("grid-button-hovered", density);
        const auto disabled = load ("grid-button-disabled", density);
        int lightAccent = 0;
        int strongestDisabled = 0;
        for (int y = 0; y < 24 * density; ++y)
            for (int x = 0; x < 24 * density; ++x)
            {
                const auto c = hovered.getPixelAt (x, y);
                if (c.getSaturation() > 0.3f && std::abs (c.getHue() - Palette::accentLight.getHue()) < 0.03f)
                    ++lightAccent;
                strongestDisabled = std::max (strongestDisabled, (int) disabled.getPixelAt (x, y).getAlpha());
            }
        EXPECT_GT (lightAccent, 4 * density) << "hovered chevrons @" << density;
        EXPECT_LT (strongestDisabled, 0x80) << "everything faded @" << density;
    }
}
