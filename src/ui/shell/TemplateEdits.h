#pragma once

#include "control/TapeGroups.h"
#include "remote/OscConfig.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>

class KorvalAudioProcessor;

/** The edits of the looper's set-up that the window's pickers and its tape panel ask for:
    which tapes a group holds, which tapes an OSC address is sent back for, and the removal of a
    tape from the template. Message thread only. */
namespace TemplateEdits
{
/** The group holds exactly the picked tapes, which leave every other group; the groups' change
    is announced. Nothing for a group index that is no longer in the list. */
void groupTapesPicked (TapeGroups& groups, int group, std::uint32_t mask);

/** The tint of a tape slot in a group's picker: the colour of the other group that holds it;
    transparent when it is in no group, in this one, or the slot is above 3. */
[[nodiscard]] juce::Colour groupTapeTint (const TapeGroups& groups, int group, int slot);

/** The configuration with the address's feedback sent back for the picked tapes. An entry
    left with no tapes, no groups and not for all is erased; one for all or for groups keeps
    its other fields with an empty tape mask. */
[[nodiscard]] OscConfig feedbackTapesPicked (OscConfig config, const std::string& pattern, std::uint32_t mask);

/** The tape mask an address's feedback is sent back for, 0 without an entry. */
[[nodiscard]] std::uint32_t feedbackTapes (const OscConfig& config, const std::string& pattern);

/** Takes a tape out of the template, as if it had never been added: out of the present mask
    at once; its host parameters at their defaults (the host told), its own settings, its name
    and its place in a group, on the grid, in the OSC aliases and feedback all gone; commands
    of it still waiting for their line dropped; the Copy/Move mark taken off it; the tape
    cleared, and its audio side retired by the processor's timer once the engine has let go.
    Nothing for a slot above 3 or a tape not in use. */
void removeTape (KorvalAudioProcessor& processor, int slot);
} // namespace TemplateEdits
