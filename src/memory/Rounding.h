#pragma once

#include <cmath>
#include <cstdint>

namespace zarn
{
/** std::floor, std::ceil, std::round and std::llround with the same result for every input (the
    sign of a zero included), without their library calls: the x86-64 baseline has no rounding
    instruction, and the calls cost more than the rest of the arithmetic of a frame that the
    render or the live pass handles sample by sample. Each works on the truncation towards zero,
    which a conversion to a 64-bit integer gives exactly for every double below 2^52; larger ones
    are whole already. */
namespace rounding
{
constexpr double allWhole = 4503599627370496.0; // 2^52: every double this large is whole
} // namespace rounding

/** std::floor (x). */
[[nodiscard]] inline double floorOf (double x) noexcept
{
    if (! (std::abs (x) < rounding::allWhole))
        return x; // whole already, infinite or NaN
    auto whole = (double) (std::int64_t) x;
    if (whole > x)
        whole -= 1.0;
    return std::copysign (whole, x);
}

/** std::ceil (x). */
[[nodiscard]] inline double ceilOf (double x) noexcept
{
    return -floorOf (-x);
}

/** std::round (x): halves away from zero. */
[[nodiscard]] inline double roundOf (double x) noexcept
{
    if (! (std::abs (x) < rounding::allWhole))
        return x;
    auto whole = (double) (std::int64_t) x;
    const auto fraction = x - whole; // exact: both lie within one unit of each other
    if (fraction >= 0.5)
        whole += 1.0;
    else if (fraction <= -0.5)
        whole -= 1.0;
    return std::copysign (whole, x);
}

/** std::llround (x), for x within the range of long long. */
[[nodiscard]] inline long long llroundOf (double x) noexcept
{
    return (long long) roundOf (x);
}
} // namespace zarn
