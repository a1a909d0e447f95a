#pragma once

#include "clock/BlockClock.h"
#include "clock/TransportState.h"
#include "control/ActionRouter.h"
#include "control/LooperModel.h"
#include "core/Commands.h"
#include "core/TapeRecords.h"
#include "engine/CommandSchedule.h"
#include "params/GlobalControls.h"
#include "remote/OscConfig.h"
#include "remote/OscDispatch.h"
#include "remote/OscEchoBook.h"
#include "remote/OscFeedback.h"
#include "remote/OscTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

/** The server's state as the panels show it. */
using OscServerStatus = zarn::OscListenerStatus;

/** The processor's server for OSC control over TCP: its configuration, the approval of
    devices, the hand-over of received requests to the message thread and what is sent back.

    Client threads decode each packet and dispatch its messages into requests (OscDispatch);
    the message thread applies them through the command layer (handleAsyncUpdate). A request
    with a "~" grid is queued for the audio thread and remembered until the engine acknowledges
    it; its echo goes out then. A 33 ms timer sends the feedback (OscFeedback).

    Message thread unless said otherwise. Locks: the transport's client lock may be held while
    devicesMutex is taken (admission), never the other way round; targetsMutex and the request
    queue's lock are never held while another lock is taken. */
class OscServer final : public juce::AsyncUpdater,
                        private juce::Timer,
                        private zarn::OscTransportHost
{
public:
    /** What the server reads and writes, all owned by the processor. */
    struct Parts
    {
        ActionRouter& router;
        LooperModel& model;
        TapeArray& tapes;
        GlobalControls& controls;
        TransportState& transport;
        MeterSnapshot& meter;
        CommandQueue& queue;
        juce::AudioProcessorValueTreeState& parameters;
    };

    static constexpr int timerPeriodMs = 33;

    /** A device not yet answered is offered for a prompt at most this often. */
    static constexpr double promptIntervalMs = 30000.0;

    /** Builds the server off, with its defaults, and installs itself as the command layer's
        three action listeners. The parts may still be under construction: none is touched here
        but the router's listeners. Opens no socket, starts no thread and no timer. */
    explicit OscServer (Parts parts);

    /** Removes its listeners from the router, then stops (closing every socket first). */
    ~OscServer() override;

    //==============================================================================
    /** Makes config the server's configuration. A change of enabled, network choice, port or
        framing drops every connection and listens again; a change of the feedback map alone
        keeps them and sends every value again on the next tick. */
    void applyConfig (const OscConfig& newConfig);

    [[nodiscard]] const OscConfig& getConfig() const noexcept { return config; }

    /** Stops the timer, the listener and every client, and forgets the queued requests, the
        blocked devices, the values sent and the requests waiting for the engine. The approved
        devices stay. */
    void stop();

    /** Publishes a new snapshot of the tape aliases and the group count for the client threads
        when it differs from the current one. */
    void rebuildTargets();

    /** Any thread. */
    [[nodiscard]] OscServerStatus status() const noexcept { return transport.status(); }
    [[nodiscard]] int liveClientCount() const noexcept { return liveClients.load(); }

    /** Any thread: the port of the configuration. */
    [[nodiscard]] int publishedPort() const noexcept { return portInConfig.load(); }

    /** Any thread: the port the listener holds (the system's pick for port 0), 0 while none. */
    [[nodiscard]] int listeningPort() const noexcept { return transport.listeningPort(); }

    /** Any thread: requests dropped because the request queue was full. */
    [[nodiscard]] std::uint64_t droppedRequestCount() const noexcept { return requests.droppedCount(); }

    //==============================================================================
    /** The addresses of connected devices neither approved nor blocked, each once, in order of
        connection. */
    [[nodiscard]] juce::StringArray pendingDevices() const;

    /** The pending devices to ask the user about now: each address at most once every
        promptIntervalMs, so a device that keeps reconnecting cannot flood the window with
        prompts. */
    [[nodiscard]] juce::StringArray devicesToPrompt();

    /** The approved device addresses in ascending order. */
    [[nodiscard]] juce::StringArray approvedDevices() const;

    /** Replaces the approved devices (the per-user setting at start). */
    void setApprovedDevices (const juce::StringArray& devices);

    /** Approves a device: its open connections work from their next packet on. */
    void approveDevice (const juce::String& address);

    /** Refuses a device until the next stop, and disconnects it. */
    void blockDevice (const juce::String& address);

    /** Disconnects every connection from a device; a loopback address is never disconnected. */
    void disconnectDevice (const juce::String& address);

    /** Forgets an approval, and disconnects the device. */
    void revokeDevice (const juce::String& address);

    //==============================================================================
    /** The command layer's listeners: echo an applied command to the clients whose feedback
        settings enable it. */
    void echoLoopAction (const LoopCommand& command, CommandResult result);
    void echoGlobalAction (const GlobalCommand& command, CommandResult result);
    void echoGroupAction (const GroupCommand& command, CommandResult result);

    /** A group was removed from the list and the groups after it moved one place down: every
        feedback entry's group mask follows (the removed group's bit goes, the higher bits move
        down one), and an entry left with nothing to follow is erased. Only groups 0..31 have a
        bit; removing another changes nothing. */
    void removeGroupFromFeedback (int removedGroup);

    /** A group mask after the removal of a group 0..31. */
    [[nodiscard]] static std::uint32_t groupMaskWithout (std::uint32_t mask, int removedGroup) noexcept;

    //==============================================================================
    /** The processor's timer, for each acknowledgement the audio thread wrote: a timed request
        queued under its id sends its echo (or the value it set) now. Others are ignored. */
    void acknowledge (const CommandAck& ack);

    /** Any thread (a project load): the timed requests waiting for the engine are forgotten
        before the server next looks at them. */
    void forgetPendingEchoes() noexcept { echoes.requestClear(); }

    /** Timed requests waiting for the engine's acknowledgement. */
    [[nodiscard]] std::size_t pendingEchoCount() { return echoes.size(); }

    /** The 33 ms timer's work: nothing while the server is off; else drops finished clients,
        sends every value to each new client and broadcasts what changed. Tests call it to stand
        in for the timer. */
    void tick();

    /** Applies every request the client threads queued, in order. */
    void handleAsyncUpdate() override;

    /** Writes one parameter request's value (when accepted), reads back what the parameter
        took and sends it to the clients whose feedback enables it: not to the sender when the
        value was taken exactly through a plain address. */
    void applyParameterRequest (const zarn::OscRequest& request);

    [[nodiscard]] OscFeedback& getFeedback() noexcept { return feedback; }

private:
    zarn::OscAdmission admitConnection (const std::string& address) override;
    void handleOscMessage (int clientIndex, const zarn::OscMessage& message) override;
    void timerCallback() override { tick(); }

    void applyRequest (const zarn::OscRequest& request);
    void applyTimedRequest (const zarn::OscRequest& request);
    void applyTimedGroupRequest (const zarn::OscRequest& request, std::uint64_t id);
    [[nodiscard]] bool queueGlobal (QueuedCommand::Kind kind, float value, double grid, std::uint64_t id);
    [[nodiscard]] static bool isLoopback (const juce::String& address) noexcept;

    Parts p;
    OscConfig config;
    std::atomic<int> portInConfig { OscConfig::defaultPort };
    std::atomic<int> liveClients { 0 };

    mutable std::mutex devicesMutex;         // guards the three below
    std::set<juce::String> approvedSet;      // kept with the per-user settings
    std::set<juce::String> blockedSet;       // until the next stop
    std::map<juce::String, double> promptAt; // when each device was last offered for a prompt

    mutable std::mutex targetsMutex;                 // guards the pointer only
    std::shared_ptr<const zarn::OscTargets> targets; // the client threads read the snapshot without a lock
    zarn::OscRequestQueue requests;                  // client threads -> message thread
    std::vector<zarn::OscRequest> takenRequests;     // the batch being applied
    zarn::OscEchoBook echoes;

    zarn::OscTransport transport { *this };
    OscFeedback feedback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscServer)
};

/** The computer's IPv4 addresses for the panel: with network access every address but
    127.0.0.1, link-local (169.254.x.x) and multicast ones; without it, or when none is left,
    only "127.0.0.1". */
[[nodiscard]] juce::StringArray listLocalIpv4Addresses (bool allowNetwork);

/** The addresses of a list that a device on the network can reach: all but 127.0.0.1,
    link-local (169.254.x.x) and multicast (224..239.x.x.x) ones, in order; "127.0.0.1" alone
    when none is left. */
[[nodiscard]] juce::StringArray reachableIpv4Addresses (const juce::Array<juce::IPAddress>& addresses);

/** The settings tree's property of a tape slot's alias: "alias0" to "alias3". */
[[nodiscard]] juce::Identifier tapeAliasIdentifier (int slot);
