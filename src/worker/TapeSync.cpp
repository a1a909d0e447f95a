#include "clock/CaptureLengths.h"
#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"
#include "worker/TapeServices.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace zarn
{
namespace
{
constexpr double smallestLengthBeats = 1.0e-6;
constexpr double beatEpsilon = 1.0e-9;
constexpr double ratioTolerance = 1.0e-6; // how far a merge's length ratio may miss a whole number
constexpr double crossfadeSeconds = 0.02;
constexpr double cutFadeSeconds = 0.005;    // a take ends in a 5 ms fade where it was cut
constexpr double declickSeconds = 0.005;    // and starts in one when it starts with a step out of silence
constexpr float silentBeforeStart = 0.001f; // the input before a take counts as silent below this
constexpr float declickStep = 0.004f;       // a first step larger than this clicks
constexpr double slowestTempo = 20.0;       // BPM: the longest loop the history holds is at this tempo
constexpr std::uint64_t changeSourceMask = 0xff;
constexpr std::uint64_t changeMerge = 0x100;
constexpr std::uint64_t changeRepeat = 0x200;
constexpr std::uint64_t changeMove = 0x400;

double fractionOf (double x) noexcept
{
    return x - std::floor (x);
}

bool isRingEvent (TapeEvent::Kind kind) noexcept
{
    return kind == TapeEvent::Kind::clear || kind == TapeEvent::Kind::takeCompleted;
}

/** The input history read as the take was recorded: its gain applied, silence where it no
    longer holds the sample. */
struct HistoryReader
{
    const InputHistory& history;
    const GainTimeline& gains;
    std::int64_t oldest = 0;
    std::int64_t cursor = -1;

    void read (std::int64_t position, float& left, float& right) noexcept
    {
        left = right = 0.0f;
        if (history.length() <= 0 || position < oldest)
            return;
        const auto index = history.indexOf (position);
        const auto gain = gains.gainAt (position, &cursor);
        left = history.left()[index] * gain;
        right = history.right()[index] * gain;
    }
};
} // namespace

//==============================================================================
void TapeServices::syncTape (int tape, int partner) noexcept
{
    if (! hasTapes() || tape < 0 || tape >= numTapes)
        return;

    auto& rec = record (tape);
    auto& store = stores[(std::size_t) tape];
    auto& pending = carried[(std::size_t) tape];
    auto& lastReplacing = lastReplacingSequence[(std::size_t) tape];

    // The ring lost a clear or a take: the newest one posted stands for it. Read before the
    // rings, so that whatever the ring took before it is found there.
    const bool eventsLost = store.playback.eventsLost.take();
    const auto newest = eventsLost ? rec.newestEvent.load() : TapeEvent {};

    // Ring events not applied last time come first; then the two rings, control events first.
    TapeEvent event;
    while (pending.count < maxChangesPerSync && rec.controlEvents.tryPop (event))
        pending.events[(std::size_t) pending.count++] = event;
    while (pending.count < maxChangesPerSync && rec.events.tryPop (event))
        pending.events[(std::size_t) pending.count++] = event;

    // A clear or take no newer than one already applied was replaced by it (it is the queued
    // copy of a newest event applied before, or a later clear came through the other ring).
    std::array<TapeEvent, maxChangesPerSync + 2> changes {};
    int count = 0;
    for (int i = 0; i < pending.count; ++i)
        if (const auto& change = pending.events[(std::size_t) i]; change.sequence > lastReplacing)
            changes[(std::size_t) count++] = change;

    // A clear or a take replaces all the tape held, so the newest one makes every ring event
    // before it moot: it goes alone. Unless it was taken out of the ring too, or something
    // newer already replaces it.
    const auto replacesAll = [&newest, &changes, count]
    {
        for (int i = 0; i < count; ++i)
            if (changes[(std::size_t) i].sequence >= newest.sequence)
                return false;
        return true;
    };
    if (eventsLost && newest.sequence > lastReplacing && replacesAll())
    {
        changes[0] = newest;
        count = 1;
    }

    const auto lengthSequence = rec.lastLengthEventSeq.load();
    if (lengthSequence > store.lastLengthEvent && lengthChangeDue (store))
    {
        store.lengthDeferredSince = 0.0;
        TapeEvent change;
        change.kind = TapeEvent::Kind::lengthChange;
        change.sequence = lengthSequence;
        changes[(std::size_t) count++] = change;
    }

    const auto word = rec.changeWord.load();
    const auto wordSequence = word >> changeSequenceShift;
    const auto source = static_cast<int> (word & changeSourceMask);
    if (wordSequence > lastSeenSequence[(std::size_t) tape].load() && (partner == -2 || partner == source))
    {
        if (source < numTapes && source != tape)
        {
            TapeEvent change;
            change.kind = (word & changeMerge) != 0 ? TapeEvent::Kind::merge : TapeEvent::Kind::paste;
            change.sequence = static_cast<std::int64_t> (wordSequence);
            change.partner = source;
            change.repeat = (word & changeRepeat) != 0;
            change.move = (word & changeMove) != 0;
            changes[(std::size_t) count++] = change;
        }
        else
        {
            // Nothing can come of it, but whoever waits for it hears so.
            answerChange (tape, static_cast<std::int64_t> (wordSequence), false);
        }
    }

    std::sort (changes.begin(), changes.begin() + count,
               [] (const TapeEvent& a, const TapeEvent& b)
               { return a.sequence < b.sequence; });

    // Applied in order. When memory runs out, the change that failed and every later one stay
    // for the next sync, so nothing is lost; a paste or merge that failed is answered instead.
    int next = 0;
    for (; next < count; ++next)
    {
        const auto& change = changes[(std::size_t) next];
        const auto result = applyChange (tape, change);
        const bool pasteOrMerge = change.kind == TapeEvent::Kind::paste || change.kind == TapeEvent::Kind::merge;

        if (result == Applied::outOfMemory)
        {
            if (pasteOrMerge)
            {
                answerChange (tape, change.sequence, false);
                ++next;
            }
            break;
        }

        if (change.kind == TapeEvent::Kind::lengthChange)
            store.lastLengthEvent = change.sequence;
        if (isRingEvent (change.kind))
            lastReplacing = std::max (lastReplacing, change.sequence);
    }

    CarriedChanges left;
    for (int i = next; i < count; ++i)
        if (isRingEvent (changes[(std::size_t) i].kind))
            left.events[(std::size_t) left.count++] = changes[(std::size_t) i];
    pending = left;
}

void TapeServices::answerChange (int tape, std::int64_t sequence, bool carriedOut) noexcept
{
    auto& seen = lastSeenSequence[(std::size_t) tape];
    if (static_cast<std::uint64_t> (sequence) > seen.load())
        seen.exchange (static_cast<std::uint64_t> (sequence));
    record (tape).worker.changeAck.exchange (static_cast<std::uint64_t> (sequence) * 2 + (carriedOut ? 1 : 0));
}

double TapeServices::gridBeat (const TapeStore& store) const noexcept
{
    const auto samplesPerBeat = clockSamplesPerBeat();
    const auto t = store.frameSeen != 0 ? store.lastFrameTime : store.playbackBeat;
    return std::floor ((t + 0.5 / samplesPerBeat) * 4.0) * 0.25;
}

bool TapeServices::lengthChangeDue (TapeStore& store) noexcept
{
    if (store.layers.empty())
        return true;

    // The previous length change's crossfade has been played.
    const auto firstKey = store.layers.front()->samplesPerBeat;
    if (store.lengthChangePending == 0 && firstKey > 0.0
        && gridBeat (store) >= store.lengthChangeBeat + static_cast<double> (store.crossfadeSamples) / firstKey)
        return true;

    const auto now = platform::nowMs();
    if (store.lengthDeferredSince == 0.0)
        store.lengthDeferredSince = now;
    return now - store.lengthDeferredSince >= lengthChangeMaxWaitMs;
}

double TapeServices::fittingLength (double lengthBeats) const noexcept
{
    const auto capacity = inputs.inputHistory->length();
    double beatsPerBar = 4.0, beatUnit = 1.0;
    bool compound = false;
    if (inputs.meter != nullptr)
    {
        const auto numerator = inputs.meter->numerator.load (std::memory_order_relaxed);
        const auto denominator = inputs.meter->denominator.load (std::memory_order_relaxed);
        if (numerator > 0 && denominator > 0)
        {
            beatsPerBar = 4.0 * numerator / denominator;
            beatUnit = 4.0 / denominator;
            compound = inputs.meter->compound.load (std::memory_order_relaxed);
        }
    }

    const auto margin = static_cast<double> (capacity - std::llround (sampleRate));
    const auto available = margin / clockSamplesPerBeat();
    const auto lengths = captureLengthCandidates (beatsPerBar, beatUnit, compound, margin / sampleRate * slowestTempo / 60.0);
    if (lengths.isEmpty())
        return lengthBeats;

    auto fit = lengths.lengths[0];
    for (const auto length : lengths)
        if (length <= available + beatEpsilon)
            fit = length;
    return fit;
}

//==============================================================================
TapeServices::Applied TapeServices::applyChange (int tape, const TapeEvent& change) noexcept
{
    auto& rec = record (tape);
    auto& store = stores[(std::size_t) tape];
    const bool hasHistory = inputs.inputHistory != nullptr && inputs.inputHistory->length() > 0;

    auto kind = change.kind;
    if (kind == TapeEvent::Kind::paste || kind == TapeEvent::Kind::merge)
        return applyPasteOrMerge (tape, change);
    if (kind == TapeEvent::Kind::takeCompleted && ! hasHistory)
        kind = TapeEvent::Kind::clear;
    if (kind == TapeEvent::Kind::lengthChange && store.layers.empty())
        kind = TapeEvent::Kind::clear;

    auto lengthBeats = std::max (rec.controls.lengthBeats.load(), smallestLengthBeats);
    if (kind != TapeEvent::Kind::takeCompleted && hasHistory)
    {
        // No loop longer than the history can hold.
        const auto fit = fittingLength (lengthBeats);
        if (lengthBeats > fit + beatEpsilon)
        {
            rec.controls.lengthBeats.exchange (fit);
            rec.audio.lengthChanged.exchange (true);
            lengthBeats = fit;
        }
    }

    if (DiagnosticTrace::instance().isEnabled())
        DiagnosticTrace::instance().write (TraceEvent::storeChangesAppliedFirst, tape, change.sequence,
                                           static_cast<double> (kind), lengthBeats, static_cast<double> (change.lengthSamples));

    Applied result = Applied::done;
    switch (kind)
    {
        case TapeEvent::Kind::lengthChange:
            result = applyLengthChange (tape, lengthBeats);
            break;
        case TapeEvent::Kind::takeCompleted:
            result = applyTake (tape, change, lengthBeats);
            break;
        case TapeEvent::Kind::clear:
        default:
            result = applyClear (tape, change.lengthSamples, lengthBeats);
            break;
    }

    if (result != Applied::done)
        return result;

    if (kind != TapeEvent::Kind::lengthChange)
    {
        dropStretchState (tape);
        cachedStrategy.cancel (tape, store);
    }
    store.playbackResync.store (1);
    (void) store.publishLayers (stretchMode.load() == static_cast<std::int32_t> (StretchMode::cachedTimeStretch));
    return Applied::done;
}

int TapeServices::replayTarget (const TapeStore& store, const InputFrame& frame) noexcept
{
    const auto& layers = store.layers;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (store.activeLayerId != 0 && layers[i]->id == store.activeLayerId)
            return static_cast<int> (i);

    const auto key = frame.samplesPerBeat > 0.0 ? frame.samplesPerBeat : store.samplesPerBeat;
    for (auto i = static_cast<int> (layers.size()) - 1; i >= 0; --i)
        if (TapeStore::keyMatches (layers[(std::size_t) i]->samplesPerBeat, key))
            return i;
    return -1;
}

TapeServices::Applied TapeServices::applyLengthChange (int tape, double lengthBeats) noexcept
{
    auto& store = stores[(std::size_t) tape];
    const auto grid = gridBeat (store);
    const auto seam = seamCrossfadeSamples();

    for (auto& layer : store.layers)
        if (store.writeLayer (*layer, lengthBeats, grid, seam, LayerRole::normal) == LayerRewrite::outOfMemory)
            return Applied::outOfMemory;

    bool combinedRewritten = false;
    if (store.combinedLayer != nullptr && store.combinedGeneration == store.generation)
    {
        const auto rewrite = store.writeLayer (*store.combinedLayer, lengthBeats, grid, seam, LayerRole::combined);
        combinedRewritten = rewrite != LayerRewrite::outOfMemory;
        if (rewrite == LayerRewrite::partlyCovered)
            store.combinedIncomplete = 1;
    }

    store.previousStartBeat = store.loopStartBeat;
    store.previousLengthBeats = store.lengthBeats;
    store.crossfadeSamples = static_cast<std::int32_t> (std::max<long long> (1, std::llround (crossfadeSeconds * sampleRate)));
    store.loopStartBeat = grid - lengthBeats;
    store.lengthBeats = lengthBeats;
    store.previousGeneration = store.generation;
    store.rephaseAllowed = 1;
    store.generation = store.newGeneration();
    store.frameSeen = 0;

    if (combinedRewritten)
        store.combinedGeneration = store.generation;
    else
        (void) store.dropCombined(); // a combined layer left behind no longer matches the generation

    // What was played since the grid line is written again into the new loop.
    auto& history = store.frameHistory;
    const auto size = static_cast<std::uint64_t> (history.frames.size());
    if (store.samplesPerBeat > 0.0 && size > 0)
    {
        for (std::uint64_t k = 0; k < history.fillCount; ++k)
        {
            auto& frame = history.frames[(std::size_t) ((history.nextSlot + size - history.fillCount + k) % size)];
            if (frame.generation != store.previousGeneration || std::llround ((frame.time - grid) * store.samplesPerBeat) < 0)
                continue;

            const auto effectiveTime = frame.reverse != 0 ? 2.0 * frame.pivot - frame.time : frame.time;
            frame.phase = fractionOf ((effectiveTime - store.loopStartBeat) / store.lengthBeats);
            frame.generation = store.generation;
            store.overdubFrame (frame, replayTarget (store, frame));
        }
    }

    store.lengthChangePending = 1;
    store.tableDirty = 1;
    record (tape).audio.loopStartBeat.exchange (store.loopStartBeat);
    return Applied::done;
}

TapeServices::Applied TapeServices::applyClear (int tape, std::int64_t lengthSamples, double lengthBeats) noexcept
{
    auto& store = stores[(std::size_t) tape];
    const auto length = lengthSamples >= 1 ? lengthSamples : std::llround (clockSamplesPerBeat() * lengthBeats);

    if (! store.prepareLive())
        return Applied::outOfMemory;
    auto* layer = store.addLayer (static_cast<double> (std::max<std::int64_t> (1, length)) / lengthBeats, length);
    if (layer == nullptr || ! keepOnlyNewestLayer (store))
        return Applied::outOfMemory;

    layer->blank = 1;
    store.loopStartBeat = record (tape).audio.loopStartBeat.load();
    store.lengthBeats = lengthBeats;
    store.generation = store.newGeneration();
    store.rephaseAllowed = 0;
    store.frameSeen = 0;
    return Applied::done;
}

TapeServices::Applied TapeServices::applyTake (int tape, const TapeEvent& take, double lengthBeats) noexcept
{
    auto& store = stores[(std::size_t) tape];
    const auto length = std::max<std::int64_t> (1, take.lengthSamples);
    const bool ownBeats = take.takeLengthBeats > 0.0;
    const auto beats = std::max (ownBeats ? take.takeLengthBeats : lengthBeats, smallestLengthBeats);
    const auto oldest = oldestHeldSample (std::max (take.takeStart + length - 1, take.overhangEnd - 1));
    const bool audioGone = take.takeStart + length - 1 < oldest;

    if (! store.prepareLive())
        return Applied::outOfMemory;
    auto* layer = store.addLayer (static_cast<double> (length) / beats, length);
    if (layer == nullptr || ! keepOnlyNewestLayer (store))
        return Applied::outOfMemory;

    store.loopStartBeat = ownBeats ? take.takeStartBeat : record (tape).audio.loopStartBeat.load();
    store.lengthBeats = beats;
    store.generation = take.takeGeneration; // the audio thread drew it when the take completed
    store.rephaseAllowed = 0;
    store.frameSeen = 0;

    // The sync came so late that the recorder wrote over all of the take: rather than a loop
    // of whatever came after it, the tape is left cleared, at the take's generation so that
    // the render stops waiting for the take.
    if (audioGone)
    {
        layer->blank = 1;
        record (tape).takesGone.fetch_add (1);
        return Applied::done;
    }

    copyTake (tape, *layer, take, oldest);
    return Applied::done;
}

std::int64_t TapeServices::oldestHeldSample (std::int64_t takeNewest) const noexcept
{
    // The newest sample recorded is the recorder's published position plus the block it may be
    // writing now; when there is none, or it lies behind the take (its block is not over yet),
    // the take's own newest sample stands for it. A whole history before it, input is gone.
    auto newest = takeNewest;
    if (inputs.lastRecordedSample != nullptr)
        if (const auto published = inputs.lastRecordedSample->load (std::memory_order_acquire); published >= 0)
            newest = std::max (newest, published + block.largestBlock.load());
    return newest - inputs.inputHistory->length() + 1;
}

bool TapeServices::keepOnlyNewestLayer (TapeStore& store) noexcept
{
    // The new loop is made before the old one goes: out of memory, the store keeps its loop
    // (and the layer just added is taken out again).
    std::vector<std::unique_ptr<Layer>> newest;
    auto fresh = std::move (store.layers.back());
    store.layers.pop_back();
    try
    {
        newest.reserve (1);
    }
    catch (const std::bad_alloc&)
    {
        DiagnosticTrace::instance().noteAllocationFailure ((int) store.tapeIndex);
        return false;
    }

    if (! store.dropLayers())
        return false;
    newest.push_back (std::move (fresh));
    store.layers.swap (newest);
    return true;
}

void TapeServices::copyTake (int tape, Layer& layer, const TapeEvent& take, std::int64_t oldest) const noexcept
{
    const auto& store = stores[(std::size_t) tape];
    const auto& history = *inputs.inputHistory;
    const auto n = layer.length;
    const auto start = take.takeStart;

    // Input older than oldest has been written over: it reads as silence.
    const auto newest = oldest + history.length() - 1;
    HistoryReader reader { history, store.gainTimeline, oldest };

    float* left = layer.audio->left.data();
    float* right = layer.audio->right.data();
    const double cutFade = std::max (1.0, cutFadeSeconds * sampleRate);
    for (std::int64_t i = 0; i < n; ++i)
    {
        const auto p = start + i;
        reader.read (p, left[i], right[i]);
        if (take.cutPosition >= 0)
        {
            const auto gain = static_cast<float> (std::clamp (static_cast<double> (take.cutPosition - p) / cutFade, 0.0, 1.0));
            left[i] *= gain;
            right[i] *= gain;
        }
    }

    if (DiagnosticTrace::instance().isEnabled())
    {
        // The sharpest corner of the left channel: where a click would be.
        double peak = 0.0;
        std::int64_t peakIndex = -1;
        for (std::int64_t k = 1; k + 1 < n; ++k)
        {
            const auto corner = std::abs (static_cast<double> (left[k]) - (left[k - 1] + left[k + 1]) * 0.5);
            if (corner > peak || peakIndex < 0)
            {
                peak = corner;
                peakIndex = k;
            }
        }
        DiagnosticTrace::instance().write (TraceEvent::storeChangesAppliedSecond, tape, start,
                                           static_cast<double> (start - reader.oldest), static_cast<double> (newest - start - n + 1),
                                           static_cast<double> (n), peak, static_cast<double> (peakIndex) / static_cast<double> (n));
    }

    // The loop's end runs into what came just before its start, with a gain law between linear
    // (the two are alike) and constant power (they are not).
    const auto m = std::min (n / 2, seamCrossfadeSamples());
    if (m >= 1)
    {
        std::vector<float> preLeft, preRight;
        try
        {
            preLeft.resize ((std::size_t) m);
            preRight.resize ((std::size_t) m);
        }
        catch (const std::bad_alloc&)
        {
            DiagnosticTrace::instance().noteAllocationFailure (tape);
            preLeft.clear();
        }

        if (! preLeft.empty())
        {
            HistoryReader preReader { history, store.gainTimeline, reader.oldest };
            double cross = 0.0, preEnergy = 0.0, tailEnergy = 0.0;
            for (std::int64_t k = 0; k < m; ++k)
            {
                preReader.read (start - m + k, preLeft[(std::size_t) k], preRight[(std::size_t) k]);
                const auto tail = n - m + k;
                cross += (double) left[tail] * preLeft[(std::size_t) k] + (double) right[tail] * preRight[(std::size_t) k];
                preEnergy += (double) preLeft[(std::size_t) k] * preLeft[(std::size_t) k] + (double) preRight[(std::size_t) k] * preRight[(std::size_t) k];
                tailEnergy += (double) left[tail] * left[tail] + (double) right[tail] * right[tail];
            }

            const auto e = std::sqrt (preEnergy * tailEnergy);
            const auto q = e > 1.0e-12 ? 2.0 * std::clamp (cross / e, -1.0, 1.0) : 2.0;
            for (std::int64_t k = 1; k <= m; ++k)
            {
                const auto a = 0.5 - 0.5 * std::cos (M_PI * (double) k / (double) (m + 1));
                const auto b = 1.0 - a;
                const auto w = std::sqrt ((4.0 / 3.0) / (std::max (0.0, q * a * b + a * a + b * b) + 1.0 / 3.0));
                const auto tail = n - m + k - 1;
                left[tail] = (float) (left[tail] * b * w + preLeft[(std::size_t) (k - 1)] * a * w);
                right[tail] = (float) (right[tail] * b * w + preRight[(std::size_t) (k - 1)] * a * w);
            }
        }
    }

    // A loop that starts with a step out of silence gets a short fade-in.
    {
        HistoryReader beforeReader { history, store.gainTimeline, reader.oldest };
        float beforeLeft = 0.0f, beforeRight = 0.0f;
        beforeReader.read (start - 1, beforeLeft, beforeRight);
        if (std::abs (beforeLeft) < silentBeforeStart && std::abs (beforeRight) < silentBeforeStart)
        {
            const auto steps = [n] (const float* x, float y)
            {
                const auto at = [x, n] (std::int64_t k)
                { return k < n ? x[k] : 0.0f; };
                const float terms[] { std::abs (at (0) - 2.0f * y), std::abs (y + at (1) - 2.0f * at (0)),
                                      std::abs (at (0) + at (2) - 2.0f * at (1)), std::abs (at (1) + at (3) - 2.0f * at (2)) };
                const auto checked = std::min<std::int64_t> (4, n);
                for (std::int64_t t = 0; t < checked; ++t)
                    if (terms[t] > declickStep)
                        return true;
                return false;
            };

            if (steps (left, beforeLeft) || steps (right, beforeRight))
            {
                const auto d = std::min<std::int64_t> (std::llround (declickSeconds * sampleRate), n / 2);
                for (std::int64_t k = 1; k <= d; ++k)
                {
                    const auto gain = (float) (0.5 - 0.5 * std::cos (M_PI * (double) k / (double) (d + 1)));
                    left[k - 1] *= gain;
                    right[k - 1] *= gain;
                }
            }
        }
    }

    // What was recorded past the loop's end lies over its start.
    if (take.overhangStart >= 0 && take.overhangEnd > take.overhangStart)
    {
        HistoryReader overhangReader { history, store.gainTimeline, reader.oldest };
        for (auto p = std::max (reader.oldest, take.overhangStart); p < take.overhangEnd; ++p)
        {
            float l = 0.0f, r = 0.0f;
            overhangReader.read (p, l, r);
            const auto at = (p - take.overhangStart) % n;
            left[at] += l;
            right[at] += r;
        }
    }

    for (std::int64_t i = 0; i < n; ++i)
        layer.history.push (left[i], right[i]);
    layer.pendingIndex = 0;
    layer.lastWriteTime = store.loopStartBeat + store.lengthBeats;
}

//==============================================================================
TapeServices::Applied TapeServices::applyPasteOrMerge (int tape, const TapeEvent& change) noexcept
{
    auto& target = stores[(std::size_t) tape];
    auto& source = stores[(std::size_t) change.partner];
    const bool merge = change.kind == TapeEvent::Kind::merge;

    const auto refuse = [&]
    {
        answerChange (tape, change.sequence, false);
        return Applied::refused;
    };

    if (source.layers.empty())
        return refuse();

    const auto targetStart = target.loopStartBeat, targetBeats = target.lengthBeats;
    const auto sourceStart = source.loopStartBeat, sourceBeats = source.lengthBeats;
    if (merge)
    {
        if (target.layers.empty() || target.layers.size() + source.layers.size() > (std::size_t) LayerTable::maxLayers)
            return refuse();
        const auto ratio = std::max (targetBeats, sourceBeats) / std::min (targetBeats, sourceBeats);
        if (change.repeat && std::abs (ratio - std::round (ratio)) > ratioTolerance)
            return refuse();
    }

    // Everything new is made before anything of the target changes: running out of memory
    // part-way leaves the target as it was.
    const bool sourceLonger = merge && sourceBeats > targetBeats + beatEpsilon;
    const auto mergedStart = sourceLonger ? sourceStart : targetStart;
    const auto mergedBeats = std::max (targetBeats, sourceBeats);
    const auto placement = merge && ! change.repeat ? FitPlacement::once : FitPlacement::repeat;
    const FitParameters sourceFit = merge ? FitParameters { sourceStart, sourceBeats, mergedStart, mergedBeats, placement }
                                          : FitParameters { sourceStart, sourceBeats, sourceStart, sourceBeats, FitPlacement::repeat };
    const FitParameters targetFit { targetStart, targetBeats, mergedStart, mergedBeats, placement };

    std::vector<std::unique_ptr<Layer>> refitted, fitted;
    std::vector<LayerIdPair> targetPairs, sourcePairs;
    CombinedFit combined;
    try
    {
        refitted.reserve (sourceLonger ? target.layers.size() + source.layers.size() : 0);
        fitted.reserve (source.layers.size());
        targetPairs.reserve (target.layers.size());
        sourcePairs.reserve (source.layers.size());
        if (merge && ! sourceLonger)
            target.layers.reserve (target.layers.size() + source.layers.size());
    }
    catch (const std::bad_alloc&)
    {
        DiagnosticTrace::instance().noteAllocationFailure (tape);
        return Applied::outOfMemory;
    }

    if (! target.prepareLive())
        return Applied::outOfMemory;

    if (merge)
    {
        for (const auto& layer : target.layers)
        {
            if (! sourceLonger)
            {
                targetPairs.push_back ({ layer->id, layer->id });
                continue;
            }
            auto refit = target.fitLayer (*layer, target, targetFit);
            if (refit == nullptr)
                return Applied::outOfMemory;
            targetPairs.push_back ({ layer->id, refit->id });
            refitted.push_back (std::move (refit));
        }
    }

    for (const auto& layer : source.layers)
    {
        auto fit = target.fitLayer (*layer, source, sourceFit);
        if (fit == nullptr)
            return Applied::outOfMemory;
        sourcePairs.push_back ({ layer->id, fit->id });
        fitted.push_back (std::move (fit));
    }

    if (merge && ! target.fitLayerRange (combined, target, targetFit, targetPairs))
        return Applied::outOfMemory;
    if (! target.fitLayerRange (combined, source, sourceFit, sourcePairs))
        return Applied::outOfMemory;

    // Now the target takes what was made.
    if (! merge || sourceLonger)
    {
        if (! target.dropLayers())
            return Applied::outOfMemory;
        target.layers = std::move (merge ? refitted : fitted);
    }
    if (merge)
        for (auto& layer : fitted)
            target.layers.push_back (std::move (layer)); // room reserved or refitted has it

    target.loopStartBeat = merge ? mergedStart : sourceStart;
    target.lengthBeats = std::max (merge ? mergedBeats : sourceBeats, smallestLengthBeats);
    target.changeCount.fetch_add (1);
    target.generation = target.newGeneration();
    target.rephaseAllowed = 0;
    target.frameSeen = 0;
    (void) target.dropCombined(); // left behind, it no longer matches the generation
    target.tableDirty = 1;
    target.tableReset = 1;
    if (combined.layer != nullptr)
    {
        target.combinedLayer = std::move (combined.layer);
        target.combinedIds = std::move (combined.ids);
        target.combinedGeneration = target.generation;
        target.combinedIncomplete = combined.incomplete ? 1 : 0;
    }

    auto& rec = record (tape);
    rec.audio.loopStartBeat.exchange (target.loopStartBeat);
    rec.controls.lengthBeats.exchange (target.lengthBeats);
    rec.audio.lengthChanged.exchange (true);

    const bool combinedMode = stretchMode.load() == static_cast<std::int32_t> (StretchMode::cachedTimeStretch);
    dropStretchState (tape);
    cachedStrategy.cancel (tape, target);
    target.playbackResync.store (1);
    if (change.move)
    {
        emptySource (change.partner);
        dropStretchState (change.partner);
        cachedStrategy.cancel (change.partner, source);
        source.playbackResync.store (1);
    }

    (void) target.publishLayers (combinedMode);
    if (change.move)
        (void) source.publishLayers (combinedMode);
    answerChange (tape, change.sequence, true);
    return Applied::done;
}

void TapeServices::emptySource (int tape) noexcept
{
    // Should memory run out here, the message thread's reset of the source empties it anyway.
    auto& store = stores[(std::size_t) tape];
    const auto& rec = record (tape);
    if (! store.prepareLive() || ! store.dropLayers())
        return;

    store.loopStartBeat = rec.audio.loopStartBeat.load();
    store.lengthBeats = std::max (rec.controls.lengthBeats.load(), smallestLengthBeats);
    store.generation = store.newGeneration();
    const auto length = std::max<long long> (1, std::llround (clockSamplesPerBeat() * store.lengthBeats));
    if (auto* layer = store.addLayer (static_cast<double> (length) / store.lengthBeats, length))
        layer->blank = 1;
}
} // namespace zarn
