#pragma once

#include "params/GlobalControls.h"
#include "params/KorvalParameters.h"
#include "support/StubProcessor.h"

#include <vector>

/** A bare processor that owns the 61 parameters the way the plug-in does: the global
    controls (tempo-known flag and tape names) first, then the value-tree state built on
    the layout. */
class ParameterTestHost final : public StubProcessor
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

    const juce::String getName() const override { return "parameter test host"; }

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
