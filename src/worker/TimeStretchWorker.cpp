#include "worker/TimeStretchWorker.h"

#include "platform/Platform.h"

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

void TimeStretchWorker::prepareStrategies (double sampleRate)
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        timeStretchStrategy.prepareTape (tape, sampleRate);
        cachedStrategy.prepareTape (tape, sampleRate);
        varispeedStrategy.prepareTape (tape, sampleRate);
    }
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

TimeStretchWorker::PassWait TimeStretchWorker::waitForPass (double timeoutMs) noexcept
{
    if (! isThreadRunning())
        return PassWait::stalled;

    const auto completedBefore = passesCompleted.load();
    const auto target = passesStarted.load() + 1;
    const auto deadline = zarn::platform::nowMs() + timeoutMs;

    for (;;)
    {
        if (passesCompleted.load() >= target)
            return PassWait::passed;

        const auto left = deadline - zarn::platform::nowMs();
        if (left <= 0.0)
            return passesCompleted.load() > completedBefore ? PassWait::timedOut : PassWait::stalled;

        notify();
        passCompleted.wait (juce::jmax (1.0, left));
    }
}

void TimeStretchWorker::run()
{
    while (! threadShouldExit())
    {
        passesStarted.fetch_add (1);
        // The tapes' services run here once the worker serves them.
        passesCompleted.fetch_add (1);
        passCompleted.signal();
        wait (maxWaitBetweenPassesMs);
    }
}
