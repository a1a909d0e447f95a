#pragma once

#include "memory/LayerAudio.h"
#include "stretch/Stretcher.h"
#include "worker/RestretchStrategy.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zarn
{
/** Runs one batch of work items side by side and returns when every item has returned. The
    time-stretch render hands each chunk's jobs to one, so several layers stretch at once on
    the worker's pool; the render's own code needs no thread pool of its own, and a render
    without one runs the items in order on the service thread.

    Threads: run is called by one thread at a time (the tape's service job). */
class RenderRunner
{
public:
    using Item = void (*) (void* context, int index);

    virtual ~RenderRunner() = default;

    /** Calls item (context, i) once for every i in [0, count). */
    virtual void run (int count, Item item, void* context) = 0;
};

/** Where a tape's RenderRunner comes from: the worker's pool. The strategy makes one runner per
    tape, at the first chunk it renders, and drops it in stopRunners. */
class RenderPool
{
public:
    virtual ~RenderPool() = default;

    /** Service job. Allocates. */
    [[nodiscard]] virtual std::unique_ptr<RenderRunner> makeRunner() = 0;
};

/** One layer's stretched stream: the layer's audio played through its own Stretcher at the
    ratio the drift control sets before each chunk. Touched by one thread per chunk. */
struct RenderJob final
{
    /** Frames rendered per chunk at most; bounds every scratch buffer. */
    static constexpr int chunkFrames = 1024;

    std::int64_t layerId = 0;
    std::int32_t generation = 0;          // the layer's audio generation when the job was made
    std::shared_ptr<LayerAudio> audio;    // keeps the samples the stretcher reads alive
    std::int64_t length = 1;              // layer length in samples
    double sourceSpb = 0.0;               // the layer's samples per beat
    Stretcher stretcher;                  // source: the layer's two channels, looping
    double ratio = 1.0;                   // source samples per output sample for the next chunk; negative: backwards
    double chunkStart = 0.0;              // the stretcher's source position when the last chunk began
    std::vector<float> left, right;       // the last chunk's output, chunkFrames each
    std::unique_ptr<RenderJob> fadingOut; // the job this one replaces, faded out over its first frames
    std::int32_t fadeRemaining = 0;
    std::int32_t fadeLength = 1;

    /** Whether this job still renders exactly that layer's audio. */
    [[nodiscard]] bool renders (std::int64_t id, std::int32_t audioGeneration, const LayerAudio* layerAudio, std::int64_t layerLength) const noexcept
    {
        return layerId == id && generation == audioGeneration && audio.get() == layerAudio && length == layerLength;
    }
};

/** An onset analysis kept for a layer across renders and renditions. */
struct KeptAnalysis
{
    std::int64_t layerId = 0;
    std::shared_ptr<const Analysis> analysis;
};

/** Everything the time-stretch strategy keeps for one tape: the stream the audio thread plays
    (ring, flags, play state and published position live in StretchStream) and the render's side,
    which only the tape's service job touches, apart from the atomics the window and the offline
    wait read. */
struct StretchTapeState final
{
    StretchStream stream;

    // Service job only.
    std::vector<std::unique_ptr<RenderJob>> jobs; // one per layer being rendered
    std::vector<KeptAnalysis> analyses;           // pruned to the store's layers at each render
    std::unique_ptr<RenderRunner> runner;         // made at the first chunk
    double lastStatusMs = 0.0;
    std::int64_t lastStatusJobCount = 0;
    double freshSinceMs = 0.0;       // when the current drift was first seen; 0 = none
    double reversePivot = 0.0;       // beat the reversed tape mirrors about
    double anchorBeat = 0.0;         // heard beat at which a new rendition's first job was placed
    std::int64_t anchorWritten = -1; // ... and the written count then; -1 = none
    double renderSpb = 0.0;          // samples per beat the jobs render for
    double maxDrift = 0.0;           // the largest job drift at the last render, output samples
    std::int32_t resyncCount = 0;    // hard drift corrections (jumps and retargets)
    double lastRetargetMs = 0.0;     // time of the last drift-triggered retarget
    std::vector<StretchFrame> mix;   // chunk scratch: the jobs summed, with their loop phase

    // Service job writes; the window and the offline wait read.
    std::atomic<std::int32_t> lead { 0 }; // frames ahead of the tape after the last render
    std::atomic<std::int32_t> jobCount { 0 };
    std::atomic<double> stretchRatio { 1.0 }; // samples per beat now / the first job's source samples per beat
    std::atomic<double> sourceSpb { 0.0 };
};
} // namespace zarn
