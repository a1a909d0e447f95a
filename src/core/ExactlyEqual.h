#pragma once

#include <type_traits>

namespace zarn
{
/** Whether two floating-point values are the same number, as == says (0 and -0 are, a NaN is
    never): for a value that is meant to come back exactly, such as a target set again, where a
    tolerance would be wrong. Writing it so says the comparison is meant; a plain == on floats
    is a warning in this build. Code that has JUCE uses juce::exactlyEqual, which is the same. */
template <typename Float>
[[nodiscard]] constexpr bool exactlyEqual (Float a, Float b) noexcept
{
    static_assert (std::is_floating_point_v<Float>);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"
#endif
    return a == b;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
} // namespace zarn
