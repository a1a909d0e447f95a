#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The keyboard in the window. The keys a musician types belong to the host (its transport and
// shortcuts), so the window's controls act on the mouse only: a click never leaves the keyboard
// focus on a button, key, selector, slider, swatch or scrolling view, and a Return or Space typed
// afterwards is never taken as another press of the control clicked last. Text fields, the
// dialogs, the tour's card and the About panel take the keyboard as they ask for it. A click on
// anything else gives the focus to the window itself, which answers no key: a text field being
// typed in loses the focus (and commits what was typed through its own focus-lost handler), and
// the next keys go on to the host. Message thread only.

/** Makes one control act on the mouse only: it never takes the keyboard focus. Our own buttons
    call it when they are built. */
void actOnMouseOnly (juce::Component& control);

/** Makes every framework control inside a view, at any depth, act on the mouse only: buttons,
    combo boxes, sliders, lists and scrolling views. Text fields and labels keep what they ask
    for. The window calls it on each view it shows. */
void actOnMouseOnlyWithin (juce::Component& view);

/** Ends a text edit on a click away. The framework leaves the keyboard focus where it is when a
    click lands on something that takes none but holds the focused field (a panel's empty area, the
    row around a field, a selector or button beside it): the edit would stay open and the next keys
    would land in the field. This listener hears every press inside the window, after the pressed
    component has had it, and unless the press landed on the focused component or inside it, the
    window takes the focus. A component that asks for a click on it to leave the keyboard where it
    is (setMouseClickGrabsKeyboardFocus (false)) is obeyed. */
class ClickAwayFocus final : private juce::MouseListener
{
public:
    /** The window must want the keyboard focus; it is told of every press inside it until this
        is destroyed. */
    explicit ClickAwayFocus (juce::Component& window);
    ~ClickAwayFocus() override;

private:
    void mouseDown (const juce::MouseEvent& event) override;

    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickAwayFocus)
};

/** The window's focus order. Where a click lands on nothing that takes the keyboard, the
    framework would hand the focus to the first control inside that wants it (a key, a text
    field); this picks none, so the focus rises to the window. Tab and Shift-Tab move only
    between the text fields of the view that holds the focus (a panel, a dialog, the strip of
    tapes), round from the last to the first, never to a view lying behind it; from the window
    itself they go nowhere. */
class WindowFocusTraverser final : public juce::KeyboardFocusTraverser
{
public:
    explicit WindowFocusTraverser (juce::Component& windowToTraverse) : window (windowToTraverse) {}

    juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;

private:
    /** The fields Tab visits in the view directly inside the window that holds the component, in
        order: every component there that wants the keyboard, read-only text fields left out. */
    [[nodiscard]] std::vector<juce::Component*> fieldsBeside (juce::Component& component);
    juce::Component* step (juce::Component* current, bool forwards);

    juce::Component& window;
};
