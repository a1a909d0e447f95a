#include "ui/midi/MidiMapOverlay.h"

#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/look/Palette.h"
#include "ui/widgets/MidiTargetMarks.h"

namespace
{
// A mark lies 2 px outside its control, so the outline does not cover the control's own edge.
constexpr float markGrowth = 2.0f;
constexpr float markCorner = 4.0f;
constexpr int selectedFillAlpha = 0x4c;
constexpr int mappedFillAlpha = 0x29;
constexpr int unmappedFillAlpha = 0x0f;
constexpr int outlineAlpha = 166; // 0.65 of full
constexpr float selectedOutline = 2.0f;
constexpr float plainOutline = 1.0f;

// The badge straddles the mark's top edge: 14 px high, 9 px of it above the edge.
constexpr float badgeFontHeight = 9.5f;
constexpr float badgePadding = 10.0f;
constexpr float badgeRise = 9.0f;
constexpr float badgeHeight = 14.0f;
constexpr float badgeCorner = 7.0f;

juce::Font badgeFont()
{
    return juce::FontOptions (badgeFontHeight).withStyle ("Bold");
}

/** The mark's outline: its control's bounds and a little more. */
juce::Rectangle<float> outlineOf (const MidiMapOverlay::Mark& mark) noexcept
{
    const auto b = mark.bounds.toFloat();
    return { b.getX() - markGrowth, b.getY() - markGrowth, juce::jmax (b.getWidth() + 2.0f * markGrowth, 0.0f),
             juce::jmax (b.getHeight() + 2.0f * markGrowth, 0.0f) };
}

/** The badge over the outline's top edge, centred on it. */
juce::Rectangle<float> badgeOf (const MidiMapOverlay::Mark& mark) noexcept
{
    const auto r = outlineOf (mark);
    return { r.getX() + r.getWidth() / 2.0f - mark.badgeWidth / 2.0f, r.getY() - badgeRise, mark.badgeWidth, badgeHeight };
}
} // namespace

juce::Rectangle<int> MidiMapOverlay::Mark::drawnArea() const noexcept
{
    // Half the thickest outline lies outside the outline's rectangle.
    auto area = outlineOf (*this).expanded (selectedOutline / 2.0f);
    if (text.isNotEmpty())
        area = area.getUnion (badgeOf (*this));
    return area.getSmallestIntegerContainer();
}

MidiMapOverlay::MidiMapOverlay (KorvalAudioProcessor& p, juce::Component& rootComponent, juce::Component* passOver)
    : processor (p),
      root (rootComponent),
      passedOver (passOver)
{
    // A pick must not take the keyboard from a field of the learn panel: the panel decides what
    // happens to an edit that was under way.
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);
}

MidiMapOverlay::~MidiMapOverlay() = default;

//==============================================================================
juce::Component* MidiMapOverlay::findMarkedComponentAt (juce::Component& node, juce::Point<int> point) const
{
    if (&node == this || &node == passedOver)
        return nullptr;
    if (&node != &root && ! node.isVisible())
        return nullptr;
    if (point.x < 0 || point.y < 0 || point.x >= node.getWidth() || point.y >= node.getHeight())
        return nullptr;
    if (! node.hitTest (point.x, point.y))
        return nullptr;

    for (int i = node.getNumChildComponents(); --i >= 0;)
    {
        auto& child = *node.getChildComponent (i);
        if (auto* found = findMarkedComponentAt (child, child.getLocalPoint (&node, point)))
            return found;
    }
    return &node;
}

juce::Component* MidiMapOverlay::markedAncestorOf (juce::Component* component) const
{
    for (auto* c = component; c != nullptr && c != &root; c = c->getParentComponent())
        if (MidiTargetMarks::read (*c).marked)
            return c;
    return nullptr;
}

juce::Component* MidiMapOverlay::markedControlAt (juce::Point<int> point) const
{
    auto* found = findMarkedComponentAt (root, point);
    return found != nullptr && found != &root ? markedAncestorOf (found) : nullptr;
}

int MidiMapOverlay::learnIndexOf (int target, int slot) const
{
    const auto* action = zarn::midiActionAt (target);
    if (action != nullptr && action->kind == zarn::MidiActionKind::groupAction)
        return slot;
    // The mark holds the tape's slot; bindings address a tape by its place on the grid.
    return slot >= 0 ? processor.getActionRouter().tapeNumberOf (slot) : -1;
}

int MidiMapOverlay::narrowedLearnIndexOf (int target, int slot) const
{
    const auto* action = zarn::midiActionAt (target);
    return action != nullptr && zarn::takesIndex (action->kind) ? learnIndexOf (target, slot) : -1;
}

void MidiMapOverlay::collectTargets (juce::Component& node, std::vector<Mark>& list) const
{
    const auto& map = processor.getMidiMap();
    for (auto* child : node.getChildren())
    {
        if (child == this || ! child->isVisible())
            continue;

        if (const auto mark = MidiTargetMarks::read (*child); mark.marked)
        {
            // Seen at its centre: a control covered there (by a panel, the learn panel too),
            // clipped away or scrolled out of its viewport gets no mark.
            const auto r = root.getLocalArea (child, child->getLocalBounds());
            const juce::Point<int> centre { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 };
            auto* found = findMarkedComponentAt (root, centre);
            if (found != nullptr && found != &root && markedAncestorOf (found) == child)
            {
                const auto index = narrowedLearnIndexOf (mark.target, mark.slot);
                Mark shown { r, {}, false };
                for (const auto& live : map.getBindings())
                    if (live.binding.target == mark.target && live.binding.index == index)
                    {
                        shown.text = describeMidiSource (live.binding);
                        break;
                    }
                // A mark without a valid action never counts as selected, not even while
                // nothing is (the map's "none" is target -1 too).
                shown.selected = mark.target >= 0 && map.getLearnTarget() == mark.target && map.getLearnIndex() == index;
                list.push_back (std::move (shown));
            }
        }

        collectTargets (*child, list);
    }
}

void MidiMapOverlay::refreshTargets()
{
    std::vector<Mark> fresh;
    fresh.reserve (marks.size());
    collectTargets (root, fresh);
    if (fresh == marks)
        return;

    // Marks that stayed as they were are not drawn again (nor is their badge measured again);
    // the others are drawn where they were and where they are now, a control's mark before and
    // after as one area.
    std::vector<bool> kept (marks.size(), false);
    const auto unkeptMark = [&] (const std::function<bool (const Mark&)>& matches)
    {
        for (std::size_t i = 0; i < marks.size(); ++i)
            if (! kept[i] && matches (marks[i]))
            {
                kept[i] = true;
                return &marks[i];
            }
        return static_cast<Mark*> (nullptr);
    };
    std::vector<juce::Rectangle<int>> changed;
    std::vector<Mark*> newcomers;
    for (auto& mark : fresh)
    {
        if (const auto* same = unkeptMark ([&mark] (const Mark& old)
                                           { return old == mark; }))
            mark.badgeWidth = same->badgeWidth;
        else
            newcomers.push_back (&mark);
    }
    for (auto* mark : newcomers)
    {
        if (mark->text.isNotEmpty())
            mark->badgeWidth = juce::GlyphArrangement::getStringWidth (badgeFont(), mark->text) + badgePadding;
        auto area = mark->drawnArea();
        if (const auto* before = unkeptMark ([mark] (const Mark& old)
                                             { return old.bounds == mark->bounds; }))
            area = area.getUnion (before->drawnArea());
        changed.push_back (area);
    }
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (! kept[i])
            changed.push_back (marks[i].drawnArea());

    marks = std::move (fresh);
    for (const auto& area : changed)
        repaint (area);
}

//==============================================================================
bool MidiMapOverlay::hitTest (int x, int y)
{
    return markedControlAt ({ x, y }) != nullptr;
}

void MidiMapOverlay::mouseDown (const juce::MouseEvent& event)
{
    auto* control = markedControlAt (event.getPosition());
    if (control == nullptr)
        return;

    const auto mark = MidiTargetMarks::read (*control);
    processor.getMidiMap().setLearnTarget (mark.target, learnIndexOf (mark.target, mark.slot));
    refreshTargets();
    if (onPicked)
        onPicked();
}

juce::MouseCursor MidiMapOverlay::getMouseCursor()
{
    return juce::MouseCursor::PointingHandCursor;
}

void MidiMapOverlay::paint (juce::Graphics& g)
{
    // Every repaint in the window reaches the overlay: draw only the marks it touches.
    const auto clip = g.getClipBounds();
    for (const auto& mark : marks)
    {
        if (! mark.drawnArea().intersects (clip))
            continue;

        const auto r = outlineOf (mark);
        const bool mapped = mark.text.isNotEmpty();

        g.setColour (ColourMaths::withAlphaByte (Palette::accent, mark.selected ? selectedFillAlpha : mapped ? mappedFillAlpha
                                                                                                             : unmappedFillAlpha));
        g.fillRoundedRectangle (r, markCorner);
        g.setColour (mark.selected ? Palette::accent : ColourMaths::withAlphaByte (Palette::accent, outlineAlpha));
        g.drawRoundedRectangle (r, markCorner, mark.selected ? selectedOutline : plainOutline);

        if (! mapped)
            continue;

        const auto badge = badgeOf (mark);
        g.setColour (Palette::accent);
        g.fillRoundedRectangle (badge, badgeCorner);
        g.setColour (Palette::white);
        g.setFont (badgeFont());
        g.drawText (mark.text, badge, juce::Justification::centred, true);
    }
}
