/*
 * Spreads numbered work items over a JobPool plus the calling thread. Both parallelFor and
 * ParallelRunner hand out indices from one atomic counter, so whichever thread asks next takes the
 * next item, and they count completions to signal a WaitableEvent when the last returns.
 * parallelFor builds a fresh batch per call that its jobs co-own; ParallelRunner reuses one Batch
 * and its helpers across calls, republishing through the packed ticket.
 */
#include "worker/ParallelRunner.h"

#include "core/DiagnosticTrace.h"
#include "worker/FlushToZero.h"

#include <algorithm>
#include <new>

namespace zarn
{
ParallelBatch::ParallelBatch (int itemCount, std::function<void (int)> itemFunction)
    : count (itemCount), item (std::move (itemFunction))
{
}

void ParallelBatch::runItems() noexcept
{
    const ScopedFlushToZero flushToZero;
    for (;;)
    {
        // Each index is handed out once; threads arriving after the last simply return.
        const auto index = next.fetch_add (1);
        if (index >= count)
            return;

        try
        {
            item (index);
        }
        catch (const std::bad_alloc&)
        {
            DiagnosticTrace::instance().noteAllocationFailure (-1);
        }

        // Only the thread completing the last item signals, whichever thread that is.
        if (done.fetch_add (1) + 1 == count)
            finished.signal();
    }
}

bool ParallelBatch::waitFor (int timeoutMs) noexcept
{
    // The loop rechecks after every wake; on timeout the answer is whether the items ended
    // meanwhile.
    while (! isFinished())
        if (! finished.wait (timeoutMs))
            return isFinished();
    return true;
}

std::shared_ptr<const ParallelBatch> parallelFor (JobPool* pool, int count, std::function<void (int)> fn, int timeoutMs)
{
    auto batch = std::make_shared<ParallelBatch> (count, std::move (fn));
    if (count <= 0)
        return batch;

    // The caller works along, so count - 1 jobs at most: count 3 on an 8-thread pool queues 2.
    const int jobs = pool != nullptr ? std::min (pool->getNumThreads(), count - 1) : 0;
    for (int j = 0; j < jobs; ++j)
        pool->addJob ([batch]
                      { batch->runItems(); });

    batch->runItems();
    // The wait's outcome reaches the caller through the returned batch's isFinished.
    batch->waitFor (timeoutMs);
    return batch;
}

//==============================================================================
class ParallelRunner::Helper final : public JobPool::Job
{
public:
    explicit Helper (std::shared_ptr<Batch> sharedBatch) : batch (std::move (sharedBatch)) {}

    void runJob() override { batch->runItems(); }

private:
    std::shared_ptr<Batch> batch;
};

void ParallelRunner::Batch::runItems() noexcept
{
    const ScopedFlushToZero flushToZero;
    for (;;)
    {
        // Between batches, and while one is being set up, the count is 0.
        const auto taken = ticket.fetch_add (1);
        // Example: ticket 5 << 32 hands out (5, 0), (5, 1) and so on; from (5, 5) on the taker
        // returns.
        const auto batchCount = static_cast<int> (taken >> 32);
        const auto index = static_cast<int> (taken & 0xffffffffu);
        if (index >= batchCount)
            return;

        try
        {
            item.load() (context.load(), index);
        }
        catch (const std::bad_alloc&)
        {
            DiagnosticTrace::instance().noteAllocationFailure (-1);
        }

        if (done.fetch_add (1) + 1 == batchCount)
            finished.signal();
    }
}

ParallelRunner::ParallelRunner (JobPool* threadPool)
    : pool (threadPool), batch (std::make_shared<Batch>())
{
}

ParallelRunner::~ParallelRunner()
{
    if (pool == nullptr)
        return;

    // removeJob returns true for a helper that is queued or not running, and the unique_ptr then
    // deletes it.
    for (auto& helper : helpers)
        if (! pool->removeJob (*helper, removeTimeoutMs))
            (void) helper.release(); // still running: deleting it would pull it from under the pool
}

void ParallelRunner::run (int count, Item item, void* context)
{
    if (count < 2 || pool == nullptr)
    {
        for (int i = 0; i < count; ++i)
            item (context, i);
        return;
    }

    // The ticket goes last: nobody takes an item of this batch before all of it is in place.
    auto& b = *batch;
    // Zeroing first makes a helper still inside runItems from the last batch see count 0 and leave
    // while the fields change.
    b.ticket.store (0);
    b.item.store (item);
    b.context.store (context);
    b.done.store (0);
    // Clears a signal left over from the previous batch.
    b.finished.reset();
    b.ticket.store (static_cast<std::uint64_t> (count) << 32);

    const auto wanted = std::min (count - 1, pool->getNumThreads());
    while ((int) helpers.size() < wanted)
        helpers.push_back (std::make_unique<Helper> (batch));

    // A helper still queued from before will run this batch when it starts, so only helpers out of
    // the pool are queued again.
    for (int i = 0; i < wanted; ++i)
        if (! pool->contains (*helpers[(std::size_t) i]))
            pool->addJob (*helpers[(std::size_t) i]);

    b.runItems();
    // Waits on done itself rather than on a single wake of the event.
    while (b.done.load() < count)
        b.finished.wait (-1);
}
} // namespace zarn
