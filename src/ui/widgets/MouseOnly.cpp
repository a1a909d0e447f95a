#include "ui/widgets/MouseOnly.h"

#include <algorithm>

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

//==============================================================================
std::vector<juce::Component*> WindowFocusTraverser::fieldsBeside (juce::Component& component)
{
    if (! window.isParentOf (&component))
        return {};

    auto* view = &component;
    while (view->getParentComponent() != &window)
        view = view->getParentComponent();

    auto fields = KeyboardFocusTraverser::getAllComponents (view);
    if (view->getWantsKeyboardFocus())
        fields.insert (fields.begin(), view);
    fields.erase (std::remove_if (fields.begin(), fields.end(),
                                  [] (juce::Component* c)
                                  {
                                      const auto* text = dynamic_cast<juce::TextEditor*> (c);
                                      return text != nullptr && text->isReadOnly();
                                  }),
                  fields.end());
    return fields;
}

juce::Component* WindowFocusTraverser::step (juce::Component* current, bool forwards)
{
    if (current == nullptr)
        return nullptr;
    // The window itself answers no key and Tab leaves it where it is: carried on, the focus would
    // go to the controls of the frame around the window (the Standalone's Options button, which
    // the next Return or Space would press).
    if (current == &window)
        return current;
    if (! window.isParentOf (current))
        return forwards ? KeyboardFocusTraverser::getNextComponent (current) : KeyboardFocusTraverser::getPreviousComponent (current);

    // Round within the view: handing back nothing would let the framework carry on in the
    // window and so reach the views behind.
    const auto fields = fieldsBeside (*current);
    if (fields.empty())
        return current;
    const auto at = std::find (fields.begin(), fields.end(), current);
    if (at == fields.end())
        return forwards ? fields.front() : fields.back();
    if (forwards)
        return std::next (at) == fields.end() ? fields.front() : *std::next (at);
    return at == fields.begin() ? fields.back() : *std::prev (at);
}

juce::Component* WindowFocusTraverser::getNextComponent (juce::Component* current)
{
    return step (current, true);
}

juce::Component* WindowFocusTraverser::getPreviousComponent (juce::Component* current)
{
    return step (current, false);
}
