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
