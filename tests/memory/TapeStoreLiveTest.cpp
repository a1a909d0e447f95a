/*
 * Drives TapeStore's live overdub pass the way the render and its service pass would. Each test
 * prepares a store for one tape at 48 kHz with a 4-beat loop and a new generation. It adds layers
 * filled with values that reveal their index, queues InputFrames built from a loop position, then
 * drains. It checks layer audio, write head, history, active layer, stretching state and trace
 * events. frameAt turns a sample position into the time, phase and reverse fields a frame carries.
 * drain makes the last write look old, so the pass takes everything queued. Several tests call
 * advanceHead directly to isolate head steps, jumps, crossfades and segment interpolation.
 */
#include "memory/TapeStore.h"

#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace zarn
{
namespace
{
// Tape index given to prepare; countEvents only counts trace records whose index equals it.
constexpr int tape = 2;
constexpr double rate = 48000.0;
constexpr double key = 120.0; // samples per beat: a 4-beat loop of 480 samples
// 4 beats of 120 samples, matching lengthBeats 4.0 set in SetUp, so a frame position of 480 wraps
// back to phase 0.
constexpr std::int64_t loopLength = 480;
constexpr std::int64_t releaseFrames = 24000; // half a second of silence at 48 kHz

/** A loop sample value that tells its index (never silence). */
float loopValue (std::int64_t i)
{
    // Runs from 0.25 at index 0 to 0.729 at index 479, so every index has its own nonzero value
    // and a scaled sample is told apart from an unscaled one; e.g. index 10 gives 0.26.
    return 0.25f + 0.001f * static_cast<float> (i);
}

/** An input value that tells the frame it came with, loud enough to count as signal. */
float inputValue (std::int64_t j)
{
    // Cycles through 0.01 to 0.13 with period 13: j = 0 gives 0.01, j = 12 gives 0.13, j = 13
    // gives 0.01 again.
    return 0.01f * static_cast<float> (j % 13 + 1);
}

// Left channel of history frame p; when readFrame reports no such frame the expectation fails and
// 0 is returned.
float historyLeft (const Layer& layer, std::int64_t p)
{
    float left = 0.0f, right = 0.0f;
    EXPECT_TRUE (layer.history.readFrame (p, left, right)) << "frame " << p;
    return left;
}

// Modulo into [0, n) for negative i too, since C++ % keeps the dividend's sign: wrap(-3, 480) =
// (-3 + 480) % 480 = 477.
std::int64_t wrap (std::int64_t i, std::int64_t n)
{
    return ((i % n) + n) % n;
}

struct TapeStoreLive : ::testing::Test
{
    // Also called again at the top of each case loop: assigning store replaces the whole store, so
    // every case starts fresh and Layer references from an earlier case are not touched after it.
    void SetUp() override
    {
        store = std::make_unique<TapeStore>();
        store->prepare (tape, rate);
        // prepareLive must succeed before any frame can be queued or drained; ASSERT ends SetUp on
        // failure.
        ASSERT_TRUE (store->prepareLive());
        store->loopStartBeat = 0.0;
        store->lengthBeats = 4.0;
        // frameAt stamps every frame with this generation; frames carrying another one are dropped
        // or held back (see the generation test).
        store->generation = store->newGeneration();
    }

    // Left gets fill(i) and right -fill(i), so right always mirrors left; without fill the audio
    // is left as created, which the tests expect to read 0.0f.
    Layer& addLayer (double layerKey, std::int64_t length, float (*fill) (std::int64_t) = nullptr)
    {
        auto* layer = store->addLayer (layerKey, length);
        EXPECT_NE (layer, nullptr);
        if (fill != nullptr)
        {
            for (std::int64_t i = 0; i < length; ++i)
            {
                layer->audio->left[static_cast<std::uint64_t> (i)] = fill (i);
                layer->audio->right[static_cast<std::uint64_t> (i)] = -fill (i);
            }
        }
        return *layer;
    }

    /** The frame the render reports at a loop position (in samples of a 480-sample loop, any
        number of loops on): forward, or played reversed about a pivot at beat 1. */
    InputFrame frameAt (double position, float input, float feedback = 1.0f, bool reversed = false) const
    {
        // Time in beats from a sample position at 120 samples per beat: position 240 gives beat 2.
        InputFrame frame;
        frame.time = position / key;
        frame.pivot = 1.0;
        frame.reverse = reversed ? 1 : 0;
        // Reversed, the effective beat mirrors about the pivot: position j gives 2 - j/120 beats,
        // i.e. sample 240 - j. For j = 300 that is -0.5 beats, beats/4 = -0.125, floor -1, phase
        // 0.875, sample 420 = wrap(240 - 300, 480).
        const double effective = reversed ? 2.0 * frame.pivot - frame.time : frame.time;
        const double beats = effective / store->lengthBeats;
        // Fractional part only, so positions a whole loop apart (0, 480, 960) give the same phase
        // 0.
        frame.phase = beats - std::floor (beats);
        frame.inL = input;
        frame.inR = -input;
        frame.feedback = feedback;
        // Asks for a layer at the fixture's tempo; tests that need another tempo overwrite
        // samplesPerBeat after calling frameAt.
        frame.samplesPerBeat = key;
        frame.generation = store->generation;
        return frame;
    }

    void queue (const InputFrame& frame)
    {
        // writeInputFrame returning false means the queue refused the frame; the ASSERT only
        // leaves this helper, the calling test goes on.
        ASSERT_TRUE (store->writeInputFrame (frame));
    }

    /** The live pass as it runs once the render has gone quiet: everything queued is taken. */
    bool drain (bool stopAtForeign = false)
    {
        // Marking the current write count as already seen and the last change as long past makes
        // the pass treat the render as quiet. It then takes every queued frame instead of holding
        // the newest 64 back (see the sixty-four-frame test). The result is advanceLive's, false
        // when a layer allocation fails.
        store->lastSeenWriteCount = store->inputWriteCount();
        store->lastWriteChange = -1.0e12;
        return store->advanceLive (key, stopAtForeign);
    }

    // Each frame the pass takes is kept in frameHistory, so its fill count is the number of frames
    // taken so far.
    std::int64_t framesTaken() const { return static_cast<std::int64_t> (store->frameHistory.fillCount); }

    std::unique_ptr<TapeStore> store;
};

// Counts records of the given event for this tape written since index since, so events from
// earlier tests in the shared trace are ignored; callers enable the trace and take since before
// queuing.
std::int64_t countEvents (TraceEvent event, std::int64_t since)
{
    const auto& trace = DiagnosticTrace::instance();
    std::int64_t count = 0;
    for (auto n = since; n < trace.writeCount(); ++n)
    {
        const auto record = trace.recordAt (n);
        count += record.code == codeOf (event) && record.index == tape ? 1 : 0;
    }
    return count;
}
} // namespace

//==============================================================================
TEST_F (TapeStoreLive, OverdubTurnsTheLoopSampleAndTheInputIntoFeedbackTimesSamplePlusInput)
{
    struct Case
    {
        float feedback;
        bool scaled;     // below 0.99999 the loop is scaled
        int changeSteps; // a pass with signal and feedback above 0 counts as changed content
    };
    // 0.99999 still counts as unscaled, and feedback 0 scales the loop to nothing, so only the
    // input remains and no change step is counted. For feedback 0.5, index 10 gives 0.26 × 0.5 +
    // 0.11 = 0.24.
    const Case cases[] = { { 1.0f, false, 1 }, { 0.99999f, false, 1 }, { 0.99f, true, 1 }, { 0.5f, true, 1 }, { 0.0f, true, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feedback);
        SetUp();
        auto& layer = addLayer (key, loopLength, loopValue);
        // Positions 0 to 479 visit each sample exactly once in one loop.
        for (std::int64_t j = 0; j < loopLength; ++j)
            queue (frameAt (static_cast<double> (j), inputValue (j), c.feedback));

        const auto changes = store->changeCount.load();
        ASSERT_TRUE (drain());
        // A whole drained pass counts as one change step, not one per frame.
        EXPECT_EQ (store->changeCount.load() - changes, c.changeSteps);
        EXPECT_EQ (store->activeLayerId, layer.id);

        for (std::int64_t i = 0; i < loopLength; ++i)
        {
            const float loopPart = c.scaled ? loopValue (i) * c.feedback : loopValue (i);
            const float expected = loopPart + inputValue (i);
            ASSERT_EQ (layer.audio->left[static_cast<std::uint64_t> (i)], expected) << "index " << i;
            ASSERT_EQ (layer.audio->right[static_cast<std::uint64_t> (i)], -expected) << "index " << i;
        }

        // The head stands on the last sample; every sample it left is in the history as it was left.
        EXPECT_EQ (layer.writeIndex, loopLength - 1);
        // 479 and not 480: a sample only enters the history when the head leaves it, and sample
        // 479 is still under the head.
        ASSERT_EQ (layer.history.writeCount(), loopLength - 1);
        for (std::int64_t p = 0; p < loopLength - 1; ++p)
            ASSERT_EQ (historyLeft (layer, p), layer.audio->left[static_cast<std::uint64_t> (p)]) << "history frame " << p;
    }
}

TEST_F (TapeStoreLive, NoSampleIsWrittenTwiceOrSkippedAcrossPassesAndTheLoopsEnd)
{
    struct Case
    {
        std::int64_t framesPerPass;
        bool reversed;
    };
    // One frame per pass, odd and power-of-two batches, and 4096, which exceeds the 1300 frames so
    // a single drain at the end takes them all.
    const Case cases[] = { { 1, false }, { 17, false }, { 512, false }, { 4096, false }, { 17, true }, { 512, true } };
    constexpr float feedback = 0.5f;
    // 1300 = 2 × 480 + 340, so the head passes the loop's start twice.
    constexpr std::int64_t frames = 1300; // more than two and a half loops

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.framesPerPass << (c.reversed ? " reversed" : " forward"));
        SetUp();
        auto& layer = addLayer (key, loopLength, loopValue);
        DiagnosticTrace::instance().setEnabled (true);
        const auto traceStart = DiagnosticTrace::instance().writeCount();

        // Each visit of a sample scales it by the feedback and adds that frame's input. Played
        // reversed about beat 1 (sample 240), frame j lands on sample 240 - j.
        std::vector<float> model (static_cast<std::size_t> (loopLength));
        for (std::int64_t i = 0; i < loopLength; ++i)
            model[static_cast<std::size_t> (i)] = loopValue (i);
        // One entry per frame; history frame p must equal entry p.
        std::vector<float> left; // the value each visit left behind, in visiting order

        for (std::int64_t j = 0; j < frames; ++j)
        {
            queue (frameAt (static_cast<double> (j), inputValue (j), feedback, c.reversed));
            // Reversed, frame j lands on wrap(240 - j): j = 241 gives 479, the head crossing the
            // start backwards.
            const auto index = static_cast<std::size_t> (c.reversed ? wrap (240 - j, loopLength) : j % loopLength);
            model[index] = model[index] * feedback + inputValue (j);
            left.push_back (model[index]);

            // Drains at every pass boundary and after the last frame, so no frame is left queued.
            if ((j + 1) % c.framesPerPass == 0 || j + 1 == frames)
                ASSERT_TRUE (drain());
        }

        for (std::int64_t i = 0; i < loopLength; ++i)
            ASSERT_EQ (layer.audio->left[static_cast<std::uint64_t> (i)], model[static_cast<std::size_t> (i)]) << "index " << i;

        // Every visit but the last, whose sample is still under the head, is in the history.
        ASSERT_EQ (layer.history.writeCount(), frames - 1);
        for (std::int64_t p = 0; p < frames - 1; ++p)
            ASSERT_EQ (historyLeft (layer, p), left[static_cast<std::size_t> (p)]) << "history frame " << p;

        // Passing the loop's start, reversed or not, is no phase jump.
        EXPECT_EQ (layer.tracking, 1);
        // A phase jump would start live stretching and log liveStretchSecond; none may appear for
        // any batch size or direction.
        EXPECT_EQ (countEvents (TraceEvent::liveStretchSecond, traceStart), 0);
    }
}

TEST_F (TapeStoreLive, WhileTheRenderWritesThePassStaysSixtyFourFramesBehind)
{
    auto& layer = addLayer (key, loopLength);
    for (std::int64_t j = 0; j < 512; ++j)
        queue (frameAt (static_cast<double> (j), 0.1f));

    ASSERT_TRUE (store->advanceLive (key, false)); // the render has just written
    // With the render still writing, the newest 64 frames stay queued: 512 - 64 = 448 taken.
    EXPECT_EQ (framesTaken(), 448);

    for (std::int64_t j = 512; j < 522; ++j)
        queue (frameAt (static_cast<double> (j), 0.1f));
    ASSERT_TRUE (store->advanceLive (key, false));
    // Ten more frames move the taken count on by ten to 522 - 64 = 458, still 64 behind.
    EXPECT_EQ (framesTaken(), 458);

    store->lastWriteChange = -1.0e12; // three blocks and more without new frames
    ASSERT_TRUE (store->advanceLive (key, false));
    EXPECT_EQ (framesTaken(), 522);
    // Once quiet, all 522 are taken; the head ends on frame 521, which is sample 521 % 480 = 41.
    EXPECT_EQ (layer.writeIndex, 521 % loopLength);
}

TEST_F (TapeStoreLive, AHeadStepOfSixteenSamplesIsContinuousAndOfSeventeenAJump)
{
    struct Case
    {
        std::int64_t step;
        bool continuous;
    };
    // Up to 16 samples the head steps; 17 and above it jumps.
    const Case cases[] = { { 1, true }, { 16, true }, { 17, false }, { 100, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        SetUp();
        auto& layer = addLayer (key, loopLength);
        queue (frameAt (0.0, 0.5f));
        queue (frameAt (static_cast<double> (c.step), 0.5f));
        ASSERT_TRUE (drain());

        // A step runs the input over every sample it passes; a jump writes it where it lands.
        EXPECT_EQ (layer.tracking, c.continuous ? 1 : 0);
        // A step leaves samples 0 to step-1 into the history, e.g. 16 frames for step 16. A jump
        // leaves only sample 0.
        EXPECT_EQ (layer.history.writeCount(), c.continuous ? c.step : 1);
        for (std::int64_t i = 0; i <= c.step; ++i)
        {
            // For step 17, samples 1 to 16 between the two landings stay 0.
            const bool written = c.continuous || i == 0 || i == c.step;
            EXPECT_EQ (layer.audio->left[static_cast<std::uint64_t> (i)], written ? 0.5f : 0.0f) << "index " << i;
        }
    }
}

TEST_F (TapeStoreLive, DriftCorrectionKeepsTheHeadRunningAndBringsItBackOnTheBeat)
{
    struct Case
    {
        double jump;           // samples the render's phase moves on at once
        double positionAfter;  // where the head's frame lands right after
        bool tracking;         // whether it still counts as a steady run
        std::int64_t settleBy; // frames after which the head is back on the phase
    };
    // After frames 0 to 99 the next frame arrives at 100 + jump. Within half a sample the head
    // follows. Up to 256 the head runs one sample on and the rest goes into the drift offset,
    // worked off 0.002 samples per frame, which is why settleBy exceeds jump / 0.002 (1500 for 3,
    // 10000 for 20). Beyond 256 it jumps.
    const Case cases[] = {
        { 0.4, 100.4, true, 1 },      // under half a sample: followed at once
        { 3.0, 100.002, true, 1600 }, // absorbed; gone at 0.002 samples per frame
        { 20.0, 100.002, true, 10100 },
        { -20.0, 99.998, true, 10100 }, // the head does not run back either
        { 300.0, 400.0, false, 1 },     // more than 256: a jump
    };
    // 40 beats × 120 samples; lengthBeats is set to 40 to match, so phase maps onto all 4800
    // samples.
    constexpr std::int64_t length = 4800; // 40 beats, long enough for a jump of 300 samples

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.jump);
        SetUp();
        store->lengthBeats = 40.0;
        auto& layer = addLayer (key, length);
        for (std::int64_t j = 0; j < 100; ++j)
            queue (frameAt (static_cast<double> (j), 0.1f));
        queue (frameAt (100.0 + c.jump, 0.1f));
        ASSERT_TRUE (drain());

        EXPECT_NEAR (layer.lastPosition, c.positionAfter, 1.0e-9);
        EXPECT_EQ (layer.tracking, c.tracking ? 1 : 0);
        if (c.tracking)
            EXPECT_EQ (layer.writeIndex, 100);

        // The rest of the run keeps the jump in every position, so the head has to catch up to it;
        // a drain every 4096 frames plus one at the end.
        for (std::int64_t j = 101; j <= 100 + c.settleBy; ++j)
        {
            queue (frameAt (static_cast<double> (j) + c.jump, 0.1f));
            if (j % 4096 == 0)
                ASSERT_TRUE (drain());
        }
        ASSERT_TRUE (drain());

        EXPECT_EQ (layer.driftOffset, 0.0);
        // Back on phase: e.g. jump 20 gives round(100 + 10100 + 20) = 10220, and 10220 % 4800 =
        // 620; jump 300 gives 401.
        EXPECT_EQ (layer.writeIndex, std::llround (100.0 + static_cast<double> (c.settleBy) + c.jump) % length);
        EXPECT_EQ (layer.tracking, 1);
    }
}

TEST_F (TapeStoreLive, AReversedHeadPassesTheLoopsStartWithoutLosingItsDriftCorrection)
{
    auto& layer = addLayer (key, loopLength);
    DiagnosticTrace::instance().setEnabled (true);
    const auto traceStart = DiagnosticTrace::instance().writeCount();

    // Played reversed, frame j lands on sample 240 - j; from frame 100 on the phase is 3 samples
    // further on, which the drift offset absorbs: the head, not jumping, reaches sample 0 at
    // about frame 240.
    const auto position = [] (std::int64_t j)
    { return static_cast<double> (j) + (j >= 100 ? 3.0 : 0.0); };
    for (std::int64_t j = 0; j < 237; ++j)
        queue (frameAt (position (j), 0.1f, 1.0f, true));
    ASSERT_TRUE (drain());
    const double offsetBefore = layer.driftOffset;
    // Frames 100 to 236 work off only about 137 × 0.002 of the 3-sample offset, so well over 2
    // samples remain.
    ASSERT_GT (std::abs (offsetBefore), 2.0);

    constexpr std::int64_t framesOn = 13;
    for (std::int64_t j = 237; j < 237 + framesOn; ++j)
        queue (frameAt (position (j), 0.1f, 1.0f, true));
    // Frame 249 reports position 252, sample wrap(240 - 252) = 468, so the head, lagging by under
    // 3 samples, is past sample 0 and near the loop's end.
    ASSERT_TRUE (drain());

    EXPECT_GT (layer.writeIndex, loopLength - 16) << "past the start";
    EXPECT_EQ (layer.tracking, 1);
    // Each of the 13 frames shrinks the offset by 0.002, 0.026 in all, whatever its sign.
    EXPECT_NEAR (std::abs (layer.driftOffset), std::abs (offsetBefore) - static_cast<double> (framesOn) * 0.002, 1.0e-3);
    EXPECT_EQ (countEvents (TraceEvent::liveStretchSecond, traceStart), 0) << "no phase jump";
}

TEST_F (TapeStoreLive, TheWriteHeadStepsUpToSixteenSamplesAndJumpsBeyond)
{
    struct Case
    {
        const char* what;
        std::int64_t from, to;
        std::int32_t direction;
        float feedback;
        std::int64_t historyFrames;
        std::vector<std::int64_t> scaled; // samples scaled by the feedback
        bool crossfade;
    };
    // Moving into a sample scales it by the feedback: 10 to 26 scales 11 to 26 and leaves 10 to 25
    // into the history. A jump only scales where it lands and starts a crossfade of
    // crossfadeSamples. Reversed, 0 to 479 is a single backward step across the start. 0.99999
    // counts as 1, so no sample changes, though both left samples are still recorded.
    const Case cases[] = {
        { "staying put applies no feedback", 10, 10, 1, 0.5f, 0, {}, false },
        { "16 samples are steps", 10, 26, 1, 0.5f, 16, { 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26 }, false },
        { "17 samples are a jump", 10, 27, 1, 0.5f, 1, { 27 }, true },
        { "reversed from 0 to the last sample is one step", 0, loopLength - 1, -1, 0.5f, 1, { loopLength - 1 }, false },
        { "feedback 0.99999 leaves the audio", 10, 12, 1, 0.99999f, 2, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        store->crossfadeSamples = 8;
        auto& layer = addLayer (key, loopLength, loopValue);
        layer.writeIndex = c.from;

        store->advanceHead (layer, c.to, c.feedback, 1.0, 1.0, c.direction, nullptr);

        EXPECT_EQ (layer.writeIndex, c.to);
        EXPECT_EQ (layer.history.writeCount(), c.historyFrames);
        EXPECT_EQ (layer.fadeRemaining, c.crossfade ? 8 : 0);
        // lastWriteTime takes the time passed in; all these calls pass 1.0 for both time
        // arguments.
        EXPECT_EQ (layer.lastWriteTime, 1.0);
        for (std::int64_t i = 0; i < loopLength; ++i)
        {
            const bool scaled = std::find (c.scaled.begin(), c.scaled.end(), i) != c.scaled.end();
            ASSERT_EQ (layer.audio->left[static_cast<std::uint64_t> (i)], scaled ? loopValue (i) * c.feedback : loopValue (i)) << "index " << i;
        }
    }
}

TEST_F (TapeStoreLive, ASegmentAddsItsInputWhereItCrossesASample)
{
    struct Case
    {
        const char* what;
        std::int64_t from, to;
        std::int32_t direction;
        InputSegment segment;
        double expected4; // what sample 4 receives
    };
    // The expected values treat the segment as running from position 3.2 to 4.1 with its input
    // going linearly from 1 to 2. Forwards, sample 4 lies (4 - 3.2) / 0.9 = 0.889 of the way, so
    // it gets 1.889. Backwards from 4.1 it lies 0.1 / 0.9 of the way, so it gets 1.111. A segment
    // from 3.0 to 3.9 never reaches sample 4.
    const Case cases[] = {
        { "forwards, 0.8 of 0.9 of the way", 3, 4, 1, { 3.2, 4.1, { 1.0f, -1.0f }, { 2.0f, -2.0f } }, 1.0 + 0.8 / 0.9 },
        { "backwards, 0.1 of 0.9 of the way", 5, 4, -1, { 4.1, 3.2, { 1.0f, -1.0f }, { 2.0f, -2.0f } }, 1.0 + 0.1 / 0.9 },
        { "standing on it", 4, 4, 1, { 3.2, 4.1, { 1.0f, -1.0f }, { 2.0f, -2.0f } }, 1.0 + 0.8 / 0.9 },
        { "a segment that ends before it", 3, 4, 1, { 3.0, 3.9, { 1.0f, -1.0f }, { 2.0f, -2.0f } }, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        auto& layer = addLayer (key, loopLength);
        layer.writeIndex = c.from;

        // Feedback 1 on empty audio, so each sample ends up holding exactly the input added to it.
        store->advanceHead (layer, c.to, 1.0f, 1.0, 1.0, c.direction, &c.segment);

        EXPECT_FLOAT_EQ (layer.audio->left[4], static_cast<float> (c.expected4));
        EXPECT_FLOAT_EQ (layer.audio->right[4], static_cast<float> (-c.expected4));
        for (const std::uint64_t other : { 2u, 3u, 5u })
            EXPECT_EQ (layer.audio->left[other], 0.0f) << "index " << other;
    }
}

TEST_F (TapeStoreLive, AJumpCrossfadesTheHistoryFromWhereTheHeadWouldHaveGone)
{
    store->crossfadeSamples = 4;
    auto& layer = addLayer (key, loopLength, loopValue);
    // The first call only places the head at 10, so no history frame is written for it.
    store->advanceHead (layer, 10, 1.0f, 0.0, 0.0, 1, nullptr); // placed
    store->advanceHead (layer, 100, 1.0f, 0.0, 0.0, 1, nullptr);
    for (std::int64_t i = 101; i <= 108; ++i)
        store->advanceHead (layer, i, 1.0f, 0.0, 0.0, 1, nullptr);

    // One frame for sample 10, left by the jump, and eight for samples 100 to 107 left by the
    // steps.
    ASSERT_EQ (layer.history.writeCount(), 9);
    EXPECT_EQ (historyLeft (layer, 0), loopValue (10));
    for (std::int64_t j = 0; j < 8; ++j)
    {
        // From sample 11 on, where the head would have gone, into the new place over 4 samples.
        const float weight = j < 4 ? static_cast<float> (4 - j) / 4.0f : 0.0f;
        // The frame j after the jump blends from sample 11 + j toward 100 + j. For j = 1 the
        // weight is 0.75: 0.351 + 0.75 × (0.262 - 0.351) = 0.28425. From j = 4 on it is the new
        // place alone.
        const float expected = loopValue (100 + j) + weight * (loopValue (11 + j) - loopValue (100 + j));
        EXPECT_FLOAT_EQ (historyLeft (layer, 1 + j), expected) << "frame after the jump " << j;
    }
    EXPECT_EQ (layer.fadeRemaining, 0);
}

TEST_F (TapeStoreLive, APlacedHeadContinuesTheHistoryFromTheOldLoop)
{
    struct Case
    {
        const char* what;
        std::int64_t oldLoopNow; // where the old loop's position is when the head is placed
        std::int64_t gapFrames;  // frames of the old loop pushed to bridge the gap
        std::int64_t fadeFrom;
    };
    // The head is placed at 30 while the old loop stands at oldLoopNow. Samples pendingIndex 5 up
    // to oldLoopNow, exclusive, are pushed from the old audio scaled by the feedback: 5 to 8 for
    // 9, 5 and 6 for 7. With the old loop at 4, already behind 5, nothing is pushed and the fade
    // starts at 5.
    const Case cases[] = {
        { "a gap of four samples", 9, 4, 9 },
        { "a gap of two samples", 7, 2, 7 },
        { "the old loop just behind where the head went on: no gap", 4, 0, 5 },
    };
    constexpr float feedback = 0.5f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        store->crossfadeSamples = 8;
        // Old loop from beat 0 over 4 beats, so beat oldLoopNow/120 maps onto old sample
        // oldLoopNow.
        store->previousStartBeat = 0.0;
        store->previousLengthBeats = 4.0;
        auto& layer = addLayer (key, loopLength);
        // fadeSource holds the old loop's audio that the gap frames and the crossfade are read
        // from.
        layer.fadeSource = makeLayerAudio();
        layer.fadeSource->left.resize (loopLength);
        layer.fadeSource->right.resize (loopLength);
        for (std::uint64_t i = 0; i < loopLength; ++i)
            layer.fadeSource->left[i] = loopValue (static_cast<std::int64_t> (i));
        layer.fadeSourceLength = loopLength;
        layer.pendingIndex = 5;

        const double beat = static_cast<double> (c.oldLoopNow) / key;
        store->advanceHead (layer, 30, feedback, beat, beat, 1, nullptr);

        EXPECT_EQ (layer.writeIndex, 30);
        // The pending continuation is used up by this call.
        EXPECT_EQ (layer.pendingIndex, -1);
        ASSERT_EQ (layer.history.writeCount(), c.gapFrames);
        for (std::int64_t k = 0; k < c.gapFrames; ++k)
            EXPECT_EQ (historyLeft (layer, k), loopValue (5 + k) * feedback);
        EXPECT_EQ (layer.fadePosition, static_cast<double> (c.fadeFrom));
        EXPECT_EQ (layer.fadeRemaining, 8);
    }
}

TEST_F (TapeStoreLive, SignalChoosesOrMakesTheReceivingLayer)
{
    struct Case
    {
        const char* what;
        std::vector<double> keys; // layers present, 480 samples each
        bool blank;               // the one layer is a clear's placeholder
        double frameKey;
        float input;
        std::size_t layersAfter;
        std::int32_t activeIndex; // -1: none
        double activeKey;
        std::int64_t activeLength;
    };
    // A frame picks a layer at its tempo; of two that match (120.01 counts for 120) the later one
    // wins. Another tempo makes a new layer of 4 beats × 100 = 400 samples. A blank placeholder is
    // reused at the new tempo and loses its blank flag. Input of 0.003 is below the -50 dB
    // threshold, so no layer is chosen or made.
    const Case cases[] = {
        { "the layer at the frame's tempo", { 120.0, 60.0 }, false, 60.0, 0.1f, 2, 1, 60.0, 480 },
        { "the last of two that match", { 120.0, 120.01 }, false, 120.0, 0.1f, 2, 1, 120.01, 480 },
        { "a new layer at another tempo", { 120.0 }, false, 100.0, 0.1f, 2, 1, 100.0, 400 },
        { "the blank placeholder takes the tempo", { 120.0 }, true, 100.0, 0.1f, 1, 0, 100.0, 400 },
        { "below -50 dB nothing is chosen", { 120.0 }, false, 100.0, 0.003f, 1, -1, 0.0, 0 },
        { "below -50 dB a matching layer is not made active", { 120.0 }, false, 120.0, 0.003f, 1, -1, 0.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        for (const auto layerKey : c.keys)
            addLayer (layerKey, loopLength).blank = c.blank ? 1 : 0;

        auto frame = frameAt (0.0, c.input);
        // The tempo is changed after frameAt, so the phase still comes from position 0 at 120
        // samples per beat, i.e. 0.
        frame.samplesPerBeat = c.frameKey;
        queue (frame);
        ASSERT_TRUE (drain());

        ASSERT_EQ (store->layers.size(), c.layersAfter);
        if (c.activeIndex < 0)
        {
            EXPECT_EQ (store->activeLayerId, 0);
            continue;
        }
        const auto& active = *store->layers[static_cast<std::size_t> (c.activeIndex)];
        EXPECT_EQ (store->activeLayerId, active.id);
        EXPECT_EQ (active.samplesPerBeat, c.activeKey);
        EXPECT_EQ (active.length, c.activeLength);
        EXPECT_EQ (active.blank, 0);
        EXPECT_EQ (active.audio->left[0], c.input) << "the input went in";
    }
}

TEST_F (TapeStoreLive, NoLayerIsMadeBeyondOneHundredTwentyEight)
{
    // All 128 layers run at 200 samples per beat, so the frame at 120 matches none and would need
    // a 129th.
    for (int i = 0; i < 128; ++i)
        addLayer (200.0, 8);
    queue (frameAt (0.0, 0.5f));
    ASSERT_TRUE (drain());

    EXPECT_EQ (store->layers.size(), 128u);
    EXPECT_EQ (store->activeLayerId, 0);
}

TEST_F (TapeStoreLive, ExactlyZeroInputKeepsAPlaceholderBlank)
{
    struct Case
    {
        float input;
        std::uint8_t blankAfter;
    };
    // Any nonzero input, even 1e-9, far below the signal threshold, clears the placeholder's blank
    // flag; only exactly 0 keeps it.
    const Case cases[] = { { 0.0f, 1 }, { 1.0e-9f, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        SetUp();
        auto& layer = addLayer (key, loopLength);
        layer.blank = 1;
        for (std::int64_t j = 0; j < 10; ++j)
            queue (frameAt (static_cast<double> (j), c.input));
        ASSERT_TRUE (drain());
        EXPECT_EQ (layer.blank, c.blankAfter);
    }
}

TEST_F (TapeStoreLive, HalfASecondOfSilenceReleasesTheReceivingLayer)
{
    struct Case
    {
        std::int64_t silentFrames;
        bool released;
    };
    const Case cases[] = { { releaseFrames - 1, false }, { releaseFrames, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.silentFrames);
        SetUp();
        const auto& layer = addLayer (key, loopLength);
        queue (frameAt (0.0, 0.5f));
        // 0.001 is below the signal threshold, so these frames count as silence after the one loud
        // frame.
        for (std::int64_t j = 1; j <= c.silentFrames; ++j)
            queue (frameAt (static_cast<double> (j), 0.001f));
        ASSERT_TRUE (drain());

        EXPECT_EQ (store->activeLayerId, c.released ? 0 : layer.id);
        // The taken count never exceeds releaseFrames here: 23999 silent frames give 24000 taken,
        // and 24000 silent frames still give 24000.
        EXPECT_EQ (framesTaken(), std::min<std::int64_t> (c.silentFrames + 1, releaseFrames));
    }
}

TEST_F (TapeStoreLive, EveryRenditionReceivesTheFeedbackAsTheHeadPasses)
{
    struct Case
    {
        float feedback;
        bool scaled;
    };
    const Case cases[] = { { 0.5f, true }, { 1.0f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feedback);
        SetUp();
        addLayer (key, loopLength);
        // A second layer at 60 samples per beat, 240 samples for the same 4-beat loop, which only
        // receives feedback.
        auto& other = addLayer (60.0, 240, loopValue);
        store->combinedLayer = std::make_unique<Layer>();
        auto& combined = *store->combinedLayer;
        combined.length = 960;
        combined.samplesPerBeat = 240.0;
        combined.audio = makeLayerAudio();
        combined.audio->left.resize (960);
        combined.audio->right.resize (960);
        for (std::uint64_t i = 0; i < 960; ++i)
            combined.audio->left[i] = loopValue (static_cast<std::int64_t> (i));
        // Marks the combined layer as current for this generation; combinedIds stays empty, so it
        // stands for no layer.
        store->combinedGeneration = store->generation;

        // Nearly a whole pass: each head reaches every sample up to its phase once.
        constexpr std::int64_t lastFrame = 477;
        for (std::int64_t j = 0; j <= lastFrame; ++j)
            queue (frameAt (static_cast<double> (j), 0.2f, c.feedback));
        ASSERT_TRUE (drain());

        for (const auto* layer : { &other, &combined })
        {
            // Each head follows the same phase, so after frame 477 it stands at length × 477 /
            // 480: 238.5 rounds away from zero to 239 for 240 samples, and 954 for 960. Samples 0
            // to reached were passed once and scaled.
            const auto reached = std::llround (static_cast<double> (layer->length * lastFrame) / static_cast<double> (loopLength));
            for (std::int64_t i = 0; i < layer->length; ++i)
            {
                const auto value = layer->audio->left[static_cast<std::uint64_t> (i)];
                const bool scaled = c.scaled && i <= reached;
                ASSERT_EQ (value, scaled ? loopValue (i) * c.feedback : loopValue (i)) << "length " << layer->length << " index " << i;
            }
        }
        EXPECT_EQ (store->combinedIncomplete, 0) << "the input went into a layer the combined layer does not stand for";
    }
}

TEST_F (TapeStoreLive, InputIntoALayerTheCombinedLayerStandsForMakesItIncomplete)
{
    const auto& layer = addLayer (key, loopLength);
    store->combinedLayer = std::make_unique<Layer>();
    store->combinedLayer->audio = makeLayerAudio();
    store->combinedLayer->audio->left.resize (1);
    store->combinedLayer->audio->right.resize (1);
    store->combinedIds = { layer.id };
    store->combinedGeneration = store->generation;

    // 0.001 is below the signal threshold, so the layer the combined layer stands for is not
    // changed and it stays complete.
    queue (frameAt (0.0, 0.001f)); // no signal
    ASSERT_TRUE (drain());
    EXPECT_EQ (store->combinedIncomplete, 0);

    queue (frameAt (1.0, 0.5f));
    ASSERT_TRUE (drain());
    EXPECT_EQ (store->combinedIncomplete, 1);
}

TEST_F (TapeStoreLive, FramesOfAnotherGenerationAreDroppedOrWaitForTheSynchronisation)
{
    struct Case
    {
        const char* what;
        bool stopAtForeign;
        std::int64_t takenFirst;  // frames the first pass takes
        std::int64_t takenSecond; // after the store adopts the next generation
    };
    // Two frames of the next generation follow one of the current. A plain pass drops them, so
    // adopting the generation afterwards takes nothing more. A pass that stops at them leaves both
    // queued, and after adoption all three are taken.
    const Case cases[] = {
        { "a service pass drops them", false, 1, 1 },
        { "a pass that stops at them leaves them queued", true, 1, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        addLayer (key, loopLength);
        const auto next = store->newGeneration();
        queue (frameAt (0.0, 0.1f));
        for (const double position : { 1.0, 2.0 })
        {
            auto frame = frameAt (position, 0.1f);
            frame.generation = next;
            queue (frame);
        }

        ASSERT_TRUE (drain (c.stopAtForeign));
        EXPECT_EQ (framesTaken(), c.takenFirst);

        // The store adopts the generation the two foreign frames carry.
        store->generation = next; // a finished take's generation, adopted by the sync
        ASSERT_TRUE (drain());
        EXPECT_EQ (framesTaken(), c.takenSecond);
    }
}

TEST_F (TapeStoreLive, AfterALengthChangeFramesOfTheOldLoopLandAtTheirNewPhase)
{
    struct Case
    {
        std::uint8_t rephaseAllowed;
        bool taken;
    };
    const Case cases[] = { { 1, true }, { 0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.rephaseAllowed));
        SetUp();
        const auto& layer = addLayer (key, loopLength);
        // Tagged with the old generation; position 240 is beat 2, phase 0.5 of the old loop, i.e.
        // sample 240.
        auto frame = frameAt (240.0, 0.5f); // beat 2, phase 0.5 of the old loop
        store->previousGeneration = store->generation;
        store->generation = store->newGeneration();
        store->rephaseAllowed = c.rephaseAllowed;
        // With the loop starting at beat 1, beat 2 is (2 - 1) / 4 = 0.25 of the new loop, sample
        // 120.
        store->loopStartBeat = 1.0; // the new loop starts a beat later: beat 2 is phase 0.25
        store->lengthChangePending = 1;
        queue (frame);
        ASSERT_TRUE (drain());

        EXPECT_EQ (framesTaken(), c.taken ? 1 : 0);
        EXPECT_EQ (layer.audio->left[120], c.taken ? 0.5f : 0.0f);
        // The old-phase sample is never written either way.
        EXPECT_EQ (layer.audio->left[240], 0.0f);
        if (c.taken)
        {
            const auto& kept = store->frameHistory.frames[0];
            EXPECT_EQ (kept.generation, store->generation);
            EXPECT_DOUBLE_EQ (kept.phase, 0.25);
            EXPECT_EQ (store->lengthChangePending, 0);
            // The length change is recorded at the re-phased frame's beat, 2.
            EXPECT_DOUBLE_EQ (store->lengthChangeBeat, 2.0);
        }
    }
}

TEST_F (TapeStoreLive, WithoutMemoryForANewLayerTheFrameWaitsForTheNextPass)
{
    addLayer (key, loopLength);
    auto frame = frameAt (0.0, 0.5f);
    // Another tempo than the only layer's, so the frame needs a new layer allocated.
    frame.samplesPerBeat = 100.0;
    queue (frame);

    const auto failures = DiagnosticTrace::instance().allocationFailures();
    platform::failNextAllocation();
    // The failed allocation is counted in the trace, no layer is added and the frame stays queued
    // instead of being taken.
    EXPECT_FALSE (drain());
    EXPECT_EQ (DiagnosticTrace::instance().allocationFailures(), failures + 1);
    EXPECT_EQ (store->layers.size(), 1u);
    EXPECT_EQ (framesTaken(), 0);

    // The next pass retries the same frame and succeeds with the new layer.
    ASSERT_TRUE (drain());
    ASSERT_EQ (store->layers.size(), 2u);
    EXPECT_EQ (store->activeLayerId, store->layers[1]->id);
    EXPECT_EQ (store->layers[1]->audio->left[0], 0.5f);
    EXPECT_EQ (framesTaken(), 1);
}

TEST_F (TapeStoreLive, LiveStretchingStartsWhenTheReceivingLayerRunsAtAnotherTempo)
{
    struct Case
    {
        double step; // layer samples per input frame
        bool starts;
    };
    // Steps of 1.002 are followed as drift, while 1.2 and 0.8 samples per frame differ enough to
    // start stretching.
    const Case cases[] = { { 1.0, false }, { 1.002, false }, { 1.2, true }, { 0.8, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        SetUp();
        const auto& layer = addLayer (key, loopLength);
        for (std::int64_t j = 0; j < 50; ++j)
            queue (frameAt (static_cast<double> (j) * c.step, 0.1f));
        ASSERT_TRUE (drain());

        EXPECT_EQ (store->live.active, c.starts ? 1 : 0);
        if (c.starts)
        {
            EXPECT_EQ (store->live.layerId, layer.id);
            EXPECT_NEAR (store->live.rate, c.step, 1.0e-9);
            EXPECT_EQ (store->live.pushed, 49) << "every frame from the start on";
        }
    }
}

TEST_F (TapeStoreLive, LiveStretchedInputFillsTheLayerAtItsTempoAndEndsAfterSilence)
{
    // A 1000-beat loop at 120 samples per beat, played at 100: the layer runs 1.2 samples per frame.
    store->lengthBeats = 1000.0;
    // 1000 beats × 120 samples per beat.
    auto& layer = addLayer (key, 120000);
    constexpr double step = 1.2;
    constexpr std::int64_t inputFrames = 48000;
    // 48000 / 100 = 480 Hz.
    constexpr double period = 100.0; // 480 Hz

    for (std::int64_t j = 0; j < inputFrames + releaseFrames; ++j)
    {
        // A 0.5 amplitude sine for 48000 frames, then releaseFrames of exact silence so the layer
        // is released.
        const auto input = j < inputFrames ? static_cast<float> (0.5 * std::sin (2.0 * M_PI * static_cast<double> (j) / period)) : 0.0f;
        auto frame = frameAt (static_cast<double> (j) * step, input);
        // Phase set directly to the layer sample j × 1.2 over 120000 samples: frame 1000 gives
        // sample 1200, phase 0.01.
        frame.phase = static_cast<double> (j) * step / 120000.0;
        queue (frame);
        if ((j + 1) % 4096 == 0)
            ASSERT_TRUE (drain());
    }
    ASSERT_TRUE (drain());

    EXPECT_EQ (store->activeLayerId, 0);
    EXPECT_EQ (store->live.active, 0);
    // The stretcher stays allocated after the run ends.
    EXPECT_NE (store->live.stretcher, nullptr) << "kept for the next start";
    // Almost all of the 48000 input frames came out of the stretcher.
    EXPECT_GT (store->live.produced, inputFrames - 100);

    // Well after the direct input faded out, the layer holds the stretched input: the same
    // pitch and level, spread over 1.2 times as many samples.
    double energy = 0.0;
    std::int64_t crossings = 0;
    constexpr std::int64_t from = 10000, to = 50000;
    for (std::int64_t i = from; i < to; ++i)
    {
        const double x = layer.audio->left[static_cast<std::uint64_t> (i)];
        energy += x * x;
        // A crossing is counted where the sign of one sample differs from the next.
        crossings += (x >= 0.0) != (layer.audio->left[static_cast<std::uint64_t> (i + 1)] >= 0.0f) ? 1 : 0;
    }
    const double rms = std::sqrt (energy / static_cast<double> (to - from));
    // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354.
    EXPECT_NEAR (rms, 0.5 / std::sqrt (2.0), 0.1);
    // Same pitch means a period of 100 layer samples: 2 × 40000 / 100 = 800 crossings, within 5%,
    // i.e. 40.
    EXPECT_NEAR (static_cast<double> (crossings), 2.0 * static_cast<double> (to - from) / period, 0.05 * 2.0 * static_cast<double> (to - from) / period);
    // The silence after it ran on to 86 400 (72 000 frames × 1.2); nothing lies beyond.
    for (std::int64_t i = 87000; i < 120000; ++i)
        ASSERT_EQ (layer.audio->left[static_cast<std::uint64_t> (i)], 0.0f) << "index " << i;
}
} // namespace zarn
