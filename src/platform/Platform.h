#pragma once

#include <cstddef>
#include <cstdint>

/** The few operating-system services the engine needs, behind one small interface.
    The POSIX implementation lives in Platform.cpp; nothing else includes system headers
    for these calls. Every function here is thread-safe. */
namespace zarn::platform
{
/** Milliseconds of a monotonic high-resolution clock, the time base of every duration and
    window in the system. Wait-free; safe on the audio thread. */
double nowMs() noexcept;

/** Blocks of at least this many bytes come straight from the operating system. */
static constexpr std::size_t largeBlockThreshold = std::size_t (1) << 20;

/** Allocates a zero-filled block of the given size: large blocks are mapped from the
    operating system, smaller ones come from the heap. Returns nullptr when the memory cannot
    be had. Never call it on the audio thread. */
void* allocateZeroed (std::size_t bytes) noexcept;

/** Releases a block from allocateZeroed; bytes must be the size it was allocated with.
    Accepts nullptr. Never call it on the audio thread. */
void releaseBlock (void* block, std::size_t bytes) noexcept;

/** Test hook: the next call of allocateZeroed fails as if the system had no memory left. */
void failNextAllocation() noexcept;

/** Physical memory of the machine in bytes, 0 when it cannot be read. */
std::uint64_t physicalMemoryBytes() noexcept;

/** CPU time consumed so far by the calling thread, in milliseconds. */
double threadCpuTimeMs() noexcept;

/** Last-write time of a file in milliseconds since 1970-01-01, or 0 when it cannot be read
    (a missing file, for instance). */
std::int64_t fileModificationTimeMs (const char* path) noexcept;

/** Asks for a 1 ms system timer resolution for the life of the process' first to last
    plug-in instance. Calls must pair with endTimerResolution. No effect on Linux, where
    timers are already precise, but counted so the first/last-instance rule can be tested. */
void beginTimerResolution() noexcept;
void endTimerResolution() noexcept;

/** Keeps the system from throttling the process's timer resolution for power saving. */
void disableTimerPowerThrottling() noexcept;

/** How often each of the three calls above reached the operating system layer. */
struct TimerCallCounts
{
    int begin = 0;
    int end = 0;
    int throttling = 0;
};

TimerCallCounts timerCallCounts() noexcept;

/** Names the calling thread for debuggers and the system's thread lists; the system keeps
    at most the first 15 characters. */
void nameThisThread (const char* name) noexcept;

/** How a wait on a socket ended. */
enum class SocketWait
{
    ready,
    timedOut,
    failed // the socket is closed, shut down with nothing left to read, or broken
};

/** What one receive or send moved. */
struct SocketTransfer
{
    std::size_t bytes = 0;        // bytes moved; 0 when nothing could move without waiting
    bool connectionEnded = false; // the peer closed the connection, or it failed
};

/** One IPv4 TCP socket, a listener or a connection; owns its descriptor and closes it when
    destroyed. Nothing here blocks beyond the timeout a caller gives, and a send never raises
    SIGPIPE, whatever the peer did.

    One thread uses a socket; another may call shutdown on it at any time, which ends every
    wait in progress at once. Only close (or destruction) releases the descriptor, so it must
    wait until the user thread is done with it: then the number cannot be reused under a
    call still in progress. */
class TcpSocket final
{
public:
    TcpSocket() = default;
    ~TcpSocket();

    TcpSocket (TcpSocket&& other) noexcept;
    TcpSocket& operator= (TcpSocket&& other) noexcept;
    TcpSocket (const TcpSocket&) = delete;
    TcpSocket& operator= (const TcpSocket&) = delete;

    /** Listens on port (0: a free port the system picks), at 127.0.0.1 when loopbackOnly,
        else on every IPv4 interface, with the system's largest backlog. The address may be
        taken again at once after an earlier listener closed. Returns a socket that is not
        open when binding or listening fails. */
    [[nodiscard]] static TcpSocket listen (std::uint16_t port, bool loopbackOnly);

    /** Takes one waiting connection of a listener without blocking, and the peer's IPv4
        address in host byte order (127.0.0.1 is 0x7f000001). Returns a socket that is not
        open when none waits or accepting failed. */
    [[nodiscard]] TcpSocket accept (std::uint32_t& peerAddress) noexcept;

    /** The local port, for a listener opened on port 0; 0 when not open. */
    [[nodiscard]] std::uint16_t localPort() const noexcept;

    /** Waits at most timeoutMs for bytes to read (or, on a listener, a connection to take). */
    [[nodiscard]] SocketWait waitUntilReadable (int timeoutMs) const noexcept;

    /** Waits at most timeoutMs for room to send. */
    [[nodiscard]] SocketWait waitUntilWritable (int timeoutMs) const noexcept;

    /** Reads what is waiting, at most capacity bytes, without blocking. */
    [[nodiscard]] SocketTransfer receive (void* buffer, std::size_t capacity) noexcept;

    /** Sends as much of the bytes as fits now, without blocking. */
    [[nodiscard]] SocketTransfer send (const void* bytes, std::size_t size) noexcept;

    /** Ends both directions: the peer sees the connection close, a listener stops taking
        connections, and every wait on this socket returns. Any thread; keeps the descriptor. */
    void shutdown() noexcept;

    /** Releases the descriptor. Only when no other thread uses the socket. */
    void close() noexcept;

    [[nodiscard]] bool isOpen() const noexcept { return handle >= 0; }

private:
    explicit TcpSocket (int descriptor) noexcept : handle (descriptor) {}

    int handle = -1;
};
} // namespace zarn::platform
