#pragma once

// The header's phase control bound to the global phase offset as the window binds it: the value in
// beats is (parameter − 0.5) × the bar, the control spans half a bar each way, and the bar is at
// least a quarter beat.

#include "plugin/KorvalAudioProcessor.h"
#include "ui/header/PhaseOffsetControl.h"

#include <algorithm>

namespace headertest
{
inline PhaseOffsetControl::Hooks globalPhaseBinding (KorvalAudioProcessor& processor)
{
    const auto bar = [&processor]
    { return std::max (processor.getMeter().beatsPerBar.load(), 0.25); };
    const auto parameter = [&processor]
    {
        auto* p = processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("phaseOffset"));
        return (double) p->convertFrom0to1 (p->getValue());
    };
    return {
        [bar]
        { return bar() * 0.5; },
        [bar, parameter]
        { return bar() * (parameter() - 0.5); },
        [&processor, bar] (double beats)
        { static_cast<void> (setGlobalParameterByAlias (processor.getActionRouter(), "Phase_Offset", (float) (beats / bar() + 0.5))); },
        [&processor]
        { processor.getActionRouter().applyGlobalCommand ({ GlobalCommand::Kind::resetPhase, 0.0f, 0.0f }); },
        [&processor]
        { return processor.getBlockClock().tempo.load(); },
    };
}
} // namespace headertest
