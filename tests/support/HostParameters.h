#pragma once

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"

/** What a host does with a tape's parameters, as the processor tests do it. */
namespace hostparameters
{
/** A host pulse of a tape's momentary parameter (on, then off), taken by the processor's timer
    tick that this runs at once. */
inline void pulse (KorvalAudioProcessor& processor, int tape, const char* action)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tape, action));
    parameter->setValueNotifyingHost (1.0f);
    parameter->setValueNotifyingHost (0.0f);
    processor.timerTick();
}

/** A host's write of a tape parameter's plain value. */
inline void setTapeParameter (KorvalAudioProcessor& processor, int tape, const char* name, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tape, name));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
} // namespace hostparameters
