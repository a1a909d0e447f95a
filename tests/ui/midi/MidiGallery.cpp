// MIDI learn in the gallery: the window with the overlay's marks of each kind, and the learn
// panel with the hint, waiting for a message, mapped (with Relearn), in manual mode and
// minimised.

#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/Gallery.h"
#include "ui/midi/MidiPanel.h"
#include "ui/midi/MidiScenes.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

namespace
{
using Type = MidiMap::MessageType;

void overlay (Gallery& gallery)
{
    {
        miditest::FourTapeWindow window;
        auto& processor = window.processor;
        auto& editor = window.editor;

        // Tape 1's ARM mapped, Tape 2's ARM picked, every other mark unmapped.
        auto& map = processor.getMidiMap();
        map.setBinding ({ zarn::findMidiAction ("loop.Arm"), 0, Type::controller, 1, 7, 1.0f, 127.0f });
        editor.setMidiOpen (true);
        editor.midiLearnPicked (zarn::findMidiAction ("loop.Arm"), 1);
        gallery.shoot ("midi-overlay-1200x760", editor);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (&gallery.look);
    juce::Typeface::clearTypefaceCache();
}

void learnPanel (Gallery& gallery)
{
    KorvalAudioProcessor processor;
    auto& map = processor.getMidiMap();
    const auto arm = zarn::findMidiAction ("loop.Arm");

    WindowBackdrop window;
    window.setSize (miditest::backdropWidth, miditest::backdropHeight);
    MidiPanel panel (processor);
    window.addChildComponent (panel);
    panel.setBounds (miditest::panelBounds (false));
    panel.setVisible (true);
    const auto shoot = [&] (const char* state)
    {
        panel.refreshEditor();
        gallery.shoot (juce::String ("midi-panel-") + state, window);
    };

    shoot ("hint");
    map.setLearnTarget (arm, 0);
    shoot ("waiting");
    map.handleMessage ({ 1, 2, 36, 100 }); // a note completes the learn
    shoot ("mapped");
    map.setManual (true);
    panel.modeSelector.setSelected (1);
    map.setLearnTarget (zarn::findMidiAction ("loop.Feedback"), 0);
    shoot ("manual");

    map.setLearnTarget (arm, 0);
    panel.setMinimised (true);
    panel.setBounds (miditest::panelBounds (true));
    shoot ("minimised");
}

const GalleryScene overlayScene { "midiOverlay", overlay };
const GalleryScene learnPanelScene { "midiPanel", learnPanel };
} // namespace
