#pragma once

#include "worker/TimeStretchStrategy.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zarn
{
struct Layer;

/** The default strategy: it streams a tempo change exactly like TimeStretchStrategy and, once the
    tempo has been steady for half a second, records one whole loop of that stream. The recording
    becomes the store's combined layer, which stands for every layer off the tempo: the store
    publishes it instead of them, the tape plays it as ordinary audio, and nothing renders any
    more. Back at the layers' own tempo the combined layer is dropped.

    A capture starts a little before the loop's start (the pre-roll), so that its end can be
    blended into what preceded its first frame; any change that would make the recording
    inconsistent (tempo, layers, generation, a drift correction, the stream no longer ready)
    aborts it, and the stream goes on.

    Threads as TimeStretchStrategy: render, cancel and fillCache in the tape's service job; the
    combined layer reaches the audio thread only through the store's next published table. */
class TimeStretchCacheStrategy final : public TimeStretchStrategy
{
public:
    /** The tempo must have held this long before a capture starts. */
    static constexpr double steadySeconds = 0.5;
    static constexpr double steadyMs = 500.0;
    /** A capture never starts while the stream drifts by more than 1 ms. */
    static constexpr double captureDriftSeconds = 0.001;
    /** A change of samples per beat smaller than this, relative, is no change. */
    static constexpr double tempoChangeTolerance = 1.0e-9;
    /** Feedback at or above this leaves the heard part of a capture as it is. */
    static constexpr float fullFeedback = 0.99999f;

    /** Why a capture ended without a combined layer (trace 26's second value). */
    enum class AbortReason
    {
        tempoChanged = 0,   // the tempo changed during the capture, or every layer is at the tempo again
        layersChanged = 1,  // the store's layers changed
        storeChanged = 2,   // no clock or no layers, a new generation, or the strategy was cancelled
        driftCorrected = 3, // a jump or retarget happened during the capture
        streamLost = 4,     // the stream is no longer ready or has gone idle
        noPosition = 5      // no play position was published when the capture had to start
    };

    /** One tape's capture. Service job only; reset with `= {}` (lastSpb, spbChangedMs and
        spbChangedAt restart at -1). */
    struct CacheTapeState
    {
        struct SourceLayer
        {
            std::int64_t id = 0;
            std::int32_t audioGeneration = 0;
        };

        bool capturing = false;
        bool full = false;
        std::int64_t loopFrames = 0;      // L: the capture's length
        std::int64_t prerollFrames = 0;   // P: frames recorded before the loop's start, for the seam
        std::int64_t filled = 0;          // frames captured so far, pre-roll first (0 .. L + P)
        std::int64_t filledAtWritten = 0; // the stream's written count just after the last captured frame
        double captureSpb = -1.0;
        std::int32_t captureGeneration = 0;
        std::int32_t captureResyncCount = 0;
        std::vector<SourceLayer> sourceLayers; // the store's layers when the capture began
        std::vector<std::int64_t> sourceIds;   // the layers the capture stands for (off its tempo)
        std::shared_ptr<LayerAudio> capture;   // two channels of L samples
        std::vector<float> prerollLeft, prerollRight;
        double lastSpb = -1.0;          // samples per beat at the last render
        double spbChangedMs = -1.0;     // when it last changed
        std::int64_t spbChangedAt = -1; // the store's frame counter then
    };

    void prepareTape (int tape, double sampleRate) override;
    void resetTape (int tape, TapeStore& store, double ratio, double sampleRate) override;

    /** Service job: the inherited stream, and the capture around it. */
    void render (int tape, TapeStore& store, Tape& tapeRecord, const BlockClock* clock, double sampleRate) override;

    /** The inherited cancel, and any capture aborts. */
    void cancel (int tape, TapeStore& store) override;

    /** As the inherited one, but layers the current combined layer stands for at this tempo
        need no rendering. */
    bool needsRender (int tape, TapeStore& store, double samplesPerBeat) override;

    /** As the inherited one, and no capture runs or is to be started or ended, and no combined
        layer stands for layers at another tempo. */
    [[nodiscard]] bool restsAt (int tape, const TapeStore& store, double samplesPerBeat) const noexcept;

    /** Records the chunk just rendered into the running capture. */
    void fillCache (int tape, StretchTapeState& state, TapeStore& store, int frames, double samplesPerBeat) override;

    /** Ends the tape's capture, if one runs, with trace 26 and the reason. */
    void releaseCurrent (int tape, AbortReason reason) noexcept;

    /** Ids of the layers whose samples per beat is NOT within 0.0005 × samplesPerBeat: the
        layers off that tempo. Allocates. */
    [[nodiscard]] static std::vector<std::int64_t> layersNear (const std::vector<std::unique_ptr<Layer>>& layers, double samplesPerBeat);

    /** The tape's capture, for inspection. */
    [[nodiscard]] const CacheTapeState& cacheState (int tape) const noexcept { return caches[(std::size_t) tape]; }

private:
    [[nodiscard]] bool layersUnchanged (const CacheTapeState& cache, const TapeStore& store) const noexcept;
    [[nodiscard]] bool tempoSteady (const CacheTapeState& cache, const TapeStore& store, double sampleRate) const noexcept;
    void startCapture (int tape, TapeStore& store, double samplesPerBeat, std::vector<std::int64_t> offTempo);
    void finishCapture (int tape, TapeStore& store);

    std::array<CacheTapeState, numTapes> caches {};
};
} // namespace zarn
