#include "worker/TimeStretchStrategy.h"

namespace zarn
{
namespace
{
bool isTapeIndex (int tape) noexcept
{
    return tape >= 0 && tape < numTapes;
}
} // namespace

void TimeStretchStrategy::prepareTape (int tape, double sampleRate)
{
    if (! isTapeIndex (tape))
        return;
    auto& s = stream (tape);
    s.reset();
    s.setFadeLength (sampleRate);
}

void TimeStretchStrategy::render (int, TapeStore&, Tape&, const BlockClock*, double)
{
}

void TimeStretchStrategy::play (int tape, TapeStore&, const StretchPlayInput& input, bool switchAllowed,
                                float left, float right, float* outLeft, float* outRight) noexcept
{
    if (isTapeIndex (tape))
        stream (tape).play (tape, input, switchAllowed, left, right, outLeft, outRight);
}

void TimeStretchStrategy::cancel (int tape, TapeStore&)
{
    if (isTapeIndex (tape))
        stream (tape).idle.store (1, std::memory_order_release);
}

void TimeStretchStrategy::resetTape (int tape, TapeStore&, double, double sampleRate)
{
    prepareTape (tape, sampleRate);
}

bool TimeStretchStrategy::needsRender (int, TapeStore&, double)
{
    return false;
}

void TimeStretchStrategy::fillCache (int, StretchStream&, TapeStore&, int, double)
{
}
} // namespace zarn
