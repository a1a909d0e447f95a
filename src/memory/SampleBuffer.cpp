/*
 * Allocates zero-filled float storage through the platform layer and keeps two process-wide byte
 * counters in step with every allocation and release. SampleBuffer builds on these two functions.
 * It always releases with the capacity it allocated, so the counters subtract exactly what they
 * added. resize and assign allocate new storage before they give back the old, so a throw leaves
 * the buffer unchanged. resampleLoop builds a complete replacement buffer and moves it in only
 * once the resampling is done.
 */
#include "memory/SampleBuffer.h"

#include "platform/Platform.h"
#include "stretch/SincKernel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

namespace zarn
{
namespace
{
std::atomic<std::int64_t> largeBlockBytes { 0 }; // any thread adds on allocation, subtracts on release
std::atomic<std::int64_t> allSampleBytes { 0 };  // the same for storage of every size

// The largest count whose byte size still fits in size_t. Checking against it before count *
// sizeof (float) keeps that product from wrapping.
constexpr std::uint64_t maxSampleCount = std::numeric_limits<std::size_t>::max() / sizeof (float);

bool isLargeBlock (std::uint64_t bytes) noexcept
{
    // The same test runs on release with the same byte count, so a block counted as large on
    // allocation is also subtracted as large.
    return bytes >= platform::largeBlockThreshold;
}
} // namespace

float* allocateSamples (std::uint64_t count)
{
    if (count == 0)
        return nullptr;

    // Rejected here, before the multiplication below could wrap to a small byte count.
    if (count > maxSampleCount)
        throw SampleAllocationFailure();

    const auto bytes = static_cast<std::size_t> (count * sizeof (float));
    auto* storage = static_cast<float*> (platform::allocateZeroed (bytes));
    if (storage == nullptr)
        throw SampleAllocationFailure();

    // Counted only once the allocation has succeeded, so a throw leaves both counters as they
    // were.
    allSampleBytes.fetch_add (static_cast<std::int64_t> (bytes));
    if (isLargeBlock (bytes))
        largeBlockBytes.fetch_add (static_cast<std::int64_t> (bytes));

    return storage;
}

void releaseSamples (float* storage, std::uint64_t capacity) noexcept
{
    if (storage == nullptr)
        return;

    // This must be the byte count computed at allocation. Otherwise the counters drift, and the
    // large-block test may sort the block differently.
    const auto bytes = static_cast<std::size_t> (capacity * sizeof (float));
    platform::releaseBlock (storage, bytes);

    allSampleBytes.fetch_sub (static_cast<std::int64_t> (bytes));
    if (isLargeBlock (bytes))
        largeBlockBytes.fetch_sub (static_cast<std::int64_t> (bytes));
}

std::int64_t largeBlockBytesInUse() noexcept
{
    return largeBlockBytes.load();
}

std::int64_t sampleBytesInUse() noexcept
{
    return allSampleBytes.load();
}

SampleBuffer::~SampleBuffer()
{
    release();
}

// The moved-from buffer is left empty with no capacity, so its destructor frees nothing.
SampleBuffer::SampleBuffer (SampleBuffer&& other) noexcept
    : storage (std::exchange (other.storage, nullptr)),
      used (std::exchange (other.used, 0)),
      reserved (std::exchange (other.reserved, 0))
{
}

SampleBuffer& SampleBuffer::operator= (SampleBuffer&& other) noexcept
{
    // A move into itself would first release the very storage it then takes.
    if (this != &other)
    {
        // The current storage goes first, because after the exchanges only the incoming pointer is
        // left.
        release();
        storage = std::exchange (other.storage, nullptr);
        used = std::exchange (other.used, 0);
        reserved = std::exchange (other.reserved, 0);
    }
    return *this;
}

std::uint64_t SampleBuffer::grownCapacity (std::uint64_t count) const
{
    if (count > maxSampleCount)
        throw SampleAllocationFailure();

    // Grow by half at least, so repeated growth costs amortised constant time.
    const auto growth = std::min (reserved / 2, maxSampleCount - reserved);
    // With reserved 1000: count 1001 gives 1500 (growth 500), and count 5000 gives 5000. The min
    // above keeps reserved + growth at or below maxSampleCount.
    return std::max (count, reserved + growth);
}

void SampleBuffer::resize (std::uint64_t count)
{
    if (reserved < count)
    {
        // Allocated before anything changes, so a throw leaves storage, reserved and used as they
        // were.
        const auto newCapacity = grownCapacity (count);
        auto* fresh = allocateSamples (newCapacity); // zero-filled
        releaseSamples (storage, reserved);
        storage = fresh;
        reserved = newCapacity;
    }
    else if (count > 0)
    {
        // Fresh storage arrives zero-filled, so only reused storage needs clearing. Only [0,
        // count) is cleared.
        std::fill (storage, storage + count, 0.0f);
    }

    used = count;
}

void SampleBuffer::assign (const float* source, std::uint64_t count)
{
    if (reserved < count)
    {
        // The source may lie in the old storage: copy before that storage is given back.
        const auto newCapacity = grownCapacity (count);
        auto* fresh = allocateSamples (newCapacity);
        std::memcpy (fresh, source, static_cast<std::size_t> (count * sizeof (float)));
        releaseSamples (storage, reserved);
        storage = fresh;
        reserved = newCapacity;
    }
    else if (count > 0)
    {
        // memmove, not memcpy, because the source may overlap this buffer's own storage.
        std::memmove (storage, source, static_cast<std::size_t> (count * sizeof (float)));
    }

    used = count;
}

void SampleBuffer::resampleLoop (std::uint64_t newLength)
{
    // This buffer stays untouched until the final move, so a throw from resize or the kernel
    // leaves it as it was.
    SampleBuffer resampled;
    resampled.resize (newLength);

    if (used > 0 && newLength > 0)
    {
        // The kernel step is the old length over the new one. For example, 48000 samples resampled
        // to 44100 give a step of about 1.088.
        const SincKernel kernel (static_cast<double> (used) / static_cast<double> (newLength));
        sincResampleLoop (kernel, storage, static_cast<std::int64_t> (used), resampled.storage, static_cast<std::int64_t> (newLength));
    }

    *this = std::move (resampled);
}

void SampleBuffer::release() noexcept
{
    // Resetting the fields afterwards means a later release() or the destructor frees nothing a
    // second time.
    releaseSamples (storage, reserved);
    storage = nullptr;
    used = 0;
    reserved = 0;
}
} // namespace zarn
