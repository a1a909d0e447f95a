/*
 * Decides, on each refresh, whether a stored value may be written into its text field.
 */
#include "ui/widgets/PolledText.h"

void PolledText::show (juce::TextEditor& field, const juce::String& stored)
{
    if (shown == stored)
        return;
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == &field || field.isParentOf (focused)))
        return;

    if (field.getText() != stored)
        field.setText (stored, juce::dontSendNotification);
    // Remembered even when the field already matched, so an unchanged value returns early next
    // time.
    shown = stored;
}
