#include "worker/TimeStretchWorker.h"

#include <gtest/gtest.h>

namespace
{
TEST (TimeStretchWorker, AnOfflineWaitEndsOnThePassAfterItAndNeverWaitsForAStoppedThread)
{
    TimeStretchWorker worker;
    EXPECT_EQ (worker.waitForPass (2000.0), TimeStretchWorker::PassWait::stalled) << "no thread: nothing to wait for";

    worker.start();
    const auto before = worker.completedPasses();
    EXPECT_EQ (worker.waitForPass (2000.0), TimeStretchWorker::PassWait::passed);
    EXPECT_GT (worker.completedPasses(), before);

    worker.stop();
    EXPECT_EQ (worker.waitForPass (2000.0), TimeStretchWorker::PassWait::stalled);
}
} // namespace
