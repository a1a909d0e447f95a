/*
 * Tests GainTimeline, which stores gain changes by position and reads back the gain at any
 * position. Each appended change ramps linearly from the gain already reached to the new gain over
 * rampLength samples. A read given a cursor pointer stores the index of the entry it found there.
 * The fixture calls reset(48000.0) before every test.
 */
#include "memory/GainTimeline.h"

#include <gtest/gtest.h>

namespace zarn
{
namespace
{
struct GainTimelineTest : ::testing::Test
{
    void SetUp() override { timeline->reset (48000.0); }

    // Heap: the ring is half a megabyte.
    std::unique_ptr<GainTimeline> timeline = std::make_unique<GainTimeline>();
};
} // namespace

TEST_F (GainTimelineTest, EmptyReadsUnityEverywhere)
{
    std::int64_t cursor = -1;
    // With no entries, positions before, at and far past zero all read 1.0, and the cursor stays
    // -1 because no entry is found.
    for (const std::int64_t p : { -5LL, 0LL, 1000LL, 1LL << 40 })
        EXPECT_EQ (timeline->gainAt (p, &cursor), 1.0f) << p;
    EXPECT_EQ (cursor, -1);
}

TEST_F (GainTimelineTest, ChangesRampOverFiveMilliseconds)
{
    // 240 samples is five milliseconds at the 48000 rate given to reset.
    ASSERT_EQ (timeline->rampLength(), 240);
    timeline->append (0, 1.0f);
    timeline->append (512, 1.0f); // unchanged: nothing written
    timeline->append (1000, 0.0f);
    EXPECT_EQ (timeline->entryCount(), 2);

    struct Case
    {
        std::int64_t position;
        float gain;
    };
    // Inside the ramp the gain is 1 - (p - 999) / 240. At 1119 that is 1 - 120/240 = 0.5, and at
    // 1239 it reaches 0 and stays there.
    for (const auto c : { Case { 0, 1.0f }, Case { 999, 1.0f }, Case { 1000, 1.0f - 1.0f / 240.0f },
                          Case { 1119, 0.5f }, Case { 1238, 1.0f / 240.0f }, Case { 1239, 0.0f }, Case { 99999, 0.0f } })
        EXPECT_NEAR (timeline->gainAt (c.position, nullptr), c.gain, 1.0e-6f) << c.position;
}

TEST_F (GainTimelineTest, AChangeDuringARampStartsFromTheGainReached)
{
    timeline->append (0, 1.0f);
    timeline->append (1000, 0.0f);
    timeline->append (1120, 1.0f); // halfway down the first ramp

    const auto second = timeline->entry (2);
    EXPECT_EQ (second.position, 1120);
    // from is the gain read at 1119, one sample before the new entry, and the new ramp reaches 1.0
    // after 239 more samples.
    EXPECT_FLOAT_EQ (second.from, 0.5f);
    EXPECT_FLOAT_EQ (timeline->gainAt (1120 + 239, nullptr), 1.0f);
}

TEST_F (GainTimelineTest, PositionGoingBackRestartsFlat)
{
    timeline->append (1000, 0.5f);
    timeline->append (2000, 0.25f);
    timeline->append (500, 0.75f);

    // An append before the last entry's position clears the timeline to that one entry, which
    // reads flat on both sides.
    EXPECT_EQ (timeline->entryCount(), 1);
    EXPECT_EQ (timeline->gainAt (400, nullptr), 0.75f);
    EXPECT_EQ (timeline->gainAt (3000, nullptr), 0.75f);
}

TEST_F (GainTimelineTest, ReadsRecordedGainsAcrossTheRingWrap)
{
    // 40,000 changes, one every 1000 samples, each to a gain that tells its entry.
    constexpr std::int64_t entries = 40000;
    constexpr std::int64_t spacing = 1000;
    const auto gainOf = [] (std::int64_t k)
    { return static_cast<float> (k % 97) / 97.0f + 0.01f; };
    for (std::int64_t k = 0; k < entries; ++k)
        timeline->append (k * spacing, gainOf (k));
    ASSERT_EQ (timeline->entryCount(), entries);

    // A reader walking forward with one cursor sees each entry's gain once its ramp is done.
    std::int64_t cursor = -1;
    // Starts at 8256, the oldest entry still held after 40,000 appends, as the checks on
    // entry(8256) below confirm.
    for (std::int64_t k = 8256; k < entries; k += 7)
    {
        const auto settled = k * spacing + timeline->rampLength() + 10;
        ASSERT_FLOAT_EQ (timeline->gainAt (settled, &cursor), gainOf (k)) << k;
        EXPECT_EQ (cursor, k);
        EXPECT_FLOAT_EQ (timeline->gainAt (settled, nullptr), gainOf (k)) << k;
    }

    // Older positions read from the oldest searched entry, never from overwritten slots.
    const auto oldest = timeline->entry (8256);
    EXPECT_EQ (oldest.position, 8256 * spacing);
    // A position older than every held entry reads that entry's from gain, and a cursor below it
    // is moved up to its index.
    EXPECT_FLOAT_EQ (timeline->gainAt (100 * spacing, nullptr), oldest.from);
    cursor = 3;
    EXPECT_FLOAT_EQ (timeline->gainAt (100 * spacing, &cursor), oldest.from);
    EXPECT_EQ (cursor, 8256);
}
} // namespace zarn
