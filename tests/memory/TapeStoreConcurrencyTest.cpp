#include "memory/TapeStore.h"

#include "memory/MemoryReaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace zarn
{
namespace
{
constexpr auto stressDuration = std::chrono::seconds (2);
constexpr std::size_t maxLayers = 140; // a few past what a table shows

/** Every sample of a layer's left channel holds its id, of its right channel minus its id,
    so a reader can tell each entry's audio belongs to it. */
void fillWithId (Layer& layer)
{
    const auto value = static_cast<float> (layer.id);
    auto& audio = *layer.audio;
    std::fill (audio.left.data(), audio.left.data() + audio.left.size(), value);
    std::fill (audio.right.data(), audio.right.data() + audio.right.size(), -value);
}

double checksumTerm (float id, std::int64_t length)
{
    return static_cast<double> (id) * 1000003.0 + static_cast<double> (length);
}

/** What a table written by the writer below must show: the first 128 layers, in order. */
double checksumOf (const TapeStore& store)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < store.layers.size() && i < LayerTable::maxLayers; ++i)
        sum += checksumTerm (static_cast<float> (store.layers[i]->id), store.layers[i]->length);
    return sum;
}

/** Recomputes the checksum from the entries and their audio; false when anything disagrees. */
bool isConsistent (const LayerTable& table)
{
    if (table.count < 0 || table.count > LayerTable::maxLayers)
        return false;

    double sum = 0.0;
    for (int i = 0; i < table.count; ++i)
    {
        const auto& entry = table.entries[static_cast<std::size_t> (i)];
        if (entry.audio == nullptr || entry.length < 1)
            return false;

        const auto& audio = *entry.audio;
        const auto length = static_cast<std::uint64_t> (entry.length);
        if (audio.left.size() != length || audio.right.size() != length)
            return false;

        const auto id = audio.left[0];
        for (const auto index : { std::uint64_t (0), length / 2, length - 1 })
            if (audio.left[index] != id || audio.right[index] != -id)
                return false;

        sum += checksumTerm (id, entry.length);
    }

    return sum == table.loopStartBeat && table.entries[0].length == table.length;
}
} // namespace

TEST (TapeStoreConcurrency, ReaderSeesOnlyConsistentTablesWhileTheWriterPublishes)
{
    const auto reaper = MemoryReaper::acquire();
    auto store = std::make_unique<TapeStore>();
    store->prepare (0, 48000.0);

    std::atomic<bool> stop { false };
    std::atomic<std::int64_t> reads { 0 };
    std::atomic<std::int64_t> inconsistentReads { 0 };
    std::atomic<std::int64_t> versionsGoingBack { 0 };

    // The audio thread's part: read the published table, check it, let go of older ones.
    std::thread reader ([&]
                        {
                            std::uint64_t lastVersion = 0;
                            while (! stop.load (std::memory_order_relaxed))
                            {
                                const auto* table = store->readPublishedTable();
                                if (table == nullptr)
                                    continue;

                                if (! isConsistent (*table))
                                    inconsistentReads.fetch_add (1);
                                if (table->version < lastVersion)
                                    versionsGoingBack.fetch_add (1);
                                lastVersion = table->version;

                                store->acknowledgeTable (table->version);
                                reads.fetch_add (1, std::memory_order_relaxed);
                            } });

    // The worker's part: change the layers in every way the store offers and publish.
    std::mt19937 random (1234);
    std::int64_t publications = 0;
    // Stress for a while, and on a starved machine (sanitizers, parallel tests) on until both
    // sides have done enough rounds to have met, within a generous limit.
    const auto start = std::chrono::steady_clock::now();
    const auto enoughRounds = [&]
    { return publications > 1000 && reads.load() > 1000; };
    while (std::chrono::steady_clock::now() < start + stressDuration
           || (! enoughRounds() && std::chrono::steady_clock::now() < start + std::chrono::seconds (60)))
    {
        const auto choice = random() % 10;
        if (choice < 4 && store->layers.size() < maxLayers)
        {
            auto* layer = store->addLayer (100.0, 1 + static_cast<std::int64_t> (random() % 3000));
            ASSERT_NE (layer, nullptr);
            fillWithId (*layer);
        }
        else if (choice < 7 && ! store->layers.empty())
        {
            const auto index = random() % store->layers.size();
            auto& victim = store->layers[index];
            ASSERT_TRUE (store->retireAudio (victim->audio));
            store->layers.erase (store->layers.begin() + static_cast<std::ptrdiff_t> (index));
        }
        else if (choice < 9 && ! store->layers.empty())
        {
            auto& layer = *store->layers[random() % store->layers.size()];
            store->lengthBeats = 1.0 + static_cast<double> (random() % 30);
            ASSERT_TRUE (store->resetLayer (layer, 100.0));
            fillWithId (layer);
        }
        else
        {
            ASSERT_TRUE (store->dropLayers());
        }

        store->loopStartBeat = checksumOf (*store);
        const auto versionBefore = store->tableVersion;
        ASSERT_TRUE (store->publishLayers (false));
        publications += store->tableVersion != versionBefore ? 1 : 0;

        store->tallyBytes(); // frees what the reader has let go of
    }

    stop.store (true);
    reader.join();

    EXPECT_GT (publications, 1000);
    EXPECT_GT (reads.load(), 1000);
    EXPECT_EQ (inconsistentReads.load(), 0);
    EXPECT_EQ (versionsGoingBack.load(), 0);
}
} // namespace zarn
