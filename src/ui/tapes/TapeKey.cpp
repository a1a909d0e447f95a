/*
 * Draws tape-face keys as raised key caps and the settings chevron, each painted through a
 * ReducedCopyPicture that is handed the values the look depends on together with a drawing
 * function. A key counts as pressed in while the mouse is down on it, while its lamp is lit, or
 * until the hold-in time set by holdIn passes. Time and delayed calls come from the
 * FaceEnvironment, so the hold-in follows whatever clock that environment gives.
 */
#include "ui/tapes/TapeKey.h"

#include "ui/look/Palette.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/MouseOnly.h"

#include <cmath>

using namespace ColourMaths;

namespace
{
constexpr float strokeOfPressedKey = 7.0f; // what stays of a key pressed in: a strip at its foot
constexpr float capCorner = 3.0f;
constexpr float shadeWidth = 6.0f; // the shade along the cap's right side
constexpr float keyFontHeight = 9.5f;

const juce::Colour pressedTop { 0xffebebeb };
const juce::Colour pressedBottom { 0xffbdb7b9 };
const juce::Colour upTop { 0xfffbfbfd };
} // namespace

TapeKey::TapeKey (const juce::String& keyText, LoopCommand::Type kindToSend, KeyStyle styleToUse, const juce::String& tooltip,
                  const FaceEnvironment& environmentToUse)
    : juce::Button (keyText), kind (kindToSend), style (styleToUse), environment (environmentToUse)
{
    setTooltip (tooltip);
    actOnMouseOnly (*this);
}

void TapeKey::setLit (bool shouldBeLit)
{
    // Repaints only on a real change, so the face can set the lamp on every update without
    // redrawing.
    if (lit == shouldBeLit)
        return;
    lit = shouldBeLit;
    repaint();
}

void TapeKey::holdIn()
{
    // Set from now rather than added to the old end, so a second click restarts the 180 ms.
    pressedUntilMs = environment.nowMs() + holdInMs;
    repaint();
    // The repaint comes 10 ms after the hold-in ends, so isPressedIn is already false and the cap
    // is drawn up; the SafePointer skips it if the key was deleted meanwhile.
    environment.callAfter (popUpRepaintMs, [key = juce::Component::SafePointer<TapeKey> (this)]
                           {
                               if (key != nullptr)
                                   key->repaint(); });
}

bool TapeKey::isPressedIn() const
{
    return isDown() || lit || environment.nowMs() < pressedUntilMs;
}

void TapeKey::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const bool pressedIn = isPressedIn();
    const auto textColour = IconButton::colourFor (*this, highlighted, false);
    // The Look passed here holds the pressed state, text colour and text, which are what drawKey
    // varies by apart from size and style.
    reducedCopy.paint (*this, g, { pressedIn, textColour.getARGB(), getButtonText() }, [&] (juce::Graphics& on)
                       { drawKey (on, pressedIn, textColour); });
}

void TapeKey::drawKey (juce::Graphics& g, bool pressedIn, juce::Colour textColour) const
{
    auto w = (float) getWidth();
    auto h = (float) getHeight();
    if (style == KeyStyle::turned)
    {
        // The cap's top faces left and its foot the cassette on the right.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (0.0f, h));
        std::swap (w, h);
    }

    // Pressed in, only the bottom 7 units of the cap show: with h = 40, e = 33 and f = 7; up, e =
    // 0 and the cap fills the height.
    const auto e = pressedIn ? h - strokeOfPressedKey : 0.0f;
    const auto f = h - e;
    const auto capWidth = std::max (w - 1.0f, 0.0f);

    // The lowest 4 units of the shape fall outside the key: its foot is square and hidden.
    juce::Path cap;
    // Only the top corners are rounded.
    cap.addRoundedRectangle (0.5f, e, capWidth, f + 4.0f, capCorner, capCorner, true, true, false, false);

    g.setGradientFill (pressedIn ? juce::ColourGradient::vertical (pressedTop, e, pressedBottom, e + f)
                                 : juce::ColourGradient::vertical (upTop, e, Palette::mist.darker (0.04f), e + f));
    g.fillPath (cap);

    const auto right = 0.5f + capWidth;
    // A second fill of the same path, darkening toward the right over the last 6 units.
    g.setGradientFill (juce::ColourGradient::horizontal (juce::Colours::transparentBlack, right - shadeWidth,
                                                         withAlphaByte (Palette::ink, 0x24), right));
    g.fillPath (cap);

    g.setColour (withAlphaByte (Palette::white, pressedIn ? 0x59 : 0xbf));
    // A light band at the cap's top edge, at most 3 units high; a cap under 1 unit high gets none.
    g.fillRoundedRectangle (2.0f, e + 0.5f, std::max (w - 4.0f, 0.0f), std::max (std::min (f, 4.0f) - 1.0f, 0.0f), 2.0f);

    g.setColour (withAlphaByte (Palette::ink, pressedIn ? 0x80 : 0x59));
    g.strokePath (cap, juce::PathStrokeType (1.0f));

    // A pressed key shows no label, as its strip is too thin for it.
    if (pressedIn)
        return;

    g.setColour (textColour);
    g.setFont (juce::FontOptions (keyFontHeight, juce::Font::bold));
    g.drawText (getButtonText(), juce::Rectangle<float> (0.5f, 3.0f, capWidth, std::max (h - 3.0f, 0.0f)),
                juce::Justification::centred, true);
}

//==============================================================================
CaretButton::CaretButton() : juce::Button ("Loop settings")
{
    setTooltip ("Loop settings");
    actOnMouseOnly (*this);
}

void CaretButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto colour = IconButton::colourFor (*this, highlighted, down);
    reducedCopy.paint (*this, g, colour.getARGB(), [this, colour] (juce::Graphics& on)
                       { drawChevron (on, colour); });
}

void CaretButton::drawChevron (juce::Graphics& g, juce::Colour colour) const
{
    // A 1 px margin on each side; with a 24 by 24 button, w = h = 22, the centre is (12, 12) and e
    // = 4.84, so the chevron runs from (9.58, 7.16) to (14.42, 12) and back to (9.58, 16.84),
    // pointing right.
    const auto w = (float) std::max (getWidth() - 2, 0);
    const auto h = (float) std::max (getHeight() - 2, 0);
    const auto cx = w / 2.0f + 1.0f;
    const auto cy = h / 2.0f + 1.0f;
    const auto e = 0.22f * std::min (w, h);

    juce::Path chevron;
    chevron.startNewSubPath (cx - e / 2.0f, cy - e);
    chevron.lineTo (cx + e / 2.0f, cy);
    chevron.lineTo (cx - e / 2.0f, cy + e);

    g.setColour (colour);
    g.strokePath (chevron, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
