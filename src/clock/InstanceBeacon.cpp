/*
 * Drives the presence beacon as a polled state machine. Each step opens the socket on first use
 * and rejoins the group every 5 s to catch new interfaces. It then drains at most 256 datagrams
 * into the peer map, drops peers silent for 3 s and decides whether to announce. parse is the only
 * check incoming text passes. send writes one datagram per joined interface and stamps lastSendMs,
 * which paces the once-a-second repeat. A failed open sets failed, after which step returns at
 * once for good.
 */
#include "clock/InstanceBeacon.h"

#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace
{
constexpr std::size_t maxIdDigits = 16;

// The id must be 1 to 16 characters from 0-9 and a-f. So "abc" passes, while "ABC" and "" fail.
bool isLowerHexId (std::string_view id) noexcept
{
    if (id.empty() || id.size() > maxIdDigits)
        return false;
    return std::all_of (id.begin(), id.end(), [] (char c)
                        { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
} // namespace

InstanceBeacon::InstanceBeacon (std::string id, std::uint16_t portToUse)
    : port (portToUse), instanceId (std::move (id))
{
}

InstanceBeacon::~InstanceBeacon()
{
    // The leaving datagram goes out only when the socket is open and the last announcement said
    // present.
    if (socket.isOpen() && lastState)
        send (false, zarn::platform::nowMs());
}

std::string InstanceBeacon::makeInstanceId()
{
    std::random_device seed;
    // Mixes two random_device draws, the first shifted up 32 bits, with the clock scaled by 1000
    // as the seed.
    std::mt19937_64 generator ((static_cast<std::uint64_t> (seed()) << 32) ^ seed() ^ static_cast<std::uint64_t> (zarn::platform::nowMs() * 1000.0));
    char text[maxIdDigits + 1] {};
    // %llx prints lower-case hex with no leading zeros and at most 16 digits. The result fits text
    // and always passes isLowerHexId; a zero value prints "0".
    std::snprintf (text, sizeof (text), "%llx", static_cast<unsigned long long> (generator()));
    return text;
}

bool InstanceBeacon::parse (std::string_view text, Datagram& result) noexcept
{
    // The length is checked before any token scanning, so oversized text costs nothing more.
    if (text.size() > maxDatagramBytes)
        return false;

    // Exactly three tokens: two single spaces, so doubled spaces make a fourth (empty) token.
    const auto first = text.find (' ');
    if (first == std::string_view::npos)
        return false;
    const auto second = text.find (' ', first + 1);
    // For "zarn-beacon/1 ab 1", first is 13 and second is 16, with no space after. That gives head
    // "zarn-beacon/1", id "ab" and state "1".
    if (second == std::string_view::npos || text.find (' ', second + 1) != std::string_view::npos)
        return false;

    const auto head = text.substr (0, first);
    const auto id = text.substr (first + 1, second - first - 1);
    const auto state = text.substr (second + 1);

    if (head != magic || ! isLowerHexId (id) || (state != "1" && state != "0"))
        return false;

    // result.id points into text. receiveAll copies it into a std::string before the buffer is
    // reused.
    result.id = id;
    result.present = state == "1";
    return true;
}

void InstanceBeacon::step (bool linkEnabled, int linkPeers)
{
    step (linkEnabled, linkPeers, zarn::platform::nowMs());
}

void InstanceBeacon::step (bool linkEnabled, int linkPeers, double nowMs)
{
    if (! socket.isOpen())
    {
        // Once opening has failed it is never retried.
        if (failed)
            return;
        openSocket();
        if (failed)
            return;
        join (nowMs);
    }

    // lastJoinMs is set by every join, so this rejoins at most once per 5 s.
    if (nowMs - lastJoinMs > joinIntervalMs)
        join (nowMs);

    receiveAll (nowMs);

    // A peer last heard at 1000 ms is erased at the first step after 4000 ms.
    for (auto it = peers.begin(); it != peers.end();)
    {
        if (nowMs - it->second > peerTimeoutMs)
            it = peers.erase (it);
        else
            ++it;
    }

    const bool state = linkEnabled;
    // A change of state is always sent. With the state unchanged and present, it re-announces on a
    // new Link peer count, a newly heard instance or 1 s of silence. With the state unchanged and
    // absent, nothing is sent.
    if (state != lastState)
        send (state, nowMs);
    else if (state && (linkPeers != lastLinkPeers || newPeer || nowMs - lastSendMs >= announceIntervalMs))
        send (true, nowMs);

    // Reset only after the send decision, which reads all three.
    newPeer = false;
    lastState = state;
    lastLinkPeers = linkPeers;
}

void InstanceBeacon::openSocket()
{
    if (! socket.open (port, socketBufferBytes))
        failed = true;
}

void InstanceBeacon::join (double nowMs)
{
    lastJoinMs = nowMs;

    auto interfaces = zarn::platform::localIpv4Addresses();
    // The loopback address is appended when the system list lacks it, so it is always among the
    // candidates.
    if (std::find (interfaces.begin(), interfaces.end(), zarn::platform::loopbackAddress) == interfaces.end())
        interfaces.push_back (zarn::platform::loopbackAddress);

    for (const auto address : interfaces)
    {
        // joinedInterfaces only grows, so after 32 joins no further interface is joined.
        if (joinedInterfaces.size() >= maxInterfaces)
            break;
        if (std::find (joinedInterfaces.begin(), joinedInterfaces.end(), address) != joinedInterfaces.end())
            continue;

        // Counted as joined whatever the system answered: a failed join is not retried.
        socket.join (groupAddress, address);
        joinedInterfaces.push_back (address);
    }
}

void InstanceBeacon::send (bool present, double nowMs)
{
    // For example "zarn-beacon/1 3fa9 1", or the same ending in " 0" when leaving.
    const auto text = std::string (magic) + " " + instanceId + (present ? " 1" : " 0");
    for (const auto address : joinedInterfaces)
        socket.sendTo (groupAddress, port, address, text.data(), text.size());

    lastSendMs = nowMs;
    // Counts send passes, not datagrams, so one pass over three interfaces adds 1.
    ++sends;
}

void InstanceBeacon::receiveAll (double nowMs)
{
    // Sized one past maxDatagramBytes. Any length above 255 is skipped below.
    std::array<char, maxDatagramBytes + 1> buffer {};

    for (int handled = 0; handled < maxDatagramsPerStep; ++handled)
    {
        const auto length = socket.receive (buffer.data(), buffer.size());
        // A negative length ends the drain for this step.
        if (length < 0)
            break;
        if (static_cast<std::size_t> (length) > maxDatagramBytes)
            continue; // oversized: not ours

        Datagram datagram;
        // Datagrams that fail parse, and those carrying this instance's own id, are ignored.
        if (! parse ({ buffer.data(), static_cast<std::size_t> (length) }, datagram) || datagram.id == instanceId)
            continue;

        const std::string id (datagram.id);
        // A leaving datagram removes the peer at once instead of waiting for the 3 s timeout.
        if (! datagram.present)
        {
            peers.erase (id);
            continue;
        }

        const auto known = peers.find (id);
        if (known != peers.end())
        {
            known->second = nowMs;
            continue;
        }

        if (peers.size() >= maxPeers)
        {
            // The peer heard least recently makes room: a real instance announcing itself
            // gets in even while made-up ids fill the map.
            const auto leastRecent = std::min_element (peers.begin(), peers.end(), [] (const auto& x, const auto& y)
                                                       { return x.second < y.second; });
            peers.erase (leastRecent);
        }
        peers.emplace (id, nowMs);
        // Makes this step send an announcement, so the new peer hears this instance without
        // waiting a second.
        newPeer = true;
    }
}
