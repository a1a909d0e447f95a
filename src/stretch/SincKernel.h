#pragma once

#include <cstdint>
#include <vector>

namespace zarn
{
/** The band-limited interpolation filter for changing a loop's sample rate: a table of
    Blackman-windowed sinc filters, one row per fractional position between two input samples.
    The cutoff follows the step, so that going down in rate does not alias.

    The table is built once for one step (about 0.6 MB when going up in rate, more going down)
    and only read afterwards: build it on the worker, never on the audio thread. Reading is
    pure and thread-safe. */
class SincKernel final
{
public:
    /** Rows per input sample: row p holds the filter for a fractional offset of p / phases.
        One more row (phases + 1 in all) lets the last phase interpolate towards the next sample. */
    static constexpr int phases = 2048;

    /** Passband edge as a fraction of the input's Nyquist frequency when going up in rate;
        going down, it shrinks with the step. */
    static constexpr double passband = 0.92;

    /** Taps on each side of the centre at a cutoff of one Nyquist. */
    static constexpr double zeroCrossings = 32.0;

    /** The table for a step of input samples per output sample (above 1 when the rate goes
        down). Allocates; a step that is not a positive finite number counts as 1. */
    explicit SincKernel (double step);

    [[nodiscard]] double cutoff() const noexcept { return cutoffFraction; }
    [[nodiscard]] int halfTaps() const noexcept { return half; }
    [[nodiscard]] int taps() const noexcept { return 2 * half; }

    /** Row p (0 … phases) of taps() values; tap j weighs input sample m - halfTaps + 1 + j for
        an output that lies p / phases past input sample m. Each row sums to 1. */
    [[nodiscard]] const float* row (int p) const noexcept { return table.data() + static_cast<std::size_t> (p) * static_cast<std::size_t> (taps()); }

    /** The filtered value at input position m + (phase + fraction) / phases from the taps()
        input samples that start at window (sample m - halfTaps + 1): the dot products of rows
        phase and phase + 1, blended linearly by fraction. */
    [[nodiscard]] float apply (const float* window, int phase, float fraction) const noexcept;

private:
    double cutoffFraction = passband;
    int half = 1;
    std::vector<float> table;
};

/** Resamples one channel: output sample i stands at input position i × step. Input positions
    before the first sample read the first sample and those after the last read the last (the
    ends are held). With no input nothing is written. Builds a kernel for the step; allocates,
    never on the audio thread. */
void sincResample (const float* input, std::int64_t inputCount, float* output, std::int64_t outputCount, double step);

/** The same with a kernel built beforehand (for several channels at one step). */
void sincResample (const SincKernel& kernel, const float* input, std::int64_t inputCount, float* output, std::int64_t outputCount, double step);

/** Resamples a loop of inputCount samples to outputCount samples (step inputCount / outputCount,
    the kernel's): input positions wrap around the loop. With no input the output is silent.
    Allocates a little scratch; never on the audio thread. */
void sincResampleLoop (const SincKernel& kernel, const float* input, std::int64_t inputCount, float* output, std::int64_t outputCount);
} // namespace zarn
