#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/** A TCP connection to a port of 127.0.0.1 from a chosen loopback address (127.0.0.2 is
    another device as far as the server can tell). The descriptor is closed with the object. */
class LoopbackConnection
{
public:
    LoopbackConnection (int port, const char* fromAddress)
    {
        handle = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        inet_pton (AF_INET, fromAddress, &local.sin_addr);
        bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local));

        sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons ((std::uint16_t) port);
        server.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = connect (handle, reinterpret_cast<const sockaddr*> (&server), sizeof (server)) == 0;
    }

    ~LoopbackConnection() { close (handle); }

    LoopbackConnection (const LoopbackConnection&) = delete;
    LoopbackConnection& operator= (const LoopbackConnection&) = delete;

    [[nodiscard]] int descriptor() const noexcept { return handle; }
    [[nodiscard]] bool isConnected() const noexcept { return connected; }

private:
    int handle = -1;
    bool connected = false;
};
