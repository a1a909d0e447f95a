#include "remote/OscTransport.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace zarn
{
namespace
{
// How long the listener waits for a connection before it looks at its exit request again
// (stop also shuts the socket down, which ends the wait at once).
constexpr int listenerPollMs = 50;

// After a failed accept (out of descriptors, say), so that a lasting failure cannot spin.
constexpr double acceptRetryMs = 10.0;

std::string ipv4Text (std::uint32_t address)
{
    return std::to_string ((address >> 24) & 0xff) + '.' + std::to_string ((address >> 16) & 0xff) + '.'
           + std::to_string ((address >> 8) & 0xff) + '.' + std::to_string (address & 0xff);
}

struct PendingPacket
{
    std::string key; // the message's address, or a name for a bundle
    std::vector<std::uint8_t> bytes;
};
} // namespace

/** One admitted connection and its thread. The thread owns the receiving side (unframer,
    decoding) and sends what others queue in pending; the flags are shared with the other
    threads. */
class OscTransport::Client final : private OscPacketSink
{
public:
    Client (OscTransportHost& owner, int clientIndex, std::string peerAddress, bool isApproved,
            platform::TcpSocket connection, OscFraming framing)
        : index (clientIndex),
          address (std::move (peerAddress)),
          approved (isApproved),
          sendFraming (framing),
          connectedMs (platform::nowMs()),
          lastActivityMs (connectedMs),
          host (owner),
          socket (std::move (connection)),
          unframer (framing)
    {
    }

    ~Client() override
    {
        requestExit();
        join();
    }

    /** Listener thread. A thread that cannot be started leaves the client finished. */
    void start() noexcept
    {
        try
        {
            thread = std::thread ([this]
                                  { run(); });
        }
        catch (...)
        {
            finished.store (true);
        }
    }

    /** Any thread. Ends every wait of the client's thread at once; the peer sees the close. */
    void requestExit() noexcept
    {
        exitRequested.store (true);
        socket.shutdown();
    }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    /** Counts against the limit: still running and not on its way out. */
    [[nodiscard]] bool isLive() const noexcept { return ! finished.load() && ! exitRequested.load(); }

    /** Whether the client gives up its slot to a newcomer when every slot is taken. */
    [[nodiscard]] bool mayGiveWay (double nowMs, double silentGraceMs) const noexcept
    {
        return isLive() && (! approved.load() || (! deliveredPacket.load() && nowMs - connectedMs >= silentGraceMs));
    }

    const int index;
    const std::string address;
    std::atomic<bool> approved;                // message thread writes, client thread reads
    std::atomic<bool> finished { false };      // client thread sets when its loop has ended
    std::atomic<bool> needsSync { true };      // taken by the sweep
    std::atomic<bool> exitRequested { false }; // any thread sets
    std::atomic<OscFraming> sendFraming;       // client thread sets once the stream's framing is known
    const double connectedMs;
    std::atomic<double> lastActivityMs;          // client thread writes when bytes arrive, listener reads
    std::atomic<bool> deliveredPacket { false }; // client thread sets at its first complete packet

    std::mutex pendingMutex; // guards pending; taken inside clientsMutex by the queueing side
    std::vector<PendingPacket> pending;

private:
    void run()
    {
        platform::nameThisThread (clientThreadName);

        std::uint8_t chunk[readChunkBytes];
        while (! exitRequested.load())
        {
            const auto readable = socket.waitUntilReadable (pollIntervalMs);
            if (readable == platform::SocketWait::failed)
                break;

            if (readable == platform::SocketWait::ready)
            {
                const auto received = socket.receive (chunk, sizeof (chunk));
                if (received.connectionEnded)
                    break;
                if (received.bytes > 0)
                {
                    lastActivityMs.store (platform::nowMs());
                    if (unframer.take (chunk, received.bytes, *this) == OscUnframer::Verdict::badLengthHeader)
                        break;
                    sendFraming.store (unframer.framing());
                }
            }

            // Nothing can be sent before the stream's framing is known.
            if (exitRequested.load() || sendFraming.load() == OscFraming::detect)
                continue;
            if (! sendPending())
                break;
        }

        // The peer learns at once; the descriptor stays until the client is deleted.
        socket.shutdown();
        finished.store (true);
    }

    void handlePacket (const std::uint8_t* bytes, std::size_t size) override
    {
        deliveredPacket.store (true);
        if (! approved.load() || size == 0 || size % 4 != 0)
            return;

        decoded.clear();
        if (! decodeOscPacket (bytes, size, decoded, 0))
            return; // none of a malformed packet's messages takes effect

        for (const auto& message : decoded)
            host.handleOscMessage (index, message);
    }

    // Sends everything queued so far; false when the client must end (a send failed, the
    // peer took nothing for too long, or the thread was asked to exit).
    bool sendPending()
    {
        {
            const std::lock_guard<std::mutex> lock (pendingMutex);
            sending.swap (pending);
        }

        const auto framing = sendFraming.load();
        bool ok = true;
        for (const auto& packet : sending)
        {
            frame.clear();
            if (framing == OscFraming::slip)
                appendSlipFrame (frame, packet.bytes.data(), packet.bytes.size());
            else
                appendLengthPrefixedFrame (frame, packet.bytes.data(), packet.bytes.size());

            if (! sendFrame())
            {
                ok = false;
                break;
            }
        }
        sending.clear();
        return ok;
    }

    bool sendFrame()
    {
        std::size_t sent = 0;
        double lastProgressMs = platform::nowMs();
        while (sent < frame.size())
        {
            if (exitRequested.load())
                return false;

            const auto writable = socket.waitUntilWritable (pollIntervalMs);
            if (writable == platform::SocketWait::failed)
                return false;

            if (writable == platform::SocketWait::ready)
            {
                const auto moved = socket.send (frame.data() + sent, frame.size() - sent);
                if (moved.connectionEnded)
                    return false;
                if (moved.bytes > 0)
                {
                    sent += moved.bytes;
                    lastProgressMs = platform::nowMs();
                    continue;
                }
            }

            if (platform::nowMs() - lastProgressMs >= sendStallLimitMs)
                return false;
        }
        return true;
    }

    OscTransportHost& host;
    platform::TcpSocket socket;
    OscUnframer unframer;
    std::vector<OscMessage> decoded;    // the messages of the packet being handled
    std::vector<PendingPacket> sending; // taken from pending, being sent
    std::vector<std::uint8_t> frame;    // the packet being sent, framed
    std::thread thread;
};

OscTransport::OscTransport (OscTransportHost& owner)
    : host (owner)
{
}

OscTransport::~OscTransport()
{
    stop();
}

void OscTransport::start (const Settings& settings)
{
    stop();
    listenerExitRequested.store (false);
    listenerThread = std::thread ([this, settings]
                                  { runListener (settings); });
}

void OscTransport::stop()
{
    // Every socket is shut down before any thread is waited for: each wait in progress ends
    // at once, so the joins below take no longer than the threads' current step.
    listenerExitRequested.store (true);
    {
        const std::lock_guard<std::mutex> lock (listenSocketMutex);
        listenSocket.shutdown();
    }
    {
        const std::lock_guard<std::mutex> lock (listenerWakeMutex);
    }
    listenerWake.notify_all();

    {
        const std::lock_guard<std::mutex> lock (clientsMutex);
        for (auto& client : clients)
            client->requestExit();
    }

    if (listenerThread.joinable())
        listenerThread.join();
    {
        const std::lock_guard<std::mutex> lock (listenSocketMutex);
        listenSocket.close();
    }

    {
        // The listener has ended, so no client can be added any more.
        const std::lock_guard<std::mutex> lock (clientsMutex);
        for (auto& client : clients)
            client->requestExit();
        for (auto& client : clients)
            client->join();
        clients.clear();
    }

    boundPort.store (0);
    listenerStatus.store (OscListenerStatus::off);
}

int OscTransport::liveClientCount() const
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    return static_cast<int> (std::count_if (clients.begin(), clients.end(), [] (const auto& c)
                                            { return c->isLive(); }));
}

OscTransport::Sweep OscTransport::removeFinishedClients()
{
    Sweep sweep;
    const std::lock_guard<std::mutex> lock (clientsMutex);
    clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const auto& c)
                                   { return c->finished.load(); }),
                   clients.end());
    sweep.liveClients = static_cast<int> (clients.size());

    for (const auto& client : clients)
        if (client->approved.load() && client->sendFraming.load() != OscFraming::detect && client->needsSync.exchange (false))
            sweep.needingFullSend.push_back (client->index);
    return sweep;
}

std::vector<std::string> OscTransport::unapprovedAddresses() const
{
    std::vector<std::string> addresses;
    const std::lock_guard<std::mutex> lock (clientsMutex);
    for (const auto& client : clients)
        if (client->isLive() && ! client->approved.load()
            && std::find (addresses.begin(), addresses.end(), client->address) == addresses.end())
            addresses.push_back (client->address);
    return addresses;
}

void OscTransport::approveAddress (const std::string& address)
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    for (auto& client : clients)
        if (client->address == address)
            client->approved.store (true);
}

void OscTransport::disconnectAddress (const std::string& address)
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    for (auto& client : clients)
    {
        if (client->address == address)
        {
            client->approved.store (false);
            client->requestExit();
        }
    }
}

void OscTransport::queueToClients (const std::string& key, const std::vector<std::uint8_t>& bytes, int leaveOut, int only)
{
    const std::lock_guard<std::mutex> lock (clientsMutex);
    for (auto& client : clients)
    {
        if (client->finished.load() || ! client->approved.load() || client->index == leaveOut
            || (only >= 0 && client->index != only))
            continue;

        const std::lock_guard<std::mutex> pendingLock (client->pendingMutex);
        auto& pending = client->pending;
        const auto queued = std::find_if (pending.begin(), pending.end(), [&key] (const auto& p)
                                          { return p.key == key; });
        if (queued != pending.end())
            queued->bytes = bytes;
        else
            pending.push_back ({ key, bytes });
    }
}

bool OscTransport::waitForListenerExit (double milliseconds)
{
    std::unique_lock<std::mutex> lock (listenerWakeMutex);
    return listenerWake.wait_for (lock, std::chrono::duration<double, std::milli> (milliseconds),
                                  [this]
                                  { return listenerExitRequested.load(); });
}

void OscTransport::runListener (Settings settings)
{
    platform::nameThisThread (listenerThreadName);

    while (! listenerExitRequested.load())
    {
        {
            const std::lock_guard<std::mutex> lock (listenSocketMutex);
            listenSocket = platform::TcpSocket::listen (settings.port, ! settings.allowNetwork);
        }

        if (! listenSocket.isOpen())
        {
            boundPort.store (0);
            listenerStatus.store (OscListenerStatus::portUnavailable);
            if (waitForListenerExit (listenRetryMs))
                break;
            continue;
        }

        boundPort.store (listenSocket.localPort());
        listenerStatus.store (OscListenerStatus::listening);

        while (! listenerExitRequested.load())
        {
            const auto readable = listenSocket.waitUntilReadable (listenerPollMs);
            if (readable == platform::SocketWait::timedOut)
                continue;
            if (readable == platform::SocketWait::failed)
                break; // no longer listening: listen again

            std::uint32_t peer = 0;
            auto connection = listenSocket.accept (peer);
            if (! connection.isOpen())
            {
                if (waitForListenerExit (acceptRetryMs))
                    break;
                continue;
            }
            admit (std::move (connection), peer, settings);
        }

        const std::lock_guard<std::mutex> lock (listenSocketMutex);
        listenSocket.close();
    }
}

void OscTransport::admit (platform::TcpSocket connection, std::uint32_t peerAddress, const Settings& settings)
{
    auto address = ipv4Text (peerAddress);

    const std::lock_guard<std::mutex> lock (clientsMutex);

    // Clients that ended are deleted here too, so that connections coming and going can never
    // pile up, whoever else sweeps. Their threads have ended: the joins return at once.
    clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const auto& c)
                                   { return c->finished.load(); }),
                   clients.end());

    const auto admission = host.admitConnection (address);
    if (admission == OscAdmission::refuse)
        return; // the connection closes as it goes out of scope

    const auto live = std::count_if (clients.begin(), clients.end(), [] (const auto& c)
                                     { return c->isLive(); });
    if (live >= maxLiveClients)
    {
        // Of the connections that may give way, the one that has been quiet longest does.
        const auto now = platform::nowMs();
        Client* idlest = nullptr;
        for (auto& client : clients)
            if (client->mayGiveWay (now, settings.silentGraceMs)
                && (idlest == nullptr || client->lastActivityMs.load() < idlest->lastActivityMs.load()))
                idlest = client.get();

        if (idlest == nullptr)
            return; // every slot holds a controller that talks, or one still in its grace: closed at once
        idlest->requestExit();
    }

    clients.push_back (std::make_unique<Client> (host, nextClientIndex++, std::move (address),
                                                 admission == OscAdmission::approved, std::move (connection), settings.framing));
    clients.back()->start();
}
} // namespace zarn
