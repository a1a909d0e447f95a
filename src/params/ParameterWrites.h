#pragma once

#include "params/KorvalParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <limits>

/** The engine's one way to write a host parameter from a plain value on the message thread. A
    parameter that does not exist is skipped. No gesture is opened: these are the engine's own
    results, not a user's edit. The mirror has the value on the audio side before they return. */
inline void setTapeParameterValue (juce::AudioProcessorValueTreeState& parameters, int tapeIndex, const char* name, float plainValue)
{
    if (auto* parameter = parameters.getParameter (KorvalParameters::tapeParameterId (tapeIndex, name)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline void setGlobalParameterValue (juce::AudioProcessorValueTreeState& parameters, const char* name, float plainValue)
{
    if (auto* parameter = parameters.getParameter (KorvalParameters::globalParameterId (name)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Whether a value read from outside is a finite number in single precision, as a parameter
    holds it. NaN, the infinities and numbers such as 1e39 are not. */
inline bool isStorablePlainValue (double stored) noexcept
{
    return std::abs (stored) <= (double) std::numeric_limits<float>::max();
}

/** A plain value read from outside (a project, the settings file) as the parameter can hold it.
    A value that is not a number gives the parameter's default; an infinity, or a number beyond
    single precision, the nearer end of its range; any other value is left to the parameter's
    conversion, which clamps and snaps it as it does every value. The result is always finite. */
inline float storablePlainValue (const juce::RangedAudioParameter& parameter, double stored)
{
    if (std::isnan (stored))
        return parameter.convertFrom0to1 (parameter.getDefaultValue());
    if (! isStorablePlainValue (stored))
    {
        const auto& range = parameter.getNormalisableRange();
        return stored > 0.0 ? range.end : range.start;
    }
    return (float) stored;
}
