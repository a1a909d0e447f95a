/*
 * Runs the editor's periodic checks. tick calls each step in a fixed order with the current time
 * in milliseconds. Each step compares shared state from the processor (transport, model, OSC
 * server, diagnostics) with what the window shows, and it changes buttons, badges and tooltips
 * only when they differ. The device question, the Link tempo prompt and the tour offer each act
 * only while no dialog is open. Because they run in that order within a tick, a pending OSC device
 * is asked about before the other two.
 */
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "core/DiagnosticTrace.h"
#include "platform/MemoryStatus.h"
#include "plugin/KorvalAudioProcessor.h"
#include "state/GlobalSettings.h"

#include <utility>

namespace
{
constexpr double outOfMemoryShownMs = 10000.0;
// One bit per tape, bits 0 to numTapes - 1. It is compared against presentMask to tell whether
// every tape is present.
constexpr std::uint32_t allTapes = (1u << numTapes) - 1;
// These are the values of the transport's startShownPlaying field. They choose whether start all
// or play shows the countdown.
constexpr int startKindStartAll = 1;
constexpr int startKindPlay = 2;

/** Changes a button's badge and caption, repainting only when either changed. */
void showBadge (IconButton& button, const juce::String& badge, const juce::String& caption)
{
    if (button.badge == badge && button.caption == caption)
        return;
    button.badge = badge;
    button.caption = caption;
    button.repaint();
}

void showTooltip (juce::SettableTooltipClient& client, const juce::String& tooltip)
{
    if (client.getTooltip() != tooltip)
        client.setTooltip (tooltip);
}
} // namespace

void KorvalAudioProcessorEditor::tick (double nowMs)
{
    askAboutDevices();
    showStatus (nowMs);
    refreshViews();
    closeLoopPanelOfAbsentTape();
    showStartCountdown();
    showPlayStop();
    showStartAllHint();
    showStartAllTooltip();
    enableAddLoop();
    followLinkTempoConflict();
    keepMidiLearnOnTop();
    offerTourOnce();
    giveOpenPanelTheKeyboard();
}

void KorvalAudioProcessorEditor::askAboutDevices()
{
    const auto pending = audioProcessor.getOscServer().pendingDevices();
    // Only the first pending device is asked about. The others wait until the dialog is gone.
    if (dialog == nullptr && ! pending.isEmpty())
        askOscDevice (pending[0]);
    else if (askedOscDevice.isNotEmpty() && ! pending.contains (askedOscDevice))
        closeDialog(); // answered elsewhere, or gone
}

void KorvalAudioProcessorEditor::showStatus (double nowMs)
{
    const auto failureMs = zarn::DiagnosticTrace::instance().lastAllocationFailureMs();
    // Messages are checked by priority, and only one is shown. A failure time of 0 means none has
    // been recorded. With a failure at 5000 ms and now at 14000 ms, 9000 is under 10000, so "Out
    // of memory" still shows.
    if (failureMs > 0.0 && nowMs - failureMs < outOfMemoryShownMs)
        statusBar.setText ("Out of memory", {});
    else if (zarn::platform::memoryLowAt (nowMs))
        statusBar.setText ("Memory low", {});
    else if (KorvalAudioProcessor::liveInstanceCount() >= 2)
        statusBar.setText ("Multi zarn instance detected", "Instances do not share data, loop drift will occur. Use one zarn instance per set");
    else
        statusBar.setText ({}, {});
}

void KorvalAudioProcessorEditor::closeLoopPanelOfAbsentTape()
{
    if (loopPanel == nullptr)
        return;
    // For tape 3 with presentMask 0b0101, the test is 0b0101 & 0b1000 = 0, so its panel closes.
    if (loopPanelTape < 0 || loopPanelTape >= numTapes || (audioProcessor.getModel().presentMask.load() & (1u << loopPanelTape)) == 0)
        closeLoopPanel();
}

void KorvalAudioProcessorEditor::showStartCountdown()
{
    auto& transport = audioProcessor.getTransport();
    int count = 0;
    int kind = 0;
    // A countdown shows only when Start/Stop Sync is on, the session is joined and the host is not
    // playing.
    if (transport.linkStartStopSync && isJoined (transport.state.linkMode.load()) && ! transport.state.hostPlaying.load())
    {
        auto& link = transport.link;
        // A recorded start time takes precedence over the time Link reports as pending for the
        // current bar length.
        const auto start = transport.linkStartMicros != 0 ? transport.linkStartMicros
                                                          : link.pendingStartTime (audioProcessor.getMeter().beatsPerBar.load());
        if (start != 0)
        {
            count = countdownBeats (start, link.nowMicros(), link.sessionTempo());
            // With no recorded kind, the countdown goes on the play button.
            kind = transport.startShownPlaying != 0 ? transport.startShownPlaying : startKindPlay;
        }
    }

    // A count below 1 clears the badge. The caption is always "Link".
    const auto text = count >= 1 ? juce::String (count) : juce::String();
    showBadge (startAllButton, kind == startKindStartAll ? text : juce::String(), "Link");
    showBadge (playStopButton, kind == startKindPlay ? text : juce::String(), "Link");
}

void KorvalAudioProcessorEditor::showPlayStop()
{
    const auto& transport = audioProcessor.getTransport();
    const auto playing = transport.state.playing.load();
    const auto icon = (int) (playing ? Icon::stop : Icon::play);
    if (playStopButton.icon != icon)
    {
        playStopButton.icon = icon;
        playStopButton.repaint();
    }

    // Play/stop can be pressed whenever something can move the transport: it is playing, the host
    // plays, free-run is on, or it is synced to a joined Link session.
    playStopButton.setEnabled (playing || transport.state.hostPlaying.load() || audioProcessor.getGlobalControls().freeRunWhenStopped.load()
                               || (transport.linkStartStopSync && isJoined (transport.state.linkMode.load())));
}

void KorvalAudioProcessorEditor::showStartAllHint()
{
    // Raised once when a start that waited for the Link session was given up.
    if (std::exchange (audioProcessor.getTransport().startWasPending, false))
        showHintBelowStartAll ("Start all tapes (Enable Start/Stop Sync)");
}

void KorvalAudioProcessorEditor::showStartAllTooltip()
{
    const auto& transport = audioProcessor.getTransport();
    const auto cannotStart = ! isJoined (transport.state.linkMode.load()) && ! transport.state.hostPlaying.load()
                             && ! audioProcessor.getGlobalControls().freeRunWhenStopped.load();
    showTooltip (startAllButton, cannotStart ? "Start all tapes (Enable: Free-run when stopped)" : "Start all tapes (place \"1\" here)");
}

void KorvalAudioProcessorEditor::enableAddLoop()
{
    const auto& model = audioProcessor.getModel();
    // Add stays disabled when every tape is present or the grid has no free cell.
    addLoopButton.setEnabled ((model.presentMask.load() & allTapes) != allTapes && gridHasRoom (model.grid));
    showTooltip (addLoopButton, "Add a tape");
}

void KorvalAudioProcessorEditor::followLinkTempoConflict()
{
    const auto& transport = audioProcessor.getTransport();
    // The prompt closes once the conflict ends or has already been answered. It opens only while
    // no other dialog is showing.
    if (transport.state.linkMode.load() != LinkMode::conflict || transport.linkAsked)
    {
        if (linkTempoPromptOpen)
            closeDialog();
    }
    else if (dialog == nullptr)
    {
        askLinkTempo();
    }
}

void KorvalAudioProcessorEditor::keepMidiLearnOnTop()
{
    if (midiOverlay == nullptr)
        return;
    // The MIDI panel is not raised while a dialog is up, so the dialog stays above it. Targets are
    // still refreshed on every tick.
    if (dialog == nullptr)
        raiseMidiPanel();
    midiOverlay->refreshTargets();
}

void KorvalAudioProcessorEditor::offerTourOnce()
{
    if (tourAsked || dialog != nullptr)
        return;
    // tourAsked is set even when the tour was already done, so the settings file is read once per
    // editor.
    tourAsked = true;
    if (! zarn::GlobalSettings::contains ("tourDone"))
        askTour();
}
