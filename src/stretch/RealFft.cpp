/*
 * Wraps single-precision FFTW plans for one real transform size, with time and spectrum buffers
 * from the library's allocator so that they carry its SIMD alignment. Construction and destruction
 * run inside a PlannerSection, which puts every planner call in the process behind one static
 * mutex and records the most holders ever seen at once. The interleaved transforms run the stored
 * plans straight on the caller's arrays when their alignment allows, and otherwise copy through
 * the owned buffers. The split transforms always copy through them.
 */
#include "stretch/RealFft.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace zarn
{
namespace
{
/** The FFT library's planner keeps global state: every plan creation and destruction in the
    process goes through this one lock. */
std::mutex& plannerLock()
{
    // A function-local static is created on first use, so the lock exists even for a RealFft built
    // during another module's static initialisation.
    static std::mutex lock;
    return lock;
}

// Current and highest overlapping holder counts, kept only so tests can check that planning is
// serialised.
std::atomic<int> plannersInside { 0 };
std::atomic<int> mostPlannersInside { 0 };

/** Holds the planner lock and tracks how many holders overlap (never more than one). */
class PlannerSection final
{
public:
    PlannerSection()
        : guard (plannerLock())
    {
        // fetch_add returns the old count, so adding one gives the count that includes this
        // holder. compare_exchange_weak reloads seen when it fails, so the loop retries until the
        // recorded maximum is at least inside. For example, seen 1 and inside 1 exits at once.
        const int inside = plannersInside.fetch_add (1) + 1;
        int seen = mostPlannersInside.load();
        while (inside > seen && ! mostPlannersInside.compare_exchange_weak (seen, inside))
        {
        }
    }

    // The count drops before the guard member unlocks the mutex, because members are destroyed
    // after the destructor body. A later holder therefore never sees this one still counted.
    ~PlannerSection() { plannersInside.fetch_sub (1); }

private:
    std::lock_guard<std::mutex> guard;
};

/** The library requires arrays handed to a planned transform to share the planned arrays'
    alignment; ours were planned on aligned buffers. */
bool alignedLikePlan (const float* pointer) noexcept
{
    // fftwf_alignment_of gives an address's offset within the library's SIMD alignment. Offset 0
    // matches the fftwf_malloc buffers that the plans were made on.
    return fftwf_alignment_of (const_cast<float*> (pointer)) == 0;
}
} // namespace

RealFft::RealFft (int size)
    : fftSize (size)
{
    if (size < 2 || size % 2 != 0)
        throw std::invalid_argument ("RealFft needs an even size of at least 2");

    // Held for the whole constructor, including release on the failure path, because destroying a
    // plan also needs the planner lock.
    const PlannerSection section;

    timeBuffer = static_cast<float*> (fftwf_malloc (sizeof (float) * static_cast<std::size_t> (size)));
    spectrumBuffer = static_cast<float*> (fftwf_malloc (sizeof (float) * static_cast<std::size_t> (size + 2)));
    // If either allocation failed, no plan is made. The null plans then send control to the
    // release-and-throw branch below.
    if (timeBuffer != nullptr && spectrumBuffer != nullptr)
    {
        std::fill (timeBuffer, timeBuffer + size, 0.0f);
        std::fill (spectrumBuffer, spectrumBuffer + size + 2, 0.0f);
        auto* complexBins = reinterpret_cast<fftwf_complex*> (spectrumBuffer);
        forwardPlan = fftwf_plan_dft_r2c_1d (size, timeBuffer, complexBins, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d (size, complexBins, timeBuffer, FFTW_ESTIMATE);
    }

    if (forwardPlan == nullptr || inversePlan == nullptr)
    {
        release();
        throw std::bad_alloc();
    }
}

RealFft::~RealFft()
{
    const PlannerSection section;
    release();
}

void RealFft::release() noexcept
{
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (forwardPlan);
    if (inversePlan != nullptr)
        fftwf_destroy_plan (inversePlan);
    fftwf_free (timeBuffer);
    fftwf_free (spectrumBuffer);
    forwardPlan = inversePlan = nullptr;
    timeBuffer = spectrumBuffer = nullptr;
}

void RealFft::forwardInterleaved (const float* input, float* spectrum) noexcept
{
    // A new-array execute must keep the plan's out-of-place layout. An input that aliases the
    // output is therefore copied into timeBuffer as well.
    const bool inputReady = alignedLikePlan (input) && input != spectrum;
    const bool outputReady = alignedLikePlan (spectrum);

    const float* source = input;
    if (! inputReady)
    {
        std::memcpy (timeBuffer, input, sizeof (float) * static_cast<std::size_t> (fftSize));
        source = timeBuffer;
    }

    float* target = outputReady ? spectrum : spectrumBuffer;
    fftwf_execute_dft_r2c (forwardPlan, const_cast<float*> (source),
                           reinterpret_cast<fftwf_complex*> (target));

    if (! outputReady)
        std::memcpy (spectrum, spectrumBuffer, sizeof (float) * static_cast<std::size_t> (fftSize + 2));
}

void RealFft::inverseInterleaved (float* spectrum, float* output) noexcept
{
    const bool inputReady = alignedLikePlan (spectrum) && spectrum != output;
    const bool outputReady = alignedLikePlan (output);

    float* source = spectrum;
    if (! inputReady)
    {
        std::memcpy (spectrumBuffer, spectrum, sizeof (float) * static_cast<std::size_t> (fftSize + 2));
        source = spectrumBuffer;
    }

    float* target = outputReady ? output : timeBuffer;
    // The complex-to-real transform overwrites its input. An aligned, unaliased spectrum is
    // clobbered in place; otherwise only spectrumBuffer is.
    fftwf_execute_dft_c2r (inversePlan, reinterpret_cast<fftwf_complex*> (source), target);

    if (! outputReady)
        std::memcpy (output, timeBuffer, sizeof (float) * static_cast<std::size_t> (fftSize));
}

void RealFft::forward (const float* input, float* re, float* im) noexcept
{
    std::memcpy (timeBuffer, input, sizeof (float) * static_cast<std::size_t> (fftSize));
    fftwf_execute_dft_r2c (forwardPlan, timeBuffer, reinterpret_cast<fftwf_complex*> (spectrumBuffer));

    const int bins = fftSize / 2 + 1;
    for (int k = 0; k < bins; ++k)
    {
        re[k] = spectrumBuffer[2 * k];
        im[k] = spectrumBuffer[2 * k + 1];
    }
    // The imaginary parts at DC and Nyquist of a real input are zero in exact arithmetic. This
    // clears their rounding residue.
    im[0] = 0.0f;
    im[bins - 1] = 0.0f;
}

void RealFft::inverse (const float* re, const float* im, float* output) noexcept
{
    // 1/N is a power of two: scaling before the transform is exact.
    const float scale = 1.0f / static_cast<float> (fftSize);
    const int bins = fftSize / 2 + 1;
    for (int k = 0; k < bins; ++k)
    {
        spectrumBuffer[2 * k] = re[k] * scale;
        spectrumBuffer[2 * k + 1] = im[k] * scale;
    }
    // Slots 1 and 2·bins − 1 are the imaginary parts of DC and Nyquist. Zeroing them makes the
    // output ignore whatever the caller put there.
    spectrumBuffer[1] = 0.0f;
    spectrumBuffer[2 * bins - 1] = 0.0f;

    fftwf_execute_dft_c2r (inversePlan, reinterpret_cast<fftwf_complex*> (spectrumBuffer), timeBuffer);
    std::memcpy (output, timeBuffer, sizeof (float) * static_cast<std::size_t> (fftSize));
}

int RealFft::maximumConcurrentPlanners() noexcept
{
    return mostPlannersInside.load();
}
} // namespace zarn
