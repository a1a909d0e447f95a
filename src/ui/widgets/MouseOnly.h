#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keyboard in the window. The keys a musician types belong to the host (its transport and
// shortcuts), so the window's controls act on the mouse only: a click never leaves the keyboard
// focus on a button, key, selector, slider, swatch or scrolling view, and a Return or Space typed
// afterwards is never taken as another press of the control clicked last. Text fields, the
// dialogs, the tour's card and the About panel take the keyboard as they ask for it. A click on
// anything else gives the focus to the window itself, which answers no key: a text field being
// typed in loses the focus (and keeps what was typed), and the next keys go on to the host.
// Message thread only.

/** Makes one control act on the mouse only: it never takes the keyboard focus. Our own buttons
    call it when they are built. */
void actOnMouseOnly (juce::Component& control);

/** Makes every framework control inside a view, at any depth, act on the mouse only: buttons,
    combo boxes, sliders, lists and scrolling views. Text fields and labels keep what they ask
    for. The window calls it on each view it shows. */
void actOnMouseOnlyWithin (juce::Component& view);

/** The window's focus order. Where a click lands on nothing that takes the keyboard, the
    framework would hand the focus to the first control inside that wants it (a key, a text
    field); this picks none, so the focus rises to the window. Tab still moves between the
    text fields. */
class WindowFocusTraverser final : public juce::KeyboardFocusTraverser
{
public:
    juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
};
