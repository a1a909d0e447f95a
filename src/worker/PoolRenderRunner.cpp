#include "worker/PoolRenderRunner.h"

namespace zarn
{
namespace
{
/** One tape's runner: the render's batches go to a ParallelRunner of its own. */
class PoolRenderRunner final : public RenderRunner
{
public:
    explicit PoolRenderRunner (JobPool& pool) : runner (&pool) {}

    void run (int count, Item item, void* context) override { runner.run (count, item, context); }

private:
    ParallelRunner runner;
};
} // namespace

std::unique_ptr<RenderRunner> PoolRenderRunners::makeRunner()
{
    return std::make_unique<PoolRenderRunner> (pool);
}
} // namespace zarn
