#include "worker/TimeStretchWorker.h"

#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"
#include "worker/FlushToZero.h"

#include <mutex>

TimeStretchWorker::TimeStretchWorker()
    : juce::Thread ("Korval TimeStretch"),
      pool (poolThreadsFor (juce::SystemStats::getNumCpus()), "Korval TimeStretch pool", juce::Thread::Priority::high)
{
    timeStretchStrategy.setRenderPool (&renderRunners);
    cachedStrategy.setRenderPool (&renderRunners);
}

TimeStretchWorker::~TimeStretchWorker()
{
    // Nothing is stopped by force, and nothing waits with a time limit: a thread killed inside a
    // render takes the host down with it. A closing instance has no use for a job's result, so
    // running jobs are asked to give up; the pool, going last, then waits for its idle threads
    // to end.
    if (isThreadRunning())
        stopThread (-1);
    pool.removeAllJobs (zarn::JobPool::Running::askToExit);
    timeStretchStrategy.stopRunners();
    cachedStrategy.stopRunners();
    services->releaseHistoryShare();
}

int TimeStretchWorker::poolThreadsFor (int logicalProcessors) noexcept
{
    return juce::jlimit (4, 8, logicalProcessors);
}

bool TimeStretchWorker::completeUnfinishedResample() noexcept
{
    if (unfinishedResample == nullptr)
        return true;
    if (! unfinishedResample->isFinished())
        return false;
    unfinishedResample.reset();
    services->finishRateChange (unfinishedRate);
    return true;
}

void TimeStretchWorker::start()
{
    if (! completeUnfinishedResample())
        return;

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::high);
}

void TimeStretchWorker::stop()
{
    // No time limit: a thread stopped by force leaves the stores half written while the caller
    // goes on to change them. A pass checks for the request between its steps, so a slow machine
    // makes this wait longer, never endless.
    if (isThreadRunning())
        stopThread (-1);
    // The services the thread ran itself touched the stores: what they wrote is the caller's now,
    // through the count of passes each of them raises last.
    (void) passesCompleted.load (std::memory_order_acquire);
    // The same holds for the services and renders the pool still runs: each is let finish,
    // however long it takes.
    pool.removeAllJobs (zarn::JobPool::Running::letFinish);
    timeStretchStrategy.stopRunners();
    cachedStrategy.stopRunners();
}

//==============================================================================
void TimeStretchWorker::changeSampleRate (double newRate)
{
    stop();
    auto& tapes = *services;
    // A batch of an earlier change still resampling would race a new one over the same tapes.
    if (! tapes.hasTapes() || ! completeUnfinishedResample())
        return;

    if (std::abs (newRate - tapes.sampleRate) < 0.5)
    {
        start();
        return;
    }

    tapes.takeOverBeforeRateChange();

    // Each item holds the tapes' side: should the wait give up on one, what it uses stays.
    unfinishedResample = zarn::parallelFor (
        &pool, numTapes, [shared = services, newRate] (int tape)
        { (void) shared->resampleTape (tape, newRate); },
        poolStopTimeoutMs);
    unfinishedRate = newRate;
    start();
}

void TimeStretchWorker::reprepareAllTapes()
{
    if (! services->hasTapes())
        return;

    stop();
    if (! completeUnfinishedResample())
        return;
    services->rebuildAllTapes();
    start();
}

void TimeStretchWorker::setPassWatcher (std::function<void()> watcher)
{
    const std::lock_guard<std::mutex> lock (watcherLock);
    std::swap (passWatcher, watcher);
}

//==============================================================================
void TimeStretchWorker::waitForProgress (double timeoutMs) noexcept
{
    notify();
    serviceDone->wait (juce::jmax (0.0, timeoutMs));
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

namespace
{
/** One tape's service on the pool. It holds the tapes' side, and a job taken off the queue
    before it ran gives its busy flags back, so the tape is served again after a restart. */
class ServiceJob final : public zarn::JobPool::Job
{
public:
    ServiceJob (std::shared_ptr<zarn::TapeServices> tapes, std::shared_ptr<juce::WaitableEvent> done,
                zarn::ServiceRequest jobRequest, double queuedAt)
        : services (std::move (tapes)),
          serviceDone (std::move (done)),
          request (jobRequest),
          queuedAtMs (queuedAt)
    {
    }

    ~ServiceJob() override
    {
        if (! ran)
            services->abandonServiceJob (request);
    }

    void runJob() override
    {
        ran = true;
        services->runServiceJob (request, queuedAtMs);
        serviceDone->signal();
    }

private:
    std::shared_ptr<zarn::TapeServices> services;
    std::shared_ptr<juce::WaitableEvent> serviceDone; // shared: a job may outlive its worker
    zarn::ServiceRequest request;
    double queuedAtMs;
    bool ran = false;
};
} // namespace

void TimeStretchWorker::queueJobs (const zarn::PassPlan& plan)
{
    const auto now = zarn::platform::nowMs();
    for (int i = 0; i < plan.count; ++i)
        pool.addJob (std::make_unique<ServiceJob> (services, serviceDone, plan.jobs[(std::size_t) i], now));
}

void TimeStretchWorker::run()
{
    const zarn::ScopedFlushToZero flushToZero;
    const zarn::MemoryReaper::PassWatch reaperWatch (*reaper); // every pass below wakes it when blocks wait
    zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::workerThreadStarted, -1, 0, pool.getNumThreads(),
                                             juce::SystemStats::getNumCpus());

    while (! threadShouldExit())
    {
        passesStarted.fetch_add (1);
        const auto now = zarn::platform::nowMs();
        const auto plan = services->planPass (now);
        queueJobs (plan);
        for (int i = 0; i < plan.inlineCount; ++i)
            services->runInlineService (plan.inlineTapes[(std::size_t) i], now);
        passesCompleted.fetch_add (1);
        passCompleted.signal();
        serviceDone->signal();
        reaper->wakeIfWaiting();
        {
            const std::lock_guard<std::mutex> lock (watcherLock);
            if (passWatcher != nullptr)
                passWatcher();
        }
        wait (maxWaitBetweenPassesMs);
    }
}
