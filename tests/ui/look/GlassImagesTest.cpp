/*
 * Checks the pixel helpers behind the glass look against slow, readable reference versions and
 * pins down the caches that serve their images. The helpers build random premultiplied ARGB
 * images, flatten them to bytes, and recompute the box blur and the edge refraction pixel by
 * pixel, so each test can demand exact byte equality with the fast routines. The grain texture is
 * checked for repeatability and for seams where it wraps. The cache tests clear the shared glass
 * caches before and after each case and read their sizes through glassCacheCounts(). Images
 * compared with == or != are equal only when they share the same pixel data, which is how those
 * tests tell a cached image from one made again.
 */
#include "ui/look/GlassImages.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace
{
/** A software ARGB image of random premultiplied pixels (each colour byte at most its alpha). */
juce::Image randomImage (int width, int height, juce::int64 seed)
{
    // A software image, so that BitmapData gives direct pointers into memory the test can write.
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    juce::Random random (seed);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            auto* pixel = data.getPixelPointer (x, y);
            // Alpha is drawn first so that each colour byte can be drawn no higher than it, which
            // keeps the pixel premultiplied.
            const auto alpha = (std::uint8_t) random.nextInt (256);
            // This writes all four bytes, alpha included, and the next line then overwrites the
            // alpha slot with the drawn value.
            for (int c = 0; c < 4; ++c)
                pixel[c] = (std::uint8_t) random.nextInt (alpha + 1);
            pixel[juce::PixelARGB::indexA] = alpha;
        }
    return image;
}

std::vector<std::uint8_t> bytesOf (juce::Image image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* pixel = data.getPixelPointer (x, y);
            // Copies the four bytes of each pixel in row order, skipping any padding at the end of
            // a line, so two images of equal size compare byte for byte.
            bytes.insert (bytes.end(), pixel, pixel + 4);
        }
    return bytes;
}

std::array<std::uint8_t, 4> pixelBytes (juce::Image image, int x, int y)
{
    // A 1×1 BitmapData at (x, y) makes getPixelPointer (0, 0) point at that one pixel.
    const juce::Image::BitmapData data (image, x, y, 1, 1, juce::Image::BitmapData::readOnly);
    const auto* pixel = data.getPixelPointer (0, 0);
    return { pixel[0], pixel[1], pixel[2], pixel[3] };
}

/** The plain definition of the blur: each pass averages 2r + 1 neighbours along the pass (edges
    repeat), rounded to nearest; two rounds of horizontal then vertical. */
std::vector<std::uint8_t> referenceBlur (std::vector<std::uint8_t> bytes, int width, int height, int radius)
{
    const auto pass = [&] (bool horizontal)
    {
        // Each pass reads from the unchanged bytes and writes into a copy, so a value blurred
        // earlier in the same pass never feeds a later neighbour.
        auto out = bytes;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                {
                    int sum = 0;
                    for (int k = -radius; k <= radius; ++k)
                    {
                        // Clamping the index repeats the edge pixel. On a 1×1 image every
                        // neighbour is the pixel itself, so the average is that pixel again.
                        const auto sx = horizontal ? juce::jlimit (0, width - 1, x + k) : x;
                        const auto sy = horizontal ? y : juce::jlimit (0, height - 1, y + k);
                        sum += bytes[(std::size_t) ((sy * width + sx) * 4 + c)];
                    }
                    // Adding radius before dividing by the odd 2r + 1 rounds to nearest. With r =
                    // 2, a sum of 12 gives 14 / 5 = 2 and a sum of 13 gives 15 / 5 = 3. With r = 0
                    // the divisor is 1, so the pass copies.
                    out[(std::size_t) ((y * width + x) * 4 + c)] = (std::uint8_t) ((sum + radius) / (2 * radius + 1));
                }
        bytes = out;
    };
    // Four passes in the order horizontal, vertical, horizontal, vertical; the fast blur must
    // reproduce exactly this order and this rounding.
    pass (true);
    pass (false);
    pass (true);
    pass (false);
    return bytes;
}

/** The plain definition of the refraction, pixel by pixel: deeper than the band (and with the area
    inside the source) a pixel is copied; any other samples the source bilinearly at its centre
    pulled inward by band × (1 − distance / band)² along the normal of the rounded border. */
std::vector<std::uint8_t> referenceRefract (juce::Image source, juce::Rectangle<float> area, float corner, float band)
{
    const auto aw = area.getWidth(), ah = area.getHeight();
    // The output is the area rounded to whole pixels and never smaller than 1×1.
    const auto width = juce::jmax (1, juce::roundToInt (aw)), height = juce::jmax (1, juce::roundToInt (ah));
    const auto sw = source.getWidth(), sh = source.getHeight();
    // The corner radius cannot exceed half of either side. A 60×40 area with corner 30 gets radius
    // 20.
    const auto rad = juce::jmin (corner, aw / 2.0f, ah / 2.0f);
    // Pixels closer to the border than both the corner radius and the band may be displaced, so
    // the copied interior starts this many pixels in.
    const auto edge = (int) std::ceil (juce::jmax (rad, band));
    const auto ox = juce::roundToInt (area.getX()), oy = juce::roundToInt (area.getY());
    // A pixel is copied directly only when the rounded area lies wholly within the source;
    // otherwise every pixel goes through sampling and clamping.
    const auto inside = ox >= 0 && oy >= 0 && ox + width <= sw && oy + height <= sh;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
        {
            if (inside && i >= edge && i < height - edge && j >= edge && j < width - edge)
            {
                const auto p = pixelBytes (source, ox + j, oy + i);
                bytes.insert (bytes.end(), p.begin(), p.end());
                continue;
            }
            const auto px = (float) j + 0.5f, py = (float) i + 0.5f;
            // dx and dy are how far the pixel centre lies past the straight part of the rounded
            // rectangle on each axis. Both are positive only in a corner square.
            const auto dx = std::abs (px - aw / 2.0f) + rad - aw / 2.0f;
            const auto dy = std::abs (py - ah / 2.0f) + rad - ah / 2.0f;
            // These signs point toward the centre of the area, so the displacement pulls samples
            // inward.
            const auto sx = px < aw / 2.0f ? 1.0f : -1.0f, sy = py < ah / 2.0f ? 1.0f : -1.0f;
            juce::Point<float> normal { 0.0f, sy };
            // In a corner the normal points from the corner's centre through the pixel. Elsewhere
            // it is horizontal when the side edge is nearer (dy < dx), and vertical otherwise,
            // including on a tie.
            if (dx > 0.0f && dy > 0.0f)
                normal = { sx * dx / std::sqrt (dx * dx + dy * dy), sy * dy / std::sqrt (dx * dx + dy * dy) };
            else if (dy < dx)
                normal = { sx, 0.0f };
            // Depth inside the rounded rectangle: 0 on the border, growing inward, measured either
            // along the corner arc or to the nearest straight edge.
            const auto distance = rad - std::sqrt (juce::jmax (dx, 0.0f) * juce::jmax (dx, 0.0f) + juce::jmax (dy, 0.0f) * juce::jmax (dy, 0.0f))
                                  - juce::jmin (juce::jmax (dx, dy), 0.0f);
            auto point = juce::Point<float> (area.getX() + px, area.getY() + py);
            if (distance < band && band > 0.0f)
                point += normal * (band * (1.0f - juce::jmax (distance, 0.0f) / band) * (1.0f - juce::jmax (distance, 0.0f) / band));
            // The upper limit of size − 1.001 keeps the floor below the last column and row, so u0
            // + 1 normally stays in range. The jmin on the next lines covers 1-pixel sources.
            point = { juce::jlimit (0.0f, juce::jmax (0.0f, (float) sw - 1.001f), point.x), juce::jlimit (0.0f, juce::jmax (0.0f, (float) sh - 1.001f), point.y) };
            const auto u0 = (int) std::floor (point.x), v0 = (int) std::floor (point.y);
            const auto fx = point.x - (float) u0, fy = point.y - (float) v0;
            const auto u1 = juce::jmin (u0 + 1, sw - 1), v1 = juce::jmin (v0 + 1, sh - 1);
            const auto p00 = pixelBytes (source, u0, v0), p10 = pixelBytes (source, u1, v0);
            const auto p01 = pixelBytes (source, u0, v1), p11 = pixelBytes (source, u1, v1);
            for (int c = 0; c < 4; ++c)
            {
                const auto top = (float) p00[(size_t) c] + ((float) p10[(size_t) c] - (float) p00[(size_t) c]) * fx;
                const auto bottom = (float) p01[(size_t) c] + ((float) p11[(size_t) c] - (float) p01[(size_t) c]) * fx;
                // The interpolated value is truncated by the cast, not rounded; the fast routine
                // must truncate in the same way for the bytes to match.
                bytes.push_back ((std::uint8_t) (top + (bottom - top) * fy));
            }
        }
    return bytes;
}

/** Sum of byte differences between two columns (or rows) of an image. */
std::int64_t lineDifference (juce::Image image, int a, int b, bool columns)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::int64_t total = 0;
    const auto length = columns ? image.getHeight() : image.getWidth();
    for (int k = 0; k < length; ++k)
    {
        // The columns flag picks pixel (a, k) against (b, k); otherwise it picks pixel (k, a)
        // against (k, b), that is, two rows.
        const auto* first = columns ? data.getPixelPointer (a, k) : data.getPixelPointer (k, a);
        const auto* second = columns ? data.getPixelPointer (b, k) : data.getPixelPointer (k, b);
        for (int c = 0; c < 4; ++c)
            total += std::abs ((int) first[c] - (int) second[c]);
    }
    return total;
}

/** Difference between two rows seen at the scale of the long bands: each row summed in blocks
    of 32 pixels, so short streaks average out and long bands remain. */
std::int64_t bandDifference (juce::Image image, int a, int b)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::int64_t total = 0;
    // Blocks are taken in steps of 32 across the width. The only caller passes the 512-wide
    // texture, which is 16 whole blocks.
    for (int block = 0; block < image.getWidth(); block += 32)
        for (int c = 0; c < 4; ++c)
        {
            std::int64_t first = 0, second = 0;
            for (int x = block; x < block + 32; ++x)
            {
                first += data.getPixelPointer (x, a)[c];
                second += data.getPixelPointer (x, b)[c];
            }
            // Summing each channel over the block before differencing lets short streaks cancel
            // out, so only differences at the scale of whole bands count.
            total += std::abs (first - second);
        }
    return total;
}
} // namespace

//==============================================================================
TEST (GrainTexture, IsTheSameOnEveryCall)
{
    const auto first = makeGrainTexture();
    const auto second = makeGrainTexture();
    // The texture is 512×512 and, by the next two checks, identical on each call and not blank.
    ASSERT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, 512, 512));
    EXPECT_EQ (bytesOf (first), bytesOf (second));
    EXPECT_FALSE (uitest::paintedBounds (first).isEmpty());
}

TEST (GrainTexture, TilesWithoutASeamBothWays)
{
    const auto texture = makeGrainTexture();

    // Left and right: every streak runs on across the right edge into the left one, so the last
    // and the first column are neighbours like any two inside. A texture that did not wrap would
    // leave the left columns bare and the seam far above every inside difference.
    std::vector<std::int64_t> columns;
    for (int x = 0; x < 511; ++x)
        columns.push_back (lineDifference (texture, x, x + 1, true));
    std::sort (columns.begin(), columns.end());
    const auto columnSeam = lineDifference (texture, 511, 0, true);
    // columns holds 511 sorted neighbour differences, so index 255 is their median. The seam may
    // be at most twice that.
    EXPECT_LE (columnSeam, 2 * columns[columns.size() / 2]);

    // Top and bottom: rows are independent streaks except for the bands, which wrap; seen at the
    // bands' scale the seam must be a difference like those between rows inside. This catches a
    // gross break (bare or doubled rows at an edge); a missing wrap of a few bands stays within
    // the rows' own spread.
    std::vector<std::int64_t> rows;
    for (int y = 0; y < 511; ++y)
        rows.push_back (bandDifference (texture, y, y + 1));
    // The seam between the last and first row may be no larger than the largest difference between
    // two adjacent inside rows.
    EXPECT_LE (bandDifference (texture, 511, 0), *std::max_element (rows.begin(), rows.end()));
}

//==============================================================================
struct BlurCase
{
    // The image size and the blur radius for one parameterised case.
    int width, height, radius;
};

class BoxBlur : public testing::TestWithParam<BlurCase>
{
};

TEST_P (BoxBlur, MatchesThePlainDefinition)
{
    const auto& c = GetParam();
    // The seed is derived from the case, so each case gets fixed pixels. For 17×9 with radius 2 it
    // is 1000 + 17 × 31 + 2 = 1529.
    const auto source = randomImage (c.width, c.height, 1000 + c.width * 31 + c.radius);
    const auto expected = referenceBlur (bytesOf (source), c.width, c.height, c.radius);
    for (const auto wide : { true, false })
    {
        // Both the wide and the narrow vector paths must give identical bytes, so each is forced
        // in turn.
        glasspixels::allowWideVectors (wide);
        // A fresh scratch and an empty output for each path, so neither run can reuse buffers left
        // by the other.
        BlurScratch scratch;
        juce::Image output;
        boxBlur (output, source, scratch, c.radius);

        ASSERT_EQ (output.getBounds(), source.getBounds());
        EXPECT_EQ (output.getFormat(), juce::Image::ARGB);
        EXPECT_EQ (bytesOf (output), expected) << (wide ? "wide" : "narrow") << " vectors";
    }
    // The loop ends on the narrow path, so this sets the switch back to wide for the tests that
    // follow.
    glasspixels::allowWideVectors (true);
}

// The cases cover a radius larger than the image (1×1, radius 5), radius 0, one-row and narrow
// tall images, and a width of 203. Names come out as, for example, "17x9_radius2".
INSTANTIATE_TEST_SUITE_P (Sizes, BoxBlur,
                          testing::Values (BlurCase { 1, 1, 5 }, BlurCase { 7, 3, 0 }, BlurCase { 17, 9, 2 },
                                           BlurCase { 40, 25, 7 }, BlurCase { 5, 30, 12 }, BlurCase { 64, 1, 3 },
                                           BlurCase { 203, 21, 7 }),
                          [] (const auto& testCase)
                          { return std::to_string (testCase.param.width) + "x" + std::to_string (testCase.param.height) + "_radius" + std::to_string (testCase.param.radius); });

TEST (BoxBlurEdges, RadiusZeroCopiesAndOnePixelStaysForAnyRadius)
{
    BlurScratch scratch;
    const auto source = randomImage (23, 11, 7);
    juce::Image copy;
    boxBlur (copy, source, scratch, 0);
    EXPECT_EQ (bytesOf (copy), bytesOf (source));

    const auto dot = randomImage (1, 1, 9);
    for (const auto radius : { 1, 4, 30 })
    {
        juce::Image blurred;
        // For a single pixel with radius r, each pass sums (2r + 1) × v, and (sum + r) / (2r + 1)
        // gives back v, so any radius leaves it unchanged.
        boxBlur (blurred, dot, scratch, radius);
        EXPECT_EQ (bytesOf (blurred), bytesOf (dot)) << radius;
    }
}

TEST (BoxBlurEdges, ScratchAndImagesAreReusedAcrossSizesAndInPlace)
{
    BlurScratch scratch;
    juce::Image output;
    boxBlur (output, randomImage (300, 20, 3), scratch, 7);
    // The scratch size reached by the 300×20 image; the next blur, on a smaller image, must not
    // shrink it.
    const auto grown = scratch.rows.size();
    EXPECT_GT (grown, (std::size_t) 0);

    // A smaller image after a larger one: the scratch keeps its size and the result is right.
    const auto small = randomImage (6, 4, 4);
    boxBlur (output, small, scratch, 1);
    EXPECT_EQ (scratch.rows.size(), grown);
    EXPECT_EQ (bytesOf (output), referenceBlur (bytesOf (small), 6, 4, 1));

    // In place: the source's own pixels take the result.
    auto image = randomImage (33, 19, 5);
    const auto expected = referenceBlur (bytesOf (image), 33, 19, 3);
    const auto* pixels = image.getPixelData().get(); // not held: a holder would rule out writing in place
    boxBlur (image, image, scratch, 3);
    EXPECT_EQ (image.getPixelData().get(), pixels);
    EXPECT_EQ (bytesOf (image), expected);

    // An output image held elsewhere as well is left alone: the result comes in a new image.
    const auto held = output;
    const auto heldBytes = bytesOf (held);
    boxBlur (output, small, scratch, 2);
    EXPECT_NE (output.getPixelData(), held.getPixelData());
    EXPECT_EQ (bytesOf (held), heldBytes);
    EXPECT_EQ (bytesOf (output), referenceBlur (bytesOf (small), 6, 4, 2));
}

//==============================================================================
TEST (RefractEdges, LeavesTheInteriorUntouchedAndBendsTheBorder)
{
    const struct
    {
        juce::Rectangle<float> area;
        float corner, band;
    } cases[] = {
        { { 0.0f, 0.0f, 100.0f, 80.0f }, 18.0f, 16.0f },
        { { 10.0f, 5.0f, 70.0f, 60.0f }, 18.0f, 16.0f },
        { { 0.0f, 0.0f, 100.0f, 80.0f }, 4.5f, 4.0f },
        { { 3.0f, 2.0f, 60.0f, 40.0f }, 30.0f, 8.0f }, // corner wider than the band: the interior starts at the corner
    };
    const auto source = randomImage (100, 80, 42);
    for (const auto& c : cases)
    {
        juce::Image output;
        refractEdges (output, source, c.area, c.corner, c.band);
        const auto width = juce::roundToInt (c.area.getWidth());
        const auto height = juce::roundToInt (c.area.getHeight());
        ASSERT_EQ (output.getBounds(), juce::Rectangle<int> (0, 0, width, height));

        const auto radius = juce::jmin (c.corner, c.area.getWidth() / 2.0f, c.area.getHeight() / 2.0f);
        const auto edge = (int) std::ceil (juce::jmax (radius, c.band));
        const auto ox = juce::roundToInt (c.area.getX());
        const auto oy = juce::roundToInt (c.area.getY());
        int differentBorderPixels = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto interior = x >= edge && x < width - edge && y >= edge && y < height - edge;
                const auto same = pixelBytes (output, x, y) == pixelBytes (source, ox + x, oy + y);
                if (interior)
                    ASSERT_TRUE (same) << "interior pixel " << x << "," << y;
                else
                    differentBorderPixels += same ? 0 : 1;
            }
        // Requiring more changed pixels than width + height shows the displacement reaches beyond
        // a thin outline.
        EXPECT_GT (differentBorderPixels, (width + height)) << "the border band is displaced";
    }
}

TEST (RefractEdges, MatchesThePlainDefinition)
{
    const auto source = randomImage (120, 90, 77);
    const struct
    {
        juce::Rectangle<float> area;
        float corner, band;
    } cases[] = {
        { { 0.0f, 0.0f, 120.0f, 90.0f }, 18.0f, 16.0f },  // the backdrop's refraction
        { { 0.0f, 0.0f, 30.0f, 22.0f }, 4.5f, 4.0f },     // the sibling layer's, at a quarter
        { { 4.0f, 6.0f, 90.0f, 70.0f }, 4.0f, 10.0f },    // a band wider than the corner
        { { -7.0f, 3.0f, 100.0f, 95.0f }, 18.0f, 16.0f }, // reaching outside: every pixel sampled
        { { 10.3f, 5.7f, 70.6f, 50.2f }, 12.0f, 9.5f },   // fractional area
        { { 2.0f, 2.0f, 30.0f, 20.0f }, 18.0f, 16.0f },   // no pixel deeper than the band
        { { 0.0f, 0.0f, 1.0f, 1.0f }, 18.0f, 16.0f },
    };
    for (const auto& c : cases)
    {
        juce::Image output;
        refractEdges (output, source, c.area, c.corner, c.band);
        EXPECT_EQ (bytesOf (output), referenceRefract (source, c.area, c.corner, c.band)) << c.area.toString();
    }
}

TEST (RefractEdges, NoCornerAndNoBandCopiesTheArea)
{
    const auto source = randomImage (50, 40, 5);
    juce::Image output;
    // Corner 0 and band 0 give edge 0, and the area lies inside the source, so every pixel is
    // copied from (7 + x, 6 + y).
    refractEdges (output, source, { 7.0f, 6.0f, 30.0f, 20.0f }, 0.0f, 0.0f);
    ASSERT_EQ (output.getBounds(), juce::Rectangle<int> (0, 0, 30, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ (pixelBytes (output, x, y), pixelBytes (source, 7 + x, 6 + y)) << x << "," << y;
}

TEST (RefractEdges, AnAreaReachingOutsideTakesTheSourcesEdgePixels)
{
    // Left five columns one colour, right five another: samples clamped to either edge land there.
    juce::Image source (juce::Image::ARGB, 20, 20, true, juce::SoftwareImageType());
    {
        juce::Graphics g (source);
        // The gradient is solid red up to x = 5 and solid blue from x = 15, so columns 0–4 and
        // 15–19 are each one colour.
        g.setGradientFill (juce::ColourGradient::horizontal (juce::Colours::red, 5.0f, juce::Colours::blue, 15.0f));
        g.fillAll();
    }
    juce::Image output;
    // Band 0 means no displacement, and the area lies partly outside the source, so every pixel is
    // sampled. For j < 10, x = −10 + j + 0.5 is negative and clamps to 0. For j ≥ 31, x is at
    // least 21.5 and clamps near 19, where columns 18 and 19 are both blue, so interpolation still
    // gives the edge colour.
    refractEdges (output, source, { -10.0f, 0.0f, 40.0f, 20.0f }, 0.0f, 0.0f);
    ASSERT_EQ (output.getWidth(), 40);
    for (int y = 0; y < 20; ++y)
    {
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ (output.getPixelAt (x, y).getARGB(), source.getPixelAt (0, y).getARGB()) << x << "," << y;
        for (int x = 31; x < 40; ++x)
            EXPECT_EQ (output.getPixelAt (x, y).getARGB(), source.getPixelAt (19, y).getARGB()) << x << "," << y;
    }
}

TEST (RefractEdges, WritesIntoAReusableImageOfTheRightSize)
{
    const auto source = randomImage (40, 30, 11);
    const juce::Rectangle<float> area { 0.0f, 0.0f, 40.0f, 30.0f };

    juce::Image reuse (juce::Image::ARGB, 40, 30, true, juce::SoftwareImageType());
    const auto reusedPixels = reuse.getPixelData();
    juce::Image output;
    // The reuse image is 40×30 like the output, so the result is written into its pixels instead
    // of a new image.
    refractEdges (output, source, area, 6.0f, 5.0f, &reuse);
    EXPECT_EQ (output.getPixelData(), reusedPixels);
    EXPECT_EQ (reuse.getPixelData(), reusedPixels);

    juce::Image fresh;
    refractEdges (fresh, source, area, 6.0f, 5.0f);
    EXPECT_EQ (bytesOf (output), bytesOf (fresh));

    juce::Image wrongSize (juce::Image::ARGB, 10, 10, true, juce::SoftwareImageType());
    // A reuse image of the wrong size is replaced by a newly made image of the right size, and
    // output shares that new image.
    refractEdges (output, source, area, 6.0f, 5.0f, &wrongSize);
    EXPECT_EQ (wrongSize.getWidth(), 40) << "a new image is kept in the reuse slot";
    EXPECT_EQ (output.getPixelData(), wrongSize.getPixelData());
}

//==============================================================================
class GlassCaches : public testing::Test
{
protected:
    // Clearing both before and after each test makes the cache counts start at zero and keeps
    // cached images from reaching other tests.
    void SetUp() override { clearGlassCaches(); }
    void TearDown() override { clearGlassCaches(); }
};

TEST_F (GlassCaches, ShadowsAreSizedWithTheirMarginAtTheirDensity)
{
    const auto image = shadowImageFor ({ 100, 50 }, 18.0f, 2.0f, 30, { 0, 10 }, 0.24f);
    // Margin 30 + 10 on each side, at scale 2.
    EXPECT_EQ (image.getWidth(), 360);
    EXPECT_EQ (image.getHeight(), 260);

    const auto veil = glassImageFor ({ 320, 116 }, 1.5f);
    // The veil has no margin: 320 × 1.5 = 480 and 116 × 1.5 = 174.
    EXPECT_EQ (veil.getWidth(), 480);
    EXPECT_EQ (veil.getHeight(), 174);
}

TEST_F (GlassCaches, AHigherDensityServesALowerOneButNotTheOtherWay)
{
    const auto atTwo = shadowImageFor ({ 80, 40 }, 10.0f, 2.0f, 8, { 0, 4 }, 0.2f);
    // The image made at scale 2 is returned for the request at scale 1, so the cache still holds
    // one shadow.
    EXPECT_EQ (shadowImageFor ({ 80, 40 }, 10.0f, 1.0f, 8, { 0, 4 }, 0.2f), atTwo);
    EXPECT_EQ (glassCacheCounts().shadows, 1);

    clearGlassCaches();
    const auto atOne = shadowImageFor ({ 80, 40 }, 10.0f, 1.0f, 8, { 0, 4 }, 0.2f);
    // An image made at scale 1 cannot serve scale 2, so a second one is made and both stay cached.
    EXPECT_NE (shadowImageFor ({ 80, 40 }, 10.0f, 2.0f, 8, { 0, 4 }, 0.2f), atOne);
    EXPECT_EQ (glassCacheCounts().shadows, 2);

    const auto veilAtTwo = glassImageFor ({ 200, 100 }, 2.0f);
    EXPECT_EQ (glassImageFor ({ 200, 100 }, 1.0f), veilAtTwo);
    EXPECT_NE (glassImageFor ({ 200, 100 }, 3.0f), veilAtTwo);
}

TEST_F (GlassCaches, ShadowsAreKeyedByShapeBlurAndOffsetButNotOpacity)
{
    const auto first = shadowImageFor ({ 80, 40 }, 10.0f, 1.0f, 8, { 0, 4 }, 0.2f);
    EXPECT_EQ (shadowImageFor ({ 80, 40 }, 10.0f, 1.0f, 8, { 0, 4 }, 0.9f), first) << "the first one made serves";

    const struct
    {
        juce::Point<int> size;
        float corner;
        int blur;
        juce::Point<int> offset;
    } others[] = {
        { { 81, 40 }, 10.0f, 8, { 0, 4 } },
        { { 80, 41 }, 10.0f, 8, { 0, 4 } },
        { { 80, 40 }, 11.0f, 8, { 0, 4 } },
        { { 80, 40 }, 10.0f, 9, { 0, 4 } },
        { { 80, 40 }, 10.0f, 8, { 1, 4 } },
        { { 80, 40 }, 10.0f, 8, { 0, 5 } },
    };
    for (const auto& other : others)
        EXPECT_NE (shadowImageFor (other.size, other.corner, 1.0f, other.blur, other.offset, 0.2f), first);
    // The first shadow plus the six differing ones gives 7 entries; the request with opacity 0.9
    // added none.
    EXPECT_EQ (glassCacheCounts().shadows, 7);
}

TEST_F (GlassCaches, HoldTwelveAndDropTheLeastRecentlyUsed)
{
    std::vector<juce::Image> veils;
    for (int k = 0; k < 12; ++k)
        veils.push_back (glassImageFor ({ 100 + k, 50 }, 1.0f));
    // Veils of widths 100 to 111 fill the cache to its limit of 12.
    EXPECT_EQ (glassCacheCounts().veils, 12);

    // Using the oldest makes the second the least recently used: the thirteenth size drops it.
    EXPECT_EQ (glassImageFor ({ 100, 50 }, 1.0f), veils[0]);
    (void) glassImageFor ({ 200, 50 }, 1.0f);
    EXPECT_EQ (glassCacheCounts().veils, 12);
    EXPECT_EQ (glassImageFor ({ 100, 50 }, 1.0f), veils[0]);
    EXPECT_EQ (glassImageFor ({ 111, 50 }, 1.0f), veils[11]);
    // Width 101 was evicted by width 200, so the image returned now has different pixel data.
    EXPECT_NE (glassImageFor ({ 101, 50 }, 1.0f), veils[1]) << "evicted, so made again";

    for (int k = 0; k < 13; ++k)
        (void) shadowImageFor ({ 60 + k, 30 }, 10.0f, 1.0f, 8, { 0, 4 }, 0.2f);
    // Thirteen distinct shadow sizes leave only 12 in the cache.
    EXPECT_EQ (glassCacheCounts().shadows, 12);
}

TEST_F (GlassCaches, APanelShadowFallsBelowItsShape)
{
    const juce::Rectangle<float> shape { 60.0f, 60.0f, 100.0f, 60.0f };
    // The shape spans x 60–160 and y 60–120, with blur 8 and offset (0, 4).
    const auto image = uitest::paintImage (220, 220, [&] (juce::Graphics& g)
                                           { drawPanelShadow (g, shape, 10.0f, 8, { 0, 4 }, 0.2f); });

    // Row 124 lies 4 pixels below the shape, inside the offset shadow. Row 56 lies 4 pixels above
    // it, where the downward offset leaves less shadow.
    const auto below = image.getPixelAt (110, 124).getAlpha();
    const auto above = image.getPixelAt (110, 56).getAlpha();
    EXPECT_GT (below, 0);
    EXPECT_GT (below, above);
    // Opacity 0.2 of 255 is about 51, with a tolerance of 3.
    EXPECT_NEAR ((int) image.getPixelAt (110, 90).getAlpha(), 51, 3) << "20 % black under the shape";
    // Row 140 is 20 pixels below the shape, past the reach of blur 8 plus offset 4, so it is 12
    // beyond that and fully clear.
    EXPECT_EQ (image.getPixelAt (110, 140).getAlpha(), 0) << "nothing beyond blur radius and offset";
    EXPECT_EQ (image.getPixelAt (110, 90).getRed(), 0);
}
