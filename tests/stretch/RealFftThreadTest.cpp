/*
 * Four threads repeatedly build and drop RealFft plans while three others each keep one plan and
 * run forward and inverse round trips on a fixed sine. All seven threads are started before any is
 * joined, so plan making and transforming overlap in time. The transform threads share only the
 * atomic failure count. After the joins, the test expects every round trip to have matched and the
 * planner never to have run on two threads at once.
 */
#include "stretch/RealFft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using zarn::RealFft;

/** Plans are made and destroyed on several threads at once while others transform with plans
    of their own: the planner lock must keep plan making exclusive, and transforms need none. */
TEST (RealFftThreadTest, PlansComeAndGoWhileOtherThreadsTransform)
{
    constexpr int planners = 4;
    constexpr int transformers = 3;
    constexpr int plansPerThread = 40;
    constexpr int roundTrips = 300;

    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < planners; ++t)
    {
        const auto makePlans = [t]
        {
            for (int i = 0; i < plansPerThread; ++i)
            {
                // Sizes cycle through 64 << 0 up to 64 << 5, that is 64 to 2048, with each thread
                // offset by t. For example, thread 1 at i = 4 asks for 64 << 5 = 2048 while thread
                // 0 asks for 64 << 4 = 1024, so different sizes are planned at the same moment.
                const int size = 64 << ((t + i) % 6);
                RealFft fft (size);
                (void) fft.size();
            }
        };
        threads.emplace_back (makePlans);
    }

    for (int t = 0; t < transformers; ++t)
    {
        const auto transform = [t, &failures]
        {
            // The three threads use sizes 256, 512 and 1024, so no two of them transform at the
            // same size.
            const int size = 256 << t;
            RealFft fft (size);
            std::vector<float> x (static_cast<std::size_t> (size));
            // A real forward transform of size N fills N / 2 + 1 bins, for example 129 for N =
            // 256.
            std::vector<float> re (static_cast<std::size_t> (size / 2 + 1));
            std::vector<float> im (static_cast<std::size_t> (size / 2 + 1));
            std::vector<float> y (static_cast<std::size_t> (size));
            for (int n = 0; n < size; ++n)
                x[static_cast<std::size_t> (n)] = static_cast<float> (std::sin (0.37 * n + t));

            for (int round = 0; round < roundTrips; ++round)
            {
                // Each round trip must give back x within 1e-4 per sample, so any scaling the
                // forward and inverse apply has to cancel.
                fft.forward (x.data(), re.data(), im.data());
                fft.inverse (re.data(), im.data(), y.data());
                for (int n = 0; n < size; ++n)
                    if (std::abs (y[static_cast<std::size_t> (n)] - x[static_cast<std::size_t> (n)]) > 1e-4f)
                    {
                        failures.fetch_add (1);
                        // One recorded failure per thread is enough, which keeps the count at
                        // three or fewer.
                        return;
                    }
            }
        };
        threads.emplace_back (transform);
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failures.load(), 0);
    // This is read after every thread has joined. A value of 1 means no two plans were ever being
    // made at the same time.
    EXPECT_EQ (RealFft::maximumConcurrentPlanners(), 1);
}
} // namespace
