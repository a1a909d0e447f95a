/*
 * Makes the images glass panels are drawn from: a tiling grain texture, a two-round box blur
 * streamed through ring buffers, an edge refraction that pulls samples inward near a rounded
 * border, and cached drop-shadow and veil images. Shadows and veils each live in a process-wide
 * list of at most twelve entries, oldest use first. A hit is moved to the end. A miss drops the
 * front entry when the list is full, then draws and appends a new one. An entry serves any request
 * for the same geometry at its density or a lower one. The blur and the refraction write into a
 * caller's image, reusing it when its format and size allow.
 */
#include "ui/look/GlassImages.h"

#include "ui/look/Palette.h"
#include "ui/look/PixelPlacement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace ColourMaths;

namespace
{
// Side of the square grain texture, and the period at which its streaks wrap.
constexpr int grainSize = 512;
constexpr juce::int64 grainSeed = 10182117; // 0x9B5DE5, the accent colour
constexpr int grainBands = 220;
// Most entries each cache list holds.
constexpr std::size_t cacheCapacity = 12;

int nearest (double value)
{
    // Rounds halves away from zero: 2.5 gives 3, −2.5 gives −3.
    return (int) std::lround (value);
}

//==============================================================================
/** Two rounds of a horizontal and a vertical box pass, streamed down the image once: a row is
    blurred across as it is first needed, the column sums run down rings of such rows, and each
    finished row is written out as soon as its window has passed, which is after every input row
    it depends on has been read. So the output may be the input itself. */
class StreamingBoxBlur
{
public:
    StreamingBoxBlur (const juce::Image::BitmapData& source, const juce::Image::BitmapData& target,
                      BlurScratch& memory, int radius)
        : in (source), out (target), scratch (memory), divide (radius), r (radius),
          width (source.width), height (source.height), rowBytes ((std::size_t) source.width * 4),
          ringSize (2 * radius + 2)
    {
        // Scratch layout: two rings of ringSize blurred rows, then one row with r + 1 margin
        // pixels on each side. For radius 2 and width 100: ringSize 6, rowBytes 400, so 2 × 6 ×
        // 400 + 106 × 4 = 5224 bytes.
        const auto paddedBytes = (std::size_t) (width + 2 * (r + 1)) * 4;
        const auto needed = 2 * (std::size_t) ringSize * rowBytes + paddedBytes;
        // The scratch only grows, so a BlurScratch reused across calls keeps its memory.
        if (scratch.rows.size() < needed)
            scratch.rows.resize (needed, 0);
        // Marks every slot empty, since an earlier run leaves row numbers in it that would
        // otherwise be taken for cached rows.
        scratch.ringRows.assign (2 * (std::size_t) ringSize, -1);

        firstRing = scratch.rows.data();
        secondRing = firstRing + (std::size_t) ringSize * rowBytes;
        // Points past the left margin, so the edge copies at negative offsets down to −(r + 1)
        // pixels stay inside the buffer.
        padded = secondRing + (std::size_t) ringSize * rowBytes + (std::size_t) (r + 1) * 4;
    }

    void run()
    {
        // Seeds the vertical window with rows −r … r; clampRow turns the negative ones into row 0,
        // so the top edge row counts r + 1 times.
        scratch.firstColumns.start ((int) rowBytes, divide);
        for (int k = -r; k <= r; ++k)
            scratch.firstColumns.add (firstPassRow (k));

        // The second vertical pass is seeded the same way, from rows that have had a vertical pass
        // and a second pass across.
        scratch.secondColumns.start ((int) rowBytes, divide);
        for (int k = -r; k <= r; ++k)
            scratch.secondColumns.add (thirdPassRow (k));

        for (int y = 0; y < height; ++y)
        {
            // Past the last row the window need not move: the same row in and out.
            const auto* added = thirdPassRow (y + 1 < height ? y + r + 1 : y);
            const auto* removed = thirdPassRow (y + 1 < height ? y - r : y);
            // Each step gets the row entering the window (y + r + 1) and the row leaving it (y −
            // r).
            scratch.secondColumns.emitAndStep (out.getLinePointer (y), added, removed);
        }
    }

private:
    // Rows past either end repeat the edge row, which is how the blur extends the image beyond its
    // borders.
    int clampRow (int y) const noexcept { return juce::jlimit (0, height - 1, y); }

    /** Repeats the padded row's edge pixels into its margins. */
    void padRow() noexcept
    {
        // For r = 2 this writes three copies of pixel 0 to the left of the row, and three copies
        // of the last pixel to its right.
        for (int k = 1; k <= r + 1; ++k)
        {
            std::memcpy (padded - 4 * k, padded, 4);
            std::memcpy (padded + 4 * (width - 1 + k), padded + 4 * (width - 1), 4);
        }
    }

    /** Input row y blurred across (the first pass), from the first ring. */
    const std::uint8_t* firstPassRow (int y)
    {
        y = clampRow (y);
        // A row lives in slot y % ringSize. At most 2r + 2 rows are in use at once, so a slot is
        // not overwritten while its row is still needed.
        const auto slot = y % ringSize;
        auto* row = firstRing + (std::size_t) slot * rowBytes;
        // The horizontal pass runs at most once per input row while that row stays in its slot.
        if (scratch.ringRows[(std::size_t) slot] != y)
        {
            std::memcpy (padded, in.getLinePointer (y), rowBytes);
            padRow();
            glasspixels::boxRow (padded, row, width, divide);
            scratch.ringRows[(std::size_t) slot] = y;
        }
        return row;
    }

    /** Row y after the second (vertical) pass blurred across again (the third pass), from the
        second ring; the second pass runs on until it has made row y. */
    const std::uint8_t* thirdPassRow (int y)
    {
        y = clampRow (y);
        const auto slot = y % ringSize;
        // Runs the vertical pass forward until row y is in its slot. nextSecondPassRow only
        // increases, so each vertical-pass row is made once per run.
        while (scratch.ringRows[(std::size_t) (ringSize + slot)] != y)
        {
            const auto next = nextSecondPassRow++;
            // Both first-pass rows must be fetched before emitAndStep writes into padded, because
            // fetching one reuses padded to blur an input row.
            const auto* added = firstPassRow (next + 1 < height ? next + r + 1 : next);
            const auto* removed = firstPassRow (next + 1 < height ? next - r : next);
            // The vertical-pass result goes into padded so it can be edge-padded and blurred
            // across into the second ring.
            scratch.firstColumns.emitAndStep (padded, added, removed);
            padRow();
            const auto nextSlot = next % ringSize;
            glasspixels::boxRow (padded, secondRing + (std::size_t) nextSlot * rowBytes, width, divide);
            scratch.ringRows[(std::size_t) (ringSize + nextSlot)] = next;
        }
        return secondRing + (std::size_t) slot * rowBytes;
    }

    const juce::Image::BitmapData& in;
    const juce::Image::BitmapData& out;
    BlurScratch& scratch;
    const glasspixels::BoxDivider divide;
    const int r, width, height;
    const std::size_t rowBytes;
    const int ringSize; // rows y − r … y + r + 1 are in use at once
    std::uint8_t* firstRing = nullptr;
    std::uint8_t* secondRing = nullptr;
    std::uint8_t* padded = nullptr; // pixel 0 of a row with r + 1 pixels of margin each side
    // Next row the vertical pass will make. The seeding asks for clamped row 0 first, so counting
    // starts there.
    int nextSecondPassRow = 0;
};

juce::Image asArgb (const juce::Image& image)
{
    // Converts only when needed; an ARGB source is passed through as it is.
    return image.getFormat() == juce::Image::ARGB ? image : image.convertedToFormat (juce::Image::ARGB);
}

/** True when the image is a software ARGB image of that size that nothing else refers to, so that
    writing into it changes no picture anyone else holds. */
bool ownedSoftwareArgb (const juce::Image& image, int width, int height)
{
    return image.isValid() && image.getReferenceCount() == 1 && image.getFormat() == juce::Image::ARGB
           && image.getWidth() == width && image.getHeight() == height
           && image.getPixelData()->createType()->getTypeID() == juce::SoftwareImageType().getTypeID();
}

//==============================================================================
struct ShadowEntry
{
    // The cache key: logical size, corner, blur and offset, plus the density the image was drawn
    // at.
    int width = 0;
    int height = 0;
    float corner = 0.0f;
    float scale = 1.0f;
    int blurRadius = 0;
    juce::Point<int> offset;
    juce::Image image;
};

struct VeilEntry
{
    int width = 0;
    int height = 0;
    float corner = glassCorner;
    float scale = 1.0f;
    juce::Image image;
};

/** The process-wide caches, oldest entry first. Message thread only. */
struct GlassCaches
{
    std::vector<ShadowEntry> shadows;
    std::vector<VeilEntry> veils;

    static GlassCaches& get()
    {
        // Made on first use and kept for the life of the process.
        static GlassCaches caches;
        return caches;
    }
};

/** Moves entry `found` to the end of the list (most recently used) and returns its image. */
template <typename Entry>
juce::Image touch (std::vector<Entry>& entries, typename std::vector<Entry>::iterator found)
{
    // Keeps the order of the others. With A B C and a hit on A, the list becomes B C A.
    std::rotate (found, found + 1, entries.end());
    return entries.back().image;
}

template <typename Entry>
void makeRoomFor (std::vector<Entry>& entries)
{
    // Drops the least recently used entry once twelve are held, so the list is again at most
    // twelve after the new push.
    if (entries.size() >= cacheCapacity)
        entries.erase (entries.begin());
}

juce::Image newCanvas (double width, double height)
{
    // Rounded, at least one pixel each way, and cleared to transparent.
    return { juce::Image::ARGB, juce::jmax (1, nearest (width)), juce::jmax (1, nearest (height)), true, juce::NativeImageType() };
}
} // namespace

//==============================================================================
juce::Image makeGrainTexture()
{
    juce::Image texture (juce::Image::ARGB, grainSize, grainSize, true, juce::NativeImageType());
    juce::Graphics g (texture);
    // A fixed seed, so every call produces the same texture.
    juce::Random random (grainSeed);

    // Every streak is drawn twice, 512 px apart, and rows wrap, so the texture tiles seamlessly.
    const auto drawWrapped = [&] (int x, int y, int length)
    {
        g.fillRect (x, y, length, 1);
        g.fillRect (x - grainSize, y, length, 1);
    };

    // Fine streaks along every row.
    for (int y = 0; y < grainSize; ++y)
    {
        // Each row starts at a random x below 512 and lays streaks until x reaches 1024. x %
        // grainSize folds the second lap back into the texture.
        auto x = random.nextInt (grainSize);
        while (x < 2 * grainSize)
        {
            // Streaks are 20 to 179 pixels long, with alpha 0.015 to 0.055, separated by gaps of 0
            // to 23 pixels.
            const auto length = 20 + random.nextInt (160);
            const auto alpha = 0.015f + 0.04f * random.nextFloat();
            const auto colour = random.nextBool() ? Palette::white : Palette::ink;
            g.setColour (colour.withAlpha (alpha));
            // A streak at x = 500 of length 40 is drawn over 500…540, clipped at 512, and again
            // over −12…28, so its end reappears at the left edge.
            drawWrapped (x % grainSize, y, length);
            x += length + random.nextInt (24);
        }
    }

    // Broader bands of a few rows.
    for (int band = 0; band < grainBands; ++band)
    {
        const auto x = random.nextInt (grainSize);
        const auto y0 = random.nextInt (grainSize);
        // Bands are 120 to 519 pixels long and 3 to 12 rows tall, with alpha 0.03 to 0.08. Their
        // rows wrap through the modulo.
        const auto length = 120 + random.nextInt (400);
        const auto rows = 3 + random.nextInt (10);
        const auto colour = random.nextBool() ? Palette::white : Palette::ink;
        const auto alpha = 0.03f + 0.05f * random.nextFloat();
        g.setColour (colour.withAlpha (alpha));
        for (int r = 0; r < rows; ++r)
            drawWrapped (x, (y0 + r) % grainSize, length);
    }

    return texture;
}

//==============================================================================
void boxBlur (juce::Image& output, const juce::Image& source, BlurScratch& scratch, int radius)
{
    // An invalid source leaves the output empty.
    if (! source.isValid())
    {
        output = {};
        return;
    }

    // A negative radius is treated as zero, which copies the source.
    radius = juce::jmax (0, radius);
    jassert (radius < 2048); // sums of a window stay below 2^32 / 2^8
    const auto width = source.getWidth();
    const auto height = source.getHeight();
    // Writes into the output only when no one else holds its pixels. Otherwise a fresh software
    // image is made, so no picture held elsewhere changes.
    auto target = ownedSoftwareArgb (output, width, height) ? output : juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    const auto argb = asArgb (source);

    {
        // Both accesses end at the closing brace, before target is handed out.
        const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData out (target, juce::Image::BitmapData::readWrite);
        if (radius > 0)
            StreamingBoxBlur (in, out, scratch, radius).run();
        else if (in.data != out.data)
            for (int y = 0; y < height; ++y)
                std::memcpy (out.getLinePointer (y), in.getLinePointer (y), (std::size_t) width * 4);
    }
    output = target;
}

//==============================================================================
void refractEdges (juce::Image& output, const juce::Image& source, juce::Rectangle<float> area,
                   float cornerRadius, float band, juce::Image* reuse)
{
    const auto aw = area.getWidth();
    const auto ah = area.getHeight();
    // The output is the area's rounded size, at least 1 × 1.
    const auto width = juce::jmax (1, nearest (aw));
    const auto height = juce::jmax (1, nearest (ah));
    const auto argb = asArgb (source);

    juce::Image target;
    // A reused image is not cleared: the loop below writes every pixel of it.
    if (reuse != nullptr && reuse->isValid() && reuse->getFormat() == juce::Image::ARGB
        && reuse->getWidth() == width && reuse->getHeight() == height)
    {
        target = *reuse;
    }
    else
    {
        target = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        if (reuse != nullptr)
            *reuse = target;
    }

    // The corner radius is capped at half the smaller side. A 100 × 40 area with corner 30 gets
    // 20.
    const auto radius = juce::jmin (cornerRadius, aw / 2.0f, ah / 2.0f);
    // For radius 12 and band 8.5, edge is 12.
    const auto edge = (int) std::ceil (juce::jmax (radius, band)); // the interior starts this far in
    const auto sourceX = nearest (area.getX());
    const auto sourceY = nearest (area.getY());
    const auto sourceWidth = argb.getWidth();
    const auto sourceHeight = argb.getHeight();
    // When the rounded area lies wholly within the source, unshifted interior rows can be copied
    // straight across.
    const auto inside = sourceX >= 0 && sourceY >= 0 && sourceX + width <= sourceWidth && sourceY + height <= sourceHeight;
    // Keeps the floor of a clamped coordinate one short of the last pixel. For width 200 the limit
    // is 198.999, giving taps 198 and 199.
    const auto maxX = juce::jmax (0.0f, (float) sourceWidth - 1.001f);
    const auto maxY = juce::jmax (0.0f, (float) sourceHeight - 1.001f);

    const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (target, juce::Image::BitmapData::writeOnly);

    /** Where output pixel (i, j) samples the source, clamped to it. */
    const auto samplePoint = [&] (int i, int j)
    {
        const auto px = (float) j + 0.5f;
        const auto py = (float) i + 0.5f;
        // For aw = 100, radius 10 and px = 95.5: |95.5 − 50| + 10 − 50 = 5.5.
        const auto dx = std::abs (px - aw / 2.0f) + radius - aw / 2.0f; // > 0 within radius of a vertical edge
        const auto dy = std::abs (py - ah / 2.0f) + radius - ah / 2.0f; // > 0 within radius of a horizontal edge
        const auto sx = px < aw / 2.0f ? 1.0f : -1.0f;
        const auto sy = py < ah / 2.0f ? 1.0f : -1.0f;

        juce::Point<float> normal;
        // Inside a corner square the normal points from the corner circle's centre toward the
        // pixel. Elsewhere it is the axis of the nearer edge, signed toward the middle.
        if (dx > 0.0f && dy > 0.0f)
        {
            const auto length = std::sqrt (dx * dx + dy * dy);
            normal = { sx * dx / length, sy * dy / length };
        }
        else if (dy < dx)
        {
            normal = { sx, 0.0f };
        }
        else
        {
            normal = { 0.0f, sy };
        }

        const auto outsideX = juce::jmax (dx, 0.0f);
        const auto outsideY = juce::jmax (dy, 0.0f);
        // The pixel's distance in from the rounded outline. For aw = 100, radius 10 and px = 5.5
        // at mid height: dx = 4.5, so the distance is 10 − 4.5 − 0 = 5.5, the gap to the left
        // edge.
        const auto distance = radius - std::sqrt (outsideX * outsideX + outsideY * outsideY) - juce::jmin (juce::jmax (dx, dy), 0.0f);

        auto point = juce::Point<float> (area.getX() + px, area.getY() + py);
        // Within the band the sample shifts inward by band × falloff². With band 8 and distance
        // 5.5, falloff is 0.3125 and the shift is about 0.78 pixels. At the outline the shift is
        // the full band.
        if (distance < band && band > 0.0f)
        {
            const auto falloff = 1.0f - juce::jmax (distance, 0.0f) / band;
            point += normal * (band * falloff * falloff);
        }
        return juce::Point<float> (juce::jlimit (0.0f, maxX, point.x), juce::jlimit (0.0f, maxY, point.y));
    };

    /** The two source pixels a sample coordinate falls between, and its weight between them. */
    struct Tap
    {
        int first = 0, second = 0;
        float weight = 0.0f;
    };
    const auto tapAt = [] (float position, int size)
    {
        const auto first = (int) std::floor (position);
        // The right-hand neighbour is clamped to the last pixel, and the weight is the fractional
        // part.
        return Tap { first, juce::jmin (first + 1, size - 1), position - (float) first };
    };

    const auto sample = [&] (const Tap& across, const Tap& down, std::uint8_t* destination)
    {
        glasspixels::sampleBilinear (in.getPixelPointer (across.first, down.first), in.getPixelPointer (across.second, down.first),
                                     in.getPixelPointer (across.first, down.second), in.getPixelPointer (across.second, down.second),
                                     across.weight, down.weight, destination);
    };
    const auto samplePixel = [&] (int i, int j, std::uint8_t* destination)
    {
        const auto point = samplePoint (i, j);
        sample (tapAt (point.x, sourceWidth), tapAt (point.y, sourceHeight), destination);
    };

    // Away from the corner squares a sample moves only across the nearest edge: its x depends on
    // the column alone and its y on the row alone (the same values, bit for bit, as worked out for
    // each pixel), so they are worked out once per column and per row.
    const auto hasMiddle = width > 2 * edge && height > 2 * edge;
    std::vector<Tap> columnTaps, rowTaps;
    if (hasMiddle)
    {
        columnTaps.resize ((std::size_t) width);
        rowTaps.resize ((std::size_t) height);
        for (int j = 0; j < width; ++j)
            columnTaps[(std::size_t) j] = tapAt (samplePoint (edge, j).x, sourceWidth);
        for (int i = 0; i < height; ++i)
            rowTaps[(std::size_t) i] = tapAt (samplePoint (i, edge).y, sourceHeight);
    }

    for (int i = 0; i < height; ++i)
    {
        auto* row = out.getLinePointer (i);
        if (! hasMiddle)
        {
            for (int j = 0; j < width; ++j)
                samplePixel (i, j, row + (std::size_t) j * 4);
            continue;
        }

        const auto& down = rowTaps[(std::size_t) i];
        // The top and bottom edge rows can shift on both axes, so each of their edge pixels is
        // sampled in full.
        const auto bandRow = i < edge || i >= height - edge;
        // Fills the left and right edge columns together, mirrored.
        for (int j = 0; j < edge; ++j)
        {
            if (bandRow)
            {
                samplePixel (i, j, row + (std::size_t) j * 4);
                samplePixel (i, width - 1 - j, row + (std::size_t) (width - 1 - j) * 4);
            }
            else
            {
                sample (columnTaps[(std::size_t) j], down, row + (std::size_t) j * 4);
                sample (columnTaps[(std::size_t) (width - 1 - j)], down, row + (std::size_t) (width - 1 - j) * 4);
            }
        }

        if (inside && ! bandRow)
        {
            // Deeper than the band nothing moves: copy the whole interior run.
            std::memcpy (row + (std::size_t) edge * 4, in.getPixelPointer (sourceX + edge, sourceY + i), (std::size_t) (width - 2 * edge) * 4);
            continue;
        }
        // Reached for band rows, or when the area reaches past the source; the taps then clamp to
        // it.
        for (int j = edge; j < width - edge; ++j)
            sample (columnTaps[(std::size_t) j], down, row + (std::size_t) j * 4);
    }

    output = target;
}

//==============================================================================
void drawPanelShadow (juce::Graphics& g, juce::Rectangle<float> rectangle, float cornerRadius,
                      int blurRadius, juce::Point<int> offset, float opacity)
{
    // Draws at the context's physical density, clamped to 1–3.
    const auto scale = juce::jlimit (1.0f, 3.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The whole pixels covering the rectangle. For x from 10.4 to 50.2 the width is 51 − 10 = 41.
    const juce::Point<int> size { (int) std::ceil (rectangle.getRight()) - (int) std::floor (rectangle.getX()),
                                  (int) std::ceil (rectangle.getBottom()) - (int) std::floor (rectangle.getY()) };
    const auto image = shadowImageFor (size, cornerRadius, scale, blurRadius, offset, opacity);
    // The same margin the image was drawn with, so the image maps onto the rectangle grown by pad.
    // Blur 12 with offset (0, 4) gives pad 16.
    const auto pad = (float) (blurRadius + juce::jmax (std::abs (offset.x), std::abs (offset.y)));

    juce::Graphics::ScopedSaveState state (g);
    // The opacity is already in the shadow's colour, so it is not applied a second time.
    g.setOpacity (1.0f);
    drawImageWithinClip (g, image, rectangle.expanded (pad));
}

juce::Image shadowImageFor (juce::Point<int> size, float cornerRadius, float scale,
                            int blurRadius, juce::Point<int> offset, float opacity)
{
    auto& entries = GlassCaches::get().shadows;
    // A hit needs equal geometry and a cached density at least the one asked for, so one dense
    // image serves lower densities too.
    const auto found = std::find_if (entries.begin(), entries.end(), [&] (const ShadowEntry& entry)
                                     { return entry.width == size.x && entry.height == size.y && juce::exactlyEqual (entry.corner, cornerRadius)
                                              && entry.blurRadius == blurRadius && entry.offset == offset && entry.scale >= scale; });
    if (found != entries.end())
        return touch (entries, found);

    makeRoomFor (entries);

    const auto pad = (float) (blurRadius + juce::jmax (std::abs (offset.x), std::abs (offset.y)));
    // Size plus pad on each side, times the density. Size 200 × 100, pad 16 and scale 2 give 464 ×
    // 264.
    auto image = newCanvas (((float) size.x + 2.0f * pad) * scale, ((float) size.y + 2.0f * pad) * scale);
    {
        juce::Graphics g (image);
        // From here on everything is drawn in logical units.
        g.addTransform (juce::AffineTransform::scale (scale));
        juce::Path shape;
        shape.addRoundedRectangle (pad, pad, (float) size.x, (float) size.y, cornerRadius);
        const auto colour = withOpacity (juce::Colours::black, opacity);
        // With no blur the shape is filled once, moved by the offset.
        if (blurRadius > 0)
        {
            juce::DropShadow (colour, blurRadius, offset).drawForPath (g, shape);
        }
        else
        {
            g.setColour (colour);
            g.fillPath (shape, juce::AffineTransform::translation (offset.toFloat()));
        }
    }

    // Appended at the end, as the most recently used entry.
    entries.push_back ({ size.x, size.y, cornerRadius, scale, blurRadius, offset, image });
    return image;
}

juce::Image glassImageFor (juce::Point<int> size, float scale)
{
    auto& entries = GlassCaches::get().veils;
    const auto found = std::find_if (entries.begin(), entries.end(), [&] (const VeilEntry& entry)
                                     { return entry.width == size.x && entry.height == size.y && juce::exactlyEqual (entry.corner, glassCorner) && entry.scale >= scale; });
    if (found != entries.end())
        return touch (entries, found);

    makeRoomFor (entries);

    const auto w = (float) size.x;
    const auto h = (float) size.y;
    auto image = newCanvas (w * scale, h * scale);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));

        juce::Path body;
        body.addRoundedRectangle (0.0f, 0.0f, w, h, glassCorner);
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (body);
            // The body is filled with a vertical white gradient, clipped to the rounded shape.
            g.setGradientFill (juce::ColourGradient::vertical (withAlphaByte (Palette::white, 0x99), 0.0f,
                                                               withAlphaByte (Palette::white, 0x85), h));
            g.fillRect (0.0f, 0.0f, w, h);
        }

        // Outer rim, inner rim, then a light along the top edge and a fainter one along the bottom.
        g.setColour (withAlphaByte (Palette::ink, 0x1f));
        g.strokePath (body, juce::PathStrokeType (1.0f));

        g.setColour (withAlphaByte (Palette::white, 0x4c));
        g.drawRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), glassCorner - 1.0f, 1.0f);

        const juce::Rectangle<float> lightEdge { 1.25f, 1.25f, juce::jmax (0.0f, w - 2.5f), juce::jmax (0.0f, h - 2.5f) };
        // The top light fades to nothing 21.6 logical pixels down. The bottom light rises over the
        // last 18.
        g.setGradientFill (juce::ColourGradient::vertical (withAlphaByte (Palette::white, 0xd9), 0.0f,
                                                           withAlphaByte (Palette::white, 0), 21.6f));
        g.drawRoundedRectangle (lightEdge, glassCorner - 1.25f, 1.5f);
        g.setGradientFill (juce::ColourGradient::vertical (withAlphaByte (Palette::white, 0), h - 18.0f,
                                                           withAlphaByte (Palette::white, 0x2e), h));
        g.drawRoundedRectangle (lightEdge, glassCorner - 1.25f, 1.0f);
    }

    // Stored under the density it was drawn at, which is the density asked for.
    entries.push_back ({ size.x, size.y, glassCorner, scale, image });
    return image;
}

GlassCacheCounts glassCacheCounts()
{
    const auto& caches = GlassCaches::get();
    return { (int) caches.shadows.size(), (int) caches.veils.size() };
}

void clearGlassCaches()
{
    // Only the cache's own references go; juce::Image is reference-counted, so images already
    // handed out keep their pixels.
    auto& caches = GlassCaches::get();
    caches.shadows.clear();
    caches.veils.clear();
}
