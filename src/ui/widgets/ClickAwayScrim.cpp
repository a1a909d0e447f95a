#include "ui/widgets/ClickAwayScrim.h"

#include "ui/look/Palette.h"

namespace
{
constexpr int scrimAlpha = 0x14; // just enough to tell that the window behind is not live
} // namespace

void ClickAwayScrim::mouseDown (const juce::MouseEvent&)
{
    // Copied first: closing the panel may hand the layer a new callback.
    if (auto callback = onClick)
        callback();
}

void ClickAwayScrim::paint (juce::Graphics& g)
{
    g.fillAll (ColourMaths::withAlphaByte (Palette::ink, scrimAlpha));
}
