#pragma once

// Reading the pictures the gallery program wrote (ctest runs it first), for the checks of what
// must hold of each view. ZARN_GALLERY_DIR is the folder it wrote to.

#include <juce_graphics/juce_graphics.h>

namespace gallerycheck
{
/** A picture of the gallery by its file name ("<view>-<state>@<density>x.png"). */
inline juce::Image load (const juce::String& name)
{
    return juce::ImageFileFormat::loadFrom (juce::File (ZARN_GALLERY_DIR).getChildFile (name));
}

/** A picture of the gallery at a density (1 or 2). */
inline juce::Image load (const juce::String& view, int density)
{
    return load (view + "@" + juce::String (density) + "x.png");
}

/** The pixel at a logical position of a picture written at a density. */
inline juce::Colour at (const juce::Image& image, int x, int y, int density)
{
    return image.getPixelAt (x * density, y * density);
}
} // namespace gallerycheck
