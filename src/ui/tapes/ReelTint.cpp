/*
 * Recolours the embedded reel picture and keeps the copies a face draws. tintReel first measures
 * the mean saturation of the reel's opaque, coloured pixels. It then rebuilds every pixel in HSV
 * with the target's hue and a saturation scaled by target over mean. reelPictureFor keeps one
 * tinted copy per palette index in a process-wide array, filled on first request and emptied only
 * by clearTintedReels. resampledPicture keeps a separate, bounded queue of scaled copies keyed by
 * the source's pixel data and the size.
 */
#include "ui/tapes/ReelTint.h"

#include "ui/look/EmbeddedAssets.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

namespace
{
constexpr float colouredAbove = 0.2f; // a pixel counts towards the mean saturation above this
constexpr float defaultMeanSaturation = 0.5f;
constexpr float smallestMeanSaturation = 0.05f;
constexpr float shadingKept = 0.35f; // how far saturated parts are brightened, at most

/** (max − min) / max of the channels; 0 for black, so no pixel divides by zero. */
float saturationOf (float r, float g, float b)
{
    const auto high = std::max ({ r, g, b });
    return high > 0.0f ? (high - std::min ({ r, g, b })) / high : 0.0f;
}

struct Resampled
{
    // Identifies the source by its pixel data object, compared by address and not kept alive by
    // the entry.
    const juce::ImagePixelData* source = nullptr;
    int width = 0;
    int height = 0;
    juce::Image image;
};

constexpr std::size_t maxResampled = 32; // twelve reel colours and the shell, at a few sizes

std::array<juce::Image, tapePalette.size()>& tintedReels()
{
    static std::array<juce::Image, tapePalette.size()> reels;
    return reels;
}
} // namespace

juce::Image tintReel (const juce::Image& reel, juce::Colour target)
{
    if (! reel.isValid())
        return {};

    const juce::Image source = reel.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData in (source, juce::Image::BitmapData::readOnly);
    const auto width = source.getWidth();
    const auto height = source.getHeight();

    // The mean saturation of the coloured, mostly opaque parts: what the target's saturation
    // stands for.
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto c = in.getPixelColour (x, y); // unpremultiplied
            // Half-transparent and fainter pixels are left out, so soft edges do not pull the mean
            // down.
            if (c.getFloatAlpha() <= 0.5f)
                continue;
            const auto s = saturationOf (c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue());
            if (s > colouredAbove)
            {
                sum += s;
                ++count;
            }
        }
    // A reel with no pixel above 0.2 saturation falls back to 0.5.
    const auto mean = count > 0 ? (float) (sum / count) : defaultMeanSaturation;

    const auto targetSaturation = saturationOf (target.getFloatRed(), target.getFloatGreen(), target.getFloatBlue());
    // A grey target has saturation 0, so every output saturation below becomes 0 and the hue does
    // not matter.
    const auto hue = targetSaturation > 0.0f ? target.getHue() : 0.0f;

    juce::Image result (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto c = in.getPixelColour (x, y);
            const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
            const auto s = saturationOf (r, g, b);
            const auto v = std::max ({ r, g, b });
            // For s = 0.4, a target of 0.8 and a mean of 0.5, this gives 0.64. The 0.05 floor
            // keeps a nearly grey reel from blowing saturations up to 1.
            const auto saturation = juce::jlimit (0.0f, 1.0f, s * targetSaturation / std::max (mean, smallestMeanSaturation));
            // The exponent runs from 1 for grey pixels (brightness unchanged) down to 0.65 once s
            // reaches 0.5. So v = 0.5 on a saturated part becomes about 0.64.
            const auto brightness = juce::jlimit (0.0f, 1.0f, std::pow (v, 1.0f - shadingKept * std::min (2.0f * s, 1.0f)));
            out.setPixelColour (x, y, juce::Colour::fromHSV (hue, saturation, brightness, c.getFloatAlpha()));
        }
    return result;
}

juce::Image reelPictureFor (int colourIndex)
{
    const auto reel = embeddedTapeReel();
    // Index 0 and out-of-range indices share the untinted picture and never fill the array.
    if (colourIndex < 1 || colourIndex >= (int) tapePalette.size())
        return reel;

    auto& tinted = tintedReels()[(std::size_t) colourIndex];
    if (! tinted.isValid())
        tinted = tintReel (reel, juce::Colour (tapePalette[(std::size_t) colourIndex]));
    return tinted;
}

juce::Image resampledPicture (const juce::Image& source, int width, int height)
{
    if (! source.isValid() || width <= 0 || height <= 0)
        return {};

    static std::deque<Resampled> cache;
    // Linear search; the queue never holds more than maxResampled entries.
    for (const auto& entry : cache)
        if (entry.source == source.getPixelData().get() && entry.width == width && entry.height == height)
            return entry.image;

    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (source, juce::Rectangle<float> ((float) width, (float) height), juce::RectanglePlacement::stretchToFit);
    }
    // Eviction follows insertion order: a hit does not move its entry, so the first copy made is
    // the first dropped.
    if (cache.size() >= maxResampled)
        cache.pop_front();
    cache.push_back ({ source.getPixelData().get(), width, height, image });
    return image;
}

int tintedReelCount()
{
    const auto& reels = tintedReels();
    return (int) std::count_if (reels.begin(), reels.end(), [] (const juce::Image& image)
                                { return image.isValid(); });
}

void clearTintedReels()
{
    for (auto& image : tintedReels())
        image = {};
}
