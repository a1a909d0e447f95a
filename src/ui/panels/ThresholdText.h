#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** How a loop-threshold slider shows and reads its value in dB: the global arm threshold in the
    settings panel and a group's own threshold in the group editor read alike. Message thread. */
namespace ThresholdText
{
/** -59.95 dB or less reads "off" (no threshold); any other value one decimal and " dB". */
[[nodiscard]] juce::String fromValue (double thresholdDb);

/** "off" in any case with white space around it, or a text starting with "-inf" in any case,
    gives -60; any other text its leading number; a text without one gives nothing. */
[[nodiscard]] std::optional<double> toValue (const juce::String& text);

/** Makes the slider's value box editable with these two. */
void makeEditable (juce::Slider& slider);
} // namespace ThresholdText
