#pragma once

// The window as the MIDI tests, the gallery and the benchmarks open it, so that the gallery's
// checks find what the scenes drew.

#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"
#include "ui/tapes/LoopTape.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace miditest
{
/** Four tapes on the grid's first row, their faces fitted to the window, whatever tape size an
    earlier test left in the settings: the window's strip gives each tape its face at the tick. */
inline void addFourTapes (KorvalAudioProcessorEditor& editor)
{
    editor.loopStrip.setTapeSize (0);
    for (int i = 0; i < 3; ++i)
        editor.addLoopClicked();
    editor.tick (zarn::platform::nowMs());
}

/** The window of the overlay's gallery scene at 1200 × 760: four tapes and their faces, without
    the tour's prompt a new user sees first. */
struct FourTapeWindow
{
    FourTapeWindow()
    {
        editor.closeDialog();
        addFourTapes (editor);
    }

    KorvalAudioProcessor processor;
    KorvalAudioProcessorEditor editor { processor };
};

/** The learn panel's pictures: the panel over a stand-in of the window, at its full height or
    minimised at the bottom. */
inline constexpr int backdropWidth = 460;
inline constexpr int backdropHeight = 534;

inline juce::Rectangle<int> panelBounds (bool minimised)
{
    return minimised ? juce::Rectangle<int> { 40, backdropHeight - 164, 380, 124 } : juce::Rectangle<int> { 40, 40, 380, 454 };
}
} // namespace miditest
