/*
 * Turns incoming MIDI notes and controllers into tape, global and group commands and parameter
 * changes, following a list of bindings. queueIncoming parses raw bytes into small Events on a
 * queue, and lookForWaitingEvents asks for an async update when something waits. tick installs any
 * binding list handed over by replaceBindings, drains the queue through handleMessage, and then
 * applies each parameter binding's latest value once. In learn mode the next message rewrites the
 * source of the learn target's binding instead of acting. revision is incremented on each change
 * to bindings or learn state.
 */
#include "remote/MidiMap.h"

#include "clock/CaptureLengths.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace
{
using zarn::MidiAction;
using zarn::MidiActionKind;

// MIDI status bytes: the high nibble is the message, the low nibble the channel 0..15.
constexpr std::uint8_t noteOffStatus = 0x80;
constexpr std::uint8_t noteOnStatus = 0x90;
constexpr std::uint8_t controllerStatus = 0xb0;
// Masking the top bit keeps both data bytes within 0..127, even when a data byte is malformed.
constexpr std::uint8_t dataMask = 0x7f;

// Controller values are divided by this, so 0..127 maps onto 0..1.
constexpr float maxMidiValue = 127.0f;
constexpr float switchThreshold = 0.5f; // a switch's level from which it is on

// "Length" picks from the allowed lengths by position, from the first to the last by default.
constexpr float defaultFirstLength = 1.0f;
// With these defaults a Length control sweeps positions 1 to 10 of the candidate list, clamped to
// however many candidates exist.
constexpr float defaultLastLength = 10.0f;

// Before the host gives a sample rate, the history's length is read at the usual one.
constexpr double fallbackSampleRate = 48000.0;

constexpr std::string_view lengthName = "Length";
// This is the tape parameter that "loop.Reverse" sets when it is driven as a switch.
const char* const reverseName = "Reverse";

/** The separator between a tape's or group's name and the action's (" · "). */
juce::String separator()
{
    return juce::String::fromUTF8 (" \xc2\xb7 ");
}

bool isLength (const MidiAction& action) noexcept
{
    // A Length entry must be a tape parameter, so a global parameter with the same external name
    // is treated as an ordinary continuous value. The null check comes before the comparison
    // because only parameter entries carry a name.
    return action.kind == MidiActionKind::loopParameter && action.parameterName != nullptr
           && std::string_view (action.parameterName) == lengthName;
}

/** What the cell holds that is the tapeNumber-th occupied one, counting from 0 in reading
    order over the rows and columns in use; -1 when there is no such cell. Unlike the router,
    this also finds a cell whose tape is not added, so the window can tell it apart. */
int cellAtTapeNumber (const TapeGrid& grid, int tapeNumber) noexcept
{
    // The scan is limited to at most maxRows × maxColumns, even if the grid reports more rows or
    // columns.
    const int rows = juce::jmin (grid.rows, TapeGrid::maxRows);
    const int columns = juce::jmin (grid.columns, TapeGrid::maxColumns);
    int count = 0;
    // A negative tapeNumber ends the loop at once and returns -1. The count advances only on
    // occupied cells, because cell >= 0 short-circuits the increment. For example, a first row of
    // [3, -1, 5] with tapeNumber 1 counts 3 as 0, skips -1, and returns 5.
    for (int row = 0; tapeNumber >= 0 && row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (const auto cell = grid.cell (row, column); cell >= 0 && count++ == tapeNumber)
                return cell;
    return -1;
}
} // namespace

MidiMap::MidiMap (Parts parts)
    : p (parts)
{
}

MidiMap::~MidiMap()
{
    // Cancelling the pending update prevents an async callback from reaching an object that has
    // been destroyed.
    cancelPendingUpdate();
}

//==============================================================================
void MidiMap::queueIncoming (const juce::MidiBuffer& midi) noexcept
{
    // The raw bytes are read rather than a juce::MidiMessage made: a long system-exclusive
    // message in the buffer would allocate.
    for (const auto metadata : midi)
    {
        // Notes and controllers always have three bytes. Shorter messages, such as program change
        // or channel pressure, are skipped.
        if (metadata.numBytes < 3)
            continue;

        const auto status = metadata.data[0];
        // The low nibble gives a channel from 1 to 16. For example, status 0x93 gives kind 0x90 on
        // channel 4.
        const auto kind = static_cast<std::uint8_t> (status & 0xf0);
        const auto channel = static_cast<std::uint8_t> ((status & 0x0f) + 1);
        const auto number = static_cast<std::uint8_t> (metadata.data[1] & dataMask);
        const auto value = static_cast<std::uint8_t> (metadata.data[2] & dataMask);

        // The Event's second field is the isNote flag. Aftertouch, pitch bend and other status
        // kinds fall through and are dropped.
        if (kind == controllerStatus)
            push ({ 0, channel, number, value });
        else if (kind == noteOnStatus)
            push ({ 1, channel, number, value }); // velocity 0 is a note-off and carries 0
        else if (kind == noteOffStatus)
            push ({ 1, channel, number, 0 });
    }
}

void MidiMap::push (const Event& event) noexcept
{
    // tryPush's result is discarded, so an event it refuses is lost without notice.
    queue.tryPush (event);
}

void MidiMap::lookForWaitingEvents()
{
    // An update is requested only when something is waiting, so an empty poll posts nothing.
    if (! queue.isEmpty())
        triggerAsyncUpdate();
}

//==============================================================================
void MidiMap::tick()
{
    // The lock is held only while the pointer moves. Installing the list, which allocates, happens
    // after the lock is released.
    std::unique_ptr<std::vector<Binding>> taken;
    {
        const std::lock_guard<std::mutex> lock (pendingLock);
        taken = std::move (pendingBindings);
    }
    if (taken != nullptr)
        install (std::move (*taken));

    // When nothing was drained, no binding received a new pendingValue, so nothing remains to
    // apply.
    if (drain() == 0)
        return;

    // Parameter messages are coalesced. handleMessage only records the latest value for each
    // binding, so a burst of controller moves within one tick sends one value per binding. Setting
    // -1 afterwards marks the binding as having nothing pending.
    for (auto& live : bindings)
        if (live.pendingValue >= 0)
        {
            applyContinuous (live);
            live.pendingValue = -1;
        }
}

int MidiMap::drain()
{
    return static_cast<int> (queue.drain ([this] (const Event& event)
                                          { handleMessage (event); }));
}

void MidiMap::handleMessage (const Event& event)
{
    if (learning)
    {
        if (event.isNote != 0 && event.value == 0)
            return; // releasing a pad is not the control being learnt

        // The learnt binding starts from the existing one when there is one, so its low/high range
        // survives. Only the message type, channel and number change.
        auto learnt = defaultBinding (learnTarget, learnIndex);
        if (const auto* existing = find (learnTarget, learnIndex))
            learnt = existing->binding;

        learnt.type = event.isNote != 0 ? MessageType::note : MessageType::controller;
        learnt.channel = event.channel;
        learnt.number = event.number;
        setBinding (learnt);

        if (learning)
        {
            // Learning ends after a single learnt message, and revision marks the change.
            learning = false;
            ++revision;
        }
        return;
    }

    // There is no break after a match, so one message can drive several bindings that listen to
    // the same source.
    for (auto& live : bindings)
    {
        // A binding whose target lies outside the table is ignored rather than indexed.
        const auto* action = zarn::midiActionAt (live.binding.target);
        if (action == nullptr || ! live.binding.listensTo (event))
            continue;

        // lastValue is updated for every matching message, whatever its kind. The trigger branch
        // needs the previous value to detect entry into its range.
        const auto previous = live.lastValue;
        live.lastValue = event.value;
        const auto binding = live.binding;
        const float value = event.value;

        if (isToggleAction (binding.target))
        {
            // A note counts as fully on or off, while a controller is scaled to 0..1, and the
            // result is mapped onto low..high. With the toggle defaults of 0..1, CC 64 gives 0.504
            // (on) and CC 63 gives 0.496 (off). A range of 1..0 inverts this, so a note-on gives 0
            // (off).
            const float contact = event.isNote != 0 ? (event.value > 0 ? 1.0f : 0.0f) : value / maxMidiValue;
            const float level = (binding.high - binding.low) * contact + binding.low;
            applyToggle (binding, level >= switchThreshold);
        }
        else if (action->kind == MidiActionKind::loopParameter || action->kind == MidiActionKind::globalParameter)
        {
            // Only the latest value is kept here. tick applies it after the whole queue has
            // drained.
            live.pendingValue = event.value;
        }
        else
        {
            // The range is ordered, so low and high may be given either way round. With the
            // default range 1..127, a controller moving 0→5 fires once, 5→100 does not fire, and
            // going back to 0 and then to 10 fires again. A note-off carries 0, so with this range
            // it never fires.
            const auto lo = std::min (binding.low, binding.high);
            const auto hi = std::max (binding.low, binding.high);
            const auto inRange = [lo, hi] (float v)
            { return lo <= v && v <= hi; };
            // A controller fires once as it enters the range, then only after it has left it;
            // a pad fires on every hit in range.
            if (inRange (value) && (event.isNote != 0 || ! inRange ((float) previous)))
                fireTrigger (binding);
        }
    }
}

void MidiMap::fireTrigger (const Binding& binding)
{
    // The target is indexed without a check because handleMessage has already confirmed it with
    // midiActionAt.
    const auto& action = zarn::midiActions()[(std::size_t) binding.target];
    auto& router = p.router;

    switch (action.kind)
    {
        case MidiActionKind::loopAction:
        {
            LoopCommand command;
            command.type = action.tapeCommand;
            // For loop actions the binding's index is the tape number.
            command.tapeNumber = binding.index;
            command.stopChoice = 0; // the tape's own choices
            command.thenChoice = 0;
            command.sourceTape = -1; // the tape marked by Copy or Move
            command.mergeChoice = 0;
            // The router does not echo what it applied: its sender does, once.
            if (router.applyLoopCommand (command) == CommandResult::done && router.onLoopAction)
                router.onLoopAction (command, CommandResult::done);
            break;
        }

        case MidiActionKind::globalCommand:
        {
            GlobalCommand command;
            command.kind = action.globalCommand;
            command.value1 = action.globalCommand == GlobalCommand::Kind::startAll ? -1.0f : 0.0f; // Start All on the setting's grid
            command.value2 = 0.0f;
            router.applyGlobalCommand (command);
            break;
        }

        case MidiActionKind::groupAction:
        {
            GroupCommand command;
            command.op = action.groupOp;
            // For group actions the binding's index is the group's place in the list.
            command.groupIndex = binding.index;
            command.value = 0.0f;
            router.applyGroupCommand (command);
            break;
        }

        // Parameter kinds never arrive here because handleMessage stores their values instead.
        // These cases only make the switch complete.
        case MidiActionKind::loopParameter:
        case MidiActionKind::globalParameter:
        default:
            break;
    }
}

void MidiMap::applyToggle (const Binding& binding, bool on)
{
    // Every switch sends an explicit level, 0 or 1, rather than flipping the current state.
    // Repeating a message therefore repeats the same result.
    const auto& action = zarn::midiActions()[(std::size_t) binding.target];
    auto& router = p.router;
    const float flag = on ? 1.0f : 0.0f;

    // A switch acts on every matching message, not only on changes; Play/Stop alone compares
    // with the transport, so that a pad's release does not start a stopped transport.
    switch (action.kind)
    {
        case MidiActionKind::loopAction:
            // The Reverse loop action is carried out by setting the tape's "Reverse" parameter,
            // not by sending its tape command.
            static_cast<void> (router.setTapeParameter (binding.index, reverseName, flag));
            break;

        case MidiActionKind::globalCommand:
            // For example, releasing a pad gives off. While the transport is stopped this matches
            // its state, so no command is sent.
            if (on != p.transport.state.playing.load())
            {
                GlobalCommand command;
                command.kind = GlobalCommand::Kind::start;
                command.value1 = flag; // 1 starts on the start-quantise setting's grid, 0 stops
                command.value2 = 0.0f;
                router.applyGlobalCommand (command);
            }
            break;

        case MidiActionKind::loopParameter:
            static_cast<void> (router.setTapeParameter (binding.index, action.parameterName, flag));
            break;

        case MidiActionKind::globalParameter:
            static_cast<void> (setGlobalParameterByAlias (router, action.parameterName, flag));
            break;

        case MidiActionKind::groupAction:
        {
            GroupCommand command;
            // The table's reverseEach is a one-shot operation. As a switch it is sent as
            // setReverse with the level, while setMute keeps its own operation.
            command.op = action.groupOp == GroupCommand::Op::setMute ? GroupCommand::Op::setMute : GroupCommand::Op::setReverse;
            command.groupIndex = binding.index;
            command.value = flag;
            router.applyGroupCommand (command);
            break;
        }

        default:
            break;
    }
}

void MidiMap::applyContinuous (const LiveBinding& live)
{
    const auto& binding = live.binding;
    const auto* action = zarn::midiActionAt (binding.target);
    // Only parameter entries have a name, so any other kind returns here with nothing sent.
    if (action == nullptr || action->parameterName == nullptr)
        return;

    float value = 0.0f;
    if (isLength (*action))
    {
        const auto length = lengthValue (binding.low, binding.high, live.pendingValue);
        if (! length.has_value())
            return; // no length is allowed: nothing to pick
        value = *length;
    }
    else
    {
        // The mapping is linear. With a range of 0..1, CC 64 gives 0.504. A low above the high
        // runs the control backwards.
        value = (binding.high - binding.low) * ((float) live.pendingValue / maxMidiValue) + binding.low;
    }

    if (action->kind == MidiActionKind::loopParameter)
        static_cast<void> (p.router.setTapeParameter (binding.index, action->parameterName, value));
    else
        static_cast<void> (setGlobalParameterByAlias (p.router, action->parameterName, value));
}

std::optional<float> MidiMap::lengthValue (float low, float high, int value) const
{
    const auto denominator = p.meter.denominator.load();
    // The beat unit is measured in quarter notes. Denominator 4 gives 1, 8 gives 0.5, and 0 or 1
    // are treated as 1, which gives 4.
    const auto beatUnit = 4.0 / (double) (denominator < 2 ? 1 : denominator);
    const auto engineRate = p.engine.getSampleRate();
    const auto sampleRate = engineRate > 0.0 ? engineRate : fallbackSampleRate;
    // The candidate lengths depend on the meter and on the longest capture that the input
    // history's length in samples allows at this rate.
    const auto lengths = captureLengthCandidates (p.meter.beatsPerBar.load(), beatUnit, p.meter.compound.load(),
                                                  longestCaptureBeats (p.engine.getInputHistory().length(), sampleRate));
    const int n = lengths.count;
    if (n <= 0)
        return std::nullopt;

    // Positions count from 1; std::lround rounds halves away from zero. A range whose low is
    // above its high runs the control backwards through the list.
    const auto position = [n] (double x)
    { return std::isfinite (x) ? (int) std::lround (juce::jlimit (1.0, (double) n, x)) : 1; };
    const int first = position (low);
    const int last = position (high);
    // For example, with n = 6 and the default range 1..10, first is 1 and last is 6. A value of 64
    // gives 64/127 × 5 = 2.52, which rounds to 3, so the position is 4 and lengths[3] is used. A
    // value of 127 gives position 6.
    const int at = position (first + std::round ((double) value / maxMidiValue * (last - first)));
    return (float) lengths.lengths[(std::size_t) (at - 1)];
}

//==============================================================================
int MidiMap::normalisedIndex (int target, int index) const noexcept
{
    const auto* action = zarn::midiActionAt (target);
    // For kinds that take no index it becomes -1, so each global action can be bound only once.
    return action != nullptr && zarn::takesIndex (action->kind) ? index : -1;
}

MidiMap::LiveBinding* MidiMap::find (int target, int index) noexcept
{
    // This returns the first binding with the same target and index. setBinding replaces that
    // binding rather than adding a second.
    for (auto& live : bindings)
        if (live.binding.target == target && live.binding.index == index)
            return &live;
    return nullptr;
}

MidiMap::Binding MidiMap::defaultBinding (int target, int index) const
{
    Binding binding;
    binding.target = target;
    // The defaults listen to CC 0 on channel 1 with a range of 1..127, so a trigger fires on any
    // nonzero value.
    binding.index = normalisedIndex (target, index);
    binding.type = MessageType::controller;
    binding.channel = 1;
    binding.number = 0;
    binding.low = 1.0f;
    binding.high = maxMidiValue;

    const auto* action = zarn::midiActionAt (target);
    if (action == nullptr)
        return binding;

    if (isToggleAction (target))
    {
        binding.low = 0.0f;
        binding.high = 1.0f;
    }
    else if (isLength (*action))
    {
        binding.low = defaultFirstLength;
        binding.high = defaultLastLength;
    }
    else if (action->kind == MidiActionKind::loopParameter || action->kind == MidiActionKind::globalParameter)
    {
        // The parameter's own range from the router is used when valid. Otherwise the range stays
        // at 1..127.
        const auto range = action->kind == MidiActionKind::loopParameter ? p.router.tapeParameterRange (action->parameterName)
                                                                         : p.router.globalParameterRange (action->parameterName);
        if (range.valid)
        {
            binding.low = range.start;
            binding.high = range.end;
        }
    }
    return binding;
}

void MidiMap::setBinding (Binding binding)
{
    if (zarn::midiActionAt (binding.target) == nullptr)
        return;

    binding.index = normalisedIndex (binding.target, binding.index);
    // An identical binding returns without bumping revision. A changed binding replaces the old
    // one and resets lastValue to 0 and pendingValue to -1.
    if (auto* existing = find (binding.target, binding.index))
    {
        const auto& b = existing->binding;
        if (b.type == binding.type && b.channel == binding.channel && b.number == binding.number
            && juce::exactlyEqual (b.low, binding.low) && juce::exactlyEqual (b.high, binding.high))
            return;

        *existing = { binding, 0, -1 };
    }
    else
    {
        bindings.push_back ({ binding, 0, -1 });
    }

    // The learn state stays as it is: a binding typed by hand while the map waits (a Relearn, or
    // an unbound control in automatic mode) leaves it waiting for the message that replaces it.
    ++revision;
}

void MidiMap::removeBinding (int target, int index)
{
    const auto before = bindings.size();
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(), [target, index] (const LiveBinding& live)
                                    { return live.binding.target == target && live.binding.index == index; }),
                    bindings.end());
    // revision changes only when something was removed. refreshLearning runs afterwards because
    // removing the learn target's binding can start automatic learning again.
    if (bindings.size() != before)
        ++revision;
    refreshLearning();
}

void MidiMap::replaceBindings (std::vector<Binding> list)
{
    // On the message thread the list is installed at once. Other threads hand it to tick through
    // pendingBindings.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        install (std::move (list));
        return;
    }

    auto waiting = std::make_unique<std::vector<Binding>> (std::move (list));
    {
        const std::lock_guard<std::mutex> lock (pendingLock);
        // Only the newest list waits to be installed. A list that was still waiting is swapped
        // into waiting and discarded.
        std::swap (waiting, pendingBindings);
    }
    triggerAsyncUpdate();
    // A list that was still waiting is freed here, outside the lock.
}

void MidiMap::install (std::vector<Binding> list)
{
    // Every entry starts with lastValue 0 and nothing pending. The learn target and learn state
    // are cleared as well.
    bindings.clear();
    bindings.reserve (list.size());
    for (const auto& binding : list)
        bindings.push_back ({ binding, 0, -1 });

    learnTarget = -1;
    learnIndex = -1;
    learning = false;
    ++revision;
}

//==============================================================================
void MidiMap::refreshLearning()
{
    // Automatic learning happens only outside manual mode, with a learn target set and no binding
    // for it yet.
    const bool shouldLearn = ! manual && learnTarget >= 0 && find (learnTarget, learnIndex) == nullptr;
    if (shouldLearn != learning)
    {
        learning = shouldLearn;
        ++revision;
    }
}

void MidiMap::setLearnTarget (int target, int index)
{
    learnTarget = target;
    // A negative target clears the index too, so no stale index stays paired with "no target".
    learnIndex = target < 0 ? -1 : normalisedIndex (target, index);
    refreshLearning();
}

void MidiMap::setManual (bool shouldBeManual)
{
    manual = shouldBeManual;
    refreshLearning();
}

void MidiMap::relearn()
{
    // Unlike refreshLearning, this ignores any existing binding, so the next message replaces that
    // binding's source.
    const bool shouldLearn = learnTarget >= 0 && ! manual;
    if (shouldLearn != learning)
    {
        learning = shouldLearn;
        ++revision;
    }
}

//==============================================================================
bool MidiMap::isToggleAction (int target) const
{
    const auto* action = zarn::midiActionAt (target);
    if (action == nullptr)
        return false;

    switch (action->kind)
    {
        case MidiActionKind::loopAction:
            // Of the loop actions, only Reverse behaves as a switch. Every other loop action
            // triggers.
            return action->tapeCommand == LoopCommand::Type::reverse;
        case MidiActionKind::globalCommand:
            return action->globalCommand == GlobalCommand::Kind::start;
        case MidiActionKind::groupAction:
            return action->groupOp == GroupCommand::Op::reverseEach || action->groupOp == GroupCommand::Op::setMute;
        case MidiActionKind::loopParameter:
        {
            const auto range = p.router.tapeParameterRange (action->parameterName);
            // A parameter is a switch only when the router reports a valid range marked as a
            // switch.
            return range.valid && range.isSwitch;
        }
        case MidiActionKind::globalParameter:
        {
            const auto range = p.router.globalParameterRange (action->parameterName);
            return range.valid && range.isSwitch;
        }
        default:
            return false;
    }
}

juce::String MidiMap::describeTarget (int target, int index) const
{
    const auto* action = zarn::midiActionAt (target);
    if (action == nullptr)
        return {};

    const auto name = juce::String::fromUTF8 (action->displayName);
    const auto& model = p.router.getModel();

    switch (action->kind)
    {
        case MidiActionKind::groupAction:
            // A missing group is shown by its zero-based index, for example "Group 0 · Clear".
            if (model.groups.contains (index))
                return model.groups.groups[(std::size_t) index].name + separator() + name;
            return "Group " + juce::String (index) + separator() + name;

        case MidiActionKind::loopAction:
        case MidiActionKind::loopParameter:
        {
            const auto cell = cellAtTapeNumber (model.grid, index);
            // The tape's name is shown only when the cell is in range and its bit is set in
            // presentMask. Otherwise the one-based position is shown, for example index 0 gives
            // "Tape at 1 · Arm".
            if (cell >= 0 && cell < numTapes && (model.presentMask.load() & (1u << cell)) != 0)
                return model.tapeDisplayName (cell) + separator() + name;
            return "Tape at " + juce::String (index + 1) + separator() + name;
        }

        case MidiActionKind::globalCommand:
        case MidiActionKind::globalParameter:
        default:
            return name;
    }
}

void MidiMap::removeGroup (int removedGroup)
{
    const auto isGroupAction = [] (int target)
    {
        const auto* action = zarn::midiActionAt (target);
        return action != nullptr && action->kind == MidiActionKind::groupAction;
    };

    // Bindings for the removed group are dropped, and higher group indexes shift down by one so
    // each binding keeps following the same group. For example, when group 1 is removed, bindings
    // for 0 stay, those for 1 go, and those for 2 become 1.
    bindings.erase (std::remove_if (bindings.begin(), bindings.end(), [&] (const LiveBinding& live)
                                    { return isGroupAction (live.binding.target) && live.binding.index == removedGroup; }),
                    bindings.end());

    for (auto& live : bindings)
        if (isGroupAction (live.binding.target) && live.binding.index > removedGroup)
            --live.binding.index;

    // Learning stops with the selection; the only selections left point below the removed
    // group, and their bindings did not move.
    if (isGroupAction (learnTarget) && learnIndex >= removedGroup)
    {
        learnTarget = -1;
        learnIndex = -1;
        learning = false;
    }

    // revision is bumped even when no binding matched the removed group.
    ++revision;
}

//==============================================================================
juce::String describeMidiSource (const MidiMap::Binding& binding)
{
    // A note 60 on channel 1 gives "N 60", and CC 7 on channel 3 gives "CC 7 ch3".
    auto text = juce::String (binding.type == MidiMap::MessageType::note ? "N " : "CC ") + juce::String (binding.number);
    if (binding.channel != 1)
        text << " ch" << binding.channel;
    return text;
}

void sortMidiBindings (std::vector<MidiMap::Binding>& bindings)
{
    // Bindings are sorted by index and then by table position, so global bindings (index -1) come
    // first.
    std::sort (bindings.begin(), bindings.end(), [] (const MidiMap::Binding& a, const MidiMap::Binding& b)
               { return a.index != b.index ? a.index < b.index : a.target < b.target; });
}

juce::String formatMidiValue (float value)
{
    // The value is formatted with three decimals and trailing zeros trimmed, so 0.500 gives "0.5"
    // and 127.000 gives "127". The check for a decimal point keeps the zeros of a whole number
    // such as "100".
    auto text = juce::String (value, 3);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}
