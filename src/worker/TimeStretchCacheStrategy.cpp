/*
 * Extends the inherited per-tape stretch stream by recording one whole loop of it and handing that
 * recording to the store as its combined layer. Each render pass first checks whether anything has
 * invalidated a running capture, then runs the inherited render, whose renderFrames calls
 * fillCache once per chunk. After that it either finishes a full capture or, once the stream is
 * ready, settled, drift-free and steady in tempo, starts a new one. startCapture allocates the
 * buffers and snapshots the store's layers, fillCache fills the pre-roll and then the loop, and
 * finishCapture scales the part already heard, blends the seam and installs the layer.
 * releaseCurrent is the abort path, and it traces why a capture stopped.
 */
#include "worker/TimeStretchCacheStrategy.h"

#include "clock/BlockClock.h"
#include "core/DiagnosticTrace.h"
#include "memory/TapeStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace zarn
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double silentSeam = 1.0e-12; // seam energy below this blends as fully correlated

// Guards every index into caches; render, fillCache and the overrides return or skip the cache
// work for an out-of-range tape.
bool isTapeIndex (int tape) noexcept
{
    return tape >= 0 && tape < numTapes;
}

// Trace 26's first value: what happened to the capture.
constexpr double captureStarted = 0.0;
constexpr double captureCompleted = 1.0;
constexpr double captureAborted = 2.0;
} // namespace

//==============================================================================
std::vector<std::int64_t> TimeStretchCacheStrategy::layersNear (const std::vector<std::unique_ptr<Layer>>& layers, double samplesPerBeat)
{
    // Collects, in store order, the ids of layers whose samplesPerBeat fails keyMatches against
    // the given tempo. An empty result means every layer already plays at that tempo, and render
    // takes that as the signal to drop the combined layer.
    std::vector<std::int64_t> offTempo;
    for (const auto& layer : layers)
        if (! TapeStore::keyMatches (layer->samplesPerBeat, samplesPerBeat))
            offTempo.push_back (layer->id);
    return offTempo;
}

void TimeStretchCacheStrategy::prepareTape (int tape, double sampleRate)
{
    // The base clears the stream and jobs first. The default-constructed cache then puts lastSpb
    // back at -1, so the next render counts a tempo change and restarts the steady timer.
    TimeStretchStrategy::prepareTape (tape, sampleRate);
    if (isTapeIndex (tape))
        caches[(std::size_t) tape] = {};
}

void TimeStretchCacheStrategy::resetTape (int tape, TapeStore& store, double ratio, double sampleRate)
{
    TimeStretchStrategy::resetTape (tape, store, ratio, sampleRate);
    if (isTapeIndex (tape))
        caches[(std::size_t) tape] = {};
}

void TimeStretchCacheStrategy::cancel (int tape, TapeStore& store)
{
    // The base clears the jobs and marks the stream idle, so a capture being fed from that stream
    // cannot go on and is aborted as storeChanged.
    TimeStretchStrategy::cancel (tape, store);
    if (isTapeIndex (tape))
        releaseCurrent (tape, AbortReason::storeChanged);
}

void TimeStretchCacheStrategy::releaseCurrent (int tape, AbortReason reason) noexcept
{
    // Indexes caches unchecked, so every caller validates the tape first.
    auto& c = caches[(std::size_t) tape];
    // With no capture running it neither traces nor changes anything, which makes repeated aborts
    // harmless.
    if (! c.capturing)
        return;
    // The trace records L, P and filled, showing how far the capture had got when it stopped.
    DiagnosticTrace::instance().write (TraceEvent::cachedStrategy, tape, 0, captureAborted, static_cast<double> (reason),
                                       static_cast<double> (c.loopFrames), static_cast<double> (c.prerollFrames),
                                       static_cast<double> (c.filled));
    c.capturing = false;
    c.full = false;
    // The pre-roll buffers are left as they are here; startCapture reassigns them before any later
    // capture uses them.
    c.capture.reset();
}

bool TimeStretchCacheStrategy::needsRender (int tape, TapeStore& store, double samplesPerBeat)
{
    if (! TimeStretchStrategy::needsRender (tape, store, samplesPerBeat))
        return false;
    // When the base still wants rendering, it is skipped anyway if the store reports that its
    // combined layer covers every layer off this tempo.
    return ! store.combinedCovers (samplesPerBeat, layersNear (store.layers, samplesPerBeat));
}

bool TimeStretchCacheStrategy::layersUnchanged (const CacheTapeState& c, const TapeStore& store) const noexcept
{
    // Compares the snapshot taken by startCapture position by position. A layer added, removed,
    // reordered or given new audio (a new audioGeneration) all count as a change.
    if (c.sourceLayers.size() != store.layers.size())
        return false;
    for (std::size_t i = 0; i < store.layers.size(); ++i)
        if (c.sourceLayers[i].id != store.layers[i]->id || c.sourceLayers[i].audioGeneration != store.layers[i]->audioGeneration)
            return false;
    return true;
}

bool TimeStretchCacheStrategy::tempoSteady (const CacheTapeState& c, const TapeStore& store, double sampleRate) const noexcept
{
    // Heard frames count when the render hands any over; otherwise (no live input yet) time does.
    const auto advanced = frameCounter (store) - c.spbChangedAt;
    // frameCounter counts the store's input writes. At 48000 Hz a tempo holds once 24000 frames
    // have passed since the last change; until the counter advances past spbChangedAt, 500 ms of
    // wall time stand in for it.
    if (advanced > 0)
        return advanced >= std::llround (steadySeconds * sampleRate);
    return now() - c.spbChangedMs >= steadyMs;
}

bool TimeStretchCacheStrategy::restsAt (int tape, const TapeStore& store, double samplesPerBeat) const noexcept
{
    if (! isTapeIndex (tape))
        return true;
    const auto& c = caches[(std::size_t) tape];
    if (store.layers.empty())
        return ! c.capturing;

    // Copied into a local so memcmp compares exact bit patterns: the tempo must be identical to
    // the one render last saw. The store must also show no capture and progress 1, and no combined
    // layer of the current generation may exist.
    double lastSpb = c.lastSpb;
    return ! c.capturing && std::memcmp (&lastSpb, &samplesPerBeat, sizeof (double)) == 0 && store.captureActive == 0
           && store.captureProgress == 1.0f && ! (store.combinedLayer != nullptr && store.combinedGeneration == store.generation)
           && TimeStretchStrategy::restsAt (tape, store, samplesPerBeat);
}

//==============================================================================
void TimeStretchCacheStrategy::render (int tape, TapeStore& store, Tape& tapeRecord, const BlockClock* clock, double sampleRate)
{
    if (! isTapeIndex (tape))
        return;
    auto& c = caches[(std::size_t) tape];
    auto& s = tapeState (tape);

    // The base render returns early in these cases as well. Aborting here keeps a capture from
    // waiting on a stream that will not advance.
    if (clock == nullptr || store.layers.empty())
    {
        releaseCurrent (tape, AbortReason::storeChanged);
        return;
    }

    const auto spb = samplesPerBeatOf (*clock, sampleRate);
    // Change detection uses a relative tolerance: at spb 24000 a shift above 0.000024 samples
    // restarts both steady clocks. A reset cache (lastSpb -1) always counts as a change.
    if (c.lastSpb < 0.0 || std::abs (spb - c.lastSpb) > tempoChangeTolerance * spb)
    {
        c.spbChangedMs = now();
        c.spbChangedAt = frameCounter (store);
    }
    c.lastSpb = spb;

    // Back at the layers' own tempo the combined layer has nothing left to stand for.
    if (store.combinedLayer != nullptr && store.combinedGeneration == store.generation && layersNear (store.layers, spb).empty())
    {
        // The capture is aborted before the combined layer is dropped. dropCombined's result is
        // not needed here.
        releaseCurrent (tape, AbortReason::tempoChanged);
        (void) store.dropCombined();
    }

    if (c.capturing)
    {
        // The checks run in order and only the first match is traced as the reason. resyncCount
        // grows whenever controlDrift retargets or jumps, so any resync during a capture discards
        // it.
        if (c.captureSpb < 0.0 || std::abs (spb - c.captureSpb) > tempoChangeTolerance * spb)
            releaseCurrent (tape, AbortReason::tempoChanged);
        else if (store.generation != c.captureGeneration)
            releaseCurrent (tape, AbortReason::storeChanged);
        else if (! layersUnchanged (c, store))
            releaseCurrent (tape, AbortReason::layersChanged);
        else if (s.resyncCount != c.captureResyncCount)
            releaseCurrent (tape, AbortReason::driftCorrected);
        else if (s.stream.idle.load (std::memory_order_acquire) != 0 || s.stream.ready.load (std::memory_order_acquire) == 0)
            releaseCurrent (tape, AbortReason::streamLost);
    }

    // The inherited render calls renderFrames, which calls fillCache for each chunk, so the
    // capture may fill up during this call.
    TimeStretchStrategy::render (tape, store, tapeRecord, clock, sampleRate);

    if (c.capturing && c.full)
    {
        // A capture that filled during this pass is finished in the same pass, before any further
        // render can change the store.
        finishCapture (tape, store);
    }
    else if (! c.capturing)
    {
        // Only a forward stream with jobs, ready and not idle, is recorded, so reversed playback
        // never starts a capture.
        const bool streamReady = s.stream.ready.load (std::memory_order_acquire) != 0 && s.stream.idle.load (std::memory_order_acquire) == 0
                                 && ! s.jobs.empty() && s.stream.direction.load (std::memory_order_acquire) == 1;
        // Settled means no job is still crossfading from an older one and no job's stretcher
        // reports engaged.
        const bool settled = std::none_of (s.jobs.begin(), s.jobs.end(), [] (const std::unique_ptr<RenderJob>& job)
                                           { return job->fadingOut != nullptr || job->stretcher.isEngaged(); });
        // The drift limit at 48000 Hz is 48 frames. A published play position is required because
        // fillCache needs it to find the loop start.
        if (streamReady && settled && tempoSteady (c, store, sampleRate)
            && s.stream.readPublishedPosition().consumed >= 0 && std::abs (s.maxDrift) <= captureDriftSeconds * sampleRate)
        {
            auto offTempo = layersNear (store.layers, spb);
            // A capture starts only when some layer is off tempo and the existing combined layer
            // does not already cover exactly that set.
            if (! offTempo.empty() && ! store.combinedCovers (spb, offTempo))
                startCapture (tape, store, spb, std::move (offTempo));
        }
    }

    store.captureActive = c.capturing ? 1 : 0;
    // Progress is filled / (L + P); for example L 96000 and P 480 with 48240 filled gives 0.5. An
    // idle tape reports 1.
    store.captureProgress = c.capturing ? static_cast<float> (static_cast<double> (c.filled) / static_cast<double> (std::max<std::int64_t> (1, c.loopFrames + c.prerollFrames)))
                                        : 1.0f;
}

void TimeStretchCacheStrategy::startCapture (int tape, TapeStore& store, double samplesPerBeat, std::vector<std::int64_t> offTempo)
{
    auto& c = caches[(std::size_t) tape];
    // The loop length is rounded from beats to frames and is never below 1; for example 4 beats ×
    // 24000 gives L 96000.
    const auto loopFrames = std::max<std::int64_t> (1, std::llround (store.lengthBeats * samplesPerBeat));
    // The pre-roll is capped at half the loop, so the seam in finishCapture never reaches back
    // past the loop's middle.
    const auto preroll = std::min (loopFrames / 2, store.seamCrossfadeSamples);

    // Every allocation sits inside the try. On bad_alloc capturing stays false, so a later steady
    // render simply tries again.
    try
    {
        auto capture = makeLayerAudio();
        capture->left.resize (static_cast<std::uint64_t> (loopFrames));
        capture->right.resize (static_cast<std::uint64_t> (loopFrames));
        c.prerollLeft.assign (static_cast<std::size_t> (preroll), 0.0f);
        c.prerollRight.assign (static_cast<std::size_t> (preroll), 0.0f);
        c.sourceLayers.clear();
        for (const auto& layer : store.layers)
            c.sourceLayers.push_back ({ layer->id, layer->audioGeneration });
        c.capture = std::move (capture);
    }
    catch (const std::bad_alloc&)
    {
        DiagnosticTrace::instance().noteAllocationFailure (tape);
        c.capture.reset();
        return;
    }

    c.loopFrames = loopFrames;
    c.prerollFrames = preroll;
    // These ids become the store's combinedIds when the capture completes.
    c.sourceIds = std::move (offTempo);
    c.captureSpb = samplesPerBeat;
    // render compares these snapshots on each pass to decide whether the capture is still valid.
    c.captureGeneration = store.generation;
    c.captureResyncCount = tapeState (tape).resyncCount;
    c.filled = 0;
    c.capturing = true;
    c.full = false;
    DiagnosticTrace::instance().write (TraceEvent::cachedStrategy, tape, 0, captureStarted, 0.0, static_cast<double> (loopFrames),
                                       static_cast<double> (preroll), static_cast<double> (c.sourceIds.size()), samplesPerBeat);
}

void TimeStretchCacheStrategy::fillCache (int tape, StretchTapeState& s, TapeStore& store, int frames, double samplesPerBeat)
{
    if (! isTapeIndex (tape))
        return;
    auto& c = caches[(std::size_t) tape];
    // Called after every chunk by renderFrames, so it returns quickly when there is no capture,
    // when the capture is already full, or when it has no buffer.
    if (! c.capturing || c.full || c.capture == nullptr)
        return;

    const auto L = c.loopFrames;
    const auto P = c.prerollFrames;
    int first = 0;
    if (c.filled == 0)
    {
        // The pre-roll begins P frames before the loop's start: find where in this chunk that is.
        double phase = 0.0;
        // For the capture's first chunk, the phase is that of the chunk's first frame: fillCache
        // runs before the chunk is written, so the written count still points at that frame.
        if (! nextWrittenPhase (s, store, samplesPerBeat, phase))
        {
            releaseCurrent (tape, AbortReason::noPosition);
            return;
        }
        const auto u = std::llround (static_cast<double> (L) * phase);
        // skip counts the frames from the chunk's start to L − P, which is P frames before the
        // loop start; adding 3L keeps the value positive before the modulo. With L 96000, P 480
        // and phase 0.25, u is 24000 and skip is 71520. Any skip that reaches past this chunk is
        // recomputed on the next chunk.
        const auto skip = (3 * L - u % L - P) % L;
        if (skip >= frames)
            return;
        first = static_cast<int> (skip);
    }

    // Layers already at the capture's tempo are left out: the store keeps playing them itself.
    const auto offTempo = [&c] (const RenderJob& job)
    { return ! TapeStore::keyMatches (job.sourceSpb, c.captureSpb); };
    auto& capture = *c.capture;
    int i = first;
    // The loop stops at the chunk's end or at L + P, advancing filled together with i, so a
    // capture can span many chunks.
    for (; i < frames && c.filled < L + P; ++i, ++c.filled)
    {
        float left = 0.0f, right = 0.0f;
        for (const auto& job : s.jobs)
        {
            if (! offTempo (*job))
                continue;
            left += job->left[(std::size_t) i];
            right += job->right[(std::size_t) i];
        }
        // The first P frames go to the pre-roll and the rest go to loop index filled − P.
        if (c.filled < P)
        {
            c.prerollLeft[(std::size_t) c.filled] = left;
            c.prerollRight[(std::size_t) c.filled] = right;
        }
        else
        {
            capture.left[(std::uint64_t) (c.filled - P)] = left;
            capture.right[(std::uint64_t) (c.filled - P)] = right;
        }
    }

    c.full = c.filled == L + P;
    if (c.full)
        c.filledAtWritten = s.stream.writtenCount() + i;
}

void TimeStretchCacheStrategy::finishCapture (int tape, TapeStore& store)
{
    auto& c = caches[(std::size_t) tape];
    auto& s = tapeState (tape);
    const auto L = c.loopFrames;
    const auto P = c.prerollFrames;
    auto& capture = *c.capture;
    auto* left = capture.left.data();
    auto* right = capture.right.data();

    // What the listener already heard of the recording was attenuated by the feedback as it played.
    const auto position = s.stream.readPublishedPosition();
    const auto played = position.consumed < 0 ? std::int64_t (0)
                                              : std::clamp<std::int64_t> (L + P + position.consumed - c.filledAtWritten, 0, L + P);
    const auto feedback = store.lastFeedback;
    if (feedback < fullFeedback)
    {
        // Only loop frames 0 .. played − P − 1 are scaled, so when played ≤ P no loop frame is
        // touched; the pre-roll is scaled in full.
        for (std::int64_t k = 0; k < played - P; ++k)
        {
            left[k] *= feedback;
            right[k] *= feedback;
        }
        for (std::int64_t k = 0; k < P; ++k)
        {
            c.prerollLeft[(std::size_t) k] *= feedback;
            c.prerollRight[(std::size_t) k] *= feedback;
        }
    }

    // The seam: the loop's last frames run into what preceded its first frame, with a gain that
    // keeps the level for correlated and uncorrelated material alike.
    const auto n = std::min (P, L / 2);
    if (n > 0)
    {
        // These sums give the normalized cross-correlation of the two seam regions over both
        // channels together.
        double num = 0.0, captureEnergy = 0.0, prerollEnergy = 0.0;
        for (std::int64_t j = 0; j < n; ++j)
        {
            const auto a = L - n + j;
            const auto b = (std::size_t) (P - n + j);
            num += (double) left[a] * c.prerollLeft[b] + (double) right[a] * c.prerollRight[b];
            captureEnergy += (double) left[a] * left[a] + (double) right[a] * right[a];
            prerollEnergy += (double) c.prerollLeft[b] * c.prerollLeft[b] + (double) c.prerollRight[b] * c.prerollRight[b];
        }
        const auto energy = std::sqrt (captureEnergy * prerollEnergy);
        // k is twice the correlation, limited to [-2, 2]; a silent seam keeps 2 and is treated as
        // fully correlated.
        double k = 2.0;
        if (energy > silentSeam)
        {
            const auto correlation = num / energy;
            k = correlation < -1.0 ? -2.0 : 2.0 * std::min (correlation, 1.0);
        }
        for (std::int64_t j = 1; j <= n; ++j)
        {
            // a rises along a raised cosine from near 0 to near 1 over j = 1..n, with b = 1 − a.
            // At the midpoint (a = b = 0.5), k = 2 gives g = 1, while k = 0 gives g = sqrt(1.6) ≈
            // 1.265; at either end g stays near 1.
            const auto a = 0.5 - 0.5 * std::cos (pi * (double) j / (double) (n + 1));
            const auto b = 1.0 - a;
            const auto g = std::sqrt ((4.0 / 3.0) / (std::max (0.0, k * a * b + a * a + b * b) + 1.0 / 3.0));
            // at runs over L − n .. L − 1 and from over P − n .. P − 1, so the loop's last frame
            // ends mostly as the frame heard just before its start.
            const auto at = L - n + j - 1;
            const auto from = (std::size_t) (P - n + j - 1);
            left[at] = (float) (left[at] * b * g + c.prerollLeft[from] * a * g);
            right[at] = (float) (right[at] * b * g + c.prerollRight[from] * a * g);
        }
    }

    DiagnosticTrace::instance().write (TraceEvent::cachedStrategy, tape, 0, captureCompleted, 0.0, (double) L, (double) P,
                                       (double) played, (double) feedback);

    // The layer is built only if the store's generation still matches the one captured at the
    // start.
    if (store.generation == c.captureGeneration && L > 0)
    {
        try
        {
            auto layer = std::make_unique<Layer>();
            layer->length = L;
            // The tempo is derived from the captured length; for example 96000 frames over 4 beats
            // gives 24000.
            layer->samplesPerBeat = (double) L / std::max (store.lengthBeats, shortestLoopBeats);
            // The layer shares the capture buffer, so the reset below drops only the cache's own
            // reference.
            layer->audio = c.capture;
            layer->history.reset (store.historyCapacityFor (layer->samplesPerBeat));
            // The id is used up even if dropCombined refuses and the layer is then discarded.
            layer->id = store.nextLayerId++;
            if (store.dropCombined())
            {
                store.combinedLayer = std::move (layer);
                store.combinedIds = c.sourceIds;
                store.combinedGeneration = c.captureGeneration;
                store.combinedIncomplete = 0;
                // tableDirty lets the store publish the new table, which is how the audio thread
                // reaches the combined layer.
                store.tableDirty = 1;
            }
        }
        catch (const std::bad_alloc&)
        {
            DiagnosticTrace::instance().noteAllocationFailure (tape);
        }
    }

    // Every path out of a finished capture clears the capture state and the pre-roll.
    c.capturing = false;
    c.full = false;
    c.capture.reset();
    c.prerollLeft.clear();
    c.prerollRight.clear();
}
} // namespace zarn
