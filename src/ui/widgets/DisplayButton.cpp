/*
 * Draws the button as bold 12-point text centred in its bounds with no background; its state shows
 * only in the text colour.
 */
#include "ui/widgets/DisplayButton.h"

#include "ui/look/Palette.h"

namespace
{
constexpr int fadedAlpha = 0x59; // a disabled display button
}

juce::Colour DisplayButton::colourFor (const juce::Button& button, bool highlighted, bool down)
{
    // Checked first, so a disabled button never lights up under the mouse or while pressed.
    if (! button.isEnabled())
        return ColourMaths::withAlphaByte (Palette::mauve, fadedAlpha);
    if (down)
        return Palette::accent;
    if (highlighted)
        return Palette::accentLight;
    return Palette::mauve;
}

void DisplayButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (colourFor (*this, highlighted, down));
    g.setFont (juce::FontOptions (12.0f, juce::Font::bold));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}
