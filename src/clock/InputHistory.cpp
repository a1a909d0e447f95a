/*
 * Manages the two recording arrays for the input history. Arrays are allocated and freed through
 * the platform's zeroed-block calls, and swapArrays exchanges them with another history. Each
 * change drops the atomic published length to 0 first and publishes the new capacity afterwards.
 */
#include "clock/InputHistory.h"

#include "platform/Platform.h"

#include <utility>

namespace
{
std::size_t bytesFor (std::int64_t samples) noexcept
{
    // Byte size of one channel array. For example, 48000 samples need 48000 × sizeof (float)
    // bytes.
    return static_cast<std::size_t> (samples) * sizeof (float);
}
} // namespace

InputHistory::~InputHistory()
{
    release();
}

bool InputHistory::allocate (double seconds, double sampleRate)
{
    // Releasing first means a failed or too-short request leaves no arrays and a length of 0, not
    // the previous arrays.
    releaseArrays();

    // The product is truncated. For example, 2.5 s at 48000 Hz gives 120000 samples, while 0.00002
    // s gives 0, which returns true with no arrays.
    const auto samples = static_cast<std::int64_t> (seconds * sampleRate);
    if (samples <= 1)
        return true;

    auto* l = static_cast<float*> (zarn::platform::allocateZeroed (bytesFor (samples)));
    auto* r = static_cast<float*> (zarn::platform::allocateZeroed (bytesFor (samples)));
    if (l == nullptr || r == nullptr)
    {
        zarn::platform::releaseBlock (l, bytesFor (samples));
        zarn::platform::releaseBlock (r, bytesFor (samples));
        return false;
    }

    // Fresh pages are only mapped on first write. Writing one word of each page here keeps the
    // audio thread from taking those faults as it records into the buffer the first time round.
    constexpr std::int64_t floatsPerPage = 4096 / (std::int64_t) sizeof (float);
    // With 4-byte floats the step is 1024, so 120000 samples take 118 writes per channel, at
    // indices 0, 1024, … 119808.
    for (std::int64_t i = 0; i < samples; i += floatsPerPage)
    {
        l[i] = 0.0f;
        r[i] = 0.0f;
    }

    channels[0] = l;
    channels[1] = r;
    capacity = samples;
    // The length goes out only after both pointers and the capacity are set.
    publishedLength.exchange (samples);
    return true;
}

void InputHistory::release() noexcept
{
    releaseArrays();
    beatMap.release();
}

void InputHistory::swapArrays (InputHistory& other) noexcept
{
    publishedLength.exchange (0);
    other.publishedLength.exchange (0);
    std::swap (channels, other.channels);
    std::swap (capacity, other.capacity);
    publishedLength.exchange (capacity);
    other.publishedLength.exchange (other.capacity);
}

void InputHistory::releaseArrays() noexcept
{
    publishedLength.exchange (0);
    // The byte count comes from the current capacity, so capacity is zeroed only after both blocks
    // are freed.
    zarn::platform::releaseBlock (channels[0], bytesFor (capacity));
    zarn::platform::releaseBlock (channels[1], bytesFor (capacity));
    channels[0] = channels[1] = nullptr;
    capacity = 0;
}
