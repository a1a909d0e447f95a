#pragma once

// Where the MIDI tests and the gallery put the tape faces and the learn panel, so that the
// gallery's checks find what the scenes drew.

#include "ui/tapes/LoopTape.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace miditest
{
/** Four faces side by side on the grid's first row, scaled as the strip scales them: 268 px of
    face and 14 px between faces. */
inline juce::AffineTransform faceTransform (int tape)
{
    constexpr float faceScale = 0.9f;
    constexpr int faceStep = 282;
    return juce::AffineTransform::scale (faceScale).translated ((float) (tape * faceStep), 0.0f);
}

/** A key of a face in the window's coordinates, with the grid at (12, 80). */
inline juce::Rectangle<int> keyInWindow (juce::Rectangle<int> keyOnFace, int tape)
{
    return keyOnFace.toFloat().transformedBy (faceTransform (tape)).translated (12.0f, 80.0f).getSmallestIntegerContainer();
}

/** The learn panel's pictures: the panel over a stand-in of the window, at its full height or
    minimised at the bottom. */
inline constexpr int backdropWidth = 460;
inline constexpr int backdropHeight = 534;

inline juce::Rectangle<int> panelBounds (bool minimised)
{
    return minimised ? juce::Rectangle<int> { 40, backdropHeight - 164, 380, 124 } : juce::Rectangle<int> { 40, 40, 380, 454 };
}
} // namespace miditest
