#pragma once

#include "ui/look/GlassPixels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>
#include <vector>

/** A glass panel's inner area as one picture at a pixel density: the backdrop and the sibling layer
    stretched over it as the renderer stretches images (bilinear), each clipped to the panel's
    rounded shape, and the veil on top. These are the pixels the renderer would draw from the
    layers one by one, so that painting the panel becomes a single image draw that needs no
    resampling.

    Two things one picture drawn over what lies under the panel cannot do as the layers did:
    where the shape's anti-aliased edge covers a pixel only in part, what lies under shows through
    between the layers, rounded at each. So at a whole-number density the picture is not drawn
    over the corner squares and any edge strip the shape does not cover fully (the layered areas):
    the panel draws those few pixels layer by layer. Where the rest of the picture is opaque (an
    opaque backdrop) it has no alpha channel, and the renderer copies it rather than blending it.
    At other densities the picture holds every pixel, its edges within a level or two.

    The picture is remade only where an input changed: all of it for a new backdrop, size, density
    or veil; for a new sibling layer only the pixels that the changed part of the layer reaches.
    Message thread only. */
class ComposedGlass final
{
public:
    ComposedGlass() = default;

    /** The backdrop was captured again; its pixels may have been rewritten in place. */
    void backdropChanged() noexcept { backdropDirty = true; }

    /** The sibling layer was made again; its pixels may have been rewritten in place. Returns
        the part of the inner area (logical pixels, at 0, 0) whose picture the new pixels change,
        empty when they are the pixels the picture already holds; nothing when that cannot be
        told yet (no picture, or a layer of another size): the whole picture is remade then. */
    [[nodiscard]] std::optional<juce::Rectangle<int>> siblingLayerChanged (const juce::Image& siblingLayer);

    /** The picture of a backdrop (as large as the inner area, in logical pixels) with a sibling
        layer stretched over the same area (an empty layer counts as transparent), at a density of
        1 to 3: a native image (RGB when opaque, else ARGB) of the inner size times the density,
        rounded. Up to date when it returns; drawn only over getPictureAreas(). */
    [[nodiscard]] const juce::Image& pictureFor (const juce::Image& backdrop, const juce::Image& siblingLayer, float scale);

    /** Whether a picture of an inner area of that logical size was made; the last one, as it
        was made, and its density. */
    [[nodiscard]] bool hasPictureOf (juce::Rectangle<int> innerArea) const noexcept
    {
        return picture.isValid() && inner.getWidth() == innerArea.getWidth() && inner.getHeight() == innerArea.getHeight();
    }
    [[nodiscard]] const juce::Image& getPicture() const noexcept { return picture; }
    [[nodiscard]] float getPictureScale() const noexcept { return pictureScale; }

    /** How many times the whole picture was made: for tests. */
    [[nodiscard]] std::int64_t getWholeCompositions() const noexcept { return wholeCompositions; }

    /** The veil the last picture was made with, at the picture's density (drawn down from the
        cached one where the cache held it at a higher density), so that drawing it stretched
        over the inner area copies its pixels. */
    [[nodiscard]] const juce::Image& getVeil() const noexcept { return resampledVeil.isValid() ? resampledVeil : veil; }

    /** A part of the inner area that the picture is not to be drawn over, with the backdrop and
        the sibling layer as stretched over it at the picture's density (not clipped to the shape):
        the panel draws those there one by one through the shape, then the veil. */
    struct LayeredPart
    {
        juce::Rectangle<int> area;      // logical pixels, in the inner area (at 0, 0)
        juce::Image backdrop, siblings; // native ARGB, the area's size at the density
    };

    /** The layered parts of the last picture. */
    [[nodiscard]] const std::vector<LayeredPart>& getLayeredParts() const noexcept { return layeredParts; }

    /** The parts of the inner area (logical pixels, at 0, 0) to draw the last picture over, at
        most three rectangles: all of it but the layered areas. */
    [[nodiscard]] const std::vector<juce::Rectangle<int>>& getPictureAreas() const noexcept { return pictureAreas; }

    /** The parts of the inner area (logical pixels, at 0, 0) where the last picture is opaque, so
        that what lies under them never shows; empty when it is opaque nowhere for sure. */
    [[nodiscard]] const std::vector<juce::Rectangle<int>>& getOpaqueAreas() const noexcept { return opaqueAreas; }

private:
    void setGeometry (int innerWidth, int innerHeight, int siblingWidth, int siblingHeight, float scale);
    void findLayeredAreas (float scale);
    void stretchBackdrop (const juce::Image& backdrop);
    void compose (const juce::Image& backdrop, const juce::Image& siblingLayer, juce::Rectangle<int> area);
    /** The sibling layer's pixels (left, top, right, bottom, inclusive) that differ from the
        kept ones; empty when none. */
    [[nodiscard]] juce::Rectangle<int> changedPixels (const juce::Image& siblingLayer) const;
    /** The picture's pixels that a stretch of the sibling layer's pixels reaches. */
    [[nodiscard]] juce::Rectangle<int> pictureReach (juce::Rectangle<int> siblingPixels) const;
    void keepSiblings (const juce::Image& siblingLayer);
    /** The horizontal halves of a source row for pixels [from, to), from a cache of two rows that
        keeps the row `keep` (rows are asked for in order, two at a time). */
    [[nodiscard]] const std::int16_t* rowHalves (const juce::Image::BitmapData& source, const glasspixels::StretchAxis& columns,
                                                 int row, int keep, int from, int to);

    juce::Image picture;
    juce::Image veil;             // the cached veil the picture was made with
    juce::Image resampledVeil;    // the veil at the picture's size, when the cache had a larger one
    juce::Rectangle<int> inner;   // logical inner size (at 0, 0)
    juce::Point<int> siblingSize; // size of the sibling layer the axes were made for
    float pictureScale = 0.0f;    // 0: no picture yet
    bool backdropDirty = true;
    juce::Rectangle<int> pendingSiblings; // sibling layer pixels changed since the picture was composed
    std::int64_t wholeCompositions = 0;
    std::vector<LayeredPart> layeredParts;
    std::vector<juce::Rectangle<int>> pictureAreas, opaqueAreas, pictureOpaqueAreas;
    bool coveredOutsideLayers = false; // the shape covers every other pixel fully
    bool opaquePicture = false;        // and the backdrop is opaque: an RGB picture

    glasspixels::StretchAxis backdropColumns, backdropRows, siblingColumns, siblingRows;
    std::vector<std::uint8_t> stretchedBackdrop; // the backdrop at the picture's size (when stretched)
    std::vector<std::uint8_t> coverage;          // the shape's clip level of each pixel, 255 inside
    std::vector<int> fullFrom, fullTo;           // per row, the run of fully covered pixels
    std::vector<std::uint8_t> rowBuffer;         // one row of four-byte pixels, packed into an RGB picture
    std::vector<std::uint8_t> keptSiblings;      // the sibling layer the picture holds, to find changes
    std::vector<std::int16_t> halves;            // horizontal halves of two stretched rows
    int halvesRows[2] = { -1, -1 };              // the source rows they were made from
    std::vector<std::int16_t> transparentHalves; // the halves of a transparent row

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComposedGlass)
};
