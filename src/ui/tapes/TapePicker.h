#pragma once

#include "ui/look/GlassPanel.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

class KorvalAudioProcessor;

/** Chooses a set of tapes by clicking them on a copy of the tape grid: each cell shows the
    tape's number (as OSC and MIDI address it) and name, selected tapes in the accent, with an
    optional tint per tape from the opener. Every click hands the whole selection to onPick at
    once; there is nothing to confirm. It knows nothing of what the selection is for: the window
    opens it for a group's members and for the tapes an OSC address is sent back for.

    Its refresh follows the grid (tapes added, removed, moved, renamed, regrouped) while it is
    open. The window builds it, sets the callbacks, places it and deletes it when it closes; it
    never deletes itself. Message thread only. */
class TapePicker final : public GlassPanel
{
public:
    TapePicker (KorvalAudioProcessor& processor, const juce::String& title, std::uint32_t selectedMask);

    /** Called with the whole selection (bit t: tape index t) after every change. */
    std::function<void (std::uint32_t)> onPick;
    /** Called after Done or Close, on a later turn of the message loop, unless the picker is
        gone by then. */
    std::function<void()> onClose;
    /** A tape's tint in its cell; a colour of alpha 0, or no function, means none. */
    std::function<juce::Colour (int tapeIndex)> colourOf;
    /** An extra hint after the first; may be empty. Shown from the next updateSummary. */
    juce::String note;

    /** The count of selected present tapes and the hint with the note. */
    void updateSummary();

    /** Redraws the grid and the texts when the grid, the present tapes, the selection, a name
        or a tint changed; nothing otherwise. */
    void refresh() override;
    void resized() override;

    [[nodiscard]] std::uint32_t getSelected() const noexcept { return selected; }

    /** The clickable copy of the tape grid: cells of at most 72 px high with 8 px gaps. */
    class Grid final : public juce::Component
    {
    public:
        explicit Grid (TapePicker& owner) : picker (owner) {}

        /** The rectangle of a cell (without the 1 px inset it is drawn with). */
        [[nodiscard]] juce::Rectangle<float> cellBounds (int row, int column) const;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& event) override;

        juce::String refreshKey; // what the cells showed when last painted

    private:
        TapePicker& picker;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Grid)
    };

    //==============================================================================
    // Public for the window's tests and the gallery; nothing outside the picker changes them.
    KorvalAudioProcessor& processor;
    juce::Label titleLabel, summaryLabel, hintLabel;
    IconButton closeButton { "Close" };
    juce::TextButton doneButton { "Done" };
    Grid grid { *this };

private:
    /** The tape index in a cell, if it holds a present one; -1 otherwise. */
    [[nodiscard]] int presentTapeAt (int row, int column) const noexcept;
    /** Flips the selection of the tape in the cell at a point of the grid; nothing for a gap, an
        empty cell or a tape that is not present. */
    void toggleAt (juce::Point<float> position);

    std::uint32_t selected = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TapePicker)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapePicker)
};
