#pragma once

#include <cstdint>

/** Reads a loop between its samples: a cubic (Catmull-Rom) through four samples while the read
    step is about one sample per output sample or less, and a 32-tap windowed sinc whose cutoff
    follows the step when the loop is read faster, so a sped-up loop does not alias.

    The sinc and window tables are built once when the module loads, never on the audio thread.
    interpolateSample is pure: any thread, never allocates. */

/** The stereo frame at index + fraction of two channel arrays of length samples, read with a
    step of `step` samples per output sample. Indices wrap around the loop when the window would
    cross either end. */
void interpolateSample (const float* left, const float* right, std::int64_t length, std::int64_t index, double fraction,
                        double step, float& outLeft, float& outRight) noexcept;

namespace SampleInterpolation
{
/** Above this step the windowed sinc takes over from the cubic. */
static constexpr double cubicStepLimit = 1.02;

/** The tabulated sinc (sin (πx) / (πx)) and Blackman half-window (0 from x = 16 on), read with
    linear interpolation; 0 beyond the table. Exposed for tests. */
[[nodiscard]] double tabulatedSinc (double x) noexcept;
[[nodiscard]] double tabulatedWindow (double x) noexcept;
} // namespace SampleInterpolation
