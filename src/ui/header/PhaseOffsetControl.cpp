#include "ui/header/PhaseOffsetControl.h"

#include "ui/look/ZarnLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double slowestTempo = 1.0; // BPM: below it one beat would last too long to show
constexpr double millisecondsPerMinute = 60000.0;
constexpr double smallestRange = 0.001; // beats: a tape without a length still has a usable slider
constexpr double rangeChange = 1.0e-9;  // beats
constexpr double tempoChange = 1.0e-6;  // BPM
constexpr double shownAsZeroMs = 0.05;  // below this the text reads 0.0 ms, unsigned
constexpr int textBoxWidth = 70;
constexpr int textBoxHeight = 20;
} // namespace

PhaseOffsetControl::PhaseOffsetControl (Hooks hooksToUse, const juce::String& label)
    : hooks (std::move (hooksToUse))
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, textBoxHeight);
    slider.setDoubleClickReturnValue (true, 0.0); // also what an Alt-click gives

    // Ctrl and Shift drags step in tenths and whole milliseconds.
    slider.setFineMapping ([this] (double beats)
                           { return beatsToMilliseconds (beats); },
                           [this] (double milliseconds)
                           { return millisecondsToBeats (milliseconds); });
    ZarnLookAndFeel::makeValueEditable (
        slider, [this] (double beats)
        { return textFromBeats (beats); },
        [this] (const juce::String& text)
        { return beatsFromText (text); });

    // refresh () sets the slider without notification, so this runs only for the user's changes.
    slider.onValueChange = [this]
    { hooks.setValue (slider.getValue()); };
    slider.setTooltip (label + ": Shift the loop's \"1\" phase offset against the host's. Phase locked. "
                               "(CTRL/SHIFT fine steps; double-click: 0)");
    addAndMakeVisible (slider);

    resetButton.icon = (int) Icon::resetPhase;
    resetButton.setTooltip ("Reset " + label.toLowerCase() + " to 0");
    resetButton.onClick = [this]
    { hooks.reset(); };
    addAndMakeVisible (resetButton);

    refresh();
}

double PhaseOffsetControl::beatsToMilliseconds (double beats) const
{
    return millisecondsPerMinute / std::max (hooks.tempo(), slowestTempo) * beats;
}

double PhaseOffsetControl::millisecondsToBeats (double milliseconds) const
{
    return milliseconds / (millisecondsPerMinute / std::max (hooks.tempo(), slowestTempo));
}

juce::String PhaseOffsetControl::textFromBeats (double beats) const
{
    const auto milliseconds = beatsToMilliseconds (beats);
    const auto shown = std::abs (milliseconds) < shownAsZeroMs ? 0.0 : milliseconds;
    return (milliseconds > shownAsZeroMs ? "+" : "") + juce::String (shown, 1) + " ms";
}

std::optional<double> PhaseOffsetControl::beatsFromText (const juce::String& text) const
{
    if (const auto milliseconds = numericPrefix (text))
        return millisecondsToBeats (*milliseconds);
    return std::nullopt;
}

bool PhaseOffsetControl::isTextBeingEdited() const
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child); box != nullptr && box->isBeingEdited())
            return true;
    return false;
}

void PhaseOffsetControl::refresh()
{
    // Any change of the slider's range or text closes an open text box and drops what was typed.
    if (isTextBeingEdited())
        return;

    const auto range = std::max (hooks.range(), smallestRange);
    if (std::abs (range - lastRange) > rangeChange)
    {
        lastRange = range;
        slider.setRange (-range, range, 0.0);
    }

    // Held by the user: neither the thumb nor the text moves under the pointer.
    if (slider.isMouseButtonDown() || slider.getThumbBeingDragged() >= 0)
        return;

    auto value = hooks.value();
    if (std::abs (value) > range)
    {
        // An offset beyond the range is the same phase one or more whole spans away.
        const auto span = 2.0 * range;
        value -= span * std::floor ((value + range) / span);
    }
    slider.setValue (value, juce::dontSendNotification);

    const auto tempo = hooks.tempo();
    if (std::abs (tempo - lastTempo) > tempoChange)
    {
        lastTempo = tempo;
        slider.updateText();
    }
}

void PhaseOffsetControl::resized()
{
    const auto side = std::min (getWidth(), getHeight());
    resetButton.setBounds (getWidth() - side, 0, side, getHeight());
    slider.setBounds (0, 0, getWidth() - side, getHeight());
}
