#include "ui/shell/EditorBackground.h"

#include "ui/look/GlassImages.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <array>

namespace
{
struct Glow
{
    float x, y;   // centre, as fractions of the window's width and height
    float radius; // a fraction of the window's width
    float alpha;
    juce::Colour colour;
};

const std::array<Glow, 5> glows {
    Glow { 0.10f, 0.30f, 0.30f, 0.42f, Palette::accentLight },
    Glow { 0.50f, 0.22f, 0.26f, 0.38f, Palette::mauvePale },
    Glow { 0.86f, 0.42f, 0.30f, 0.30f, Palette::accent },
    Glow { 0.30f, 0.90f, 0.38f, 0.34f, Palette::mauve },
    Glow { 0.74f, 1.00f, 0.32f, 0.22f, Palette::accentLight },
};

constexpr double mistStop = 0.4;
constexpr double glowMidStop = 0.45; // the glow keeps this share of its alpha at this share of its radius
} // namespace

BackgroundCache& BackgroundCache::shared()
{
    static BackgroundCache cache;
    return cache;
}

juce::Image BackgroundCache::imageFor (int width, int height, float scale)
{
    scale = juce::jlimit (lowestScale, highestScale, scale);

    for (const auto& entry : cached)
        if (entry.x == 0 && entry.y == 0 && entry.width == width && entry.height == height && entry.scale >= scale)
            return entry.image;

    if ((int) cached.size() >= capacity)
        cached.erase (cached.begin());

    auto image = render (width, height, scale);
    ++renders;
    cached.erase (std::remove_if (cached.begin(), cached.end(), [&] (const Entry& entry)
                                  { return entry.x == 0 && entry.y == 0 && entry.width == width && entry.height == height; }),
                  cached.end());
    cached.push_back ({ 0, 0, width, height, scale, image });
    return image;
}

void BackgroundCache::clear()
{
    cached.clear();
    renders = 0;
}

void BackgroundCache::drawGlows (juce::Graphics& g, int width, int height)
{
    // In the context's own pixels: a radial gradient under a transform costs far more.
    const auto w = (float) width;
    const auto h = (float) height;
    for (const auto& glow : glows)
    {
        const juce::Point<float> centre { glow.x * w, glow.y * h };
        const auto radius = glow.radius * w;
        juce::ColourGradient gradient (ColourMaths::withOpacity (glow.colour, glow.alpha), centre,
                                       ColourMaths::withOpacity (glow.colour, 0.0f), centre.translated (radius, 0.0f), true);
        gradient.addColour (glowMidStop, ColourMaths::withOpacity (glow.colour, (float) glowMidStop * glow.alpha));
        g.setGradientFill (gradient);
        // Beyond its radius a glow is transparent: only the square around its circle is filled.
        g.fillRect (juce::Rectangle<float> (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius)
                        .getIntersection ({ 0.0f, 0.0f, w, h }));
    }
}

juce::Image BackgroundCache::render (int width, int height, float scale)
{
    const auto w = (float) width;
    const auto h = (float) height;
    // Opaque throughout: drawn from an image without alpha, each of the window's repaints
    // copies its pixels instead of blending them.
    juce::Image image (juce::Image::RGB, juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)), true);
    const auto pixelWidth = image.getWidth();
    const auto pixelHeight = image.getHeight();
    juce::Graphics g (image);

    // The paper gradient is vertical: one colour per row of pixels.
    juce::ColourGradient paper (Palette::paper, 0.0f, 0.0f, Palette::stone, 0.0f, h, false);
    paper.addColour (mistStop, Palette::mist);
    for (int row = 0; row < pixelHeight; ++row)
    {
        g.setColour (paper.getColourAtPosition (((double) row + 0.5) / (double) pixelHeight));
        g.fillRect (0, row, pixelWidth, 1);
    }

    // The grain, tiled from the top left at the image's own pixel scale.
    g.setTiledImageFill (grainAt (scale), 0, 0, 1.0f);
    g.fillRect (0, 0, pixelWidth, pixelHeight);

    drawGlows (g, pixelWidth, pixelHeight);
    return image;
}

juce::Image BackgroundCache::grainAt (float scale)
{
    // Made once per process, on the first rendering, and once per pixel scale after that.
    static const auto grain = makeGrainTexture();
    static std::vector<std::pair<float, juce::Image>> scaled;
    if (juce::exactlyEqual (scale, 1.0f))
        return grain;
    for (const auto& [s, image] : scaled)
        if (juce::exactlyEqual (s, scale))
            return image;

    const auto side = juce::jmax (1, juce::roundToInt ((float) grain.getWidth() * scale));
    juce::Image image (juce::Image::ARGB, side, side, true);
    {
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImage (grain, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    scaled.emplace_back (scale, image);
    return image;
}
