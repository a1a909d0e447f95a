#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The slider of every panel: a framework slider whose drag, while Ctrl or Shift is held, moves
    in exact steps of 0.1 (Ctrl) or 1.0 (Shift) of a display value, one step per 5 px, counted
    from the value at the press (or at the modifier change) rounded to one decimal; releasing the
    modifier continues at normal speed from where the value is, without a jump. A press with a
    modifier never moves the value. A slider told not to snap to the mouse position leaves its
    value where it is on any press; a drag then moves it by as much as the pointer moves along
    the track.

    A plain press acts at once, as the framework's slider does. On a slider that returns to a
    value on a double-click, the second press of a double-click is not a press of its own: it
    neither moves the value to the pointer nor opens a gesture, so a double-click reaches the
    host as the first click and the return, with no value between them. Should that press turn
    into a drag instead, the drag starts as any press would. Message thread only. */
class FineSlider final : public juce::Slider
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
    /** Whether a press is the second of a double-click that returns the value. */
    [[nodiscard]] bool endsInReturn (const juce::MouseEvent& press) const;

    [[nodiscard]] double displayValue() const;
    [[nodiscard]] double pointerCoordinate (const juce::MouseEvent& event) const;
    /** The track's length along the slider, in pixels, as the look lays it out. */
    [[nodiscard]] double trackLength();

    std::function<double (double)> toDisplay;
    std::function<double (double)> fromDisplay;
    FineMode fineMode = FineMode::none;
    double anchorPosition = 0.0; // pointer coordinate along the slider when the mode was taken
    double anchorValue = 0.0;    // display value then, rounded to one decimal
    bool fineDragging = false;   // a drag under this slider's own handling is under way
    double anchorProportion = 0.0;
    std::optional<juce::MouseEvent> secondPress; // the second press of a double-click, unless it becomes a drag

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FineSlider)
};

/** The number at the start of typed text, for value boxes: "12.5 dB" gives 12.5, " -3" gives -3,
    "+7ms" gives 7. No value when the leading run of digits, points and signs holds no digit, or
    does not convert as a whole ("1-2", "1.2.3"), or is not finite. */
[[nodiscard]] std::optional<double> numericPrefix (const juce::String& text);
