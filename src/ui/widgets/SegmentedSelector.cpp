/*
 * Lays out and draws a pill-shaped selector whose segments split the inner width, and turns mouse
 * presses and drags into a selection. segmentBounds is the one source of geometry: paint draws
 * each label in it, and segmentAt and selectAt hit-test against it, so drawing and clicks agree.
 * setItems keeps items, itemEnabled and itemTooltips the same length, and selected and hovered
 * index into them with -1 for none. Only selectAt, reached from mouseDown and mouseDrag, calls
 * onChange.
 */
#include "ui/widgets/SegmentedSelector.h"

#include "ui/look/Palette.h"

#include <cmath>

using namespace ColourMaths;

namespace
{
constexpr float textPadding = 12.0f;      // added to a segment's text width
constexpr float minimumWidthRatio = 1.5f; // a segment is at least this many heights wide
// Labels may be squeezed horizontally to 80% of their width before drawFittedText stops fitting
// them.
constexpr float minimumTextScale = 0.8f;

// Shared by the width measurement in segmentBounds and the drawing in paint, so a segment is sized
// for exactly the text it shows.
juce::Font segmentFont()
{
    return juce::Font (juce::FontOptions().withPointHeight (12.5f).withStyle ("Medium"));
}
} // namespace

SegmentedSelector::SegmentedSelector (const juce::StringArray& initialItems)
{
    setItems (initialItems);
}

void SegmentedSelector::setItems (const juce::StringArray& newItems)
{
    items = newItems;
    // Rebuilt to one enabled flag and one empty tooltip per item, which the index checks elsewhere
    // rely on.
    itemEnabled.clearQuick();
    itemTooltips.clearQuick();
    for (int i = 0; i < items.size(); ++i)
    {
        itemEnabled.add (true);
        itemTooltips.add ({});
    }
    repaint();
}

void SegmentedSelector::setSelected (int index)
{
    if (index == selected)
        return;
    selected = index;
    repaint();
}

void SegmentedSelector::setItemEnabled (int index, bool shouldBeEnabled)
{
    // An out-of-range index is ignored, and a repaint happens only on a real change.
    if (juce::isPositiveAndBelow (index, itemEnabled.size()) && itemEnabled[index] != shouldBeEnabled)
    {
        itemEnabled.set (index, shouldBeEnabled);
        repaint();
    }
}

void SegmentedSelector::setItemTooltip (int index, const juce::String& tooltip)
{
    if (juce::isPositiveAndBelow (index, itemTooltips.size()))
        itemTooltips.set (index, tooltip);
}

juce::String SegmentedSelector::getTooltip()
{
    // hovered is -1 off the bar and while the selector is disabled (see mouseMove), so then the
    // selector's own tooltip shows.
    if (juce::isPositiveAndBelow (hovered, itemTooltips.size()) && itemTooltips[hovered].isNotEmpty())
        return itemTooltips[hovered];
    return juce::SettableTooltipClient::getTooltip();
}

juce::Rectangle<float> SegmentedSelector::segmentBounds (int index) const
{
    if (! juce::isPositiveAndBelow (index, items.size()))
        return {};

    // A 1 px margin surrounds the segments on every side, matching the track drawn in paint.
    const auto innerWidth = (float) juce::jmax (0, getWidth() - 2);
    const auto innerHeight = (float) juce::jmax (0, getHeight() - 2);
    const auto font = segmentFont();

    juce::Array<float> natural;
    auto total = 0.0f;
    for (const auto& item : items)
    {
        // Each segment wants its text width plus padding, but never less than 1.5 times the inner
        // height.
        const auto width = juce::jmax (juce::GlyphArrangement::getStringWidth (font, item) + textPadding,
                                       minimumWidthRatio * innerHeight);
        natural.add (width);
        total += width;
    }

    // Example: a 202 x 26 bar gives innerWidth 200 and innerHeight 24, so the minimum is 36; texts
    // 30 and 50 wide want 42 and 62, total 104, spare (200 - 104) / 2 = 48, giving segments at x 1
    // width 90 and x 91 width 110, ending at 201.
    const auto spare = (innerWidth - total) / (float) juce::jmax (items.size(), 1);
    auto x = 1.0f;
    if (spare >= 0.0f)
    {
        for (int k = 0; k < index; ++k)
            x += natural[k] + spare;
        return { x, 1.0f, natural[index] + spare, innerHeight };
    }

    // Too narrow: every natural width is scaled by innerWidth / total, so with innerWidth 80 the
    // same texts get about 32.3 and 47.7.
    const auto scale = innerWidth / juce::jmax (total, 1.0f);
    for (int k = 0; k < index; ++k)
        x += natural[k] * scale;
    return { x, 1.0f, natural[index] * scale, innerHeight };
}

int SegmentedSelector::segmentAt (juce::Point<float> point) const
{
    // First match wins; Rectangle::contains excludes the right edge, so a point on a boundary
    // belongs to the right-hand segment.
    for (int i = 0; i < items.size(); ++i)
        if (segmentBounds (i).contains (point))
            return i;
    return -1;
}

void SegmentedSelector::selectAt (float x)
{
    if (items.isEmpty())
        return;

    const auto innerWidth = (float) juce::jmax (0, getWidth() - 2);
    const auto innerHeight = (float) juce::jmax (0, getHeight() - 2);
    // A pointer beyond either end probes the end segment.
    if (x < 1.0f)
        x = 1.0f;
    else if (x > innerWidth + 0.5f)
        x = innerWidth > 0.0f ? innerWidth + 0.5f : 0.5f;
    // Probes the vertical middle of the segments, so only x decides which one is hit; innerWidth +
    // 0.5 lies inside the last segment, which ends at innerWidth + 1.
    const auto y = innerHeight > 0.0f ? innerHeight / 2.0f + 1.0f : 1.0f;

    const auto index = segmentAt ({ x, y });
    // A disabled selector, or a point that hits no segment, changes nothing.
    if (index < 0 || ! isEnabled())
        return;

    // Disabled segments and the current one are skipped, so dragging over them keeps the selection
    // and onChange fires once per actual change.
    if (juce::isPositiveAndBelow (index, itemEnabled.size()) && itemEnabled[index] && index != selected)
    {
        selected = index;
        repaint();
        if (onChange != nullptr)
            onChange (index);
    }
}

void SegmentedSelector::mouseMove (const juce::MouseEvent& event)
{
    // A disabled selector shows no hover, which also hides the per-segment tooltips.
    const auto index = isEnabled() ? segmentAt (event.position) : -1;
    if (index != hovered)
    {
        hovered = index;
        repaint();
    }
}

void SegmentedSelector::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void SegmentedSelector::mouseDown (const juce::MouseEvent& event)
{
    selectAt (event.position.x);
}

void SegmentedSelector::mouseDrag (const juce::MouseEvent& event)
{
    // Dragging drops the hover highlight so only the selection shows; the next mouseMove brings it
    // back.
    hovered = -1;
    selectAt (event.position.x);
}

void SegmentedSelector::paint (juce::Graphics& g)
{
    const auto innerWidth = (float) juce::jmax (0, getWidth() - 2);
    const auto innerHeight = (float) juce::jmax (0, getHeight() - 2);
    const juce::Rectangle<float> inner { 1.0f, 1.0f, innerWidth, innerHeight };
    // Fully rounded ends: the radius is half the inner height.
    const auto radius = innerHeight / 2.0f;

    g.setColour (withAlphaByte (Palette::ink, 0x1f));
    g.fillRoundedRectangle (inner, radius);

    {
        // A faint inner shadow along the top of the track.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path track;
        track.addRoundedRectangle (inner, radius);
        g.reduceClipRegion (track);
        // The shadow fades from y 1 to 5 and is clipped to the track shape so it follows the
        // rounded ends.
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0x24000000), 1.0f, juce::Colours::transparentBlack, 5.0f));
        g.fillRect (1.0f, 1.0f, innerWidth, 4.0f);
    }

    // A light line along the bottom row, kept to the straight part between the rounded ends and
    // skipped when the bar has no straight part.
    const auto highlightLeft = radius + 1.0f;
    const auto highlightRight = innerWidth + 1.0f - radius;
    if (highlightRight > highlightLeft)
    {
        g.setColour (withAlphaByte (Palette::white, 0x99));
        g.fillRect (highlightLeft, std::trunc (innerHeight + 1.0f), highlightRight - highlightLeft, 1.0f);
    }

    const auto font = segmentFont();
    for (int i = 0; i < items.size(); ++i)
    {
        const auto segment = segmentBounds (i);
        if (i == selected)
        {
            // The selected pill sits 2 px inside its segment, over a dark copy 1 px lower as a
            // drop shadow, with a top highlight line likewise kept off its rounded ends.
            const juce::Rectangle<float> pill { segment.getX() + 2.0f, segment.getY() + 2.0f,
                                                juce::jmax (0.0f, segment.getWidth() - 4.0f), juce::jmax (0.0f, segment.getHeight() - 4.0f) };
            const auto pillRadius = pill.getHeight() / 2.0f;
            g.setColour (juce::Colour (0x40000000));
            g.fillRoundedRectangle (pill.translated (0.0f, 1.0f), pillRadius);
            g.setGradientFill (juce::ColourGradient::vertical (Palette::violetLight, pill.getY(), Palette::violet, pill.getBottom()));
            g.fillRoundedRectangle (pill, pillRadius);
            const auto lineLeft = pill.getX() + pillRadius;
            const auto lineRight = pill.getRight() - pillRadius;
            if (lineRight > lineLeft)
            {
                g.setColour (withAlphaByte (Palette::white, 0x33));
                g.fillRect (lineLeft, std::trunc (pill.getY()) + 1.0f, lineRight - lineLeft, 1.0f);
            }
        }

        const auto itemIsEnabled = juce::isPositiveAndBelow (i, itemEnabled.size()) && itemEnabled[i];
        // Colour priority: selected, then disabled, then hovered; a selected segment keeps the
        // paper colour even when disabled.
        if (i == selected)
            g.setColour (Palette::paper);
        else if (! itemIsEnabled)
            g.setColour (withAlphaByte (Palette::text, 0x52));
        else if (i == hovered)
            g.setColour (Palette::violet);
        else
            g.setColour (Palette::text);

        g.setFont (font);
        // One line, centred in the segment rounded to whole pixels.
        g.drawFittedText (items[i], segment.toNearestInt(), juce::Justification::centred, 1, minimumTextScale);
    }
}
