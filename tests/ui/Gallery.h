#pragma once

// The gallery: a program that draws every view of the window in each of its main states, at pixel
// densities 1 and 2, into PNG files, so the window can be seen (and checked) without a host.
//
// Scenes live beside the tests of their room (tests/ui/<room>/<Room>Gallery.cpp) and register
// themselves with a GalleryScene at namespace scope; the program runs them in the order of their
// names. Files are named <view>-<state>@<density>x.png; gallery.txt lists them with their sizes.

#include "ui/look/GlassImages.h"
#include "ui/look/Palette.h"
#include "ui/look/ZarnLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class Gallery
{
public:
    Gallery (juce::File folderToWrite, ZarnLookAndFeel& lookAndFeel);

    /** Writes the component, painted on its own, at every density. */
    void shoot (const juce::String& name, juce::Component& component);

    /** Writes a custom painting of a logical size at every density. */
    void draw (const juce::String& name, int width, int height, const std::function<void (juce::Graphics&)>& painter);

    /** Writes the index; false when a picture could not be written. */
    [[nodiscard]] bool finish() const;

    ZarnLookAndFeel& look;

private:
    void write (const juce::String& name, float density, const juce::Image& image);

    juce::File folder;
    juce::String index;
    bool ok = true;
};

/** One scene of the gallery, registered at static initialisation. */
struct GalleryScene
{
    using Shoot = void (*) (Gallery&);
    GalleryScene (const char* name, Shoot shoot);
};

/** Gives a button one of the look's styles. */
inline void setStyle (juce::Component& component, ButtonStyle style)
{
    component.getProperties().set (StyleProperty::buttonStyle(), (int) style);
}

/** A stand-in for the window behind overlays: the mist gradient, the grain, and a few coloured
    tiles where tape faces would be. */
class WindowBackdrop final : public juce::Component
{
public:
    WindowBackdrop()
    {
        for (int i = 0; i < 4; ++i)
        {
            auto& tile = tiles[(size_t) i];
            tile.colour = juce::Colour (tapePalette[(size_t) (i * 3)]);
            tile.setBounds (30 + i * 130, 70, 110, 160);
            addAndMakeVisible (tile);
        }
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (Palette::paper, 0.0f, Palette::stone, (float) getHeight()));
        g.fillAll();
        static const auto grain = makeGrainTexture();
        g.setTiledImageFill (grain, 0, 0, 1.0f);
        g.fillAll();
    }

    struct Tile final : public juce::Component
    {
        juce::Colour colour;
        void paint (juce::Graphics& g) override
        {
            g.setColour (colour);
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
        }
    };

    std::array<Tile, 4> tiles;
};
