/*
 * Builds and draws the MIDI mapping list of page 3. rebuild copies the map's bindings and sorts
 * them, keeps those whose search text holds every filter word, and gives each kept row an Edit
 * link and a remove button. resized places those two controls at the right of each row, and paint
 * draws the rest straight onto the list: the target's description and a second line with the
 * source and value range. Edit asks the owning page to open MIDI learn; remove changes the map
 * later, and the page rebuilds the rows on its next refresh.
 */
#include "ui/panels/ProjectsPageMidiList.h"

#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/look/Palette.h"

#include <algorithm>

namespace
{
constexpr int bandHeight = 40;
constexpr int linkTop = 8;
constexpr int linkHeight = 24;
constexpr int sideInset = 6;
constexpr int removeSlot = 24;
constexpr int linkGap = 6;
constexpr int editSlot = 36;

/** A slot of the wanted width taken from the right end of what is left, the control centred in
    it when less is left. */
juce::Rectangle<int> takeFromRight (juce::Rectangle<int>& left, int wanted)
{
    // Clamping to the width keeps the slot from going negative; when less than wanted is left, the
    // slot gets all of it.
    return left.removeFromRight (juce::jmin (wanted, left.getWidth()));
}

juce::String enDash()
{
    return juce::String::fromUTF8 ("\xe2\x80\x93");
}

juce::String middleDot()
{
    return juce::String::fromUTF8 ("\xc2\xb7");
}
} // namespace

ProjectsPage::MidiList::MidiList (ProjectsPage& owner) : page (owner)
{
}

ProjectsPage::MidiList::~MidiList()
{
    // The rows' buttons leave the list's children before the list is destroyed.
    removeRows();
}

MidiMap& ProjectsPage::MidiList::map() const
{
    return page.processor.getMidiMap();
}

void ProjectsPage::MidiList::removeRows()
{
    for (auto& row : rows)
    {
        // Each button leaves the children before its pointer is reset, so no destroyed button
        // stays a child.
        removeChildComponent (row.removeButton.get());
        removeChildComponent (row.editLink.get());
        row.removeButton.reset();
        row.editLink.reset();
    }
    rows.clear();
}

juce::String ProjectsPage::MidiList::searchTextOf (const MidiMap::Binding& binding) const
{
    // Both "ch5" and "ch 5" go into the text so either spelling matches, and the whole text is
    // lowercased to match the lowercased filter.
    const auto kind = binding.type == MidiMap::MessageType::note ? " note " : " cc ";
    const juce::String channel (binding.channel);
    return (map().describeTarget (binding.target, binding.index) + " " + describeMidiSource (binding) + kind + juce::String (binding.number)
            + " ch" + channel + " ch " + channel)
        .toLowerCase();
}

void ProjectsPage::MidiList::rebuild (const juce::String& filter)
{
    juce::StringArray tokens;
    // A quoted phrase stays one token. Every token must appear somewhere in a binding's search
    // text: "note ch 2" keeps a binding only when "note", "ch" and "2" all occur.
    tokens.addTokens (filter.toLowerCase(), " \n\r\t", "\"");

    removeRows();

    std::vector<MidiMap::Binding> bindings;
    // The bindings are copied out of the live entries and sorted, so the rows follow
    // sortMidiBindings' order, not the map's.
    for (const auto& live : map().getBindings())
        bindings.push_back (live.binding);
    sortMidiBindings (bindings);

    for (const auto& binding : bindings)
    {
        const auto text = searchTextOf (binding);
        const auto passes = std::all_of (tokens.begin(), tokens.end(), [&text] (const juce::String& token)
                                         { return token.isEmpty() || text.contains (token); });
        if (! passes)
            continue;

        Row row { binding, std::make_unique<ProjectsPage::TextLink> ("Edit"), std::make_unique<IconButton> ("Remove mapping") };
        row.editLink->justification = juce::Justification::centredLeft;
        // Edit captures the target and index, not the row, so the callback stays valid however
        // often the rows are rebuilt.
        row.editLink->onClick = [this, target = binding.target, index = binding.index]
        {
            if (page.onMappingEditRequested)
                page.onMappingEditRequested (target, index);
        };
        row.removeButton->icon = (int) Icon::close;
        row.removeButton->setTooltip ("Remove this mapping");
        row.removeButton->onClick = [this, binding]
        {
            // The click's handler still runs on the row's own button: the map changes afterwards,
            // and the page rebuilds the rows at its next refresh.
            juce::MessageManager::callAsync ([list = juce::WeakReference<MidiList> (this), binding]
                                             {
                                                 if (auto* self = list.get())
                                                     static_cast<void> (self->map().removeBinding (binding.target, binding.index)); });
        };
        addAndMakeVisible (*row.editLink);
        addAndMakeVisible (*row.removeButton);
        rows.push_back (std::move (row));
    }

    // The height follows the row count and the width is kept, so the viewport scrolls the list; no
    // rows gives a height of zero.
    setSize (getWidth(), (int) rows.size() * rowHeight);
    resized();
    repaint();
}

void ProjectsPage::MidiList::resized()
{
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        // Each row's controls sit linkTop below the row's top, inset by sideInset on each side.
        // With a width of 312, the remove slot spans x 282 to 306, the gap 276 to 282 and Edit 240
        // to 276.
        auto left = juce::Rectangle<int> (sideInset, linkTop + rowHeight * (int) i, juce::jmax (0, getWidth() - 2 * sideInset), linkHeight);
        const auto removeArea = takeFromRight (left, removeSlot);
        rows[i].removeButton->setBounds (removeArea.withSizeKeepingCentre (juce::jmin (removeSlot, removeArea.getWidth()), linkHeight));
        takeFromRight (left, linkGap);
        const auto editArea = takeFromRight (left, editSlot);
        rows[i].editLink->setBounds (editArea.withSizeKeepingCentre (juce::jmin (editSlot, editArea.getWidth()), linkHeight));
    }
}

juce::String ProjectsPage::MidiList::secondLine (const MidiMap::Binding& binding) const
{
    const auto* action = zarn::midiActionAt (binding.target);
    const auto toggle = map().isToggleAction (binding.target);
    // Trigger kinds that are not toggles show a press window. Toggles show their direction, so low
    // 0 and high 127 read "off to on". Other targets show a plain value range.
    const auto trigger = action != nullptr && ! toggle
                         && (action->kind == zarn::MidiActionKind::loopAction || action->kind == zarn::MidiActionKind::globalCommand
                             || action->kind == zarn::MidiActionKind::groupAction);

    juce::String range;
    if (trigger)
        range = "press at " + formatMidiValue (binding.low) + enDash() + formatMidiValue (binding.high);
    else if (toggle)
        range = binding.low < binding.high ? "off to on" : "on to off";
    else
        range = formatMidiValue (binding.low) + " to " + formatMidiValue (binding.high);
    return describeMidiSource (binding) + "  " + middleDot() + "  " + range;
}

void ProjectsPage::MidiList::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto textWidth = juce::jmax (0, juce::jmax (0, w - 20) - 80);
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const auto y = rowHeight * (int) i;
        const auto& binding = rows[i].binding;

        g.setColour (Palette::ink.withAlpha ((juce::uint8) 0x0d));
        g.fillRoundedRectangle (juce::Rectangle<int> (0, y, w, bandHeight).toFloat(), 8.0f);

        g.setColour (Palette::text);
        g.setFont (juce::FontOptions (13.0f).withStyle ("Bold"));
        // The title is bottom-aligned in the row's top 22 pixels and the second line top-aligned
        // in the 18 below it; both are cut to textWidth with an ellipsis.
        g.drawText (map().describeTarget (binding.target, binding.index), juce::Rectangle<int> (10, y, textWidth, 22),
                    juce::Justification::bottomLeft, true);

        g.setColour (Palette::textMuted);
        g.setFont (juce::FontOptions().withPointHeight (12.5f).withStyle ("Regular"));
        g.drawText (secondLine (binding), juce::Rectangle<int> (10, y + 22, textWidth, 18), juce::Justification::topLeft, true);
    }
}
