#pragma once

#include "platform/Platform.h"
#include "remote/OscCodec.h"
#include "remote/OscUnframer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** Carries OSC packets over TCP between the OSC server and its clients: one listener thread
    admits connections, one thread per admitted connection takes packets out of the stream,
    decodes them and hands their messages to the host, and sends the packets queued for it.
    It knows nothing of addresses or devices; the host decides admission and what messages do. */
namespace zarn
{
/** Whether the listener holds its port. */
enum class OscListenerStatus : std::uint8_t
{
    off = 0,            // no listener, or it has not bound yet
    listening = 1,      // the port is bound
    portUnavailable = 2 // the last attempt to bind and listen failed; retried every 2 s
};

/** What becomes of a new connection. */
enum class OscAdmission : std::uint8_t
{
    refuse,    // closed at once (a blocked device)
    approved,  // its packets take effect and it receives feedback
    unapproved // kept open, but ignored and sent nothing until its address is approved
};

/** What the transport asks of the server that owns it. */
class OscTransportHost
{
public:
    virtual ~OscTransportHost() = default;

    /** Listener thread, while the transport holds its client lock: a host lock taken here
        must never be held while calling the transport. Decides what becomes of a new
        connection from this dotted IPv4 address. */
    virtual OscAdmission admitConnection (const std::string& address) = 0;

    /** A client's thread; several clients call at once. One message of a packet that decoded
        in full, from a client approved at that moment; the messages of a packet come in order.
        Must not call the transport (stop holds its client lock while it waits for this thread). */
    virtual void handleOscMessage (int clientIndex, const OscMessage& message) = 0;
};

/** The listener and client threads.

    Limits: at most 8 live connections. When all 8 slots are taken, a connection that may give
    way does so to the newcomer, the one idle longest (since its last byte) first: an unapproved
    one, whose packets count for nothing, and one that has delivered no complete packet within
    the grace period after it connected, approved or not, so that silent connections cannot
    lock everyone out. A connection that has talked keeps its slot; with 8 of those a newcomer
    is closed at once. A packet is at most 65536 bytes (OscUnframer). A client that cannot be sent to for 2 s loses
    what it had taken to send and is dropped. Every wait in the threads is at most a few
    milliseconds and watches for the exit request, so stop returns promptly.

    start, stop and the destructor belong to one thread (the message thread). The other
    operations may come from any thread but the transport's own. Every operation but status and
    listeningPort takes the client lock, inside which the listener calls admitConnection: a
    caller must not hold a lock that admitConnection takes. */
class OscTransport final
{
public:
    struct Settings
    {
        std::uint16_t port = 9595;             // 0: a free port the system picks (tests)
        bool allowNetwork = false;             // false: 127.0.0.1 only; true: every IPv4 interface
        OscFraming framing = OscFraming::slip; // given to every new connection
        double silentGraceMs = defaultSilentGraceMs;
    };

    static constexpr int maxLiveClients = 8;

    /** A connection that has delivered no complete packet this long after it connected may give
        way to a newcomer. A controller sends its first packet within milliseconds of connecting;
        2 s, the time the transport also gives a peer that stops reading, leaves a loaded
        machine ample room for that, and frees a slot held by a silent connection soon. */
    static constexpr double defaultSilentGraceMs = 2000.0;
    static constexpr int pollIntervalMs = 5;           // a client's loop wakes at least this often
    static constexpr double sendStallLimitMs = 2000.0; // no room to send for this long drops the client
    static constexpr double listenRetryMs = 2000.0;    // after a failed bind or listen
    static constexpr std::size_t readChunkBytes = 4096;

    /** The threads' names. */
    static constexpr const char* listenerThreadName = "zarn OSC listener";
    static constexpr const char* clientThreadName = "zarn OSC client";

    /** The host must outlive the transport. Starts nothing. */
    explicit OscTransport (OscTransportHost& host);

    /** Stops. */
    ~OscTransport();

    OscTransport (const OscTransport&) = delete;
    OscTransport& operator= (const OscTransport&) = delete;

    /** Stops whatever runs, then starts the listener thread with these settings. Throws
        std::system_error when no thread can be started. */
    void start (const Settings& settings);

    /** Shuts every socket first (which ends every wait at once), then joins the listener and
        every client thread, drops every client with its queued packets and sets the status to
        off. Client indices are never reused, not even after a restart. */
    void stop();

    /** Any thread. */
    [[nodiscard]] OscListenerStatus status() const noexcept { return listenerStatus.load(); }

    /** The port the listener holds, 0 while it holds none. Any thread. */
    [[nodiscard]] std::uint16_t listeningPort() const noexcept { return boundPort.load(); }

    /** Clients whose thread still runs and that were not asked to end. */
    [[nodiscard]] int liveClientCount() const;

    /** What removeFinishedClients found. */
    struct Sweep
    {
        int liveClients = 0;
        std::vector<int> needingFullSend; // approved clients, sending framing known, not yet given every value
    };

    /** Deletes the clients whose thread has ended (closing their sockets), and collects, in
        connection order, the approved clients whose sending framing is known and that were not
        yet given a full set of values (each is collected once). */
    [[nodiscard]] Sweep removeFinishedClients();

    /** The addresses of live unapproved clients, each once, in connection order. */
    [[nodiscard]] std::vector<std::string> unapprovedAddresses() const;

    /** Approves every client from this address: its next packet takes effect, without
        reconnecting. */
    void approveAddress (const std::string& address);

    /** Withdraws approval from every client from this address and ends them. */
    void disconnectAddress (const std::string& address);

    /** Queues an encoded packet (unframed) for every live approved client, except leaveOut
        (-1: nobody), and only for client `only` when that is 0 or more. A packet whose key is
        already queued for a client replaces that one's bytes in place, so each list holds at
        most one packet per key. */
    void queueToClients (const std::string& key, const std::vector<std::uint8_t>& bytes, int leaveOut = -1,
                         int only = -1);

private:
    class Client;

    void runListener (Settings settings);
    void admit (platform::TcpSocket connection, std::uint32_t peerAddress, const Settings& settings);
    [[nodiscard]] bool waitForListenerExit (double milliseconds);

    OscTransportHost& host;

    std::thread listenerThread;
    std::atomic<bool> listenerExitRequested { false };
    std::mutex listenerWakeMutex; // with listenerWake: a retry wait of the listener ends at once on stop
    std::condition_variable listenerWake;
    std::mutex listenSocketMutex;     // the listener thread replaces the socket, stop shuts it down
    platform::TcpSocket listenSocket; // used by the listener thread; replaced and shut down under listenSocketMutex

    std::atomic<OscListenerStatus> listenerStatus { OscListenerStatus::off }; // listener thread and stop write
    std::atomic<std::uint16_t> boundPort { 0 };                               // listener thread and stop write

    mutable std::mutex clientsMutex;              // guards clients and nextClientIndex; a client's thread never takes it
    std::vector<std::unique_ptr<Client>> clients; // in order of connection
    int nextClientIndex = 0;
};
} // namespace zarn
