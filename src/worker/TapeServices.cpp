/*
 * Carries out the worker's side of the four tapes: binding to the processor's records, planning
 * each worker pass, running and releasing service jobs, and rebuilding stores at a sample-rate
 * change or a project load. planPass first folds this instance's history bytes into the
 * process-wide budget and may post one trim request. It then takes each present tape's busy flag
 * (and its paste or merge partner's) and sorts the tape into a pool job, an inline service or a
 * counted empty service. runServiceJob services the partner before the tape and then releases both
 * flags through abandonServiceJob. A rate change runs takeOverBeforeRateChange, then resampleTape
 * for each tape, then finishRateChange.
 */
#include "worker/TapeServices.h"

#include "core/DiagnosticTrace.h"
#include "core/TempoRules.h"
#include "memory/MemoryBudget.h"
#include "memory/MemoryReaper.h"
#include "worker/FlushToZero.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zarn
{
namespace
{
constexpr double crossfadeSeconds = 0.02; // 20 ms crossfade of switches and jumps
constexpr double inputRingSeconds = 2.0;  // the live input ring holds 2 s of frames
constexpr double smallestLengthBeats = 1.0e-6;
// The low byte of a change word names its source tape; the sequence sits above
// changeSequenceShift.
constexpr std::uint64_t changeSourceMask = 0xff;

// Rounds 20 ms at the rate and never goes below one sample: 48000 gives 960, and a rate of 0 gives
// 1.
std::int32_t crossfadeFor (double rate) noexcept
{
    return static_cast<std::int32_t> (std::max<long long> (1, std::llround (crossfadeSeconds * rate)));
}
} // namespace

TapeServices::TapeServices() = default;

//==============================================================================
void TapeServices::bind (const WorkerInputs& newInputs, double newSampleRate) noexcept
{
    inputs = newInputs;
    sampleRate = newSampleRate;
    crossfadeSamples = crossfadeFor (newSampleRate);
    // Carried changes and replaced sequences belong to the tapes' earlier life, so they are
    // cleared before anything else.
    carried = {};
    lastReplacingSequence = {};

    if (inputs.tapes == nullptr)
        return;

    // The current change word's sequence counts as seen, so pendingSource reports nothing posted
    // before this bind.
    for (int tape = 0; tape < numTapes; ++tape)
        lastSeenSequence[(std::size_t) tape].store (record (tape).changeWord.load() >> changeSequenceShift);
}

void TapeServices::prepareStrategies (double rate)
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        timeStretchStrategy.prepareTape (tape, rate);
        cachedStrategy.prepareTape (tape, rate);
        varispeedStrategy.prepareTape (tape, rate);
    }
}

double TapeServices::clockSamplesPerBeat() const noexcept
{
    // Without a clock the default tempo stands in, so the result is always a usable
    // samples-per-beat.
    const auto tempo = inputs.clock != nullptr ? inputs.clock->tempo.load() : TempoRules::defaultTempo;
    return TempoRules::samplesPerBeat (sampleRate, tempo);
}

std::int64_t TapeServices::seamCrossfadeSamples() const noexcept
{
    // The setting is clamped to 1 ms through 250 ms, and 50 ms is used without one; for example,
    // 0.01 s at 48000 gives 480 samples.
    constexpr double shortest = 0.001, longest = 0.25, unset = 0.05; // seconds
    const double seconds = inputs.seamCrossfadeSeconds != nullptr
                               ? std::clamp (static_cast<double> (inputs.seamCrossfadeSeconds->load()), shortest, longest)
                               : unset;
    return std::llround (seconds * sampleRate);
}

void TapeServices::releaseHistoryShare() noexcept
{
    // Zeroing the share after subtracting it keeps a second call from taking it out twice.
    MemoryBudget::addBytesInUse (-lastByteSum);
    lastByteSum = 0;
}

//==============================================================================
bool TapeServices::pendingSource (int tape, int& source) const noexcept
{
    const auto word = (*inputs.tapes)[(std::size_t) tape].changeWord.load();
    const auto sequence = word >> changeSequenceShift;
    const auto from = static_cast<int> (word & changeSourceMask);
    // True only when the word is newer than the last one taken over and its source byte names
    // another valid tape. For example, tape 0 with last seen 4 and word (5 << 16) | 2 reports
    // source 2.
    if (sequence <= lastSeenSequence[(std::size_t) tape].load() || from >= numTapes || from == tape)
        return false;
    source = from;
    return true;
}

PassPlan TapeServices::planPass (double nowMs) noexcept
{
    PassPlan plan;

    std::int64_t sum = 0;
    for (const auto& store : stores)
        sum += store.bytesInUse.load();
    // Only the difference from the last pass is added, so the process-wide sum holds this
    // instance's current share exactly once.
    MemoryBudget::addBytesInUse (sum - lastByteSum);
    lastByteSum = sum;

    if (inputs.tapes == nullptr)
        return plan;

    const auto isPresent = [this] (int tape)
    { return (*inputs.tapes)[(std::size_t) tape].controls.present.load(); };

    // Over the budget (beyond the margin): the tape with the most history to give up is asked
    // for it, unless an earlier request is still being served.
    const auto budget = MemoryBudget::budgetBytes();
    const auto margin = MemoryBudget::marginBytes (budget);
    const auto excess = MemoryBudget::bytesInUse() - budget;
    if (excess > margin)
    {
        bool requestInProgress = false;
        // An outstanding request on a present tape blocks a new one. A request on an absent tape
        // is cleared, since no service would ever answer it.
        for (int tape = 0; tape < numTapes && ! requestInProgress; ++tape)
        {
            auto& request = stores[(std::size_t) tape].trimRequest;
            if (request.load() <= 0)
                continue;
            if (isPresent (tape))
                requestInProgress = true;
            else
                request.exchange (0);
        }

        const auto sinceLast = nowMs - MemoryBudget::lastTrimRequestMs();
        // A negative interval also counts as spaced out, so a timestamp from the future cannot
        // block requests forever.
        const bool spacedOut = ! (sinceLast >= 0.0 && sinceLast < trimRequestSpacingMs);
        if (! requestInProgress && spacedOut)
        {
            int chosen = -1;
            std::int64_t most = 0;
            for (int tape = 0; tape < numTapes; ++tape)
            {
                const auto frames = stores[(std::size_t) tape].trimmableFrames.load();
                // The strict comparison means ties go to the lowest tape, and a tape with no
                // trimmable frames is never chosen.
                if (isPresent (tape) && frames > most)
                {
                    chosen = tape;
                    most = frames;
                }
            }

            if (chosen >= 0)
            {
                MemoryBudget::exchangeLastTrimRequestMs (nowMs);
                // Asks for the excess plus the margin, so usage ends below the budget. With budget
                // 100, margin 10 and usage 130, the excess is 30, the request is 40, and usage
                // falls to 90.
                stores[(std::size_t) chosen].trimRequest.exchange (excess + margin);
            }
        }
    }

    // A paste or merge source is served by its target's job, first, unless it has a change of
    // its own to take over.
    std::uint32_t neededBySomeone = 0;
    // Bit n is set when some present tape's pending paste or merge reads from tape n.
    for (int tape = 0; tape < numTapes; ++tape)
        if (int source = -1; isPresent (tape) && pendingSource (tape, source))
            neededBySomeone |= 1u << source;

    for (int tape = 0; tape < numTapes; ++tape)
    {
        if (! isPresent (tape))
            continue;

        int source = -1;
        const bool ownChange = pendingSource (tape, source);
        // A source tape waits for its target's job to serve it first, unless it has a change of
        // its own to take over.
        if ((neededBySomeone & (1u << tape)) != 0 && ! ownChange)
            continue;

        auto& busy = stores[(std::size_t) tape].busy;
        // exchange returns the old value, so a nonzero result means another job still holds the
        // tape.
        if (busy.exchange (1) != 0)
            continue;

        const int partner = ownChange ? source : -1;
        // When the partner is busy, the tape's own flag is handed back and the tape waits a pass,
        // so no job holds one flag while waiting for the other.
        if (partner >= 0 && stores[(std::size_t) partner].busy.exchange (1) != 0)
        {
            busy.exchange (0);
            continue;
        }

        // Holding the tape, the pass sees whether its service has work, and of which kind.
        const auto need = partner >= 0 ? ServiceNeed::heavy : serviceNeed (tape, nowMs);
        if (need == ServiceNeed::heavy)
        {
            // Each tape is visited once, so count and inlineCount never exceed numTapes.
            plan.jobs[(std::size_t) plan.count++] = { tape, partner };
            jobsQueued.fetch_add (1);
        }
        else if (need == ServiceNeed::light)
        {
            plan.inlineTapes[(std::size_t) plan.inlineCount++] = tape;
        }
        else
        {
            // An empty service is counted and its flag released at once, because no job will run
            // for it.
            countEmptyService (tape);
            busy.exchange (0);
        }
    }
    return plan;
}

void TapeServices::runServiceJob (const ServiceRequest& request, double queuedAtMs) noexcept
{
    {
        const ScopedFlushToZero flushToZero;
        // The partner is serviced with partner -1, so it takes over only its own changes before
        // the target's sync takes over the paste or merge.
        if (request.partner >= 0 && hasTapes() && record (request.partner).controls.present.load())
            serviceTape (queuedAtMs, request.partner, -1);
        serviceTape (queuedAtMs, request.tape, request.partner);
    }
    // Outside the flush-to-zero scope, the flags are released and the queued count drops exactly
    // as for an abandoned job.
    abandonServiceJob (request);
}

void TapeServices::abandonServiceJob (const ServiceRequest& request) noexcept
{
    if (request.partner >= 0)
        stores[(std::size_t) request.partner].busy.exchange (0);
    stores[(std::size_t) request.tape].busy.exchange (0);
    // Balances the fetch_add in planPass for every queued job, whether it ran or not.
    jobsQueued.fetch_sub (1);
}

//==============================================================================
void TapeServices::takeOverBeforeRateChange() noexcept
{
    if (! hasTapes())
        return;

    const auto samplesPerBeat = clockSamplesPerBeat();
    for (int tape = 0; tape < numTapes; ++tape)
    {
        if (! record (tape).controls.present.load())
            continue;
        (void) stores[(std::size_t) tape].advanceLive (samplesPerBeat, true);
        // A partner of -2 accepts any change word, so everything posted at the old rate is taken
        // over before resampling.
        syncTape (tape, -2);
    }
}

bool TapeServices::resampleTape (int tape, double newRate) noexcept
{
    const ScopedFlushToZero flushToZero;
    auto& store = stores[(std::size_t) tape];
    // New rate over old rate; for example, going from 44100 to 48000 gives about 1.088.
    const double ratio = newRate / sampleRate;

    store.sampleRate = newRate;
    store.crossfadeSamples = crossfadeFor (newRate);

    // A layer that cannot be resampled keeps its old rate; everything else below must still
    // happen, or the render would find a table that shows audio already released.
    bool resampled = true;
    for (auto& layer : store.layers)
        resampled = store.resampleLayer (*layer, ratio) && resampled;
    if (store.combinedLayer != nullptr)
        resampled = store.resampleLayer (*store.combinedLayer, ratio) && resampled;
    if (store.livePrepared.load() != 0)
        resampled = store.resizeInputRing (static_cast<std::int32_t> (std::llround (inputRingSeconds * newRate))) && resampled;

    const auto oldGeneration = store.generation;
    store.generation = store.newGeneration();
    // The combined layer follows the new generation only if it was current, so it still counts as
    // current.
    if (store.combinedGeneration == oldGeneration)
        store.combinedGeneration = store.generation;

    {
        // No reader runs: what the tables showed can go at once.
        std::unique_ptr<LayerTable> oldTable;
        std::vector<TapeStore::RetiredAudio> oldAudio;
        std::vector<TapeStore::RetiredTable> oldTables;
        {
            // Under the lock the table is unpublished and the old table, retired audio and retired
            // tables are moved into locals. They are freed when the block ends, outside the lock.
            const TapeStore::ScopedLock lock (store.lock);
            store.publishedTable.store (nullptr, std::memory_order_release);
            oldTable = std::move (store.currentTable);
            oldAudio.swap (store.retiredAudio);
            oldTables.swap (store.retiredTables);
            // Setting the reader version to the table version and the retired count to zero means
            // no retirement is waited for. The dirty flag makes the next publish build a fresh
            // table.
            store.readerVersion.store (store.tableVersion);
            store.retiredCount.store (0);
            store.tableDirty = 1;
        }
    }

    store.playback = {};
    store.playbackResync.store (1);
    if (hasTapes())
        record (tape).controls.snapGains.store (true);
    store.gainTimeline.reset (newRate);

    // Only the two time-stretch strategies hold rendered state at the old rate that must be reset
    // here.
    cachedStrategy.resetTape (tape, store, ratio, newRate);
    timeStretchStrategy.resetTape (tape, store, ratio, newRate);
    return resampled;
}

void TapeServices::finishRateChange (double newRate) noexcept
{
    sampleRate = newRate;
    crossfadeSamples = crossfadeFor (newRate);
    // Layers are published with a combined layer only in cached time-stretch mode.
    const bool combined = stretchMode.load() == static_cast<std::int32_t> (StretchMode::cachedTimeStretch);
    for (auto& store : stores)
        (void) store.publishLayers (combined);
}

bool TapeServices::rebuildBlank (int tape, double samplesPerBeat) noexcept
{
    auto& store = stores[(std::size_t) tape];
    const auto& rec = record (tape);
    // Beats are floored so the division below never divides by zero. For example, 4 beats at 24000
    // samples per beat gives 96000 samples, and the layer's samples per beat is 96000 / 4 = 24000.
    const auto beats = std::max (rec.controls.lengthBeats.load(), smallestLengthBeats);
    const auto samples = std::llround (samplesPerBeat * beats);

    // The store must have a live input and no layers before the blank layer is added.
    if (! store.prepareLive() || ! store.dropLayers())
        return false;

    store.loopStartBeat = rec.audio.loopStartBeat.load();
    store.lengthBeats = beats;
    store.generation = store.newGeneration();
    auto* layer = store.addLayer (static_cast<double> (std::max<long long> (1, samples)) / beats, samples);
    if (layer == nullptr)
        return false;
    layer->blank = 1;
    return true;
}

void TapeServices::rebuildAllTapes() noexcept
{
    if (! hasTapes())
        return;

    const auto samplesPerBeat = clockSamplesPerBeat();
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& rec = record (tape);
        auto& store = stores[(std::size_t) tape];

        // Whatever was posted before counts as seen: the record describes the tape now.
        TapeEvent unusedEvent;
        // Draining every ring means nothing posted before the load is applied afterwards.
        while (rec.controlEvents.tryPop (unusedEvent))
        {
        }
        while (rec.events.tryPop (unusedEvent))
        {
        }
        RemapEntry unusedRemap;
        while (rec.remaps.tryPop (unusedRemap))
        {
        }
        carried[(std::size_t) tape] = {};
        // Any clear or take at or below this sequence now counts as already replaced.
        lastReplacingSequence[(std::size_t) tape] = rec.eventSeq.load();
        store.lastLengthEvent = rec.lastLengthEventSeq.load();
        lastSeenSequence[(std::size_t) tape].store (rec.changeWord.load() >> changeSequenceShift);
        rec.audio.warpSamplesPerBeat.exchange (0.0);

        store.playback = {};
        rec.controls.snapGains.store (true);
        store.lastReverse = 0;
        store.lastPivot = 0.0;

        if (rec.controls.present.load())
        {
            // When the blank rebuild fails, the store is prepared empty and the strategies are
            // reset without republishing.
            if (rebuildBlank (tape, samplesPerBeat))
            {
                resetTapeStretch (tape, true);
            }
            else
            {
                store.prepare (tape, sampleRate);
                resetTapeStretch (tape, false);
            }
        }
        else
        {
            store.prepare (tape, sampleRate);
            dropStretchState (tape);
            cachedStrategy.cancel (tape, store);
            store.playbackResync.store (1);
        }
    }

    for (auto& store : stores)
        store.releaseRetired();
    MemoryReaper::reapNow();
}
} // namespace zarn
