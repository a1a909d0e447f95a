#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KorvalAudioProcessor;

/** One tape's name, renamed by clicking it. What it edits is the tape's custom name: an entry
    that is empty or the default "Tape N" clears the custom name, so the tape shows (and the
    host's parameter names use) its default again. While the mouse is over it, the name takes
    the light accent and a pencil after the text says it can be edited; the label repaints as
    the pointer comes and goes. Message thread only. */
class NameLabel final : public juce::Label
{
public:
    static constexpr int maxNameLength = 32;

    NameLabel (KorvalAudioProcessor& processor, int tapeIndex, float fontHeight);

    /** Shows the tape's current name unless the user is editing it. The owners call it from their
        periodic refresh, so a rename made elsewhere (another view, a loaded project) shows up. */
    void refreshText();

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    /** Whether the label shows its hover look: the pointer is over it. */
    [[nodiscard]] bool isHovered() const noexcept { return hovered; }

protected:
    juce::TextEditor* createEditorComponent() override;

private:
    [[nodiscard]] juce::String displayName() const;
    void commit();
    void setHovered (bool isOver);

    KorvalAudioProcessor& processor;
    const int tapeIndex;
    bool hovered = false; // between the pointer's entering and leaving

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameLabel)
};
