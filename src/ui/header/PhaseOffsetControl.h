#pragma once

#include "ui/widgets/FineSlider.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** Shows and sets a phase offset: how far a loop's "1" is shifted against the host's beat. The
    value is held in beats and shown in milliseconds at the current tempo. The control knows
    nothing of whose offset it is: the owner binds it through five hooks, to the global offset
    (the window's header) or to one tape's (the tape settings panel). Message thread only. */
class PhaseOffsetControl final : public juce::Component
{
public:
    /** How the control reaches its owner's offset. All five must be set. */
    struct Hooks
    {
        std::function<double()> range;         // half the span, in beats: the value runs from -range to +range
        std::function<double()> value;         // the current offset, in beats (0: none)
        std::function<void (double)> setValue; // set the offset, in beats
        std::function<void()> reset;           // the owner's own reset to no offset
        std::function<double()> tempo;         // BPM, for the milliseconds shown
    };

    /** label names the offset in the tooltips ("Global phase offset", "Phase offset"). */
    PhaseOffsetControl (Hooks hooks, const juce::String& label);

    /** The owner's periodic poll: takes a changed range, then shows the owner's value (folded
        into the range) and remakes the text after a tempo change. Leaves the slider alone while
        the user holds it or types into its box. */
    void refresh();

    void resized() override;

    /** Milliseconds of a number of beats at the hooks' tempo (at least 1 BPM), and back. */
    [[nodiscard]] double beatsToMilliseconds (double beats) const;
    [[nodiscard]] double millisecondsToBeats (double milliseconds) const;

    /** "+125.0 ms", "-250.0 ms", "0.0 ms": one decimal, a sign only beyond ±0.05 ms. */
    [[nodiscard]] juce::String textFromBeats (double beats) const;

    /** The leading number of a text, in milliseconds, as beats; nothing without a number. */
    [[nodiscard]] std::optional<double> beatsFromText (const juce::String& text) const;

    [[nodiscard]] FineSlider& getSlider() noexcept { return slider; }
    [[nodiscard]] IconButton& getResetButton() noexcept { return resetButton; }

private:
    [[nodiscard]] bool isTextBeingEdited() const;

    Hooks hooks;
    FineSlider slider;
    IconButton resetButton { "Reset phase" };
    double lastRange = 0.0; // the half-span last given to the slider
    double lastTempo = 0.0; // the tempo the slider's text was last made at

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhaseOffsetControl)
};
