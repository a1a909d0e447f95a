#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The faint full-window layer under an overlay panel: it darkens what lies below a little and
    takes every click outside the panel, so a click meant to close the panel never presses the
    control underneath. The owner keeps it at the window's size and shows it only while its
    panel is open. Message thread only. */
class ClickAwayScrim final : public juce::Component
{
public:
    ClickAwayScrim() = default;

    /** Called on a mouse press on the layer; may be empty. The press goes no further. */
    std::function<void()> onClick;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickAwayScrim)
};
