/*
 * Checks how the beat map turns a beat back into the sample it fell on: across tempo segments,
 * within a limited history, with unchanged-tempo appends, after a warp and after ring overwrite.
 * Also checks how the input history allocates and wraps indices. Fixture lookups give -1 when
 * nothing is found.
 */
#include "clock/BeatMap.h"
#include "clock/InputHistory.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

namespace
{
class BeatMapFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (map.reset()); }

    // The default history of 1 << 30 samples is long enough that only tests passing a shorter one
    // are limited by it.
    std::int64_t lookup (double beat, std::int64_t now, std::int64_t historyLength = 1 << 30) const
    {
        std::int64_t sample = -1;
        return map.sampleOfBeat (beat, now, historyLength, sample) ? sample : -1;
    }

    BeatMap map;
};

TEST_F (BeatMapFixture, EmptyMapFindsNothing)
{
    EXPECT_EQ (lookup (0.0, 0), -1);
}

TEST_F (BeatMapFixture, BeatAtNewestStartAnswersFromNewestSegment)
{
    map.append (0, 0.0, 100.0);
    map.append (1000, 10.0, 50.0);
    EXPECT_EQ (lookup (10.0, 1200), 1000);
    // Beat 12.5 lies 2.5 beats into the newest segment, at 50 samples a beat: 1000 + 2.5 × 50 =
    // 1125.
    EXPECT_EQ (lookup (12.5, 1200), 1125);
}

TEST_F (BeatMapFixture, WalksBackAcrossTempoSegments)
{
    map.append (0, 0.0, 100.0);    // beats 0..10 over samples 0..1000
    map.append (1000, 10.0, 50.0); // then faster
    map.append (2000, 30.0, 200.0);
    EXPECT_EQ (lookup (4.0, 2500), 400);
    EXPECT_EQ (lookup (20.0, 2500), 1500);
    EXPECT_EQ (lookup (10.0, 2500), 1000);
}

TEST_F (BeatMapFixture, BeatsOlderThanTheHistoryAreNotFound)
{
    map.append (0, 0.0, 100.0);
    // One segment since the start: the beat lies 10000 samples back, the history holds 5000.
    EXPECT_EQ (lookup (1.0, 10100, 5000), -1);
    // At now 10100, a 5000-sample history reaches back to sample 5100, so beat 60 at sample 6000
    // still lies inside it.
    EXPECT_EQ (lookup (60.0, 10100, 5000), 6000);

    map.append (10000, 100.0, 100.0);
    EXPECT_EQ (lookup (1.0, 10100, 5000), -1);
}

TEST_F (BeatMapFixture, UnchangedTempoAppendsNothingAndAJumpAppends)
{
    map.appendIfChanged (0, 0.0, 100.0);
    map.appendIfChanged (512, 5.12, 100.0);
    EXPECT_EQ (map.written(), 1);
    // At 100 samples a beat the first segment puts beat 10.24 at sample 1024, so 4.0 is a jump.
    // The next append's beat 9.12 matches the prediction from 1024, but its tempo differs.
    map.appendIfChanged (1024, 4.0, 100.0);
    EXPECT_EQ (map.written(), 2);
    map.appendIfChanged (1536, 9.12, 50.0);
    EXPECT_EQ (map.written(), 3);
}

TEST_F (BeatMapFixture, WarpKeepsSamplesWhereTheyWere)
{
    map.append (0, 0.0, 100.0);
    map.append (1000, 10.0, 100.0);
    // Tempo doubles at beat 10: every beat x becomes 2x - 10.
    map.warp (2.0, -10.0);
    EXPECT_EQ (lookup (2.0 * 4.0 - 10.0, 1100), 400);
    EXPECT_EQ (lookup (2.0 * 10.5 - 10.0, 1100), 1050);
}

TEST_F (BeatMapFixture, RingKeepsOnlyTheNewestSegments)
{
    for (std::int64_t i = 0; i < BeatMap::ringSize + 100; ++i)
        map.append (i * 10, static_cast<double> (i), 10.0);
    const auto now = (BeatMap::ringSize + 100) * 10;
    EXPECT_EQ (lookup (50.0, now), -1) << "overwritten segment";
    // This beat lies half a beat into a segment the ring still holds, at 10 samples a beat: 5
    // samples past that segment's start.
    EXPECT_EQ (lookup (static_cast<double> (BeatMap::ringSize + 50) + 0.5, now), (BeatMap::ringSize + 50) * 10 + 5);
}

TEST (InputHistory, AllocatesPublishesAndFails)
{
    InputHistory history;
    ASSERT_TRUE (history.allocate (2.0, 1000.0));
    EXPECT_EQ (history.length(), 2000);
    ASSERT_NE (history.left(), nullptr);
    history.left()[1999] = 1.0f;
    // Indices wrap modulo the 2000-sample length, and negative ones count back from the end.
    EXPECT_EQ (history.indexOf (2000 + 5), 5);
    EXPECT_EQ (history.indexOf (-1), 1999);

    zarn::platform::failNextAllocation();
    EXPECT_FALSE (history.allocate (2.0, 1000.0));
    EXPECT_EQ (history.length(), 0);
    EXPECT_EQ (history.left(), nullptr);

    EXPECT_TRUE (history.allocate (0.001, 1000.0)); // one sample: no history
    EXPECT_EQ (history.length(), 0);
}
} // namespace
