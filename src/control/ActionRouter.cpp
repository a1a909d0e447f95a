/*
 * Routes commands from the command layer onto the tapes, the transport, the command queue and the
 * looper model. A tape is addressed by its number, which is its position among the occupied grid
 * cells in row-major order, and is resolved to a tape index before anything else happens. Loop
 * commands either post a request word to the tape at once or become a QueuedCommand pushed onto
 * the queue. Global commands go to Transport, and group commands fan out to each member tape by
 * number. Parameter access converts between plain and normalised values. After a command is
 * applied, the onLoopAction, onGlobalAction and onGroupAction callbacks report it as done.
 */
#include "control/ActionRouter.h"

#include "core/TapeRequest.h"
#include "params/ExternalNames.h"
#include "params/ParameterWrites.h"
#include "platform/Platform.h"

#include <cmath>

namespace
{
using zarn::TraceReason;

// Where a transport start came from, as its trace record shows it.
constexpr int startSourceStartRecord = 4;
constexpr int startSourceCapture = 5;
constexpr int startSourceStartCommand = 6;
constexpr int shownPlayingFromCommand = 2;
constexpr int startSourceSlot = 0;
constexpr double settingGrid = -1.0; // the "startAllQuantize" setting's grid
constexpr int stopTraceValue = 60;
// The plain phaseOffset value that both the per-tape and the global phase resets write.
constexpr float noPhaseOffset = 0.5f;
constexpr double beatsPerWholeNote = 4.0; // a grid below one counts in note values

// A change word: the source tape in the low byte, then its kind, the sequence from bit 16.
constexpr std::uint64_t changeMerge = 0x100;
constexpr std::uint64_t changeRepeat = 0x200;
constexpr std::uint64_t changeMove = 0x400;
constexpr int changeSequenceShift = 16;

/** The choice a command's field makes: 0 the tape's own, 1 off, 2 on. */
bool resolveChoice (std::int32_t choice, bool tapesOwn) noexcept
{
    // Any choice other than 0 or 2 counts as off. For example, with tapesOwn true, choice 0 gives
    // true, 1 gives false, 2 gives true and 7 gives false.
    return choice == 0 ? tapesOwn : choice == 2;
}

bool isTapeIndex (int index) noexcept
{
    return index >= 0 && index < numTapes;
}

bool isQueueable (LoopCommand::Type type) noexcept
{
    // Only the types whose numeric value lies from 0 through resetPhase's can be queued, so this
    // depends on the enum's order.
    return static_cast<std::int32_t> (type) >= 0 && static_cast<std::int32_t> (type) <= static_cast<std::int32_t> (LoopCommand::Type::resetPhase);
}

ActionRouter::ParameterRange rangeOf (const juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return {};

    const auto& range = parameter->getNormalisableRange();
    // Returns start, end, whether the parameter is a boolean, and true for found. A null parameter
    // gives the default-constructed range, which callers read as not found.
    return { range.start, range.end, dynamic_cast<const juce::AudioParameterBool*> (parameter) != nullptr, true };
}

ActionRouter::ParameterValue valueOf (const juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return {};
    // Converts the parameter's normalised value back to its plain value. A null parameter gives
    // the default, unfound value.
    return { parameter->convertFrom0to1 (parameter->getValue()), true };
}
} // namespace

//==============================================================================
std::optional<int> ActionRouter::tapeIndexOfNumber (int tapeNumber) const noexcept
{
    // The grid's size is clamped to its maxima, so an oversized rows or columns value never reads
    // past the cell table.
    const auto& grid = p.model.grid;
    const int rows = juce::jmin (grid.rows, TapeGrid::maxRows);
    const int columns = juce::jmin (grid.columns, TapeGrid::maxColumns);
    if (tapeNumber < 0 || rows <= 0 || columns <= 0)
        return std::nullopt;

    int count = 0;
    // Negative cells are empty and are skipped. Every other cell takes the next number, whether or
    // not its tape is present. For example, with cells [3, -1; 0, 1], numbers 0, 1 and 2 resolve
    // to tapes 3, 0 and 1, and number 3 gives nullopt.
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
        {
            const auto cell = grid.cell (row, column);
            if (cell < 0)
                continue;
            if (count++ != tapeNumber)
                continue;
            // The numbered cell is found, but it only resolves when it holds a valid index of a
            // present tape. An absent tape still uses up its number.
            if (! isTapeIndex (cell) || ! isPresent (cell))
                return std::nullopt;
            return cell;
        }
    return std::nullopt;
}

// This is the inverse of tapeIndexOfNumber, and it counts occupied cells in the same order without
// checking presence. It gives -1 when the index is in no cell.
int ActionRouter::tapeNumberOf (int tapeIndex) const noexcept
{
    const auto& grid = p.model.grid;
    const int rows = juce::jmin (grid.rows, TapeGrid::maxRows);
    const int columns = juce::jmin (grid.columns, TapeGrid::maxColumns);

    int count = 0;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
        {
            const auto cell = grid.cell (row, column);
            if (cell < 0)
                continue;
            if (cell == tapeIndex)
                return count;
            ++count;
        }
    return -1;
}

ActionRouter::ActionChoices ActionRouter::effectiveChoices (int tapeIndex) const noexcept
{
    const auto& own = p.model.tapeSettings[(std::size_t) tapeIndex];
    // A grouped tape takes its group's action settings, unless its own actionOverride is set.
    if (const auto* group = p.model.groups.groupOf (tapeIndex); group != nullptr && ! own.actionOverride)
        return { group->closeNow, group->endInOverdub, group->mergeRepeat };
    return { own.closeNow, own.endInOverdub, own.mergeRepeat };
}

TapeState ActionRouter::stateOf (int tapeIndex) const noexcept
{
    // The index is not checked, so callers must pass a valid tape index.
    return p.tapes[(std::size_t) tapeIndex].audio.state.load();
}

bool ActionRouter::isPresent (int tapeIndex) const noexcept
{
    return isTapeIndex (tapeIndex) && p.tapes[(std::size_t) tapeIndex].controls.present.load();
}

//==============================================================================
CommandResult ActionRouter::applyLoopCommand (const LoopCommand& command)
{
    using Type = LoopCommand::Type;

    // Every loop command starts by resolving the tape number. An unknown or absent tape is
    // reported as noSuchTarget before the type is even looked at.
    const auto tapeIndex = tapeIndexOfNumber (command.tapeNumber);
    if (! tapeIndex.has_value())
        return CommandResult::noSuchTarget;

    const int t = *tapeIndex;
    const auto choices = effectiveChoices (t);

    switch (command.type)
    {
        case Type::startRecord:
        case Type::capture:
        {
            std::int32_t word = 0;
            // queued is false here, so the tape's input volume is set to 1.0. The word is posted
            // only when the start or capture succeeded.
            const auto result = startOrCapture (t, command, choices, false, word);
            if (result == CommandResult::done)
                p.requests.postTapeRequest (t, word);
            return result;
        }

        case Type::stopRecord:
            p.requests.postTapeRequest (t, stopWord (command, choices));
            return CommandResult::done;

        case Type::clear:
            // The clipboard mark is dropped before the reset, so a mark never points at a cleared
            // tape.
            p.model.dropClipboardMark (t);
            p.requests.resetTape (t);
            return CommandResult::done;

        case Type::reverse:
            // Toggles reverse, writing the opposite of the tape's current control value through
            // its parameter.
            setTapeParameterValue (p.parameters, t, "reverse", p.tapes[(std::size_t) t].controls.reverse.load() ? 0.0f : 1.0f);
            return CommandResult::done;

        case Type::resetPhase:
            setTapeParameterValue (p.parameters, t, "phaseOffset", noPhaseOffset);
            return CommandResult::done;

        case Type::copy:
        case Type::move:
            return copyOrMove (t, command.type == Type::move);

        case Type::paste:
        case Type::merge:
            return pasteOrMerge (t, command, choices);

        case Type::strip:
            // Strip clears every present tape except the one addressed, dropping each one's mark
            // before its reset.
            for (int other = 0; other < numTapes; ++other)
                if (other != t && isPresent (other))
                {
                    p.model.dropClipboardMark (other);
                    p.requests.resetTape (other);
                }
            return CommandResult::done;

        default:
            return CommandResult::noSuchTarget;
    }
}

CommandResult ActionRouter::startOrCapture (int tapeIndex, const LoopCommand& command, const ActionChoices& choices,
                                            bool queued, std::int32_t& word)
{
    using namespace TapeRequest;
    const bool capture = command.type == LoopCommand::Type::capture;

    // The transport is asked first, whatever comes of the command.
    static_cast<void> (p.transport.startPlayback (capture ? startSourceCapture : startSourceStartRecord,
                                                  shownPlayingFromCommand, true, startSourceSlot, settingGrid));

    // A queued command that cannot be queued must not leave the tape present or the host's
    // tempo adopted on its behalf.
    if (queued && p.queue.isFull())
        return CommandResult::refused;

    auto& tape = p.tapes[(std::size_t) tapeIndex];
    const auto state = tape.audio.state.load();
    // A tape that already holds a take refuses, unless its pending request is a clear that will
    // empty it.
    const bool hasTake = state == TapeState::closing || state == TapeState::loop || state == TapeState::provisional;
    if (hasTake && codeIn (tape.request.load()) != Code::clear)
        return CommandResult::refused;

    const bool tempoKnown = p.controls.tempoKnown.load();
    // With the tempo unknown and the decider enabled, a start lets the take set the tempo, unless
    // the Link session is crowded. A capture never decides the tempo.
    const bool decidesTempo = ! capture && ! tempoKnown && p.controls.useBpmDecider.load()
                              && p.transport.state.linkMode.load() != LinkMode::crowded;

    // An unknown tempo that no take will decide is taken from the host, or from the session while
    // joined.
    if (! tempoKnown && ! decidesTempo)
        p.transport.followHostTempo (capture ? TraceReason::followHostForTapeCommandSecond
                                             : TraceReason::followHostForTapeCommandFirst);

    // The tape becomes present before its request word is built, including for queued commands.
    tape.controls.present.exchange (true);

    if (! capture && ! queued)
        setTapeParameterValue (p.parameters, tapeIndex, "inputVolume", 1.0f);

    // A capture carries the thenOverdub flag from the resolved choice. A start carries
    // tempoFromTake when the take decides the tempo.
    if (capture)
        word = make (Code::capture, resolveChoice (command.thenChoice, choices.endInOverdub) ? thenOverdub : 0);
    else
        word = make (Code::start, decidesTempo ? tempoFromTake : 0);
    return CommandResult::done;
}

std::int32_t ActionRouter::stopWord (const LoopCommand& command, const ActionChoices& choices) const noexcept
{
    using namespace TapeRequest;
    // Both flags come from the command's choices: atPress from the stop choice against closeNow,
    // and thenOverdub from the then choice against endInOverdub.
    return make (Code::stop, (resolveChoice (command.stopChoice, choices.closeNow) ? atPress : 0)
                                 | (resolveChoice (command.thenChoice, choices.endInOverdub) ? thenOverdub : 0));
}

CommandResult ActionRouter::copyOrMove (int tapeIndex, bool move)
{
    auto& model = p.model;
    // Repeating the same mark, with the same tape and the same kind, toggles it off. A mark of the
    // other kind, or on another tape, is replaced.
    if (model.clipboard.tape == tapeIndex && model.clipboard.move == move)
    {
        model.clearClipboardMark();
        return CommandResult::done;
    }

    // A provisional loop cannot be marked: its tempo, and so its length, is not settled.
    if (stateOf (tapeIndex) != TapeState::loop)
        return CommandResult::refused;

    model.setClipboardMark (tapeIndex, move);
    return CommandResult::done;
}

CommandResult ActionRouter::pasteOrMerge (int tapeIndex, const LoopCommand& command, const ActionChoices& choices)
{
    auto& model = p.model;
    int source = -1;
    bool move = false;
    // A negative sourceTape means the source is the clipboard mark, whose kind decides whether
    // this is a move.
    const bool fromMark = command.sourceTape < 0;

    if (fromMark)
    {
        if (model.clipboard.tape < 0)
            return CommandResult::refused;
        source = model.clipboard.tape;
        move = model.clipboard.move;
    }
    else
    {
        const auto resolved = tapeIndexOfNumber (command.sourceTape);
        if (! resolved.has_value())
            return CommandResult::noSuchTarget;
        source = *resolved;
    }

    const bool repeat = resolveChoice (command.mergeChoice, choices.mergeRepeat);
    const auto targetState = stateOf (tapeIndex);

    // The source and target must both be present and must differ. The source must hold a loop, and
    // the target must be empty or hold a loop.
    if (! isPresent (source) || source == tapeIndex || ! isPresent (tapeIndex)
        || (targetState != TapeState::empty && targetState != TapeState::loop) || stateOf (source) != TapeState::loop)
        return CommandResult::refused;

    auto& target = p.tapes[(std::size_t) tapeIndex];
    auto& sourceTape = p.tapes[(std::size_t) source];
    // A merge command onto an empty target is carried out as a paste.
    const bool merge = command.type == LoopCommand::Type::merge && targetState == TapeState::loop;

    if (merge)
    {
        if (repeat)
        {
            const auto a = sourceTape.controls.lengthBeats.load();
            const auto b = target.controls.lengthBeats.load();
            // The longer loop must be a whole multiple of the shorter one. For example, 12 and 4
            // beats give 3, which is accepted, while 6 and 4 give 1.5, which is refused. The
            // negated comparison also refuses the NaN that a zero length produces.
            const auto ratio = std::max (a, b) / std::min (a, b);
            if (! (std::abs (ratio - std::round (ratio)) <= wholeRatioTolerance))
                return CommandResult::refused;
        }

        // The two stores' published layer counts together must not exceed maxMergedLayers.
        const auto layers = p.worker.getStore (source).publishedLayerCount.load()
                            + p.worker.getStore (tapeIndex).publishedLayerCount.load();
        if (layers > maxMergedLayers)
            return CommandResult::refused;
    }

    // A paste onto an empty tape copies the source's input, feedback and output gains, resets the
    // phase, and asks for the gains to be snapped in without a ramp.
    const bool ontoEmpty = ! merge && targetState == TapeState::empty;
    if (ontoEmpty)
    {
        // The target starts from the source's gains, taken without a ramp.
        target.take.takeReady.exchange (false);
        setTapeParameterValue (p.parameters, tapeIndex, "inputVolume", sourceTape.controls.inputVolume.load());
        setTapeParameterValue (p.parameters, tapeIndex, "feedback", sourceTape.controls.feedback.load());
        setTapeParameterValue (p.parameters, tapeIndex, "outputVolume", sourceTape.controls.outputVolume.load());
        setTapeParameterValue (p.parameters, tapeIndex, "phaseOffset", noPhaseOffset);
        target.controls.snapGains.exchange (true);
    }

    // The sequence is the incremented counter, placed from bit 16 above the flags and the source.
    // For example, with eventSeq at 6, a move from tape 2 gives sequence 7 and the word 0x70402.
    const auto sequence = target.eventSeq.fetch_add (1) + 1;
    target.changeWord.exchange (((std::uint64_t) sequence << changeSequenceShift) | (move ? changeMove : 0)
                                | (repeat ? changeRepeat : 0) | (merge ? changeMerge : 0) | (std::uint64_t) source);

    // The model records the move and the empty paste under the same sequence as the change word.
    // Any other kind of change clears the entries for this tape.
    model.pendingMoves[(std::size_t) tapeIndex] = move ? LooperModel::PendingMove { source, sequence } : LooperModel::PendingMove {};
    model.pendingEmptyPastes[(std::size_t) tapeIndex] = ontoEmpty ? sequence : 0;

    // The clipboard mark is used up only when it supplied the source.
    if (fromMark)
        model.clearClipboardMark();
    return CommandResult::done;
}

CommandResult ActionRouter::queueLoopCommand (const LoopCommand& command, double grid, std::int32_t sequence)
{
    using Type = LoopCommand::Type;

    const auto tapeIndex = tapeIndexOfNumber (command.tapeNumber);
    if (! tapeIndex.has_value())
        return CommandResult::noSuchTarget;

    const int t = *tapeIndex;
    const auto choices = effectiveChoices (t);
    // The tape is resolved first, so an unknown tape reports noSuchTarget even when the type
    // cannot be queued.
    if (! isQueueable (command.type))
        return CommandResult::refused;

    std::int32_t word = 0;
    if (command.type == Type::startRecord || command.type == Type::capture)
    {
        // queued is true, so a full queue refuses before the tape is marked present or the host
        // tempo is adopted. The transport is still asked to start.
        if (const auto result = startOrCapture (t, command, choices, true, word); result != CommandResult::done)
            return result;
    }
    else if (command.type == Type::stopRecord)
    {
        word = stopWord (command, choices);
    }

    // Types other than start, capture and stop are queued with request word 0. The grid and the
    // request id travel with the command.
    QueuedCommand queued;
    queued.kind = QueuedCommand::Kind::tapeCommand;
    queued.type = static_cast<std::uint8_t> (command.type);
    queued.tape = t;
    queued.request = word;
    queued.gridBars = grid;
    queued.requestId = sequence;
    // A push that fails because the queue is full reports refused.
    return p.queue.tryPush (queued) ? CommandResult::done : CommandResult::refused;
}

//==============================================================================
bool ActionRouter::applyTempoRatio (double ratio)
{
    auto& transport = p.transport;
    // While an earlier ratio is deferred, any new ratio is refused.
    if (transport.ratioDeferred > 0.0)
        return false;

    const auto nowMs = zarn::platform::nowMs();
    // While joined, the push time is stamped before the ratio is checked, even when the check then
    // refuses it.
    if (isJoined (transport.state.linkMode.load()))
        transport.lastLinkTempoPushMs = nowMs;

    switch (transport.checkTempoRatio (ratio))
    {
        case RatioVerdict::accepted:
            return true;
        case RatioVerdict::deferred:
            // A deferred ratio is kept with its time for the transport to retry, and the command
            // counts as applied.
            transport.ratioDeferred = ratio;
            transport.ratioDeferredSinceMs = nowMs;
            return true;
        case RatioVerdict::refused:
        default:
            return false;
    }
}

void ActionRouter::applyGlobalCommand (const GlobalCommand& command)
{
    using Kind = GlobalCommand::Kind;
    auto& transport = p.transport;
    bool applied = true;

    switch (command.kind)
    {
        case Kind::syncHostTempo:
            transport.followHostTempo (TraceReason::followHostAgain);
            break;

        case Kind::init:
        {
            // A cancelScheduled command for every tape is pushed first to drop scheduled commands.
            // Whether the push succeeded is ignored.
            QueuedCommand cancel;
            cancel.kind = QueuedCommand::Kind::cancelScheduled;
            cancel.tape = -1;
            cancel.gridBars = 0.0;
            static_cast<void> (p.queue.tryPush (cancel));

            p.model.clearClipboardMark();
            // clearAll returns a bit per tape to clear. Each marked tape is reset after the
            // clipboard mark has been dropped.
            const auto cleared = transport.clearAll();
            for (int t = 0; t < numTapes; ++t)
                if ((cleared & (1u << t)) != 0)
                    p.requests.resetTape (t);
            break;
        }

        case Kind::setTempo:
        {
            const auto bpm = (double) command.value1;
            const auto glideSeconds = (double) command.value2;
            // The tempo must be finite and positive, and the glide must be finite and not
            // negative. A zero glide is passed on to setTempoTarget as it is.
            applied = std::isfinite (bpm) && bpm > 0.0 && std::isfinite (glideSeconds) && glideSeconds >= 0.0;
            if (applied)
                transport.setTempoTarget (bpm, glideSeconds);
            break;
        }

        case Kind::tempoDouble:
            applied = applyTempoRatio (2.0);
            break;

        case Kind::tempoHalve:
            applied = applyTempoRatio (0.5);
            break;

        case Kind::startAll:
            // A negative value selects the setting's grid. Otherwise the value is a note value in
            // whole notes, so 0.25 gives 1 beat.
            applied = transport.startAll (command.value1 < 0.0f ? settingGrid : command.value1 * beatsPerWholeNote);
            break;

        case Kind::resetPhase:
            setGlobalParameterValue (p.parameters, "phaseOffset", noPhaseOffset);
            break;

        case Kind::start:
            if (command.value1 >= 0.5f)
            {
                const auto gridValue = (double) command.value2;
                // Zero or less selects the setting. A value below 1 is a note value, so 0.5 gives
                // 2 beats. A value of 1 or more counts bars, so 2 with 4 beats per bar gives 8
                // beats.
                const auto grid = gridValue <= 0.0  ? settingGrid
                                  : gridValue < 1.0 ? gridValue * beatsPerWholeNote
                                                    : gridValue * p.meter.beatsPerBar.load();
                // Unlike the tape commands, the Start command does not allow the own clock.
                applied = transport.startPlayback (startSourceStartCommand, shownPlayingFromCommand, false, startSourceSlot, grid);
            }
            else
            {
                // A start value below 0.5 stops the transport, just as Stop does.
                transport.stopPlayback (stopTraceValue);
            }
            break;

        case Kind::stop:
            transport.stopPlayback (stopTraceValue);
            break;

        default:
            applied = false;
            break;
    }

    // syncHostTempo, init, resetPhase and both stops always count as applied. The other commands
    // report only when they succeeded.
    if (applied && onGlobalAction)
        onGlobalAction (command, CommandResult::done);
}

//==============================================================================
std::optional<std::vector<int>> ActionRouter::tapesOfGroup (int groupIndex) const
{
    const auto& groups = p.model.groups;
    if (! groups.contains (groupIndex))
        return std::nullopt;

    // members is a bitmask indexed by tape index, not by tape number.
    const auto members = groups.groups[(std::size_t) groupIndex].tapes;
    std::vector<int> numbers;
    // Walks the tape numbers from 0 up to the first one that does not resolve, and keeps those
    // whose tape index is in the group.
    for (int number = 0;; ++number)
    {
        const auto tapeIndex = tapeIndexOfNumber (number);
        if (! tapeIndex.has_value())
            break;
        if ((members & (1u << *tapeIndex)) != 0)
            numbers.push_back (number);
    }
    return numbers;
}

void ActionRouter::applyGroupCommand (const GroupCommand& command)
{
    using Op = GroupCommand::Op;

    const auto numbers = tapesOfGroup (command.groupIndex);
    if (! numbers.has_value())
        return;

    // Clear and reverse go through applyLoopCommand, and each success is reported through
    // onLoopAction. Mute and reverse settings write the external names with the command's value,
    // and their results are ignored.
    for (const auto number : *numbers)
    {
        switch (command.op)
        {
            case Op::clear:
            case Op::reverseEach:
            {
                LoopCommand tapeCommand;
                tapeCommand.type = command.op == Op::clear ? LoopCommand::Type::clear : LoopCommand::Type::reverse;
                tapeCommand.tapeNumber = number;
                if (applyLoopCommand (tapeCommand) == CommandResult::done && onLoopAction)
                    onLoopAction (tapeCommand, CommandResult::done);
                break;
            }
            case Op::setMute:
                static_cast<void> (setTapeParameter (number, "Mute", command.value));
                break;
            case Op::setReverse:
                static_cast<void> (setTapeParameter (number, "Reverse", command.value));
                break;
            default:
                break;
        }
    }

    // The group action is reported once the group exists, whatever became of its members'
    // commands.
    if (onGroupAction)
        onGroupAction (command, CommandResult::done);
}

//==============================================================================
CommandResult ActionRouter::setTapeParameter (int tapeNumber, const juce::String& externalName, float plainValue)
{
    // The external name must be a known tape alias, and the number must resolve to a present tape.
    const auto* name = ExternalNames::tapeParameterIdForAlias (externalName);
    const auto tapeIndex = tapeIndexOfNumber (tapeNumber);
    if (name == nullptr || ! tapeIndex.has_value())
        return CommandResult::noSuchTarget;

    auto* parameter = p.parameters.getParameter (KorvalParameters::tapeParameterId (*tapeIndex, name));
    // A non-finite value is reported as noSuchTarget, the same as a missing parameter.
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return CommandResult::noSuchTarget;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    return CommandResult::done;
}

CommandResult ActionRouter::setGlobalParameter (const juce::String& externalName, float plainValue)
{
    const auto* name = ExternalNames::globalParameterIdForAlias (externalName);
    if (name == nullptr)
        return CommandResult::noSuchTarget;

    auto* parameter = p.parameters.getParameter (KorvalParameters::globalParameterId (name));
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return CommandResult::noSuchTarget;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    return CommandResult::done;
}

CommandResult ActionRouter::queueTapeParameter (int tapeNumber, const juce::String& externalName, float plainValue,
                                                double grid, std::int32_t sequence)
{
    // The full alias is needed here, because its queueIndex names the parameter within the queue.
    const auto alias = ExternalNames::tapeAlias (externalName);
    const auto tapeIndex = tapeIndexOfNumber (tapeNumber);
    if (! alias.has_value() || ! tapeIndex.has_value())
        return CommandResult::noSuchTarget;

    // A negative queueIndex means the parameter cannot be queued.
    if (alias->queueIndex < 0)
        return CommandResult::refused;

    auto* parameter = p.parameters.getParameter (KorvalParameters::tapeParameterId (*tapeIndex, alias->parameterName));
    if (parameter == nullptr || ! std::isfinite (plainValue))
        return CommandResult::noSuchTarget;

    QueuedCommand queued;
    queued.kind = QueuedCommand::Kind::tapeParameter;
    queued.parameter = static_cast<std::uint8_t> (alias->queueIndex);
    queued.tape = *tapeIndex;
    // The round trip through the normalised range stores the clamped, legal plain value that the
    // parameter would actually hold.
    queued.value = parameter->convertFrom0to1 (parameter->convertTo0to1 (plainValue));
    queued.gridBars = grid;
    queued.requestId = sequence;
    return p.queue.tryPush (queued) ? CommandResult::done : CommandResult::refused;
}

ActionRouter::ParameterValue ActionRouter::tapeParameterValue (int tapeNumber, const juce::String& externalName) const
{
    const auto* name = ExternalNames::tapeParameterIdForAlias (externalName);
    const auto tapeIndex = tapeIndexOfNumber (tapeNumber);
    if (name == nullptr || ! tapeIndex.has_value())
        return {};
    return valueOf (p.parameters.getParameter (KorvalParameters::tapeParameterId (*tapeIndex, name)));
}

ActionRouter::ParameterValue ActionRouter::globalParameterValue (const juce::String& externalName) const
{
    const auto* name = ExternalNames::globalParameterIdForAlias (externalName);
    if (name == nullptr)
        return {};
    return valueOf (p.parameters.getParameter (KorvalParameters::globalParameterId (name)));
}

ActionRouter::ParameterRange ActionRouter::tapeParameterRange (const juce::String& externalName) const
{
    const auto* name = ExternalNames::tapeParameterIdForAlias (externalName);
    if (name == nullptr)
        return {};
    // All tapes report the range of tape index 0's parameter.
    return rangeOf (p.parameters.getParameter (KorvalParameters::tapeParameterId (0, name)));
}

ActionRouter::ParameterRange ActionRouter::globalParameterRange (const juce::String& externalName) const
{
    const auto* name = ExternalNames::globalParameterIdForAlias (externalName);
    if (name == nullptr)
        return {};
    return rangeOf (p.parameters.getParameter (KorvalParameters::globalParameterId (name)));
}
