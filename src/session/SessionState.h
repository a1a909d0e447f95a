#pragma once

#include "clock/BlockClock.h"
#include "clock/Transport.h"
#include "control/LooperModel.h"
#include "core/TapeRecords.h"
#include "engine/TapeEngine.h"
#include "params/GlobalControls.h"
#include "params/ParameterMirror.h"
#include "remote/MidiMap.h"
#include "remote/OscServer.h"
#include "session/ProjectFile.h"
#include "session/UserSettings.h"
#include "worker/TimeStretchWorker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

/** True for the ids of the four host parameters whose values belong to the user's settings
    rather than to a project: "abletonLink", "freeRunWhenStopped", "startAllQuantize" and
    "loopThresholdDb". */
[[nodiscard]] bool isGlobalParameterId (const juce::String& parameterId);

/** Sets the "PARAM" node of the parameter id to the value 0, appending the node when the tree
    has none. */
void setParamNodeValue (juce::ValueTree& settingsTree, const juce::String& parameterId);

/** Sets the momentary parameters and "playing" to 0 in a settings tree, so that a project is
    never saved or restored with a button held down or the transport running. */
void resetMomentaryParams (juce::ValueTree& settingsTree);

/** The project as the host saves and restores it.

    Saving: the settings tree (parameter values and the looper's set-up) and the session tree
    (title, unsaved flag, ...) go into the project document, which goes into the state chunk.
    Hosts ask for the chunk from any thread and often: off the message thread the copies that
    the timer refreshes are used, and a chunk asked for again within a second with nothing
    changed is handed out again.

    Restoring: a chunk is checked whole before anything is applied. Before the first prepare
    the settings apply at once and the project waits for the prepare; on a prepared processor
    the message thread loads it at once, another thread sets the parameters now and posts the
    rest to the message thread.

    Thread contract: message thread unless a member says otherwise. A restore on a host thread
    writes what the timer reads (the set-up, the unsaved baseline) under the restore lock,
    which the processor's timer holds for its whole tick. */
class SessionState final
{
public:
    /** The state type of the parameter tree, which is also the settings tree's root type. */
    static const juce::Identifier parameterStateType;

    /** What a project touches, all owned by the processor and outliving this object. */
    struct Parts
    {
        juce::AudioProcessor& processor; // suspended around a load
        juce::AudioProcessorValueTreeState& parameters;
        ParameterMirror& mirror;
        LooperModel& model;
        TapeArray& tapes;
        TimeStretchWorker& worker;
        Transport& transport;
        TapeEngine& engine;
        const BlockClock& blockClock;
        const GlobalControls& controls;
        OscServer& oscServer;
        MidiMap& midiMap;
        const UserSettings& userSettings;
        /** The processor's forced change of the recording buffer's length (message thread). */
        std::function<void (int seconds)> restoreRecordingBufferSeconds;
    };

    explicit SessionState (Parts parts);
    ~SessionState();

    /** Construction's last steps: keeps the settings tree of the layout's defaults as the template
        of a new project. Call before the user's settings change any parameter. */
    void keepTemplate();

    /** Restarts the settle time after which the next fingerprint becomes the saved baseline;
        until then the unsaved flag is the loaded session's. */
    void armBaseline();

    /** The start of prepareToPlay (the host's thread, audio stopped). Returns true when a
        project restored before the first prepare is waiting: the engine must then reset
        everything; its tempo is posted to the message thread. */
    [[nodiscard]] bool beginPrepare (double sampleRate);

    /** The end of a full prepareToPlay: the unsaved flag becomes the waiting session's and the
        settle time starts again. */
    void endPrepare();

    //==============================================================================
    /** The settings tree of the present state: the parameter values and the set-up. */
    [[nodiscard]] juce::ValueTree buildSettingsTree() const;

    /** The "Session" tree: file, title, unsaved flag, OSC port, buffer length, Link sync. */
    [[nodiscard]] juce::ValueTree buildSessionTree() const;

    /** A 64-bit hash of what makes the project differ: the settings tree without the tempo
        and the user's preferences, the own tempo to 0.1 BPM, and each added tape's loop
        changes. Reads only atomics beyond the tree, so it runs on any thread. */
    [[nodiscard]] std::uint64_t fingerprintOf (const juce::ValueTree& settingsTree) const;
    [[nodiscard]] std::uint64_t fingerprint() const { return fingerprintOf (buildSettingsTree()); }

    /** The key of a chunk: the fingerprint folded with the session tree's text. */
    [[nodiscard]] static std::uint64_t chunkKey (std::uint64_t settingsFingerprint, const juce::ValueTree& sessionTree);

    /** Rebuilds the cached trees that chunk requests off the message thread use and updates the
        unsaved flag. */
    void refreshStateCache();

    /** Every timer tick: lets an old chunk go and refreshes the cache every sixth tick. Call it
        with the restore lock held. */
    void timerTick();

    //==============================================================================
    /** Any thread. Fills destination with the state chunk. A chunk whose writing failed is not
        handed over while an earlier complete one exists: that one is handed over instead. */
    void getStateInformation (juce::MemoryBlock& destination);

    /** Any thread. Restores a state chunk; a refused chunk changes nothing. */
    void setStateInformation (const void* data, int sizeInBytes);

    /** Applies a settings tree (consumed): the set-up is replaced as a whole and the tree becomes
        the parameter state. A tree of another type changes nothing. Message thread, or a host
        thread with the restore lock held. */
    void applySettingsTree (juce::ValueTree tree);

    /** Applies a session tree; returns its "unsaved" flag. Message thread, or a host thread
        with the restore lock held before the first prepare. */
    bool applySession (const juce::ValueTree& sessionTree);

    /** Resets the engine and applies a project record. Message thread, prepared processor. */
    void loadProject (const ProjectFile::Data& record);

    /** The lock that a restore on a host thread and the processor's timer share. */
    [[nodiscard]] juce::CriticalSection& getRestoreLock() noexcept { return restoreLock; }

    [[nodiscard]] const juce::ValueTree& templateSettingsTree() const noexcept { return templateTree; }

    /** The project's title, "Untitled" until a session names it. Any thread. */
    [[nodiscard]] juce::String getProjectTitle() const;

    /** Names the project (the caller cleans the name; a blank one is ignored). Any thread. */
    void setProjectTitle (const juce::String& title);

    /** The file the project was last saved to, as its session says; empty when none. Any thread. */
    [[nodiscard]] juce::String getProjectFile() const;

    /** The session side of a new project: named "Untitled", without a file, and nothing
        unsaved; the settle time starts again, after which the next fingerprint becomes the
        baseline. Call after the new project was loaded. Message thread. */
    void beginUntitledProject();

    //==============================================================================
    /** What a chunk request hands the host after writing a fresh chunk: the fresh bytes when
        the write succeeded (they become the last complete chunk), else the last complete chunk
        when there is one, else whatever was written. Returns whether the fresh bytes were used. */
    static bool handOverChunk (juce::MemoryBlock& fresh, bool writeSucceeded, juce::MemoryBlock& lastComplete,
                               juce::MemoryBlock& destination);

    /** The unsaved-changes flag the window shows: timer writes, window reads. */
    std::atomic<bool> unsavedChanges { false };

    /** Raised by a restore; prepareToPlay may take it. Any thread. */
    std::atomic<bool> stateReceived { false };

    /** Chunk writes that failed since construction. Any thread. */
    std::atomic<int> chunkWriteFailures { 0 };

private:
    void applyRecord (const ProjectFile::Data& record);
    void setParametersNow (const juce::ValueTree& settingsTree);
    void applyOscSetup (const juce::ValueTree& oscNode);
    void applyMidiBindings (const juce::ValueTree& midiNode);
    void restoreZipChunk (const void* data, std::size_t size);

    Parts parts;

    juce::ValueTree templateTree;

    /** Taken by a restore on a host thread and by the processor's timer for its whole tick. */
    juce::CriticalSection restoreLock;

    juce::CriticalSection stateCacheLock;
    juce::ValueTree cachedSettingsTree; // guarded by stateCacheLock
    juce::ValueTree cachedSessionTree;  // guarded by stateCacheLock

    juce::CriticalSection chunkCacheLock;
    juce::MemoryBlock cachedChunk;       // guarded by chunkCacheLock; empty when none
    juce::MemoryBlock lastCompleteChunk; // guarded by chunkCacheLock
    std::uint64_t cachedChunkKey = 0;    // guarded by chunkCacheLock
    double cachedChunkTime = 0.0;        // guarded by chunkCacheLock

    // Guarded by restoreLock.
    bool loadedUnsaved = false;
    bool awaitingBaseline = true;
    double settleDeadline = 0.0;
    std::uint64_t baselineFingerprint = 0;
    int stateRefreshCounter = 0;
    std::shared_ptr<const ProjectFile::Data> pendingProject;
    bool pendingUnsaved = false;

    std::atomic<double> preparedSampleRate { 0.0 }; // prepare writes, any thread reads

    juce::SpinLock titleLock;
    juce::String projectTitle { "Untitled" }; // guarded by titleLock
    juce::String projectFile;                 // guarded by titleLock

    JUCE_DECLARE_WEAK_REFERENCEABLE (SessionState)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionState)
};
