/*
 * Paints the button in one colour chosen from its state, either as a vector icon or, while a badge
 * text is set, as the badge above its caption. The icons are built in drawIcon, which is static so
 * that other code can draw the same shapes into any box. Each shape is laid out in multiples of a
 * unit taken from the box's smaller side, placed around the box's centre, gathered into one path
 * and filled once with the colour the caller set. Stroked outlines are turned into filled areas so
 * they can join that single fill.
 */
#include "ui/widgets/IconButton.h"

#include "ui/look/Palette.h"

#include <cmath>

using namespace ColourMaths;

namespace
{
constexpr int fadedAlpha = 0x59;  // a disabled icon
constexpr float iconUnit = 0.32f; // the icon's unit s, as a share of the button's smaller side

void addTriangle (juce::Path& path, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
{
    path.addTriangle (a, b, c);
}

/** Adds a bar: a rounded rectangle given relative to the centre. */
void addBar (juce::Path& path, juce::Point<float> centre, float x, float y, float w, float h, float corner)
{
    // Unlike the at() helper in drawIcon, which takes multiples of the unit, these offsets and
    // sizes are already in pixels, so each caller multiplies by s itself.
    path.addRoundedRectangle (centre.x + x, centre.y + y, w, h, corner);
}

// Returns the area the stroke covers, so an outline can share one filled path with solid shapes;
// joints are mitered and ends butt unless the caller asks otherwise.
juce::Path stroked (const juce::Path& outline, float thickness,
                    juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::mitered,
                    juce::PathStrokeType::EndCapStyle end = juce::PathStrokeType::butt)
{
    juce::Path result;
    juce::PathStrokeType (thickness, joint, end).createStrokedPath (result, outline);
    return result;
}
} // namespace

//==============================================================================
juce::Colour IconButton::colourFor (const juce::Button& button, bool highlighted, bool down)
{
    // Disabled is tested first, so a disabled button that is toggled on still shows faded ink
    // rather than the accent; pressed or toggled comes before hover.
    if (! button.isEnabled())
        return withAlphaByte (Palette::ink, fadedAlpha);
    if (down || button.getToggleState())
        return Palette::accent;
    if (highlighted)
        return Palette::accentLight;
    return Palette::ink;
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    g.setColour (colourFor (*this, highlighted, down));

    // With no badge, the whole button is the icon's box.
    if (badge.isEmpty())
    {
        drawIcon (g, icon, getWidth(), getHeight());
        return;
    }

    // One pixel of margin on each side, clamped at zero for a button less than two pixels wide or
    // high.
    const auto w = juce::jmax (0, getWidth() - 2);
    const auto h = juce::jmax (0, getHeight() - 2);
    // The caption takes two fifths of the inner height: a 42 px high button gives h = 40, a
    // caption of 16 and a badge of 24, so the badge ends on y = 25, where the caption starts.
    const auto captionHeight = (2 * h) / 5;
    const auto badgeHeight = h - captionHeight;
    g.setFont (juce::FontOptions (16.0f, juce::Font::bold));
    // Bottom and top justification pull both texts towards the line between them, and the final
    // true lets text that is too long end in an ellipsis.
    g.drawText (badge, 1, 1, w, badgeHeight, juce::Justification::centredBottom, true);
    g.setFont (juce::FontOptions (9.5f, juce::Font::bold));
    g.drawText (caption, 1, badgeHeight + 1, w, captionHeight, juce::Justification::centredTop, true);
}

void IconButton::drawIcon (juce::Graphics& g, int iconNumber, int width, int height)
{
    // Example: a 30 × 40 box gives s = 0.32 × 30 = 9.6 px, so the play triangle, 1.6 s high, is
    // about 15.4 px tall.
    const auto s = iconUnit * (float) juce::jmin (width, height);
    const juce::Point<float> c { (float) width / 2.0f, (float) height / 2.0f };
    const auto at = [&] (float x, float y)
    { return c + juce::Point<float> { x * s, y * s }; };
    juce::Path path;

    // Any number outside the enum reaches the default case and draws nothing.
    switch ((Icon) iconNumber)
    {
        case Icon::settings:
        {
            // The body is a disc 1.48 s across; each tooth is a bar from 1.0 s to 0.5 s above the
            // centre, copied round it in 45° steps, so every tooth overlaps the disc's rim at 0.74
            // s.
            path.addEllipse (juce::Rectangle<float> (1.48f * s, 1.48f * s).withCentre (c));
            for (int tooth = 0; tooth < 8; ++tooth)
            {
                juce::Path bar;
                bar.addRoundedRectangle (c.x - 0.17f * s, c.y - 1.0f * s, 0.34f * s, 0.5f * s, 0.06f * s);
                path.addPath (bar, juce::AffineTransform::rotation ((float) tooth * juce::MathConstants<float>::pi / 4.0f, c.x, c.y));
            }
            // The hole: clip to a square around the gear less a circle (even-odd), then fill.
            juce::Path clip;
            // At 4 s the square is wider than the gear's 2 s span, so only the 0.64 s hole is cut
            // away.
            clip.addRectangle (juce::Rectangle<float> (4.0f * s, 4.0f * s).withCentre (c));
            clip.addEllipse (juce::Rectangle<float> (0.64f * s, 0.64f * s).withCentre (c));
            clip.setUsingNonZeroWinding (false);
            // The saved state restores the clip when the block returns, and returning here keeps
            // the path from being filled again below without the hole.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (clip);
            g.fillPath (path);
            return;
        }
        case Icon::play:
            addTriangle (path, at (-0.55f, -0.8f), at (-0.55f, 0.8f), at (0.85f, 0.0f));
            break;
        case Icon::stop:
            path.addRoundedRectangle (juce::Rectangle<float> (1.3f * s, 1.3f * s).withCentre (c), 0.12f * s);
            break;
        case Icon::startAll:
            // The bar ends at −0.61 s, which leaves a gap before the triangle's flat side at −0.4
            // s.
            addBar (path, c, -0.85f * s, -0.8f * s, 0.24f * s, 1.6f * s, 0.08f * s);
            addTriangle (path, at (-0.4f, -0.8f), at (-0.4f, 0.8f), at (0.9f, 0.0f));
            break;
        case Icon::reset:
            // An upward triangle whose base sits at 0.2 s, above a bar running from 0.45 s to 0.75
            // s.
            addTriangle (path, at (-0.8f, 0.2f), at (0.8f, 0.2f), at (0.0f, -0.75f));
            addBar (path, c, -0.8f * s, 0.45f * s, 1.6f * s, 0.3f * s, 0.08f * s);
            break;
        case Icon::add:
        {
            // Never thinner than 2 px, so the plus stays visible on small buttons; a corner of
            // half the thickness rounds the bar ends fully.
            const auto t = juce::jmax (0.22f * s, 2.0f);
            addBar (path, c, -0.8f * s, -t / 2.0f, 1.6f * s, t, t / 2.0f);
            addBar (path, c, -t / 2.0f, -0.8f * s, t, 1.6f * s, t / 2.0f);
            break;
        }
        case Icon::close:
        {
            juce::Path cross;
            cross.startNewSubPath (at (-0.55f, -0.55f));
            cross.lineTo (at (0.55f, 0.55f));
            cross.startNewSubPath (at (-0.55f, 0.55f));
            cross.lineTo (at (0.55f, -0.55f));
            // A fixed 2 px stroke, whatever the size of the box.
            path = stroked (cross, 2.0f);
            break;
        }
        case Icon::resetPhase:
        {
            const auto r = 0.7f * s;
            constexpr float arcStart = 0.5f;
            constexpr float arcEnd = juce::MathConstants<float>::twoPi - 0.3f;
            juce::Path arc;
            // Angles run clockwise from twelve o'clock, so the arc starts 0.5 rad past the top and
            // stops 0.3 rad short of a full turn, leaving a gap of 0.8 rad at the top for the
            // arrowhead.
            arc.addCentredArc (c.x, c.y, r, r, 0.0f, arcStart, arcEnd, true);
            path = stroked (arc, juce::jmax (0.18f * s, 1.6f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
            // The same angle convention gives the arc's first point (x = sin, y = −cos, times the
            // radius), and the arrowhead is placed relative to that point.
            const auto start = c + juce::Point<float> { std::sin (arcStart) * r, -std::cos (arcStart) * r };
            addTriangle (path, start + juce::Point<float> { -0.42f * s, -0.3f * s },
                         start + juce::Point<float> { 0.12f * s, -0.5f * s },
                         start + juce::Point<float> { -0.05f * s, 0.12f * s });
            break;
        }
        case Icon::midi:
        {
            juce::Path socket;
            socket.addEllipse (juce::Rectangle<float> (1.8f * s, 1.8f * s).withCentre (c));
            path = stroked (socket, juce::jmax (0.16f * s, 1.6f));
            for (int pin = 0; pin < 5; ++pin)
            {
                // On the upper half of a circle of radius 0.55 s, left to right in steps of 45°.
                const auto angle = juce::MathConstants<float>::pi * (float) pin / 4.0f;
                // Example: pin 2 has angle π/2 and lands at (0, −0.55 s), straight above the
                // centre; pins 0 and 4 sit level with the centre, on the left and on the right.
                const auto pinCentre = at (-0.55f * std::cos (angle), -0.55f * std::sin (angle));
                path.addEllipse (juce::Rectangle<float> (0.24f * s, 0.24f * s).withCentre (pinCentre));
            }
            // A notch below the pins, from 0.68 s to 0.88 s under the centre, just inside the
            // ring's 0.9 s radius.
            addBar (path, c, -0.18f * s, 0.68f * s, 0.36f * s, 0.2f * s, 0.06f * s);
            break;
        }
        case Icon::minimise:
        {
            const auto t = juce::jmax (0.2f * s, 2.0f);
            addBar (path, c, -0.7f * s, 0.3f * s, 1.4f * s, t, t / 2.0f);
            break;
        }
        case Icon::restore:
        {
            juce::Path frame;
            frame.addRoundedRectangle (c.x - 0.65f * s, c.y - 0.55f * s, 1.3f * s, 1.1f * s, 0.15f * s);
            path = stroked (frame, juce::jmax (0.18f * s, 1.6f));
            break;
        }
        case Icon::rename:
        {
            juce::Path pencil;
            // The shaft runs from −0.75 s to 0.3 s, and the tip continues it down to 0.75 s before
            // the whole pencil is turned.
            pencil.addRoundedRectangle (c.x - 0.21f * s, c.y - 0.75f * s, 0.42f * s, 1.05f * s, 0.084f * s);
            addTriangle (pencil, at (-0.21f, 0.3f), at (0.21f, 0.3f), at (0.0f, 0.75f));
            // Turned 45° clockwise, the tip points down and to the left.
            path.addPath (pencil, juce::AffineTransform::rotation (juce::MathConstants<float>::pi / 4.0f, c.x, c.y));
            break;
        }
        default:
            return;
    }

    // Each case that breaks out of the switch has built its whole icon as one path, filled here in
    // one go with the caller's colour.
    g.fillPath (path);
}
