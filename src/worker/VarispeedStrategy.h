#pragma once

#include "worker/RestretchStrategy.h"

namespace zarn
{
/** The varispeed strategy: after a tempo change the tape playback render itself plays the loop
    faster or slower, pitch following speed, so this strategy renders nothing, keeps no state
    and its play hands the tape's own playback through. */
class VarispeedStrategy final : public RestretchStrategy
{
public:
    /** Does nothing. */
    void prepareTape (int tape, double sampleRate) override;

    /** Does nothing: the playback render does the work. */
    void render (int tape, TapeStore& store, Tape& tapeRecord, const BlockClock* clock, double sampleRate) override;

    /** Audio thread. Writes left and right through unchanged. Never allocates. */
    void play (int tape, TapeStore& store, const StretchPlayInput& input, bool switchAllowed,
               float left, float right, float* outLeft, float* outRight) noexcept override;

    /** Does nothing. */
    void cancel (int tape, TapeStore& store) override;

    /** Does nothing. */
    void resetTape (int tape, TapeStore& store, double ratio, double sampleRate) override;
};
} // namespace zarn
