/*
 * Renders each tape's layers, time-stretched to the clock's tempo, into a ring stream that play on
 * the audio thread consumes. render drives a pass: it allocates the ring on first use, publishes
 * the tempos, drops the rendition on a direction change or a retarget, and stops when nothing
 * needs rendering. It then rebuilds jobs in updateJobs, sets each job's ratio against the play
 * position in controlDrift, and writes chunks through renderFrames until the target lead is
 * queued. Once half that lead is queued, ready is raised. Per-tape state lives in states, and
 * fillCache is a per-chunk hook for subclasses.
 */
#include "worker/TimeStretchStrategy.h"

#include "clock/BlockClock.h"
#include "core/DiagnosticTrace.h"
#include "core/TempoRules.h"
#include "memory/TapeStore.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn
{
namespace
{
// Every public entry point checks the tape with this before touching states.
bool isTapeIndex (int tape) noexcept
{
    return tape >= 0 && tape < numTapes;
}

double fractionOf (double x) noexcept
{
    // The result lies in [0, 1), so negatives wrap; for example −0.25 gives 0.75.
    return x - std::floor (x);
}

/** A phase difference folded into [-0.5, 0.5). */
double wrapPhase (double difference) noexcept
{
    // For example, 0.9 gives −0.1 and −0.6 gives 0.4, so the shorter way round the loop is chosen.
    return difference - std::floor (difference + 0.5);
}

std::int64_t framesOf (double seconds, double sampleRate) noexcept
{
    // Rounds to the nearest frame; for example 0.001 s at 48000 Hz gives 48.
    return std::llround (seconds * sampleRate);
}

double platformNowMs() noexcept
{
    // The constructor stores this function's address as the default nowMs.
    return platform::nowMs();
}

/** What one parallel chunk hands each of its items. */
struct ChunkContext
{
    // A single context is shared read-only by all parallel items of a chunk; each item touches
    // only its own job.
    StretchTapeState* state = nullptr;
    int frames = 0;
};

// Payload of trace 23 (second value) for each way a rendition ends or becomes ready.
constexpr double finishedReason = 0.0;
constexpr double retargetedReason = 2.0;
constexpr double mismatchReason = 3.0;
constexpr double jumpReason = 1.0;
} // namespace

TimeStretchStrategy::TimeStretchStrategy() : nowMs (&platformNowMs)
{
}

TimeStretchStrategy::~TimeStretchStrategy() = default;

//==============================================================================
double TimeStretchStrategy::samplesPerBeatOf (const BlockClock& clock, double sampleRate) noexcept
{
    // The tempo is read relaxed, since a pass only needs some recent value.
    return TempoRules::samplesPerBeat (sampleRate, clock.tempo.load (std::memory_order_relaxed));
}

bool TimeStretchStrategy::isReversed (const TapeStore& store) noexcept
{
    // Counts as reversed only once play has reported a frame.
    return store.frameSeen != 0 && store.lastReverse != 0;
}

double TimeStretchStrategy::heardBeat (const TapeStore& store) noexcept
{
    const auto beat = store.frameSeen != 0 ? store.lastFrameTime : store.playbackBeat;
    // A reversed beat is mirrored about lastPivot; for example pivot 8 and beat 9 give 7.
    return isReversed (store) ? 2.0 * store.lastPivot - beat : beat;
}

std::int64_t TimeStretchStrategy::frameCounter (const TapeStore& store) noexcept
{
    return store.inputWriteCount();
}

bool TimeStretchStrategy::nextWrittenPhase (const StretchTapeState& state, const TapeStore& store, double samplesPerBeat,
                                            double& phase) noexcept
{
    const auto position = state.stream.readPublishedPosition();
    // consumed < 0 means play has not published a position yet, so there is no phase to aim for.
    if (position.consumed < 0)
        return false;

    // Play publishes the beat as heard; the frames still queued are heard after it, one per sample.
    const auto direction = state.stream.direction.load (std::memory_order_relaxed);
    // Frames written but not yet consumed (+1) are converted to beats and signed by direction,
    // giving the beat of the next frame to be written. For example, beat 10.5 with loop start 0
    // over 4 beats gives phase 0.625.
    const auto ahead = static_cast<double> (state.stream.writtenCount() - position.consumed + 1) / samplesPerBeat;
    const auto beat = position.beat + direction * ahead;
    phase = fractionOf ((beat - store.loopStartBeat) / std::max (store.lengthBeats, shortestLoopBeats));
    return true;
}

double TimeStretchStrategy::firstLayerSpb (const TapeStore& store) noexcept
{
    // Returns 0 with no layers; the result is published and traced as the first layer's tempo.
    return store.layers.empty() ? 0.0 : store.layers.front()->samplesPerBeat;
}

//==============================================================================
void TimeStretchStrategy::resetState (int tape, double sampleRate, bool keepFades) noexcept
{
    // Clears the stream and the render bookkeeping but keeps analyses, runner, resyncCount and the
    // retarget timer.
    auto& s = states[(std::size_t) tape];
    s.stream.reset();
    // setBlockSize passes keepFades true with sampleRate 0, so the existing fade length is kept
    // there.
    if (! keepFades)
        s.stream.setFadeLength (sampleRate);
    s.jobs.clear();
    s.anchorWritten = -1;
    s.renderSpb = 0.0;
    s.maxDrift = 0.0;
    s.freshSinceMs = 0.0;
    s.lead.store (0);
    s.jobCount.store (0);
}

void TimeStretchStrategy::prepareTape (int tape, double sampleRate)
{
    if (! isTapeIndex (tape))
        return;
    resetState (tape, sampleRate, false);
    DiagnosticTrace::instance().write (TraceEvent::tapePreparedByStrategy, tape, 0, sampleRate);
}

void TimeStretchStrategy::resetTape (int tape, TapeStore&, double, double sampleRate)
{
    if (isTapeIndex (tape))
        resetState (tape, sampleRate, false);
}

void TimeStretchStrategy::setBlockSize (int n)
{
    // Sizes below minimumRenderBlock are raised to it, and an unchanged size does nothing. A real
    // change resets every tape, because render sizes the ring from renderBlock.
    const auto block = std::max (n, static_cast<int> (minimumRenderBlock));
    if (block == renderBlock)
        return;
    renderBlock = block;
    for (int tape = 0; tape < numTapes; ++tape)
        resetState (tape, 0.0, true);
}

void TimeStretchStrategy::stopRunners()
{
    // Dropping a runner removes the tape's parallel rendering; renderFrames creates a new one
    // lazily if a pool exists.
    for (auto& s : states)
        s.runner.reset();
}

void TimeStretchStrategy::cancel (int tape, TapeStore&)
{
    if (! isTapeIndex (tape))
        return;
    auto& s = states[(std::size_t) tape];
    // ready is cleared first so play stops taking from the stream; idle is set last. Unlike
    // dropRendition, this always acts and writes no trace.
    s.stream.ready.store (0, std::memory_order_release);
    s.jobs.clear();
    s.jobCount.store (0);
    s.stream.clearPublishedPosition();
    s.anchorWritten = -1;
    s.stream.idle.store (1, std::memory_order_release);
}

void TimeStretchStrategy::dropRendition (int tape, TapeStore& store, double reason, double samplesPerBeat) noexcept
{
    auto& s = states[(std::size_t) tape];
    // With nothing to drop it returns before writing a trace, so repeated calls do not flood the
    // trace.
    if (s.jobs.empty() && s.stream.ready.load (std::memory_order_acquire) == 0)
        return;

    s.stream.ready.store (0, std::memory_order_release);
    s.stream.idle.store (1, std::memory_order_release);
    s.jobs.clear();
    s.jobCount.store (0);
    s.stream.clearPublishedPosition();
    s.anchorWritten = -1;
    DiagnosticTrace::instance().write (TraceEvent::renderJobsHandedOverOrCancelled, tape, 0, 0.0, reason, firstLayerSpb (store),
                                       samplesPerBeat);
}

void TimeStretchStrategy::finishJobs (int tape, TapeStore& store, double samplesPerBeat) noexcept
{
    // A rendition that is no longer needed ends with the finished reason.
    dropRendition (tape, store, finishedReason, samplesPerBeat);
}

//==============================================================================
bool TimeStretchStrategy::needsRender (int, TapeStore& store, double samplesPerBeat)
{
    // A silent tape or a fast slew is not worth rendering; an offset that moves is.
    const auto& play = store.playSummary;
    if (play.silent.load (std::memory_order_relaxed) || play.offsetsSlewing.load (std::memory_order_relaxed))
        return false;
    if (play.offsetsMoving.load (std::memory_order_relaxed))
        return true;
    // A single layer already at the tempo plays as it is. Two or more layers always render, even
    // when all of them match.
    return ! (store.layers.size() == 1 && TapeStore::keyMatches (store.layers.front()->samplesPerBeat, samplesPerBeat));
}

bool TimeStretchStrategy::restsAt (int tape, const TapeStore& store, double samplesPerBeat) const noexcept
{
    // render's way through: what it publishes first, then where it returns having done nothing.
    if (! isTapeIndex (tape) || store.layers.empty())
        return true;

    // Values are compared as exact bit patterns, matching what render stored.
    const auto same = [] (double a, double b)
    { return std::memcmp (&a, &b, sizeof (double)) == 0; };
    const auto& s = states[(std::size_t) tape];
    const auto& stream = s.stream;
    constexpr auto acquire = std::memory_order_acquire;
    // published holds when everything render writes at the start of a pass already equals the
    // current values and no retarget is pending; otherwise render would still change something.
    const bool published = stream.isActive() && same (store.publishedFirstSpb.load(), firstLayerSpb (store))
                           && same (store.publishedTargetSpb.load(), samplesPerBeat) && same (s.reversePivot, store.lastPivot)
                           && stream.direction.load (acquire) == (isReversed (store) ? -1 : 1) && stream.retarget.load (acquire) == 0;
    if (! published)
        return false;
    if (stream.idle.load (acquire) != 0)
        return true; // it waits for play to let go of the old ring
    // Beyond that, it rests only in the state where render would finish the jobs and return:
    // nothing ready or queued in jobs, no drift timer, and one layer at the tempo with no moving
    // offsets.
    return stream.ready.load (acquire) == 0 && s.jobs.empty() && s.freshSinceMs == 0.0 && store.layers.size() == 1
           && TapeStore::keyMatches (store.layers.front()->samplesPerBeat, samplesPerBeat)
           && ! store.playSummary.offsetsMoving.load (std::memory_order_relaxed);
}

// The default does nothing; renderFrames calls this after each chunk is rendered and before it is
// written.
void TimeStretchStrategy::fillCache (int, StretchTapeState&, TapeStore&, int, double)
{
}

bool TimeStretchStrategy::ratioChangeFresh (StretchTapeState& s, const TapeStore& store, double sampleRate) noexcept
{
    // A rendition keeps rendering for a while to pull in a drift after the tempo stopped needing it.
    const auto& play = store.playSummary;
    const bool heard = ! play.silent.load (std::memory_order_relaxed) && ! play.offsetsSlewing.load (std::memory_order_relaxed);
    // The drift-pull timer starts when the first ready, audible pass sees drift above
    // freshDriftSeconds, and rendering continues until freshDriftMs has passed. Any pass without
    // that drift clears the timer.
    if (s.stream.ready.load (std::memory_order_acquire) != 0 && heard && std::abs (s.maxDrift) > freshDriftSeconds * sampleRate)
    {
        const auto t = now();
        if (s.freshSinceMs == 0.0)
            s.freshSinceMs = t;
        return t - s.freshSinceMs < freshDriftMs;
    }
    s.freshSinceMs = 0.0;
    return false;
}

bool TimeStretchStrategy::makeStretcher (StretchTapeState& s, const TapeStore& store, double sampleRate)
{
    // True if an analysis is already kept for that layer id.
    const auto kept = [&s] (std::int64_t id)
    { return std::any_of (s.analyses.begin(), s.analyses.end(), [id] (const KeptAnalysis& a)
                          { return a.layerId == id; }); };

    const Layer* firstMissing = nullptr;
    int missing = 0;
    for (const auto& layer : store.layers)
    {
        if (kept (layer->id))
            continue;
        if (firstMissing == nullptr)
            firstMissing = layer.get();
        ++missing;
    }

    // With one layer missing, its job analyses it; with more, one per service so a render stays short.
    if (missing < 2 || firstMissing->audio == nullptr)
        return false;

    Stretcher analyser;
    analyser.prepare (sampleRate, 2, RenderJob::chunkFrames);
    const auto& audio = *firstMissing->audio;
    // The source is limited to the samples the buffer actually holds.
    const auto length = std::min<std::int64_t> (firstMissing->length, (std::int64_t) audio.left.size());
    analyser.setSource (audio.left.data(), audio.right.data(), length, true, nullptr);
    s.analyses.push_back ({ firstMissing->id, analyser.analysis() });
    return true;
}

void TimeStretchStrategy::updateJobs (StretchTapeState& s, TapeStore& store, double sampleRate, bool published,
                                      double targetPhase)
{
    // Previous jobs are moved aside so each one can be reused, used as a fade source, or dropped
    // once the loop ends.
    auto previous = std::move (s.jobs);
    s.jobs.clear();
    const bool ready = s.stream.ready.load (std::memory_order_acquire) != 0;
    const auto beat = heardBeat (store);
    const auto loopBeats = std::max (store.lengthBeats, shortestLoopBeats);
    const auto fadeLength = static_cast<std::int32_t> (std::max<std::int64_t> (1, framesOf (jobFadeSeconds, sampleRate)));

    bool madeOne = false;
    double firstNewPhase = 0.0;
    for (const auto& layerPointer : store.layers)
    {
        const auto& layer = *layerPointer;
        if (layer.audio == nullptr)
            continue;
        const auto length = std::min<std::int64_t> (layer.length, (std::int64_t) layer.audio->left.size());
        // Layers without audio or with no usable length get no job.
        if (length <= 0)
            continue;

        const auto same = std::find_if (previous.begin(), previous.end(), [&] (const std::unique_ptr<RenderJob>& job)
                                        { return job != nullptr && job->renders (layer.id, layer.audioGeneration, layer.audio.get(), length); });
        // A previous job that reports it renders this exact layer id, generation, buffer and
        // length carries over with its position intact.
        if (same != previous.end())
        {
            s.jobs.push_back (std::move (*same));
            continue;
        }

        // The same layer with new audio: the new job takes over from the old one with a fade.
        std::unique_ptr<RenderJob> faded;
        const auto older = std::find_if (previous.begin(), previous.end(), [&] (const std::unique_ptr<RenderJob>& job)
                                         { return job != nullptr && job->layerId == layer.id; });
        if (older != previous.end())
            faded = std::move (*older);

        auto job = std::make_unique<RenderJob>();
        job->layerId = layer.id;
        job->generation = layer.audioGeneration;
        job->audio = layer.audio;
        job->length = length;
        job->sourceSpb = layer.samplesPerBeat;
        // Chunk buffers hold one chunk; renderChunk fills them and renderFrames sums them.
        job->left.assign (RenderJob::chunkFrames, 0.0f);
        job->right.assign (RenderJob::chunkFrames, 0.0f);
        job->fadeLength = fadeLength;
        job->stretcher.prepare (sampleRate, 2, RenderJob::chunkFrames);

        auto keptAnalysis = std::find_if (s.analyses.begin(), s.analyses.end(), [&] (const KeptAnalysis& a)
                                          { return a.layerId == layer.id; });
        job->stretcher.setSource (layer.audio->left.data(), layer.audio->right.data(), length, true,
                                  keptAnalysis != s.analyses.end() ? keptAnalysis->analysis : nullptr);
        // A kept analysis is handed to setSource and then replaced by the stretcher's own; a new
        // layer's analysis is appended.
        if (keptAnalysis != s.analyses.end())
            keptAnalysis->analysis = job->stretcher.analysis();
        else
            s.analyses.push_back ({ layer.id, job->stretcher.analysis() });

        // The start phase is chosen as follows: a job replacing older audio continues the old
        // job's phase; the first new job takes the heard beat's phase and, while the stream is not
        // ready, anchors there; later new jobs follow the first. A published play position
        // overrides all of these.
        double startPhase = 0.0;
        if (faded != nullptr)
        {
            startPhase = faded->stretcher.position() / static_cast<double> (faded->length);
        }
        else if (! madeOne)
        {
            startPhase = fractionOf ((beat - store.loopStartBeat) / loopBeats);
            if (! ready)
            {
                s.anchorBeat = beat;
                s.anchorWritten = s.stream.writtenCount();
            }
        }
        else
        {
            startPhase = firstNewPhase;
        }
        if (published)
            startPhase = targetPhase;
        // Seeks by phase × length; for example phase 0.25 in a 96000-frame layer seeks to 24000.
        job->stretcher.seek (static_cast<double> (length) * fractionOf (startPhase));
        if (! madeOne)
        {
            madeOne = true;
            // Later new jobs align to this phase, read back from the stretcher after the seek.
            firstNewPhase = job->stretcher.position() / static_cast<double> (length);
        }

        if (faded != nullptr)
        {
            // The old job's own fade source is dropped, so a fade always chains at most one job.
            faded->fadingOut.reset();
            job->fadingOut = std::move (faded);
            job->fadeRemaining = fadeLength;
        }
        s.jobs.push_back (std::move (job));
    }

    // Analyses of layers that are gone go too.
    s.analyses.erase (std::remove_if (s.analyses.begin(), s.analyses.end(), [&store] (const KeptAnalysis& a)
                                      { return std::none_of (store.layers.begin(), store.layers.end(),
                                                             [&a] (const std::unique_ptr<Layer>& layer)
                                                             { return layer->id == a.layerId; }); }),
                      s.analyses.end());
    // jobCount is published for other readers; the job vector itself stays in this state.
    s.jobCount.store (static_cast<std::int32_t> (s.jobs.size()));
}

void TimeStretchStrategy::controlDrift (int tape, StretchTapeState& s, TapeStore& store, double sampleRate, double samplesPerBeat,
                                        bool published, double targetPhase) noexcept
{
    // While the render's offsets settle after a slow follow, the stream follows their speed.
    const auto& play = store.playSummary;
    // A velocity offset applies only while offsets settle; otherwise ratios follow the tempo
    // alone.
    const double offset = play.offsetsSettling.load (std::memory_order_relaxed) ? play.offsetVelocity.load (std::memory_order_relaxed) : 0.0;
    const auto direction = static_cast<double> (s.stream.direction.load (std::memory_order_relaxed));
    const auto loopSamples = std::max (store.lengthBeats, shortestLoopBeats) * samplesPerBeat;
    // For example, source spb 24000 against target 20000 with factor 1 gives ratio 1.2, or −1.2
    // when reversed.
    const auto ratioOf = [&] (const RenderJob& job, double factor)
    { return (factor + offset) * job.sourceSpb * direction / samplesPerBeat; };

    s.maxDrift = 0.0;
    for (std::size_t i = 0; i < s.jobs.size(); ++i)
    {
        auto& job = *s.jobs[i];
        double factor = 1.0;
        if (published)
        {
            const auto jobPhase = job.stretcher.position() / static_cast<double> (job.length);
            // Drift is in samples: for example a loop of 96000 samples, target phase 0.51 and job
            // phase 0.50 give 960 ahead.
            auto drift = wrapPhase (targetPhase - jobPhase) * direction * loopSamples;

            // A large drift is corrected at once. A second one within jumpWindowMs of the last
            // retarget seeks the job directly; otherwise a retarget is requested and render drops
            // the rendition next pass. Either way resyncCount grows, which aborts a cache capture,
            // and the drift counts as 0 below.
            if (std::abs (drift) > hardDriftSeconds * sampleRate)
            {
                const auto t = now();
                double reason = retargetedReason;
                if (s.lastRetargetMs > 0.0 && t - s.lastRetargetMs <= jumpWindowMs)
                {
                    job.stretcher.seek (static_cast<double> (job.length) * targetPhase);
                    reason = jumpReason;
                }
                else
                {
                    s.lastRetargetMs = t;
                    s.stream.retarget.store (1, std::memory_order_release);
                }
                ++s.resyncCount;
                DiagnosticTrace::instance().write (TraceEvent::backgroundRenderSecond, tape, 0, static_cast<double> (i),
                                                   drift * 1000.0 / sampleRate, 0.0, 0.0, static_cast<double> (s.stream.queued()), reason);
                drift = 0.0;
            }

            // A job already near the target tempo, with no offset, gets its own threshold and
            // correction limit.
            const bool near = std::abs (job.sourceSpb - samplesPerBeat) < keyTolerance * samplesPerBeat && offset == 0.0;
            const auto threshold = (near ? nearDriftThreshold : driftThreshold) * sampleRate;
            if (std::abs (drift) > threshold)
            {
                const auto limit = near ? nearCorrectionLimit : correctionLimit;
                // The speed factor is proportional to the drift, measured in units of
                // correctionSeconds of samples, and clamped to ±limit.
                factor = 1.0 + std::clamp (drift / (correctionSeconds * sampleRate), -limit, limit);
            }
            // maxDrift keeps the largest drift by magnitude, with its sign; ratioChangeFresh and
            // the cache's capture gate read it.
            if (std::abs (drift) > std::abs (s.maxDrift))
                s.maxDrift = drift;
        }

        job.ratio = ratioOf (job, factor);
        if (job.fadingOut != nullptr)
            job.fadingOut->ratio = ratioOf (*job.fadingOut, factor);
    }
}

void TimeStretchStrategy::renderChunk (void* context, int index) noexcept
{
    const auto& chunk = *static_cast<const ChunkContext*> (context);
    auto& job = *chunk.state->jobs[(std::size_t) index];
    const auto n = chunk.frames;

    // chunkStart is taken before rendering so renderFrames can tag each frame's phase.
    job.chunkStart = job.stretcher.position();
    job.stretcher.render (job.left.data(), job.right.data(), n, job.ratio);

    if (job.fadingOut == nullptr)
        return;
    auto& old = *job.fadingOut;
    old.stretcher.render (old.left.data(), old.right.data(), n, old.ratio);
    // The weight toward the old job falls linearly: with fadeLength 4 it is 0.8, 0.6, 0.4, 0.2,
    // after which only the new job is heard.
    for (int k = 0; k < n && job.fadeRemaining > 0; ++k, --job.fadeRemaining)
    {
        const auto w = static_cast<float> (job.fadeRemaining) / static_cast<float> (job.fadeLength + 1);
        job.left[(std::size_t) k] += (old.left[(std::size_t) k] - job.left[(std::size_t) k]) * w;
        job.right[(std::size_t) k] += (old.right[(std::size_t) k] - job.right[(std::size_t) k]) * w;
    }
    if (job.fadeRemaining == 0)
        job.fadingOut.reset();
}

void TimeStretchStrategy::renderFrames (int tape, StretchTapeState& s, TapeStore& store, std::int64_t frames, double samplesPerBeat)
{
    // The runner is created lazily; with no pool, jobs render serially on this thread.
    if (s.runner == nullptr && pool != nullptr)
        s.runner = pool->makeRunner();

    ChunkContext context { &s, 0 };
    const auto jobs = static_cast<int> (s.jobs.size());
    while (frames > 0)
    {
        // Renders in chunks of at most chunkFrames, the size of the job and mix buffers.
        const auto chunk = static_cast<int> (std::min<std::int64_t> (frames, RenderJob::chunkFrames));
        context.frames = chunk;
        if (s.runner != nullptr)
            s.runner->run (jobs, &TimeStretchStrategy::renderChunk, &context);
        else
            for (int i = 0; i < jobs; ++i)
                renderChunk (&context, i);

        // The hook sees the job buffers before the chunk is written, so the stream's written count
        // still points at the chunk's first frame.
        fillCache (tape, s, store, chunk, samplesPerBeat);

        // The jobs summed, each frame tagged with the first job's loop phase.
        const auto& first = *s.jobs.front();
        for (int k = 0; k < chunk; ++k)
        {
            float left = 0.0f, right = 0.0f;
            for (const auto& job : s.jobs)
            {
                left += job->left[(std::size_t) k];
                right += job->right[(std::size_t) k];
            }
            // For example, chunkStart 1000, ratio 1.2 and k 10 in a 96000-frame layer give phase
            // 1012 / 96000.
            const auto phase = fractionOf ((static_cast<double> (k) * first.ratio + first.chunkStart) / static_cast<double> (first.length));
            s.mix[(std::size_t) k] = { left, right, static_cast<float> (phase) };
        }
        const auto written = s.stream.write (s.mix.data(), chunk);
        frames -= chunk;
        // A short write means the ring is full, so no further chunks are rendered in this pass.
        if (written < chunk)
            break;
    }
}

//==============================================================================
void TimeStretchStrategy::render (int tape, TapeStore& store, Tape&, const BlockClock* clock, double sampleRate)
{
    if (! isTapeIndex (tape) || clock == nullptr || store.layers.empty())
        return;

    auto& s = states[(std::size_t) tape];
    auto& stream = s.stream;
    auto& trace = DiagnosticTrace::instance();

    // First use: the ring.
    if (! stream.isActive())
    {
        // The ring holds at least four render blocks or ringSeconds of frames, whichever is
        // larger.
        stream.allocate (std::max<std::int64_t> ({ 1, 4 * static_cast<std::int64_t> (renderBlock), framesOf (ringSeconds, sampleRate) }));
        s.mix.assign (RenderJob::chunkFrames, StretchFrame {});
        stream.activate();
    }

    const auto spb = samplesPerBeatOf (*clock, sampleRate);
    // These published values are what restsAt compares against.
    store.publishedFirstSpb.store (firstLayerSpb (store));
    store.publishedTargetSpb.store (spb);
    const auto direction = isReversed (store) ? -1 : 1;
    s.reversePivot = store.lastPivot;

    // A stream rendered the other way round is of no use.
    if (direction != stream.direction.load (std::memory_order_acquire))
    {
        stream.direction.store (direction, std::memory_order_release);
        // The new direction is stored before the drop, and the trace carries it (±1) as the
        // reason.
        dropRendition (tape, store, static_cast<double> (direction), spb);
        return;
    }

    if (stream.retarget.load (std::memory_order_acquire) != 0)
    {
        // The retarget flag is cleared only after the drop, so a flag raised by controlDrift or
        // the mismatch check below takes effect on the next pass.
        dropRendition (tape, store, retargetedReason, spb);
        stream.retarget.store (0, std::memory_order_release);
        return;
    }

    // Play has not dropped the old ring yet.
    if (stream.idle.load (std::memory_order_acquire) != 0)
        return;

    // Jobs finish only when neither rendering nor the drift pull is needed.
    if (! needsRender (tape, store, spb) && ! ratioChangeFresh (s, store, sampleRate))
    {
        finishJobs (tape, store, spb);
        return;
    }

    // What is queued was rendered for another tempo: when it would be heard more than 5 ms off,
    // start over rather than play it.
    const bool ready = stream.ready.load (std::memory_order_acquire) != 0;
    // For example, a 1% tempo change over 48000 queued frames gives 480 frames of error, which is
    // compared against mismatchSeconds × sampleRate.
    if (ready && s.renderSpb > 0.0 && std::abs (s.renderSpb - spb) >= keyTolerance * spb
        && mismatchSeconds * sampleRate < std::abs (spb / s.renderSpb - 1.0) * static_cast<double> (stream.queued()))
    {
        s.renderSpb = spb;
        stream.retarget.store (1, std::memory_order_release);
        trace.write (TraceEvent::renderJobsHandedOverOrCancelled, tape, 0, 0.0, mismatchReason, firstLayerSpb (store), spb);
        return;
    }
    s.renderSpb = spb;

    // Extra analyses are done only before any job exists; a pass that does one ends there.
    if (s.jobs.empty() && makeStretcher (s, store, sampleRate))
        return;

    double targetPhase = 0.0;
    const bool published = nextWrittenPhase (s, store, spb, targetPhase);
    updateJobs (s, store, sampleRate, published, targetPhase);
    if (s.jobs.empty())
        return;
    controlDrift (tape, s, store, sampleRate, spb, published, targetPhase);

    // How much to render: the target lead, plus what the tape has already passed while a new
    // rendition is still catching up with it.
    const auto largestBlock = static_cast<std::int64_t> (store.largestBlock);
    // The target lead is leadSeconds of frames plus one block (the smaller of the largest block
    // and renderBlock), never less than minimumLeadSeconds.
    const auto target = std::max (framesOf (leadSeconds, sampleRate) + std::min<std::int64_t> (largestBlock, renderBlock),
                                  framesOf (minimumLeadSeconds, sampleRate));
    // Anchored covers a new rendition before it is ready. aheadOfTape is the frames written since
    // the anchor, minus the frames the tape has travelled since anchorBeat.
    const auto anchored = s.anchorWritten >= 0 && ! ready;
    const auto aheadOfTape = [&]
    { return static_cast<double> (stream.writtenCount() - s.anchorWritten) - (heardBeat (store) - s.anchorBeat) * direction * spb; };
    std::int64_t extra = 0;
    bool leadOk = true;
    if (anchored)
    {
        const auto queued = stream.queued();
        const auto ahead = aheadOfTape();
        // extra is the queued audio the tape has already passed; for example queued 6000 with
        // ahead 4500 adds 1500.
        extra = std::clamp<std::int64_t> ((std::int64_t) std::ceil (static_cast<double> (queued) - ahead), 0, queued);
        leadOk = static_cast<double> (framesOf (leadMarginSeconds, sampleRate) + largestBlock) <= ahead;
    }
    // Limited by the ring's free space; zero or a negative count renders nothing.
    const auto frames = std::min (target + extra - stream.queued(), stream.freeSpace());
    const auto writtenBefore = stream.writtenCount();
    if (frames > 0)
        renderFrames (tape, s, store, frames, spb);

    const auto jobCount = static_cast<std::int64_t> (s.jobs.size());
    const auto t = now();
    // A status trace is written at least every statusIntervalMs and at once whenever the job count
    // changes.
    if (t - s.lastStatusMs >= statusIntervalMs || jobCount != s.lastStatusJobCount)
    {
        s.lastStatusMs = t;
        s.lastStatusJobCount = jobCount;
        trace.write (TraceEvent::backgroundRenderFirst, tape, 0, static_cast<double> (jobCount),
                     static_cast<double> (stream.writtenCount() - writtenBefore), static_cast<double> (stream.queued()),
                     static_cast<double> (stream.underruns.load (std::memory_order_relaxed)));
    }

    const auto& first = *s.jobs.front();
    // The reported stretch ratio and source tempo come from the first job only.
    s.stretchRatio.store (spb / first.sourceSpb);
    s.sourceSpb.store (first.sourceSpb);

    const auto queued = stream.queued();
    // While anchored, the lead is the part of the queue still ahead of the tape; otherwise it is
    // the whole queue.
    const auto lead = anchored ? std::clamp<std::int64_t> ((std::int64_t) aheadOfTape(), 0, queued) : queued;
    s.lead.store (static_cast<std::int32_t> (lead));
    stream.reserve.store (static_cast<std::int32_t> (target / 2), std::memory_order_release);

    // ready is raised once half the target lead is queued and, while anchored, the lead margin
    // holds. After that it stays raised until a drop or cancel clears it.
    if (! ready && target / 2 <= queued && leadOk)
    {
        stream.ready.store (1, std::memory_order_release);
        trace.write (TraceEvent::renderJobsHandedOverOrCancelled, tape, 0, 1.0, static_cast<double> (jobCount),
                     firstLayerSpb (store), spb);
    }
}

void TimeStretchStrategy::play (int tape, TapeStore&, const StretchPlayInput& input, bool switchAllowed,
                                float left, float right, float* outLeft, float* outRight) noexcept
{
    // Called on the audio thread; it forwards to the tape's stream, which reads only what render
    // published.
    if (isTapeIndex (tape))
        stream (tape).play (tape, input, switchAllowed, left, right, outLeft, outRight);
}
} // namespace zarn
