#include "ui/widgets/MouseOnly.h"

void actOnMouseOnly (juce::Component& control)
{
    control.setWantsKeyboardFocus (false);
}

void actOnMouseOnlyWithin (juce::Component& view)
{
    for (auto* child : view.getChildren())
    {
        if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::ComboBox*> (child) != nullptr
            || dynamic_cast<juce::Slider*> (child) != nullptr || dynamic_cast<juce::ListBox*> (child) != nullptr
            || dynamic_cast<juce::Viewport*> (child) != nullptr)
            actOnMouseOnly (*child);
        actOnMouseOnlyWithin (*child);
    }
}

//==============================================================================
ClickAwayFocus::ClickAwayFocus (juce::Component& windowToWatch) : window (windowToWatch)
{
    window.addMouseListener (this, true);
}

ClickAwayFocus::~ClickAwayFocus()
{
    window.removeMouseListener (this);
}

void ClickAwayFocus::mouseDown (const juce::MouseEvent& event)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || focused == &window || ! window.isParentOf (focused))
        return;
    // A press on the focused field, on a part of it, or on a component that asks for a click on
    // it to leave the keyboard where it is (it decides itself what becomes of the edit) changes
    // nothing here.
    const auto* pressed = event.originalComponent;
    if (pressed == focused || focused->isParentOf (pressed) || ! pressed->getMouseClickGrabsKeyboardFocus())
        return;

    window.grabKeyboardFocus();
    // Without the display's keyboard the window cannot take it; the field lets go all the same.
    if (focused == juce::Component::getCurrentlyFocusedComponent())
        focused->giveAwayKeyboardFocus();
}
