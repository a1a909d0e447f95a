#include "remote/MidiMap.h"

#include <algorithm>

namespace
{
constexpr int drainPeriodMs = 5;
}

MidiMap::MidiMap (ActionRouter& commandLayer)
    : router (commandLayer)
{
    juce::ignoreUnused (router);
    startTimer (drainPeriodMs);
}

MidiMap::~MidiMap()
{
    stopTimer();
}

void MidiMap::queueIncoming (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isNoteOnOrOff())
            push ({ 1, (std::uint8_t) message.getChannel(), (std::uint8_t) message.getNoteNumber(),
                    (std::uint8_t) (message.isNoteOn() ? message.getVelocity() : 0) });
        else if (message.isController())
            push ({ 0, (std::uint8_t) message.getChannel(), (std::uint8_t) message.getControllerNumber(),
                    (std::uint8_t) message.getControllerValue() });
    }
}

void MidiMap::push (const Event& event) noexcept
{
    queue.tryPush (event);
}

int MidiMap::drain() noexcept
{
    return static_cast<int> (queue.drain ([] (const Event&) {}));
}

void MidiMap::removeGroup (int removedGroup)
{
    const auto targetsGroup = [this] (std::int32_t target)
    { return target >= 0 && isGroupAction != nullptr && isGroupAction (target); };

    bindings.erase (std::remove_if (bindings.begin(), bindings.end(), [&] (const Binding& binding)
                                    { return targetsGroup (binding.target) && binding.index == removedGroup; }),
                    bindings.end());

    for (auto& binding : bindings)
        if (targetsGroup (binding.target) && binding.index > removedGroup)
            --binding.index;

    if (targetsGroup (learnTarget.load()) && learnSlot.load() >= removedGroup)
    {
        learnTarget.store (-1);
        learnSlot.store (-1);
    }

    bindingsChangeCount.fetch_add (1);
}

void MidiMap::timerCallback()
{
    // No binding can act before the action table exists; waiting events are taken so the
    // queue never fills up.
    drain();
}
