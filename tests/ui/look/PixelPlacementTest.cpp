/*
 * Checks two pixel-placement helpers against plain drawing. drawImageWithinClip must set exactly
 * the same pixels as a stretched drawImage of the whole image. The comparison covers every case of
 * density, clip and stretch at low and medium resampling, pixel by pixel over the whole target.
 * pixelPlacementOf must report a view's scale and phase only while a CaptureOrigin for the view's
 * parent exists, and only for views inside that parent.
 */
#include "ui/look/PixelPlacement.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
/** An opaque image of random pixels: any pixel taken from the wrong place shows. */
juce::Image noise (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    // A fixed seed gives the same noise on every run.
    juce::Random random (7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((std::uint32_t) random.nextInt() | 0xff000000u));
    return image;
}

struct ClipCase
{
    const char* name;
    float density;               // pixels of the context per unit
    juce::Rectangle<float> area; // where the image is stretched, in units
    juce::Rectangle<int> clip;   // in units
    // The image's own size: an area of 160 × 120 units at density 2 with a 320 × 240 image maps
    // one image pixel to one context pixel.
    int imageWidth, imageHeight;
};

/** What a context of the density shows after the draw, with the clip and quality given. */
template <typename Draw>
juce::Image drawn (const ClipCase& c, juce::Graphics::ResamplingQuality quality, Draw&& draw)
{
    // The target covers 200 × 150 units at the case's density and starts transparent, so a pixel
    // drawn outside the clip would also be counted.
    juce::Image target (juce::Image::ARGB, juce::roundToInt (200 * c.density), juce::roundToInt (150 * c.density), true,
                        juce::SoftwareImageType());
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (c.density));
    // The clip is given in units after the scale, so it lands on clip × density pixels.
    g.reduceClipRegion (c.clip);
    g.setImageResamplingQuality (quality);
    draw (g);
    return target;
}
} // namespace

TEST (DrawImageWithinClip, LandsTheSamePixelsAsTheWholeImageWhereverTheClipReaches)
{
    // In the last case the clip starts at (120, 100), past the area's end at (50, 42), so both
    // draws must leave the target empty.
    const ClipCase cases[] = {
        { "at its own pixels", 1.0f, { 10.0f, 12.0f, 160.0f, 120.0f }, { 40, 50, 30, 20 }, 160, 120 },
        { "at density 2, made for it", 2.0f, { 10.0f, 12.0f, 160.0f, 120.0f }, { 40, 50, 31, 17 }, 320, 240 },
        { "clip over an edge", 2.0f, { 10.0f, 12.0f, 160.0f, 120.0f }, { 0, 0, 25, 140 }, 320, 240 },
        { "drawn a quarter of its size", 1.0f, { 10.0f, 12.0f, 40.0f, 30.0f }, { 20, 20, 9, 7 }, 160, 120 },
        { "drawn stretched", 1.0f, { 10.5f, 12.25f, 170.0f, 125.0f }, { 60, 40, 13, 11 }, 160, 120 },
        { "clip missing it", 1.0f, { 10.0f, 12.0f, 40.0f, 30.0f }, { 120, 100, 10, 10 }, 160, 120 },
    };
    for (const auto& c : cases)
        for (const auto quality : { juce::Graphics::lowResamplingQuality, juce::Graphics::mediumResamplingQuality })
        {
            const auto image = noise (c.imageWidth, c.imageHeight);
            const auto whole = drawn (c, quality, [&] (juce::Graphics& g)
                                      { g.drawImage (image, c.area, juce::RectanglePlacement::stretchToFit); });
            const auto part = drawn (c, quality, [&] (juce::Graphics& g)
                                     { drawImageWithinClip (g, image, c.area); });
            int differing = 0;
            for (int y = 0; y < whole.getHeight(); ++y)
                for (int x = 0; x < whole.getWidth(); ++x)
                    differing += whole.getPixelAt (x, y) != part.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0) << c.name << ", quality " << (int) quality;
        }
}

// Inside a glass panel's capture of its parent, a view learns where it lands on the capture's
// pixels; in any other reduced copy it does not.
TEST (PixelPlacementInACapture, IsWhereTheCaptureDrawsTheView)
{
    juce::Component parent, view;
    parent.setSize (400, 300);
    parent.addAndMakeVisible (view);
    view.setBounds (13, 7, 40, 30);

    juce::Image capture (juce::Image::ARGB, 100, 75, true, juce::SoftwareImageType());
    juce::Graphics g (capture);
    // The capture shows the parent at a quarter of its size, shifted by (-2.25, -1.5); the next
    // transform then puts the view at (13, 7) within the parent.
    g.addTransform (juce::AffineTransform::scale (0.25f).translated (-2.25f, -1.5f));
    g.addTransform (juce::AffineTransform::translation (13.0f, 7.0f)); // as the framework paints the view
    // No CaptureOrigin exists yet, so there is no placement.
    EXPECT_FALSE (pixelPlacementOf (view, g).has_value());
    {
        // While origin exists, a view inside parent that is drawn into g gets a placement.
        const CaptureOrigin origin (parent, { -2.25f, -1.5f }, 0.25f);
        const auto placement = pixelPlacementOf (view, g);
        ASSERT_TRUE (placement.has_value());
        // The phase is the fractional part of the view's origin in capture pixels, so an x of 1.0
        // gives 0.
        EXPECT_FLOAT_EQ (placement->scale, 0.25f);
        EXPECT_FLOAT_EQ (placement->phase.x, 0.0f);  // -2.25 + 13 / 4
        EXPECT_FLOAT_EQ (placement->phase.y, 0.25f); // -1.5 + 7 / 4
        EXPECT_TRUE (drawsReducedCopy (view, g));

        juce::Component elsewhere;
        elsewhere.setSize (10, 10);
        EXPECT_FALSE (pixelPlacementOf (elsewhere, g).has_value()) << "not in the captured parent";
    }
    EXPECT_FALSE (pixelPlacementOf (view, g).has_value()) << "the capture is over";
}
