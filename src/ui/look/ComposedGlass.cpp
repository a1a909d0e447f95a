/*
 * Builds a glass picture from a backdrop stretched to the picture's pixel density, an optional
 * sibling layer mixed over it and a veil on top, clipped to a rounded rectangle by a per-pixel
 * coverage mask. pictureFor rebuilds the geometry (sizes, stretch axes, coverage, layered areas)
 * when the scale or a layer's size changes, restretches the backdrop when it is dirty, then
 * composes the whole picture or only the pixels reached by sibling changes. siblingLayerChanged
 * diffs the sibling layer against a kept copy and queues the changed area, which the next
 * pictureFor consumes. Corner squares and edge strips, where the shape covers only in part, also
 * get their own backdrop and sibling images written during compose.
 */
#include "ui/look/ComposedGlass.h"

#include "ui/look/GlassImages.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Every reader below takes four bytes a pixel, so each input layer passes through here; an invalid
// or already ARGB image comes back as it is.
juce::Image asArgb (const juce::Image& image)
{
    return ! image.isValid() || image.getFormat() == juce::Image::ARGB ? image : image.convertedToFormat (juce::Image::ARGB);
}

/** Writes the clip level of every pixel of an edge table as the renderer applies it to an image
    drawn through it: a single pixel at its own level, a run at its level unless that is 254 or
    more, which the image fills treat as full. */
struct CoverageWriter
{
    std::uint8_t* mask;
    int width;
    std::uint8_t* row = nullptr;

    // The edge table calls this before the pixels of each row; the mask is row-major, so row y
    // starts at y * width.
    void setEdgeTableYPos (int y) noexcept { row = mask + (std::size_t) y * (std::size_t) width; }
    void handleEdgeTablePixel (int x, int level) noexcept { row[x] = (std::uint8_t) level; }
    void handleEdgeTablePixelFull (int x) noexcept { row[x] = 255; }
    void handleEdgeTableLine (int x, int count, int level) noexcept { std::memset (row + x, level < 0xfe ? level : 255, (std::size_t) count); }
    void handleEdgeTableLineFull (int x, int count) noexcept { std::memset (row + x, 255, (std::size_t) count); }
};

// ANDs all pixels' 32 bits together: the alpha byte of the result stays 255 only if every pixel's
// alpha is 255. An image without pixels leaves all bits set and counts as opaque.
bool isOpaque (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::uint32_t all = 0xffffffff;
    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = data.getLinePointer (y);
        for (int x = 0; x < data.width; ++x)
        {
            std::uint32_t pixel;
            // The copy reads the pixel as it lies in memory, and indexA picks the alpha byte in
            // that layout.
            std::memcpy (&pixel, row + 4 * x, 4);
            all &= pixel;
        }
    }
    return (all >> (8 * juce::PixelARGB::indexA) & 0xff) == 0xff;
}

/** The destination pixels [first, last] whose stretch samples any source pixel of [from, to]. */
juce::Range<int> reach (const glasspixels::StretchAxis& axis, int length, int from, int to)
{
    // first starts past the end and last before the start, so when no destination pixel samples
    // the range, last < first and an empty range comes back. Example: length 4, only pixels 1 and
    // 2 sample it: Range (1, 3).
    int first = length, last = -1;
    for (int i = 0; i < length; ++i)
        if (axis.second (i) >= from && axis.first (i) <= to)
        {
            first = juce::jmin (first, i);
            last = i;
        }
    return last < first ? juce::Range<int>() : juce::Range<int> (first, last + 1);
}
} // namespace

//==============================================================================
const juce::Image& ComposedGlass::pictureFor (const juce::Image& backdropImage, const juce::Image& siblingImage, float scale)
{
    const auto backdrop = asArgb (backdropImage);
    const auto siblings = asArgb (siblingImage);
    const auto siblingSizeNow = siblings.isValid() ? juce::Point<int> (siblings.getWidth(), siblings.getHeight()) : juce::Point<int>();

    auto whole = false;
    // Rebuilt with no picture yet, a new scale, a backdrop of another size or a sibling layer of
    // another size; siblingLayerChanged clears siblingSize to force this path.
    if (! picture.isValid() || ! juce::exactlyEqual (scale, pictureScale) || backdrop.getBounds() != inner || siblingSizeNow != siblingSize)
    {
        setGeometry (backdrop.getWidth(), backdrop.getHeight(), siblingSizeNow.x, siblingSizeNow.y, scale);
        // New geometry means new stretch axes, so the backdrop must be stretched again.
        backdropDirty = true;
    }

    // The veil is looked up once per size and density and then kept: the cache may hold it at
    // several densities and answer with any that is large enough.
    if (! veil.isValid())
    {
        // setGeometry cleared the veil, so each new geometry fetches its veil here, and a new veil
        // changes every pixel.
        veil = glassImageFor ({ inner.getWidth(), inner.getHeight() }, scale);
        resampledVeil = {};
        if (veil.getBounds() != picture.getBounds())
        {
            // The cache holds this veil at a higher density: draw it down as the renderer would.
            resampledVeil = juce::Image (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true, juce::SoftwareImageType());
            juce::Graphics g (resampledVeil);
            g.drawImage (veil, resampledVeil.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        }
        whole = true;
    }

    if (backdropDirty)
    {
        stretchBackdrop (backdrop);
        whole = true;
    }

    // A whole composition also stores the sibling layer as the base for later diffs.
    if (whole)
    {
        compose (backdrop, siblings, picture.getBounds());
        keepSiblings (siblings);
        ++wholeCompositions;
    }
    else if (! pendingSiblings.isEmpty())
    {
        // Only picture pixels that sample changed sibling pixels are recomposed; backdrop and veil
        // are unchanged on this path.
        compose (backdrop, siblings, pictureReach (pendingSiblings));
    }

    // Both are consumed, so the next call starts with nothing pending.
    backdropDirty = false;
    pendingSiblings = {};
    return picture;
}

//==============================================================================
void ComposedGlass::setGeometry (int innerWidth, int innerHeight, int siblingWidth, int siblingHeight, float scale)
{
    // Logical size times scale, rounded and at least one pixel. Example: 101 x 40 at 1.5 gives 152
    // x 60.
    const auto width = juce::jmax (1, juce::roundToInt ((float) innerWidth * scale));
    const auto height = juce::jmax (1, juce::roundToInt ((float) innerHeight * scale));
    // The format follows the last opaque check; stretchBackdrop reallocates the picture if that
    // check changes it.
    picture = juce::Image (opaquePicture ? juce::Image::RGB : juce::Image::ARGB, width, height, true, juce::NativeImageType());
    pictureScale = scale;
    inner = { 0, 0, innerWidth, innerHeight };
    siblingSize = { siblingWidth, siblingHeight };
    veil = {};

    backdropColumns.set (innerWidth, width, (double) scale);
    backdropRows.set (innerHeight, height, (double) scale);
    if (siblingWidth > 0 && siblingHeight > 0)
    {
        // The sibling layer may have its own density: a 200-wide layer over a 100-wide inner at
        // scale 1 is stretched by 0.5.
        siblingColumns.set (siblingWidth, width, (double) innerWidth / siblingWidth * scale);
        siblingRows.set (siblingHeight, height, (double) innerHeight / siblingHeight * scale);
    }
    // A fixed row of four -32768 values a pixel stands in for sibling rows when there is no
    // sibling layer; halves holds the two rows of the rowHalves cache.
    transparentHalves.assign ((std::size_t) width * 4, (std::int16_t) -32768);
    halves.resize ((std::size_t) width * 8);

    // The level at which the rounded shape covers each pixel, as a clip of that shape does.
    coverage.assign ((std::size_t) width * (std::size_t) height, 0);
    juce::Path shape;
    shape.addRoundedRectangle (0.0f, 0.0f, (float) innerWidth, (float) innerHeight, glassCorner);
    // Built in picture pixels through the scale, and clipped to the picture's bounds.
    const juce::EdgeTable table ({ 0, 0, width, height }, shape, juce::AffineTransform::scale (scale));
    CoverageWriter writer { coverage.data(), width };
    table.iterate (writer);

    // Needs the coverage filled above.
    findLayeredAreas (scale);
    rowBuffer.resize ((std::size_t) width * 4);

    // Per row, the first run of fully covered pixels, which compose hands over in one call.
    // Example: levels 0, 128, 255, 255, 200 give from 2, to 4; a row without a full pixel gives
    // from = to = width.
    fullFrom.assign ((std::size_t) height, 0);
    fullTo.assign ((std::size_t) height, 0);
    for (int y = 0; y < height; ++y)
    {
        const auto* row = coverage.data() + (std::size_t) y * (std::size_t) width;
        auto from = 0;
        while (from < width && row[from] != 255)
            ++from;
        auto to = from;
        while (to < width && row[to] == 255)
            ++to;
        fullFrom[(std::size_t) y] = from;
        fullTo[(std::size_t) y] = to;
    }
}

void ComposedGlass::findLayeredAreas (float scale)
{
    // Starts from one picture area over the whole inner and no layered parts, which stays the
    // result at fractional scales.
    layeredParts.clear();
    pictureAreas = { inner };
    pictureOpaqueAreas.clear();
    coveredOutsideLayers = false;
    const auto density = juce::roundToInt (scale);
    if (! juce::exactlyEqual (scale, (float) density))
        return; // logical areas would not fall on whole pixels

    const auto width = picture.getWidth();
    const auto height = picture.getHeight();
    const auto levelAt = [&] (int x, int y)
    { return coverage[(std::size_t) y * (std::size_t) width + (std::size_t) x]; };
    // Rounds a pixel count up to logical pixels: 3 pixels at density 2 give 2.
    const auto logical = [density] (int pixels)
    { return (pixels + density - 1) / density; };

    // Corner squares as wide and high as the corner radius and a pixel (at most half the area).
    const auto side = (int) std::ceil (glassCorner) + 1;
    const auto cornerWidth = juce::jmin (side, inner.getWidth() / 2);
    const auto cornerHeight = juce::jmin (side, inner.getHeight() / 2);

    // Between them, the edge strips whose pixels the shape covers only in part.
    auto left = 0, right = 0, top = 0, bottom = 0;
    // For each row between the corner squares, how far from the left and right edges pixels stay
    // below full; the deepest of all rows sets the strips' widths.
    for (int y = cornerHeight * density; y < height - cornerHeight * density; ++y)
    {
        auto from = 0, to = width;
        while (from < width && levelAt (from, y) != 255)
            ++from;
        while (to > from && levelAt (to - 1, y) != 255)
            --to;
        left = juce::jmax (left, from);
        right = juce::jmax (right, width - to);
    }
    for (int x = cornerWidth * density; x < width - cornerWidth * density; ++x)
    {
        auto from = 0, to = height;
        while (from < height && levelAt (x, from) != 255)
            ++from;
        while (to > from && levelAt (x, to - 1) != 255)
            --to;
        top = juce::jmax (top, from);
        bottom = juce::jmax (bottom, height - to);
    }
    left = logical (left), right = logical (right), top = logical (top), bottom = logical (bottom);

    const auto w = inner.getWidth(), h = inner.getHeight();
    // Up to eight parts (four corners, left and right strips, top and bottom strips), each with a
    // backdrop and a sibling image at the density; a strip of width 0 is dropped.
    for (const auto& area : { juce::Rectangle<int> { 0, 0, cornerWidth, cornerHeight }, { w - cornerWidth, 0, cornerWidth, cornerHeight }, { 0, h - cornerHeight, cornerWidth, cornerHeight }, { w - cornerWidth, h - cornerHeight, cornerWidth, cornerHeight }, { 0, cornerHeight, left, h - 2 * cornerHeight }, { w - right, cornerHeight, right, h - 2 * cornerHeight }, { cornerWidth, 0, w - 2 * cornerWidth, top }, { cornerWidth, h - bottom, w - 2 * cornerWidth, bottom } })
        if (! area.isEmpty())
            layeredParts.push_back ({ area, juce::Image (juce::Image::ARGB, area.getWidth() * density, area.getHeight() * density, true, juce::NativeImageType()),
                                      juce::Image (juce::Image::ARGB, area.getWidth() * density, area.getHeight() * density, true, juce::NativeImageType()) });

    // The picture covers the rest: the band between the side strips, and above and below it
    // the bands between the corner squares and the top and bottom strips.
    pictureAreas.clear();
    for (const auto& area : { juce::Rectangle<int> { left, cornerHeight, w - left - right, h - 2 * cornerHeight },
                              { cornerWidth, top, w - 2 * cornerWidth, cornerHeight - top },
                              { cornerWidth, h - cornerHeight, w - 2 * cornerWidth, cornerHeight - bottom } })
        if (! area.isEmpty())
            pictureAreas.push_back (area);

    // Is the shape's level full everywhere there?
    coveredOutsideLayers = true;
    // Stays true only if every pixel of every picture area is fully covered; with no picture areas
    // it stays true.
    for (const auto& area : pictureAreas)
        for (int y = area.getY() * density; y < area.getBottom() * density; ++y)
            for (int x = area.getX() * density; x < area.getRight() * density; ++x)
                coveredOutsideLayers = coveredOutsideLayers && levelAt (x, y) == 255;

    // Where the picture is surely opaque when its backdrop is: everything but the layered areas.
    if (left <= cornerWidth && right <= cornerWidth && top <= cornerHeight && bottom <= cornerHeight)
    {
        pictureOpaqueAreas.push_back ({ cornerWidth, top, w - 2 * cornerWidth, h - top - bottom });
        pictureOpaqueAreas.push_back ({ left, cornerHeight, w - left - right, h - 2 * cornerHeight });
    }
}

void ComposedGlass::stretchBackdrop (const juce::Image& backdrop)
{
    // Opaque wherever it is drawn (the corner squares are drawn apart), the picture needs no
    // alpha, and the renderer copies such a picture instead of blending it.
    opaquePicture = coveredOutsideLayers && isOpaque (backdrop);
    // The opaque areas are published only while the picture really is opaque.
    opaqueAreas = opaquePicture ? pictureOpaqueAreas : std::vector<juce::Rectangle<int>>();
    const auto format = opaquePicture ? juce::Image::RGB : juce::Image::ARGB;
    // A new image starts cleared; pictureFor always composes the whole picture after a stretch.
    if (picture.getFormat() != format)
        picture = juce::Image (format, picture.getWidth(), picture.getHeight(), true, juce::NativeImageType());

    const auto width = picture.getWidth();
    const auto height = picture.getHeight();
    // At scale 1 with matching size, compose reads the backdrop's own rows.
    if (width == inner.getWidth() && height == inner.getHeight())
    {
        stretchedBackdrop.clear(); // drawn as it is, pixel for pixel
        return;
    }

    stretchedBackdrop.resize ((std::size_t) width * (std::size_t) height * 4);
    const juce::Image::BitmapData in (backdrop, juce::Image::BitmapData::readOnly);
    // The cache may hold sibling rows from an earlier compose; backdrop rows must not be taken for
    // them.
    halvesRows[0] = halvesRows[1] = -1;
    for (int y = 0; y < height; ++y)
    {
        const auto first = backdropRows.first (y);
        const auto second = backdropRows.second (y);
        // Each row is fetched with the other as the one to keep, so loading lower never evicts
        // upper; neighbouring y mostly reuse both cached rows.
        const auto* upper = rowHalves (in, backdropColumns, first, second, 0, width);
        const auto* lower = rowHalves (in, backdropColumns, second, first, 0, width);
        glasspixels::mixRows (upper, lower, backdropRows.weight (y), stretchedBackdrop.data() + (std::size_t) y * (std::size_t) width * 4, width);
    }
}

// A two-slot cache of stretched rows keyed by source row. A miss overwrites the slot not holding
// keep: slots [5, 6], row 7, keep 6 writes slot 0. Only columns [from, to) of the row are
// stretched.
const std::int16_t* ComposedGlass::rowHalves (const juce::Image::BitmapData& source, const glasspixels::StretchAxis& columns,
                                              int row, int keep, int from, int to)
{
    const auto rowSize = (std::size_t) picture.getWidth() * 4;
    for (int slot = 0; slot < 2; ++slot)
        if (halvesRows[slot] == row)
            return halves.data() + (std::size_t) slot * rowSize;

    const auto slot = halvesRows[0] == keep ? 1 : 0;
    auto* out = halves.data() + (std::size_t) slot * rowSize;
    glasspixels::stretchRow (source.getLinePointer (row), out, columns, from, to);
    halvesRows[slot] = row;
    return out;
}

void ComposedGlass::compose (const juce::Image& backdrop, const juce::Image& siblingLayer, juce::Rectangle<int> area)
{
    const auto width = picture.getWidth();
    // This view covers only the area, so its lines start at the area's left column; the row
    // pointer is shifted back below so it indexes by picture x.
    const juce::Image::BitmapData out (picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData back (backdrop, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData top (resampledVeil.isValid() ? resampledVeil : veil, juce::Image::BitmapData::readOnly);
    const auto hasSiblings = siblingLayer.isValid();
    // Without siblings the backdrop is bound only to have a view; it is never read then.
    const juce::Image::BitmapData siblings (hasSiblings ? siblingLayer : backdrop, juce::Image::BitmapData::readOnly);
    // Rows cached earlier may come from the backdrop or cover other columns.
    halvesRows[0] = halvesRows[1] = -1;

    // The layered parts this area reaches, in picture pixels, to be written as well.
    struct Part
    {
        juce::Rectangle<int> pixels;
        std::unique_ptr<juce::Image::BitmapData> backdrop, siblings;
    };
    std::vector<Part> parts;
    const auto density = juce::roundToInt (pictureScale);
    // The BitmapData views sit behind pointers so the vector holds them without copying; they stay
    // open for every row of the loop.
    for (auto& part : layeredParts)
    {
        const auto pixels = part.area * density;
        const auto reached = pixels.getIntersection (area);
        if (! reached.isEmpty())
            parts.push_back ({ pixels, std::make_unique<juce::Image::BitmapData> (part.backdrop, juce::Image::BitmapData::readWrite),
                               std::make_unique<juce::Image::BitmapData> (part.siblings, juce::Image::BitmapData::readWrite) });
    }

    const auto left = area.getX();
    const auto right = area.getRight();
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        // An empty stretched backdrop means picture and inner have the same size.
        const auto* backdropRow = stretchedBackdrop.empty() ? back.getLinePointer (y)
                                                            : stretchedBackdrop.data() + (std::size_t) y * (std::size_t) width * 4;
        // Without siblings, both rows are the fixed row and the weight is 0.
        const std::int16_t* upper = transparentHalves.data();
        const std::int16_t* lower = upper;
        auto weight = 0;
        if (hasSiblings)
        {
            const auto first = siblingRows.first (y);
            const auto second = siblingRows.second (y);
            upper = rowHalves (siblings, siblingColumns, first, second, left, right);
            lower = rowHalves (siblings, siblingColumns, second, first, left, right);
            weight = siblingRows.weight (y);
        }
        const auto* veilRow = top.getLinePointer (y);
        // An opaque picture has three bytes a pixel: the row is made in four and packed after.
        auto* outRow = opaquePicture ? rowBuffer.data() : out.getLinePointer (y - area.getY()) - 4 * left;
        const auto* levels = coverage.data() + (std::size_t) y * (std::size_t) width;

        const auto pixel = [&] (int x)
        {
            const auto at = (std::size_t) x * 4;
            if (levels[x] == 255)
                glasspixels::composeRun (outRow + at, backdropRow + at, upper + at, lower + at, weight, veilRow + at, 1);
            else
                glasspixels::composeEdgePixel (outRow + at, backdropRow + at, upper + at, lower + at, weight, veilRow + at, levels[x]);
        };

        // The full run is clamped to the area; pixels on either side go one by one. Example: area
        // 10..50 and full run 4..40 give a run of 10..40, then 40..50 pixel by pixel.
        const auto runFrom = juce::jlimit (left, right, fullFrom[(std::size_t) y]);
        const auto runTo = juce::jlimit (runFrom, right, fullTo[(std::size_t) y]);
        for (int x = left; x < runFrom; ++x)
            pixel (x);
        if (runTo > runFrom)
        {
            const auto at = (std::size_t) runFrom * 4;
            glasspixels::composeRun (outRow + at, backdropRow + at, upper + at, lower + at, weight, veilRow + at, runTo - runFrom);
        }
        for (int x = runTo; x < right; ++x)
            pixel (x);

        if (opaquePicture)
            glasspixels::dropAlpha (outRow + 4 * left, out.getLinePointer (y - area.getY()), right - left);

        // Each reached layered part gets the same row's backdrop bytes and mixed sibling row,
        // clipped to the area's columns; neither veil nor coverage is applied there.
        for (const auto& part : parts)
        {
            const auto from = juce::jmax (left, part.pixels.getX());
            const auto to = juce::jmin (right, part.pixels.getRight());
            if (y < part.pixels.getY() || y >= part.pixels.getBottom() || from >= to)
                continue;
            const auto row = y - part.pixels.getY();
            const auto at = (std::size_t) from * 4;
            const auto partAt = (std::size_t) (from - part.pixels.getX()) * 4;
            std::memcpy (part.backdrop->getLinePointer (row) + partAt, backdropRow + at, (std::size_t) (to - from) * 4);
            glasspixels::mixRows (upper + at, lower + at, weight, part.siblings->getLinePointer (row) + partAt, to - from);
        }
    }
}

std::optional<juce::Rectangle<int>> ComposedGlass::siblingLayerChanged (const juce::Image& siblingImage)
{
    const auto siblings = asArgb (siblingImage);
    // A diff needs a picture, a sibling layer of the size in use and a kept copy of the same byte
    // count; otherwise nullopt, and the next picture is whole.
    if (! picture.isValid() || ! siblings.isValid() || juce::Point<int> (siblings.getWidth(), siblings.getHeight()) != siblingSize
        || keptSiblings.size() != (std::size_t) siblings.getWidth() * (std::size_t) siblings.getHeight() * 4)
    {
        siblingSize = {}; // the next picture is made whole
        return std::nullopt;
    }

    // Returns an empty rectangle when nothing changed; otherwise the logical area to repaint.
    const auto changed = changedPixels (siblings);
    if (changed.isEmpty())
        return juce::Rectangle<int>();
    // Changes from several calls add up until pictureFor consumes them.
    pendingSiblings = pendingSiblings.isEmpty() ? changed : pendingSiblings.getUnion (changed);
    keepSiblings (siblings);

    // The logical pixels that hold the picture's pixels reached.
    const auto pixels = pictureReach (changed);
    const auto scale = (double) pictureScale;
    // Floor and ceiling keep every logical pixel touched in part. Example: scale 1.5, picture
    // pixels 3..8 give 2..6, then 1..7 after expanding, clipped to inner.
    const auto left = (int) std::floor (pixels.getX() / scale);
    const auto top = (int) std::floor (pixels.getY() / scale);
    const auto right = (int) std::ceil (pixels.getRight() / scale);
    const auto bottom = (int) std::ceil (pixels.getBottom() / scale);
    // A pixel more each way: a paint at another density reaches its pixels from a little further.
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom).expanded (1).getIntersection (inner);
}

// Assumes the kept copy has this layer's size, which the caller checks. Whole rows are compared
// first, and only differing rows are scanned pixel by pixel for the columns.
juce::Rectangle<int> ComposedGlass::changedPixels (const juce::Image& siblingLayer) const
{
    const juce::Image::BitmapData data (siblingLayer, juce::Image::BitmapData::readOnly);
    const auto width = siblingLayer.getWidth();
    const auto rowBytes = (std::size_t) width * 4;
    auto top = -1, bottom = -1, left = width, right = -1;
    for (int y = 0; y < siblingLayer.getHeight(); ++y)
    {
        const auto* now = data.getLinePointer (y);
        const auto* before = keptSiblings.data() + (std::size_t) y * rowBytes;
        if (std::memcmp (now, before, rowBytes) == 0)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        for (int x = 0; x < width; ++x)
            if (std::memcmp (now + 4 * x, before + 4 * x, 4) != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
            }
    }
    if (top < 0)
        return {};
    // The bounding box of all differing pixels, with exclusive right and bottom.
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

juce::Rectangle<int> ComposedGlass::pictureReach (juce::Rectangle<int> siblingPixels) const
{
    // reach takes inclusive ends, hence the minus one.
    const auto columns = reach (siblingColumns, picture.getWidth(), siblingPixels.getX(), siblingPixels.getRight() - 1);
    const auto rows = reach (siblingRows, picture.getHeight(), siblingPixels.getY(), siblingPixels.getBottom() - 1);
    return { columns.getStart(), rows.getStart(), columns.getLength(), rows.getLength() };
}

void ComposedGlass::keepSiblings (const juce::Image& siblingLayer)
{
    if (! siblingLayer.isValid())
        return;
    const juce::Image::BitmapData data (siblingLayer, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (std::size_t) siblingLayer.getWidth() * 4;
    // Copied row by row, width * 4 bytes from each line pointer, so the copy is packed tightly
    // whatever the image's line stride and matches what changedPixels compares.
    keptSiblings.resize (rowBytes * (std::size_t) siblingLayer.getHeight());
    for (int y = 0; y < siblingLayer.getHeight(); ++y)
        std::memcpy (keptSiblings.data() + (std::size_t) y * rowBytes, data.getLinePointer (y), rowBytes);
}
