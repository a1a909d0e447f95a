// The widgets the panels share in the gallery: the colour swatches and the scrolling content.

#include "ui/Gallery.h"
#include "ui/look/PanelDrawing.h"
#include "ui/widgets/ColourSwatches.h"
#include "ui/widgets/ScrollingContent.h"

#include <array>

namespace
{
void colourSwatches (Gallery& gallery)
{
    ColourSwatches swatches;
    swatches.setSize (344, 28);
    gallery.shoot ("colour-swatches-plain", swatches);

    swatches.selected = 4;
    // Colours 1 and 9 count as taken by other tapes; any other index is free.
    swatches.isTaken = [] (int index)
    { return index == 1 || index == 9; };
    gallery.shoot ("colour-swatches-selected-taken", swatches);
}

/** A panel of rows in the scrolling content: a heading painted by the content, then bars the
    full width of the content, one with a slider. */
class ScrollingPanel final : public juce::Component
{
public:
    // Rows live in the scrolling content, not in the panel, and the slider sits inside the second
    // row. The heading is painted by the content itself, through its paint callback.
    ScrollingPanel()
    {
        for (auto& row : rows)
            scrolling.content.addAndMakeVisible (row);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        rows[1].addAndMakeVisible (slider);
        scrolling.content.paintCallback = [] (juce::Graphics& g)
        { drawSectionHeading (g, "Rows", { 0, 0, 200, 24 }); };
        scrolling.attach (*this);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::paper); }

    void resized() override
    {
        // The lambda lays out the rows for the width it is given and returns the content height.
        // Six rows of 40 px every 48 px, starting at 30, give 318.
        layoutScrollingContent (scrolling, getLocalBounds().reduced (10), [this] (int width)
                                {
                                    int y = 30;
                                    for (auto& row : rows)
                                    {
                                        row.setBounds (0, y, width, 40);
                                        y += 48;
                                    }
                                    // The slider sits 10 px in from each side and 8 px down inside
                                    // its 40 px row.
                                    slider.setBounds (10, 8, width - 20, 24);
                                    return y; });
    }

    struct Row final : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.setColour (Palette::mist);
            g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
        }
    };

    std::array<Row, 6> rows;
    juce::Slider slider;
    ScrollingContent scrolling;
};

void scrollingContent (Gallery& gallery)
{
    ScrollingPanel panel;
    panel.setSize (300, 340); // 30 + 6 × 48 = 318 fits in 320
    gallery.shoot ("scrolling-content-fits", panel);
    // 200 − 20 leaves 180 px of viewport, less than the 318 px of rows, so the scrollbar appears.
    panel.setSize (300, 200);
    gallery.shoot ("scrolling-content-scrollbar", panel);
}

// Names each scene for the gallery next to the function that shoots its pictures.
const GalleryScene colourSwatchesScene { "colourSwatches", colourSwatches };
const GalleryScene scrollingContentScene { "scrollingContent", scrollingContent };
} // namespace
