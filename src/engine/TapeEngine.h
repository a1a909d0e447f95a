#pragma once

#include "clock/BlockClock.h"
#include "clock/ClockStep.h"
#include "clock/InputHistory.h"
#include "clock/LoopRetiming.h"
#include "clock/Transport.h"
#include "core/TapeRecords.h"
#include "engine/BlockBuffers.h"

#include <array>
#include <cstdint>

/** The audio callback's work on the tapes, step by step: the clock, the input history that
    Capture and the recorder cut loops from, and the output buses.

    prepare() runs on the message thread while no audio runs; process() runs on the host's audio
    thread and never allocates, locks or blocks. */
class TapeEngine final
{
public:
    static constexpr double defaultRecordingBufferSeconds = 384.0;

    TapeEngine (TapeArray& tapes, BlockClock& clock, MeterSnapshot& meter, Transport& transport);

    /** Message thread, audio stopped. Resets the clock and allocates the input history for the
        recording buffer's length. Returns false when that memory could not be had (the engine
        then keeps no history). */
    [[nodiscard]] bool prepare (double sampleRate, int maximumBlockSize);

    /** What the processor knows of the block that the engine does not. */
    struct BlockSettings
    {
        bool realtime = true; // false while the host renders offline
        bool freeRunWhenStopped = false;
        double nowMs = 0.0;
    };

    /** Audio thread. One block: the clock step, then the input history while the transport
        plays, then the outputs (silence: the input is never passed through). */
    void process (const BlockBuffers& buffers, const PlayHeadInfo& playHead, const BlockSettings& settings) noexcept;

    /** Duration of one prepared block in ms, 0 before the first prepare. */
    [[nodiscard]] double blockDurationMs() const noexcept;

    [[nodiscard]] LoopRetiming& getRetiming() noexcept { return retiming; }

private:
    void writeInputHistory (const BlockBuffers& buffers) noexcept;
    static void clearOutputs (const BlockBuffers& buffers) noexcept;

    /** Audio-thread working state, back to its defaults on every prepare. */
    struct AudioState
    {
        std::int64_t sampleCounter = 0; // input position of the next block's first sample
        double lastBlockEndBeat = 0.0;
        bool resumePending = false;     // the transport stopped; the next playing block resumes
    };

    BlockClock& clock;

    double recordingBufferSeconds = defaultRecordingBufferSeconds;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    AudioState audio;
    InputHistory inputHistory;
    LoopRetiming retiming;
    ClockStep clockStep;
};
