/*
 * Connects the OSC transport to the looper's command layer. Client threads call admitConnection
 * and handleOscMessage, which dispatches each message against a locked copy of the targets
 * snapshot and queues the requests. triggerAsyncUpdate then hands them to the message thread.
 * There, applyRequest sends accepted timed requests to the audio thread, each under an echo id
 * that waits in echoes until acknowledge sees the engine's answer. Other parameter requests are
 * written, read back and sent out, and the remaining kinds go straight to the router. The timer's
 * tick expires echoes, republishes targets, refreshes new clients and broadcasts changes, while
 * applyConfig restarts the transport only when connection settings change.
 */
#include "remote/OscServer.h"

#include "params/ExternalNames.h"
#include "params/KorvalParameters.h"
#include "platform/Platform.h"

#include <cmath>
#include <system_error>

namespace
{
using zarn::OscAddress;
using zarn::OscRequest;
using Kind = zarn::OscAddressKind;

// Group masks are 32-bit, so only groups 0 to 31 have a bit; any other index leaves a mask
// unchanged.
constexpr int maskBits = 32;
constexpr float noPhaseOffset = 0.5f;
constexpr float exactValueTolerance = 0.000001f; // relative, with a floor of 1 on the scale
// The bound for the uint16_t cast in applyConfig: port 70000 is clamped to 65535, and -5 to 0.
constexpr int highestPort = 65535;

// A device that was offered for a prompt this long ago is forgotten, so the memory stays small.
constexpr std::size_t maxRememberedPrompts = 256;

// The request's entryIndex is used as a table index without a check, so dispatch must only produce
// indexes of real entries.
const OscAddress& entryOf (const OscRequest& request)
{
    return zarn::oscAddressTable()[(std::size_t) request.entryIndex];
}

// Two NaNs count as taken exactly, and a NaN against a number does not. For 200 the tolerance is
// 0.0002; for 0.3 the floor of 1 makes it 0.000001.
bool takenExactly (float requested, float read) noexcept
{
    if (std::isnan (requested) || std::isnan (read))
        return std::isnan (requested) && std::isnan (read);
    return std::abs (read - requested) <= std::max (std::abs (requested), 1.0f) * exactValueTolerance;
}

// A std::set iterates in ascending order, so the array comes out sorted.
juce::StringArray toStringArray (const std::set<juce::String>& set)
{
    juce::StringArray array;
    for (const auto& text : set)
        array.add (text);
    return array;
}
} // namespace

//==============================================================================
OscServer::OscServer (Parts parts)
    : p (parts),
      targets (std::make_shared<const zarn::OscTargets>()),
      feedback ({ p.router, p.model, p.tapes, p.controls, p.transport, p.meter, transport, config })
{
    // Each listener captures this; the destructor clears them before anything else is torn down.
    p.router.onLoopAction = [this] (const LoopCommand& command, CommandResult result)
    { echoLoopAction (command, result); };
    p.router.onGlobalAction = [this] (const GlobalCommand& command, CommandResult result)
    { echoGlobalAction (command, result); };
    p.router.onGroupAction = [this] (const GroupCommand& command, CommandResult result)
    { echoGroupAction (command, result); };
}

OscServer::~OscServer()
{
    // Cleared first so the router can no longer call into a server being destroyed.
    p.router.onLoopAction = nullptr;
    p.router.onGlobalAction = nullptr;
    p.router.onGroupAction = nullptr;

    // The client threads end first: none of them can trigger an update after it is cancelled.
    stop();
    // Runs after stop, once no client thread is left to trigger another update.
    cancelPendingUpdate();
}

//==============================================================================
void OscServer::applyConfig (const OscConfig& newConfig)
{
    // Only connection settings force a restart; a change of feedback map or aliases keeps every
    // connection open.
    const bool restart = newConfig.enabled != config.enabled || newConfig.allowNetwork != config.allowNetwork
                         || newConfig.port != config.port || newConfig.framing != config.framing;

    // Compared with the old config before it is replaced, so a changed feedback map makes the next
    // tick send every value again.
    if (newConfig.feedback != config.feedback)
        feedback.forgetSentValues();

    config = newConfig;
    // Published atomically for publishedPort, which any thread may read.
    portInConfig.exchange (config.port);

    if (restart)
    {
        // stop also forgets blocked devices, queued requests and pending echoes, so a restart
        // clears them too.
        stop();
        if (config.enabled)
        {
            zarn::OscTransport::Settings settings;
            settings.port = static_cast<std::uint16_t> (juce::jlimit (0, highestPort, config.port));
            settings.allowNetwork = config.allowNetwork;
            settings.framing = config.framing;
            // If a thread cannot start, the transport is stopped again and the timer is never
            // started, so status reports the server as off.
            try
            {
                transport.start (settings);
                startTimer (timerPeriodMs);
            }
            catch (const std::system_error&)
            {
                // No thread could be started: the server stays off, as the status shows.
                transport.stop();
            }
        }
    }

    // Runs even without a restart, so the config's new aliases reach the client threads.
    rebuildTargets();
}

void OscServer::stop()
{
    stopTimer();
    transport.stop();
    requests.clear();
    liveClients.store (0);
    {
        const std::lock_guard<std::mutex> lock (devicesMutex);
        blockedSet.clear();
    }
    feedback.forgetSentValues();
    echoes.clear();
}

// Walks the grid row by row and adds one alias per cell holding a slot. A cell whose slot is out
// of range or has no tape gets an empty string, so aliases stay in cell order.
void OscServer::rebuildTargets()
{
    auto snapshot = std::make_shared<zarn::OscTargets>();
    const auto& grid = p.model.grid;
    // Clamped so a grid with bad dimensions cannot read beyond the cell limits.
    const int rows = juce::jlimit (0, TapeGrid::maxRows, grid.rows);
    const int columns = juce::jlimit (0, TapeGrid::maxColumns, grid.columns);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
        {
            const auto slot = grid.cell (row, column);
            if (slot < 0)
                continue;
            const bool present = slot < numTapes && p.tapes[(std::size_t) slot].controls.present.load();
            snapshot->aliases.push_back (present ? config.aliases[(std::size_t) slot].toStdString() : std::string());
        }
    snapshot->groupCount = static_cast<std::int32_t> (p.model.groups.groups.size());

    const std::lock_guard<std::mutex> lock (targetsMutex);
    // The pointer is swapped only on a real change. Client threads still holding the old snapshot
    // keep it alive through their shared_ptr.
    if (*targets != *snapshot)
        targets = std::move (snapshot);
}

//==============================================================================
bool OscServer::isLoopback (const juce::String& address) noexcept
{
    // A plain text match: these three are approved without asking and are never disconnected.
    return address == "127.0.0.1" || address == "::1" || address == "localhost";
}

// Runs on a client thread. Blocked is checked first, so a blocked address is refused even if it is
// loopback or approved.
zarn::OscAdmission OscServer::admitConnection (const std::string& address)
{
    const juce::String device (address);
    const std::lock_guard<std::mutex> lock (devicesMutex);
    if (blockedSet.count (device) != 0)
        return zarn::OscAdmission::refuse;
    return isLoopback (device) || approvedSet.count (device) != 0 ? zarn::OscAdmission::approved
                                                                  : zarn::OscAdmission::unapproved;
}

juce::StringArray OscServer::pendingDevices() const
{
    // Read from the transport before devicesMutex is taken, keeping the lock order in which
    // devicesMutex is never held while the transport's lock is taken.
    const auto unapproved = transport.unapprovedAddresses();
    juce::StringArray devices;
    const std::lock_guard<std::mutex> lock (devicesMutex);
    for (const auto& address : unapproved)
    {
        const juce::String device (address);
        // Duplicate connections from one address appear once, at the place of the first.
        if (approvedSet.count (device) == 0 && blockedSet.count (device) == 0)
            devices.addIfNotAlreadyThere (device);
    }
    return devices;
}

juce::StringArray OscServer::devicesToPrompt()
{
    const auto pending = pendingDevices();
    const auto now = zarn::platform::nowMs();

    juce::StringArray due;
    const std::lock_guard<std::mutex> lock (devicesMutex);
    // Pruning runs only while the map holds more than 256 entries. It erases, in key order,
    // entries at least promptIntervalMs old, and stops erasing once the size is back to 256.
    for (auto it = promptAt.begin(); it != promptAt.end();)
        it = promptAt.size() > maxRememberedPrompts && now - it->second >= promptIntervalMs ? promptAt.erase (it) : std::next (it);

    for (const auto& device : pending)
    {
        const auto last = promptAt.find (device);
        // A device offered less than 30 seconds ago is skipped; otherwise its time is recorded and
        // it is due.
        if (last != promptAt.end() && now - last->second < promptIntervalMs)
            continue;
        promptAt[device] = now;
        due.add (device);
    }
    return due;
}

juce::StringArray OscServer::approvedDevices() const
{
    const std::lock_guard<std::mutex> lock (devicesMutex);
    return toStringArray (approvedSet);
}

void OscServer::setApprovedDevices (const juce::StringArray& devices)
{
    const std::lock_guard<std::mutex> lock (devicesMutex);
    approvedSet.clear();
    // Empty strings are skipped, and duplicates collapse in the set.
    for (const auto& device : devices)
        if (device.isNotEmpty())
            approvedSet.insert (device);
}

void OscServer::approveDevice (const juce::String& address)
{
    {
        const std::lock_guard<std::mutex> lock (devicesMutex);
        approvedSet.insert (address);
        // Approving also lifts a block.
        blockedSet.erase (address);
    }
    // The transport is told after devicesMutex is released, keeping the lock order.
    transport.approveAddress (address.toStdString());
}

void OscServer::blockDevice (const juce::String& address)
{
    {
        const std::lock_guard<std::mutex> lock (devicesMutex);
        blockedSet.insert (address);
    }
    // The disconnect runs outside the lock. A loopback address is not disconnected, but
    // admitConnection refuses its next connection.
    disconnectDevice (address);
}

void OscServer::disconnectDevice (const juce::String& address)
{
    if (! isLoopback (address))
        transport.disconnectAddress (address.toStdString());
}

void OscServer::revokeDevice (const juce::String& address)
{
    {
        const std::lock_guard<std::mutex> lock (devicesMutex);
        // Not added to blocked, so the device can reconnect and shows as pending again.
        approvedSet.erase (address);
    }
    disconnectDevice (address);
}

//==============================================================================
void OscServer::echoLoopAction (const LoopCommand& command, CommandResult)
{
    // The result is ignored: each listener only forwards the command to the feedback.
    feedback.echoLoopAction (command);
}

void OscServer::echoGlobalAction (const GlobalCommand& command, CommandResult)
{
    feedback.echoGlobalAction (command);
}

void OscServer::echoGroupAction (const GroupCommand& command, CommandResult)
{
    feedback.echoGroupAction (command);
}

// Example: mask 0b1011 (groups 0, 1, 3) with group 1 removed. below = 0b1, above = (0b1011 >> 2)
// << 1 = 0b100, giving 0b101, so groups 0 and 2.
std::uint32_t OscServer::groupMaskWithout (std::uint32_t mask, int removedGroup) noexcept
{
    if (removedGroup < 0 || removedGroup >= maskBits)
        return mask;

    const auto below = mask & ((std::uint32_t (1) << removedGroup) - 1u);
    // For group 31 the shift would be 32 bits, which is undefined, so nothing is kept above it.
    const auto above = removedGroup + 1 < maskBits ? (mask >> (removedGroup + 1)) << removedGroup : 0u;
    return below | above;
}

void OscServer::removeGroupFromFeedback (int removedGroup)
{
    if (removedGroup < 0 || removedGroup >= maskBits)
        return;

    // Edits a copy and goes through applyConfig: the feedback map differs, so sent values are
    // forgotten without a restart.
    auto changed = config;
    for (auto entry = changed.feedback.begin(); entry != changed.feedback.end();)
    {
        auto& setting = entry->second;
        setting.groupMask = groupMaskWithout (setting.groupMask, removedGroup);
        // An entry that follows neither all tapes, nor any tape, nor any group has nothing left to
        // send and is erased.
        if (! setting.all && setting.tapeMask == 0 && setting.groupMask == 0)
            entry = changed.feedback.erase (entry);
        else
            ++entry;
    }
    applyConfig (changed);
}

//==============================================================================
void OscServer::handleOscMessage (int clientIndex, const zarn::OscMessage& message)
{
    // Only the pointer copy is locked; makeRequests then runs on the snapshot with no lock held.
    std::shared_ptr<const zarn::OscTargets> snapshot;
    {
        const std::lock_guard<std::mutex> lock (targetsMutex);
        snapshot = targets;
    }

    std::vector<OscRequest> made;
    zarn::OscDispatch::makeRequests (*snapshot, message, clientIndex, made);
    if (made.empty())
        return;

    // Runs on the client thread; a full queue drops the requests and counts them in
    // droppedRequestCount.
    requests.push (made);
    triggerAsyncUpdate();
}

void OscServer::handleAsyncUpdate()
{
    // Reuses the member vector, which keeps its capacity across batches.
    requests.takeAll (takenRequests);
    for (const auto& request : takenRequests)
        applyRequest (request);
    takenRequests.clear();
}

void OscServer::applyRequest (const OscRequest& request)
{
    // Accepted timed requests go first. Parameter requests are handled even when refused, so the
    // current value is read back and sent. Other refused requests are dropped.
    if (request.grid > 0.0 && request.accepted)
    {
        applyTimedRequest (request);
        return;
    }

    const auto kind = entryOf (request).kind;
    if (kind == Kind::tapeParameter || kind == Kind::globalParameter)
    {
        applyParameterRequest (request);
        return;
    }
    if (! request.accepted)
        return;

    switch (kind)
    {
        case Kind::groupCommand:
        case Kind::groupParameter:
            p.router.applyGroupCommand (request.group);
            break;
        case Kind::refresh:
            // Only the requesting client gets the full set of values.
            feedback.refreshClient (request.client);
            break;
        case Kind::globalCommand:
            p.router.applyGlobalCommand (request.global);
            break;
        case Kind::tapeCommand:
            // The echo is raised through the router's listener only when the command was done.
            if (p.router.applyLoopCommand (request.loop) == CommandResult::done && p.router.onLoopAction)
                p.router.onLoopAction (request.loop, CommandResult::done);
            break;
        case Kind::tapeParameter:
        case Kind::globalParameter:
        case Kind::playHead:
        case Kind::tapeState:
        case Kind::clipboard:
            break;
    }
}

// Tape -1 marks a global command. The wire id lets acknowledge find the waiting echo. False means
// the queue was full.
bool OscServer::queueGlobal (QueuedCommand::Kind kind, float value, double grid, std::uint64_t id)
{
    QueuedCommand command;
    command.kind = kind;
    command.tape = -1;
    command.value = value;
    command.gridBars = grid;
    command.requestId = zarn::OscEchoBook::wireId (id);
    return p.queue.tryPush (command);
}

void OscServer::applyTimedRequest (const OscRequest& request)
{
    using Global = GlobalCommand::Kind;

    const auto& entry = entryOf (request);
    // The id is taken before anything is queued; an id never added to echoes simply goes unused.
    const auto id = echoes.takeId();
    const auto wire = zarn::OscEchoBook::wireId (id);
    const auto now = zarn::platform::nowMs();

    // The copy is marked not accepted, so applyParameterRequest writes nothing, reads the current
    // value and, as nothing was taken, sends it to the sender too.
    auto notTaken = [this, &request]
    {
        // Not applied: the current value goes back to every client, the sender too.
        auto refused = request;
        refused.accepted = false;
        applyParameterRequest (refused);
    };

    switch (entry.kind)
    {
        case Kind::tapeCommand:
            if (p.router.queueLoopCommand (request.loop, request.grid, wire) == CommandResult::done)
                echoes.addPlain (id, request, now);
            break;

        case Kind::globalCommand:
        {
            // Only what the audio thread can do on a line waits for it; other timed global
            // commands are dropped.
            const auto global = request.global.kind;
            bool queued = false;
            if (global == Global::init)
                queued = queueGlobal (QueuedCommand::Kind::clearAll, 0.0f, request.grid, id);
            else if (global == Global::resetPhase)
                queued = queueGlobal (QueuedCommand::Kind::globalPhaseOffset, noPhaseOffset, request.grid, id);
            else if (global == Global::stop || (global == Global::start && request.global.value1 < 0.5f))
                queued = queueGlobal (QueuedCommand::Kind::stopTransport, 0.0f, request.grid, id);
            if (queued)
                echoes.addPlain (id, request, now);
            break;
        }

        case Kind::tapeParameter:
            if (p.router.queueTapeParameter (request.target, entry.parameterName, request.parameterValue, request.grid, wire) == CommandResult::done)
                echoes.addPlain (id, request, now);
            else
                notTaken();
            break;

        case Kind::globalParameter:
        {
            // Of the global parameters only the phase offset can wait for a line.
            const auto* name = ExternalNames::globalParameterIdForAlias (entry.parameterName);
            // Only the alias that resolves to phaseOffset finds a parameter; any other name leaves
            // it null, and the value is refused.
            auto* parameter = name != nullptr && juce::String (name) == "phaseOffset"
                                  ? p.parameters.getParameter (KorvalParameters::globalParameterId (name))
                                  : nullptr;
            if (parameter != nullptr && std::isfinite (request.parameterValue))
            {
                // The round trip through the normalised range brings the requested value into the
                // parameter's range before it is queued.
                const auto legal = parameter->convertFrom0to1 (parameter->convertTo0to1 (request.parameterValue));
                if (queueGlobal (QueuedCommand::Kind::globalPhaseOffset, legal, request.grid, id))
                {
                    echoes.addPlain (id, request, now);
                    break;
                }
            }
            notTaken();
            break;
        }

        case Kind::groupCommand:
        case Kind::groupParameter:
            applyTimedGroupRequest (request, id);
            break;

        case Kind::refresh:
        case Kind::playHead:
        case Kind::tapeState:
        case Kind::clipboard:
            break;
    }
}

// Each tape of the group is queued separately under the same wire id. An unknown group queues
// nothing and records no echo.
void OscServer::applyTimedGroupRequest (const OscRequest& request, std::uint64_t id)
{
    using Op = GroupCommand::Op;

    const auto numbers = p.router.tapesOfGroup (request.group.groupIndex);
    if (! numbers.has_value())
        return;

    const auto wire = zarn::OscEchoBook::wireId (id);
    int queued = 0;
    for (const auto number : *numbers)
    {
        auto result = CommandResult::refused;
        switch (request.group.op)
        {
            case Op::clear:
            case Op::reverseEach:
            {
                LoopCommand command;
                command.type = request.group.op == Op::clear ? LoopCommand::Type::clear : LoopCommand::Type::reverse;
                command.tapeNumber = number;
                result = p.router.queueLoopCommand (command, request.grid, wire);
                break;
            }
            case Op::setMute:
                result = p.router.queueTapeParameter (number, "Mute", request.group.value, request.grid, wire);
                break;
            case Op::setReverse:
                result = p.router.queueTapeParameter (number, "Reverse", request.group.value, request.grid, wire);
                break;
            // Other group operations queue nothing for their tapes.
            default:
                break;
        }
        if (result == CommandResult::done)
            ++queued;
    }
    // Recorded with the count of tapes actually queued, which may be zero.
    echoes.addGroup (id, request, queued, zarn::platform::nowMs());
}

void OscServer::applyParameterRequest (const OscRequest& request)
{
    const auto& entry = entryOf (request);
    const bool isTape = entry.kind == Kind::tapeParameter;
    // Only tape and global parameter entries that name a parameter are handled.
    if (entry.parameterName == nullptr || (! isTape && entry.kind != Kind::globalParameter))
        return;

    bool taken = false;
    if (request.accepted)
    {
        const auto result = isTape ? p.router.setTapeParameter (request.target, entry.parameterName, request.parameterValue)
                                   : setGlobalParameterByAlias (p.router, entry.parameterName, request.parameterValue);
        taken = result == CommandResult::done;
    }

    // Read back even when the write was refused; an unreadable value is neither remembered nor
    // sent.
    const auto read = feedback.readParameterValue (entry, request.target);
    if (! read.valid)
        return;

    // Remembered before the feedback gate, so the next tick's broadcast does not send the same
    // value again.
    feedback.rememberValue (request.entryIndex, request.target, read.value);
    if (! feedback.isAddressEnabled (entry, request.target))
        return;

    // A client that set a value the parameter took as it was is not sent its own value back;
    // a loop length or a mute always goes back, as does a value set through wildcards.
    const juce::String name (entry.parameterName);
    const bool alwaysSentBack = isTape && (name == "Length" || name == "Mute");
    // Example: a plain address sets 0.3 and reads back 0.3, so the sender is left out. If it sets
    // 5 on a parameter that stops at 1, the read gives 1, and the sender gets 1 too.
    const bool leaveOutSender = taken && ! alwaysSentBack && takenExactly (request.parameterValue, read.value)
                                && ! request.addressHasWildcards;
    feedback.sendParameterValue (entry, request.target, read.value, leaveOutSender ? request.client : -1, -1);
}

//==============================================================================
void OscServer::acknowledge (const CommandAck& ack)
{
    const bool performed = ack.result == AckResult::done;
    // An unknown outcome means the id is not held, for instance after it expired or was cleared.
    const auto outcome = echoes.acknowledge (ack.command.requestId, performed);
    using Outcome = zarn::OscEchoBook::Outcome;
    if (outcome.kind == Outcome::Kind::unknown)
        return;

    const auto& request = outcome.request;
    const auto& entry = entryOf (request);

    if (outcome.kind == Outcome::Kind::group)
    {
        // The cast only means something for tape commands, which the next condition checks.
        const auto type = static_cast<TapeCommand> (ack.command.type);
        if (performed && ack.command.kind == QueuedCommand::Kind::tapeCommand
            && (type == TapeCommand::clear || type == TapeCommand::reverse))
        {
            LoopCommand command;
            command.type = type == TapeCommand::clear ? LoopCommand::Type::clear : LoopCommand::Type::reverse;
            // The slot in the ack is turned back into a tape number; a slot with none sends no
            // loop echo.
            command.tapeNumber = p.router.tapeNumberOf (ack.command.tape);
            if (command.tapeNumber >= 0)
                feedback.echoLoopAction (command);
        }
        // The echoes book decides whether this acknowledgement echoes the whole group.
        if (outcome.echoGroup)
            feedback.echoGroupAction (request.group);
        return;
    }

    switch (entry.kind)
    {
        case Kind::tapeParameter:
        case Kind::globalParameter:
            // The value is read back whether or not the engine performed it, and goes to every
            // client, the sender included.
            if (const auto read = feedback.readParameterValue (entry, request.target); read.valid)
            {
                feedback.rememberValue (request.entryIndex, request.target, read.value);
                if (feedback.isAddressEnabled (entry, request.target))
                    feedback.sendParameterValue (entry, request.target, read.value, -1, -1);
            }
            break;
        case Kind::tapeCommand:
            if (performed)
                feedback.echoLoopAction (request.loop);
            break;
        case Kind::globalCommand:
            if (performed)
                feedback.echoGlobalAction (request.global);
            break;
        case Kind::groupCommand:
        case Kind::groupParameter:
        case Kind::refresh:
        case Kind::playHead:
        case Kind::tapeState:
        case Kind::clipboard:
            break;
    }
}

void OscServer::tick()
{
    // An off server does nothing, not even expiring echoes.
    if (status() == OscServerStatus::off)
        return;

    echoes.expire (zarn::platform::nowMs());
    // Rebuilt every tick so changes of presence, aliases or group count reach the client threads.
    rebuildTargets();

    const auto sweep = transport.removeFinishedClients();
    liveClients.store (sweep.liveClients);
    // New clients get every value before the broadcast, which then sends only changes to everyone.
    for (const auto client : sweep.needingFullSend)
        feedback.refreshClient (client);

    feedback.sendChanges();
}

//==============================================================================
juce::StringArray listLocalIpv4Addresses (bool allowNetwork)
{
    return reachableIpv4Addresses (allowNetwork ? juce::IPAddress::getAllAddresses (false) : juce::Array<juce::IPAddress>());
}

juce::StringArray reachableIpv4Addresses (const juce::Array<juce::IPAddress>& addresses)
{
    constexpr int firstMulticastByte = 224;
    constexpr int lastMulticastByte = 239;

    juce::StringArray reachable;
    for (const auto& address : addresses)
    {
        const auto text = address.toString();
        // Only used for IPv4 addresses; IPv6 ones are skipped on the next line before it matters.
        const int first = address.address[0];
        if (address.isIPv6 || text == "127.0.0.1" || text.startsWith ("169.254.") || (first >= firstMulticastByte && first <= lastMulticastByte))
            continue;
        reachable.add (text);
    }

    // The fallback keeps the list from ever being empty.
    if (reachable.isEmpty())
        reachable.add ("127.0.0.1");
    return reachable;
}

juce::Identifier tapeAliasIdentifier (int slot)
{
    // Slot 2 gives "alias2".
    return juce::Identifier ("alias" + juce::String (slot));
}
