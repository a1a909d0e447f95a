/*
 * Runs each tape's service work on the pool. serviceNeed decides from shared flags and queues
 * whether a tape needs a heavy job, a light one or nothing. serviceTape runs serviceSteps and then
 * trimIfAsked, which runs even when the steps stop early for lack of memory. serviceSteps works in
 * order: it answers a tempo request, advances the live state, syncs the tape when the audio thread
 * has caught up, and applies queued remaps. It then refreshes a stale placeholder, drops silent
 * off-tempo layers, cancels the strategy of a mode that was left, renders with the current
 * strategy and publishes the layers. decideTempo picks a take's tempo by scoring the listed bar
 * lengths against the take's onset autocorrelation.
 */
#include "clock/CaptureLengths.h"
#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "platform/Platform.h"
#include "worker/TapeServices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

namespace zarn
{
namespace
{
// At 24000 samples per beat the tolerance is 12 samples either way.
constexpr double keyTolerance = 5.0e-4;     // relative: a layer at this key still fits the tempo
constexpr float audibleLevel = 0.000032f;   // a rendition quieter than this everywhere is silent
constexpr double censusIntervalMs = 5000.0; // the layer census is traced at most this often
constexpr double bytesPerMegabyte = 1048576.0;

// The tempo a take decides: candidates between these, nearest to the centre in octaves unless
// the take's onsets say otherwise.
constexpr double slowestDecidedTempo = 40.0;
constexpr double fastestDecidedTempo = 250.0;
constexpr double centreTempo = 120.0;
constexpr double longestCandidateBeats = 512.0;
constexpr double onsetFrameSeconds = 0.005;
constexpr double quietEnergy = 1.0e-10; // keeps the log of silence finite
constexpr double clearPulse = 0.15;     // a best score this high lets the scores weigh in

double wallClockMs() noexcept
{
    using namespace std::chrono;
    // Whole milliseconds of wall time, stored in the integer lastServiceMs, where 0 means no
    // service has started yet.
    return static_cast<double> (duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count());
}

float peakOf (const Layer& layer) noexcept
{
    // A layer without audio reads as peak 0. A channel-length mismatch is read only up to the
    // shorter channel.
    float peak = 0.0f;
    if (layer.audio == nullptr)
        return peak;
    const auto length = std::min<std::uint64_t> (layer.audio->left.size(), layer.audio->right.size());
    for (std::uint64_t i = 0; i < length; ++i)
        peak = std::max ({ peak, std::abs (layer.audio->left[i]), std::abs (layer.audio->right[i]) });
    return peak;
}

bool nearKey (double key, double target) noexcept
{
    // Relative test: for a target of 24000, keys from 23988 to 24012 (exclusive) match.
    return std::abs (key - target) < keyTolerance * target;
}

/** How strongly the onset envelope repeats every lag frames (fractional lags interpolated),
    relative to its energy. */
double autocorrelation (const std::vector<double>& onset, double lag) noexcept
{
    // An empty envelope skips the loop and leaves energy 0, so the function returns 0 before any
    // modulo by zero.
    const auto frames = static_cast<std::int64_t> (onset.size());
    const auto whole = static_cast<std::int64_t> (std::floor (lag));
    // Example: lag 10.25 gives whole 10 and fraction 0.25, so each product uses 0.75 × onset[m+10]
    // + 0.25 × onset[m+11], wrapping circularly.
    const auto fraction = lag - static_cast<double> (whole);
    double sum = 0.0, energy = 0.0;
    for (std::int64_t m = 0; m < frames; ++m)
    {
        const auto a = onset[(std::size_t) ((m + whole) % frames)];
        const auto b = onset[(std::size_t) ((m + whole + 1) % frames)];
        sum += onset[(std::size_t) m] * (a * (1.0 - fraction) + b * fraction);
        energy += onset[(std::size_t) m] * onset[(std::size_t) m];
    }
    // Dividing by the envelope's energy makes lag 0 score 1 and puts every lag on that scale. A
    // silent envelope scores 0.
    return energy > 0.0 ? sum / energy : 0.0;
}
} // namespace

//==============================================================================
double TapeServices::serviceSamplesPerBeat (int tape) noexcept
{
    const auto warp = record (tape).audio.warpSamplesPerBeat.load();
    // A pending warp's samples per beat overrides the clock's until the remap that clears it is
    // applied.
    return warp > 0.0 ? warp : clockSamplesPerBeat();
}

void TapeServices::beginService (int tape) noexcept
{
    auto& store = stores[(std::size_t) tape];
    const auto wallNow = wallClockMs();
    const auto previous = store.lastServiceMs.exchange (static_cast<std::int64_t> (wallNow));
    // A gap of at least serviceGapTraceMs since the previous start is traced as a late job. The
    // first service, with previous 0, is never traced.
    if (previous != 0 && wallNow - static_cast<double> (previous) >= serviceGapTraceMs)
        DiagnosticTrace::instance().write (TraceEvent::poolJobLate, tape, 0, wallNow - static_cast<double> (previous));
    store.servicesStarted.fetch_add (1);
}

void TapeServices::countEmptyService (int tape) noexcept
{
    beginService (tape);
    auto& store = stores[(std::size_t) tape];
    // A skipped service still ticks every layer's silence countdown except the first, like
    // serviceSteps, so the silence checks keep their spacing.
    for (auto i = store.layers.size(); i-- > 1;)
        --store.layers[i]->silenceCheckCountdown;
    store.servicesFinished.fetch_add (1);
}

bool TapeServices::strategyRests (int tape, std::int32_t mode) const noexcept
{
    const auto& store = stores[(std::size_t) tape];
    // Varispeed, or no clock, renders nothing, so it always rests.
    if (mode == static_cast<std::int32_t> (StretchMode::varispeed) || inputs.clock == nullptr)
        return true; // nothing renders
    const auto samplesPerBeat = TimeStretchStrategy::samplesPerBeatOf (*inputs.clock, sampleRate);
    return mode == static_cast<std::int32_t> (StretchMode::timeStretch) ? timeStretchStrategy.restsAt (tape, store, samplesPerBeat)
                                                                        : cachedStrategy.restsAt (tape, store, samplesPerBeat);
}

ServiceNeed TapeServices::serviceNeed (int tape, double nowMs) noexcept
{
    auto& store = stores[(std::size_t) tape];
    auto& rec = record (tape);

    // What changes the loop, decides a tempo, renders or frees memory goes to the pool.
    const auto mode = stretchMode.load();
    const auto& layers = store.layers;
    const auto spb = serviceSamplesPerBeat (tape);
    // Any one of these sends the tape to a heavy job. A countdown at 1 or below is due because
    // serviceSteps decrements before testing, and the any_of starts at index 1 (or at the end when
    // there are no layers) so the first layer is never counted.
    const bool heavy = (rec.take.tempoRequests.load() != rec.worker.tempoAnswers.load() && inputs.inputHistory != nullptr)
                       || store.playback.eventsLost.isRaised() || ! rec.controlEvents.isEmpty() || ! rec.events.isEmpty()
                       || carried[(std::size_t) tape].count > 0 || rec.lastLengthEventSeq.load() > store.lastLengthEvent
                       || (rec.changeWord.load() >> changeSequenceShift) > lastSeenSequence[(std::size_t) tape].load()
                       || ! rec.remaps.isEmpty() || rec.audio.warpSamplesPerBeat.load() > 0.0 || store.trimRequest.load() > 0
                       || mode != store.lastStretchMode || store.live.active != 0
                       || (layers.size() == 1 && layers.front()->blank != 0 && ! TapeStore::keyMatches (layers.front()->samplesPerBeat, spb))
                       || (DiagnosticTrace::instance().isEnabled() && nowMs - store.lastCensusMs >= censusIntervalMs)
                       || std::any_of (layers.begin() + std::min<std::ptrdiff_t> (1, static_cast<std::ptrdiff_t> (layers.size())), layers.end(),
                                       [] (const std::unique_ptr<Layer>& layer)
                                       { return layer->silenceCheckCountdown <= 1; })
                       || ! strategyRests (tape, mode);
    if (heavy)
        return ServiceNeed::heavy;

    const bool inputDue = store.liveInputDue (nowMs);
    // The combined layer counts only in cached mode and only if built for the current generation.
    // A change in that fact, or a dirty table, means the layers must be republished.
    const bool combined = mode == static_cast<std::int32_t> (StretchMode::cachedTimeStretch) && store.combinedLayer != nullptr
                          && store.combinedGeneration == store.generation;
    const bool publishDue = ! layers.empty() && (store.tableDirty != 0 || combined != (store.tableCombined != 0));
    const bool light = inputDue || publishDue || store.retiredReleasable() || store.seamCrossfadeSamples != seamCrossfadeSamples()
                       || store.largestBlock != block.largestBlock.load();
    return light ? ServiceNeed::light : ServiceNeed::nothing;
}

void TapeServices::runInlineService (int tape, double nowMs) noexcept
{
    // Partner -1 is the inline case. busy is cleared only after the service finishes.
    serviceTape (nowMs, tape, -1);
    stores[(std::size_t) tape].busy.exchange (0);
}

void TapeServices::serviceTape (double queuedAtMs, int tape, int partner) noexcept
{
    // A tape index out of range, or no tapes at all, is ignored before any store is touched.
    if (! hasTapes() || tape < 0 || tape >= numTapes)
        return;

    auto& store = stores[(std::size_t) tape];
    auto& trace = DiagnosticTrace::instance();

    beginService (tape);
    const auto start = platform::nowMs();
    const auto cpuStart = platform::threadCpuTimeMs();
    store.renderMs = 0.0;

    // Running out of memory ends the steps, but never the trimming: that is what frees memory.
    (void) serviceSteps (queuedAtMs, tape, partner);
    trimIfAsked (tape);

    const auto end = platform::nowMs();
    // The slow-job test counts time spent waiting in the queue as well as running.
    if (end - queuedAtMs > slowServiceMs)
        trace.write (TraceEvent::slowPoolJob, tape, 0, start - queuedAtMs, end - start,
                     std::max (0.0, platform::threadCpuTimeMs() - cpuStart), store.renderMs, static_cast<double> (jobsInFlight()));
    store.servicesFinished.fetch_add (1);
}

bool TapeServices::serviceSteps (double, int tape, int partner) noexcept
{
    auto& store = stores[(std::size_t) tape];
    auto& rec = record (tape);
    auto& trace = DiagnosticTrace::instance();

    try
    {
        const auto requests = rec.take.tempoRequests.load (std::memory_order_acquire);
        if (requests != rec.worker.tempoAnswers.load() && inputs.inputHistory != nullptr)
        {
            // The answer count is set to the request count read before deciding, so a request that
            // arrives during decideTempo is still seen next time.
            decideTempo (tape);
            rec.worker.tempoAnswers.exchange (requests);
        }

        store.largestBlock = block.largestBlock.load();
        // A false return from advanceLive ends the steps and goes straight to trimming.
        if (! store.advanceLive (serviceSamplesPerBeat (tape), true))
            return false;

        // Two tables the audio thread has not let go of yet: it is behind, so no rebuild now.
        int unreleased = 0;
        {
            // The count runs under the store lock. Entries newer than the reader's version are
            // tables the audio thread may still hold.
            const auto released = store.readerVersion.load (std::memory_order_acquire);
            const TapeStore::ScopedLock lock (store.lock);
            for (const auto& entry : store.retiredAudio)
                if (entry.version > released)
                    ++unreleased;
        }
        const bool synced = unreleased <= 1;
        if (synced)
            syncTape (tape, partner);

        // Re-timings of the loop (shifts and tempo scalings) from the audio thread.
        RemapEntry remap;
        bool remapped = false;
        // Every remap is drained, but only those for the current generation change the store.
        // Stale ones still set remapped and so force a republish.
        while (rec.remaps.tryPop (remap))
        {
            remapped = true;
            if (remap.id != store.generation)
                continue;

            store.changeCount.fetch_add (1);
            if (remap.shiftOnly)
            {
                store.loopStartBeat += remap.offset;
                store.previousStartBeat += remap.offset;
            }
            else
            {
                const auto map = [&remap] (double& beat)
                { beat = beat * remap.ratio + remap.offset; };
                // beat' = beat × ratio + offset. With ratio 2 and offset 0, a loop start at beat 4
                // moves to 8, lengths in beats double, and 24000 samples per beat becomes 12000,
                // so lengths in samples stay the same.
                map (store.loopStartBeat);
                map (store.previousStartBeat);
                map (store.lastFrameTime);
                map (store.lastPivot);
                for (auto& frame : store.frameHistory.frames)
                {
                    map (frame.time);
                    map (frame.pivot);
                }
                store.lengthBeats *= remap.ratio;
                store.previousLengthBeats *= remap.ratio;
                store.samplesPerBeat /= remap.ratio;
                const auto rescale = [&] (Layer& layer)
                {
                    map (layer.lastWriteTime);
                    layer.samplesPerBeat /= remap.ratio;
                };
                for (auto& layer : store.layers)
                    rescale (*layer);
                if (store.combinedLayer != nullptr)
                    rescale (*store.combinedLayer);
            }
            ++store.remapCount;
            store.tableDirty = 1;
        }
        if (remapped)
        {
            // The new loop start is published before the layers, and the warp is cleared only
            // after a successful publish, which reopens the render gate below.
            rec.audio.loopStartBeat.exchange (store.loopStartBeat);
            if (! store.publishLayers (stretchMode.load() == static_cast<std::int32_t> (StretchMode::cachedTimeStretch)))
                return false;
            rec.audio.warpSamplesPerBeat.exchange (0.0);
        }

        const auto samplesPerBeat = serviceSamplesPerBeat (tape);
        if (! store.advanceLive (samplesPerBeat, false))
            return false;

        // A placeholder left alone at another tempo gets fresh audio at this one.
        if (synced && store.layers.size() == 1 && store.layers.front()->blank != 0
            && std::abs (store.layers.front()->samplesPerBeat - samplesPerBeat) >= keyTolerance * samplesPerBeat)
            if (! store.resetLayer (*store.layers.front(), samplesPerBeat))
                return false;

        if (trace.isEnabled() && platform::nowMs() - store.lastCensusMs >= censusIntervalMs)
        {
            // The census runs at most once per censusIntervalMs, and only while tracing is on.
            store.lastCensusMs = platform::nowMs();
            for (std::size_t i = 0; i < store.layers.size(); ++i)
            {
                const auto& layer = *store.layers[i];
                trace.write (TraceEvent::layerInspected, tape, 0, static_cast<double> (i), peakOf (layer),
                             static_cast<double> (layer.length), layer.samplesPerBeat, store.lastFeedback);
            }
        }

        // Silent renditions at another tempo go; the first layer always stays.
        for (auto i = store.layers.size(); i-- > 1;)
        {
            auto& layer = *store.layers[i];
            if (--layer.silenceCheckCountdown > 0)
                continue;
            // The countdown restarts after each check, so a layer is inspected once every
            // silenceCheckPasses services.
            layer.silenceCheckCountdown = TapeStore::silenceCheckPasses;

            const auto peak = peakOf (layer);
            // A layer survives if it matches the tempo, is the active layer, or is audible
            // anywhere.
            if (nearKey (layer.samplesPerBeat, samplesPerBeat) || layer.id == store.activeLayerId || peak >= audibleLevel)
                continue;
            // Both buffers are retired before the layer is erased, and a failure to retire keeps
            // the layer.
            if (! store.retireAudio (layer.audio) || ! store.retireAudio (layer.fadeSource))
                return false;
            store.layers.erase (store.layers.begin() + static_cast<std::ptrdiff_t> (i));
            trace.write (TraceEvent::layersDropped, tape, 0, static_cast<double> (i), peak, static_cast<double> (store.layers.size()));
        }

        // Leaving a mode stops what its strategy was doing for the tape.
        const auto mode = stretchMode.load();
        // Only the mode being left is cleaned up. Varispeed holds nothing to cancel.
        if (mode != store.lastStretchMode)
        {
            if (store.lastStretchMode == static_cast<std::int32_t> (StretchMode::timeStretch))
                dropStretchState (tape);
            if (store.lastStretchMode == static_cast<std::int32_t> (StretchMode::cachedTimeStretch))
                cachedStrategy.cancel (tape, store);
            store.lastStretchMode = mode;
        }

        // A time warp waiting for its remap renders nothing yet.
        if (! (rec.audio.warpSamplesPerBeat.load() > 0.0))
        {
            store.seamCrossfadeSamples = seamCrossfadeSamples();
            // Any stored mode other than varispeed or timeStretch renders with the cached
            // strategy.
            RestretchStrategy& strategy = mode == static_cast<std::int32_t> (StretchMode::varispeed)     ? static_cast<RestretchStrategy&> (varispeedStrategy)
                                          : mode == static_cast<std::int32_t> (StretchMode::timeStretch) ? static_cast<RestretchStrategy&> (timeStretchStrategy)
                                                                                                         : static_cast<RestretchStrategy&> (cachedStrategy);
            const auto renderStart = platform::nowMs();
            strategy.render (tape, store, rec, inputs.clock, sampleRate);
            store.renderMs = platform::nowMs() - renderStart;
        }

        return store.publishLayers (mode == static_cast<std::int32_t> (StretchMode::cachedTimeStretch));
    }
    catch (const std::bad_alloc&)
    {
        // An allocation failure anywhere in the steps is recorded for the tape and ends them with
        // false.
        DiagnosticTrace::instance().noteAllocationFailure (tape);
        return false;
    }
}

void TapeServices::trimIfAsked (int tape) noexcept
{
    auto& store = stores[(std::size_t) tape];
    const auto request = store.trimRequest.load();
    // With no request, only the byte tally is refreshed.
    if (request <= 0)
    {
        store.tallyBytes();
        return;
    }

    const auto before = store.bytesInUse.load();
    const auto start = platform::nowMs();
    store.trimHistory (request);
    store.tallyBytes();
    DiagnosticTrace::instance().write (TraceEvent::memoryTrimmed, tape, 0, static_cast<double> (request) / bytesPerMegabyte,
                                       static_cast<double> (before - store.bytesInUse.load()) / bytesPerMegabyte,
                                       platform::nowMs() - start, static_cast<double> (MemoryBudget::bytesInUse()) / bytesPerMegabyte,
                                       static_cast<double> (MemoryBudget::budgetBytes()) / bytesPerMegabyte);
    // The request is cleared only after the trim and its trace, so a request is not lost while
    // trimming runs.
    store.trimRequest.exchange (0);
}

//==============================================================================
void TapeServices::decideTempo (int tape)
{
    auto& rec = record (tape);
    const auto& take = rec.take;
    const auto& history = *inputs.inputHistory;
    const auto n = take.takeSamples.load();
    const auto s0 = take.takeStartSample.load();

    const auto answer = [&] (double tempo, double beats, std::int64_t length, double score)
    {
        rec.worker.decidedTempo.exchange (tempo);
        rec.worker.decidedBeats.exchange (beats);
        rec.worker.decidedSamples.exchange (length);
        DiagnosticTrace::instance().write (TraceEvent::storeUpdatedByPoolJob, tape, s0, static_cast<double> (n), beats, tempo, score,
                                           static_cast<double> (length));
    };

    // An empty take is answered with zeros so the request still counts as answered.
    if (n < 1)
        return answer (0.0, 0.0, 0, 0.0);

    // The take as one channel, with the input gain it was recorded with.
    std::vector<double> x ((std::size_t) n);
    const auto length = history.length();
    std::int64_t cursor = -1;
    for (std::int64_t k = 0; k < n; ++k)
    {
        // With empty history the loop stops and the take stays silent.
        if (length <= 0)
            break;
        const auto index = history.indexOf (s0 + k);
        const auto gain = stores[(std::size_t) tape].gainTimeline.gainAt (s0 + k, &cursor);
        // The channels are averaged and scaled by the gain that applied at that sample.
        x[(std::size_t) k] = gain * (static_cast<double> (history.left()[index]) + history.right()[index]) * 0.5;
    }

    const auto candidates = captureLengthCandidates (take.takeBeatsPerBar.load(), take.takeBeatUnit.load(), take.takeCompound.load(),
                                                     longestCandidateBeats);
    const auto tempoOf = [&] (double beats)
    { return beats * 60.0 * sampleRate / static_cast<double> (n); };
    const auto listed = [&] (double beats)
    { return tempoOf (beats) >= slowestDecidedTempo && tempoOf (beats) <= fastestDecidedTempo; };
    // With no candidate between 40 and 250 the answer is zeros.
    if (std::none_of (candidates.begin(), candidates.end(), listed))
        return answer (0.0, 0.0, 0, 0.0);

    // Onset envelope: the rise of the log energy from frame to frame, circular, mean removed.
    const auto frame = std::max<std::int64_t> (1, std::lround (onsetFrameSeconds * sampleRate));
    const auto frames = n / frame;
    std::vector<double> onset ((std::size_t) frames);
    if (frames > 0)
    {
        std::vector<double> energy ((std::size_t) frames);
        for (std::int64_t j = 0; j < frames; ++j)
        {
            double sum = 0.0;
            for (std::int64_t i = 0; i < frame; ++i)
                sum += x[(std::size_t) (j * frame + i)] * x[(std::size_t) (j * frame + i)];
            energy[(std::size_t) j] = std::log (sum / static_cast<double> (frame) + quietEnergy);
        }
        double mean = 0.0;
        for (std::int64_t j = 0; j < frames; ++j)
        {
            // Frame 0 is compared with the last frame, so the envelope is circular like the
            // autocorrelation. Only rises count.
            onset[(std::size_t) j] = std::max (0.0, energy[(std::size_t) j] - energy[(std::size_t) ((j - 1 + frames) % frames)]);
            mean += onset[(std::size_t) j];
        }
        mean /= static_cast<double> (frames);
        for (auto& value : onset)
            value -= mean;
    }

    const auto scoreOf = [&] (double beats)
    {
        // Lengths of one beat or less, or a take shorter than one frame, score 0.
        if (beats <= 1.0 || frames == 0)
            return 0.0;
        const auto framesPerBeat = static_cast<double> (frames) / beats;
        // Longer bars average more multiples of the beat. For example, 4 beats over 800 frames
        // tests lags 200, 400 and 600.
        const int harmonics = beats <= 2.0 ? 1 : beats <= 3.0 ? 2
                                             : beats <= 4.0   ? 3
                                                              : 4;
        double sum = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            sum += autocorrelation (onset, k * framesPerBeat);
        return std::max (0.0, sum / harmonics);
    };

    std::array<double, CaptureLengths::capacity> scores {};
    double best = 0.0;
    for (int i = 0; i < candidates.count; ++i)
        if (listed (candidates.lengths[(std::size_t) i]))
            best = std::max (best, scores[(std::size_t) i] = scoreOf (candidates.lengths[(std::size_t) i]));

    int chosen = -1;
    double chosenWeight = 0.0;
    for (int i = 0; i < candidates.count; ++i)
    {
        const auto beats = candidates.lengths[(std::size_t) i];
        if (! listed (beats))
            continue;
        const auto octaves = std::log2 (tempoOf (beats) / centreTempo);
        // Weight falls off with distance from 120 in octaves, so 60 or 240 gets about 0.61. Below
        // clearPulse the scores are ignored and the candidate nearest 120 wins.
        const auto weight = std::exp (-0.5 * octaves * octaves) * (best >= clearPulse ? scores[(std::size_t) i] : 1.0);
        // chosen < 0 takes the first listed candidate even at weight 0, and the earlier none_of
        // guarantees at least one exists.
        if (chosen < 0 || weight > chosenWeight)
        {
            chosen = i;
            chosenWeight = weight;
        }
    }

    const auto beats = candidates.lengths[(std::size_t) chosen];
    // The tempo is rounded to 0.1 and clamped. The sample length is then recomputed from the
    // rounded tempo: 8 beats at 120 and 48000 Hz gives 192000.
    const auto tempo = std::clamp (std::round (tempoOf (beats) * 10.0) / 10.0, slowestDecidedTempo, fastestDecidedTempo);
    answer (tempo, beats, std::llround (60.0 * beats / tempo * sampleRate), scores[(std::size_t) chosen]);
}

void TapeServices::resetTapeStretch (int tape, bool republish) noexcept
{
    auto& store = stores[(std::size_t) tape];
    // Both streaming strategies are stopped whatever the mode, and playbackResync is raised for
    // the tape's playback.
    dropStretchState (tape);
    cachedStrategy.cancel (tape, store);
    store.playbackResync.store (1);
    if (republish)
        (void) store.publishLayers (stretchMode.load() == static_cast<std::int32_t> (StretchMode::cachedTimeStretch));
}

void TapeServices::dropStretchState (int tape) noexcept
{
    // The audio thread drops what the stream holds when it sees the tape idle.
    timeStretchStrategy.cancel (tape, stores[(std::size_t) tape]);
    // Clearing the published position keeps the render from resuming at the dropped stream's last
    // position.
    timeStretchStrategy.stream (tape).clearPublishedPosition();
}
} // namespace zarn
