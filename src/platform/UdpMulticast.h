#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn::platform
{
/** An IPv4 address in host byte order (127.0.0.1 is 0x7f000001). */
using Ipv4Address = std::uint32_t;

static constexpr Ipv4Address loopbackAddress = 0x7f000001u;

/** Every IPv4 address of the machine's interfaces that are up, in the order the system lists
    them. Message thread; may take a few milliseconds. */
std::vector<Ipv4Address> localIpv4Addresses();

/** A non-blocking UDP socket for a small multicast presence protocol: bound to one port on
    every local address with the port shared between processes, multicast loop on (so
    processes on one machine hear each other) and a multicast time-to-live of 1 (datagrams
    never leave the local network segment). One thread at a time. */
class UdpMulticastSocket final
{
public:
    UdpMulticastSocket() = default;
    ~UdpMulticastSocket();

    UdpMulticastSocket (const UdpMulticastSocket&) = delete;
    UdpMulticastSocket& operator= (const UdpMulticastSocket&) = delete;

    /** Creates and binds the socket; buffer sizes are raised to at least bufferBytes.
        Returns false (and holds no socket) when the socket cannot be made or bound. */
    [[nodiscard]] bool open (std::uint16_t port, int bufferBytes);

    void close() noexcept;

    [[nodiscard]] bool isOpen() const noexcept { return handle >= 0; }

    /** Joins the group on the interface with the given address. Returns whether the system
        accepted it. */
    bool join (Ipv4Address group, Ipv4Address interfaceAddress) noexcept;

    /** Sends one datagram to the group through the interface with the given address. Returns
        whether the system took it. Never blocks. */
    bool sendTo (Ipv4Address group, std::uint16_t port, Ipv4Address interfaceAddress,
                 const void* data, std::size_t size) noexcept;

    /** Reads one waiting datagram into buffer, cut at capacity bytes. Returns the datagram's
        full length (more than capacity when it was cut), or -1 when nothing waits. Never
        blocks. */
    long receive (void* buffer, std::size_t capacity) noexcept;

private:
    int handle = -1;
};
} // namespace zarn::platform
