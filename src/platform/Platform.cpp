/*
 * Implements the platform layer for Linux. It provides a monotonic millisecond clock and zeroed
 * blocks taken from calloc or, at largeBlockThreshold and above, from anonymous mappings. It also
 * covers file times, thread names and a move-only, non-blocking TCP socket that owns one
 * descriptor, with -1 meaning none. The timer calls only count themselves here, and
 * failNextAllocation makes the next allocation fail; both serve as test hooks. Socket waits go
 * through poll, and send and receive results are folded into SocketTransfer by one helper.
 */
#include "platform/Platform.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zarn::platform
{
namespace
{
// Set by failNextAllocation; exchange clears it as it is read, so exactly one later allocation
// fails, even across threads.
std::atomic<bool> failNext { false };
std::atomic<int> timerBeginCalls { 0 };
std::atomic<int> timerEndCalls { 0 };
std::atomic<int> throttlingCalls { 0 };

// For example, 2 s and 500000 ns give 2000.5 ms.
double toMs (const timespec& t) noexcept
{
    return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_nsec) * 1.0e-6;
}
} // namespace

double nowMs() noexcept
{
    timespec t {};
    // CLOCK_MONOTONIC does not jump when the wall clock is set, so the difference between two
    // readings is elapsed time.
    clock_gettime (CLOCK_MONOTONIC, &t);
    return toMs (t);
}

void* allocateZeroed (std::size_t bytes) noexcept
{
    if (failNext.exchange (false))
        return nullptr;

    // releaseBlock rounds zero up in the same way, so both functions take the same branch for the
    // same size.
    if (bytes == 0)
        bytes = 1;

    // The size alone chooses between mmap and calloc, so releaseBlock must be given the same byte
    // count that was allocated.
    if (bytes >= largeBlockThreshold)
    {
        // Fresh anonymous mappings are zero-filled by the kernel and go straight back to it
        // when released, so long loops never fragment the heap.
        void* block = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }

    return std::calloc (1, bytes);
}

void releaseBlock (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;

    if (bytes == 0)
        bytes = 1;

    if (bytes >= largeBlockThreshold)
        munmap (block, bytes);
    else
        std::free (block);
}

void failNextAllocation() noexcept
{
    failNext.store (true);
}

std::uint64_t physicalMemoryBytes() noexcept
{
    // sysconf returns -1 when a figure is unknown, and that case gives 0.
    const long pages = sysconf (_SC_PHYS_PAGES);
    const long pageSize = sysconf (_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t> (pages) * static_cast<std::uint64_t> (pageSize);
}

double threadCpuTimeMs() noexcept
{
    timespec t {};
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0.0;
    return toMs (t);
}

std::int64_t fileModificationTimeMs (const char* path) noexcept
{
    struct stat info = {};
    // A null path or a failed stat gives 0. Otherwise the result is seconds × 1000 plus whole
    // milliseconds, so 12 s and 345678901 ns give 12345.
    if (path == nullptr || stat (path, &info) != 0)
        return 0;
    return static_cast<std::int64_t> (info.st_mtim.tv_sec) * 1000
           + static_cast<std::int64_t> (info.st_mtim.tv_nsec / 1000000);
}

void beginTimerResolution() noexcept
{
    // On this platform, these three calls only count themselves; timerCallCounts reports the
    // counts.
    timerBeginCalls.fetch_add (1);
}

void endTimerResolution() noexcept
{
    timerEndCalls.fetch_add (1);
}

void disableTimerPowerThrottling() noexcept
{
    throttlingCalls.fetch_add (1);
}

TimerCallCounts timerCallCounts() noexcept
{
    return { timerBeginCalls.load(), timerEndCalls.load(), throttlingCalls.load() };
}

void nameThisThread (const char* name) noexcept
{
    if (name == nullptr)
        return;
    // Linux thread names hold at most 15 characters plus the terminator. The zeroed array keeps
    // the copy terminated even when strncpy cuts a longer name.
    static constexpr std::size_t maxSystemNameLength = 15;
    char systemName[maxSystemNameLength + 1] = {};
    std::strncpy (systemName, name, maxSystemNameLength);
    pthread_setname_np (pthread_self(), systemName);
}

namespace
{
SocketWait waitFor (int handle, short events, int timeoutMs) noexcept
{
    if (handle < 0)
        return SocketWait::failed;

    pollfd entry {};
    entry.fd = handle;
    entry.events = events;
    // A negative timeout becomes 0, so poll returns at once instead of waiting without end.
    const int result = poll (&entry, 1, std::max (0, timeoutMs));
    if (result == 0)
        return SocketWait::timedOut;
    // An interrupted wait is reported as a timeout so that the caller simply waits again.
    if (result < 0)
        return errno == EINTR ? SocketWait::timedOut : SocketWait::failed;
    // Readable with POLLHUP still lets the last bytes and the end of the stream be read.
    if ((entry.revents & events) != 0)
        return SocketWait::ready;
    // Only error or hang-up flags, without the requested event, mean the socket cannot be used.
    return SocketWait::failed;
}

SocketTransfer transferResult (ssize_t moved) noexcept
{
    // A would-block or interrupted call gives the empty result, so the caller tries later. A
    // return of 0 (the peer finished sending) or any other error gives 0 bytes with the flag set.
    if (moved > 0)
        return { static_cast<std::size_t> (moved), false };
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return {};
    return { 0, true };
}
} // namespace

TcpSocket::~TcpSocket()
{
    close();
}

// The source is left holding -1, so its destructor closes nothing.
TcpSocket::TcpSocket (TcpSocket&& other) noexcept
    : handle (std::exchange (other.handle, -1))
{
}

TcpSocket& TcpSocket::operator= (TcpSocket&& other) noexcept
{
    if (this != &other)
    {
        close();
        handle = std::exchange (other.handle, -1);
    }
    return *this;
}

TcpSocket TcpSocket::listen (std::uint16_t port, bool loopbackOnly)
{
    // Being non-blocking, accept returns at once when no connection is waiting; CLOEXEC keeps the
    // descriptor out of child processes.
    const int s = socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return {};

    // A restarted listener must not wait for the old connections' TIME_WAIT to pass.
    const int on = 1;
    setsockopt (s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));

    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons (port);
    // When loopbackOnly is set, only the local machine can connect. Port 0 lets the system pick a
    // port, which localPort then reports.
    local.sin_addr.s_addr = htonl (loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind (s, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0 || ::listen (s, SOMAXCONN) != 0)
    {
        ::close (s);
        return {};
    }
    return TcpSocket (s);
}

TcpSocket TcpSocket::accept (std::uint32_t& peerAddress) noexcept
{
    peerAddress = 0;
    if (handle < 0)
        return {};

    sockaddr_in peer {};
    socklen_t peerLength = sizeof (peer);
    // accept4 gets only SOCK_CLOEXEC, so the new socket blocks by default; receive and send pass
    // MSG_DONTWAIT on each call instead.
    const int s = accept4 (handle, reinterpret_cast<sockaddr*> (&peer), &peerLength, SOCK_CLOEXEC);
    if (s < 0)
        return {};
    // The address is in host byte order and stays 0 for a peer that is not IPv4.
    if (peer.sin_family == AF_INET)
        peerAddress = ntohl (peer.sin_addr.s_addr);

    // Small packets (feedback, play heads) leave at once instead of waiting to be merged.
    const int on = 1;
    setsockopt (s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    return TcpSocket (s);
}

std::uint16_t TcpSocket::localPort() const noexcept
{
    if (handle < 0)
        return 0;
    sockaddr_in local {};
    socklen_t length = sizeof (local);
    if (getsockname (handle, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return 0;
    return ntohs (local.sin_port);
}

SocketWait TcpSocket::waitUntilReadable (int timeoutMs) const noexcept
{
    return waitFor (handle, POLLIN, timeoutMs);
}

SocketWait TcpSocket::waitUntilWritable (int timeoutMs) const noexcept
{
    return waitFor (handle, POLLOUT, timeoutMs);
}

SocketTransfer TcpSocket::receive (void* buffer, std::size_t capacity) noexcept
{
    if (handle < 0)
        return { 0, true };
    // No call is made: recv returning 0 would read as a finished peer.
    if (capacity == 0)
        return {};
    return transferResult (recv (handle, buffer, capacity, MSG_DONTWAIT));
}

SocketTransfer TcpSocket::send (const void* bytes, std::size_t size) noexcept
{
    if (handle < 0)
        return { 0, true };
    // For the same reason, an empty send returns the empty result without calling send.
    if (size == 0)
        return {};
    // MSG_NOSIGNAL: a peer that has gone must never take the host down with SIGPIPE.
    return transferResult (::send (handle, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL));
}

void TcpSocket::shutdown() noexcept
{
    // Ends both directions but keeps the descriptor, which only close releases.
    if (handle >= 0)
        ::shutdown (handle, SHUT_RDWR);
}

void TcpSocket::close() noexcept
{
    if (handle >= 0)
        ::close (handle);
    // With -1 stored, a second close and the destructor do nothing.
    handle = -1;
}
} // namespace zarn::platform
