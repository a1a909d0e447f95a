#pragma once

#include "core/TapeRecords.h"
#include "params/GlobalControls.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <unordered_map>
#include <vector>

/** The kind of a tape mix entry, in the order of the tape parameters. */
namespace MirrorKind
{
static constexpr int feedback = 0;
static constexpr int inputVolume = 1;
static constexpr int outputVolume = 2;
static constexpr int mute = 3;
static constexpr int lengthBeats = 4;
static constexpr int phaseOffset = 5;
static constexpr int quantize = 6;
static constexpr int reverse = 7;
} // namespace MirrorKind

/** Carries host parameter changes into the engine: every parameter but "tempo" (which the
    engine writes to show its tempo) is copied, in the engine's units, into processor-owned
    atomics with single atomic writes; the 21 momentary parameters become TriggerSlots that
    fire on a rising edge.

    Every pointer and reference given to the constructor must outlive the mirror, and the
    mirror must be destroyed before the parameter state. */
class ParameterMirror final : public juce::AudioProcessorParameter::Listener
{
public:
    /** One row of the dispatch table. */
    struct Entry
    {
        std::function<void (float)> onChange; // plain value on every change
        int tape = -1;                        // tape index of a tape mix entry, else -1
        int kind = -1;                        // MirrorKind of a tape mix entry, else -1
        juce::RangedAudioParameter* parameter = nullptr;
        std::function<void (float)> onSync; // momentary parameters only: store without firing
    };

    /** Message thread, after the parameter state exists. Builds the table and listens to
        every parameter it names. */
    ParameterMirror (juce::AudioProcessorValueTreeState& state,
                     TapeArray& tapes,
                     std::atomic<bool>* freeRunWhenStopped,
                     std::atomic<float>* loopThresholdGain,
                     std::atomic<float>* globalPhaseOffset,
                     std::atomic<float>* seamCrossfadeSeconds,
                     GlobalControls* globalControls,
                     TapeActions* tapeActions);

    /** Message thread. Stops listening to every parameter. */
    ~ParameterMirror() override;

    /** Any thread (whichever sets the parameter, the audio thread included). Lock-free;
        never allocates. */
    void parameterValueChanged (int parameterIndex, float newNormalisedValue) override;

    /** Does nothing. */
    void parameterGestureChanged (int, bool) override {}

    /** The thread that prepares the processor or applies a saved state. Pushes every
        parameter's current value into its target without firing a trigger: a momentary
        parameter that is on only stores its level. Writes no trace record. */
    void syncAll();

    /** The table, indexed by parameter index; a slot without a parameter has no entry. */
    const std::vector<Entry>& getEntries() const noexcept { return entries; }

private:
    void buildDispatchTable();
    void addEntry (const juce::String& idText, Entry entry);

    void setFeedback (int tape, float value);
    void setInputVolume (int tape, float value);
    void setOutputVolume (int tape, float value);
    void setMute (int tape, float value);
    void setLengthBeats (int tape, float value);
    void setPhaseOffset (int tape, float value);
    void setQuantize (int tape, float value);
    void setReverse (int tape, float value);
    void fireTapeAction (int tape, int action, float value);
    void storeTapeAction (int tape, int action, float value);
    void setAbletonLink (float value);
    void setPlaying (float value);
    void setStartAllQuantize (float value);
    void setFreeRunWhenStopped (float value);
    void setLoopThresholdDb (float value);
    void setSeamCrossfadeMs (float value);
    void setGlobalPhaseOffset (float value);

    static void fireRisingEdge (TriggerSlot& slot, float value);
    static void store (TriggerSlot& slot, float value);

    juce::AudioProcessorValueTreeState& state;
    Tape* tapes;
    std::atomic<bool>* freeRunWhenStopped;
    std::atomic<float>* loopThresholdGain;
    std::atomic<float>* globalPhaseOffset;
    std::atomic<float>* seamCrossfadeSeconds;
    GlobalControls* globalControls;
    TapeActions* tapeActions;
    std::unordered_map<juce::String, Entry> staging;
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterMirror)
};
