#pragma once

#include <fftw3.h>

namespace zarn
{
/** Real-input FFT of one fixed size N (a power of two, at least 32).

    The spectrum has N/2 + 1 bins. The plain interface presents it as separate real and
    imaginary arrays; the forward transform is unnormalised (e^-2πikn/N) and the inverse is
    scaled by 1/N, so inverse (forward (x)) == x. The DC and Nyquist bins carry no imaginary
    part: forward writes 0 there and inverse ignores what it is given.

    The phase vocoder's hot path uses the interleaved interface instead (re, im pairs of N/2 + 1
    bins) on buffers from AlignedBuffer, which avoids every copy.

    Construction and destruction take the process-wide planner lock (the FFT library's planner
    is not thread-safe): never construct or destroy one on the audio thread. The transforms
    themselves take no lock, never allocate and may run on any thread, one call at a time per
    object. */
class RealFft final
{
public:
    /** Plans the transforms. Not on the audio thread. Throws std::invalid_argument for an odd
        size or one below 2, std::bad_alloc when memory or a plan cannot be had. */
    explicit RealFft (int size);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    [[nodiscard]] int size() const noexcept { return fftSize; }

    /** N input samples → N/2 + 1 real parts and N/2 + 1 imaginary parts. Unnormalised. */
    void forward (const float* input, float* re, float* im) noexcept;

    /** N/2 + 1 real and imaginary parts → N samples, scaled by 1/N. The inputs are not changed. */
    void inverse (const float* re, const float* im, float* output) noexcept;

    /** N input samples → N/2 + 1 interleaved complex bins (N + 2 floats). Unnormalised. */
    void forwardInterleaved (const float* input, float* spectrum) noexcept;

    /** N/2 + 1 interleaved complex bins → N samples, NOT scaled (N times the true inverse).
        The spectrum is used as scratch and holds garbage afterwards. */
    void inverseInterleaved (float* spectrum, float* output) noexcept;

    /** Number of planner-lock holders that ran at once, highest seen (1 when the lock works).
        For tests. */
    static int maximumConcurrentPlanners() noexcept;

private:
    int fftSize = 0;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;
    float* timeBuffer = nullptr;     // N floats
    float* spectrumBuffer = nullptr; // N + 2 floats

    void release() noexcept;
};
} // namespace zarn
