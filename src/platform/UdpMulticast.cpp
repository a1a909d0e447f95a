/*
 * Implements the multicast presence socket and the interface address listing on POSIX sockets.
 * open builds a non-blocking datagram socket, grows its buffers, shares the port, binds it to
 * every local address and turns on multicast loop with a time-to-live of 1; join, sendTo and
 * receive then work on that one descriptor and return false or -1 while none is held. Each send
 * picks its outgoing interface just before the datagram leaves, so one socket can send through
 * several interfaces in turn. localIpv4Addresses reads the system's interface list and needs no
 * socket.
 */
#include "platform/UdpMulticast.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarn::platform
{
namespace
{
in_addr toInAddr (Ipv4Address address) noexcept
{
    in_addr a {};
    a.s_addr = htonl (address);
    return a;
}

// Only ever grows a buffer: when the size already reads at least bytes, nothing is set, so a
// larger system default is never cut down. Failures of either call are ignored and leave the size
// the system chose.
void raiseBuffer (int handle, int option, int bytes) noexcept
{
    int current = 0;
    socklen_t length = sizeof (current);
    if (getsockopt (handle, SOL_SOCKET, option, &current, &length) == 0 && current >= bytes)
        return;
    setsockopt (handle, SOL_SOCKET, option, &bytes, sizeof (bytes));
}
} // namespace

// Returns an empty list when the system's list cannot be read.
std::vector<Ipv4Address> localIpv4Addresses()
{
    std::vector<Ipv4Address> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs (&list) != 0)
        return addresses;

    for (auto* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // Entries without an address, or of another family such as IPv6, are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0)
            continue;

        const auto* inet = reinterpret_cast<const sockaddr_in*> (entry->ifa_addr);
        const auto address = ntohl (inet->sin_addr.s_addr);
        // An address found on several entries is kept once, at its first place; the search is
        // linear in the addresses found so far.
        if (std::find (addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back (address);
    }

    freeifaddrs (list);
    return addresses;
}

UdpMulticastSocket::~UdpMulticastSocket()
{
    close();
}

bool UdpMulticastSocket::open (std::uint16_t port, int bufferBytes)
{
    close();

    // Non-blocking, so no later call waits, and close-on-exec, so child processes do not inherit
    // the descriptor.
    const int s = socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;

    raiseBuffer (s, SO_RCVBUF, bufferBytes);
    raiseBuffer (s, SO_SNDBUF, bufferBytes);

    // Several processes on one machine share the port.
    const int on = 1;
    setsockopt (s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    setsockopt (s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof (on));

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons (port);
    local.sin_addr.s_addr = htonl (INADDR_ANY);
    // The descriptor is not yet stored in handle, so a failed bind must close it here.
    if (bind (s, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
    {
        ::close (s);
        return false;
    }

    // Heard by the other processes of this machine, and never routed beyond the local segment.
    const unsigned char loop = 1;
    const unsigned char ttl = 1;
    setsockopt (s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof (loop));
    setsockopt (s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof (ttl));

    // Stored only after bind succeeded, so every failing path leaves isOpen false; the results of
    // the option calls are not checked.
    handle = s;
    return true;
}

void UdpMulticastSocket::close() noexcept
{
    if (handle >= 0)
        ::close (handle);
    // Resetting to -1 makes a second close, and the one in the destructor, do nothing.
    handle = -1;
}

bool UdpMulticastSocket::join (Ipv4Address group, Ipv4Address interfaceAddress) noexcept
{
    if (handle < 0)
        return false;

    ip_mreq request {};
    request.imr_multiaddr = toInAddr (group);
    request.imr_interface = toInAddr (interfaceAddress);
    return setsockopt (handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof (request)) == 0;
}

bool UdpMulticastSocket::sendTo (Ipv4Address group, std::uint16_t port, Ipv4Address interfaceAddress,
                                 const void* data, std::size_t size) noexcept
{
    if (handle < 0)
        return false;

    const auto outgoing = toInAddr (interfaceAddress);
    // The outgoing interface is a socket-wide option, so it is set again for every send in case
    // the previous one chose another.
    if (setsockopt (handle, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof (outgoing)) != 0)
        return false;

    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons (port);
    target.sin_addr = toInAddr (group);
    const auto sent = sendto (handle, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*> (&target), sizeof (target));
    // A full buffer under MSG_DONTWAIT makes sendto return -1, and a partial send also counts as
    // failure; MSG_NOSIGNAL keeps a broken socket from raising SIGPIPE.
    return sent == static_cast<ssize_t> (size);
}

long UdpMulticastSocket::receive (void* buffer, std::size_t capacity) noexcept
{
    if (handle < 0)
        return -1;

    // A datagram longer than the buffer is cut (the rest is discarded), but its full length
    // is reported so the caller can tell.
    const auto received = recv (handle, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
    // -1 stands both for nothing waiting and for any other error; a zero-length datagram returns
    // 0.
    return received < 0 ? -1 : static_cast<long> (received);
}
} // namespace zarn::platform
