#include "worker/TimeStretchWorker.h"

TimeStretchWorker::TimeStretchWorker()
    : juce::Thread ("Korval TimeStretch"),
      pool (juce::ThreadPoolOptions {}
                .withThreadName ("Korval TimeStretch pool")
                .withNumberOfThreads (poolThreadsFor (juce::SystemStats::getNumCpus()))
                .withDesiredThreadPriority (juce::Thread::Priority::high))
{
}

TimeStretchWorker::~TimeStretchWorker()
{
    stop();
}

int TimeStretchWorker::poolThreadsFor (int logicalProcessors) noexcept
{
    return juce::jlimit (4, 8, logicalProcessors);
}

void TimeStretchWorker::start()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::high);
}

void TimeStretchWorker::stop()
{
    if (isThreadRunning())
        stopThread (stopTimeoutMs);
    pool.removeAllJobs (false, poolStopTimeoutMs);
}

void TimeStretchWorker::run()
{
    while (! threadShouldExit())
        wait (maxWaitBetweenPassesMs);
}
