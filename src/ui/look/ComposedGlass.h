#pragma once

#include "ui/look/GlassPixels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

/** A glass panel's inner area as one picture at a pixel density: the backdrop and the sibling layer
    stretched over it as the renderer stretches images (bilinear), each clipped to the panel's
    rounded shape, and the veil on top. These are the pixels the renderer would draw from the
    layers one by one, so that painting the panel becomes a single image draw that needs no
    resampling.

    Only the four corner squares are left transparent: there the shape's anti-aliased edge lets
    what lies under the panel through between the layers, which one picture drawn over it cannot
    round the same way, so the panel draws those small squares layer by layer.

    The picture is remade only where an input changed: all of it for a new backdrop, size, density
    or veil; for a new sibling layer only the pixels that the changed part of the layer reaches.
    Message thread only. */
class ComposedGlass final
{
public:
    ComposedGlass() = default;

    /** The backdrop was captured again; its pixels may have been rewritten in place. */
    void backdropChanged() noexcept { backdropDirty = true; }

    /** The sibling layer was made again; its pixels may have been rewritten in place. */
    void siblingLayerChanged() noexcept { siblingsDirty = true; }

    /** The picture of a backdrop (as large as the inner area, in logical pixels) with a sibling
        layer stretched over the same area (an empty layer counts as transparent), at a density of
        1 to 3: a native ARGB image of the inner size times the density, rounded. Up to date when
        it returns; the same image object while the size and density stay. */
    [[nodiscard]] const juce::Image& pictureFor (const juce::Image& backdrop, const juce::Image& siblingLayer, float scale);

    /** The veil the last picture was made with. */
    [[nodiscard]] const juce::Image& getVeil() const noexcept { return veil; }

    /** True when the last picture is opaque wherever the shape covers a pixel fully (when the
        backdrop is), so that what lies under those pixels never shows. */
    [[nodiscard]] bool isOpaqueInside() const noexcept { return opaqueInside; }

    /** The corner squares of an inner area (at 0, 0) that the picture leaves out: as wide and high
        as the corner radius and a pixel, or half the area where it is smaller. */
    [[nodiscard]] static std::array<juce::Rectangle<int>, 4> cornerSquares (juce::Point<int> innerSize) noexcept;

private:
    void setGeometry (int innerWidth, int innerHeight, int siblingWidth, int siblingHeight, float scale);
    void stretchBackdrop (const juce::Image& backdrop);
    void compose (const juce::Image& backdrop, const juce::Image& siblingLayer, juce::Rectangle<int> area);
    [[nodiscard]] juce::Rectangle<int> changedArea (const juce::Image& siblingLayer) const;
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
    bool backdropDirty = true, siblingsDirty = true;
    bool opaqueInside = false;

    glasspixels::StretchAxis backdropColumns, backdropRows, siblingColumns, siblingRows;
    std::vector<std::uint8_t> stretchedBackdrop; // the backdrop at the picture's size (when stretched)
    std::vector<std::uint8_t> coverage;          // the shape's clip level of each pixel, 255 inside
    std::vector<int> fullFrom, fullTo;           // per row, the run of fully covered pixels
    juce::Rectangle<int> cornersLeftTop;         // in picture pixels: the top-left corner square
    juce::Point<int> cornersRightBottom;         // where the right and bottom corner squares begin
    std::vector<std::uint8_t> keptSiblings;      // the sibling layer the picture holds, to find changes
    std::vector<std::int16_t> halves;            // horizontal halves of two stretched rows
    int halvesRows[2] = { -1, -1 };              // the source rows they were made from
    std::vector<std::int16_t> transparentHalves; // the halves of a transparent row

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComposedGlass)
};
