/*
 * Keeps one tape's layers and histories, the LayerTable built from them, and the rings that carry
 * input frames and SteadySpan records to the worker. Worker-side methods change layers without the
 * lock. They build a new table and publish it through an atomic pointer. Replaced audio and tables
 * go into retired lists tagged with a table version, and are freed once readerVersion reaches that
 * version. The lock guards those lists, currentTable and tableVersion. The rewrite, fit and
 * resample methods build new audio completely before they swap it in, so an allocation failure
 * returns with the layer unchanged.
 */
#include "memory/TapeStore.h"

#include "core/DiagnosticTrace.h"
#include "stretch/SincKernel.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace zarn
{
namespace
{
constexpr double keyTolerance = 5.0e-4;      // relative difference under which two keys match
constexpr double crossfadeSeconds = 0.02;    // 20 ms crossfade of head jumps and layer swaps
constexpr double maxHistorySeconds = 1536.0; // a layer's history never holds more
constexpr double historyBeats = 512.0;       // ... nor more than 512 beats
constexpr double protectedSeconds = 1.25;    // history newer than the loop plus this is kept
// trimHistory stops once it has freed this many bytes, or the request if that is smaller.
constexpr std::int64_t maxTrimBytesPerCall = 4 * (std::int64_t (1) << 20);

std::int32_t crossfadeFor (double rate) noexcept
{
    // At least 1, so a crossfade never has length zero. At 48000 Hz this gives 960 samples.
    return static_cast<std::int32_t> (std::max<long long> (1, std::llround (crossfadeSeconds * rate)));
}

std::int32_t framesFor (double seconds, double rate) noexcept
{
    // Rounded to whole frames and never below 1, so a ring or history always has a slot.
    return static_cast<std::int32_t> (std::max<long long> (1, std::llround (seconds * rate)));
}
} // namespace

TapeStore::TapeStore() = default;
TapeStore::~TapeStore() = default;

bool TapeStore::keyMatches (double layerKey, double target) noexcept
{
    // The tolerance scales with the target: against 24000, keys within 12 match. A target of 0 or
    // below never matches, because the bound is then not positive.
    return std::abs (layerKey - target) < keyTolerance * target;
}

std::int64_t TapeStore::historyCapacityFor (double key) const noexcept
{
    // The smaller of 1536 s and 512 beats plus 1.25 s. At 48000 Hz with key 24000: 12288000 +
    // 60000 = 12348000 against 73728000, so 12348000.
    return std::min (static_cast<std::int64_t> (std::llround (sampleRate * maxHistorySeconds)),
                     static_cast<std::int64_t> (std::llround (key * historyBeats)) + static_cast<std::int64_t> (std::llround (sampleRate * protectedSeconds)));
}

void TapeStore::noteAllocationFailure() const noexcept
{
    DiagnosticTrace::instance().noteAllocationFailure (static_cast<int> (tapeIndex));
}

std::shared_ptr<LayerAudio> TapeStore::makeSilentAudio (std::int64_t length)
{
    auto audio = makeLayerAudio();
    // Both channels get length samples, zero-filled by resize.
    audio->left.resize (static_cast<std::uint64_t> (length));
    audio->right.resize (static_cast<std::uint64_t> (length));
    return audio;
}

void TapeStore::reserveRetiredAudio (std::size_t extra)
{
    // Room is reserved beyond the current size, so later appendRetired calls cannot allocate.
    // Callers do this inside their try block, before anything changes.
    retiredAudio.reserve (retiredAudio.size() + extra);
}

void TapeStore::appendRetired (std::shared_ptr<LayerAudio>& audio, std::uint64_t version) noexcept
{
    // The caller's pointer is left null. Null pointers add no entry. The version tags when the
    // entry may be freed.
    if (audio != nullptr)
        retiredAudio.push_back ({ version, std::move (audio) }); // room reserved: cannot throw
}

//==============================================================================
void TapeStore::prepare (int tape, double rate) noexcept
{
    // What goes is destroyed after the lock is released.
    std::vector<std::unique_ptr<Layer>> oldLayers;
    std::unique_ptr<Layer> oldCombined;
    std::unique_ptr<LayerTable> oldTable;
    std::vector<RetiredAudio> oldRetiredAudio;
    std::vector<RetiredTable> oldRetiredTables;

    // Held while the fields reset, so retiredAudio, retiredTables, currentTable and tableVersion
    // are never seen half-reset under the lock.
    const ScopedLock scopedLock (lock);

    tapeIndex = static_cast<std::uint32_t> (tape);
    sampleRate = rate;
    inputCursor = {};
    playback = {};
    crossfadeSamples = crossfadeFor (rate);

    oldLayers.swap (layers);
    oldCombined = std::move (combinedLayer);
    combinedIds.clear();

    // Cleared before the table it points to leaves currentTable.
    publishedTable.store (nullptr, std::memory_order_release);
    oldTable = std::move (currentTable);
    oldRetiredAudio.swap (retiredAudio);
    oldRetiredTables.swap (retiredTables);

    // The version counters start again at 0. The retired lists are already swapped out, so no
    // entry tagged under the old numbering remains.
    tableVersion = 0;
    readerVersion.store (0);
    tableDirty = 0;
    tableCombined = 0;
    frameSeen = 0;
    retiredCount.store (0);

    // Cleared so that the next prepareLive builds the frame history and rings again for the new
    // rate.
    livePrepared.exchange (0);
    publishedLength.exchange (0);
    publishedFirstLength.exchange (0);
    publishedLayerCount.exchange (0);
}

bool TapeStore::prepareLive() noexcept
{
    // Already prepared, so nothing is allocated again.
    if (livePrepared.load() != 0)
        return true;

    std::vector<InputFrame> historyFrames;
    try
    {
        // Built in a local and swapped in only once the ring has also succeeded, so a failure
        // leaves the old frame history in place.
        historyFrames.resize (static_cast<std::size_t> (framesFor (frameHistorySeconds, sampleRate)));
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    if (! resizeInputRing (framesFor (inputRingSeconds, sampleRate)))
        return false;

    frameHistory.frames.swap (historyFrames);
    frameHistory.nextSlot = 0;
    frameHistory.fillCount = 0;
    // Set last, so a failure above leaves it at 0 and the next call tries again.
    livePrepared.store (1);
    return true;
}

bool TapeStore::resizeInputRing (std::int32_t frames) noexcept
{
    // The span ring is allocated once, at its fixed capacity, the first time it is needed. The
    // input ring is allocated on every call, with at least 1 frame.
    if ((spanRing.capacity() == 0 && ! spanRing.allocate (spanRingCapacity))
        || ! inputRing.allocate (static_cast<std::size_t> (std::max<std::int32_t> (1, frames))))
    {
        noteAllocationFailure();
        return false;
    }
    // Emptied with it: spans are placed among its frames by their count.
    SteadySpan stale;
    while (spanRing.tryPop (stale))
    {
    }
    // Both counts restart at zero together, so a span's plainFramesBefore matches the new ring's
    // frames.
    plainFramesQueued = 0;
    spanFramesQueued.store (0);
    inputCursor = {}; // a frame held back belonged to the ring that is gone
    return true;
}

Layer* TapeStore::addLayer (double key, std::int64_t length) noexcept
{
    try
    {
        // The layer is built completely before layers changes, so a throw leaves the list as it
        // was.
        auto layer = std::make_unique<Layer>();
        layer->samplesPerBeat = key;
        layer->length = std::max<std::int64_t> (1, length);
        layer->audio = makeSilentAudio (layer->length);
        layer->history.reset (historyCapacityFor (key));
        layer->silenceCheckCountdown = silenceCheckPasses;

        // Reserved before the id is taken, so a failure uses up no id and push_back cannot throw.
        layers.reserve (layers.size() + 1);
        layer->id = nextLayerId++;
        layers.push_back (std::move (layer)); // room reserved: cannot throw
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return nullptr;
    }

    // Makes the next publishLayers build a table that includes the new layer.
    tableDirty = 1;
    changeCount.fetch_add (1);
    return layers.back().get();
}

bool TapeStore::resetLayer (Layer& layer, double key) noexcept
{
    std::unique_ptr<Layer> droppedCombined; // deleted after the lock is released

    try
    {
        // lengthBeats times the key, at least 1. For example, 4 beats at 24000 give 96000 samples.
        const auto newLength = std::max<std::int64_t> (1, std::llround (lengthBeats * key));
        auto freshAudio = makeSilentAudio (newLength);
        LayerHistory freshHistory;
        freshHistory.reset (historyCapacityFor (key));

        // Retired audio is tagged with the next table's version. It stays until readerVersion
        // reaches that version.
        const auto version = tableVersion + 1;
        const ScopedLock scopedLock (lock);
        // Two entries for the layer and two for a combined layer, reserved before anything moves,
        // so the appends below cannot throw.
        reserveRetiredAudio (combinedLayer != nullptr ? 4 : 2);

        // Nothing below can fail.
        appendRetired (layer.audio, version);
        appendRetired (layer.fadeSource, version);
        layer.audio = std::move (freshAudio);

        // Any combined layer goes as well. With combinedLayer null, publishLayers lists every
        // layer again.
        if (combinedLayer != nullptr)
        {
            appendRetired (combinedLayer->audio, version);
            appendRetired (combinedLayer->fadeSource, version);
            droppedCombined = std::move (combinedLayer);
            combinedIds.clear();
        }

        layer.length = newLength;
        layer.samplesPerBeat = key;
        std::swap (layer.history, freshHistory); // the old history goes after the lock
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    // Reset only after the swap has succeeded, so a failed allocation leaves the head state as it
    // was.
    layer.pendingIndex = -1;
    layer.lastIndex = -1;
    layer.writeIndex = -1;
    layer.lastPosition = -1.0;
    layer.driftOffset = 0.0;
    layer.tracking = 0;
    layer.fadeRemaining = 0;
    ++layer.audioGeneration;
    tableDirty = 1;
    return true;
}

bool TapeStore::dropLayers() noexcept
{
    std::vector<std::unique_ptr<Layer>> dropped; // deleted after the lock is released
    std::unique_ptr<Layer> droppedCombined;

    try
    {
        const auto version = tableVersion + 1;
        const ScopedLock scopedLock (lock);
        // Two entries per layer plus two for the combined layer, all reserved at once before any
        // append.
        reserveRetiredAudio (2 * layers.size() + 2);

        for (auto& layer : layers)
        {
            appendRetired (layer->audio, version);
            appendRetired (layer->fadeSource, version);
        }

        if (combinedLayer != nullptr)
        {
            appendRetired (combinedLayer->audio, version);
            appendRetired (combinedLayer->fadeSource, version);
        }
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    // Marked dirty only when something actually goes. With an empty list, publishLayers returns
    // early and publishes nothing new.
    if (! layers.empty() || combinedLayer != nullptr)
        tableDirty = 1;

    // The Layer objects move into locals and are deleted at return. Their audio pointers are
    // already null, because that audio now sits in retiredAudio.
    dropped.swap (layers);
    droppedCombined = std::move (combinedLayer);
    if (droppedCombined != nullptr)
        combinedIds.clear();
    return true;
}

bool TapeStore::dropCombined() noexcept
{
    // No combined layer, so nothing to do; this counts as success.
    if (combinedLayer == nullptr)
        return true;

    try
    {
        const auto version = tableVersion + 1;
        const ScopedLock scopedLock (lock);
        reserveRetiredAudio (2);
        appendRetired (combinedLayer->audio, version);
        appendRetired (combinedLayer->fadeSource, version);
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    // Only the Layer object goes here. Its audio and fade source were moved into retiredAudio
    // above.
    combinedLayer.reset();
    combinedIds.clear();
    tableDirty = 1;
    return true;
}

bool TapeStore::retireAudio (std::shared_ptr<LayerAudio>& audio) noexcept
{
    // Nothing to retire, and the table stays clean.
    if (audio == nullptr)
        return true;

    // Tagged one above the current table, so the audio outlives every table that may still point
    // to it.
    if (! retireAudioAt (audio, tableVersion + 1))
        return false;

    // The next publishLayers then builds a table without this audio.
    tableDirty = 1;
    return true;
}

bool TapeStore::retireAudioAt (std::shared_ptr<LayerAudio>& audio, std::uint64_t version) noexcept
{
    // Unlike retireAudio, this takes the caller's version and leaves tableDirty alone.
    if (audio == nullptr)
        return true;

    try
    {
        const ScopedLock scopedLock (lock);
        reserveRetiredAudio (1);
        appendRetired (audio, version);
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }
    return true;
}

bool TapeStore::publishLayers (bool wantCombined) noexcept
{
    // A combined entry is used only if it is wanted, present and built for the current generation.
    const bool combined = wantCombined && combinedLayer != nullptr && combinedGeneration == generation;

    // Nothing to publish when there are no layers, or when the table is clean and already matches
    // the combined choice. With no layers, the previous table stays published.
    if (layers.empty() || (tableDirty == 0 && combined == (tableCombined != 0)))
        return true;

    std::unique_ptr<LayerTable> table;
    try
    {
        // Allocated before any state changes, so a failure leaves everything as it was.
        table = std::make_unique<LayerTable>();
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    // The table is complete before anyone can see it.
    table->version = tableVersion + 1;
    // The version is one above tableVersion. tableVersion itself is raised only once the table is
    // stored under the lock.
    table->generation = generation;
    table->loopStartBeat = loopStartBeat;
    table->lengthBeats = lengthBeats;
    table->remapCount = remapCount;
    // tableReset is cleared only after a successful publish, so a failed attempt carries it into
    // the next one.
    table->reset = tableReset;

    for (const auto& layer : layers)
    {
        // At most maxLayers entries; any layers beyond that are left out of the table.
        if (table->count == LayerTable::maxLayers)
            break;

        // Layers the combined layer already holds are skipped, so they are not listed twice.
        if (combined && std::find (combinedIds.begin(), combinedIds.end(), layer->id) != combinedIds.end())
            continue;

        table->entries[static_cast<std::size_t> (table->count++)] = { layer->audio.get(), layer->length };
    }

    // The table's tempo and length come from the combined layer when it is used, otherwise from
    // the first layer.
    const auto& first = combined ? *combinedLayer : *layers.front();
    table->samplesPerBeat = first.samplesPerBeat;
    table->length = first.length;
    // Written to the slot LayerTable::combinedEntry, outside the count the loop above advanced.
    if (combined)
        table->entries[LayerTable::combinedEntry] = { combinedLayer->audio.get(), combinedLayer->length };

    // A raw pointer is kept because the unique_ptr moves into currentTable under the lock; the
    // object itself does not move.
    const auto* published = table.get();
    try
    {
        const ScopedLock scopedLock (lock);
        // Reserved before anything moves, so the push_back below cannot throw.
        retiredTables.reserve (retiredTables.size() + 1);

        // Nothing below can fail. The old table retires with the version that replaces it.
        if (currentTable != nullptr)
            retiredTables.push_back ({ published->version, std::move (currentTable) });
        currentTable = std::move (table);
        tableVersion = published->version;
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    // A release store after every field is written, so a reader that loads the pointer with
    // acquire sees the complete table.
    publishedTable.store (published, std::memory_order_release);
    tableReset = 0;
    tableDirty = 0;
    tableCombined = combined ? 1 : 0;

    publishedLength.exchange (published->length);
    // The first layer's length is recorded even when the combined layer set the table's length.
    publishedFirstLength.exchange (layers.front()->length);
    publishedLayerCount.exchange (static_cast<std::int32_t> (layers.size()));
    publishedSamplesPerBeat.exchange (published->samplesPerBeat);
    return true;
}

void TapeStore::releaseRetired() noexcept
{
    // Declared before the lock, so the entries are destroyed after the lock has been released.
    std::vector<RetiredAudio> oldAudio; // freed after the lock is released
    std::vector<RetiredTable> oldTables;

    const ScopedLock scopedLock (lock);
    oldAudio.swap (retiredAudio);
    oldTables.swap (retiredTables);
    // Every retired entry is taken whatever its version, and tableVersion is recorded as
    // acknowledged.
    readerVersion.store (tableVersion);
    retiredCount.store (0);
}

bool TapeStore::combinedCovers (double key, const std::vector<std::int64_t>& layerIds) const noexcept
{
    // Covers only a combined layer that exists, belongs to the current generation, is complete,
    // and matches the tempo within keyTolerance.
    if (combinedLayer == nullptr || combinedGeneration != generation || combinedIncomplete != 0 || ! keyMatches (combinedLayer->samplesPerBeat, key))
        return false;

    // Every id must be in combinedIds. An empty list passes.
    return std::all_of (layerIds.begin(), layerIds.end(), [this] (std::int64_t id)
                        { return std::find (combinedIds.begin(), combinedIds.end(), id) != combinedIds.end(); });
}

std::int64_t TapeStore::trimmableFramesOf (const Layer& layer) const noexcept
{
    // Only frames older than the loop plus 1.25 s may go. With a 96000-sample loop at 48000 Hz,
    // the newest 156000 frames are kept.
    return layer.history.trimmableFrames (layer.length + std::llround (sampleRate * protectedSeconds));
}

bool TapeStore::retiredReleasable() noexcept
{
    // Loaded before the lock is taken. The lock then guards only the two lists.
    const auto acknowledged = readerVersion.load (std::memory_order_acquire);
    const ScopedLock scopedLock (lock);
    return std::any_of (retiredAudio.begin(), retiredAudio.end(), [acknowledged] (const RetiredAudio& entry)
                        { return entry.version <= acknowledged; })
           || std::any_of (retiredTables.begin(), retiredTables.end(), [acknowledged] (const RetiredTable& entry)
                           { return entry.version <= acknowledged; });
}

void TapeStore::tallyBytes() noexcept
{
    std::int64_t bytes = 0;
    std::int64_t trimmable = 0;
    const auto account = [&] (const Layer& layer)
    {
        // Counts whole allocated blocks, not frames written. trimmable is the largest figure over
        // all layers, not a sum.
        bytes += LayerHistory::blockBytes * layer.history.allocatedBlocks();
        trimmable = std::max (trimmable, trimmableFramesOf (layer));
    };

    if (combinedLayer != nullptr)
        account (*combinedLayer);
    for (const auto& layer : layers)
        account (*layer);

    bytesInUse.exchange (bytes);
    trimmableFrames.exchange (trimmable);

    // What the audio thread has let go of can go now.
    const auto acknowledged = readerVersion.load (std::memory_order_acquire);
    const ScopedLock scopedLock (lock);

    // Erasing drops the shared pointers while the lock is held. Entries tagged above the
    // acknowledged version stay.
    retiredAudio.erase (std::remove_if (retiredAudio.begin(), retiredAudio.end(),
                                        [acknowledged] (const RetiredAudio& entry)
                                        { return entry.version <= acknowledged; }),
                        retiredAudio.end());
    retiredTables.erase (std::remove_if (retiredTables.begin(), retiredTables.end(),
                                         [acknowledged] (const RetiredTable& entry)
                                         { return entry.version <= acknowledged; }),
                         retiredTables.end());

    // What is still waiting, for readers of retiredCount.
    retiredCount.store (static_cast<std::int32_t> (retiredAudio.size() + retiredTables.size()));
}

std::int64_t TapeStore::trimHistory (std::int64_t requestBytes) noexcept
{
    // A request of 10 MiB is cut to 4 MiB. freed can pass the limit by up to one block.
    const auto limit = std::min (requestBytes, maxTrimBytesPerCall);
    // In samples: 60000 at 48000 Hz.
    const auto keepSeconds = std::llround (sampleRate * protectedSeconds);
    std::int64_t freed = 0;

    // Each pass trims one block from the layer with the most trimmable frames. The loop ends at
    // the limit or when no layer has a whole block to give.
    while (freed < limit)
    {
        Layer* winner = nullptr;
        std::int64_t winnerAmount = 0;
        std::int64_t winnerAvailable = 0;

        const auto consider = [&] (Layer& layer)
        {
            const auto& history = layer.history;
            if (history.allocatedBlocks() == 0)
                return;

            // History positions before this lie outside the loop plus the protected span.
            const auto available = history.writeCount() - (layer.length + keepSeconds);
            const auto from = history.oldestFrame();
            // The end of the block that holds the oldest frame. With blocks of 1000 frames and an
            // oldest frame of 2500, it is 3000; that block goes only if available reaches 3000.
            const auto firstBoundary = (from / LayerHistory::blockFrames) * LayerHistory::blockFrames + LayerHistory::blockFrames;
            const auto amount = available - from;
            if (firstBoundary > available || amount <= 0)
                return;

            // On a tie the first layer considered keeps the place. The combined layer is
            // considered first.
            if (winner == nullptr || amount > winnerAmount)
            {
                winner = &layer;
                winnerAmount = amount;
                winnerAvailable = available;
            }
        };

        if (combinedLayer != nullptr)
            consider (*combinedLayer);
        for (auto& layer : layers)
            consider (*layer);

        if (winner == nullptr)
            break;

        // What trimOldestBlock returns counts towards the byte limit.
        freed += winner->history.trimOldestBlock (winnerAvailable);
    }

    return freed;
}

//==============================================================================
namespace
{
constexpr double declickSeconds = 5.0e-3;       // fade-in where a re-cut loop's history starts
constexpr double placementRampSeconds = 5.0e-3; // ramps of a layer placed once
constexpr float quietLevel = 0.004f;            // a boundary this quiet and smooth needs no fade
constexpr double smallestLengthBeats = 1.0e-6;
constexpr double beatEpsilon = 1.0e-9; // beat comparisons forgive rounding this small

std::int64_t wrapIndex (std::int64_t index, std::int64_t length) noexcept
{
    // Wraps negative indexes too: wrapIndex (-1, 10) is 9. length must be positive.
    return ((index % length) + length) % length;
}

double fractionOf (double x) noexcept
{
    // Uses std::floor. The result lies in [0, 1).
    return x - std::floor (x);
}

double wrapBeats (double x, double span) noexcept
{
    // fmod keeps the sign of x, so negatives are moved up by one span: wrapBeats (-0.5, 4) is 3.5.
    const double wrapped = std::fmod (x, span);
    return wrapped < 0.0 ? wrapped + span : wrapped;
}

/** Gain of sample j of a loop of length samples placed once with ramps of ramp samples. */
float placementGain (std::int64_t j, std::int64_t length, std::int64_t ramp) noexcept
{
    if (j < 0 || j >= length)
        return 0.0f;
    // A length of 10 with a ramp of 3 gives 1/3, 2/3, then 1 through j = 7, then 2/3 and 1/3.
    // Outside the loop the gain is 0.
    return static_cast<float> (std::min ({ length - j, j + 1, ramp })) / static_cast<float> (ramp);
}

/** Whether a loop that starts to have history at sample p starts quietly and smoothly there,
    as if it came out of silence: the level and the second differences stay small. */
bool startsQuietly (const float* x, std::int64_t p, std::int64_t length) noexcept
{
    // The differences treat the sample before p as silence, so a step up from zero counts as a
    // jump.
    if (std::abs (x[p]) > quietLevel)
        return false;
    if (p + 1 < length && std::abs (x[p + 1] - 2.0f * x[p]) > quietLevel)
        return false;
    if (p + 2 < length && std::abs (x[p] + x[p + 2] - 2.0f * x[p + 1]) > quietLevel)
        return false;
    return ! (p + 3 < length && std::abs (x[p + 1] + x[p + 3] - 2.0f * x[p + 2]) > quietLevel);
}
} // namespace

LayerRewrite TapeStore::writeLayer (Layer& layer, double newLengthBeats, double gridBeat, std::int64_t crossfade, LayerRole role) noexcept
{
    const bool combined = role == LayerRole::combined;
    const double key = layer.samplesPerBeat;
    const std::int64_t oldLength = std::max<std::int64_t> (1, layer.length);
    auto& history = layer.history;
    // Reversal counts only once a frame has been seen.
    const bool reversed = lastReverse != 0 && frameSeen != 0;
    const std::int64_t direction = reversed ? -1 : 1;
    // The crossfade length in samples; a negative value becomes 0.
    const std::int64_t fresh = std::max<std::int64_t> (0, crossfade);

    // The new loop's length, and the grid line's place in the old loop.
    const auto newLength = std::max<std::int64_t> (1, std::llround (key * newLengthBeats));
    // While reversed, the grid line is mirrored about the pivot, so it lands in the same place as
    // the frames heard.
    const double effectiveGrid = reversed ? 2.0 * lastPivot - gridBeat : gridBeat;
    const double oldPhase = fractionOf ((effectiveGrid - loopStartBeat) / std::max (lengthBeats, smallestLengthBeats));
    // Rounded to the nearest index and wrapped. A loop of 96000 at phase 0.25 gives 24000.
    const auto gridIndex = wrapIndex (std::llround (static_cast<double> (oldLength) * oldPhase), oldLength);

    // How far the head went past the line: by time, or by its index when the two agree
    // within rounding (the index is exact).
    auto pastLine = static_cast<std::int64_t> (std::llround ((layer.lastWriteTime - gridBeat) * key));
    // The index replaces the time-based count only when the two differ by fewer than 3 samples.
    if (layer.lastIndex >= 0)
    {
        // Samples the head went past gridIndex in its direction, counting the frame at lastIndex.
        // Forward, lastIndex 24009 against gridIndex 24000 gives 10.
        const auto byIndex = wrapIndex ((direction + layer.lastIndex - gridIndex) * direction, oldLength);
        if (std::abs (pastLine - byIndex) < 3)
            pastLine = byIndex;
    }

    const auto written = history.writeCount();
    // The history position where the new loop ends. It is held to at least written - capacity and
    // at least 0. With 200000 written and pastLine 10, it is 199990.
    const auto rewound = std::max ({ written - std::max<std::int64_t> (pastLine, 0), written - history.capacity(), std::int64_t { 0 } });
    // Frames written past the line that the rewind will discard.
    const auto dropped = written - rewound;
    // The earliest frame still readable once the history ends at rewound.
    const auto oldest = std::min (rewound, history.oldestFrame()); // what stays readable after the rewind
    const LayerAudio* oldAudio = layer.audio.get();

    // Frame i of the new loop (negative: before it) is history frame rewound - newLength + i.
    const auto readFrame = [&] (std::int64_t i, float& left, float& right)
    {
        left = right = 0.0f;
        // With newLength 96000 and rewound 199990, frame 0 is history frame 103990.
        const auto p = rewound - newLength + i;
        // Non-combined layers read only the history. Frames outside [oldest, rewound) stay silent.
        if (! combined || p >= oldest || layer.lastIndex < 0)
        {
            if (p >= oldest && p < rewound)
                history.readFrame (p, left, right);
            return;
        }

        // The combined layer counts back through its own audio from where its head last was.
        if (oldAudio == nullptr)
            return;
        // Frame newLength - 1 maps to lastIndex moved back by dropped, and earlier frames step
        // back further in the direction of play.
        const auto index = wrapIndex (layer.lastIndex + (i - newLength + 1 - dropped) * direction, oldLength);
        // Guards against audio shorter than the old length.
        if (static_cast<std::uint64_t> (index) < oldAudio->left.size())
        {
            left = oldAudio->left[static_cast<std::uint64_t> (index)];
            right = oldAudio->right[static_cast<std::uint64_t> (index)];
        }
    };

    std::shared_ptr<LayerAudio> audio;
    try
    {
        // Built in a local. The layer changes only after everything that can throw has run.
        audio = makeSilentAudio (newLength);
        float* left = audio->left.data();
        float* right = audio->right.data();
        for (std::int64_t i = 0; i < newLength; ++i)
            readFrame (i, left[i], right[i]);

        // Where history starts inside the loop after silence, a step would click: fade in.
        if (const auto p = newLength + oldest - rewound; ! combined && p > 0 && p < newLength)
        {
            // The fade applies only when either channel starts loudly or with a jump at p.
            if (! (startsQuietly (left, p, newLength) && startsQuietly (right, p, newLength)))
            {
                // 5 ms, but no more than the loop has left after p. That is 240 samples at 48000
                // Hz.
                const auto d = std::min<std::int64_t> (std::llround (declickSeconds * sampleRate), newLength - p);
                for (std::int64_t j = 0; j < d; ++j)
                {
                    // A raised cosine that leaves out its 0 and 1 ends. For d = 240, j = 0 gives a
                    // gain of about 0.00017.
                    const auto gain = static_cast<float> (0.5 - 0.5 * std::cos (M_PI * static_cast<double> (j + 1) / static_cast<double> (d + 1)));
                    left[p + j] *= gain;
                    right[p + j] *= gain;
                }
            }
        }

        // Input that arrived just before the line keeps its full level through the seam.
        std::vector<float> inputLeft, inputRight;
        // The input is kept only for a layer played forward at the live tempo: the active layer,
        // or one whose key matches the live samplesPerBeat.
        const bool keepsInput = ! combined && ! reversed && samplesPerBeat > 0.0
                                && (layer.id == activeLayerId || keyMatches (key, samplesPerBeat));
        if (keepsInput && fresh > 0)
        {
            inputLeft.assign (static_cast<std::size_t> (fresh), 0.0f);
            inputRight.assign (static_cast<std::size_t> (fresh), 0.0f);
            const auto slots = static_cast<std::uint64_t> (frameHistory.frames.size());
            // Walks the frame history from oldest to newest; back counts down from fillCount to 1.
            for (std::uint64_t back = frameHistory.fillCount; back > 0; --back)
            {
                const auto& frame = frameHistory.frames[static_cast<std::size_t> ((frameHistory.nextSlot + slots - back) % slots)];
                // k is how many samples before the grid line the frame lies. k = 1 goes to the
                // last slot, fresh - 1. Frames of another generation, or outside 1..fresh, are
                // skipped.
                const auto k = static_cast<std::int64_t> (std::llround ((gridBeat - frame.time) * key));
                if (frame.generation != generation || k < 1 || k > fresh)
                    continue;
                inputLeft[static_cast<std::size_t> (fresh - k)] = frame.inL;
                inputRight[static_cast<std::size_t> (fresh - k)] = frame.inR;
            }
        }

        // Seam: the loop's end runs into what came just before its start.
        if (const auto m = std::min (newLength / 2, fresh); m >= 1)
        {
            // m is the smaller of half the loop and the crossfade. The pre frames are the m
            // history frames just before the loop's start, read with negative i.
            std::vector<float> preLeft (static_cast<std::size_t> (m)), preRight (static_cast<std::size_t> (m));
            for (std::int64_t k = 0; k < m; ++k)
                readFrame (k - m, preLeft[static_cast<std::size_t> (k)], preRight[static_cast<std::size_t> (k)]);

            // Aligns input slot fresh - m + k with the k-th of the last m loop samples. No kept
            // input reads as 0.
            const auto inputAt = [&] (const std::vector<float>& input, std::int64_t k)
            { return input.empty() ? 0.0f : input[static_cast<std::size_t> (fresh - m + k)]; };

            double cross = 0.0, preEnergy = 0.0, tailEnergy = 0.0;
            for (std::int64_t k = 0; k < m; ++k)
            {
                // The kept input is taken out, so the correlation and the crossfade act on loop
                // material only. The input goes back in at full level below.
                const double tailLeft = left[newLength - m + k] - inputAt (inputLeft, k);
                const double tailRight = right[newLength - m + k] - inputAt (inputRight, k);
                const double pl = preLeft[static_cast<std::size_t> (k)];
                const double pr = preRight[static_cast<std::size_t> (k)];
                cross += tailLeft * pl + tailRight * pr;
                preEnergy += pl * pl + pr * pr;
                tailEnergy += tailLeft * tailLeft + tailRight * tailRight;
            }

            // Linear for fully correlated material, towards constant power as correlation falls.
            const double root = std::sqrt (preEnergy * tailEnergy);
            // q is twice the correlation, from -2 to 2. It is 2 when either side is silent.
            const double q = root > 1.0e-12 ? 2.0 * std::clamp (cross / root, -1.0, 1.0) : 2.0;
            for (std::int64_t k = 1; k <= m; ++k)
            {
                const double a = 0.5 - 0.5 * std::cos (M_PI * static_cast<double> (k) / static_cast<double> (m + 1));
                const double b = 1.0 - a;
                // When q = 2, a² + b² + 2ab = 1 and w = 1: a linear crossfade. When q = 0 at the
                // midpoint, a = b = 0.5 gives w ≈ 1.26, which lifts the dip of uncorrelated
                // material.
                const double w = std::sqrt ((4.0 / 3.0) / (std::max (0.0, a * a + b * b + q * a * b) + 1.0 / 3.0));
                // k from 1 to m covers the last m samples of the loop.
                const auto index = newLength - m + k - 1;
                const float inL = inputAt (inputLeft, k - 1);
                const float inR = inputAt (inputRight, k - 1);
                // The tail fades out and the pre frames fade in, both scaled by w. The kept input
                // is then added back unfaded.
                left[index] = static_cast<float> ((left[index] - inL) * b * w + preLeft[static_cast<std::size_t> (k - 1)] * a * w + inL);
                right[index] = static_cast<float> ((right[index] - inR) * b * w + preRight[static_cast<std::size_t> (k - 1)] * a * w + inR);
            }
        }

        // Reversed play reads the loop backwards from V: store it so that it reproduces the
        // history in recorded order, new[(V - j) mod F] = sample j.
        if (reversed)
        {
            const double lengthBeatsNow = std::max (newLengthBeats, smallestLengthBeats);
            // v is where the mirrored grid line falls in the new loop, wrapped into [0,
            // newLength).
            const auto v = wrapIndex (std::llround (static_cast<double> (newLength) * fractionOf ((2.0 * lastPivot - 2.0 * gridBeat + lengthBeatsNow) / lengthBeatsNow)), newLength);
            const auto shift = static_cast<std::ptrdiff_t> ((v + 1) % newLength);
            for (float* channel : { left, right })
            {
                // Reversed, then rotated by shift. With newLength 4 and v 1, shift is 2: a b c d
                // becomes d c b a, then b a d c, so new[(1 - j) mod 4] is sample j.
                std::reverse (channel, channel + newLength);
                std::rotate (channel, channel + (newLength - shift) % newLength, channel + newLength);
            }
        }

        // The retired slot is reserved under the lock while still inside the try, so the
        // appendRetired below cannot throw.
        const ScopedLock scopedLock (lock);
        reserveRetiredAudio (1);
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return LayerRewrite::outOfMemory;
    }

    // Nothing below can fail.
    if (DiagnosticTrace::instance().isEnabled())
        DiagnosticTrace::instance().write (TraceEvent::inputWrittenToLayer, static_cast<int> (tapeIndex), rewound,
                                           (layer.lastWriteTime - gridBeat) * key, static_cast<double> (dropped),
                                           (lastFrameTime - gridBeat) * key, gridBeat,
                                           static_cast<double> (layer.lastIndex), static_cast<double> (layer.writeIndex));

    // The history now ends at the grid line. The frames after it are gone.
    history.rewind (rewound);
    {
        const ScopedLock scopedLock (lock);
        // The previous fade source retires with the version recorded when it became the fade
        // source.
        appendRetired (layer.fadeSource, layer.fadeSourceVersion);
    }

    // The old loop stays as the crossfade source, so the history continues smoothly from it.
    layer.fadeSource = std::move (layer.audio);
    // The old loop retires in turn with this version when it is replaced.
    layer.fadeSourceVersion = tableVersion + 1;
    layer.fadeSourceLength = oldLength;
    layer.fadeRemaining = 0;
    layer.pendingIndex = gridIndex;

    layer.audio = std::move (audio);
    layer.length = newLength;
    layer.writeIndex = -1;
    ++layer.audioGeneration;
    tableDirty = 1;

    // Covered means the history reached back over the whole new loop plus the crossfade before it.
    // With rewound 199990, newLength 96000 and fresh 960, oldest must be 103030 or less.
    return rewound - fresh - newLength >= oldest ? LayerRewrite::covered : LayerRewrite::partlyCovered;
}

std::unique_ptr<Layer> TapeStore::fitLayer (const Layer& source, const TapeStore& sourceStore, const FitParameters& fit) noexcept
{
    const auto sourceLength = std::max<std::int64_t> (1, source.length);
    const double sourceBeats = std::max (fit.sourceLengthBeats, smallestLengthBeats);
    const double destinationBeats = std::max (fit.destinationLengthBeats, smallestLengthBeats);
    // Source samples per source beat. For example, 96000 samples over 4 beats give 24000.
    const double perBeat = static_cast<double> (sourceLength) / sourceBeats;
    // Placed once only when the destination is longer than the source by more than beatEpsilon.
    // Otherwise the source repeats. A 4-beat source into 8 beats gives 192000 samples either way.
    // Into 6 beats, repeating rounds 1.5 loops to 2.
    const bool once = destinationBeats > sourceBeats + beatEpsilon && fit.placement == FitPlacement::once;

    // Placed once the loop keeps its length in beats; repeated it is whole source loops.
    const auto length = std::max<std::int64_t> (1, once ? std::llround (destinationBeats * perBeat)
                                                        : sourceLength * std::max<std::int64_t> (1, std::llround (destinationBeats / sourceBeats)));

    // The first source loop start at or after the destination's start.
    const double firstStart = std::ceil ((fit.destinationStartBeat - fit.sourceStartBeat) / sourceBeats - beatEpsilon) * sourceBeats + fit.sourceStartBeat;
    // Where the first source start falls in the new loop. Source from beat 0, destination from
    // beat 1, 4 beats: firstStart is 4, and at 24000 per beat the offset is 72000.
    const auto onceOffset = wrapIndex (std::llround ((firstStart - fit.destinationStartBeat) * perBeat), length);
    // The source sample at the destination's start. A 1-beat lag at 24000 per beat gives 24000.
    const auto repeatPhase = wrapIndex (std::llround ((fit.destinationStartBeat - fit.sourceStartBeat) * perBeat), sourceLength);
    // 5 ms, at most half the source loop, at least 1.
    const auto ramp = std::max<std::int64_t> (1, std::min<std::int64_t> (std::llround (placementRampSeconds * sampleRate), sourceLength / 2));

    const bool sourceReversed = sourceStore.lastReverse != 0 && sourceStore.frameSeen != 0;
    const double sourceDirection = sourceReversed ? -1.0 : 1.0;
    // While reversed, the last frame's time is mirrored about the pivot.
    const double lastEffectiveTime = sourceReversed ? 2.0 * sourceStore.lastPivot - sourceStore.lastFrameTime : sourceStore.lastFrameTime;

    try
    {
        auto layer = std::make_unique<Layer>();
        layer->length = length;
        // Repeated whole loops can change the key. 192000 samples over 6 beats give 32000, against
        // the source's 24000.
        layer->samplesPerBeat = static_cast<double> (length) / destinationBeats;
        layer->silenceCheckCountdown = silenceCheckPasses;
        layer->audio = makeSilentAudio (length);

        // The source audio is used only if both channels hold the full source length. Otherwise
        // the new loop stays silent.
        if (const auto* from = source.audio.get(); from != nullptr && from->left.size() >= static_cast<std::uint64_t> (sourceLength)
                                                   && from->right.size() >= static_cast<std::uint64_t> (sourceLength))
        {
            float* left = layer->audio->left.data();
            float* right = layer->audio->right.data();
            if (once)
            {
                for (std::int64_t j = 0; j < sourceLength; ++j)
                {
                    // Wraps into the new loop, so a copy that starts late continues at its
                    // beginning.
                    const auto at = (onceOffset + j) % length;
                    const float gain = placementGain (j, sourceLength, ramp);
                    left[at] = from->left[static_cast<std::uint64_t> (j)] * gain;
                    right[at] = from->right[static_cast<std::uint64_t> (j)] * gain;
                }
            }
            else
            {
                for (std::int64_t i = 0; i < length; ++i)
                {
                    // Starts at repeatPhase and repeats the source loop until the new length is
                    // filled.
                    const auto j = static_cast<std::uint64_t> ((repeatPhase + i) % sourceLength);
                    left[i] = from->left[j];
                    right[i] = from->right[j];
                }
            }
        }

        // The history comes along, oldest first; placed once, each frame gets the gain of the
        // place where it lies in the new loop.
        layer->history.reset (historyCapacityFor (layer->samplesPerBeat));
        const auto& sourceHistory = source.history;
        const auto written = sourceHistory.writeCount();
        // Starts at the oldest source frame, or later, so that no more than the new history's
        // capacity is copied.
        const auto first = std::max (sourceHistory.oldestFrame(), written - layer->history.capacity());
        const bool windowed = once && sourceStore.frameSeen != 0;
        for (auto p = first; p < written; ++p)
        {
            float left = 0.0f, right = 0.0f;
            sourceHistory.readFrame (p, left, right);
            if (windowed)
            {
                const auto back = static_cast<double> (written - 1 - p);
                // Frame p's time, counted back from the last effective time at perBeat samples per
                // beat in the source's direction.
                const double time = lastEffectiveTime - back * sourceDirection / perBeat;
                // The frame's place within the copy placed once. Places before 0 or past
                // sourceLength get a gain of 0.
                const auto place = static_cast<std::int64_t> (std::floor (wrapBeats (time - firstStart, destinationBeats) * perBeat + beatEpsilon));
                const float gain = placementGain (place, sourceLength, ramp);
                left *= gain;
                right *= gain;
            }
            layer->history.push (left, right);
        }

        layer->lastWriteTime = source.lastWriteTime;
        // The head position is carried over only when the source store has seen a frame.
        if (sourceStore.frameSeen != 0)
        {
            // The new head continues where the source's was.
            const auto place = std::llround (static_cast<double> (length) * fractionOf ((lastEffectiveTime - fit.destinationStartBeat) / destinationBeats));
            layer->pendingIndex = wrapIndex (place, length);
            // lastIndex sits one step behind pendingIndex in the source's direction of play.
            layer->lastIndex = wrapIndex (layer->pendingIndex - static_cast<std::int64_t> (sourceDirection), length);
        }

        // The id is taken only once nothing else can fail.
        layer->id = nextLayerId++;
        return layer;
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return nullptr;
    }
}

bool TapeStore::fitLayerRange (CombinedFit& result, const TapeStore& sourceStore, const FitParameters& fit,
                               const std::vector<LayerIdPair>& pairs) noexcept
{
    // Nothing to add; result is unchanged and this counts as success.
    if (sourceStore.combinedLayer == nullptr || sourceStore.combinedGeneration != sourceStore.generation)
        return true;

    auto fitted = fitLayer (*sourceStore.combinedLayer, sourceStore, fit);
    if (fitted == nullptr)
        return false;

    // The fitted layer is discarded. result is unchanged, and the call still reports success.
    if (result.layer != nullptr && ! keyMatches (result.layer->samplesPerBeat, fitted->samplesPerBeat))
        return true; // another tempo: the two cannot be one combined layer

    try
    {
        // Built on a copy and swapped in only at the end, so a throw leaves result.ids as it was.
        auto ids = result.ids;
        // Each id the source's combined layer covers is mapped through pairs to the id of its new
        // layer.
        for (const auto id : sourceStore.combinedIds)
            for (const auto& pair : pairs)
                if (pair.sourceId == id)
                    ids.push_back (pair.newId);

        if (result.layer == nullptr)
        {
            result.layer = std::move (fitted);
        }
        else
        {
            // The histories are summed frame by frame, aligned at their newest frames.
            auto& target = *result.layer;
            LayerHistory summed;
            summed.reset (target.history.capacity());
            const auto& a = target.history;
            const auto& b = fitted->history;
            // The longer of the two histories, at most the new capacity. Both are read back from
            // their newest frames.
            const auto span = std::min (summed.capacity(), std::max (a.writeCount() - a.oldestFrame(), b.writeCount() - b.oldestFrame()));
            for (auto back = span - 1; back >= 0; --back)
            {
                float al = 0.0f, ar = 0.0f, bl = 0.0f, br = 0.0f;
                a.readFrame (a.writeCount() - 1 - back, al, ar);
                b.readFrame (b.writeCount() - 1 - back, bl, br);
                summed.push (al + bl, ar + br);
            }

            const auto addLength = static_cast<std::uint64_t> (fitted->length);
            auto& sum = *target.audio;
            const auto& add = *fitted->audio;
            // Runs over the target's length and repeats the added loop by index modulo its length.
            for (std::uint64_t i = 0; i < sum.left.size(); ++i)
            {
                sum.left[i] += add.left[i % addLength];
                sum.right[i] += add.right[i % addLength];
            }
            std::swap (target.history, summed);
        }

        result.ids.swap (ids);
        // Once incomplete, the result stays incomplete.
        result.incomplete = result.incomplete || sourceStore.combinedIncomplete != 0;
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }
    return true;
}

bool TapeStore::resampleLayer (Layer& layer, double ratio) noexcept
{
    const auto oldLength = std::max<std::int64_t> (1, layer.length);
    const auto newLength = std::max<std::int64_t> (1, std::llround (ratio * static_cast<double> (oldLength)));
    // The key scales with the length. A 96000-sample loop at 24000, with a ratio of 0.91875, gives
    // 88200 samples at 22050.
    const double newKey = static_cast<double> (newLength) * layer.samplesPerBeat / static_cast<double> (oldLength);

    try
    {
        // One kernel for both channels, reading the old audio in place.
        auto audio = makeSilentAudio (newLength);
        if (layer.audio != nullptr)
        {
            // The step is the old length over the new one. Both channels share one kernel when
            // their audio is full length.
            const SincKernel loopKernel (static_cast<double> (oldLength) / static_cast<double> (newLength));
            for (auto [channel, from] : { std::pair { &audio->left, &layer.audio->left }, std::pair { &audio->right, &layer.audio->right } })
            {
                // Audio shorter than the layer is resampled as a loop of the length it has.
                const auto count = static_cast<std::int64_t> (std::min (from->size(), static_cast<std::uint64_t> (oldLength)));
                if (count == oldLength)
                    sincResampleLoop (loopKernel, from->data(), count, channel->data(), newLength);
                else // audio shorter than the layer says: the loop is what there is
                    sincResampleLoop (SincKernel (static_cast<double> (count) / static_cast<double> (newLength)), from->data(), count, channel->data(), newLength);
            }
        }

        // The history is not a loop: its ends are held. When it holds more than the new
        // capacity, its oldest frames go rather than the whole history being squeezed, so the
        // frames stay in time with the beats they were played on.
        const auto capacity = historyCapacityFor (newKey);
        const auto& history = layer.history;
        auto first = history.oldestFrame();
        // When the resampled history would exceed the new capacity, only its newest capacity /
        // ratio frames are kept.
        if (std::llround (ratio * static_cast<double> (history.writeCount() - first)) > capacity)
            first = std::max<std::int64_t> (first, history.writeCount() - std::llround (static_cast<double> (capacity) / ratio));
        const auto frames = history.writeCount() - first;
        std::vector<float> left, right;
        left.reserve (static_cast<std::size_t> (frames));
        right.reserve (static_cast<std::size_t> (frames));
        for (auto p = first; p < history.writeCount(); ++p)
        {
            float l = 0.0f, r = 0.0f;
            history.readFrame (p, l, r);
            left.push_back (l); // room reserved: cannot throw
            right.push_back (r);
        }

        // Never more than the new capacity. An empty history gives 0.
        const auto count = frames > 0 ? std::min<std::int64_t> (std::llround (ratio * static_cast<double> (frames)), capacity) : 0;
        std::vector<float> resampledLeft (static_cast<std::size_t> (std::max<std::int64_t> (0, count)));
        std::vector<float> resampledRight (resampledLeft.size());
        if (count > 0)
        {
            // The inverse of the achieved ratio after rounding, so the frames map end to end.
            const double step = static_cast<double> (frames) / static_cast<double> (count);
            const SincKernel kernel (step);
            sincResample (kernel, left.data(), frames, resampledLeft.data(), count, step);
            sincResample (kernel, right.data(), frames, resampledRight.data(), count, step);
        }

        LayerHistory fresh;
        fresh.reset (capacity);
        for (std::size_t i = 0; i < resampledLeft.size(); ++i)
            fresh.push (resampledLeft[i], resampledRight[i]);

        // Nothing below can fail. No reader runs while the rate changes, so the old audio goes now.
        std::swap (layer.history, fresh);
        layer.audio = std::move (audio);
        layer.fadeSource.reset();
        layer.fadeSourceLength = 0;
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    // Set only after success, so a failure leaves the length, key and head as they were.
    ++layer.audioGeneration;
    layer.length = newLength;
    layer.samplesPerBeat = newKey;
    layer.writeIndex = -1;
    layer.fadeRemaining = 0;
    tableDirty = 1;
    return true;
}

//==============================================================================
bool TapeStore::writeInputFrame (const InputFrame& frame) noexcept
{
    // When the ring is full the frame is not queued and false is returned. plainFramesQueued
    // counts only the frames that went in.
    if (! inputRing.tryPush (frame))
        return false;
    ++plainFramesQueued;
    return true;
}

void TapeStore::writeSteadySpan (SteadySpan span) noexcept
{
    if (span.count <= 0)
        return;

    // How many plain frames come before this span, so the reader can place the span among them.
    span.plainFramesBefore = plainFramesQueued;
    if (spanRing.tryPush (span))
    {
        // The release store publishes the count after the push. queuedFrames reads it with
        // acquire.
        spanFramesQueued.store (spanFramesQueued.load (std::memory_order_relaxed) + span.count, std::memory_order_release);
        return;
    }

    // No room for the record (the worker is far behind): the frames go one by one.
    SteadySpanFrames frames (span);
    // Frames that no longer fit the input ring are dropped one by one by writeInputFrame.
    while (frames.remaining() > 0)
        writeInputFrame (frames.next());
}

std::int64_t TapeStore::queuedFrames() const noexcept
{
    // Frames in the ring, a frame held back, and span frames pushed, minus the span frames already
    // read.
    return static_cast<std::int64_t> (inputRing.size()) + inputCursor.holding + spanFramesQueued.load (std::memory_order_acquire)
           - inputCursor.spanFramesDone;
}

bool TapeStore::framesWaiting() const noexcept
{
    // Span frames are not counted here, only a held frame or frames in the ring.
    return inputCursor.holding != 0 || inputRing.size() > 0;
}

bool TapeStore::readInputFrame (InputFrame& frame) noexcept
{
    // When no span is due next, the frame comes from the ring.
    if (! spanIsNext())
        return takeQueuedFrame (frame);

    frame = inputCursor.span.next();
    ++inputCursor.spanFramesDone;
    // Once the span has no frames left, it is no longer held.
    if (inputCursor.span.remaining() == 0)
        inputCursor.spanHeld = 0;
    return true;
}
} // namespace zarn
