#pragma once

#include "ui/look/GlassPixels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

/** The image work behind the window's look: the grain texture tiled over the background, the
    two filters a glass panel runs over what lies behind it (refractEdges, boxBlur), and the
    cached soft shadows and frosted veils.

    Message thread only: the two caches are process-wide and unsynchronised. Returned images are
    shared; callers draw them and never write into them. */

/** The corner radius of every glass panel's visible shape. */
inline constexpr float glassCorner = 18.0f;

/** Working memory of boxBlur, kept by its caller across calls: grown as needed, never shrunk. It
    holds a few rows, not the image: the blur streams down the image once. */
struct BlurScratch
{
    std::vector<std::uint8_t> rows; // two rings of horizontally blurred rows and one padded row
    std::vector<int> ringRows;      // the image row each ring slot holds
    glasspixels::BoxColumns firstColumns, secondColumns;
};

/** A 512 × 512 texture of faint light and dark streaks that tiles seamlessly both ways. The same
    pixels on every call; the window makes it once and keeps it. */
[[nodiscard]] juce::Image makeGrainTexture();

/** Writes into output a software ARGB image of the source's size: the source blurred by two
    rounds of a horizontal and a vertical box blur of window 2 radius + 1 (edges repeat their
    outermost pixel), each pass rounding to the nearest level. Cost does not depend on the radius.
    When output already holds a software ARGB image of that size that nothing else shares (output
    may be the source itself), the result is written into it; otherwise output gets a new image. */
void boxBlur (juce::Image& output, const juce::Image& source, BlurScratch& scratch, int radius);

/** Writes into output an ARGB image of the area's size in which pixels within band of the border
    of the rounded rectangle filling the area are pulled inward, like the edge of a lens, falling
    off with the square of the distance; deeper pixels are copied unchanged. Pixels outside the
    source are taken from its nearest edge. When reuse holds an image of the right size it is
    written in place (and output shares it); otherwise a new image is made and, when reuse is
    given, kept there. */
void refractEdges (juce::Image& output, const juce::Image& source, juce::Rectangle<float> area,
                   float cornerRadius, float band, juce::Image* reuse = nullptr);

/** Draws the soft black shadow of the rounded rectangle, blurred by blurRadius and moved by
    offset, at the given opacity, from the shadow cache at the context's pixel density. */
void drawPanelShadow (juce::Graphics& g, juce::Rectangle<float> rectangle, float cornerRadius,
                      int blurRadius, juce::Point<int> offset, float opacity);

/** The cached shadow picture of a rounded rectangle of the given logical size, with a margin of
    blurRadius + the larger offset component on every side. Entries match on size, corner, blur
    radius and offset; one made at a density at least as high serves the request. The opacity is
    used only when the picture is made. At most 12 entries; the least recently used goes first. */
[[nodiscard]] juce::Image shadowImageFor (juce::Point<int> size, float cornerRadius, float scale,
                                          int blurRadius, juce::Point<int> offset, float opacity);

/** The cached frosted veil of a glass panel's inner size (corner glassCorner): translucent white
    body, rims and edge lights. Matched as shadowImageFor; at most 12 entries. */
[[nodiscard]] juce::Image glassImageFor (juce::Point<int> size, float scale);

/** What the two caches hold, and a way to empty them: for tests and benchmarks. */
struct GlassCacheCounts
{
    int shadows = 0;
    int veils = 0;
};
[[nodiscard]] GlassCacheCounts glassCacheCounts();
void clearGlassCaches();
