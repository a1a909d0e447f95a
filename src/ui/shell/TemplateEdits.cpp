/*
 * Carries out the set-up edits asked for by the pickers and the tape panel, on the model's tape
 * groups, the OSC server's configuration or the processor itself. Group membership is one bit per
 * tape slot in each group's mask, and a tape belongs to the first group whose mask holds its bit.
 * removeTape clears the present bit first, walks every place a slot can be named, then queues the
 * audio-side cancel and marks the slot for retirement.
 */
#include "ui/shell/TemplateEdits.h"

#include "control/GroupSettings.h"
#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/look/Palette.h"

namespace TemplateEdits
{
namespace
{
/** The first group in list order that holds the tape, -1 when none does. */
int groupHolding (const TapeGroups& groups, int slot) noexcept
{
    // The scan goes in list order, so if two masks ever shared a bit, the earlier group wins.
    for (int g = 0; g < (int) groups.groups.size(); ++g)
        if ((groups.groups[(std::size_t) g].tapes & (1u << slot)) != 0)
            return g;
    return -1;
}

bool followsNothing (const OscFeedbackSetting& setting) noexcept
{
    // An entry with all off and both masks empty sends nothing back, so removeTape erases it.
    return ! setting.all && setting.tapeMask == 0 && setting.groupMask == 0;
}
} // namespace

void groupTapesPicked (TapeGroups& groups, int group, std::uint32_t mask)
{
    groups.setTapes (group, mask);
}

juce::Colour groupTapeTint (const TapeGroups& groups, int group, int slot)
{
    if (slot < 0 || slot >= numTapes)
        return juce::Colours::transparentBlack;
    const auto holder = groupHolding (groups, slot);
    // A free tape, or one already in the picked group, gets no tint; only tapes another group
    // holds are coloured.
    if (holder < 0 || holder == group)
        return juce::Colours::transparentBlack;
    // The stored colour is clamped into the palette's range before it is used as an index.
    const auto colour = juce::jlimit (0, (int) tapePalette.size() - 1, (int) groups.groups[(std::size_t) holder].colour);
    return juce::Colour (tapePalette[(std::size_t) colour]);
}

OscConfig feedbackTapesPicked (OscConfig config, const std::string& pattern, std::uint32_t mask)
{
    // operator[] inserts an empty entry for a new pattern and the else branch erases it again, so
    // picking no tapes for an unknown address leaves the configuration as it was.
    auto& entry = config.feedback[pattern];
    if (mask != 0 || entry.groupMask != 0 || entry.all)
        entry.tapeMask = mask;
    else
        config.feedback.erase (pattern);
    return config;
}

std::uint32_t feedbackTapes (const OscConfig& config, const std::string& pattern)
{
    const auto found = config.feedback.find (pattern);
    return found == config.feedback.end() ? 0u : found->second.tapeMask;
}

void removeTape (KorvalAudioProcessor& processor, int slot)
{
    auto& model = processor.getModel();
    // Out-of-range slots and slots whose present bit is already clear return before anything
    // changes, so a second removal does nothing.
    if (slot < 0 || slot >= numTapes || (model.presentMask.load() & (1u << slot)) == 0)
        return;

    model.presentMask.fetch_and (~(1u << slot));

    // Its host parameters, the host told of each.
    const auto prefix = KorvalParameters::tapeParameterId (slot, "");
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID().startsWith (prefix))
            ranged->setValueNotifyingHost (ranged->getDefaultValue());

    model.tapeSettings[(std::size_t) slot] = {};

    auto& groups = model.groups;
    if (const auto holder = groupHolding (groups, slot); holder >= 0)
        groups.setTapes (holder, groups.groups[(std::size_t) holder].tapes & ~(1u << slot));
    GroupSettings::applyGroupSettingsToTapes (model, processor.getTapes());

    auto& grid = model.grid;
    // Only cells in the used columns are searched and the scan stops at the first match; bumping
    // changeCount is what makes the strip lay out again.
    for (int cell = 0; cell < grid.rows * TapeGrid::maxColumns; ++cell)
        if (cell % TapeGrid::maxColumns < grid.columns && grid.cells[(std::size_t) cell] == slot)
        {
            grid.cells[(std::size_t) cell] = -1;
            ++grid.changeCount;
            break;
        }

    model.userTapeNames[(std::size_t) slot] = {};

    auto& server = processor.getOscServer();
    auto config = server.getConfig();
    config.aliases[(std::size_t) slot] = {};
    for (auto entry = config.feedback.begin(); entry != config.feedback.end();)
    {
        entry->second.tapeMask &= ~(1u << slot);
        entry = followsNothing (entry->second) ? config.feedback.erase (entry) : std::next (entry);
    }
    server.applyConfig (config);

    // What still waits for its line on the audio thread is dropped there; a full queue leaves
    // the rest of the removal as it is.
    QueuedCommand cancel;
    cancel.kind = QueuedCommand::Kind::cancelScheduled;
    cancel.tape = slot;
    cancel.gridBars = 0.0;
    static_cast<void> (processor.getTapeEngine().getSchedule().queue().tryPush (cancel));

    model.dropClipboardMark (slot);
    processor.resetTape (slot);
    model.pendingRemoval.fetch_or ((std::uint8_t) (1u << slot));
}
} // namespace TemplateEdits
