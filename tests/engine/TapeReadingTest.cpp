/*
 * Tests reading stereo frames from a layer table and mapping beats to a loop phase. Rendition
 * builds a LayerTable from given sample vectors and keeps each LayerAudio alive beside the raw
 * pointers the table holds. readTapeFrame sums every layer at one phase, including the combined
 * entry. loopPhaseAtBeat follows the table's loop start and length through pending remaps and
 * reverse, and gives −1 when there is no table or no layer.
 */
#include "engine/TapeReading.h"
#include "memory/LayerAudio.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace zarn;

/** A rendition of layers whose samples are given, for reading. */
struct Rendition
{
    // The table stores layer.get(), so this vector owns every layer for as long as the Rendition
    // lives.
    std::vector<std::shared_ptr<LayerAudio>> audio;
    LayerTable table;

    void add (const std::vector<float>& left, const std::vector<float>& right)
    {
        auto layer = makeLayerAudio();
        layer->left.assign (left.data(), left.size());
        layer->right.assign (right.data(), right.size());
        // Each add fills the next entry with the left channel's length, and the table length is
        // taken from entry 0 every time.
        table.entries[(std::size_t) table.count++] = { layer.get(), (std::int64_t) left.size() };
        table.length = table.entries[0].length;
        audio.push_back (std::move (layer));
    }
};

std::vector<float> ramp (int length, float scale)
{
    std::vector<float> samples ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        samples[(std::size_t) i] = scale * (float) i;
    return samples;
}

TEST (ReadTapeFrame, SumsEveryLayerAtTheSamePhase)
{
    Rendition rendition;
    rendition.add (ramp (100, 1.0f), ramp (100, -1.0f));
    rendition.add (ramp (100, 10.0f), ramp (100, 0.0f));

    float left = 0.0f, right = 0.0f;
    // Phase 0.25 of 100 samples is sample 25, so left sums 25 × 1 and 25 × 10 and right sums −25
    // and 0.
    readTapeFrame (rendition.table, 0.25, 1.0 / 100.0, left, right);
    EXPECT_FLOAT_EQ (left, 25.0f + 250.0f);
    EXPECT_FLOAT_EQ (right, -25.0f);

    readTapeFrame (rendition.table, 0.255, 1.0 / 100.0, left, right);
    EXPECT_NEAR (left, 25.5f + 255.0f, 1.0e-3f) << "between samples, read with the cubic";

    readTapeFrame (rendition.table, 0.0, 0.0, left, right);
    EXPECT_FLOAT_EQ (left, 0.0f) << "a step out of range counts as one sample a sample";
}

TEST (ReadTapeFrame, ReadsTheCombinedLayerBesideTheLayersItDoesNotCover)
{
    Rendition rendition;
    rendition.add (ramp (100, 1.0f), ramp (100, 1.0f));
    rendition.add (ramp (100, 100.0f), ramp (100, 100.0f)); // becomes the combined layer
    // Moves the second layer into the combined slot and leaves one ordinary entry, yet both are
    // read: phase 0.5 gives 50 + 5000, and tableLayerCount counts 2.
    rendition.table.entries[LayerTable::combinedEntry] = rendition.table.entries[1];
    rendition.table.entries[1] = {};
    rendition.table.count = 1;

    float left = 0.0f, right = 0.0f;
    readTapeFrame (rendition.table, 0.5, 1.0 / 100.0, left, right);
    EXPECT_FLOAT_EQ (left, 50.0f + 5000.0f);
    EXPECT_EQ (tableLayerCount (rendition.table), 2);
}

struct PhaseCase
{
    const char* name;
    double beat;
    bool reversed;
    double pivot;
    bool remapped; // a pending re-timing the table has not built in: ×2, then +1 beat
    double phase;
};

class LoopPhase : public testing::TestWithParam<PhaseCase>
{
};

TEST_P (LoopPhase, FollowsTheTableThroughPendingRetimingsAndReverse)
{
    const auto& c = GetParam();
    Rendition rendition;
    rendition.add (ramp (8, 1.0f), ramp (8, 1.0f));
    // A 4-beat loop from beat 2: beat 3.5 gives 1.5, beat 13 gives (13 − 2) mod 4 = 3, and beat
    // 1.0 wraps back to 3.
    rendition.table.loopStartBeat = 2.0;
    rendition.table.lengthBeats = 4.0;
    rendition.table.remapCount = 3;

    TapePlayback playback;
    // Reversed about beat 10, beat 9 mirrors to 11 and gives (11 − 2) mod 4 = 1, where the
    // unreversed phase would be 3.
    playback.reversed = c.reversed;
    playback.reversePivot = c.pivot;
    // With the pending ×2 and +1, the loop starts at 2 × 2 + 1 = 5 and runs 8 beats, so beat 6
    // gives phase 1.
    if (c.remapped)
    {
        playback.pendingRemaps.append (2.0, 1.0, 4);
        playback.pendingRemaps.append (5.0, 5.0, 3); // already built into the table
    }

    EXPECT_NEAR (loopPhaseAtBeat (&rendition.table, playback, c.beat), c.phase, 1.0e-12) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LoopPhase,
    testing::Values (PhaseCase { "inside the first pass", 3.5, false, 0.0, false, 1.5 },
                     PhaseCase { "a later pass", 13.0, false, 0.0, false, 3.0 },
                     PhaseCase { "before the start", 1.0, false, 0.0, false, 3.0 },
                     PhaseCase { "re-timed: start 5, length 8", 6.0, false, 0.0, true, 1.0 },
                     PhaseCase { "reversed about beat 10", 9.0, true, 10.0, false, 1.0 }),
    [] (const auto& testInfo)
    {
        // Test names in gtest may hold only letters, digits and underscores, so spaces, colons and
        // commas are dropped from the case name.
        std::string name;
        for (const char* c = testInfo.param.name; *c != 0; ++c)
            if (std::isalnum ((unsigned char) *c))
                name += *c;
        return name;
    });

TEST (LoopPhase, IsMinusOneWithoutATable)
{
    TapePlayback playback;
    // A null table and a table with no layers both give −1.
    EXPECT_EQ (loopPhaseAtBeat (nullptr, playback, 1.0), -1.0);
    LayerTable empty;
    EXPECT_EQ (loopPhaseAtBeat (&empty, playback, 1.0), -1.0);
}
} // namespace
