#pragma once

// How well a text reads against what lies under it: the contrast ratio of two colours as the web's
// accessibility guidelines measure it, from 1 (the same colour) to 21 (black on white). Text of
// the window's sizes reads well from 4.5.

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace contrast
{
constexpr double readable = 4.5;

/** The relative luminance of an opaque colour, 0 (black) to 1 (white). */
inline double luminance (juce::Colour colour)
{
    const auto linear = [] (juce::uint8 channel)
    {
        const auto v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (colour.getRed()) + 0.7152 * linear (colour.getGreen()) + 0.0722 * linear (colour.getBlue());
}

/** The contrast ratio of two opaque colours, whichever is the lighter. */
inline double ratio (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a);
    const auto lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** The best contrast any pixel of an area of an image has with a colour: that of the text's
    solid strokes, for an area holding text on that colour. */
inline double strongestIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    double best = 1.0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, ratio (background.overlaidWith (image.getPixelAt (x, y)), background));
    return best;
}
} // namespace contrast
