#pragma once

#include "control/ActionRouter.h"

#include "core/SpscRing.h"
#include <juce_audio_basics/juce_audio_basics.h>

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

/** Turns MIDI notes and controllers bound to actions into commands. The audio callback feeds
    its queue; the map's 5 ms timer drains it on the message thread. */
class MidiMap final : private juce::Timer
{
public:
    /** One note or controller message as the audio callback queues it. */
    struct Event
    {
        std::uint8_t isNote = 0;  // 1 note on or off, 0 controller
        std::uint8_t channel = 1; // 1..16
        std::uint8_t data1 = 0;   // note or controller number
        std::uint8_t data2 = 0;   // velocity (0 for a note off) or controller value
    };
    static_assert (sizeof (Event) == 4 && std::is_trivially_copyable_v<Event>);

    enum class MessageType : std::int32_t
    {
        note = 0,
        controller = 1
    };

    /** One mapping from a MIDI message to an action of the MIDI action table. */
    struct Binding
    {
        std::int32_t target = -1; // index into the action table, negative for none
        std::int32_t index = -1;  // tape or group index, -1 for global targets
        MessageType type = MessageType::note;
        std::int32_t channel = 1; // 1..16
        std::int32_t number = 0;
        std::int32_t low = 0;
        std::int32_t high = 127;
    };

    /** Slots of the queue; one stays free, as juce::AbstractFifo always kept one. */
    static constexpr int queueSize = 1024;

    /** Starts the 5 ms timer that drains the queue. */
    explicit MidiMap (ActionRouter& router);
    ~MidiMap() override;

    /** Audio thread only. Queues the block's note and controller messages; other messages are
        not mappable and are skipped. Wait-free. */
    void queueIncoming (const juce::MidiBuffer& midi) noexcept;

    /** Audio thread only. Wait-free; drops the event when the queue is full (the queue counts it). */
    void push (const Event& event) noexcept;

    /** Message thread. Takes every waiting event; returns how many there were. */
    int drain() noexcept;

    /** Whether an index of the action table names a group action. The action table installs
        its own test; until it does, no binding targets a group. Message thread. */
    std::function<bool (std::int32_t target)> isGroupAction = [] (std::int32_t)
    { return false; };

    /** A group was removed from the list and the groups after it moved one place down: bindings
        to a group action of that group go (the others keep their order), those of a higher
        group follow it down, a pending learn of a group action at or above it is cancelled, and
        the bindings change counter moves on. Message thread. */
    void removeGroup (int removedGroup);

    std::vector<Binding> bindings; // message thread
    std::atomic<std::int32_t> bindingsChangeCount { 0 };
    std::atomic<std::int32_t> learnTarget { -1 };
    std::atomic<std::int32_t> learnSlot { -1 };

private:
    void timerCallback() override;

    ActionRouter& router;
    zarn::SpscRing<Event, queueSize, queueSize - 1> queue; // audio thread → message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMap)
};
