#pragma once

#include "worker/ParallelRunner.h"
#include "worker/StretchTapeState.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace zarn
{
/** The worker's pool as the time-stretch strategies see it: each tape's render runner is a
    ParallelRunner over the pool, so the layers of a chunk stretch side by side.

        PoolRenderRunners runners (pool);
        strategy.setRenderPool (&runners);
        ...
        strategy.stopRunners(); // before the pool stops, and before runners goes

    Threads: makeRunner in a tape's service job. The pool must outlive every runner made. */
class PoolRenderRunners final : public RenderPool
{
public:
    explicit PoolRenderRunners (JobPool& threadPool) noexcept : pool (threadPool) {}

    [[nodiscard]] std::unique_ptr<RenderRunner> makeRunner() override;

private:
    JobPool& pool;

    JUCE_DECLARE_NON_COPYABLE (PoolRenderRunners)
};
} // namespace zarn
