#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zarn
{
/** The index half of every single-producer single-consumer queue: where the next entry goes,
    where the oldest waits, and whether there is one. It holds no entries; the storage beside
    it does. SpscRing is its one user; this is how it uses it:

        // producer thread                           // consumer thread
        const auto slot = index.writeSlot();         const auto slot = index.readSlot();
        if (slot != SpscIndex::noSlot)               if (slot != SpscIndex::noSlot)
        {                                            {
            storage[slot] = item;                        item = storage[slot];
            index.finishWrite();                         index.finishRead();
        }                                            }

    Two counters only grow: written (stored by the producer with release order after it filled
    a slot) and read (stored by the consumer with release order after it copied one out). Each
    side loads the other's counter with acquire order, so the consumer never sees a slot
    before it is filled and the producer never refills a slot that is still being copied.
    Wait-free; never allocates.

    Each side keeps the last value it loaded of the other's counter and loads the counter again
    only when that copy says the ring is full (producer) or empty (consumer), and each side's
    own counter and copy share a cache line that the other side's do not: a ring that both
    threads use at once then costs no cache-line transfer per entry, only one per catch-up.

    The counters run free and wrap around. That is safe because only their difference and
    their low bits are used: written − read is computed in the counter's own unsigned type
    (modulo 2^bits) and never exceeds the usable capacity, so it comes out right across the
    wrap; and the storage size is a power of two no larger than 2^bits, so counter & mask
    steps through the slots without a jump when the counter goes from its top value to 0.
    The ring uses 32-bit counters; the unit test runs this same code with 8-bit ones, which
    wrap every 256 entries. */
template <typename Counter>
class BasicSpscIndex final
{
    static_assert (std::is_unsigned_v<Counter>, "free-running counters must wrap, so unsigned");

public:
    /** What writeSlot and readSlot return when there is no slot to use. */
    static constexpr std::size_t noSlot = ~std::size_t { 0 };

    /** Holds no entry and refuses every push until reset gives it a capacity. */
    BasicSpscIndex() noexcept = default;

    /** Not while either side runs. Empties the index: usableCapacity entries may wait at once,
        in storageSize slots (a power of two, at least usableCapacity, at most 2^bits). */
    void reset (Counter usableCapacity, std::size_t storageSize) noexcept
    {
        capacity = usableCapacity;
        mask = storageSize > 0 ? static_cast<Counter> (storageSize - 1) : Counter { 0 };
        written.store (0, std::memory_order_relaxed);
        read.store (0, std::memory_order_relaxed);
        readSeen = 0;
        writtenSeen = 0;
    }

    /** Producer only. The slot for the next entry, or noSlot when capacity entries wait. */
    [[nodiscard]] std::size_t writeSlot() noexcept
    {
        const auto w = written.load (std::memory_order_relaxed);
        if (static_cast<Counter> (w - readSeen) >= capacity)
        {
            readSeen = read.load (std::memory_order_acquire);
            if (static_cast<Counter> (w - readSeen) >= capacity)
                return noSlot;
        }
        return static_cast<std::size_t> (w & mask);
    }

    /** Producer only. Hands the slot that writeSlot gave, now filled, to the consumer. */
    void finishWrite() noexcept
    {
        written.store (static_cast<Counter> (written.load (std::memory_order_relaxed) + 1), std::memory_order_release);
    }

    /** Consumer only. The slot of the oldest entry, or noSlot when none waits. */
    [[nodiscard]] std::size_t readSlot() noexcept
    {
        const auto r = read.load (std::memory_order_relaxed);
        if (r == writtenSeen)
        {
            writtenSeen = written.load (std::memory_order_acquire);
            if (r == writtenSeen)
                return noSlot;
        }
        return static_cast<std::size_t> (r & mask);
    }

    /** Consumer only. Gives the slot that readSlot gave, now copied out, back to the producer. */
    void finishRead() noexcept
    {
        read.store (static_cast<Counter> (read.load (std::memory_order_relaxed) + 1), std::memory_order_release);
    }

    /** Any thread. Entries waiting, 0..capacity. Exact on neither side while the other runs:
        the producer may see more than wait (the consumer is taking them), the consumer fewer
        (the producer is adding). */
    [[nodiscard]] Counter size() const noexcept
    {
        // read first: written only grows after it, so the difference cannot come out negative.
        const auto r = read.load (std::memory_order_acquire);
        const auto w = written.load (std::memory_order_acquire);
        const auto waiting = static_cast<Counter> (w - r);
        return waiting < capacity ? waiting : capacity; // another thread may have lapped between the loads
    }

    /** Any thread. How many entries may wait at once. */
    [[nodiscard]] Counter usableCapacity() const noexcept { return capacity; }

private:
    static constexpr std::size_t cacheLine = 64;

    // The producer's line.
    alignas (cacheLine) std::atomic<Counter> written { 0 }; // producer stores with release order
    Counter readSeen = 0;                                   // producer's copy of read
    // The consumer's line.
    alignas (cacheLine) std::atomic<Counter> read { 0 }; // consumer stores with release order
    Counter writtenSeen = 0;                             // consumer's copy of written
    // Read by both, written only by reset.
    alignas (cacheLine) Counter capacity = 0; // set by reset only, before either side runs
    Counter mask = 0;                         // storage size − 1
};

using SpscIndex = BasicSpscIndex<std::uint32_t>;

/** N for a ring whose storage is sized at run time, once, by SpscRing::allocate. */
static constexpr std::size_t dynamicCapacity = 0;

/** The most slots a ring may have: its 32-bit counters must address them without a jump. */
static constexpr std::size_t maxSpscRingSlots = std::size_t { 1 } << 31;

namespace detail
{
/** Slots of a ring whose size is known when compiling: inside the ring itself. */
template <typename T, std::size_t N>
struct SpscStorage
{
    T* data() noexcept { return slots.data(); }
    std::array<T, N> slots {};
};

/** Slots of a ring sized at run time: on the heap, replaced only by SpscRing::allocate. */
template <typename T>
struct SpscStorage<T, dynamicCapacity>
{
    T* data() noexcept { return slots.get(); }
    std::unique_ptr<T[]> slots;
};
} // namespace detail

/** The one queue from one producer thread to one consumer thread: the commands and their
    acknowledgements, the tapes' events and re-timings for the worker, the render's input
    frames and the audio callback's MIDI.

    N slots of T (N a power of two), of which UsableCapacity (at most N, N by default) may wait
    at once: `SpscRing<MidiMap::Event, 1024, 1023>` keeps one slot free as the MIDI queue
    always has. With N = dynamicCapacity the ring holds nothing until allocate gives it its
    usable capacity, which need not be a power of two (the storage is rounded up to one).

    Thread contract: tryPush and isFull belong to the one producer, tryPop and drain to the one
    consumer; size, isEmpty, capacity and overflowCount may be read from any thread; allocate
    runs off the audio thread while neither side uses the ring.
    Pushing and popping are wait-free and never allocate. T is copied in and out whole, so it
    must be trivially copyable: a slot never owns anything the other thread could free. */
template <typename T, std::size_t N, std::size_t UsableCapacity = N>
class SpscRing final
{
    static_assert (std::is_trivially_copyable_v<T>, "ring entries are copied between threads byte for byte");
    static_assert ((N & (N - 1)) == 0, "N must be a power of two (or dynamicCapacity)");
    static_assert (N <= maxSpscRingSlots, "the 32-bit counters address at most 2^31 slots");
    static_assert (UsableCapacity <= N, "a ring cannot hold more entries than it has slots");

public:
    static constexpr bool isDynamic = N == dynamicCapacity;

    SpscRing() noexcept
    {
        if constexpr (! isDynamic)
            index.reset (static_cast<std::uint32_t> (UsableCapacity), N);
    }

    SpscRing (const SpscRing&) = delete;
    SpscRing& operator= (const SpscRing&) = delete;

    /** Run-time rings only. Never on the audio thread, and only while neither side uses the
        ring. Gives the ring room for exactly usableCapacity entries (in the next power of two
        of slots) and empties it; the overflow count runs on. Returns false, ring unchanged,
        when out of memory or above 2^31 entries. */
    [[nodiscard]] bool allocate (std::size_t usableCapacity) noexcept
    {
        static_assert (isDynamic, "only a ring made with N = dynamicCapacity is sized at run time");

        if (usableCapacity > maxSpscRingSlots)
            return false;

        std::size_t storageSize = 1;
        while (storageSize < usableCapacity)
            storageSize *= 2;

        try
        {
            storage.slots = std::make_unique<T[]> (storageSize);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }

        index.reset (static_cast<std::uint32_t> (usableCapacity), storageSize);
        return true;
    }

    /** Producer only. Queues a copy of item; when capacity entries already wait, drops it,
        counts it in overflowCount and returns false. Wait-free. */
    bool tryPush (const T& item) noexcept
    {
        const auto slot = index.writeSlot();
        if (slot == SpscIndex::noSlot)
        {
            overflows.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        storage.data()[slot] = item;
        index.finishWrite();
        return true;
    }

    /** Consumer only. Moves the oldest entry into item; false, item untouched, when none waits.
        Wait-free. */
    [[nodiscard]] bool tryPop (T& item) noexcept
    {
        const auto slot = index.readSlot();
        if (slot == SpscIndex::noSlot)
            return false;

        item = storage.data()[slot];
        index.finishRead();
        return true;
    }

    /** Consumer only. Pops the entries waiting when it starts, oldest first, and calls
        handle (const T&) with each after its slot is free again; entries pushed meanwhile wait
        for the next call, so a fast producer cannot keep it running. Returns how many it took. */
    template <typename Handler>
    std::size_t drain (Handler&& handle) noexcept (std::is_nothrow_invocable_v<Handler&, const T&>)
    {
        const auto waiting = static_cast<std::size_t> (index.size());
        std::size_t taken = 0;
        T item {};
        while (taken < waiting && tryPop (item))
        {
            ++taken;
            handle (std::as_const (item));
        }
        return taken;
    }

    /** Any thread; see BasicSpscIndex::size for how far to trust it. */
    [[nodiscard]] std::size_t size() const noexcept { return index.size(); }

    /** Any thread, the same approximation. */
    [[nodiscard]] bool isEmpty() const noexcept { return size() == 0; }

    /** Producer: when false, the next tryPush succeeds. Elsewhere an approximation. */
    [[nodiscard]] bool isFull() const noexcept { return size() >= capacity(); }

    /** Any thread. How many entries may wait at once (0 for a run-time ring not allocated). */
    [[nodiscard]] std::size_t capacity() const noexcept { return index.usableCapacity(); }

    /** Any thread. Pushes refused because the ring was full, over the ring's whole life. */
    [[nodiscard]] std::uint64_t overflowCount() const noexcept { return overflows.load (std::memory_order_relaxed); }

private:
    detail::SpscStorage<T, N> storage;
    SpscIndex index;
    std::atomic<std::uint64_t> overflows { 0 }; // producer increments; anyone reads
};
} // namespace zarn
