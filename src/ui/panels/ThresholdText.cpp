/*
 * Converts a loop threshold in dB to and from the text of a slider's value box: fromValue shows
 * it, toValue parses typed text, and makeEditable hands both to the look-and-feel for a given
 * slider.
 */
#include "ui/panels/ThresholdText.h"

#include "control/GroupSettings.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/widgets/FineSlider.h"

namespace
{
constexpr double noThresholdDb = -60.0;
} // namespace

namespace ThresholdText
{
juce::String fromValue (double thresholdDb)
{
    if (thresholdDb <= (double) GroupSettings::thresholdFloorDb)
        return "off";
    return juce::String (thresholdDb, 1) + " dB";
}

std::optional<double> toValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Both spellings of silence give the same -60 dB.
    if (trimmed.equalsIgnoreCase ("off") || trimmed.startsWithIgnoreCase ("-inf"))
        return noThresholdDb;
    return numericPrefix (trimmed);
}

void makeEditable (juce::Slider& slider)
{
    ZarnLookAndFeel::makeValueEditable (slider, fromValue, toValue);
}
} // namespace ThresholdText
