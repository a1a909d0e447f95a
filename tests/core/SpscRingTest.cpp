/*
 * Tests SpscRing in every configuration the table lists: fixed capacities, including one set below
 * its storage, and capacities set at run time by allocate. RingAdaptor puts each ring behind
 * RingUnderTest so the parameterised tests run unchanged over all cases, checking every entry read
 * for tearing through Item's complement field. Further tests cover a run-time ring before and
 * across allocations. SpscIndexWrap drives BasicSpscIndex with 8-bit counters against a std::deque
 * model, so counter wraparound is reached within a few thousand steps.
 */
#include "core/SpscRing.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using zarn::BasicSpscIndex;
using zarn::dynamicCapacity;
using zarn::SpscRing;

/** An entry that shows a torn or stale copy: check is always the complement of value. */
struct Item
{
    std::uint32_t value = 0;
    // Defaults to the complement of 0, so a default Item already passes the torn-entry check.
    std::uint32_t check = ~std::uint32_t { 0 };
};

Item makeItem (std::uint32_t value)
{
    return { value, ~value };
}

/** The rings the system uses, behind one face so that one table of cases covers them all. */
class RingUnderTest
{
public:
    virtual ~RingUnderTest() = default;
    virtual bool push (std::uint32_t value) = 0;
    virtual bool pop (std::uint32_t& value) = 0;
    /** Drains into values; pushes refill (counting up from 1000) for every entry drained, as a
        producer that keeps pace would. */
    virtual std::size_t drainInto (std::vector<std::uint32_t>& values, std::size_t refills = 0) = 0;
    virtual std::size_t size() const = 0;
    virtual bool isFull() const = 0;
    virtual std::size_t capacity() const = 0;
    virtual std::uint64_t overflowCount() const = 0;
};

// Forwards each call to a concrete Ring and checks every entry it reads back against its
// complement.
template <typename Ring>
class RingAdaptor final : public RingUnderTest
{
public:
    // A run-time ring has no storage until allocate, so the constructor gives it the case's
    // capacity. For a fixed ring, if constexpr drops the branch and the argument goes unused.
    explicit RingAdaptor (std::size_t runTimeCapacity = 0)
    {
        if constexpr (Ring::isDynamic)
        {
            EXPECT_TRUE (ring.allocate (runTimeCapacity));
        }
    }

    bool push (std::uint32_t value) override { return ring.tryPush (makeItem (value)); }

    bool pop (std::uint32_t& value) override
    {
        Item item;
        if (! ring.tryPop (item))
            return false;
        EXPECT_EQ (item.check, ~item.value) << "a torn entry";
        value = item.value;
        return true;
    }

    std::size_t drainInto (std::vector<std::uint32_t>& values, std::size_t refills) override
    {
        std::uint32_t refill = 1000;
        return ring.drain ([&] (const Item& item)
                           {
                               EXPECT_EQ (item.check, ~item.value) << "a torn entry";
                               values.push_back (item.value);
                               // Pushing from the callback plays a producer keeping pace with the
                               // drain. refill stops rising after refills pushes, and the result
                               // of a push is not looked at.
                               if (refill < 1000 + refills)
                                   ring.tryPush (makeItem (refill++)); });
    }

    std::size_t size() const override { return ring.size(); }
    bool isFull() const override { return ring.isFull(); }
    std::size_t capacity() const override { return ring.capacity(); }
    std::uint64_t overflowCount() const override { return ring.overflowCount(); }

private:
    Ring ring;
};

struct RingCase
{
    std::string name;
    std::size_t capacity; // what the ring must hold, exactly
    std::function<std::unique_ptr<RingUnderTest>()> make;
};

std::ostream& operator<< (std::ostream& out, const RingCase& c)
{
    return out << c.name;
}

template <typename Ring>
RingCase fixedCase (std::string name, std::size_t capacity)
{
    return { std::move (name), capacity, []
             { return std::make_unique<RingAdaptor<Ring>>(); } };
}

RingCase runTimeCase (std::string name, std::size_t capacity)
{
    // Captures capacity by value so the factory still has it when a fixture calls it later.
    return { std::move (name), capacity, [capacity]
             { return std::make_unique<RingAdaptor<SpscRing<Item, dynamicCapacity>>> (capacity); } };
}

// Each capacity is the exact number of entries the ring must take. The 1023-of-1024 ring has one
// more slot of storage than entries, and 1 and 3 cover the smallest and an odd run-time size.
const RingCase ringCases[] {
    fixedCase<SpscRing<Item, 16>> ("tapeEvents16", 16),
    fixedCase<SpscRing<Item, 8>> ("remaps8", 8),
    fixedCase<SpscRing<Item, 1024, 1023>> ("midi1023of1024", 1023),
    fixedCase<SpscRing<Item, 256>> ("commands256", 256),
    fixedCase<SpscRing<Item, 512>> ("acknowledgements512", 512),
    fixedCase<SpscRing<Item, 1>> ("single1", 1),
    runTimeCase ("runTime1", 1),
    runTimeCase ("runTime3", 3),
    runTimeCase ("runTime96000", 96000), // 2 s of input frames at 48 kHz
};

class SpscRingCases : public ::testing::TestWithParam<RingCase>
{
protected:
    std::unique_ptr<RingUnderTest> ring = GetParam().make();
    std::size_t capacity = GetParam().capacity;
};

TEST_P (SpscRingCases, HoldsExactlyItsCapacityAndCountsEveryRefusedPush)
{
    ASSERT_EQ (ring->capacity(), capacity);
    for (std::uint32_t i = 0; i < capacity; ++i)
        ASSERT_TRUE (ring->push (i)) << i;

    EXPECT_EQ (ring->size(), capacity);
    EXPECT_TRUE (ring->isFull());
    EXPECT_EQ (ring->overflowCount(), 0u);

    // Both pushes into the full ring fail and both count, so the count rises once per refusal, not
    // once per full spell.
    EXPECT_FALSE (ring->push (1000001));
    EXPECT_FALSE (ring->push (1000002));
    EXPECT_EQ (ring->overflowCount(), 2u);
    EXPECT_EQ (ring->size(), capacity) << "a refused push changes nothing";

    std::uint32_t value = 0;
    ASSERT_TRUE (ring->pop (value));
    EXPECT_EQ (value, 0u);
    EXPECT_FALSE (ring->isFull());
    // The value pushed is capacity, which the loop below expects to pop last.
    EXPECT_TRUE (ring->push (capacity)) << "one pop makes room for one push";
    EXPECT_FALSE (ring->push (1000003));
    EXPECT_EQ (ring->overflowCount(), 3u);

    for (std::uint32_t i = 1; i <= capacity; ++i)
    {
        ASSERT_TRUE (ring->pop (value));
        ASSERT_EQ (value, i) << "the refused pushes left no trace";
    }
    EXPECT_FALSE (ring->pop (value));
    EXPECT_EQ (ring->size(), 0u);
}

TEST_P (SpscRingCases, KeepsOrderAcrossManyLaps)
{
    // Bursts of uneven lengths, so that the two ends meet at many different slots, round the
    // storage at least ten times.
    const auto total = static_cast<std::uint32_t> (capacity * 20 + 37);
    std::uint32_t pushed = 0;
    std::uint32_t popped = 0;
    std::size_t burst = 1;

    while (popped < total)
    {
        for (std::size_t i = 0; i < burst && pushed < total && ! ring->isFull(); ++i)
            ASSERT_TRUE (ring->push (pushed++));

        // This thread does both sides, so pushed - popped is the exact size at this point.
        ASSERT_EQ (ring->size(), pushed - popped);

        // Popping about half a burst lets the ring fill, so pushes stop at full. Once all entries
        // are pushed, the loop pops until the ring is empty.
        for (std::size_t i = 0; i < (burst + 1) / 2 || (pushed == total && popped < total); ++i)
        {
            std::uint32_t value = 0;
            if (! ring->pop (value))
                break;
            ASSERT_EQ (value, popped++);
        }

        // For capacity 16, with 16 / 7 = 2, bursts run 1, 4, 7, 10, 13, 16, 3, 6 and on; for
        // capacity 1 the burst stays 1.
        burst = burst % capacity + 1 + capacity / 7;
    }

    // Pushes stop at isFull, so no push here should ever have been refused.
    EXPECT_EQ (ring->overflowCount(), 0u);
}

TEST_P (SpscRingCases, DrainTakesWhatWaitsInOrderAndCountsIt)
{
    std::vector<std::uint32_t> taken;
    EXPECT_EQ (ring->drainInto (taken), 0u);
    EXPECT_TRUE (taken.empty()) << "nothing to hand over";

    // Start part-way round so that the waiting entries straddle the end of the storage (the
    // next power of two of slots).
    std::size_t storageSize = 1;
    while (storageSize < capacity)
        storageSize *= 2;
    // For capacity 3, storage is 4, waiting = 3 / 2 + 1 = 2 and offset = 4 - 1 = 3. After three
    // push-pop pairs, the waiting entries therefore go into slots 3 and 0.
    const auto waiting = std::max<std::size_t> (1, capacity / 2 + 1);
    const auto offset = storageSize - waiting / 2;
    for (std::uint32_t i = 0; i < offset; ++i)
    {
        std::uint32_t value = 0;
        ASSERT_TRUE (ring->push (i));
        ASSERT_TRUE (ring->pop (value));
    }

    for (std::uint32_t i = 0; i < waiting; ++i)
        ASSERT_TRUE (ring->push (100 + i));

    EXPECT_EQ (ring->drainInto (taken), waiting);
    ASSERT_EQ (taken.size(), waiting);
    for (std::uint32_t i = 0; i < waiting; ++i)
        EXPECT_EQ (taken[i], 100 + i);
    EXPECT_EQ (ring->size(), 0u);
    EXPECT_EQ (ring->drainInto (taken), 0u);
}

TEST_P (SpscRingCases, DrainLeavesWhatArrivesMeanwhileForTheNextCall)
{
    for (std::uint32_t i = 0; i < capacity; ++i)
        ASSERT_TRUE (ring->push (i));

    // A producer that refills every slot the drain frees, three rings' worth: a drain that
    // ran until the ring was empty would take them all.
    std::vector<std::uint32_t> taken;
    // The drain returns capacity, not the refills as well: it hands over what waited when it
    // began, ending on capacity - 1.
    EXPECT_EQ (ring->drainInto (taken, 3 * capacity), capacity);
    ASSERT_EQ (taken.size(), capacity);
    EXPECT_EQ (taken.back(), capacity - 1);
    EXPECT_EQ (ring->size(), capacity) << "the refills wait";

    taken.clear();
    EXPECT_EQ (ring->drainInto (taken), capacity);
    ASSERT_FALSE (taken.empty());
    EXPECT_EQ (taken.front(), 1000u);
}

INSTANTIATE_TEST_SUITE_P (EveryQueue, SpscRingCases, ::testing::ValuesIn (ringCases),
                          [] (const ::testing::TestParamInfo<RingCase>& info)
                          { return info.param.name; });

TEST (SpscRingRunTime, RefusesAndCountsUntilAllocatedAndKeepsCountingAfterAReallocation)
{
    SpscRing<Item, dynamicCapacity> ring;
    EXPECT_EQ (ring.capacity(), 0u);
    EXPECT_FALSE (ring.tryPush (makeItem (1)));
    Item item;
    EXPECT_FALSE (ring.tryPop (item));
    // The refused push counts; a pop that finds nothing does not.
    EXPECT_EQ (ring.overflowCount(), 1u);

    ASSERT_TRUE (ring.allocate (5));
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE (ring.tryPush (makeItem (i)));

    // Allocating again drops the four entries waiting, as the isEmpty check shows.
    ASSERT_TRUE (ring.allocate (2));
    EXPECT_TRUE (ring.isEmpty()) << "a new allocation starts empty";
    EXPECT_EQ (ring.capacity(), 2u);
    EXPECT_TRUE (ring.tryPush (makeItem (7)));
    EXPECT_TRUE (ring.tryPush (makeItem (8)));
    // A capacity-2 ring is full after two entries, so this is its second refusal, the first being
    // the push before any allocation.
    EXPECT_FALSE (ring.tryPush (makeItem (9)));
    EXPECT_EQ (ring.overflowCount(), 2u) << "the count covers the ring's whole life";

    ASSERT_TRUE (ring.tryPop (item));
    EXPECT_EQ (item.value, 7u);
}

TEST (SpscRingRunTime, RefusesACapacityItsCountersCannotAddress)
{
    SpscRing<Item, dynamicCapacity> ring;
    ASSERT_TRUE (ring.allocate (3));
    ASSERT_TRUE (ring.tryPush (makeItem (4)));
    EXPECT_FALSE (ring.allocate (zarn::maxSpscRingSlots + 1));
    EXPECT_EQ (ring.capacity(), 3u) << "a failed allocation leaves the ring as it was";
    Item item;
    ASSERT_TRUE (ring.tryPop (item));
    EXPECT_EQ (item.value, 4u);
}

/** The rings' index logic with 8-bit counters, which wrap every 256 entries, against a model
    queue: the same code the rings run with 32-bit counters, whose wrap after 2^32 entries a
    test could not reach. */
struct IndexCase
{
    std::uint8_t capacity;
    std::size_t storageSize;
};

class SpscIndexWrap : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P (SpscIndexWrap, CountersWrapWithoutLosingOrderOrRoom)
{
    using Index = BasicSpscIndex<std::uint8_t>;
    const auto [capacity, storageSize] = GetParam();

    Index index;
    index.reset (capacity, storageSize);
    std::vector<std::uint32_t> storage (storageSize);
    std::deque<std::uint32_t> model;

    std::uint32_t next = 0;
    std::uint32_t random = 12345;
    for (int step = 0; step < 20000; ++step) // about 40 wraps of the 8-bit counters
    {
        // A fixed seed makes every run take the same steps, so a failing step number repeats.
        random = random * 1664525u + 1013904223u;
        // Lean towards pushing for a while, then towards popping, so the ring runs full and empty.
        const bool pushFirst = (random >> 8) % 100 < ((step / 500) % 2 == 0 ? 70u : 30u);

        if (pushFirst)
        {
            const auto slot = index.writeSlot();
            // writeSlot must give noSlot exactly when the model holds capacity entries, so a
            // counter that misjudges full or free after wrapping fails at that step.
            ASSERT_EQ (slot == Index::noSlot, model.size() == capacity) << "step " << step;
            if (slot != Index::noSlot)
            {
                ASSERT_LT (slot, storageSize);
                storage[slot] = next;
                index.finishWrite();
                model.push_back (next++);
            }
        }
        else
        {
            const auto slot = index.readSlot();
            ASSERT_EQ (slot == Index::noSlot, model.empty()) << "step " << step;
            if (slot != Index::noSlot)
            {
                ASSERT_EQ (storage[slot], model.front()) << "step " << step;
                index.finishRead();
                model.pop_front();
            }
        }
        ASSERT_EQ (index.size(), model.size()) << "step " << step;
    }

    // next counts pushes; above 2560 the 8-bit counters have wrapped more than ten times.
    EXPECT_GT (next, 10u * 256u) << "the counters went round many times";
}

INSTANTIATE_TEST_SUITE_P (EightBitCounters, SpscIndexWrap,
                          ::testing::Values (IndexCase { 1, 1 }, IndexCase { 3, 4 }, IndexCase { 8, 8 },
                                             IndexCase { 100, 128 }, IndexCase { 128, 128 }),
                          [] (const auto& info)
                          { return "capacity" + std::to_string (int (info.param.capacity)) + "_slots" + std::to_string (info.param.storageSize); });
} // namespace
