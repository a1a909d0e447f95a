#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The slider of every panel: a framework slider whose drag, while Ctrl or Shift is held, moves
    in exact steps of 0.1 (Ctrl) or 1.0 (Shift) of a display value, one step per 5 px, counted
    from the value at the press (or at the modifier change) rounded to one decimal; releasing the
    modifier continues at normal speed from where the value is, without a jump. A press with a
    modifier never moves the value.

    On a slider that returns to a value on a double-click, a plain press is held back until it is
    known not to begin a double-click: it goes to the framework at the first drag, or, released in
    place, once the double-click time has passed without a second click (so a single click moves
    the value to the pointer that much later). A double-click thus reaches the host as one gesture
    and one change, to the value it returns to, and never moves the value to the pointer first.
    Message thread only. */
class FineSlider final : public juce::Slider,
                         private juce::Timer
{
public:
    using juce::Slider::Slider;

    /** What a drag is doing: the fine mode follows the modifier keys of each mouse event. */
    enum class FineMode
    {
        none = 0,   // the framework's own dragging
        tenths = 1, // Ctrl: steps of 0.1
        units = 2   // Shift: steps of 1.0
    };

    /** Shift takes precedence over Ctrl. */
    [[nodiscard]] static FineMode modeFor (juce::ModifierKeys modifiers) noexcept;

    /** Sets the mapping from the slider's value to the units in which steps are counted (for
        example decibels for a gain slider) and back. Empty functions mean the value itself. */
    void setFineMapping (std::function<double (double)> toDisplayUnits, std::function<double (double)> fromDisplayUnits);

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    /** Whether a press waits to be known as a click, a drag or the start of a double-click. */
    [[nodiscard]] bool holdsBack (const juce::MouseEvent& press) const;
    /** Hands the waiting click, if any, to the framework as the press and release it was. */
    void clickNow();
    void timerCallback() override;

    [[nodiscard]] double displayValue() const;
    [[nodiscard]] double pointerCoordinate (const juce::MouseEvent& event) const;

    std::function<double (double)> toDisplay;
    std::function<double (double)> fromDisplay;
    FineMode fineMode = FineMode::none;
    double anchorPosition = 0.0; // pointer coordinate along the slider when the mode was taken
    double anchorValue = 0.0;    // display value then, rounded to one decimal
    bool fineDragging = false;   // a drag under this slider's own handling is under way
    double anchorProportion = 0.0;
    std::optional<juce::MouseEvent> heldPress;    // a press not yet handed to the framework
    std::optional<juce::MouseEvent> waitingClick; // a click released in place, until the double-click time is over

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FineSlider)
};

/** The number at the start of typed text, for value boxes: "12.5 dB" gives 12.5, " -3" gives -3,
    "+7ms" gives 7. No value when the leading run of digits, points and signs holds no digit, or
    does not convert as a whole ("1-2", "1.2.3"), or is not finite. */
[[nodiscard]] std::optional<double> numericPrefix (const juce::String& text);
