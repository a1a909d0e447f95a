#pragma once

#include "params/KorvalParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
