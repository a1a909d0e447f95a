#pragma once

#include "core/TapeRecords.h"
#include "worker/RestretchStrategy.h"
#include "worker/StretchTapeState.h"

#include <array>

namespace zarn
{
/** The strategy that keeps a loop at its pitch after a tempo change: on each service of the tape
    its render streams the loop, stretched to the current samples per beat, ahead of the play head
    into the tape's StretchStream; on the audio thread play crossfades from the tape's normal
    playback to that stream once it is far enough ahead. Every layer of the tape is stretched by
    its own RenderJob; the jobs of a chunk run side by side on the worker's pool. Each render
    compares every job's position with where the tape is heard and corrects its speed in small
    steps, jumps, or starts the rendition over.

    Beats here are beats as heard: mirrored about the reverse pivot while the tape plays
    backwards, so they always run the way the stream does.

    Threads: render, cancel and the mode-change reset in the tape's service job (one at a time per
    tape); prepareTape, resetTape, setBlockSize and stopRunners on the message thread with the
    worker stopped; play on the audio thread. The cached strategy derives from it and shares its
    play unchanged. */
class TimeStretchStrategy : public RestretchStrategy
{
public:
    /** Milliseconds of a monotonic clock. */
    using Clock = double (*)() noexcept;

    // Chunk length, lead and tolerances; every duration is in seconds of output.
    static constexpr double keyTolerance = 5.0e-4;        // layers this close to the tempo need no stretch
    static constexpr double minimumRenderBlock = 16384.0; // frames: the ring holds 4 of these at least
    static constexpr double ringSeconds = 0.25;           // ... and a quarter second at least
    static constexpr double leadSeconds = 0.05;           // target lead: 50 ms plus one block ...
    static constexpr double minimumLeadSeconds = 0.1;     // ... and never under 100 ms
    static constexpr double leadMarginSeconds = 0.02;     // a new rendition is ready 20 ms plus a block ahead
    static constexpr double mismatchSeconds = 0.005;      // queued frames this far off the new tempo are dropped
    static constexpr double hardDriftSeconds = 0.25;      // a drift beyond this jumps or starts over
    static constexpr double jumpWindowMs = 1000.0;        // a second hard drift this soon jumps instead
    static constexpr double correctionSeconds = 0.1;      // drift is pulled in over 100 ms
    static constexpr double nearDriftThreshold = 0.00002; // seconds of drift ignored when the tempo matches
    static constexpr double driftThreshold = 0.0002;      // ... and when it does not
    static constexpr double nearCorrectionLimit = 0.002;  // largest speed change when the tempo matches
    static constexpr double correctionLimit = 0.1;        // ... and when it does not
    static constexpr double freshDriftSeconds = 0.00005;  // drift that keeps a finished rendition going
    static constexpr double freshDriftMs = 3000.0;        // ... for at most this long
    static constexpr double statusIntervalMs = 1000.0;
    static constexpr double jobFadeSeconds = 0.02; // a job that replaces another fades it out over 20 ms
    static constexpr double shortestLoopBeats = 1.0e-6;

    TimeStretchStrategy();
    ~TimeStretchStrategy() override;

    /** Message thread, worker stopped: the tape goes back to nothing rendered at that rate. */
    void prepareTape (int tape, double sampleRate) override;

    /** Service job: streams the tape's loop at the clock's tempo (see the class comment). */
    void render (int tape, TapeStore& store, Tape& tapeRecord, const BlockClock* clock, double sampleRate) override;

    /** Audio thread: the tape's stream decides what is heard. */
    void play (int tape, TapeStore& store, const StretchPlayInput& input, bool switchAllowed,
               float left, float right, float* outLeft, float* outRight) noexcept override;

    /** Service job or message thread: drops the tape's jobs and marks its stream idle; the next
        play drops what the ring holds. */
    void cancel (int tape, TapeStore& store) override;

    /** The tape goes back to nothing rendered at the new rate. */
    void resetTape (int tape, TapeStore& store, double ratio, double sampleRate) override;

    /** Service job, from render: whether the tape's layers need rendering at that tempo. */
    virtual bool needsRender (int tape, TapeStore& store, double samplesPerBeat);

    /** Whether render would leave the tape and its store as they are at this tempo: the tape
        plays its one layer at the layer's own tempo with its offsets at rest, its stream is made
        and waits for nothing, and whatever render publishes is published already. The worker's
        pass asks, holding the tape, before it hands the tape a service. */
    [[nodiscard]] bool restsAt (int tape, const TapeStore& store, double samplesPerBeat) const noexcept;

    /** Service job, from render, after each rendered chunk (the jobs' buffers hold it and the
        stream has not received it yet); keeps nothing here. */
    virtual void fillCache (int tape, StretchTapeState& state, TapeStore& store, int frames, double samplesPerBeat);

    /** Message thread, worker stopped: a render block of max (n, 16384) frames; a change
        returns every tape to nothing rendered (keeping its fades). */
    void setBlockSize (int n);

    /** Message thread, whenever the worker stops its pool: every tape's runner goes, waiting for
        its pool jobs. */
    void stopRunners();

    /** Message thread, worker stopped: where render runners come from; null renders every chunk
        on the service thread. The pool must outlive the strategy's runners (stopRunners). */
    void setRenderPool (RenderPool* renderPool) noexcept { pool = renderPool; }

    /** Message thread, worker stopped: replaces the clock the drift control and the capture
        timing read (tests step it by hand). */
    void setClock (Clock clock) noexcept { nowMs = clock; }

    /** The tape's stream, for the playback render's hand-shake. Tape index 0..3. */
    [[nodiscard]] StretchStream& stream (int tape) noexcept { return states[(std::size_t) tape].stream; }

    /** The tape's whole state. Only the tape's service job may change it. */
    [[nodiscard]] StretchTapeState& tapeState (int tape) noexcept { return states[(std::size_t) tape]; }

    /** Samples per beat at the clock's tempo: rate × 60 / tempo, tempo capped at 999, one beat a
        minute below 1 BPM. */
    [[nodiscard]] static double samplesPerBeatOf (const BlockClock& clock, double sampleRate) noexcept;

    /** Whether the store says the tape plays backwards. */
    [[nodiscard]] static bool isReversed (const TapeStore& store) noexcept;

    /** Where the tape is heard now, in beats as heard. */
    [[nodiscard]] static double heardBeat (const TapeStore& store) noexcept;

    /** Frames the playback render has handed the store for this tape so far. */
    [[nodiscard]] static std::int64_t frameCounter (const TapeStore& store) noexcept;

    /** The loop phase, 0..1, at which the next frame written to the tape's stream will be heard,
        from the position play published; false when none is published. */
    [[nodiscard]] static bool nextWrittenPhase (const StretchTapeState& state, const TapeStore& store, double samplesPerBeat,
                                                double& phase) noexcept;

protected:
    [[nodiscard]] double now() const noexcept { return nowMs(); }

    /** The first layer's samples per beat, for the traces. */
    [[nodiscard]] static double firstLayerSpb (const TapeStore& store) noexcept;

    /** Drops the tape's jobs and rendition: not ready, idle (play drops the ring), nothing
        published or anchored. Writes trace 23 with the reason when there was something to drop. */
    void dropRendition (int tape, TapeStore& store, double reason, double samplesPerBeat) noexcept;

    Clock nowMs;

private:
    void resetState (int tape, double sampleRate, bool keepFades) noexcept;
    bool ratioChangeFresh (StretchTapeState& state, const TapeStore& store, double sampleRate) noexcept;
    void finishJobs (int tape, TapeStore& store, double samplesPerBeat) noexcept;
    [[nodiscard]] bool makeStretcher (StretchTapeState& state, const TapeStore& store, double sampleRate);
    void updateJobs (StretchTapeState& state, TapeStore& store, double sampleRate, bool published, double targetPhase);
    void controlDrift (int tape, StretchTapeState& state, TapeStore& store, double sampleRate, double samplesPerBeat,
                       bool published, double targetPhase) noexcept;
    void renderFrames (int tape, StretchTapeState& state, TapeStore& store, std::int64_t frames, double samplesPerBeat);
    static void renderChunk (void* context, int index) noexcept;

    std::array<StretchTapeState, numTapes> states;
    RenderPool* pool = nullptr;
    std::int32_t renderBlock = static_cast<std::int32_t> (minimumRenderBlock);
};
} // namespace zarn

// The cached strategy is this one with a capture added; users of this header see both.
#include "worker/TimeStretchCacheStrategy.h"
