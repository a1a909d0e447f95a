/*
 * Handles the header's buttons. Settings, MIDI and each tape's loop panel toggle open and closed,
 * Add loop takes the lowest free tape, and Reset asks for confirmation before clearing. Play/Stop
 * and Start all drive the transport. Start all is allowed only when there is a clock to start
 * against: a joined Link session, a playing host, or free-run when stopped. Otherwise a hint shows
 * below the button, both on a click and on hover.
 */
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "plugin/KorvalAudioProcessor.h"

namespace
{
// How the window's own Play/Stop shows in the transport's trace and start bookkeeping.
constexpr int windowStartSource = 1;
constexpr int startKindPlay = 2;
constexpr int windowStartSlot = 0;
constexpr double settingGrid = -1.0;
constexpr int windowStopTraceValue = 10;
constexpr int hintDrop = 18; // px below the Start all button's centre
} // namespace

void KorvalAudioProcessorEditor::settingsClicked()
{
    setSettingsOpen (! settingsOpen);
}

void KorvalAudioProcessorEditor::midiClicked()
{
    // The MIDI panel's existence is its open state: null means closed, so a click opens it.
    setMidiOpen (midiPanel == nullptr);
}

void KorvalAudioProcessorEditor::loopSettingsClicked (int tape)
{
    // A click on the tape whose panel is already open closes it; a click on any other tape opens
    // the panel for that tape.
    if (loopPanel != nullptr && loopPanelTape == tape)
        closeLoopPanel();
    else
        openLoopPanel (tape);
}

void KorvalAudioProcessorEditor::addLoopClicked()
{
    static_cast<void> (addLowestFreeTape (audioProcessor.getModel(), audioProcessor.getTapes()));
}

void KorvalAudioProcessorEditor::resetClicked()
{
    // The final true marks the confirmation as destructive, which gives the Reset button the
    // danger style.
    confirm (
        "Reset", "Clear every loop and unset the tempo?", "Reset", [this]
        {
                 audioProcessor.handleTrigger ("init");
                 audioProcessor.getActionRouter().applyGlobalCommand ({ GlobalCommand::Kind::init, 0.0f, 0.0f }); },
        "Cancel", true);
}

void KorvalAudioProcessorEditor::playStopClicked()
{
    // Straight to the transport, not through the command layer: the window's own Play/Stop is
    // not an action to echo to OSC controllers.
    auto& transport = audioProcessor.getTransport();
    if (transport.state.playing.load())
        transport.stopPlayback (windowStopTraceValue);
    else
        static_cast<void> (transport.startPlayback (windowStartSource, startKindPlay, false, windowStartSlot, settingGrid));
}

bool KorvalAudioProcessorEditor::startAllPossible() const
{
    const auto& transport = audioProcessor.getTransport();
    return isJoined (transport.state.linkMode.load()) || transport.state.hostPlaying.load()
           || audioProcessor.getGlobalControls().freeRunWhenStopped.load();
}

void KorvalAudioProcessorEditor::startAllClicked()
{
    if (! startAllPossible())
    {
        showHintBelowStartAll ("Start all tapes (Enable: Free-run when stopped)");
        return;
    }
    audioProcessor.handleTrigger ("startAllLoops");
    audioProcessor.getActionRouter().applyGlobalCommand ({ GlobalCommand::Kind::startAll, (float) settingGrid, 0.0f });
}

void KorvalAudioProcessorEditor::startAllHovered()
{
    if (! startAllPossible())
        showHintBelowStartAll ("Start all tapes (Enable: Free-run when stopped)");
}

void KorvalAudioProcessorEditor::showHintBelowStartAll (const juce::String& text)
{
    const auto button = startAllButton.getScreenBounds();
    // The tip is anchored at the button's centre in screen coordinates, pushed hintDrop (18 px)
    // down so it sits below the button.
    tooltipWindow.displayTip ({ button.getX() + button.getWidth() / 2, button.getY() + button.getHeight() / 2 + hintDrop }, text);
}
