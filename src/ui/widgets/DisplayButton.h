#pragma once

#include "ui/widgets/MouseOnly.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A text-only button in bold type (the header's "Sync", "×2" and "÷2"). It ignores its toggle
    state. */
class DisplayButton final : public juce::Button
{
public:
    /** Draws the button's name as its text until setButtonText changes it. */
    explicit DisplayButton (const juce::String& name) : juce::Button (name) { actOnMouseOnly (*this); }

    /** Faded mauve when disabled (itself or a parent), the accent when pressed, the light accent
        under the mouse, else mauve. */
    [[nodiscard]] static juce::Colour colourFor (const juce::Button& button, bool highlighted, bool down);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayButton)
};
