#pragma once

#include "control/LooperModel.h"
#include "remote/OscServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** True for the ids of the four host parameters whose values belong to the user's settings
    rather than to a project: "abletonLink", "freeRunWhenStopped", "startAllQuantize" and
    "loopThresholdDb". */
[[nodiscard]] bool isGlobalParameterId (const juce::String& parameterId);

/** In a settings tree about to be saved, sets the momentary parameters and "playing" to 0. */
void resetMomentaryParams (juce::ValueTree& settingsTree);

/** The project as the host saves and restores it: the settings tree (parameter values and the
    looper's set-up), the state chunk made from it, the copies kept for hosts that ask off the
    message thread, and the unsaved-changes flag with its settle time.

    Message thread unless a member says otherwise. */
class SessionState final
{
public:
    /** The state type of the parameter tree, which is also the settings tree's root type. */
    static const juce::Identifier parameterStateType;

    SessionState (juce::AudioProcessorValueTreeState& parameters, const LooperModel& model, const OscServer& oscServer);

    /** Construction's last steps: keeps the settings tree of the layout's defaults as the template
        of a new project. Call before the user's settings change any parameter. */
    void keepTemplate();

    /** Restarts the settle time after which the next fingerprint becomes the saved baseline. */
    void armBaseline();

    /** The settings tree of the present state: the parameter values and the set-up. */
    [[nodiscard]] juce::ValueTree buildSettingsTree() const;

    /** A 64-bit hash of what would be saved, to tell unsaved changes. */
    [[nodiscard]] std::uint64_t fingerprint() const;

    /** Rebuilds the cached tree that chunk requests off the message thread use and updates the
        unsaved flag. */
    void refreshStateCache();

    /** Every timer tick: lets an old chunk go and refreshes the cache every sixth tick. */
    void timerTick();

    /** Any thread. Fills destination with the state chunk: on the message thread from the
        present state, elsewhere from the copy the timer keeps; a chunk asked for again within
        a second with nothing changed is handed out again. */
    void writeStateChunk (juce::MemoryBlock& destination);

    /** Applies a state chunk's project values to the parameters. Returns false, changing
        nothing, for a chunk that is not ours or is damaged. */
    bool restoreStateChunk (const void* data, int sizeInBytes);

    [[nodiscard]] const juce::ValueTree& templateSettingsTree() const noexcept { return templateTree; }

    /** The unsaved-changes flag the window shows: timer writes, window reads. */
    std::atomic<bool> unsavedChanges { false };

private:
    [[nodiscard]] static std::uint64_t fingerprintOf (juce::ValueTree settingsTree);
    [[nodiscard]] static juce::MemoryBlock makeStateChunk (const juce::ValueTree& settingsTree);
    void applyParameterValues (const juce::ValueTree& settingsTree);

    juce::AudioProcessorValueTreeState& parameters;
    const LooperModel& model;
    const OscServer& oscServer;

    juce::String sessionTitle { "Untitled" };
    juce::File sessionFile;
    juce::ValueTree templateTree;
    juce::CriticalSection stateCacheLock;
    juce::ValueTree cachedSettingsTree;  // guarded by stateCacheLock
    std::uint64_t cachedFingerprint = 0; // guarded by stateCacheLock
    juce::CriticalSection stateChunkLock;
    juce::MemoryBlock lastStateChunk; // guarded by stateChunkLock
    std::uint64_t lastChunkFingerprint = 0;
    double lastChunkTimeMs = 0.0;
    bool baselinePending = true;
    double baselineDueMs = 0.0;
    bool forcedUnsaved = false;
    std::uint64_t baselineFingerprint = 0;
    int timerTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionState)
};
