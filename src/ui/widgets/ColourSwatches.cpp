/*
 * Draws twelve colour circles in equal cells across the row and turns a press into a pick. paint
 * and mouseDown both get each circle from circleBounds, so the hit test follows whatever is drawn.
 * A press picks the first colour whose slightly enlarged square holds the pointer and that is
 * neither taken nor already selected. It then updates selected, repaints and reports the pick.
 */
#include "ui/widgets/ColourSwatches.h"

#include "ui/look/Palette.h"

#include <algorithm>

namespace
{
constexpr float cellMargin = 4.0f;    // the circle keeps 2 px from its cell's edges and the row's
constexpr float selectedInset = 3.0f; // leaves room inside the ring
constexpr float plainInset = 1.0f;
constexpr float ringThickness = 1.6f;
constexpr float slashInset = 4.0f;
constexpr float slashThickness = 1.2f;
constexpr float hitMargin = 2.0f; // a press this close outside a circle still picks it
constexpr int takenAlpha = 0x40;
constexpr int slashAlpha = 0x80;
} // namespace

juce::Rectangle<float> ColourSwatches::circleBounds (int index, float width, float height) noexcept
{
    const auto cellWidth = width / (float) colourCount;
    // The circle fits the smaller of the row's height and its cell's width. Example: 240 by 24
    // gives cells 20 wide, so the diameter is min(20, 24) - 4 = 16, and circle 0 sits at x 2, y 4.
    const auto diameter = std::min (height - cellMargin, cellWidth - cellMargin);
    return { ((float) index + 0.5f) * cellWidth - diameter / 2.0f, height / 2.0f - diameter / 2.0f, diameter, diameter };
}

void ColourSwatches::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    for (int i = 0; i < colourCount; ++i)
    {
        const auto circle = circleBounds (i, width, height);
        const auto isTakenHere = taken (i);
        const auto isSelected = i == selected;

        const juce::Colour colour (tapePalette[(std::size_t) i]);
        g.setColour (isTakenHere ? ColourMaths::withAlphaByte (colour, takenAlpha) : colour);
        // The fill of a selected colour shrinks 3 px on each side, so a gap shows between it and
        // the ring drawn on the full bounds.
        const auto inset = isSelected ? selectedInset : plainInset;
        // Clamped at zero so a tiny row draws nothing rather than a negative-sized ellipse.
        const auto size = std::max (circle.getWidth() - 2.0f * inset, 0.0f);
        g.fillEllipse (circle.getX() + inset, circle.getY() + inset, size, size);

        if (isSelected)
        {
            g.setColour (Palette::ink);
            g.drawEllipse (circle, ringThickness);
        }
        else if (isTakenHere)
        {
            g.setColour (ColourMaths::withAlphaByte (Palette::ink, slashAlpha));
            g.drawLine (circle.getX() + slashInset, circle.getBottom() - slashInset,
                        circle.getRight() - slashInset, circle.getY() + slashInset, slashThickness);
        }
    }
}

void ColourSwatches::mouseDown (const juce::MouseEvent& event)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    for (int i = 0; i < colourCount; ++i)
    {
        const auto circle = circleBounds (i, width, height);
        // The hit square reaches 2 px past the circle on every side, e.g. a 16 px circle takes
        // presses in a 20 px square.
        const auto side = std::max (circle.getWidth() + 2.0f * hitMargin, 0.0f);
        const juce::Rectangle<float> hit { circle.getX() - hitMargin, circle.getY() - hitMargin, side, side };
        if (! hit.contains (event.position)) // half-open: the right and bottom edges are outside
            continue;
        if (taken (i) || i == selected)
            continue; // a neighbour's hit square may overlap this one

        // selected is set and the row repainted before onPick runs, so the owner already reads the
        // new index inside the callback. The return after the first match means one press picks at
        // most one colour.
        selected = i;
        repaint();
        if (onPick != nullptr)
            onPick (i);
        return;
    }
}
