#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one-line status area of the window's header: a small dot and a bold text, with an
    optional tooltip. Message thread only. */
class StatusBar final : public juce::Component,
                        public juce::SettableTooltipClient
{
public:
    StatusBar();

    /** Shows the text with the tooltip. The bar takes the mouse only while it has a tooltip to
        show; it repaints only when the text changed. */
    void setText (const juce::String& newText, const juce::String& tooltip);

    [[nodiscard]] const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBar)
};
