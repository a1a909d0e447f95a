#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace zarn
{
struct LayerAudio;

/** The process-wide thread that frees loop audio, so that no other thread (the audio thread
    above all) ever gives sample memory back itself.

    One reaper serves every plug-in instance in the process: each instance holds the shared
    pointer that acquire() returns; the first acquire creates and starts the thread, and the
    reaper stops when the last holder lets go. While it runs, releaseLayerAudio hands blocks
    over through a lock-free list that the thread empties at most every 10 ms.

    A hand-over cannot wake the thread (the audio thread may not take the lock a wake-up needs),
    so the thread sleeps while the list is empty and is woken by wakeIfWaiting, which each
    time-stretch worker calls on every pass (at most 5 ms apart). While such a pass watches
    (a PassWatch lives) the thread sleeps until it is woken; with none it still looks every
    idleWaitMs. */
class MemoryReaper final
{
public:
    /** The thread's name. The system shows at most its first 15 characters. */
    static constexpr const char* threadName = "zarn memory reaper";

    /** Passes are at least this far apart, so that frees are batched. */
    static constexpr int reapIntervalMs = 10;

    /** The longest the thread sleeps without being woken. */
    static constexpr int idleWaitMs = 100;

    /** Says, while it lives, that a thread calls wakeIfWaiting often (at most every few
        milliseconds), so that the reaper need not look on its own. Ending it wakes the reaper,
        which then looks every idleWaitMs again unless another watch lives. */
    class PassWatch final
    {
    public:
        explicit PassWatch (MemoryReaper& reaperToWatchFor);
        ~PassWatch();

        PassWatch (const PassWatch&) = delete;
        PassWatch& operator= (const PassWatch&) = delete;

    private:
        MemoryReaper& reaper;
    };

    /** Wakes the thread when blocks wait on the list. Any thread but the audio thread: it takes
        the thread's lock, and only when something waits. */
    void wakeIfWaiting() noexcept;

    /** Returns the running reaper, creating and starting it when none is alive. Message
        thread (while a worker is built). Throws std::system_error when no thread can be
        started. */
    [[nodiscard]] static std::shared_ptr<MemoryReaper> acquire();

    /** Puts a block on the hand-over list when a reaper runs and returns true; returns false
        (leaving the block to the caller) when none does. Any thread, the audio thread
        included: lock-free, allocation-free. */
    static bool handOver (LayerAudio* block) noexcept;

    /** Frees every block handed over so far, at once, on the calling thread; returns how many.
        Used where no reader can still hold them (while re-preparing with the audio stopped).
        Never on the audio thread. */
    static int reapNow() noexcept;

    /** Whether a reaper runs, so that released blocks are handed over. Any thread. */
    [[nodiscard]] static bool isRunning() noexcept;

    /** Blocks freed from the hand-over list since the process started. Any thread. */
    [[nodiscard]] static std::int64_t blocksReaped() noexcept;

    /** Bytes of sample storage in the blocks handed over and not yet freed. Any thread. */
    [[nodiscard]] static std::int64_t bytesWaiting() noexcept;

    /** Stops the thread and frees what is left on the list. From now on released blocks are
        freed at once by the thread that releases them. */
    ~MemoryReaper();

    MemoryReaper (const MemoryReaper&) = delete;
    MemoryReaper& operator= (const MemoryReaper&) = delete;

    /** The thread's full name (the system's copy may be cut short). */
    [[nodiscard]] const char* getThreadName() const noexcept { return threadName; }

    /** The reaper thread's id, for checking who frees what. */
    [[nodiscard]] std::thread::id getThreadId() const noexcept { return thread.get_id(); }

private:
    struct ConstructionKey
    {
    };

public:
    /** Use acquire(). */
    explicit MemoryReaper (ConstructionKey) noexcept {}

private:
    void start();
    void run();

    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wake;
    bool exitRequested = false; // guarded by wakeLock
    bool wakeRequested = false; // guarded by wakeLock
    int passWatches = 0;        // guarded by wakeLock
};
} // namespace zarn
