#include "core/SpscRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

namespace
{
using zarn::dynamicCapacity;
using zarn::SpscRing;

// Built with ThreadSanitizer: a missing acquire or release between the producer filling a slot
// and the consumer copying it (or the consumer copying it and the producer refilling it) is a
// data race on the slot and ends the program. The checks catch what TSan cannot: entries lost,
// repeated, reordered or torn, and refusals not counted.

/** An entry that shows a torn copy: check is always the complement of sequence. */
struct Numbered
{
    std::uint64_t sequence = 0;
    std::uint64_t check = ~std::uint64_t { 0 };
};

constexpr std::uint64_t itemsToSend = 1000000;

enum class WhenFull
{
    drop,        // like the audio thread: the entry is lost and counted
    waitForRoom, // like the message thread's commands: try the same entry again
};

enum class Taking
{
    onePopAtATime,
    drain,
};

struct Case
{
    const char* name;
    WhenFull whenFull;
    Taking taking;
};

std::ostream& operator<< (std::ostream& out, const Case& c)
{
    return out << c.name;
}

class SpscRingThreads : public ::testing::TestWithParam<Case>
{
protected:
    template <typename Ring>
    void run (Ring& ring)
    {
        const auto whenFull = GetParam().whenFull;
        const auto taking = GetParam().taking;
        std::atomic<bool> producerDone { false };
        std::uint64_t refusalsSeen = 0;

        std::thread producer ([&]
                              {
                                  for (std::uint64_t n = 1; n <= itemsToSend; ++n)
                                  {
                                      while (! ring.tryPush ({n, ~n}))
                                      {
                                          ++refusalsSeen;
                                          if (whenFull == WhenFull::drop)
                                              break;
                                          std::this_thread::yield();
                                      }
                                  }
                                  producerDone.store (true); });

        // Watches the ring from a third thread, as the window or a report would.
        std::uint64_t sizesAboveCapacity = 0;
        std::thread observer ([&]
                              {
                                  while (! producerDone.load())
                                  {
                                      sizesAboveCapacity += ring.size() > ring.capacity() ? 1 : 0;
                                      (void) ring.isEmpty();
                                      (void) ring.overflowCount();
                                      std::this_thread::yield();
                                  } });

        std::uint64_t received = 0;
        std::uint64_t last = 0;
        std::uint64_t outOfOrder = 0;
        std::uint64_t torn = 0;
        const auto take = [&] (const Numbered& item)
        {
            ++received;
            outOfOrder += item.sequence > last ? 0 : 1;
            torn += item.check == ~item.sequence ? 0 : 1;
            last = item.sequence;
        };

        for (;;)
        {
            // Read the flag first: once it is set, whatever the ring still holds is the rest.
            const auto finished = producerDone.load();
            const auto before = received;
            if (taking == Taking::drain)
            {
                ring.drain (take);
            }
            else
            {
                Numbered item;
                while (ring.tryPop (item))
                    take (item);
            }
            if (finished && ring.isEmpty())
                break;
            if (received == before)
                std::this_thread::yield();
        }

        producer.join();
        observer.join();

        EXPECT_EQ (sizesAboveCapacity, 0u);
        EXPECT_EQ (outOfOrder, 0u);
        EXPECT_EQ (torn, 0u);
        EXPECT_EQ (ring.overflowCount(), refusalsSeen) << "every refused push is counted, once";
        if (whenFull == WhenFull::waitForRoom)
        {
            EXPECT_EQ (received, itemsToSend) << "nothing lost";
            EXPECT_EQ (last, itemsToSend);
        }
        else
        {
            EXPECT_EQ (received + ring.overflowCount(), itemsToSend) << "lost only what was counted";
        }
    }
};

TEST_P (SpscRingThreads, FixedRingOfSixteen)
{
    SpscRing<Numbered, 16> ring;
    run (ring);
}

TEST_P (SpscRingThreads, FixedRingKeepingOneSlotFree)
{
    SpscRing<Numbered, 8, 7> ring;
    run (ring);
}

TEST_P (SpscRingThreads, RunTimeRingOfThree)
{
    SpscRing<Numbered, dynamicCapacity> ring;
    ASSERT_TRUE (ring.allocate (3));
    run (ring);
}

INSTANTIATE_TEST_SUITE_P (Producers, SpscRingThreads,
                          ::testing::Values (Case { "dropWhenFullPop", WhenFull::drop, Taking::onePopAtATime },
                                             Case { "dropWhenFullDrain", WhenFull::drop, Taking::drain },
                                             Case { "waitForRoomPop", WhenFull::waitForRoom, Taking::onePopAtATime },
                                             Case { "waitForRoomDrain", WhenFull::waitForRoom, Taking::drain }),
                          [] (const ::testing::TestParamInfo<Case>& info)
                          { return std::string (info.param.name); });
} // namespace
