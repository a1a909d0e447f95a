#pragma once

#include "control/LooperModel.h"
#include "core/Commands.h"

#include <functional>

/** The looper's one command layer: the window, the MIDI map and the OSC server hand it tape,
    global and group actions, and it tells its three listeners about each one it applied.
    Message thread only. */
class ActionRouter final
{
public:
    explicit ActionRouter (LooperModel& looperModel) noexcept : model (looperModel) {}

    /** Called after a tape action was applied, with its result. */
    std::function<void (const LoopCommand&, CommandResult)> onLoopAction;
    /** Called after a global action was applied. */
    std::function<void (const GlobalCommand&, CommandResult)> onGlobalAction;
    /** Called after a group action was applied. */
    std::function<void (const GroupCommand&, CommandResult)> onGroupAction;

    [[nodiscard]] LooperModel& getModel() const noexcept { return model; }

private:
    LooperModel& model;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActionRouter)
};
