/*
 * Tests TapeStore's work outside the live pass. Covered are: adding and resetting layers, sizing
 * their histories, and publishing layer tables to a reader, combined mode included. Also covered
 * are retiring replaced tables and audio until the reader acknowledges a version, the input ring,
 * and tallying and trimming history against MemoryBudget. So are large-block accounting with
 * MemoryReaper and failed allocations. The fixture's store is prepared for tape 2 at 48 kHz.
 * Publishing, acknowledging and tallying go in that order: a retired item goes only at a tally
 * once the reader has acknowledged the version that replaced it.
 */
#include "memory/TapeStore.h"

#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "memory/MemoryReaper.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zarn
{
namespace
{
constexpr int tape = 2;
constexpr double rate = 48000.0;
constexpr double key = 24000.0; // samples per beat at 120 BPM

struct TapeStoreTest : ::testing::Test
{
    // The store is made when the fixture is built; each test starts from a freshly prepared one.
    void SetUp() override { store->prepare (tape, rate); }

    /** Fills the layer's history with signal until it holds the given frames. */
    static void pushSignal (Layer& layer, std::int64_t frames)
    {
        // A constant 0.5 / -0.5, so any frame still kept after a trim reads back as 0.5 on the
        // left.
        for (std::int64_t i = 0; i < frames; ++i)
            layer.history.push (0.5f, -0.5f);
    }

    std::unique_ptr<TapeStore> store = std::make_unique<TapeStore>();
};

/** Waits up to two seconds for the condition. */
template <typename Condition>
bool waitUntil (Condition condition)
{
    // Polls every millisecond and returns false on timeout rather than failing, leaving the
    // caller's EXPECT to report.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** Counts what a store's table shows. */
std::vector<std::int64_t> lengthsOf (const LayerTable& table)
{
    std::vector<std::int64_t> lengths;
    // Lists only the entries up to count; the combined layer sits apart at
    // LayerTable::combinedEntry.
    for (int i = 0; i < table.count; ++i)
        lengths.push_back (table.entries[static_cast<std::size_t> (i)].length);
    return lengths;
}
} // namespace

TEST (TapeStoreKey, MatchesWithinFiveTenThousandthsOfTheTarget)
{
    struct Case
    {
        double layer, target;
        bool matches;
    };
    // 0.05 off 120 is about 0.00042 of it, inside the tolerance; 0.07 is about 0.00058, outside
    // it.
    for (const auto c : { Case { 120.0, 120.05, true }, Case { 120.0, 120.07, false }, Case { 120.0, 120.0, true },
                          Case { 120.06, 120.0, false }, Case { 119.95, 120.0, true } })
        EXPECT_EQ (TapeStore::keyMatches (c.layer, c.target), c.matches) << c.layer << " vs " << c.target;
}

TEST_F (TapeStoreTest, AddLayerMakesSilentAudioAndKeepsCountingIds)
{
    const auto changesBefore = store->changeCount.load();
    // A length of 0 still gives a layer of one sample, and ids count from 1.
    auto* shortest = store->addLayer (key, 0);
    ASSERT_NE (shortest, nullptr);
    EXPECT_EQ (shortest->length, 1);
    EXPECT_EQ (shortest->audio->left.size(), 1u);
    EXPECT_EQ (shortest->id, 1);
    EXPECT_EQ (store->changeCount.load(), changesBefore + 1);
    EXPECT_EQ (store->tableDirty, 1);

    auto* layer = store->addLayer (key, 96000);
    ASSERT_NE (layer, nullptr);
    EXPECT_EQ (layer->audio->right.size(), 96000u);
    EXPECT_EQ (layer->audio->right[95999], 0.0f);
    EXPECT_EQ (layer->silenceCheckCountdown, 200);
    // 512 beats + 1.25 s, in whole blocks.
    EXPECT_EQ (layer->history.capacity(), (512 * 24000 + 60000 + 4095) / 4096 * 4096);

    // prepare empties the layers but the id count carries on: the third layer ever added gets 3.
    store->prepare (tape, rate);
    EXPECT_TRUE (store->layers.empty());
    auto* afterPrepare = store->addLayer (key, 10);
    ASSERT_NE (afterPrepare, nullptr);
    EXPECT_EQ (afterPrepare->id, 3);
}

TEST_F (TapeStoreTest, HistoryCapacityNeverPassesFifteenHundredThirtySixSeconds)
{
    // 512 beats at a million samples per beat would pass 1536 s, so the capacity stops at 1536 ×
    // 48,000 = 73,728,000 frames.
    EXPECT_EQ (store->historyCapacityFor (1.0e6), 1536 * 48000);
    // 512 × 100 + 60,000 = 111,200 frames. Unlike a layer's history, this is not rounded to whole
    // blocks.
    EXPECT_EQ (store->historyCapacityFor (100.0), 512 * 100 + 60000);
}

TEST_F (TapeStoreTest, PublishesOnlyWhatChanged)
{
    ASSERT_TRUE (store->publishLayers (false));
    EXPECT_EQ (store->readPublishedTable(), nullptr) << "no layers, no table";

    store->loopStartBeat = 2.0;
    store->lengthBeats = 8.0;
    store->addLayer (key, 1000);
    store->addLayer (key / 2, 500);
    ASSERT_TRUE (store->publishLayers (false));
    // Publishing again with nothing changed makes no new version, so the table stays at version 1.
    ASSERT_TRUE (store->publishLayers (false));

    const auto* table = store->readPublishedTable();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->version, 1u);
    EXPECT_EQ (table->count, 2);
    // The table's length and samples per beat come from the first layer, not the half-key second.
    EXPECT_EQ (table->length, 1000);
    EXPECT_EQ (table->samplesPerBeat, key);
    EXPECT_EQ (table->loopStartBeat, 2.0);
    EXPECT_EQ (table->lengthBeats, 8.0);
    EXPECT_EQ (table->entries[1].audio, store->layers[1]->audio.get());
    EXPECT_EQ (store->publishedLayerCount.load(), 2);
    EXPECT_EQ (store->publishedLength.load(), 1000);
    EXPECT_EQ (store->tableDirty, 0);

    // Combined mode wanted without a valid combined layer changes nothing.
    ASSERT_TRUE (store->publishLayers (true));
    EXPECT_EQ (store->readPublishedTable()->version, 1u);
}

TEST_F (TapeStoreTest, CombinedModeShowsTheCombinedLayerInPlaceOfItsSources)
{
    auto* first = store->addLayer (key, 1000);
    store->addLayer (key * 1.5, 1500);
    auto* third = store->addLayer (key * 2.0, 2000);
    ASSERT_TRUE (store->publishLayers (true));

    store->combinedLayer = std::make_unique<Layer>();
    store->combinedLayer->samplesPerBeat = key * 0.75;
    store->combinedLayer->length = 750;
    store->combinedLayer->audio = makeLayerAudio();
    // The combined layer stands for the first and third layers, so only the second stays among the
    // entries.
    store->combinedIds = { first->id, third->id };
    store->combinedGeneration = store->generation;

    ASSERT_TRUE (store->publishLayers (true)); // the mode flips: a new table without other changes
    const auto* table = store->readPublishedTable();
    ASSERT_EQ (table->version, 2u);
    EXPECT_EQ (lengthsOf (*table), (std::vector<std::int64_t> { 1500 }));
    EXPECT_EQ (table->entries[LayerTable::combinedEntry].audio, store->combinedLayer->audio.get());
    EXPECT_EQ (table->length, 750);
    EXPECT_EQ (table->samplesPerBeat, key * 0.75);
    // The first layer's length is still published, though the table itself shows the combined
    // layer's 750.
    EXPECT_EQ (store->publishedFirstLength.load(), 1000);

    ASSERT_TRUE (store->publishLayers (false)); // and back
    EXPECT_EQ (lengthsOf (*store->readPublishedTable()), (std::vector<std::int64_t> { 1000, 1500, 2000 }));
    EXPECT_EQ (store->readPublishedTable()->entries[LayerTable::combinedEntry].audio, nullptr);

    // A combined layer of another generation does not count.
    store->generation = store->newGeneration();
    store->tableDirty = 1;
    ASSERT_TRUE (store->publishLayers (true));
    EXPECT_EQ (store->readPublishedTable()->count, 3);
}

TEST_F (TapeStoreTest, TableHoldsAtMostOneHundredTwentyEightLayers)
{
    // Lengths 1 to 130, so each entry's length tells which layer it is.
    for (int i = 0; i < 130; ++i)
        ASSERT_NE (store->addLayer (key, 1 + i), nullptr);
    ASSERT_TRUE (store->publishLayers (false));

    const auto* table = store->readPublishedTable();
    EXPECT_EQ (table->count, 128);
    EXPECT_EQ (table->entries[127].length, 128);
    // The table holds the first 128 layers, but the published count tells all 130.
    EXPECT_EQ (store->publishedLayerCount.load(), 130);
}

TEST_F (TapeStoreTest, CombinedCovers)
{
    EXPECT_FALSE (store->combinedCovers (key, {})) << "no combined layer";

    store->combinedLayer = std::make_unique<Layer>();
    store->combinedLayer->samplesPerBeat = key;
    store->combinedIds = { 4, 7 };
    // An empty list counts as covered, and order does not matter below; 1.0001 times the key is
    // within keyMatches, 1.01 times is not.
    EXPECT_TRUE (store->combinedCovers (key, {}));
    EXPECT_TRUE (store->combinedCovers (key * 1.0001, { 7, 4 }));
    EXPECT_FALSE (store->combinedCovers (key, { 4, 5 }));
    EXPECT_FALSE (store->combinedCovers (key * 1.01, { 4 }));

    // An incomplete combined layer, or one of another generation, covers nothing whatever its ids.
    store->combinedIncomplete = 1;
    EXPECT_FALSE (store->combinedCovers (key, { 4 }));
    store->combinedIncomplete = 0;
    store->combinedGeneration = store->generation + 1;
    EXPECT_FALSE (store->combinedCovers (key, { 4 }));
}

TEST_F (TapeStoreTest, ReplacedTablesAndAudioLiveUntilTheReaderLetsGo)
{
    auto* layer = store->addLayer (key, 100);
    ASSERT_TRUE (store->publishLayers (false)); // version 1
    const auto* old = store->readPublishedTable();
    store->acknowledgeTable (old->version);
    const std::weak_ptr<LayerAudio> oldAudio = layer->audio;

    store->lengthBeats = 1.0;
    // With lengthBeats 1, a reset to 200 samples per beat makes the layer 200 long and moves its
    // audio generation to 1.
    ASSERT_TRUE (store->resetLayer (*layer, 200.0));
    EXPECT_EQ (layer->length, 200);
    EXPECT_EQ (layer->audioGeneration, 1);
    ASSERT_TRUE (store->publishLayers (false)); // version 2 replaces version 1
    // The old audio is tagged with version 2, the table that stopped using it.
    ASSERT_EQ (store->retiredAudio.size(), 1u);
    EXPECT_EQ (store->retiredAudio[0].version, 2u);

    store->tallyBytes();
    EXPECT_FALSE (oldAudio.expired()) << "the reader still uses version 1";
    EXPECT_EQ (old->entries[0].length, 100) << "the old table is still readable";
    // Two retired items wait: the version 1 table and the layer's old audio.
    EXPECT_EQ (store->retiredCount.load(), 2);

    store->acknowledgeTable (2);
    store->tallyBytes();
    EXPECT_TRUE (oldAudio.expired());
    EXPECT_TRUE (store->retiredTables.empty());
    EXPECT_EQ (store->retiredCount.load(), 0);
}

TEST_F (TapeStoreTest, RetiredAudioGoesOnceItsVersionIsAcknowledged)
{
    auto audio = makeLayerAudio();
    const std::weak_ptr<LayerAudio> watch = audio;
    // The store takes the caller's pointer, leaving it null, and does not mark the table for
    // publishing.
    ASSERT_TRUE (store->retireAudioAt (audio, 5));
    EXPECT_EQ (audio, nullptr);
    EXPECT_EQ (store->tableDirty, 0);

    // Version 4 is older than the tag 5, so the audio stays.
    store->acknowledgeTable (4);
    store->tallyBytes();
    EXPECT_FALSE (watch.expired());

    store->acknowledgeTable (5);
    store->tallyBytes();
    EXPECT_TRUE (watch.expired());

    std::shared_ptr<LayerAudio> none;
    // Retiring a null pointer succeeds and records nothing.
    EXPECT_TRUE (store->retireAudio (none));
    EXPECT_TRUE (store->retiredAudio.empty());
}

TEST_F (TapeStoreTest, ResetLayerUnplacesTheHeadAndDropsTheCombinedLayer)
{
    auto* layer = store->addLayer (key, 4 * 24000);
    layer->writeIndex = 5;
    layer->lastIndex = 4;
    layer->pendingIndex = 9;
    layer->lastPosition = 0.5;
    layer->tracking = 1;
    layer->driftOffset = 2.0;
    layer->fadeRemaining = 30;
    layer->fadeSource = makeLayerAudio();
    pushSignal (*layer, 5000);

    store->combinedLayer = std::make_unique<Layer>();
    store->combinedLayer->audio = makeLayerAudio();
    store->combinedIds = { layer->id };
    store->tableDirty = 0;

    store->lengthBeats = 4.0;
    // At half the key and 4 beats the layer becomes 4 × 12,000 = 48,000 samples long.
    ASSERT_TRUE (store->resetLayer (*layer, key / 2));
    EXPECT_EQ (layer->length, 48000);
    EXPECT_EQ (layer->samplesPerBeat, key / 2);
    EXPECT_EQ (layer->writeIndex, -1);
    EXPECT_EQ (layer->lastIndex, -1);
    EXPECT_EQ (layer->pendingIndex, -1);
    EXPECT_EQ (layer->lastPosition, -1.0);
    EXPECT_EQ (layer->tracking, 0);
    EXPECT_EQ (layer->driftOffset, 0.0);
    EXPECT_EQ (layer->fadeRemaining, 0);
    EXPECT_EQ (layer->fadeSource, nullptr);
    EXPECT_EQ (layer->history.writeCount(), 0);
    EXPECT_EQ (layer->history.allocatedBlocks(), 0);
    EXPECT_EQ (store->combinedLayer, nullptr);
    EXPECT_TRUE (store->combinedIds.empty());
    EXPECT_EQ (store->retiredAudio.size(), 3u); // the layer's audio and crossfade source, the combined audio
    EXPECT_EQ (store->tableDirty, 1);
}

TEST_F (TapeStoreTest, DropLayersRetiresEverything)
{
    store->addLayer (key, 10);
    store->addLayer (key, 20);
    store->combinedLayer = std::make_unique<Layer>();
    store->combinedLayer->audio = makeLayerAudio();
    store->combinedIds = { 1 };

    // Three audios are retired: the two layers' and the combined one, all tagged version 1 since
    // no table has been published yet.
    ASSERT_TRUE (store->dropLayers());
    EXPECT_TRUE (store->layers.empty());
    EXPECT_EQ (store->combinedLayer, nullptr);
    EXPECT_TRUE (store->combinedIds.empty());
    EXPECT_EQ (store->retiredAudio.size(), 3u);
    EXPECT_EQ (store->retiredAudio[0].version, 1u);
}

TEST_F (TapeStoreTest, PrepareForgetsTablesWithoutRetiring)
{
    store->addLayer (key, 10);
    ASSERT_TRUE (store->publishLayers (false));
    store->addLayer (key, 20);
    ASSERT_TRUE (store->publishLayers (false));
    ASSERT_TRUE (store->prepareLive());

    // Everything goes at once rather than through retirement; 44.1 kHz gives 882 crossfade
    // samples, 20 ms.
    store->prepare (1, 44100.0);
    EXPECT_EQ (store->readPublishedTable(), nullptr);
    EXPECT_EQ (store->currentTable, nullptr);
    EXPECT_TRUE (store->retiredTables.empty());
    EXPECT_TRUE (store->retiredAudio.empty());
    EXPECT_EQ (store->tableVersion, 0u);
    EXPECT_EQ (store->readerVersion.load(), 0u);
    EXPECT_EQ (store->livePrepared.load(), 0);
    EXPECT_EQ (store->publishedLayerCount.load(), 0);
    EXPECT_EQ (store->tapeIndex, 1u);
    EXPECT_EQ (store->crossfadeSamples, 882);
}

TEST_F (TapeStoreTest, InputRingCarriesFramesInOrderAndCountsOverflows)
{
    InputFrame frame;
    // Before prepareLive the ring has no room, and the refused frame already counts as an
    // overflow.
    EXPECT_FALSE (store->writeInputFrame (frame)) << "not sized yet";
    EXPECT_EQ (store->inputRing.overflowCount(), 1u);

    ASSERT_TRUE (store->prepareLive());
    // 96,000 frames is two seconds at 48 kHz; the frame history holds 24,000, half a second.
    EXPECT_EQ (store->inputRing.capacity(), 96000u);
    EXPECT_EQ (store->frameHistory.frames.size(), 24000u);
    EXPECT_EQ (store->livePrepared.load(), 1);

    ASSERT_TRUE (store->resizeInputRing (3));
    for (int i = 0; i < 4; ++i)
    {
        frame.time = i;
        EXPECT_EQ (store->writeInputFrame (frame), i < 3) << i;
    }
    // The fourth write on a ring of three is refused, adding a second overflow to the first.
    EXPECT_EQ (store->inputRing.overflowCount(), 2u);

    InputFrame taken;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (store->readInputFrame (taken));
        EXPECT_EQ (taken.time, i);
    }
    // Frames come out in the order written, and an empty ring reads false.
    EXPECT_FALSE (store->readInputFrame (taken));

    frame.time = 9;
    EXPECT_TRUE (store->writeInputFrame (frame)) << "room again";
    ASSERT_TRUE (store->readInputFrame (taken));
    EXPECT_EQ (taken.time, 9);
}

TEST_F (TapeStoreTest, TallyCountsHistoryBlocksOnly)
{
    auto* first = store->addLayer (key, 1000);
    auto* second = store->addLayer (key, 1000);
    // A block holds 4096 frames in 32,768 bytes, 8 bytes per frame; 3 × 4096 + 1 frames spill into
    // a fourth block.
    pushSignal (*first, 3 * 4096 + 1); // four blocks
    pushSignal (*second, 4096);        // one
    store->combinedLayer = std::make_unique<Layer>();
    store->combinedLayer->history.reset (8192);
    pushSignal (*store->combinedLayer, 1); // one

    store->tallyBytes();
    EXPECT_EQ (store->bytesInUse.load(), 6 * 32768);
    // Only frames older than the newest loop length plus 1.25 s (1000 + 60,000 frames) can be
    // trimmed.
    EXPECT_EQ (store->trimmableFrames.load(), 0) << "nothing older than the loop plus 1.25 s";

    pushSignal (*first, 60000 + 4096);
    store->tallyBytes();
    EXPECT_EQ (store->trimmableFrames.load(), first->history.writeCount() - 1000 - 60000);

    ASSERT_TRUE (store->dropCombined());
    store->tallyBytes();
    // Dropping the combined layer frees its one block; the first layer's blocks plus the second's
    // one remain.
    EXPECT_EQ (store->bytesInUse.load(), (first->history.allocatedBlocks() + 1) * 32768);
}

TEST_F (TapeStoreTest, AboveBudgetTheTrimFreesHistoryUntilWithinIt)
{
    // This store is the only holder of history in the process while the test runs.
    const auto budgetBefore = MemoryBudget::budgetBytes();
    const auto othersBefore = MemoryBudget::bytesInUse();
    MemoryBudget::addBytesInUse (-othersBefore);
    MemoryBudget::setBudgetMegabytes (1);

    // The worker's way of adding an instance's change of its sum.
    std::int64_t shareCounted = 0;
    const auto tallyAndCount = [&]
    {
        store->tallyBytes();
        MemoryBudget::addBytesInUse (store->bytesInUse.load() - shareCounted);
        shareCounted = store->bytesInUse.load();
    };

    auto* layer = store->addLayer (key, 4800);
    pushSignal (*layer, 60 * 4096); // 60 blocks: 1.875 MiB of history
    tallyAndCount();
    // 60 blocks of 32,768 bytes: 1,966,080 bytes against a 1 MiB budget.
    const auto held = store->bytesInUse.load();
    EXPECT_EQ (held, 60 * 32768);
    EXPECT_EQ (MemoryBudget::bytesInUse(), held);

    const auto request = MemoryBudget::trimRequestBytes();
    // The request brings use to 1/64 under the budget: 1,966,080 − 1,048,576 + 16,384 = 933,888
    // bytes.
    EXPECT_EQ (request, held - (1 << 20) + (1 << 20) / 64);

    const auto freed = store->trimHistory (request);
    EXPECT_GE (freed, request);
    // 933,888 bytes is 28.5 blocks, so 29 whole blocks, 950,272 bytes, are freed.
    EXPECT_LT (freed, request + 32768) << "whole blocks, no more than needed";
    tallyAndCount();
    EXPECT_EQ (store->bytesInUse.load(), held - freed);
    EXPECT_EQ (MemoryBudget::trimRequestBytes(), 0);

    // However much is asked, the newest loop length plus 1.25 s stays.
    while (store->trimHistory (std::int64_t (1) << 30) > 0)
    {
    }
    float left = 0.0f, right = 0.0f;
    // The oldest frame that must survive: 4,800 loop frames plus 60,000 back from the newest.
    const auto keepFrom = layer->history.writeCount() - 4800 - 60000;
    ASSERT_TRUE (layer->history.readFrame (keepFrom, left, right));
    EXPECT_EQ (left, 0.5f);

    MemoryBudget::addBytesInUse (othersBefore - shareCounted);
    MemoryBudget::setBudgetMegabytes (budgetBefore >> 20);
}

TEST_F (TapeStoreTest, LoopAudioBytesRiseAndFallWithAllocationAndReaping)
{
    const auto reaper = MemoryReaper::acquire();
    // The reaper is acquired so that retired large blocks are freed on its own thread; waitUntil
    // below gives it time.
    const auto before = largeBlockBytesInUse();
    const auto reapedBefore = MemoryReaper::blocksReaped();

    auto* layer = store->addLayer (key, 262144);
    ASSERT_NE (layer, nullptr);
    // 262,144 frames × 2 channels × 4 bytes is 2 MiB.
    EXPECT_EQ (largeBlockBytesInUse() - before, 2 * 1048576);
    ASSERT_TRUE (store->publishLayers (false));
    store->acknowledgeTable (store->readPublishedTable()->version);

    store->lengthBeats = 262144.0 * 2 / key;
    ASSERT_TRUE (store->resetLayer (*layer, key)); // twice as long; the old audio is retired
    // The new audio is twice as long, 4 MiB, and the retired 2 MiB is still held: 6 in all.
    EXPECT_EQ (largeBlockBytesInUse() - before, 6 * 1048576);
    ASSERT_TRUE (store->publishLayers (false));

    store->tallyBytes();
    EXPECT_EQ (largeBlockBytesInUse() - before, 6 * 1048576) << "the reader has not let go";

    store->acknowledgeTable (store->readPublishedTable()->version);
    store->tallyBytes();
    EXPECT_TRUE (waitUntil ([&]
                            { return largeBlockBytesInUse() - before == 4 * 1048576; }));
    // The reaper counts a block after it has freed it: wait for the count too.
    EXPECT_TRUE (waitUntil ([&]
                            { return MemoryReaper::blocksReaped() >= reapedBefore + 1; }));
    EXPECT_EQ (MemoryReaper::blocksReaped(), reapedBefore + 1);

    // prepare frees every block, so the count returns to where it was before the test.
    store->prepare (tape, rate); // with the audio stopped, everything goes at once
    EXPECT_TRUE (waitUntil ([&]
                            { return largeBlockBytesInUse() == before; }));
}

TEST_F (TapeStoreTest, OneTrimFreesAtMostFourMebibytes)
{
    auto* layer = store->addLayer (key, 1);
    pushSignal (*layer, 140 * 4096 + 60001);
    // 140 blocks could go beyond the kept 60,001 frames, but one call frees no more than 128
    // blocks, 4 MiB.
    EXPECT_EQ (store->trimHistory (std::int64_t (1) << 30), 4 << 20);
    EXPECT_EQ (store->trimHistory (1), 32768) << "a request of one byte frees one whole block";
}

TEST_F (TapeStoreTest, AllocationFailureIsCountedAndLeavesTheStoreAsItWas)
{
    auto& trace = DiagnosticTrace::instance();
    trace.setEnabled (true);

    auto* layer = store->addLayer (key, 1000);
    ASSERT_TRUE (store->publishLayers (false));
    const auto* audioBefore = layer->audio.get();
    const auto idBefore = store->nextLayerId;
    const auto changesBefore = store->changeCount.load();

    struct Attempt
    {
        const char* name;
        std::function<bool()> run;
    };
    const Attempt attempts[] = {
        { "addLayer", [&]
          { return store->addLayer (key, 300000) != nullptr; } },
        { "resetLayer", [&]
          { return store->resetLayer (*layer, key * 2); } },
    };

    for (const auto& attempt : attempts)
    {
        SCOPED_TRACE (attempt.name);
        const auto failuresBefore = trace.allocationFailures();
        const auto recordsBefore = trace.writeCount();

        // Only the next allocation fails, so the one attempt made after it fails and leaves the
        // rest of the test to allocate normally.
        platform::failNextAllocation();
        EXPECT_FALSE (attempt.run());

        EXPECT_EQ (trace.allocationFailures(), failuresBefore + 1);
        // Each failure writes exactly one trace record, carrying the store's tape index.
        ASSERT_EQ (trace.writeCount(), recordsBefore + 1);
        const auto record = trace.recordAt (recordsBefore);
        EXPECT_EQ (record.code, 46);
        EXPECT_EQ (record.index, tape);

        // After each failed attempt the store must be exactly as before: the same layer, audio,
        // ids, change count and table version, and nothing retired.
        ASSERT_EQ (store->layers.size(), 1u);
        EXPECT_EQ (layer->audio.get(), audioBefore);
        EXPECT_EQ (layer->length, 1000);
        EXPECT_EQ (layer->samplesPerBeat, key);
        EXPECT_EQ (store->nextLayerId, idBefore);
        EXPECT_EQ (store->changeCount.load(), changesBefore);
        EXPECT_EQ (store->tableDirty, 0);
        EXPECT_TRUE (store->retiredAudio.empty());
        EXPECT_EQ (store->livePrepared.load(), 0);
        EXPECT_EQ (store->readPublishedTable()->version, 1u);
    }
}
} // namespace zarn
