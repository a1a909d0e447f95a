#pragma once

#include "engine/Commands.h"

#include <functional>

class KorvalAudioProcessor;

/** The processor's one command layer: the window, the MIDI map and the OSC server hand it
    tape, global and group actions, and it tells its three listeners about each one it applied.
    Message thread only. */
class ActionRouter final
{
public:
    explicit ActionRouter (KorvalAudioProcessor& owner) noexcept : processor (owner) {}

    /** Called after a tape action was applied, with its result. */
    std::function<void (const LoopCommand&, CommandResult)> onLoopAction;
    /** Called after a global action was applied. */
    std::function<void (const GlobalCommand&, CommandResult)> onGlobalAction;
    /** Called after a group action was applied. */
    std::function<void (const GroupCommand&, CommandResult)> onGroupAction;

    KorvalAudioProcessor& getProcessor() const noexcept { return processor; }

private:
    KorvalAudioProcessor& processor;
};
