#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A stored value that a periodic refresh shows in a text field. The refresh writes it only when
    it changed since the refresh last showed it, and never while the field has the keyboard focus
    (or contains the component that has it). What the user typed therefore stays in the field until
    the field's own commit has read it: the framework delivers the focus-lost and Return handlers
    on a later message, and a refresh may run between the focus leaving and the commit. The
    commit puts whatever it leaves stored back into the field itself. Message thread only. */
class PolledText final
{
public:
    void show (juce::TextEditor& field, const juce::String& stored);

    /** The next show writes the stored value even when it did not change (unless the field is
        being typed in): for a commit that leaves the field's own text behind. */
    void forget() noexcept { shown.reset(); }

private:
    std::optional<juce::String> shown; // what the refresh last wrote; none before the first time
};
