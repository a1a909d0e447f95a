#pragma once

// A controller for tests of the OSC server: a plain POSIX TCP client that connects to
// 127.0.0.1 from a loopback address of its choice, sends in SLIP or the length prefix and keeps
// every packet it gets.

#include "remote/OscCodec.h"
#include "remote/OscUnframer.h"
#include "support/LoopbackConnection.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace osctest
{
using Bytes = std::vector<std::uint8_t>;

inline zarn::OscMessage message (std::string address, std::vector<zarn::OscArgument> arguments = {})
{
    return { std::move (address), std::move (arguments) };
}

inline zarn::OscArgument floatArgument (double value)
{
    zarn::OscArgument argument;
    argument.tag = 'f';
    argument.number = value;
    return argument;
}

/** A controller on one TCP connection: sends in its framing and keeps every packet it gets. */
class TestClient final : private zarn::OscPacketSink
{
public:
    TestClient (int port, zarn::OscFraming framing, const char* fromAddress = "127.0.0.1")
        : sendFraming (framing), unframer (framing), connection (port, fromAddress), handle (connection.descriptor())
    {
    }

    bool isConnected() const { return connection.isConnected(); }

    bool send (const zarn::OscMessage& m)
    {
        const auto packet = zarn::encodeOscMessage (m);
        Bytes frame;
        if (sendFraming == zarn::OscFraming::slip)
            zarn::appendSlipFrame (frame, packet.data(), packet.size());
        else
            zarn::appendLengthPrefixedFrame (frame, packet.data(), packet.size());
        return ::send (handle, frame.data(), frame.size(), MSG_NOSIGNAL) == (ssize_t) frame.size();
    }

    /** Takes whatever has arrived, without waiting long. */
    void poll()
    {
        pollfd descriptor { handle, POLLIN, 0 };
        while (::poll (&descriptor, 1, 1) > 0)
        {
            std::uint8_t chunk[4096];
            const auto n = recv (handle, chunk, sizeof (chunk), MSG_DONTWAIT);
            if (n <= 0)
                return;
            static_cast<void> (unframer.take (chunk, (std::size_t) n, *this));
        }
    }

    /** Reads and drops what comes until the server closes the connection: false when it stayed
        open past the limit (20 s, only so that a broken build fails instead of hanging). */
    bool waitForClose()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            pollfd descriptor { handle, POLLIN, 0 };
            if (::poll (&descriptor, 1, 10) <= 0)
                continue;
            std::uint8_t chunk[4096];
            const auto n = recv (handle, chunk, sizeof (chunk), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
        }
        return false;
    }

    /** Every message received so far, bundles flattened. */
    std::vector<zarn::OscMessage> messages() const
    {
        std::vector<zarn::OscMessage> all;
        for (const auto& packet : packets)
            static_cast<void> (zarn::decodeOscPacket (packet.data(), packet.size(), all));
        return all;
    }

    /** How many received messages have this address and, when given, this first text. */
    int count (const std::string& address, const char* text = nullptr) const
    {
        int n = 0;
        for (const auto& m : messages())
            if (m.address == address && (text == nullptr || (! m.arguments.empty() && m.arguments[0].text == text)))
                ++n;
        return n;
    }

    std::vector<Bytes> packets;

private:
    void handlePacket (const std::uint8_t* bytes, std::size_t size) override { packets.emplace_back (bytes, bytes + size); }

    zarn::OscFraming sendFraming;
    zarn::OscUnframer unframer;
    LoopbackConnection connection;
    const int handle;
};

} // namespace osctest
