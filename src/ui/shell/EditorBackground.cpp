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

juce::Image BackgroundCache::render (int width, int height, float scale)
{
    // Made once per process, on the first rendering.
    static const auto grain = makeGrainTexture();

    const auto w = (float) width;
    const auto h = (float) height;
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (w * scale)), juce::jmax (1, juce::roundToInt (h * scale)), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    const juce::Rectangle<float> area { 0.0f, 0.0f, w, h };

    juce::ColourGradient paper (Palette::paper, 0.0f, 0.0f, Palette::stone, 0.0f, h, false);
    paper.addColour (mistStop, Palette::mist);
    g.setGradientFill (paper);
    g.fillRect (area);

    g.setTiledImageFill (grain, 0, 0, 1.0f);
    g.fillRect (area);

    for (const auto& glow : glows)
    {
        const juce::Point<float> centre { glow.x * w, glow.y * h };
        juce::ColourGradient gradient (ColourMaths::withOpacity (glow.colour, glow.alpha), centre,
                                       ColourMaths::withOpacity (glow.colour, 0.0f), centre.translated (glow.radius * w, 0.0f), true);
        gradient.addColour (glowMidStop, ColourMaths::withOpacity (glow.colour, (float) glowMidStop * glow.alpha));
        g.setGradientFill (gradient);
        g.fillRect (area);
    }
    return image;
}
