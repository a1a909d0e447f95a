#pragma once

#include "clock/BlockClock.h"
#include "clock/Transport.h"
#include "control/ActionRouter.h"
#include "core/SpscRing.h"
#include "engine/TapeEngine.h"
#include "remote/MidiActions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** Turns MIDI notes and controllers bound to actions of the MIDI action table into commands,
    and learns bindings from the control the musician touches.

    Two threads: the audio callback copies each block's notes and controllers into a lock-free
    queue; a tick on the message thread drains it, completes a learn or acts on every matching
    binding through the command layer. A binding fires once per press (a controller trigger
    again only after its value left the range), switches follow each message, and continuous
    controls are coalesced to one parameter write per binding and tick, so a fast sweep cannot
    flood the engine.

    Ticks come only when there is something to do. The audio thread cannot wake the message
    thread (that takes a lock), so a thread that looks anyway at least every 5 ms (the
    time-stretch worker's pass) calls lookForWaitingEvents, which asks for a tick when events
    wait; a list handed over from another thread asks for one itself. An idle map costs nothing.

    Message thread only, unless a member says otherwise. */
class MidiMap final : private juce::AsyncUpdater
{
public:
    /** One note or controller message as the audio callback queues it. */
    struct Event
    {
        std::uint8_t isNote = 0;  // 1 note on or off, 0 controller
        std::uint8_t channel = 1; // 1..16
        std::uint8_t number = 0;  // note or controller number
        std::uint8_t value = 0;   // velocity (0 for a note off) or controller value
    };
    static_assert (sizeof (Event) == 4 && std::is_trivially_copyable_v<Event>);

    /** The saved numbers of a binding's message type. */
    enum class MessageType : std::uint8_t
    {
        controller = 0,
        note = 1
    };

    /** One mapping from a MIDI message to an action. Its identity is (target, index): setBinding
        keeps at most one per pair, while several pairs may listen to the same message. */
    struct Binding
    {
        std::int32_t target = -1; // index into zarn::midiActions()
        std::int32_t index = -1;  // tape number or group index; -1 for global actions
        MessageType type = MessageType::controller;
        std::int32_t channel = 1; // 1..16
        std::int32_t number = 0;  // 0..127
        // A trigger's range of message values that fire it; a switch's level at message value
        // 0 and 127 (on from 0.5); a continuous parameter's value at 0 and 127; for "Length"
        // the first and last position in the list of allowed lengths, from 1.
        float low = 1.0f;
        float high = 127.0f;

        [[nodiscard]] bool listensTo (const Event& e) const noexcept
        {
            return type == (e.isNote != 0 ? MessageType::note : MessageType::controller) && channel == e.channel && number == e.number;
        }
    };

    /** A binding in the live list, with what the messages that matched it left behind. */
    struct LiveBinding
    {
        Binding binding;
        int lastValue = 0;     // value of the last matching message; 0 when made or rewritten
        int pendingValue = -1; // a continuous value 0..127 for the next tick's write; -1 none
    };

    /** What the map reads and acts on, all owned by the processor. */
    struct Parts
    {
        ActionRouter& router;
        const Transport& transport; // its playing flag, for Play/Stop
        const MeterSnapshot& meter; // the bar, for the lengths "Length" offers
        const TapeEngine& engine;   // the recording history and sample rate, likewise
    };

    /** Slots of the queue; one always stays free, so at most queueSize - 1 events wait. */
    static constexpr int queueSize = 1024;

    /** The parts may still be under construction: nothing is read here. */
    explicit MidiMap (Parts parts);

    /** Events still waiting are discarded, and a tick asked for does not come. */
    ~MidiMap() override;

    //==============================================================================
    /** Audio thread only. Queues the block's note-ons, note-offs and controllers in buffer
        order; other messages are not mappable and are skipped. Wait-free; never allocates. */
    void queueIncoming (const juce::MidiBuffer& midi) noexcept;

    /** Audio thread only. Wait-free; a full queue drops the event and counts it. */
    void push (const Event& event) noexcept;

    /** Events a full queue has dropped over the map's life: a flooded controller shows here.
        Any thread. */
    [[nodiscard]] std::uint64_t droppedEventCount() const noexcept { return queue.overflowCount(); }

    /** Any thread but the audio thread, at least every 5 ms while audio runs. Asks the message
        thread for a tick when events wait; one asked for and not yet run covers them. */
    void lookForWaitingEvents();

    //==============================================================================
    /** One tick: installs a list handed over from another thread, handles the waiting events
        (drain), then writes each continuous binding's last value. */
    void tick();

    /** Handles every waiting event, oldest first; returns how many there were. */
    int drain();

    /** One event: completes a learn, or acts on every binding that listens to it, in list order. */
    void handleMessage (const Event& event);

    //==============================================================================
    /** The binding a target gets before it was ever set: controller 0 on channel 1, with the
        range its class starts from. */
    [[nodiscard]] Binding defaultBinding (int target, int index) const;

    /** Adds a binding, or rewrites the one of the same (target, index). A target outside the
        table is ignored; the index of a global action is taken as -1. Leaves the learn state
        alone: a wait for a message goes on. */
    void setBinding (Binding binding);

    /** Removes every binding of exactly this (target, index). */
    void removeBinding (int target, int index);

    /** Installs a new list (the session reader's, already checked) in place of the live one,
        duplicates and all, and clears the learn selection. Any thread: off the message thread
        the list waits, replacing one still waiting, and asks for a tick, which installs it
        before it handles that tick's events. */
    void replaceBindings (std::vector<Binding> list);

    //==============================================================================
    /** Selects the control to learn or edit (target -1: none). In automatic mode an unbound
        target starts learning at once. Does not move the revision. */
    void setLearnTarget (int target, int index);

    /** Manual mode: no learning; the panel sets messages by hand through setBinding. */
    void setManual (bool shouldBeManual);

    /** Learns the selected target again although it is bound: the next message replaces it. */
    void relearn();

    //==============================================================================
    /** Whether the target's action is an on/off switch: Reverse, Play/Stop, the group's
        Reverse and Mute, and the parameters that are switches. */
    [[nodiscard]] bool isToggleAction (int target) const;

    /** The text of a binding's target for the window: the tape's or group's name (or its
        place) and the action's name; a global action's name alone; empty for no action. */
    [[nodiscard]] juce::String describeTarget (int target, int index) const;

    /** A group was removed from the list and the groups after it moved one place down: its
        group bindings go (the others keep their order), those of a higher group follow it
        down, a learn selection of a group action at or above it is cleared, and the revision
        moves on. Tape bindings keep their tape numbers: they follow the place on the grid. */
    void removeGroup (int removedGroup);

    //==============================================================================
    [[nodiscard]] const std::vector<LiveBinding>& getBindings() const noexcept { return bindings; }

    /** Moves on with every change the MIDI panels must show (a binding added, rewritten or
        removed, the list replaced, the learning flag changed). */
    [[nodiscard]] int getRevision() const noexcept { return revision; }
    [[nodiscard]] int getLearnTarget() const noexcept { return learnTarget; }
    [[nodiscard]] int getLearnIndex() const noexcept { return learnIndex; }
    [[nodiscard]] bool isManual() const noexcept { return manual; }

    /** The map waits for a message to complete the binding of the learn target. */
    [[nodiscard]] bool isLearning() const noexcept { return learning; }

private:
    void handleAsyncUpdate() override { tick(); }

    void refreshLearning();
    void install (std::vector<Binding> list);
    void fireTrigger (const Binding& binding);
    void applyToggle (const Binding& binding, bool on);
    void applyContinuous (const LiveBinding& live);
    [[nodiscard]] int normalisedIndex (int target, int index) const noexcept;
    [[nodiscard]] LiveBinding* find (int target, int index) noexcept;
    [[nodiscard]] std::optional<float> lengthValue (float low, float high, int value) const;

    Parts p;
    zarn::SpscRing<Event, queueSize, queueSize - 1> queue; // audio thread → message thread

    std::vector<LiveBinding> bindings;
    int revision = 0;
    int learnTarget = -1;
    int learnIndex = -1;
    bool manual = false;
    bool learning = false;

    // A list handed over from another thread (a session restored on the host's thread). The
    // lock is held only to swap the pointer; the audio thread never takes it.
    std::mutex pendingLock;
    std::unique_ptr<std::vector<Binding>> pendingBindings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMap)
};

/** The text of a binding's MIDI source: "N 36 ch2" for note 36 on channel 2, "CC 7" for
    controller 7 on channel 1 (channel 1 is left out). */
[[nodiscard]] juce::String describeMidiSource (const MidiMap::Binding& binding);

/** Orders bindings as the mapping list shows them: by index, then by action index. Global
    bindings (-1) come first; a tape and a group of the same number sort together, tape actions
    before group actions, since the table lists them first. */
void sortMidiBindings (std::vector<MidiMap::Binding>& bindings);

/** A value of a binding's range as the window writes it: three decimals at most, without
    trailing zeros or a trailing point ("1", "0.25", "-0" for a tiny negative value). */
[[nodiscard]] juce::String formatMidiValue (float value);
