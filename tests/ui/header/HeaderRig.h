#pragma once

// What the header's tests share: a real processor prepared at 48 kHz and played block by block
// from a fake host, and a recorder of what the host hears of a parameter.

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/HostPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <vector>

namespace headertest
{
/** The processor playing from a fake host at 48 kHz in blocks of 512. */
class HeaderRig
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int shortestRecordingSeconds = 192;

    HeaderRig()
    {
        host.sampleRate = sampleRate;
        // The shortest recording buffer: the header never records, and faulting in the pages of
        // a longer one is most of what preparing costs.
        static_cast<void> (processor.setRecordingBufferSeconds (shortestRecordingSeconds, true));
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
        runBlocks (2);
        processor.timerTick();
    }

    ~HeaderRig() { processor.releaseResources(); }

    void runBlocks (int count) { playQuietBlocks (processor, host, buffer, count); }

    /** Plays a timer period's worth of blocks, then runs the processor's timer once. */
    void tick()
    {
        runBlocks (3);
        processor.timerTick();
    }

    /** Moves the host to a position in quarter notes and plays one block there. */
    void jumpToBeat (double beat)
    {
        host.timeInSamples = (std::int64_t) std::llround (beat * 60.0 / host.bpm * sampleRate);
        runBlocks (1);
    }

    juce::RangedAudioParameter& global (const char* name)
    {
        auto* parameter = processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
        jassert (parameter != nullptr);
        return *parameter;
    }

    float plain (const char* name)
    {
        auto& parameter = global (name);
        return parameter.convertFrom0to1 (parameter.getValue());
    }

    /** Sets a global parameter as a host would. */
    void hostSets (const char* name, float plainValue)
    {
        auto& parameter = global (name);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
    }

    /** From now on, every global action the command layer applies is kept in globalActions
        (and still reaches the listener that was there, the OSC echo). */
    void recordGlobalActions()
    {
        auto& router = processor.getActionRouter();
        router.onGlobalAction = [this, previous = router.onGlobalAction] (const GlobalCommand& command, CommandResult result)
        {
            globalActions.push_back (command);
            if (previous != nullptr)
                previous (command, result);
        };
    }

    HostPlayHead host;
    KorvalAudioProcessor processor;
    std::vector<GlobalCommand> globalActions;
    juce::AudioBuffer<float> buffer;
};

/** What the host hears of one parameter, in order: "begin", each plain value with one decimal,
    "end", separated by spaces ("begin 130.0 end"). */
class HostLog final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostLog (juce::RangedAudioParameter& parameterToWatch) : parameter (parameterToWatch)
    {
        parameter.addListener (this);
    }

    ~HostLog() override { parameter.removeListener (this); }

    [[nodiscard]] juce::String text() const { return events.joinIntoString (" "); }
    void clear() { events.clear(); }

private:
    void parameterValueChanged (int, float normalised) override
    {
        events.add (juce::String (parameter.convertFrom0to1 (normalised), 1));
    }

    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }

    juce::RangedAudioParameter& parameter;
    juce::StringArray events;
};
} // namespace headertest
