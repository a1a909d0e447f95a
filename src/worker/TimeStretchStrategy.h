#pragma once

#include "core/TapeRecords.h"
#include "worker/RestretchStrategy.h"

#include <array>

namespace zarn
{
/** The strategy that keeps a loop at its pitch after a tempo change by streaming it re-rendered
    ahead of the play head, one StretchStream per tape. The audio side (play and the playback
    render's hand-shake) is here; what fills the streams is the background render.

    The cached strategy derives from it and shares its play unchanged. */
class TimeStretchStrategy : public RestretchStrategy
{
public:
    /** Sets the tape's crossfade length from the rate and returns it to nothing rendered. */
    void prepareTape (int tape, double sampleRate) override;

    /** Renders nothing yet: the streams stay inactive, so play leaves the tapes as they are. */
    void render (int tape, TapeStore& store, Tape& tapeRecord, const BlockClock* clock, double sampleRate) override;

    /** Audio thread: the tape's stream decides what is heard. */
    void play (int tape, TapeStore& store, const StretchPlayInput& input, bool switchAllowed,
               float left, float right, float* outLeft, float* outRight) noexcept override;

    /** Marks the tape's stream idle: the next play drops what it holds. */
    void cancel (int tape, TapeStore& store) override;

    /** The tape goes back to nothing rendered. */
    void resetTape (int tape, TapeStore& store, double ratio, double sampleRate) override;

    /** Whether the tape's layers need rendering at that tempo. */
    virtual bool needsRender (int tape, TapeStore& store, double samplesPerBeat);

    /** Called after each rendered chunk; keeps nothing here. */
    virtual void fillCache (int tape, StretchStream& stream, TapeStore& store, int frames, double samplesPerBeat);

    /** The tape's stream, for the playback render's hand-shake. Tape index 0..3. */
    [[nodiscard]] StretchStream& stream (int tape) noexcept { return streams[(std::size_t) tape]; }

private:
    std::array<StretchStream, numTapes> streams;
};

/** The time-stretch strategy that, once the tempo has been steady for a while, keeps a whole
    re-rendered loop as a layer so that nothing renders any more. */
class TimeStretchCacheStrategy final : public TimeStretchStrategy
{
};
} // namespace zarn
