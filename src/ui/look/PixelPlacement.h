#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Drawing pictures onto the pixels a context draws into as plain copies.

    An image drawn through a context whose transform scales it or moves it by a fraction of a
    pixel is resampled pixel by pixel, which costs many times a plain copy; a view scaled by a
    component transform (a tape face on the strip) pays that for every picture on every frame.
    A view that knows how its own units fall on the pixels can instead render a picture once,
    exactly as it would land there, and copy it on each frame.

    Message thread only. */

/** How a component's units fall on the pixels of a context that paints it: `scale` pixels per
    unit, and `phase`, how far right of and below a pixel corner the component's origin lands, in
    pixels (0 ≤ phase < 1). Two placements are equal when a picture made for one lands exactly
    on the pixels of the other. */
struct PixelPlacement
{
    float scale = 1.0f;
    juce::Point<float> phase;

    /** A point in the component's units, in pixels from the corner before its origin. */
    [[nodiscard]] juce::Point<float> toPixels (juce::Point<float> units) const noexcept { return units * scale + phase; }

    /** The transform from the component's units to the pixels of an image that will be drawn
        with its top-left pixel at `corner` (pixels from the corner before the origin): what a
        Graphics on that image adds, so that what is drawn lands as it would on the context. */
    [[nodiscard]] juce::AffineTransform unitsToImage (juce::Point<int> corner) const noexcept
    {
        return juce::AffineTransform::scale (scale).translated (phase - corner.toFloat());
    }

    [[nodiscard]] bool operator== (const PixelPlacement& other) const noexcept
    {
        return juce::exactlyEqual (scale, other.scale) && juce::exactlyEqual (phase.x, other.phase.x)
               && juce::exactlyEqual (phase.y, other.phase.y);
    }
    [[nodiscard]] bool operator!= (const PixelPlacement& other) const noexcept { return ! operator== (other); }
};

/** While a glass panel draws what lies behind it into its capture, smaller than on screen: where
    the parent it captures lands on the capture's pixels, and how many of them a unit of the
    parent spans. A view drawn there can then place its pictures on those pixels as on a
    screen's and copy them, instead of resampling the screen's pictures on every capture. One
    is current from its construction to its destruction. Message thread only. */
class CaptureOrigin
{
public:
    CaptureOrigin (const juce::Component& capturedParent, juce::Point<float> parentOriginInPixels, float pixelsPerParentUnit) noexcept;
    ~CaptureOrigin();

    /** The capture being drawn, or nothing. */
    [[nodiscard]] static const CaptureOrigin* current() noexcept;

    const juce::Component& parent;
    const juce::Point<float> origin;
    const float pixelsPerUnit;

private:
    const CaptureOrigin* const previous;

    JUCE_DECLARE_NON_COPYABLE (CaptureOrigin)
};

/** Where the component lands on the pixels of a context that paints it as the framework does:
    from its top-level component (or any ancestor at whole pixels) down through positions and
    transforms that scale by the same amount both ways and move, at the context's density of one
    or more pixels per unit of the top-level component, or into the current capture of a parent
    of the component (CaptureOrigin). Nothing when a transform on the way turns, flips or
    stretches the component, or when the context draws any other reduced copy. */
[[nodiscard]] std::optional<PixelPlacement> pixelPlacementOf (const juce::Component& component, juce::Graphics& g);

/** Whether the context draws the component smaller than any screen shows it: into a glass
    panel's capture of what lies behind it, at a fraction of a pixel a unit. */
[[nodiscard]] bool drawsReducedCopy (const juce::Component& component, juce::Graphics& g);

/** A small view's picture for the contexts that draw it smaller than on screen (a glass panel's
    capture, taken many times a second while faces turn under it, and blurred at once): made at
    the size the view last had on screen whenever what it shows changed, and resampled, instead
    of laying out all its shapes and text again at a fraction of a pixel. `Key` is what the
    view's look depends on, compared with ==. Message thread only. */
template <typename Key>
class ReducedCopyPicture
{
public:
    /** Paints the view with `paintView` (which draws in the view's units), or, drawn reduced,
        from the picture. */
    template <typename Paint>
    void paint (const juce::Component& view, juce::Graphics& g, const Key& key, Paint&& paintView)
    {
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        if (! drawsReducedCopy (view, g))
        {
            screenScale = scale;
            paintView (g);
            return;
        }
        const auto width = juce::roundToInt ((float) view.getWidth() * screenScale);
        const auto height = juce::roundToInt ((float) view.getHeight() * screenScale);
        if (screenScale <= scale || width <= 0 || height <= 0)
        {
            paintView (g); // not on screen yet
            return;
        }
        if (! picture.isValid() || picture.getWidth() != width || picture.getHeight() != height || ! (key == madeFor))
        {
            picture = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
            juce::Graphics onPicture (picture);
            onPicture.addTransform (juce::AffineTransform::scale ((float) width / (float) view.getWidth(),
                                                                  (float) height / (float) view.getHeight()));
            paintView (onPicture);
            madeFor = key;
        }
        juce::Graphics::ScopedSaveState saved (g);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImage (picture, view.getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }

private:
    juce::Image picture;
    Key madeFor {};
    float screenScale = 0.0f;
};

/** Draws an image made for the placement (see unitsToImage) with its top-left pixel at `corner`:
    each of its pixels is blended onto one pixel of the context, with no resampling (a context
    with fewer pixels, as a glass panel's capture of what lies behind it, resamples it). The pixels
    that land in `leaveOut` (pixels from the corner before the origin, like `corner`) are left
    out: something else draws there. */
void drawOnPixels (juce::Graphics& g, const juce::Image& image, const PixelPlacement& placement, juce::Point<int> corner,
                   juce::Rectangle<int> leaveOut = {});

/** Draws an image stretched onto `area` (in the context's units) as drawImage with
    RectanglePlacement::stretchToFit does, but only the part of it the context's clip reaches and
    two of its pixels around that, which resampling may read: the renderer lays out the whole of
    the area it is given before it clips, and for a panel-sized picture under a reel-sized repaint
    that costs more than the copy. */
void drawImageWithinClip (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area);

/** An ARGB image for a picture that covers `area` (in the component's units) when drawn with the
    placement, and the corner to draw it at; the Graphics of `paint` draws in the component's
    units. */
struct PlacedPicture
{
    juce::Image image;
    juce::Point<int> corner;
};
template <typename Paint>
[[nodiscard]] PlacedPicture renderPlaced (const PixelPlacement& placement, juce::Rectangle<float> area, Paint&& paint)
{
    const auto topLeft = placement.toPixels (area.getTopLeft());
    const auto bottomRight = placement.toPixels (area.getBottomRight());
    const juce::Point<int> corner { (int) std::floor (topLeft.x), (int) std::floor (topLeft.y) };
    const auto width = juce::jmax (1, (int) std::ceil (bottomRight.x) - corner.x);
    const auto height = juce::jmax (1, (int) std::ceil (bottomRight.y) - corner.y);
    PlacedPicture picture { juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType()), corner };
    juce::Graphics g (picture.image);
    g.addTransform (placement.unitsToImage (corner));
    paint (g);
    return picture;
}
