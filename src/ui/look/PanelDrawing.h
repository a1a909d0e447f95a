#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Drawing shared by the window's header and many panels. Message thread only. */

/** The font of section headings: the default family, point height 11, bold, slightly spaced. */
[[nodiscard]] juce::FontOptions sectionHeadingFont();

/** A section heading at the left of the row, followed by a faint rule to the row's right end. */
void drawSectionHeading (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> row);

/** The logo tile, the word "zarn" and a caption, from left to right in the bounds. */
void drawLogoTile (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& caption);
