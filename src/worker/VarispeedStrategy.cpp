/*
 * Implements the re-stretch strategy with empty bodies. Preparing, rendering, cancelling and
 * resetting do nothing, and play copies the incoming left and right samples to the outputs
 * unchanged.
 */
#include "worker/VarispeedStrategy.h"

namespace zarn
{
void VarispeedStrategy::prepareTape (int, double) {}

void VarispeedStrategy::render (int, TapeStore&, Tape&, const BlockClock*, double) {}

void VarispeedStrategy::play (int, TapeStore&, const StretchPlayInput&, bool,
                              float left, float right, float* outLeft, float* outRight) noexcept
{
    *outLeft = left;
    *outRight = right;
}

void VarispeedStrategy::cancel (int, TapeStore&) {}

void VarispeedStrategy::resetTape (int, TapeStore&, double, double) {}
} // namespace zarn
