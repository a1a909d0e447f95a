#include "memory/MemoryReaper.h"

#include "memory/LayerAudio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace zarn
{
namespace
{
// Process-wide: one reaper for every instance.
std::atomic<bool> reaperRunning { false };         // written when a reaper starts and stops; deleters read it
std::atomic<LayerAudio*> handOverHead { nullptr }; // lock-free stack of blocks waiting to be freed
std::atomic<std::int64_t> reapedCount { 0 };
std::atomic<std::int64_t> waitingBytes { 0 }; // sample storage of the blocks on the hand-over list

std::int64_t storageBytesOf (const LayerAudio& block) noexcept
{
    return static_cast<std::int64_t> ((block.left.capacity() + block.right.capacity()) * sizeof (float));
}

std::mutex& holderLock()
{
    static std::mutex lock;
    return lock;
}

std::weak_ptr<MemoryReaper>& holder()
{
    static std::weak_ptr<MemoryReaper> reaper;
    return reaper;
}

/** Frees a list taken from the hand-over head, most recently handed over first. */
int freeList (LayerAudio* block) noexcept
{
    int freed = 0;
    while (block != nullptr)
    {
        auto* next = block->next;
        block->next = nullptr;
        waitingBytes.fetch_sub (storageBytesOf (*block));
        freeLayerAudio (block);
        block = next;
        ++freed;
    }
    reapedCount.fetch_add (freed);
    return freed;
}

void nameThisThread() noexcept
{
    // Linux keeps 15 characters of a thread's name.
    constexpr std::size_t maxSystemNameLength = 15;
    char systemName[maxSystemNameLength + 1] {};
    std::memcpy (systemName, MemoryReaper::threadName,
                 std::min (maxSystemNameLength, std::strlen (MemoryReaper::threadName)));
    pthread_setname_np (pthread_self(), systemName);
}
} // namespace

std::shared_ptr<MemoryReaper> MemoryReaper::acquire()
{
    const std::lock_guard<std::mutex> lock (holderLock());

    if (auto alive = holder().lock())
        return alive;

    auto reaper = std::make_shared<MemoryReaper> (ConstructionKey {});
    reaperRunning.store (true);

    try
    {
        reaper->start();
    }
    catch (...)
    {
        reaperRunning.store (false);
        throw;
    }

    holder() = reaper;
    return reaper;
}

void MemoryReaper::start()
{
    thread = std::thread ([this]
                          { run(); });
}

MemoryReaper::~MemoryReaper()
{
    {
        // A reaper acquired meanwhile keeps the hand-over going; otherwise, from now on,
        // released blocks are freed at once by whoever releases them.
        const std::lock_guard<std::mutex> lock (holderLock());
        if (holder().expired())
            reaperRunning.exchange (false);
    }

    {
        const std::lock_guard<std::mutex> lock (wakeLock);
        exitRequested = true;
    }
    wake.notify_all();

    if (thread.joinable())
        thread.join();

    reapNow();
}

void MemoryReaper::run()
{
    nameThisThread();

    std::unique_lock<std::mutex> lock (wakeLock);
    while (! exitRequested)
    {
        wakeRequested = false;
        lock.unlock();
        reapNow();
        lock.lock();
        const auto passEnded = std::chrono::steady_clock::now();
        // Asleep until blocks wait (or, with no pass watching, for a while without being told),
        // but the next pass comes 10 ms after this one at the soonest, so that frees are batched.
        const auto woken = [this]
        { return exitRequested || wakeRequested; };
        if (passWatches > 0)
            wake.wait (lock, woken);
        else
            wake.wait_for (lock, std::chrono::milliseconds (idleWaitMs), woken);
        wake.wait_until (lock, passEnded + std::chrono::milliseconds (reapIntervalMs), [this]
                         { return exitRequested; });
    }
}

MemoryReaper::PassWatch::PassWatch (MemoryReaper& reaperToWatchFor)
    : reaper (reaperToWatchFor)
{
    const std::lock_guard<std::mutex> lock (reaper.wakeLock);
    ++reaper.passWatches;
}

MemoryReaper::PassWatch::~PassWatch()
{
    {
        // Woken so that it takes up looking on its own, with what waits now.
        const std::lock_guard<std::mutex> lock (reaper.wakeLock);
        --reaper.passWatches;
        reaper.wakeRequested = true;
    }
    reaper.wake.notify_one();
}

void MemoryReaper::wakeIfWaiting() noexcept
{
    if (handOverHead.load() == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (wakeLock);
        wakeRequested = true;
    }
    wake.notify_one();
}

bool MemoryReaper::handOver (LayerAudio* block) noexcept
{
    if (! reaperRunning.load())
        return false;

    // Counted before the push, so that the reaper never takes off what was not yet added.
    waitingBytes.fetch_add (storageBytesOf (*block));
    auto* head = handOverHead.load();
    do
        block->next = head;
    while (! handOverHead.compare_exchange_weak (head, block));

    // The last reaper may have stopped between the test above and the push, after its final
    // pass: then nobody would come for the block, so empty the list here.
    if (! reaperRunning.load())
        reapNow();

    return true;
}

int MemoryReaper::reapNow() noexcept
{
    return freeList (handOverHead.exchange (nullptr));
}

bool MemoryReaper::isRunning() noexcept
{
    return reaperRunning.load();
}

std::int64_t MemoryReaper::blocksReaped() noexcept
{
    return reapedCount.load();
}

std::int64_t MemoryReaper::bytesWaiting() noexcept
{
    return waitingBytes.load();
}
} // namespace zarn
