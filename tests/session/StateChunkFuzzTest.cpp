// A seeded random-input driver for the state chunk reader: valid chunks with bytes changed,
// cut or inserted, and wholly random bytes behind a ZIP signature, restored into a processor.
// A fixed seed and round count make every failure repeat exactly.

#include "plugin/KorvalAudioProcessor.h"
#include "session/ProjectFile.h"
#include "session/StateArchive.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
constexpr std::uint32_t seed = 20260517;
constexpr int rounds = 400;
} // namespace

TEST (StateChunkFuzz, DamagedChunksNeverCrashAndAreMostlyRefused)
{
    KorvalAudioProcessor source;
    juce::MemoryBlock valid;
    source.getStateInformation (valid);
    ASSERT_GT (valid.getSize(), 100u);

    KorvalAudioProcessor target;
    std::mt19937 random (seed);
    auto between = [&random] (int low, int high)
    { return std::uniform_int_distribution<int> (low, high) (random); };

    int accepted = 0;
    for (int round = 0; round < rounds; ++round)
    {
        auto chunk = valid;
        auto* bytes = static_cast<std::uint8_t*> (chunk.getData());
        switch (round % 4)
        {
            case 0: // a few bytes changed anywhere, the headers included
                for (int n = between (1, 4); --n >= 0;)
                    bytes[between (0, (int) chunk.getSize() - 1)] = (std::uint8_t) between (0, 255);
                break;
            case 1: // cut short
                chunk.setSize ((std::size_t) between (4, (int) chunk.getSize() - 1));
                break;
            case 2: // bytes inserted
            {
                juce::MemoryBlock junk ((std::size_t) between (1, 64));
                for (std::size_t i = 0; i < junk.getSize(); ++i)
                    static_cast<std::uint8_t*> (junk.getData())[i] = (std::uint8_t) between (0, 255);
                chunk.insert (junk.getData(), junk.getSize(), (std::size_t) between (0, (int) chunk.getSize()));
                break;
            }
            default: // random bytes behind the signature
                for (std::size_t i = 4; i < chunk.getSize(); ++i)
                    bytes[i] = (std::uint8_t) between (0, 255);
                break;
        }

        ProjectFile::Data record;
        if (ProjectFile::readStateChunk (chunk.getData(), chunk.getSize(), record).wasOk())
            ++accepted;
        target.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
    // A change inside the document's bytes always breaks its CRC; only a change the reader never
    // looks at (a time stamp, for instance) leaves a chunk readable.
    EXPECT_LT (accepted, rounds / 4);
}

TEST (StateChunkFuzz, RandomSettingsTreesAreAppliedWithinTheirLimits)
{
    std::mt19937 random (seed);
    auto between = [&random] (int low, int high)
    { return std::uniform_int_distribution<int> (low, high) (random); };
    const char* children[] = { "Routing", "Loops", "Groups", "Grid", "Osc", "Midi" };
    const char* keys[] = { "bus0", "bus3", "added", "colour1", "rows", "cols", "e0", "e2", "e9", "name", "colour", "tapes", "feedback", "alias0" };

    KorvalAudioProcessor target;
    for (int round = 0; round < rounds; ++round)
    {
        juce::ValueTree tree ("krv_state");
        for (const auto* child : children)
        {
            if (between (0, 3) == 0)
                continue;
            juce::ValueTree node (child);
            for (int n = between (0, 6); --n >= 0;)
            {
                const auto* key = keys[between (0, (int) std::size (keys) - 1)];
                if (between (0, 1) == 0)
                    node.setProperty (key, between (-1000, 1000), nullptr);
                else
                    node.setProperty (key, juce::String::repeatedString ("|x/", between (0, 5)) + juce::String (between (-9, 99)), nullptr);
            }
            for (int g = between (0, 14); juce::String (child) == "Groups" && --g >= 0;)
                node.appendChild (juce::ValueTree ("Group", { { "name", between (0, 2) == 0 ? juce::String() : juce::String (between (0, 3)) },
                                                              { "colour", between (-20, 20) },
                                                              { "tapes", between (-20, 20) } }),
                                  nullptr);
            tree.appendChild (node, nullptr);
        }
        target.getSession().applySettingsTree (tree);

        const auto& model = target.getModel();
        ASSERT_LE (model.groups.groups.size(), 12u);
        std::uint32_t claimed = 0;
        for (const auto& group : model.groups.groups)
        {
            ASSERT_TRUE (group.colour >= 0 && group.colour <= 11);
            ASSERT_EQ (group.tapes & claimed, 0u) << "a tape in two groups";
            claimed |= group.tapes;
            ASSERT_TRUE (group.name.isNotEmpty());
        }
        ASSERT_TRUE (model.grid.rows >= 1 && model.grid.rows <= 8);
        ASSERT_TRUE (model.grid.columns >= 1 && model.grid.columns <= 8);
        for (const auto& settings : model.tapeSettings)
            ASSERT_TRUE (settings.bus >= 0 && settings.bus <= 8);
        ASSERT_EQ (model.presentMask.load() & ~0xFu, 0u);
    }
}
