#pragma once

#include "engine/ActionRouter.h"
#include "engine/BlockClock.h"
#include "engine/ClockStep.h"
#include "engine/InputHistory.h"
#include "engine/LoopRetiming.h"
#include "engine/TapeGroups.h"
#include "engine/TapeRecords.h"
#include "engine/Transport.h"
#include "params/GlobalControls.h"
#include "params/KorvalParameters.h"
#include "params/ParameterMirror.h"
#include "remote/MidiMap.h"
#include "remote/OscServer.h"
#include "state/PersistedSettings.h"
#include "stretch/TimeStretchWorker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** Component property that the window sets on a slider and its look and feel reads. */
extern const juce::Identifier zarnTickStep;

/** The short label of an output bus: "M" for the main bus, else its number. */
[[nodiscard]] juce::String busLabel (int bus);

/** True for the ids of the four host parameters whose values belong to the user's settings
    rather than to a project: "abletonLink", "freeRunWhenStopped", "startAllQuantize" and
    "loopThresholdDb". */
[[nodiscard]] bool isGlobalParameterId (const juce::String& parameterId);

/** In a settings tree about to be saved, sets the momentary parameters and "playing" to 0. */
void resetMomentaryParams (juce::ValueTree& settingsTree);

/** The plug-in's audio processor. It owns every engine object for its whole life; the window
    and every other part of the system reach the engine through a reference to it.

    Built, destroyed and driven by its 33 ms timer on the message thread; processBlock runs on
    the host's audio thread. */
class KorvalAudioProcessor final : public juce::AudioProcessor,
                                   private juce::Timer
{
public:
    static constexpr int numOutputBuses = 9;
    static constexpr int timerPeriodMs = 33;
    static constexpr double defaultRecordingBufferSeconds = 384.0;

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
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    //==============================================================================
    /** Processors alive in this process. Any thread. */
    [[nodiscard]] static int liveInstanceCount() noexcept;

    [[nodiscard]] juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    [[nodiscard]] ActionRouter& getActionRouter() noexcept { return router; }
    [[nodiscard]] OscServer& getOscServer() noexcept { return oscServer; }
    [[nodiscard]] MidiMap& getMidiMap() noexcept { return midiMap; }
    [[nodiscard]] TimeStretchWorker& getWorker() noexcept { return worker; }
    [[nodiscard]] TapeArray& getTapes() noexcept { return tapes; }
    [[nodiscard]] GlobalControls& getGlobalControls() noexcept { return globalControls; }
    [[nodiscard]] TapeActions& getTapeActions() noexcept { return tapeActions; }

    /** The settings tree of the present state: the parameter values and the set-up.
        Message thread. */
    [[nodiscard]] juce::ValueTree buildSettingsTree() const;

    /** A 64-bit hash of what would be saved, to tell unsaved changes. Message thread. */
    [[nodiscard]] std::uint64_t fingerprint() const;

    /** Rebuilds the cached trees that getStateInformation uses off the message thread and
        updates the unsaved flag. Message thread. */
    void refreshStateCache();

    /** Fills a record of the per-user values as they are now. Message thread. */
    [[nodiscard]] zarn::PersistedSettings persistedSettings() const;

    /** The display name of a tape: the user's name, or "Tape " and its number. */
    [[nodiscard]] juce::String tapeDisplayName (int tapeIndex) const;

private:
    using juce::AudioProcessor::processBlock;

    [[nodiscard]] static BusesProperties makeBuses();
    void timerCallback() override;
    void placeTapeZeroOnGrid();
    void installTransportHooks();
    void writeInputHistory (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    [[nodiscard]] double blockDurationMs() const noexcept;
    void applyUserSettingsAtStart();
    void writeBackUserSettings();
    void refreshTapeNames();
    void onGroupsChanged();
    void onGroupRemoved (int groupIndex);
    void applyParameterValues (const juce::ValueTree& settingsTree);
    [[nodiscard]] static std::uint64_t fingerprintOf (juce::ValueTree settingsTree);
    [[nodiscard]] juce::MemoryBlock makeStateChunk (const juce::ValueTree& settingsTree) const;

    //==============================================================================
    // Members in construction order; destruction runs the other way.

    /** Audio-thread working state: the recording buffer with its beat map, the output fades
        and the block clock. */
    struct AudioState
    {
        double recordingBufferSeconds = defaultRecordingBufferSeconds;
        int transportFadeRemaining = 0;   // 20 ms fade of the whole output
        int relocationFadeRemaining = 0;  // 2 ms fade after a position jump
        std::int64_t sampleCounter = 0;   // input position of the next block's first sample
        double lastBlockEndBeat = 0.0;
        bool resumePending = false;
    };
    AudioState audio;
    InputHistory inputHistory;
    BlockClock blockClock;
    juce::AudioBuffer<float> scratch;

    TimeStretchWorker worker;
    TapeArray tapes;

    std::atomic<bool> hostPlaying { false }; // audio thread writes, timer and window read

    struct BusCrossfade
    {
        std::int32_t bus = -1;
        std::int32_t previousBus = -1;
        std::int32_t remaining = 0;
    };
    std::array<BusCrossfade, numTapes> busCrossfade;

public:
    /** Message thread: the tape slots in use, and those the window asked to remove. */
    std::atomic<std::uint32_t> presentMask { 1 };
    std::atomic<std::uint8_t> pendingRemoval { 0 };
    std::array<juce::String, numTapes> userTapeNames;
    TapeGrid grid;
    std::array<TapeSettings, numTapes> tapeSettings;
    TapeGroups groups;

    struct PendingMove
    {
        std::int32_t source = -1;
        std::int64_t sequence = 0;
    };
    std::array<PendingMove, numTapes> pendingMoves;
    std::int32_t clipboardTape = -1;
    bool clipboardMove = false;

    /** The bar grid and play position the window reads. */
    MeterSnapshot meter;

    /** Global values shared by the mirror, the settings and the audio thread. */
    std::atomic<bool> freeRunWhenStopped { false };
    std::atomic<bool> useBpmDecider { false };
    std::atomic<float> loopThresholdGain { 0.0f };
    std::atomic<float> globalPhaseOffset { 0.5f };
    std::atomic<float> seamCrossfadeSeconds { 0.05f };

    /** File format of exported audio: 0 16-bit, 1 24-bit, 2 32-bit float. */
    std::atomic<std::int32_t> fileFormat { 1 };

private:
    GlobalControls globalControls;
    TapeActions tapeActions;

public:
    /** The one clock: tempo, transport, Link session and instance beacon (message thread),
        with the audio thread's block clock step. */
    Transport transport { globalControls, blockClock, tapes, freeRunWhenStopped };

private:
    LoopRetiming retiming { tapes, inputHistory.beatMap, transport.state };
    ClockStep clockStep { blockClock, meter, transport.state, transport.link, inputHistory, retiming, tapes };

    ActionRouter router { *this };
    OscServer oscServer { *this };
    MidiMap midiMap { *this };

    /** Session and state cache. */
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    juce::String sessionTitle { "Untitled" };
    juce::File sessionFile;
    juce::ValueTree templateSettingsTree;
    juce::CriticalSection stateCacheLock;
    juce::ValueTree cachedSettingsTree;  // guarded by stateCacheLock
    std::uint64_t cachedFingerprint = 0; // guarded by stateCacheLock
    juce::CriticalSection stateChunkLock;
    juce::MemoryBlock lastStateChunk;    // guarded by stateChunkLock
    std::uint64_t lastChunkFingerprint = 0;
    double lastChunkTimeMs = 0.0;
    zarn::PersistedSettings persistedBaseline;
    double lastWrittenLinkLatency = 1.0;
    bool baselinePending = true;
    double baselineDueMs = 0.0;
    bool forcedUnsaved = false;
    std::uint64_t baselineFingerprint = 0;
    int timerTicks = 0;

public:
    /** The unsaved-changes flag the window shows: timer writes, window reads. */
    std::atomic<bool> unsavedChanges { false };

private:
    juce::AudioProcessorValueTreeState parameters;
    ParameterMirror mirror;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KorvalAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvalAudioProcessor)
};
