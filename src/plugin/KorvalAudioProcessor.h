#pragma once

#include "clock/BlockClock.h"
#include "clock/Transport.h"
#include "control/ActionRouter.h"
#include "control/EngineReports.h"
#include "control/LooperModel.h"
#include "control/TapeRequests.h"
#include "core/TapeRecords.h"
#include "engine/TapeEngine.h"
#include "params/GlobalControls.h"
#include "params/ParameterMirror.h"
#include "remote/MidiMap.h"
#include "remote/OscServer.h"
#include "session/DiagnosticReport.h"
#include "session/SessionState.h"
#include "session/UserSettings.h"
#include "worker/TimeStretchWorker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

/** Component property that the window sets on a slider and its look and feel reads. */
extern const juce::Identifier zarnTickStep;

/** The short label of an output bus: "M" for the main bus, else its number. */
[[nodiscard]] juce::String busLabel (int bus);

/** The plug-in's audio processor: a thin owner that builds the parts in order, wires them to
    one another, hands the host's calls to them and destroys them in reverse order. The window
    and every other part of the system reach the engine through a reference to it.

    Built, destroyed and driven by its 33 ms tick on the message thread; processBlock runs on
    the host's audio thread. While the worker runs, its pass (which comes every 5 ms anyway)
    asks the message thread for each tick; otherwise a timer brings them. */
class KorvalAudioProcessor final : public juce::AudioProcessor,
                                   private juce::Timer,
                                   private juce::AsyncUpdater
{
public:
    static constexpr int numOutputBuses = BlockBuffers::maxOutputBuses;
    static constexpr int timerPeriodMs = 33;

    /** While the worker brings the ticks, how often the timer looks whether it still does. */
    static constexpr int workerTickCheckMs = 250;

    KorvalAudioProcessor();
    ~KorvalAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "zarn"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override; // defined with the window, which sits above

    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { session.getStateInformation (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override
    {
        // Timed OSC requests of the old project must not echo into the new one.
        oscServer.forgetPendingEchoes();
        session.setStateInformation (data, sizeInBytes);
    }
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    //==============================================================================
    /** Processors alive in this process. Any thread. */
    [[nodiscard]] static int liveInstanceCount() noexcept;

    /** Message thread: what the diagnostic report says of this instance. */
    [[nodiscard]] DiagnosticFacts diagnosticFacts() const;

    /** Writes the diagnostic report to target; true when it is complete. Blocks while it writes,
        so a window calls DiagnosticReport::writeAsync with diagnosticFacts() instead. */
    bool writeDiagnosticReport (const juce::File& target) const;

    [[nodiscard]] juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    [[nodiscard]] LooperModel& getModel() noexcept { return model; }
    [[nodiscard]] ActionRouter& getActionRouter() noexcept { return router; }
    [[nodiscard]] OscServer& getOscServer() noexcept { return oscServer; }
    [[nodiscard]] MidiMap& getMidiMap() noexcept { return midiMap; }
    [[nodiscard]] TimeStretchWorker& getWorker() noexcept { return worker; }
    [[nodiscard]] TapeArray& getTapes() noexcept { return tapes; }
    [[nodiscard]] GlobalControls& getGlobalControls() noexcept { return globalControls; }
    [[nodiscard]] TapeActions& getTapeActions() noexcept { return tapeActions; }
    [[nodiscard]] Transport& getTransport() noexcept { return transport; }
    [[nodiscard]] TapeEngine& getTapeEngine() noexcept { return engine; }
    [[nodiscard]] const MeterSnapshot& getMeter() const noexcept { return meter; }
    [[nodiscard]] BlockClock& getBlockClock() noexcept { return blockClock; }
    [[nodiscard]] SessionState& getSession() noexcept { return session; }
    [[nodiscard]] UserSettings& getUserSettings() noexcept { return userSettings; }

    /** The settings tree of the present state. Message thread. */
    [[nodiscard]] juce::ValueTree buildSettingsTree() const { return session.buildSettingsTree(); }

    /** A 64-bit hash of what would be saved, to tell unsaved changes. Message thread. */
    [[nodiscard]] std::uint64_t fingerprint() const { return session.fingerprint(); }

    /** Rebuilds the cached trees that chunk requests off the message thread use. Message thread. */
    void refreshStateCache() { session.refreshStateCache(); }

    /** Shows the host a pulse of a global momentary parameter ("syncHostTempo", "init",
        "tempoDouble", "tempoHalve" or "startAllLoops") that the program itself is acting on,
        without letting the mirror fire the action again when the host echoes it. Any other name
        does nothing. Message thread. */
    void handleTrigger (const juce::String& parameterName);

    /** Posts a request word to a tape for the audio thread. Message thread. */
    void postTapeRequest (int tapeIndex, std::int32_t word) { tapeRequests.postTapeRequest (tapeIndex, word); }

    /** Clears a tape (parameters to their defaults, the worker told, a clear posted). Message thread. */
    void resetTape (int tapeIndex) { tapeRequests.resetTape (tapeIndex); }

    /** What a change of the recording buffer's length came to. */
    enum class BufferChange
    {
        unchanged,  // already that length
        applied,    // the new buffer records from now on (or the next prepare allocates it)
        pending,    // the output fades out first; the timer finishes the change
        refused,    // a take is under way, or a start, stop or capture waits
        outOfMemory // the old buffer stays
    };

    /** Message thread. Changes the recording buffer to seconds (held to 192..1536). The window's
        change (force false) is refused while a take is under way; the session reader's (force
        true) is not. Never blocks the message thread for longer than one audio block: while
        audio plays, the output fades out over 10 ms and the timer finishes the swap. */
    BufferChange setRecordingBufferSeconds (int seconds, bool force);

    /** The length a pending change of the recording buffer waits to take, 0 when none waits.
        Message thread. */
    [[nodiscard]] int pendingRecordingBufferSeconds() const noexcept { return pendingBuffer.history != nullptr ? pendingBuffer.seconds : 0; }

    /** One tick of the 33 ms tick: settings, state cache, tape names, the engine's reports and
        the transport. The tick calls it; tests call it to stand in for the tick. Message thread. */
    void timerTick();

    /** Ticks run so far. Message thread. */
    [[nodiscard]] std::uint64_t ticksRun() const noexcept { return ticks; }

    /** The groups changed: every tape's effective bus and threshold follow. Message thread. */
    void onGroupsChanged();

    /** The tape numbers or the group count may have changed: the OSC server's client threads
        resolve aliases and group places against the new ones from now on, so no message that
        arrives after an edit of the grid or the groups is resolved against the old numbering.
        Runs within every such edit (the grid's edit count and the groups' change callback). */
    void republishAddressing();

    /** A group was removed: what refers to groups by their place (OSC feedback, MIDI bindings
        and a pending learn) follows the shifted list. Message thread. */
    void onGroupRemoved (int removedGroup);

    /** Sets a tape's volumes, feedback and phase to an empty tape's and forgets a tempo it was
        to decide. Message thread. */
    void pushTapeParameters (int tapeIndex) { tapeRequests.pushTapeParameters (tapeIndex); }

    /** The display name of a tape: the user's name, or "Tape " and its number. */
    [[nodiscard]] juce::String tapeDisplayName (int tapeIndex) const { return model.tapeDisplayName (tapeIndex); }

private:
    using juce::AudioProcessor::processBlock;

    [[nodiscard]] static BusesProperties makeBuses();
    BufferChange swapRecordingBuffer();
    void finishRecordingBufferChange();
    void timerCallback() override;
    void handleAsyncUpdate() override { timerTick(); }
    void askForTickIfDue() noexcept;
    [[nodiscard]] BlockBuffers blockBuffers (juce::AudioBuffer<float>& buffer) const noexcept;

    //==============================================================================
    // Members in construction order; destruction runs the other way.
    TimeStretchWorker worker;
    TapeArray tapes;
    LooperModel model;
    BlockClock blockClock;
    MeterSnapshot meter;
    GlobalControls globalControls;
    TapeActions tapeActions;

    /** The one clock: tempo, transport, Link session and instance beacon (message thread). */
    Transport transport { globalControls, blockClock, tapes, globalControls.freeRunWhenStopped };
    TapeEngine engine { tapes, blockClock, meter, transport, worker, globalControls };

    // The router and the reports reach members built further down; they touch none of them
    // before the constructor's body.
    ActionRouter router { { model, tapes, globalControls, transport, tapeRequests, engine.getSchedule().queue(),
                            parameters, meter, worker } };
    OscServer oscServer { { router, model, tapes, globalControls, transport.state, meter, engine.getSchedule().queue(),
                            parameters } };
    MidiMap midiMap { { router, transport, meter, engine } };

    juce::AudioProcessorValueTreeState parameters;
    ParameterMirror mirror;
    TapeRequests tapeRequests { tapes, blockClock, transport, parameters };
    EngineReports engineReports { { tapes, model, globalControls, tapeActions, engine.getSchedule(), tapeRequests, transport,
                                    parameters, router, worker } };
    SessionState session { { *this, parameters, mirror, model, tapes, worker, transport, engine, blockClock, globalControls,
                             oscServer, midiMap, userSettings, [this] (int seconds)
                             { static_cast<void> (setRecordingBufferSeconds (seconds, true)); } } };
    UserSettings userSettings { parameters, globalControls, worker, oscServer, blockClock };
    bool tempoKnownShown = false; // the tempo-known flag as the host was last told
    double lastTickAskedMs = 0.0; // the worker's pass only (under its watcher lock)
    std::uint64_t ticks = 0;
    std::int64_t prepareCount = 0;

    /** A recording buffer waiting for the output's fade-out before it replaces the old one. */
    struct PendingBuffer
    {
        std::unique_ptr<InputHistory> history;
        int seconds = 0;
        bool force = false;
        double fadeStartMs = 0.0;
    };
    PendingBuffer pendingBuffer;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KorvalAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvalAudioProcessor)
};
