// The reel and shell artwork as the face uses it, and recolouring the reel to a tape's colour.

#include "ui/tapes/ReelTint.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Radius in reel-picture pixels of the part the face's clip shows; the artwork test also checks
// nothing lies beyond it.
constexpr double visibleRadius = 155.6; // of the reel picture, inside the face's clip

// Saturation as (max - min) / max on 0 to 255 channels, with black taken as 0 so nothing divides
// by zero: (200, 100, 100) gives 0.5, and any grey with equal channels gives exactly 0.
float saturationOf (juce::Colour c)
{
    const auto high = std::max ({ c.getRed(), c.getGreen(), c.getBlue() });
    const auto low = std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
    return high > 0 ? (float) (high - low) / (float) high : 0.0f;
}

template <typename Visit>
void forEachVisiblePixel (const juce::Image& image, Visit&& visit)
{
    // A pixel is visited when its centre, offset by 0.5, lies strictly inside the visible radius;
    // for the 415 by 419 reel the centre is (207.5, 209.5).
    const auto cx = image.getWidth() / 2.0, cy = image.getHeight() / 2.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (std::hypot (x + 0.5 - cx, y + 0.5 - cy) < visibleRadius)
                visit (x, y, image.getPixelAt (x, y));
}
} // namespace

TEST (ReelArtwork, HasColouredAndGreyPartsAndLooksTurnedAfterAThirdOfATurn)
{
    const auto reel = embeddedTapeReel();
    ASSERT_EQ (reel.getWidth(), 415);
    ASSERT_EQ (reel.getHeight(), 419);

    // Only fully opaque pixels are counted, so antialiased edges count as neither coloured nor
    // grey.
    int coloured = 0, grey = 0;
    forEachVisiblePixel (reel, [&] (int, int, juce::Colour c)
                         {
                             if (c.getAlpha() < 255)
                                 return;
                             const auto s = saturationOf (c);
                             coloured += s > 0.3f ? 1 : 0;
                             grey += juce::exactlyEqual (s, 0.0f) ? 1 : 0; });
    EXPECT_GT (coloured, 5000);
    EXPECT_GT (grey, 20000);

    // Nothing lies beyond what the face's clip shows.
    const auto cx0 = reel.getWidth() / 2.0, cy0 = reel.getHeight() / 2.0;
    // Counts pixels at or beyond the radius with any alpha at all; the face would clip them away,
    // so there must be none.
    int outside = 0;
    for (int y = 0; y < reel.getHeight(); ++y)
        for (int x = 0; x < reel.getWidth(); ++x)
            if (std::hypot (x + 0.5 - cx0, y + 0.5 - cy0) >= visibleRadius && reel.getPixelAt (x, y).getAlpha() > 0)
                ++outside;
    EXPECT_EQ (outside, 0);

    // Turned by 120° about its centre, the picture is not itself: one spoke is marked.
    const auto cx = reel.getWidth() / 2.0f, cy = reel.getHeight() / 2.0f;
    // Cleared to transparent, so anything the rotation leaves uncovered reads as empty rather than
    // as old pixels.
    juce::Image turned (juce::Image::ARGB, reel.getWidth(), reel.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (turned);
        g.drawImageTransformed (reel, juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi / 3.0f, cx, cy));
    }
    // Mean of summed RGB differences over the visible disc; a picture with threefold symmetry
    // would give close to 0 here, so a marked spoke must lift it above 0.01.
    double difference = 0.0;
    int counted = 0;
    forEachVisiblePixel (reel, [&] (int x, int y, juce::Colour c)
                         {
                             const auto t = turned.getPixelAt (x, y);
                             difference += std::abs (c.getFloatRed() - t.getFloatRed()) + std::abs (c.getFloatGreen() - t.getFloatGreen())
                                           + std::abs (c.getFloatBlue() - t.getFloatBlue());
                             ++counted; });
    EXPECT_GT (difference / counted, 0.01) << "mean difference per pixel";
}

TEST (ReelArtwork, TheShellIsClearOutsideItsRoundedOutlineAndDarkBehindTheReels)
{
    const auto shell = embeddedTapeShell();
    ASSERT_EQ (shell.getWidth(), 658);
    ASSERT_EQ (shell.getHeight(), 443);
    // The rounded corners must be fully transparent while the midpoints of the four edges are
    // fully opaque.
    for (const auto& corner : { juce::Point<int> (1, 1), { 656, 1 }, { 1, 441 }, { 656, 441 }, { 5, 5 } })
        EXPECT_EQ (shell.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();
    for (const auto& edge : { juce::Point<int> (329, 3), { 3, 221 }, { 329, 439 }, { 654, 221 } })
        EXPECT_EQ (shell.getPixelAt (edge.x, edge.y).getAlpha(), 255) << edge.toString();

    // The reel openings, centred where the face puts the reels.
    for (const auto share : { 0.2973, 0.7003 })
    {
        // The fractions of the shell's size give the opening centres: 658 × 0.2973 truncates to
        // 195 and 443 × 0.4545 to 201.
        const auto x = (int) (658 * share), y = (int) (443 * 0.4545);
        EXPECT_LT (shell.getPixelAt (x, y).getBrightness(), 0.3f);
        EXPECT_LT (shell.getPixelAt (x + 110, y).getBrightness(), 0.3f) << "the opening holds the whole reel";
        EXPECT_GT (shell.getPixelAt (x, y - 130).getBrightness(), 0.6f) << "the shell above it";
    }
}

TEST (ReelTint, EachColourReHuesTheColouredPartsAndLeavesGreyGrey)
{
    const auto reel = embeddedTapeReel();
    // Starts at 1, so colour 0 is not tinted here.
    for (int index = 1; index < (int) tapePalette.size(); ++index)
    {
        const juce::Colour target (tapePalette[(size_t) index]);
        const auto tinted = reelPictureFor (index);
        ASSERT_TRUE (tinted.isValid());
        // A second call must return the same pixel data, so the tinted picture is made once and
        // shared.
        EXPECT_EQ (reelPictureFor (index).getPixelData(), tinted.getPixelData()) << "made once";

        int checked = 0;
        forEachVisiblePixel (reel, [&] (int x, int y, juce::Colour before)
                             {
                                 if (before.getAlpha() < 255)
                                     return;
                                 const auto after = tinted.getPixelAt (x, y);
                                 EXPECT_EQ (after.getAlpha(), 255);
                                 const auto s = saturationOf (before);
                                 // A pixel that was exactly grey must stay exactly grey after
                                 // tinting.
                                 if (juce::exactlyEqual (s, 0.0f))
                                 {
                                     ASSERT_LE (saturationOf (after), 0.0f) << index << " grey at " << x << "," << y;
                                 }
                                 else if (s > 0.3f && saturationOf (after) > 0.1f && after.getBrightness() > 0.2f)
                                 {
                                     const auto d = std::abs (after.getHue() - target.getHue());
                                     ASSERT_LT (std::min (d, 1.0f - d), 0.03f) << index << " at " << x << "," << y;
                                     ++checked;
                                 } });
        // At least a thousand pixels per colour must pass the hue check, so the test cannot pass
        // on an almost empty set.
        EXPECT_GT (checked, 1000) << index;
    }
}

TEST (ReelTint, TransparentAndBlackPixelsStayFinite)
{
    // Four pixels covering the edge cases: fully transparent, opaque black, an opaque coloured
    // one, and a partly transparent one.
    juce::Image fixture (juce::Image::ARGB, 4, 1, true, juce::SoftwareImageType());
    fixture.setPixelAt (0, 0, juce::Colours::transparentBlack);
    fixture.setPixelAt (1, 0, juce::Colours::black);
    fixture.setPixelAt (2, 0, juce::Colour (0xff9b5de5));
    fixture.setPixelAt (3, 0, juce::Colour (0x80808080));

    const auto tinted = tintReel (fixture, juce::Colour (tapePalette[5]));
    ASSERT_TRUE (tinted.isValid());
    EXPECT_EQ (tinted.getPixelAt (0, 0).getAlpha(), 0);
    // Black has no hue to replace, so it must come out as exactly opaque black rather than an
    // undefined colour.
    EXPECT_EQ (tinted.getPixelAt (1, 0).getARGB(), 0xff000000u) << "black stays black, no NaN";
    const auto coloured = tinted.getPixelAt (2, 0);
    EXPECT_NEAR (coloured.getHue(), juce::Colour (tapePalette[5]).getHue(), 0.02f);
    // The fourth pixel must come out with no saturation, the same rule as for grey in the artwork.
    EXPECT_EQ (saturationOf (tinted.getPixelAt (3, 0)), 0.0f);
}
