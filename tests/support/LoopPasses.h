#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace looprig
{
/** Largest difference between the output kept by host sample and expected over [from, to),
    leaving out those samples within skipHead of the start or skipTail of the end of a pass of a
    loop of period samples that starts at sample loopStart (fades and the seam crossfade). */
template <typename Expected>
[[nodiscard]] float worstError (const std::vector<float>& output, std::int64_t from, std::int64_t to, std::int64_t loopStart,
                                std::int64_t period, std::int64_t skipHead, std::int64_t skipTail, Expected expected)
{
    float worst = 0.0f;
    for (auto s = from; s < to; ++s)
    {
        const auto inLoop = ((s - loopStart) % period + period) % period;
        if (inLoop < skipHead || inLoop >= period - skipTail)
            continue;
        worst = std::max (worst, std::abs (output[(std::size_t) s] - expected (s)));
    }
    return worst;
}
} // namespace looprig
