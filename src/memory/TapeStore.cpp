#include "memory/TapeStore.h"

#include "core/DiagnosticTrace.h"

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
constexpr std::int64_t maxTrimBytesPerCall = 4 * (std::int64_t (1) << 20);

std::int32_t crossfadeFor (double rate) noexcept
{
    return static_cast<std::int32_t> (std::max<long long> (1, std::llround (crossfadeSeconds * rate)));
}

std::int32_t framesFor (double seconds, double rate) noexcept
{
    return static_cast<std::int32_t> (std::max<long long> (1, std::llround (seconds * rate)));
}
} // namespace

TapeStore::TapeStore() = default;
TapeStore::~TapeStore() = default;

bool TapeStore::keyMatches (double layerKey, double target) noexcept
{
    return std::abs (layerKey - target) < keyTolerance * target;
}

std::int64_t TapeStore::historyCapacityFor (double key) const noexcept
{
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
    audio->left.resize (static_cast<std::uint64_t> (length));
    audio->right.resize (static_cast<std::uint64_t> (length));
    return audio;
}

void TapeStore::reserveRetiredAudio (std::size_t extra)
{
    retiredAudio.reserve (retiredAudio.size() + extra);
}

void TapeStore::appendRetired (std::shared_ptr<LayerAudio>& audio, std::uint64_t version) noexcept
{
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

    const ScopedLock scopedLock (lock);

    tapeIndex = static_cast<std::uint32_t> (tape);
    sampleRate = rate;
    playback = {};
    crossfadeSamples = crossfadeFor (rate);

    oldLayers.swap (layers);
    oldCombined = std::move (combinedLayer);
    combinedIds.clear();

    publishedTable.store (nullptr, std::memory_order_release);
    oldTable = std::move (currentTable);
    oldRetiredAudio.swap (retiredAudio);
    oldRetiredTables.swap (retiredTables);

    tableVersion = 0;
    readerVersion.store (0);
    tableDirty = 0;
    tableCombined = 0;
    frameSeen = 0;
    retiredCount.store (0);

    livePrepared.exchange (0);
    publishedLength.exchange (0);
    publishedFirstLength.exchange (0);
    publishedLayerCount.exchange (0);
}

bool TapeStore::prepareLive() noexcept
{
    if (livePrepared.load() != 0)
        return true;

    std::vector<InputFrame> historyFrames;
    try
    {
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
    livePrepared.store (1);
    return true;
}

bool TapeStore::resizeInputRing (std::int32_t frames) noexcept
{
    if (! inputRing.allocate (static_cast<std::size_t> (std::max<std::int32_t> (1, frames))))
    {
        noteAllocationFailure();
        return false;
    }
    return true;
}

Layer* TapeStore::addLayer (double key, std::int64_t length) noexcept
{
    try
    {
        auto layer = std::make_unique<Layer>();
        layer->samplesPerBeat = key;
        layer->length = std::max<std::int64_t> (1, length);
        layer->audio = makeSilentAudio (layer->length);
        layer->history.reset (historyCapacityFor (key));
        layer->silenceCheckCountdown = silenceCheckPasses;

        layers.reserve (layers.size() + 1);
        layer->id = nextLayerId++;
        layers.push_back (std::move (layer)); // room reserved: cannot throw
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return nullptr;
    }

    tableDirty = 1;
    changeCount.fetch_add (1);
    return layers.back().get();
}

bool TapeStore::resetLayer (Layer& layer, double key) noexcept
{
    std::unique_ptr<Layer> droppedCombined; // deleted after the lock is released

    try
    {
        const auto newLength = std::max<std::int64_t> (1, std::llround (lengthBeats * key));
        auto freshAudio = makeSilentAudio (newLength);
        LayerHistory freshHistory;
        freshHistory.reset (historyCapacityFor (key));

        const auto version = tableVersion + 1;
        const ScopedLock scopedLock (lock);
        reserveRetiredAudio (combinedLayer != nullptr ? 4 : 2);

        // Nothing below can fail.
        appendRetired (layer.audio, version);
        appendRetired (layer.fadeSource, version);
        layer.audio = std::move (freshAudio);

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

    if (! layers.empty() || combinedLayer != nullptr)
        tableDirty = 1;

    dropped.swap (layers);
    droppedCombined = std::move (combinedLayer);
    if (droppedCombined != nullptr)
        combinedIds.clear();
    return true;
}

bool TapeStore::dropCombined() noexcept
{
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

    combinedLayer.reset();
    combinedIds.clear();
    tableDirty = 1;
    return true;
}

bool TapeStore::retireAudio (std::shared_ptr<LayerAudio>& audio) noexcept
{
    if (audio == nullptr)
        return true;

    if (! retireAudioAt (audio, tableVersion + 1))
        return false;

    tableDirty = 1;
    return true;
}

bool TapeStore::retireAudioAt (std::shared_ptr<LayerAudio>& audio, std::uint64_t version) noexcept
{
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
    const bool combined = wantCombined && combinedLayer != nullptr && combinedGeneration == generation;

    if (layers.empty() || (tableDirty == 0 && combined == (tableCombined != 0)))
        return true;

    std::unique_ptr<LayerTable> table;
    try
    {
        table = std::make_unique<LayerTable>();
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        return false;
    }

    // The table is complete before anyone can see it.
    table->version = tableVersion + 1;
    table->generation = generation;
    table->loopStartBeat = loopStartBeat;
    table->lengthBeats = lengthBeats;
    table->remapCount = remapCount;
    table->reset = tableReset;

    for (const auto& layer : layers)
    {
        if (table->count == LayerTable::maxLayers)
            break;

        if (combined && std::find (combinedIds.begin(), combinedIds.end(), layer->id) != combinedIds.end())
            continue;

        table->entries[static_cast<std::size_t> (table->count++)] = { layer->audio.get(), layer->length };
    }

    const auto& first = combined ? *combinedLayer : *layers.front();
    table->samplesPerBeat = first.samplesPerBeat;
    table->length = first.length;
    if (combined)
        table->entries[LayerTable::combinedEntry] = { combinedLayer->audio.get(), combinedLayer->length };

    const auto* published = table.get();
    try
    {
        const ScopedLock scopedLock (lock);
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

    publishedTable.store (published, std::memory_order_release);
    tableReset = 0;
    tableDirty = 0;
    tableCombined = combined ? 1 : 0;

    publishedLength.exchange (published->length);
    publishedFirstLength.exchange (layers.front()->length);
    publishedLayerCount.exchange (static_cast<std::int32_t> (layers.size()));
    publishedSamplesPerBeat.exchange (published->samplesPerBeat);
    return true;
}

void TapeStore::releaseRetired() noexcept
{
    std::vector<RetiredAudio> oldAudio; // freed after the lock is released
    std::vector<RetiredTable> oldTables;

    const ScopedLock scopedLock (lock);
    oldAudio.swap (retiredAudio);
    oldTables.swap (retiredTables);
    readerVersion.store (tableVersion);
    retiredCount.store (0);
}

bool TapeStore::combinedCovers (double key, const std::vector<std::int64_t>& layerIds) const noexcept
{
    if (combinedLayer == nullptr || combinedGeneration != generation || combinedIncomplete != 0 || ! keyMatches (combinedLayer->samplesPerBeat, key))
        return false;

    return std::all_of (layerIds.begin(), layerIds.end(), [this] (std::int64_t id)
                        { return std::find (combinedIds.begin(), combinedIds.end(), id) != combinedIds.end(); });
}

std::int64_t TapeStore::trimmableFramesOf (const Layer& layer) const noexcept
{
    return layer.history.trimmableFrames (layer.length + std::llround (sampleRate * protectedSeconds));
}

void TapeStore::tallyBytes() noexcept
{
    std::int64_t bytes = 0;
    std::int64_t trimmable = 0;
    const auto account = [&] (const Layer& layer)
    {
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

    retiredAudio.erase (std::remove_if (retiredAudio.begin(), retiredAudio.end(),
                                        [acknowledged] (const RetiredAudio& entry)
                                        { return entry.version <= acknowledged; }),
                        retiredAudio.end());
    retiredTables.erase (std::remove_if (retiredTables.begin(), retiredTables.end(),
                                         [acknowledged] (const RetiredTable& entry)
                                         { return entry.version <= acknowledged; }),
                         retiredTables.end());

    retiredCount.store (static_cast<std::int32_t> (retiredAudio.size() + retiredTables.size()));
}

std::int64_t TapeStore::trimHistory (std::int64_t requestBytes) noexcept
{
    const auto limit = std::min (requestBytes, maxTrimBytesPerCall);
    const auto keepSeconds = std::llround (sampleRate * protectedSeconds);
    std::int64_t freed = 0;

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

            const auto available = history.writeCount() - (layer.length + keepSeconds);
            const auto from = history.oldestFrame();
            const auto firstBoundary = (from / LayerHistory::blockFrames) * LayerHistory::blockFrames + LayerHistory::blockFrames;
            const auto amount = available - from;
            if (firstBoundary > available || amount <= 0)
                return;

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

        freed += winner->history.trimOldestBlock (winnerAvailable);
    }

    return freed;
}

//==============================================================================
bool TapeStore::writeInputFrame (const InputFrame& frame) noexcept
{
    return inputRing.tryPush (frame);
}

bool TapeStore::readInputFrame (InputFrame& frame) noexcept
{
    return inputRing.tryPop (frame);
}
} // namespace zarn
