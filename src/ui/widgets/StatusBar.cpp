/*
 * Draws the header's status line as a dot followed by up to two lines of bold text, and lets
 * clicks through unless a tooltip is set.
 */
#include "ui/widgets/StatusBar.h"

#include "ui/look/Palette.h"

StatusBar::StatusBar()
{
    setInterceptsMouseClicks (false, false);
}

void StatusBar::setText (const juce::String& newText, const juce::String& tooltip)
{
    setTooltip (tooltip);
    // Without a tooltip the bar has nothing to offer the mouse: let clicks reach the header.
    setInterceptsMouseClicks (tooltip.isNotEmpty(), false);
    if (newText == text)
        return;
    text = newText;
    repaint();
}

void StatusBar::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;

    constexpr float dot = 7.0f;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // On a bar narrower than the dot, d shrinks to the width and the dot is centred on it: width 4
    // puts it at x -1.5.
    const auto d = juce::jmin (w, dot);
    g.setColour (Palette::ink);
    g.fillEllipse ((d - dot) / 2.0f, (h - dot) / 2.0f, dot, dot);

    const auto gap = juce::jmin (w - d, 6.0f);
    const auto area = juce::Rectangle<float> (d + gap, 0.0f, w - d - gap, h).toNearestInt();
    g.setFont (juce::FontOptions (12.0f, juce::Font::bold));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 2, 0.9f);
}
