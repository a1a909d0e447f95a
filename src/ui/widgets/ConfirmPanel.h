#pragma once

#include "ui/look/GlassPanel.h"

#include <functional>

/** The window's dialog: a glass card with a title, a message and up to three buttons (cancel,
    alternative, accept from left to right; the alternative hidden until the owner shows it). It
    delivers exactly one answer, always later on the message thread and only while the panel
    still exists, so a callback may delete the panel. Return accepts and Escape cancels.
    Message thread only. */
class ConfirmPanel final : public GlassPanel
{
public:
    enum class Answer
    {
        accept = 0,
        cancel = 1,
        alternative = 2
    };

    ConfirmPanel (const juce::String& title, const juce::String& message,
                  const juce::String& acceptText, const juce::String& cancelText);

    std::function<void()> onAccept;
    std::function<void()> onCancel;
    std::function<void()> onAlternative;

    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::TextButton acceptButton;
    juce::TextButton cancelButton;
    juce::TextButton alternativeButton;

    /** When not empty and found in the message, drawn struck through (the tour's last message). */
    juce::String highlightPhrase;

    /** Posts the answer; the first answer only, later ones are ignored even before it ran. */
    void finish (Answer answer);

    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;

private:
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfirmPanel)
};
