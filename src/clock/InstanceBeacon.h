#pragma once

#include "platform/UdpMulticast.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/** A small UDP multicast presence protocol, so that instances of the plug-in that share an
    Ableton Link session can tell which of their Link peers are other instances of this
    plug-in. While Link is enabled the beacon announces itself about once a second with the
    datagram "zarn-beacon/1 <id> 1" on 239.255.28.28:28283 and listens for the others; when
    Link is switched off, or the instance goes away, it sends "zarn-beacon/1 <id> 0".

    It has no thread of its own: the transport steps it every 33 ms. Reads never block. The
    socket is made on the first step that needs it; when it cannot be bound the beacon stays
    off for the instance's life.

    Message thread only. */
class InstanceBeacon final
{
public:
    static constexpr std::uint16_t defaultPort = 28283;
    static constexpr zarn::platform::Ipv4Address groupAddress = 0xefff1c1cu; // 239.255.28.28
    static constexpr const char* magic = "zarn-beacon/1";

    static constexpr double announceIntervalMs = 1000.0;
    static constexpr double peerTimeoutMs = 3000.0;
    static constexpr double joinIntervalMs = 5000.0; // picks up interfaces that appeared
    static constexpr int socketBufferBytes = 65536;

    /** A datagram longer than this is not a beacon datagram and is ignored. */
    static constexpr std::size_t maxDatagramBytes = 255;
    /** Peers tracked at most, so a flood of made-up ids cannot grow the map. When it is full a
        new peer takes the place of the one heard least recently: a flood of ids that refresh
        themselves then cannot shut out a real instance that announces itself. */
    static constexpr std::size_t maxPeers = 64;
    /** Datagrams handled per step at most; the rest wait for the next step. */
    static constexpr int maxDatagramsPerStep = 256;
    static constexpr std::size_t maxInterfaces = 32;

    /** The port is fixed for the plug-in; tests may pass another. */
    explicit InstanceBeacon (std::string instanceId = makeInstanceId(), std::uint16_t port = defaultPort);

    /** Sends the leaving datagram when the last announcement said present, then closes. */
    ~InstanceBeacon();

    InstanceBeacon (const InstanceBeacon&) = delete;
    InstanceBeacon& operator= (const InstanceBeacon&) = delete;

    /** The periodic step: called while Link is enabled or the last announcement said present.
        Receives what other instances sent, forgets peers silent for 3 s, and announces this
        instance when its state changed, a new peer appeared, the Link peer count changed or a
        second has passed. */
    void step (bool linkEnabled, int linkPeers);

    /** The same at a given time in milliseconds (the system's time base). */
    void step (bool linkEnabled, int linkPeers, double nowMs);

    /** Other instances heard and not yet expired. */
    [[nodiscard]] int peerCount() const noexcept { return static_cast<int> (peers.size()); }

    /** Whether the instance with this id is among the peers heard and not yet expired. */
    [[nodiscard]] bool hasPeer (std::string_view peerId) const { return peers.find (peerId) != peers.end(); }

    [[nodiscard]] bool lastAnnouncedPresent() const noexcept { return lastState; }
    [[nodiscard]] bool hasFailed() const noexcept { return failed; }
    [[nodiscard]] const std::string& id() const noexcept { return instanceId; }

    /** Send passes so far (one datagram per joined interface each). */
    [[nodiscard]] int sendCount() const noexcept { return sends; }

    /** A fresh id: a random 64-bit value in lower-case hexadecimal without leading zeros. */
    static std::string makeInstanceId();

    /** A beacon datagram taken apart: exactly three tokens separated by single spaces, the
        magic first, an id of 1 to 16 lower-case hexadecimal digits, and "1" or "0". */
    struct Datagram
    {
        std::string_view id;
        bool present = false;
    };

    /** Returns false for anything that is not exactly a beacon datagram. */
    static bool parse (std::string_view text, Datagram& result) noexcept;

private:
    void openSocket();
    void join (double nowMs);
    void send (bool present, double nowMs);
    void receiveAll (double nowMs);

    std::uint16_t port;
    zarn::platform::UdpMulticastSocket socket;
    std::vector<zarn::platform::Ipv4Address> joinedInterfaces;
    double lastJoinMs = 0.0;
    bool failed = false;
    std::string instanceId;
    std::map<std::string, double, std::less<>> peers; // id → last seen, ms
    double lastSendMs = 0.0;
    bool lastState = false;
    int lastLinkPeers = 0;
    bool newPeer = false;
    int sends = 0;
};
