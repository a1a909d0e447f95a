/*
 * Turns looper state into OSC messages for connected clients: parameter values, tape states, the
 * clipboard mark, the host-tempo sync flag and play heads, plus echoes of performed actions. Each
 * send finds its entry in the address table, checks it against the per-address feedback settings
 * in isAddressEnabled, and queues the encoded message through p.clients. A client below 0 means a
 * broadcast that remembers what went out and skips unchanged values; a client index sends to that
 * client alone and leaves the memory untouched. Per-tape messages go out under the tape number and
 * again under the tape's alias when it has one.
 */
#include "remote/OscFeedback.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using zarn::OscAddress;
using zarn::OscAddressKind;
using Kind = OscAddressKind;

constexpr float valueTolerance = 0.000001f; // relative, with a floor of 1 on the scale
constexpr int noClipboardTape = -1;
// It equals neither noClipboardTape nor any tape number, so after forgetSentValues the next
// sendClipboard broadcast cannot match and sends again.
constexpr int forgottenClipboardTape = -2; // matches no real mark: the next tick sends it again
// The group mask has 32 bits, so only groups 0 .. 31 can be chosen by it.
constexpr int maskBits = 32;

/** The first table entry that satisfies the test, with its index; nullptr when none does. */
template <typename Test>
const OscAddress* findEntry (Test&& test)
{
    // Each lookup below takes the first entry of its kind in table order.
    for (const auto& entry : zarn::oscAddressTable())
        if (test (entry))
            return &entry;
    return nullptr;
}

/** Play positions are compared exactly: a value that is not a number always differs. */
bool samePosition (float a, float b) noexcept
{
    // Two less-than tests with NaN excluded first, so a NaN position never counts as the same, not
    // even as itself.
    return ! std::isnan (a) && ! std::isnan (b) && ! (a < b) && ! (b < a);
}

zarn::OscArgument makeArgument (char tag, double number)
{
    zarn::OscArgument argument;
    argument.tag = tag;
    argument.number = number;
    return argument;
}
} // namespace

//==============================================================================
bool OscFeedback::sameValue (float newValue, float oldValue) noexcept
{
    // Two NaNs count as the same, so a value that stays unknown, such as the tempo before it is
    // known, goes out once instead of every tick.
    if (std::isnan (newValue) || std::isnan (oldValue))
        return std::isnan (newValue) && std::isnan (oldValue);
    // The tolerance scales with the old value, at least 1: old 200 lets a change up to 0.0002 pass
    // as unchanged; old 0.5 allows only 0.000001.
    return std::abs (newValue - oldValue) <= std::max (std::abs (oldValue), 1.0f) * valueTolerance;
}

zarn::OscMessage OscFeedback::makeFloatMessage (std::string address, float value)
{
    zarn::OscMessage message;
    message.address = std::move (address);
    // An unknown value goes out as the string "---" instead of a float.
    message.arguments.push_back (std::isnan (value) ? zarn::makeStringArgument ("---") : makeArgument ('f', value));
    return message;
}

void OscFeedback::forgetSentValues()
{
    sentValues.clear();
    sentStates.clear();
    sentPlayHeads.clear();
    sentClipboardTape = forgottenClipboardTape;
    sentClipboardKind.clear();
    // -1 equals neither 0 nor 1, so the next sync broadcast sends again.
    sentSync = -1;
}

//==============================================================================
std::vector<int> OscFeedback::slotsOnGrid() const
{
    const auto& grid = p.model.grid;
    // Tape numbers follow occupied cells row by row; a negative cell takes no number, so cells 4,
    // -1, 2 make tape 0 slot 4 and tape 1 slot 2.
    const int rows = juce::jlimit (0, TapeGrid::maxRows, grid.rows);
    const int columns = juce::jlimit (0, TapeGrid::maxColumns, grid.columns);

    std::vector<int> slots;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (const auto cell = grid.cell (row, column); cell >= 0)
                slots.push_back (cell);
    return slots;
}

OscFeedback::TapeAtNumber OscFeedback::tapeAt (int tapeNumber) const
{
    const auto slots = slotsOnGrid();
    if (tapeNumber < 0 || tapeNumber >= (int) slots.size())
        return {};

    const auto slot = slots[(std::size_t) tapeNumber];
    // A slot at or past numTapes still comes back, marked not present.
    return { slot, slot < numTapes && p.tapes[(std::size_t) slot].controls.present.load() };
}

juce::String OscFeedback::aliasOfSlot (int slot) const
{
    return slot >= 0 && slot < numTapes ? p.config.aliases[(std::size_t) slot] : juce::String();
}

const char* OscFeedback::stateWord (TapeState state, bool transportRuns) noexcept
{
    switch (state)
    {
        case TapeState::empty:
            return "empty";
        case TapeState::armed:
            return "armed";
        case TapeState::recording:
            return "recording";
        case TapeState::closing:
            return "closing";
        case TapeState::loop:
            // A finished loop reads "stopped" while the transport stands; a provisional loop reads
            // "looping" either way.
            return transportRuns ? "looping" : "stopped";
        case TapeState::provisional:
            return "looping";
        default:
            return "";
    }
}

double OscFeedback::playPosition (int tapeIndex) const noexcept
{
    // Where the render last heard the head: offsets, reverse and re-timings included.
    const auto position = p.tapes[(std::size_t) tapeIndex].audio.playPosition.load (std::memory_order_relaxed);
    // A position that is not finite or lies outside [0, 1) reads as 0.
    return std::isfinite (position) && position >= 0.0 && position < 1.0 ? position : 0.0;
}

//==============================================================================
bool OscFeedback::isAddressEnabled (const OscAddress& entry, int tapeNumber) const
{
    // An address with no feedback setting is never sent.
    const auto found = p.config.feedback.find (entry.pattern);
    if (found == p.config.feedback.end())
        return false;

    const auto& setting = found->second;
    if (! zarn::isPerTapeKind (entry.kind))
        return setting.all || setting.tapeMask != 0 || setting.groupMask != 0;

    const auto tape = tapeAt (tapeNumber);
    // For a per-tape address, "all" alone decides when it is set, and also when the number names
    // no present tape on the grid.
    if (tapeNumber < 0 || tape.slot < 0 || ! tape.present || setting.all)
        return setting.all;

    // The tape mask is indexed by slot, not by tape number.
    if ((setting.tapeMask & (1u << tape.slot)) != 0)
        return true;

    // Otherwise the tape's group decides, by its index in the group list; a tape in no group, or
    // in group 32 or later, is off.
    if (const auto* group = p.model.groups.groupOf (tape.slot); group != nullptr)
        if (const auto g = static_cast<int> (group - p.model.groups.groups.data()); g < maskBits)
            return (setting.groupMask & (1u << g)) != 0;
    return false;
}

ActionRouter::ParameterValue OscFeedback::readParameterValue (const OscAddress& entry, int tapeNumber) const
{
    if (entry.parameterName == nullptr)
        return {};

    if (entry.kind == Kind::tapeParameter)
        return p.router.tapeParameterValue (tapeNumber, entry.parameterName);

    if (entry.kind != Kind::globalParameter)
        return {};

    // An unknown tempo reads as a valid NaN, so it is sent as "---" rather than skipped.
    if (juce::String (entry.parameterName) == "Tempo" && ! p.controls.tempoKnown.load())
        return { std::numeric_limits<float>::quiet_NaN(), true };
    return p.router.globalParameterValue (entry.parameterName);
}

void OscFeedback::queue (const zarn::OscMessage& message, int leaveOut, int only)
{
    p.clients.queueToClients (message.address, zarn::encodeOscMessage (message), leaveOut, only);
}

void OscFeedback::sendParameterValue (const OscAddress& entry, int tapeNumber, float value, int leaveOut, int only)
{
    queue (makeFloatMessage (zarn::expandOscAddress (entry, tapeNumber), value), leaveOut, only);

    // Only tape parameters also go out under the alias.
    if (entry.kind != Kind::tapeParameter || tapeNumber < 0)
        return;
    if (const auto tape = tapeAt (tapeNumber); tape.present)
        if (const auto alias = aliasOfSlot (tape.slot); alias.isNotEmpty())
            queue (makeFloatMessage (zarn::expandOscAddress (entry, tapeNumber, alias.toStdString()), value), leaveOut, only);
}

//==============================================================================
void OscFeedback::sendParameterValues (int client)
{
    const bool broadcast = client < 0;
    const auto tapeCount = (int) slotsOnGrid().size();
    const auto& table = zarn::oscAddressTable();

    for (std::size_t index = 0; index < table.size(); ++index)
    {
        const auto& entry = table[index];
        if (entry.kind != Kind::tapeParameter && entry.kind != Kind::globalParameter)
            continue;

        const int first = entry.kind == Kind::tapeParameter ? 0 : -1;
        // Tape parameters run over tape numbers 0 .. tapeCount - 1; a global parameter runs once
        // with k = -1.
        const int end = entry.kind == Kind::tapeParameter ? tapeCount : 0;
        for (int k = first; k < end; ++k)
        {
            if (! isAddressEnabled (entry, k))
                continue;
            const auto read = readParameterValue (entry, k);
            if (! read.valid)
                continue;

            // Only broadcasts read and update sentValues; a single client's refresh gets every
            // valid value, and later broadcasts still compare against what all clients were last
            // sent.
            if (broadcast)
            {
                const auto key = std::make_pair ((int) index, k);
                if (const auto sent = sentValues.find (key); sent != sentValues.end() && sameValue (read.value, sent->second))
                    continue;
                sentValues[key] = read.value;
            }
            sendParameterValue (entry, k, read.value, -1, broadcast ? -1 : client);
        }
    }
}

void OscFeedback::sendChanges()
{
    // One tick of feedback: each kind goes out only where it changed since the last broadcast.
    sendParameterValues (-1);
    sendStates (-1);
    sendClipboard (-1);
    sendSync (-1, false);
    sendPlayHeads();
}

void OscFeedback::sendPlayHeads()
{
    const auto* entry = findEntry ([] (const OscAddress& e)
                                   { return e.kind == Kind::playHead; });
    if (entry == nullptr)
        return;

    std::vector<zarn::OscMessage> changed;
    const auto slots = slotsOnGrid();
    for (int k = 0; k < (int) slots.size(); ++k)
    {
        const auto tape = tapeAt (k);
        if (! tape.present || ! isAddressEnabled (*entry, k))
        {
            // A tape that goes away or is disabled is forgotten, so on return its position is
            // judged afresh.
            sentPlayHeads.erase (k);
            continue;
        }

        const bool looping = p.tapes[(std::size_t) tape.slot].audio.state.load() == TapeState::loop;
        const auto position = looping ? static_cast<float> (playPosition (tape.slot)) : 0.0f;
        const auto sent = sentPlayHeads.find (k);
        // With nothing sent yet, only a looping tape sends, so a tape that never looped stays
        // quiet; once sent, leaving the loop state sends 0 once.
        const bool differs = sent == sentPlayHeads.end() ? looping : ! samePosition (sent->second, position);
        if (! differs)
            continue;

        sentPlayHeads[k] = position;
        changed.push_back (makeFloatMessage (zarn::expandOscAddress (*entry, k), position));
        if (const auto alias = aliasOfSlot (tape.slot); alias.isNotEmpty())
            changed.push_back (makeFloatMessage (zarn::expandOscAddress (*entry, k, alias.toStdString()), position));
    }

    if (changed.empty())
        return;

    // One bundle a tick: "#bundle", the time tag "immediately", then each message after its size.
    std::vector<std::uint8_t> bundle = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };
    // The two words form the 64-bit time tag 1, which OSC reads as "immediately".
    zarn::appendInt32BigEndian (bundle, 0);
    zarn::appendInt32BigEndian (bundle, 1);
    for (const auto& message : changed)
    {
        const auto bytes = zarn::encodeOscMessage (message);
        // Each element is preceded by its byte size as a big-endian int32.
        zarn::appendInt32BigEndian (bundle, static_cast<std::int32_t> (bytes.size()));
        bundle.insert (bundle.end(), bytes.begin(), bytes.end());
    }
    // The whole bundle goes to every client under playHeadKey rather than a message address.
    p.clients.queueToClients (playHeadKey, bundle);
}

void OscFeedback::refreshClient (int client)
{
    // The next bundle carries every enabled position of a looping tape, to every client.
    sentPlayHeads.clear();
    sendParameterValues (client);
    sendStates (client);
    sendClipboard (client);
    // Forced, so the sync flag goes to this client even when unchanged; sentSync stays as it was
    // because the client is given.
    sendSync (client, true);
}

void OscFeedback::sendStates (int client)
{
    const auto* entry = findEntry ([] (const OscAddress& e)
                                   { return e.kind == Kind::tapeState; });
    if (entry == nullptr)
        return;

    // States read "looping" only while the host plays or the looper free-runs when stopped.
    const bool transportRuns = p.transport.playing.load() || p.controls.freeRunWhenStopped.load();
    const auto tapeCount = (int) slotsOnGrid().size();
    for (int k = 0; k < tapeCount; ++k)
    {
        const auto tape = tapeAt (k);
        if (! tape.present || ! isAddressEnabled (*entry, k))
            continue;

        const std::string word = stateWord (p.tapes[(std::size_t) tape.slot].audio.state.load(), transportRuns);
        if (client < 0)
        {
            if (const auto sent = sentStates.find (k); sent != sentStates.end() && sent->second == word)
                continue;
            sentStates[k] = word;
        }
        echoAddress (*entry, k, {}, zarn::makeStringArgument (word), client);
    }
}

void OscFeedback::sendClipboard (int client)
{
    const auto* entry = findEntry ([] (const OscAddress& e)
                                   { return e.kind == Kind::clipboard; });
    if (entry == nullptr || ! isAddressEnabled (*entry, -1))
        return;

    int tape = noClipboardTape;
    std::string kind;
    // The mark is sent as a tape number; a marked slot not on the grid goes out as -1 with an
    // empty kind, the same as no mark.
    if (const auto marked = p.model.clipboard.tape; marked >= 0)
    {
        const auto slots = slotsOnGrid();
        for (int k = 0; k < (int) slots.size(); ++k)
            if (slots[(std::size_t) k] == marked)
            {
                tape = k;
                kind = p.model.clipboard.move ? "move" : "copy";
                break;
            }
    }

    if (client < 0)
    {
        if (tape == sentClipboardTape && kind == sentClipboardKind)
            return;
        sentClipboardTape = tape;
        sentClipboardKind = kind;
    }

    zarn::OscMessage message;
    message.address = entry->pattern;
    message.arguments.push_back (makeArgument ('i', tape));
    message.arguments.push_back (zarn::makeStringArgument (kind));
    queue (message, -1, client);
}

void OscFeedback::sendSync (int client, bool force)
{
    const auto* entry = findEntry ([] (const OscAddress& e)
                                   { return e.kind == Kind::globalCommand && e.globalCommand == GlobalCommand::Kind::syncHostTempo; });
    if (entry == nullptr || ! isAddressEnabled (*entry, -1))
        return;

    const auto ownTempo = p.transport.ownTempo.load();
    // Synced is 1 when the host tempo is known and no own tempo above 0 is set.
    const int synced = p.controls.tempoKnown.load() && ! (ownTempo > 0.0) ? 1 : 0;
    // Without force, an unchanged flag is not sent; a forced broadcast still updates sentSync.
    if (! force && synced == sentSync)
        return;
    if (client < 0)
        sentSync = synced;
    echoAddress (*entry, -1, {}, makeArgument ('i', synced), client);
}

//==============================================================================
void OscFeedback::echoLoopAction (const LoopCommand& command)
{
    const auto* entry = findEntry ([&command] (const OscAddress& e)
                                   { return e.kind == Kind::tapeCommand && e.tapeCommand == command.type; });
    if (entry == nullptr || ! isAddressEnabled (*entry, command.tapeNumber))
        return;

    zarn::OscExampleArgs args;
    args.stopChoice = command.stopChoice;
    args.thenChoice = command.thenChoice;
    args.mergeChoice = command.mergeChoice;
    // The source goes into the echo only when the command names one.
    if (command.sourceTape >= 0)
        args.source = std::to_string (command.sourceTape);
    echoAddress (*entry, command.tapeNumber, args, std::nullopt, -1);
}

void OscFeedback::echoGlobalAction (const GlobalCommand& command)
{
    using Global = GlobalCommand::Kind;
    if (command.kind == Global::syncHostTempo)
    {
        sendSync (-1, true);
        return;
    }

    const auto* entry = findEntry ([&command] (const OscAddress& e)
                                   { return e.kind == Kind::globalCommand && e.globalCommand == command.kind; });
    if (entry == nullptr || ! isAddressEnabled (*entry, -1))
        return;

    zarn::OscExampleArgs args;
    args.value = command.value1;
    args.glide = command.value2;
    // For startAll, a positive value1 is a grid in bars: value1 2 echoes grid 2 with value 0.
    if (command.kind == Global::startAll && command.value1 > 0.0f)
    {
        args.grid = command.value1;
        args.value = 0.0f;
    }
    // For start, value1 of 0.5 or more makes value2 the grid, while value and glide still carry
    // value1 and value2.
    if (command.kind == Global::start && command.value1 >= 0.5f)
        args.grid = command.value2;
    echoAddress (*entry, -1, args, std::nullopt, -1);
}

void OscFeedback::echoGroupAction (const GroupCommand& command)
{
    const auto* entry = findEntry ([&command] (const OscAddress& e)
                                   { return (e.kind == Kind::groupCommand || e.kind == Kind::groupParameter) && e.groupOp == command.op; });
    if (entry == nullptr || ! isAddressEnabled (*entry, command.groupIndex))
        return;

    zarn::OscExampleArgs args;
    args.value = command.value;
    echoAddress (*entry, command.groupIndex, args, std::nullopt, -1);
}

void OscFeedback::echoAddress (const OscAddress& entry, int number, zarn::OscExampleArgs args,
                               const std::optional<zarn::OscArgument>& extra, int client)
{
    // The target text is the number itself, "-1" for an address with no target.
    args.target = std::to_string (number);
    queueEchoMessage (entry, args, extra, client);

    // The alias copy is only for per-tape kinds with a real tape number, and only when that tape
    // is present and has an alias.
    if (number < 0 || ! zarn::isPerTapeKind (entry.kind))
        return;
    if (const auto tape = tapeAt (number); tape.present)
        if (const auto alias = aliasOfSlot (tape.slot); alias.isNotEmpty())
        {
            args.target = alias.toStdString();
            queueEchoMessage (entry, args, extra, client);
        }
}

void OscFeedback::queueEchoMessage (const OscAddress& entry, const zarn::OscExampleArgs& args,
                                    const std::optional<zarn::OscArgument>& extra, int client)
{
    auto message = zarn::buildOscExamples (entry, args);
    // The extra argument goes after those that buildOscExamples made from args.
    if (extra.has_value())
        message.arguments.push_back (*extra);
    queue (message, -1, client);
}
