#pragma once

#include "remote/OscAddresses.h"
#include "remote/OscConfig.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The texts of the OSC reference that depend only on their inputs: the list's sections, the
    quantise readout, the example message as a line of text, the alias rules and the send-back
    summary. Any thread; they read nothing else. */
namespace OscReferenceTexts
{
/** The list section an entry of this kind stands under; empty for an unknown kind. */
[[nodiscard]] juce::String sectionName (zarn::OscAddressKind kind);

/** Sixteenths of a bar as the readout shows them ("1 1/16 bars · 4.25 beats"); below 1 the
    mode's off text; 16 in the Start all mode is "the settings' choice". */
[[nodiscard]] juce::String quantizeReadout (int sixteenths, bool startAllMode, double beatsPerBar);

/** The off text of a mode: the press itself in the Start all mode, else at once. */
[[nodiscard]] juce::String quantizeOffText (bool startAllMode);

/** The address, then each numeric or text argument after a blank (numbers with "%g", texts
    between double quotes). */
[[nodiscard]] juce::String messageText (const zarn::OscMessage& message);

/** A parameter value as the Value field shows it: 3 decimals without trailing zeros. */
[[nodiscard]] juce::String valueText (float value);

/** Why an alias is refused for tape slot tape (empty when it is accepted): "not allowed" for a
    slot outside 0..3, digits only or a character a pattern or an address uses; "another tape
    has it" when only another slot's alias equals it exactly. The text is already trimmed; an
    empty text is accepted (it removes the alias). */
[[nodiscard]] juce::String aliasRefusal (const juce::String& alias, int tape, const std::array<juce::String, 4>& aliases);

/** One tape listed in the send-back summary: its number on the grid and its alias. */
struct SummaryTape
{
    int number = 0;
    juce::String alias;
};

/** The one-line send-back summary of a setting: the listed tapes (present tapes in the tape
    mask, in grid order) and the names of the groups in the group mask. */
[[nodiscard]] juce::String feedbackSummary (bool all, const std::vector<SummaryTape>& tapes, const juce::StringArray& groups);
} // namespace OscReferenceTexts
