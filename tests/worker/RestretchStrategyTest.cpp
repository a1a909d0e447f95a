/*
 * Tests StretchStream, the ring of rendered frames (left, right, loop phase) whose play mixes a
 * rendition into the tape's playback one frame at a time, and checks that VarispeedStrategy passes
 * its pair through unchanged. The helpers build a stream that is allocated, active and ready, fill
 * its ring, and call play the way the render does, with the outputs already holding the tape's
 * playback. The tests cover when a stream may switch in (direction, hold, retarget, permission),
 * skipping frames that lie behind the tape's phase, the 20 ms fades both ways, starving and
 * recovering against a reserve, underruns on an empty ring, idle and restart, the published
 * position, and that play never allocates.
 */
#include "worker/RestretchStrategy.h"
#include "worker/VarispeedStrategy.h"

#include "core/DiagnosticTrace.h"
#include "memory/TapeStore.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace zarn
{
namespace
{
// Passed to every play call, and expected back as the trace record's index.
constexpr int tape = 2;
// Distinct from the stream's values, so an output equal to these proves the stream was not heard
// at all.
constexpr float tapeLeft = 0.1f; // the tape's own playback in these tests
constexpr float tapeRight = 0.2f;
constexpr float streamLeft = 0.8f; // what the stream holds unless a test says otherwise
constexpr float streamRight = -0.6f;

struct Output
{
    float left = 0.0f;
    float right = 0.0f;
};

/** A stream with a ring and fades for sampleRate, active and ready to switch in. */
std::unique_ptr<StretchStream> makeReadyStream (double sampleRate, std::int64_t capacity = 8192)
{
    auto stream = std::make_unique<StretchStream>();
    // A fade lasts 20 ms: 48000 Hz gives 960 frames, 2000 Hz gives 40 and 500 Hz gives 10.
    stream->setFadeLength (sampleRate);
    stream->allocate (capacity);
    stream->activate();
    // All four steps are needed before a switch; the tests undo one of them (ready, or idle) to
    // block it.
    stream->ready.store (1);
    return stream;
}

void writeFrames (StretchStream& stream, int count, float phase, float phaseStep = 0.0f,
                  float left = streamLeft, float right = streamRight)
{
    for (int i = 0; i < count; ++i)
    {
        const StretchFrame frame { left, right, phase + phaseStep * static_cast<float> (i) };
        // ASSERT inside a helper returns from the helper only; the calling test carries on after a
        // failed write.
        ASSERT_EQ (stream.write (&frame, 1), 1);
    }
}

/** One frame as the playback render calls it: the outputs hold the tape's playback on entry. */
Output playFrame (StretchStream& stream, const StretchPlayInput& input, bool switchAllowed = true,
                  float left = tapeLeft, float right = tapeRight)
{
    // play mixes into these, so they start out holding the tape's playback, as they do in the
    // render.
    Output out { left, right };
    stream.play (tape, input, switchAllowed, left, right, &out.left, &out.right);
    return out;
}

StretchPlayInput atPhase (float phase, bool reversed = false)
{
    StretchPlayInput input;
    input.loopPhase = phase;
    input.reversed = reversed;
    return input;
}

TraceRecord lastTraceRecord()
{
    auto& trace = DiagnosticTrace::instance();
    // The newest record sits at writeCount() - 1; it only reflects this test when tracing is on
    // (see the skip test).
    return trace.recordAt (trace.writeCount() - 1);
}
} // namespace

//==============================================================================
TEST (StretchStreamTest, WithoutARenditionPlaybackIsLeftAlone)
{
    // Inactive: nothing rendered since the last prepare.
    StretchStream inactive;
    // Given fades but never allocated or activated.
    inactive.setFadeLength (48000.0);
    const auto a = playFrame (inactive, atPhase (0.3f));
    EXPECT_EQ (a.left, tapeLeft);
    EXPECT_EQ (a.right, tapeRight);

    // Active and filling, but not ready: nothing is read and nothing heard.
    auto filling = makeReadyStream (48000.0);
    // Active and filled, but with ready cleared.
    filling->ready.store (0);
    writeFrames (*filling, 100, 0.3f);
    for (int i = 0; i < 10; ++i)
    {
        const auto out = playFrame (*filling, atPhase (0.3f));
        EXPECT_EQ (out.left, tapeLeft);
        EXPECT_EQ (out.right, tapeRight);
    }
    // Zero consumed shows that play never read the ring, not merely that the stream stayed silent.
    EXPECT_EQ (filling->consumedCount(), 0);
    EXPECT_FALSE (filling->isSwitched());
}

//==============================================================================
struct StarvationCase
{
    double sampleRate; // sets the fade length: 20 ms
    int reserve;
    int expectedFadeLength;
    // For example 500 Hz with reserve 0: fade 10, recovery max (20, 0) = 20; with reserve 35 it is
    // 35; 1000 Hz with reserve 5: fade 20, recovery 40.
    int expectedRecovery; // max (2 × fadeLength, reserve)

    friend std::ostream& operator<< (std::ostream& os, const StarvationCase& c)
    {
        return os << c.sampleRate << " Hz, reserve " << c.reserve;
    }
};

struct StretchStreamStarvationTest : ::testing::TestWithParam<StarvationCase>
{
};

TEST_P (StretchStreamStarvationTest, StarvesAtOneMoreThanAFadeAndRecoversAtTheMargin)
{
    const auto c = GetParam();
    auto stream = makeReadyStream (c.sampleRate);
    ASSERT_EQ (stream->fadeLength(), c.expectedFadeLength);
    stream->reserve.store (c.reserve);
    const auto input = atPhase (0.25f);

    // 4 × fade + 10 frames (50 at 500 Hz): enough to switch in and play the whole fade before the
    // ring gets low.
    writeFrames (*stream, 4 * c.expectedFadeLength + 10, 0.25f);
    playFrame (*stream, input);
    ASSERT_TRUE (stream->isSwitched());

    // Play the ring down: the call that finds exactly fadeLength + 1 frames starves.
    std::int64_t availableWhenStarved = -1;
    while (stream->queued() > 0)
    {
        // Sampled before the call, so the count recorded is the one the starving call found.
        const auto available = stream->queued();
        playFrame (*stream, input);
        if (stream->isStarved())
        {
            availableWhenStarved = available;
            break;
        }
    }
    // At 500 Hz the fade is 10, so the starving call must have found 11 frames.
    EXPECT_EQ (availableWhenStarved, c.expectedFadeLength + 1);
    EXPECT_FALSE (stream->isSwitched()) << "a starved stream switches back to the tape";
    EXPECT_EQ (stream->starvations.load(), 1);

    // Let the fade back run out, then refill one frame per call.
    while (stream->fadeRemaining() > 0)
        playFrame (*stream, input);
    ASSERT_TRUE (stream->isStarved());
    std::int64_t availableWhenRecovered = -1;
    // Bounded at four times the expected margin, so a stream that never recovers ends the loop
    // with -1 rather than spinning forever.
    for (int i = 0; i < 4 * c.expectedRecovery && availableWhenRecovered < 0; ++i)
    {
        writeFrames (*stream, 1, 0.25f);
        const auto available = stream->queued();
        playFrame (*stream, input);
        if (! stream->isStarved())
            availableWhenRecovered = available;
    }
    EXPECT_EQ (availableWhenRecovered, c.expectedRecovery);
    EXPECT_TRUE (stream->isSwitched()) << "a recovered stream switches in again";
}

INSTANTIATE_TEST_SUITE_P (FadesAndReserves, StretchStreamStarvationTest,
                          ::testing::Values (StarvationCase { 500.0, 0, 10, 20 },
                                             StarvationCase { 500.0, 35, 10, 35 },
                                             StarvationCase { 1000.0, 5, 20, 40 },
                                             StarvationCase { 1000.0, 40, 20, 40 }),
                          [] (const auto& info)
                          { return zarn::test::numberName (info.param.sampleRate) + "Hz_reserve" + std::to_string (info.param.reserve); });

//==============================================================================
TEST (StretchStreamTest, SwitchesInOnlyWhenRenderedInTheTapesDirection)
{
    struct Case
    {
        bool reversed;
        int direction;
        bool switches;
    };
    // A switch needs the frames' direction to match the tape: 1 when playing forward, -1 when
    // reversed; the other two pairs must never switch.
    const Case cases[] { { false, 1, true }, { true, -1, true }, { true, 1, false }, { false, -1, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "reversed " << c.reversed << ", direction " << c.direction);
        auto stream = makeReadyStream (500.0);
        stream->direction.store (c.direction);
        // 200 frames at the tape's own phase 0.5, so skipping plays no part here.
        writeFrames (*stream, 200, 0.5f);
        bool everSwitched = false;
        bool playbackUntouched = true;
        for (int i = 0; i < 50; ++i)
        {
            const auto out = playFrame (*stream, atPhase (0.5f, c.reversed));
            everSwitched = everSwitched || stream->isSwitched();
            // Stays true only if every output equals the tape's values untouched.
            playbackUntouched = playbackUntouched && out.left == tapeLeft && out.right == tapeRight;
        }
        EXPECT_EQ (everSwitched, c.switches);
        EXPECT_EQ (playbackUntouched, ! c.switches);
    }
}

TEST (StretchStreamTest, NoSwitchWhileHeldRetargetedIdleOrNotAllowed)
{
    enum class Block
    {
        switchHold,
        retarget,
        notAllowed
    };
    for (const auto block : { Block::switchHold, Block::retarget, Block::notAllowed })
    {
        SCOPED_TRACE (static_cast<int> (block));
        auto stream = makeReadyStream (500.0);
        writeFrames (*stream, 200, 0.5f);
        auto input = atPhase (0.5f);
        // Each case sets exactly one block: the input's switchHold, the stream's retarget flag, or
        // switchAllowed false at the call.
        input.switchHold = block == Block::switchHold;
        if (block == Block::retarget)
            stream->retarget.store (1);
        for (int i = 0; i < 20; ++i)
            playFrame (*stream, input, block != Block::notAllowed);
        EXPECT_FALSE (stream->isSwitched());
        EXPECT_EQ (stream->consumedCount(), 0) << "a waiting stream is not read";
    }
}

//==============================================================================
TEST (StretchStreamTest, SkipsStaleFramesToMeetTheTapesPhase)
{
    struct Case
    {
        const char* name;
        bool reversed;
        int direction;
        float firstPhase;
        float phaseStep;
        int frameCount;
        // Forward: 1/64 steps from 0.34375 put frame 10 at 0.5, so frames 0 to 10 (11 frames) are
        // read and frame 11 is the first one heard.
        int expectedSkipped; // frames read before the first one heard
    };
    // The tape is heard at phase 0.5. Frames are read while they lie behind it; the first frame
    // that does not (0.50) ends the skip, and the next one is played.
    const Case cases[] {
        { "forward", false, 1, 0.34375f, 0.015625f, 40, 11 }, // steps of 1/64: exact in float
        { "reverse", true, -1, 0.65625f, -0.015625f, 40, 11 },
        { "in phase", false, 1, 0.5f, 0.015625f, 40, 1 },
        { "all behind keeps one frame", false, 1, 0.10f, 0.0f, 5, 4 },
    };

    // Needed so the switch writes the record checked below.
    DiagnosticTrace::instance().setEnabled (true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto stream = makeReadyStream (500.0);
        stream->direction.store (c.direction);
        for (int i = 0; i < c.frameCount; ++i)
        {
            // Each frame's sample tells which one was heard.
            const StretchFrame frame { static_cast<float> (i), 0.0f,
                                       c.firstPhase + c.phaseStep * static_cast<float> (i) };
            ASSERT_EQ (stream->write (&frame, 1), 1);
        }

        playFrame (*stream, atPhase (0.5f, c.reversed));
        ASSERT_TRUE (stream->isSwitched());
        // Skipped frames plus the one played, capped at what was written: 11 + 1 = 12 forward, min
        // (4 + 1, 5) = 5 when every frame lies behind.
        EXPECT_EQ (stream->consumedCount(), std::min (c.expectedSkipped + 1, c.frameCount));

        const auto record = lastTraceRecord();
        EXPECT_EQ (record.code, static_cast<std::int32_t> (TraceEvent::renderedPlaybackSwitched));
        EXPECT_EQ (record.index, tape);
        EXPECT_FLOAT_EQ (static_cast<float> (record.values[0]), 0.5f);
        // values[0] holds the tape's phase at the switch and values[2] the count of skipped
        // frames.
        EXPECT_EQ (record.values[2], c.expectedSkipped);

        // Once the fade in has run, the stream alone is heard, from the frame after the skip.
        for (int i = 1; i < stream->fadeLength(); ++i)
            playFrame (*stream, atPhase (0.5f, c.reversed), true, 0.0f, 0.0f);
        const auto heard = playFrame (*stream, atPhase (0.5f, c.reversed), true, 0.0f, 0.0f);
        // The frame played at the switch; when every frame lies behind it is the last one, min (4,
        // 5 - 1) = 4.
        const auto firstHeard = std::min (c.expectedSkipped, c.frameCount - 1);
        // After fadeLength more calls (10 at 500 Hz) the heard frame is firstHeard + fadeLength,
        // 11 + 10 = 21 forward; the all-behind case holds too few frames and is not checked.
        if (c.frameCount > stream->fadeLength() + firstHeard)
            EXPECT_EQ (heard.left, static_cast<float> (firstHeard + stream->fadeLength()));
    }
}

//==============================================================================
TEST (StretchStreamTest, SwitchingBackMirrorsTheFadeIn)
{
    // Each count stops inside the 960-frame fade, the largest one frame short of it.
    for (const int framesIn : { 1, 37, 100, 959 })
    {
        SCOPED_TRACE (framesIn);
        auto stream = makeReadyStream (48000.0);
        ASSERT_EQ (stream->fadeLength(), 960);
        writeFrames (*stream, 4000, 0.5f);
        const auto input = atPhase (0.5f);

        std::vector<Output> fadeIn;
        for (int i = 0; i < framesIn; ++i)
            fadeIn.push_back (playFrame (*stream, input, true));
        ASSERT_TRUE (stream->isSwitched());
        // Each call in advances the fade by one frame, so 960 - framesIn remain.
        EXPECT_EQ (stream->fadeRemaining(), 960 - framesIn);

        std::vector<Output> fadeOut;
        for (int i = 0; i < framesIn; ++i)
            fadeOut.push_back (playFrame (*stream, input, false));
        EXPECT_FALSE (stream->isSwitched());
        EXPECT_EQ (stream->fadeRemaining(), 0);

        // The way back retraces the way in, frame for frame.
        for (int j = 1; j < framesIn; ++j)
        {
            // Output j on the way back equals output framesIn - j on the way in; with 37 frames,
            // fadeOut[1] matches fadeIn[36].
            EXPECT_NEAR (fadeOut[static_cast<std::size_t> (j)].left, fadeIn[static_cast<std::size_t> (framesIn - j)].left, 1.0e-6f) << j;
            EXPECT_NEAR (fadeOut[static_cast<std::size_t> (j)].right, fadeIn[static_cast<std::size_t> (framesIn - j)].right, 1.0e-6f) << j;
        }

        // And it ends where it began: the tape's playback alone.
        const auto after = playFrame (*stream, input, false);
        EXPECT_EQ (after.left, tapeLeft);
        EXPECT_EQ (after.right, tapeRight);
    }
}

//==============================================================================
TEST (StretchStreamTest, EmptyRingRepeatsTheLastFrameAndCountsUnderruns)
{
    // 40 frames at 500 Hz (10-frame fades), played until the stream starves and begins its fade
    // back.
    auto stream = makeReadyStream (500.0);
    writeFrames (*stream, 40, 0.5f);
    while (! stream->isStarved())
        playFrame (*stream, atPhase (0.5f));
    // More than 4 fade frames must remain so the three calls below all sound inside the fade.
    ASSERT_GT (stream->fadeRemaining(), 4);

    // The tape moved on: catching up reads all but one frame, the next call takes that one, and
    // the fade back then runs on the last frame alone.
    playFrame (*stream, atPhase (0.75f), true, 0.0f, 0.0f);
    EXPECT_EQ (stream->queued(), 0);
    const auto before = stream->underruns.load();
    for (int i = 0; i < 3; ++i)
    {
        // With the tape outputs at zero, only the last frame scaled by the fade is heard, so the
        // left output lies between 0 and 0.8.
        const auto out = playFrame (*stream, atPhase (0.75f), true, 0.0f, 0.0f);
        EXPECT_GT (out.left, 0.0f) << "the last frame still sounds in the fade";
        EXPECT_LT (out.left, streamLeft);
    }
    // Each call on the empty ring counts one underrun.
    EXPECT_EQ (stream->underruns.load(), before + 3);
}

TEST (StretchStreamTest, IdleDropsTheRingAndRestartDropsTheSwitch)
{
    auto stream = makeReadyStream (500.0);
    writeFrames (*stream, 100, 0.5f);
    stream->ready.store (0);
    stream->idle.store (1);
    // Idle with ready cleared: this call empties the ring and clears the idle flag.
    playFrame (*stream, atPhase (0.5f));
    EXPECT_EQ (stream->queued(), 0);
    EXPECT_EQ (stream->idle.load(), 0);

    stream->ready.store (1);
    writeFrames (*stream, 100, 0.5f);
    playFrame (*stream, atPhase (0.5f));
    ASSERT_TRUE (stream->isSwitched());
    // After a restart the next call drops the switch at once, with no fade, and sets retarget,
    // which blocks switching again.
    stream->requestResync (true);
    const auto out = playFrame (*stream, atPhase (0.5f));
    EXPECT_FALSE (stream->isSwitched());
    EXPECT_EQ (out.left, tapeLeft) << "a restart cuts straight back to the tape";
    EXPECT_EQ (stream->retarget.load(), 1);
}

TEST (StretchStreamTest, PublishesWhereTheSwitchedStreamIs)
{
    auto stream = makeReadyStream (500.0);
    // -1 until a switched play has published a position.
    EXPECT_EQ (stream->readPublishedPosition().consumed, -1);
    writeFrames (*stream, 100, 0.5f);
    auto input = atPhase (0.5f);
    for (int i = 0; i < 5; ++i)
    {
        // Beats 10 to 14; the position published is the one from the last call.
        input.beat = 10.0 + i;
        playFrame (*stream, input);
    }
    const auto position = stream->readPublishedPosition();
    EXPECT_EQ (position.consumed, stream->consumedCount());
    EXPECT_EQ (position.beat, 14.0);
}

//==============================================================================
TEST (StretchStreamTest, PlayNeverAllocates)
{
    // 2000 Hz gives 40-frame fades; with reserve 30, recovery needs max (80, 30) = 80 frames.
    auto stream = makeReadyStream (2000.0, 256); // 40-frame fades
    stream->reserve.store (30);
    std::int64_t allocations = 0;
    {
        test::ScopedAllocationCounter counter;
        for (int round = 0; round < 4; ++round)
        {
            // Switch in, play, starve, catch up with a tape that moved on, underrun, recover,
            // switch out, go idle.
            StretchFrame frame { 0.5f, -0.5f, 0.5f };
            for (int i = 0; i < 100; ++i)
                stream->write (&frame, 1);
            for (int i = 0; i < 200; ++i)
                playFrame (*stream, atPhase (i < 60 ? 0.5f : 0.75f), i < 150);
            // Idle then one more call empties the ring before the next round refills it.
            stream->idle.store (1);
            playFrame (*stream, atPhase (0.5f), false);
        }
        // Read inside the scope, while the counter is still counting.
        allocations = counter.total();
    }
    // Shows the underrun path really ran while allocations were being counted.
    EXPECT_GT (stream->underruns.load(), 0);
    EXPECT_EQ (allocations, 0);
}

//==============================================================================
TEST (VarispeedStrategyTest, PlayHandsThePairThrough)
{
    // For each pair, including infinities and NaN, and under both flags, play must copy the inputs
    // to the outputs without allocating.
    VarispeedStrategy strategy;
    auto store = std::make_unique<TapeStore>();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> pairs[] { { 0.0f, 0.0f }, { 1.0f, -1.0f }, { 0.3f, 0.7f }, { -12.5f, 1.0e-30f }, { inf, -inf }, { std::numeric_limits<float>::quiet_NaN(), 0.25f } };
    std::int64_t allocations = 0;
    for (const auto& [left, right] : pairs)
        for (const bool switchAllowed : { false, true })
            for (const bool reversed : { false, true })
            {
                // 99 marks outputs the call left unwritten.
                float outLeft = 99.0f, outRight = 99.0f; // written, whatever the caller left there
                {
                    test::ScopedAllocationCounter counter;
                    strategy.play (tape, *store, atPhase (0.5f, reversed), switchAllowed, left, right, &outLeft, &outRight);
                    allocations += counter.total();
                }
                // memcmp compares the bits, so a NaN output matches its NaN input, which a float
                // comparison would never report as equal.
                EXPECT_EQ (std::memcmp (&outLeft, &left, sizeof (float)), 0) << left;
                EXPECT_EQ (std::memcmp (&outRight, &right, sizeof (float)), 0) << right;
            }
    EXPECT_EQ (allocations, 0);
}
} // namespace zarn
