#pragma once

#include "params/GlobalControls.h"
#include "params/KorvalParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** A bare processor that owns the 61 parameters the way the plug-in does: the global
    controls (tempo-known flag and tape names) first, then the value-tree state built on
    the layout. */
class ParameterTestHost final : public juce::AudioProcessor
{
public:
    ParameterTestHost()
        : state (*this, nullptr, "krv_state", KorvalParameters::createParameterLayout (controls.tempoKnown, controls.tapeNames))
    {
    }

    juce::RangedAudioParameter& global (const char* shortName)
    {
        auto* parameter = state.getParameter (KorvalParameters::globalParameterId (shortName));
        jassert (parameter != nullptr);
        return *parameter;
    }

    juce::RangedAudioParameter& tape (int tapeIndex, const char* shortName)
    {
        auto* parameter = state.getParameter (KorvalParameters::tapeParameterId (tapeIndex, shortName));
        jassert (parameter != nullptr);
        return *parameter;
    }

    /** Sets a plain value the way a host does: normalised, with listeners notified. */
    static void hostSets (juce::RangedAudioParameter& parameter, float plainValue)
    {
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
    }

    using juce::AudioProcessor::processBlock;

    const juce::String getName() const override { return "parameter test host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    GlobalControls controls;
    juce::AudioProcessorValueTreeState state;
};

/** Records what a parameter sends to the host: every normalised value and every gesture. */
struct ParameterSpy final : juce::AudioProcessorParameter::Listener
{
    explicit ParameterSpy (juce::AudioProcessorParameter& parameterToWatch) : parameter (parameterToWatch)
    {
        parameter.addListener (this);
    }

    ~ParameterSpy() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override { values.push_back (newValue); }

    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends) += 1; }

    void reset()
    {
        values.clear();
        begins = 0;
        ends = 0;
    }

    juce::AudioProcessorParameter& parameter;
    std::vector<float> values;
    int begins = 0;
    int ends = 0;
};
