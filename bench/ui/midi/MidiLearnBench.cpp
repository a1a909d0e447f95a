#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/FramePaint.h"
#include "ui/midi/MidiMapOverlay.h"
#include "ui/midi/MidiPanel.h"
#include "ui/midi/MidiScenes.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <benchmark/benchmark.h>

#include <memory>

// While MIDI learn is open the window's timer walks its whole tree for the overlay's marks and
// polls the learn panel on every tick. Both run on the host's message thread, 30 times a second,
// so they are measured against the 33 ms frame with nothing changing, the usual case: the full
// window at 1200 × 760 with four tapes and their faces and the settings panel open over them.
// "frame_share" is a step's time as a share of the 33 ms frame.

namespace
{
using uibench::reportFrameShare;

/** A prepared processor's window with four tapes on the grid's first row and their faces, a few
    of their keys bound, the settings panel open with a marked switch in it, and MIDI learn open
    on a picked key. */
struct LearnWindow
{
    LearnWindow()
    {
        processor.prepareToPlay (48000.0, 512);
        editor = std::make_unique<KorvalAudioProcessorEditor> (processor);
        editor->closeDialog(); // the tour prompt of a new user
        miditest::addFourTapes (*editor);

        markMidiTarget (link, zarn::findMidiAction ("global.Ableton_Link"), -1);
        link.setBounds (60, 120, 200, 28);
        editor->settingsPanel.addAndMakeVisible (link);
        editor->setSettingsOpen (true);

        auto& map = processor.getMidiMap();
        const auto arm = zarn::findMidiAction ("loop.Arm");
        for (int tape = 0; tape < numTapes; tape += 2)
            map.setBinding ({ arm, tape, MidiMap::MessageType::controller, 1, 20 + tape, 1.0f, 127.0f });
        editor->setMidiOpen (true);
        editor->midiLearnPicked (arm, 1);
        editor->tick (zarn::platform::nowMs());
    }

    ~LearnWindow()
    {
        editor->settingsPanel.removeChildComponent (&link);
        editor.reset();
        processor.releaseResources();
    }

    KorvalAudioProcessor processor;
    std::unique_ptr<KorvalAudioProcessorEditor> editor;
    juce::ToggleButton link { "Ableton Link" };
};

// One walk of the window's tree for the marks; nothing changed, so nothing repaints.
void BM_OverlayRefreshTargets (benchmark::State& state)
{
    LearnWindow window;
    auto& overlay = *window.editor->midiOverlay;
    overlay.refreshTargets();
    for (auto _ : state)
        overlay.refreshTargets();
    state.counters["marks"] = (double) overlay.getMarks().size();
    reportFrameShare (state);
}
BENCHMARK (BM_OverlayRefreshTargets);

// The learn panel's poll of the map's learn target, index and revision, all unchanged.
void BM_LearnPanelIdlePoll (benchmark::State& state)
{
    LearnWindow window;
    auto& panel = *window.editor->midiPanel;
    panel.refresh();
    for (auto _ : state)
        panel.refresh();
    reportFrameShare (state);
}
BENCHMARK (BM_LearnPanelIdlePoll);
} // namespace
