#include "remote/MidiMap.h"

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

void MidiMap::timerCallback()
{
    // No binding can act before the action table exists; waiting events are taken so the
    // queue never fills up.
    drain();
}
