/*
 * Drives a component's mouse handlers directly with events built by hand, so tests can press, drag
 * and release without a window or a real pointer. A Pointer keeps the position and time of its
 * last press. dragBy and releaseAt take offsets from that point and report it as the event's down
 * position and time, so press must come before them. All the modifier sets below include the left
 * button.
 */
#pragma once

// Synthesised mouse events as the framework reports them to a component.

#include <juce_gui_basics/juce_gui_basics.h>

namespace headertest
{
inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys withCtrl { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };
inline const juce::ModifierKeys withShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
inline const juce::ModifierKeys withCtrlShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier
                                                | juce::ModifierKeys::shiftModifier };

/** Presses, moves, drags and releases the mouse on one component. */
class Pointer
{
public:
    explicit Pointer (juce::Component& target) : component (target) {}

    // Moves carry no buttons and are not marked as drags.
    void move (juce::Point<float> at) { component.mouseMove (event (at, {}, false)); }

    void press (juce::Point<float> at, juce::ModifierKeys modifiers = leftButton)
    {
        downAt = at;
        downTime = juce::Time::getCurrentTime();
        component.mouseDown (event (at, modifiers, false));
    }

    /** Drags to an offset from the press point. */
    void dragBy (float dx, juce::ModifierKeys modifiers = leftButton, float dy = 0.0f)
    {
        // Marked as dragged, with the press point and time as its origin.
        component.mouseDrag (event (downAt + juce::Point<float> { dx, dy }, modifiers, true));
    }

    void releaseAt (float dx, float dy = 0.0f)
    {
        // The release carries no modifiers, whatever the drag held.
        component.mouseUp (event (downAt + juce::Point<float> { dx, dy }, {}, true));
    }

    void click (juce::Point<float> at)
    {
        press (at);
        releaseAt (0.0f);
    }

private:
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys modifiers, bool dragged) const
    {
        // Click count 1, with zero pressure, orientation, rotation and tilt. The component is both
        // the event's and the originating component.
        return { juce::Desktop::getInstance().getMainMouseSource(), at, modifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &component, &component, juce::Time::getCurrentTime(), downAt, downTime, 1, dragged };
    }

    juce::Component& component;
    juce::Point<float> downAt;
    juce::Time downTime;
};
} // namespace headertest
