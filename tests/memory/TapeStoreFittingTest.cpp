/*
 * Tests of how TapeStore rewrites a layer's loop. They cover recutting to a new length at a grid
 * line, fitting a layer into another tempo or length, joining combined layers, resampling to a new
 * rate, and keeping state intact when an allocation fails. Helpers write position-dependent frames
 * into a layer's history and fill its audio, so each expected output sample can be rebuilt from
 * the frame index it should come from. The fixture prepares one store per test. Loops over cases
 * call SetUp again before each case, re-preparing that same store and resetting loop start and
 * length.
 */
#include "memory/TapeStore.h"

#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace zarn
{
namespace
{
// Tape index handed to prepare; the trace test expects it back as the record's index.
constexpr int tape = 1;
constexpr double rate = 48000.0;
// With the fixture's 4-beat loop length this gives 480-sample layers, and one beat equals 120
// samples in the worked numbers below.
constexpr double smallKey = 120.0; // samples per beat: a 4-beat loop of 480 samples

/** A history frame value that tells its position (never silence). */
float signalAt (std::int64_t p)
{
    // Ranges from 0.25 to 0.3499 and repeats every 1000 frames, so a zero in an output always
    // means silence rather than history; for example p = 1234 gives 0.25 + 0.0234 = 0.2734.
    return 0.25f + 0.0001f * static_cast<float> (p % 1000);
}

// Each frame's value depends on its absolute history position, and the right channel is the
// negated left, so a swapped or misplaced channel shows up.
void pushFrames (Layer& layer, std::int64_t frames, const std::function<float (std::int64_t)>& value = signalAt)
{
    for (std::int64_t i = 0; i < frames; ++i)
    {
        // Position is read before the push, so it is the same index that readFrame later uses for
        // this frame.
        const auto p = layer.history.writeCount();
        layer.history.push (value (p), -value (p));
    }
}

// Copies the left channel so the comparison keeps the values even if the layer's audio is replaced
// afterwards.
std::vector<float> leftOf (const Layer& layer)
{
    return { layer.audio->left.data(), layer.audio->left.data() + layer.audio->left.size() };
}

// Writes the first length samples of both channels with the same negated-right convention as the
// history.
void fillAudio (Layer& layer, const std::function<float (std::int64_t)>& value)
{
    for (std::int64_t i = 0; i < layer.length; ++i)
    {
        layer.audio->left[static_cast<std::uint64_t> (i)] = value (i);
        layer.audio->right[static_cast<std::uint64_t> (i)] = -value (i);
    }
}

float historyLeft (const Layer& layer, std::int64_t p)
{
    float left = 0.0f, right = 0.0f;
    // Only the left channel is checked; right is read into a discarded local.
    layer.history.readFrame (p, left, right);
    return left;
}

/** Raised-cosine fade-in gain of sample j of a d-sample fade. */
float fadeIn (std::int64_t j, std::int64_t d)
{
    // Gain rises from just above 0 to just below 1 across j = 0 … d−1 and never reaches either
    // end; for d = 1 and j = 0 it is 0.5 − 0.5·cos(π/2) = 0.5.
    return static_cast<float> (0.5 - 0.5 * std::cos (M_PI * static_cast<double> (j + 1) / static_cast<double> (d + 1)));
}

struct TapeStoreFitting : ::testing::Test
{
    void SetUp() override
    {
        // Loop start 0 and length 4 beats put a grid line at beat 4, where the tests place the
        // write head.
        store->prepare (tape, rate);
        store->loopStartBeat = 0.0;
        store->lengthBeats = 4.0;
    }

    Layer& addLayer (double key, std::int64_t length)
    {
        auto* layer = store->addLayer (key, length);
        EXPECT_NE (layer, nullptr);
        return *layer;
    }

    /** Moves a new layer of the store into its combined layer, valid for its generation. */
    static Layer& makeCombined (TapeStore& owner, double key, std::int64_t length)
    {
        owner.addLayer (key, length);
        owner.combinedLayer = std::move (owner.layers.back());
        owner.layers.pop_back();
        owner.combinedGeneration = owner.generation;
        return *owner.combinedLayer;
    }

    std::unique_ptr<TapeStore> store = std::make_unique<TapeStore>();
};
} // namespace

//==============================================================================
TEST_F (TapeStoreFitting, LengtheningTakesTheOlderPartFromHistoryAndFadesInWhereItStarts)
{
    struct Case
    {
        const char* what;
        std::int64_t frames; // history written before the grid line
        float quietStart;    // value of the first 50 history frames (0: the signal)
        std::int64_t silent; // samples of the new loop without history
        bool fade;
        LayerRewrite result;
    };
    // Lengthening to 8 beats at 120 samples per beat needs 960 samples. 2000 frames cover all of
    // it, while 700 frames leave 960 − 700 = 260 samples with no history.
    const Case cases[] = {
        { "history for all of it", 2000, 0.0f, 0, false, LayerRewrite::covered },
        { "history for 700 of 960: silence, then a 5 ms fade-in", 700, 0.0f, 260, true, LayerRewrite::partlyCovered },
        { "a quiet, smooth start needs no fade", 700, 0.001f, 260, false, LayerRewrite::partlyCovered },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        auto& layer = addLayer (smallKey, 480);
        // In the quiet case the first 50 frames hold a small constant, which the expected result
        // treats as a start needing no fade.
        pushFrames (layer, c.frames, [&] (std::int64_t p)
                    { return p < 50 && c.quietStart > 0.0f ? c.quietStart : signalAt (p); });
        // Head time equals the grid beat, so no frames count as past the line.
        layer.lastWriteTime = 4.0; // the head stands on the grid line

        // Arguments: new length 8 beats, grid line at beat 4, no crossfade, a normal layer.
        ASSERT_EQ (store->writeLayer (layer, 8.0, 4.0, 0, LayerRole::normal), c.result);
        ASSERT_EQ (layer.length, 960);
        const auto out = leftOf (layer);
        // 0.005 s × 48000 = 240 samples.
        const auto fadeLength = std::llround (0.005 * rate); // 240
        for (std::int64_t i = 0; i < 960; ++i)
        {
            // Output i comes from the newest 960 frames; with 700 frames, i = 0 maps to p = −260
            // and i = 260 to p = 0, the first real frame.
            const auto p = c.frames - 960 + i;
            float expected = 0.0f;
            if (i >= c.silent)
            {
                expected = p < 50 && c.quietStart > 0.0f ? c.quietStart : signalAt (p);
                // Only the first 240 samples after the silent stretch carry the fade-in.
                if (c.fade && i - c.silent < fadeLength)
                    expected *= fadeIn (i - c.silent, fadeLength);
            }
            ASSERT_NEAR (out[static_cast<std::size_t> (i)], expected, 1.0e-6f) << i;
        }
    }
}

TEST_F (TapeStoreFitting, ShorteningKeepsTheSamplesJustBeforeTheGridLine)
{
    // The head's index is exact: when it and the frame time agree within rounding, it decides
    // how many frames went past the line.
    struct Case
    {
        const char* what;
        double samplesPastLine; // by the last frame's time
        std::int64_t lastIndex;
        std::int64_t dropped;
    };
    // Shortening to 2 beats keeps 240 samples. The index case says 3 because lastIndex 2 means
    // samples 0, 1 and 2 past the line were written. An index far from the time estimate loses to
    // the time, and a missing index (−1) falls back to it.
    const Case cases[] = {
        { "the head on the line", 0.0, -1, 0 },
        { "2 samples past by time, the index says 3", 2.0, 2, 3 },
        { "2 samples past by time, an index far off", 2.0, 10, 2 },
        { "2 samples past by time, no index", 2.0, -1, 2 },
        { "behind the line nothing is dropped", -5.0, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        auto& layer = addLayer (smallKey, 480);
        pushFrames (layer, 2000);
        // Converts samples past the line into beats: 2 / 120 ≈ 0.0167 beats after beat 4.
        layer.lastWriteTime = 4.0 + c.samplesPastLine / smallKey;
        layer.lastIndex = c.lastIndex;

        EXPECT_EQ (store->writeLayer (layer, 2.0, 4.0, 0, LayerRole::normal), LayerRewrite::covered);
        ASSERT_EQ (layer.length, 240);
        // Frames past the line leave the history, so the kept loop is the 240 frames ending just
        // before them.
        EXPECT_EQ (layer.history.writeCount(), 2000 - c.dropped) << "the frames past the line are gone";
        const auto out = leftOf (layer);
        for (std::int64_t i = 0; i < 240; ++i)
            ASSERT_EQ (out[static_cast<std::size_t> (i)], signalAt (2000 - c.dropped - 240 + i)) << i;
    }
}

TEST_F (TapeStoreFitting, ReCuttingKeepsTheOldLoopAsTheHeadsCrossfadeSource)
{
    auto& layer = addLayer (smallKey, 480);
    pushFrames (layer, 2000);
    // Head at beat 5 with a write index still set, both of which the recut must clear or move.
    layer.lastWriteTime = 5.0;
    layer.writeIndex = 130;
    layer.fadeSource = layer.audio; // an earlier crossfade source, still held
    layer.fadeSourceVersion = 3;
    const auto* oldAudio = layer.audio.get();
    const auto generation = layer.audioGeneration;
    // Next publication will be version 8, which the old audio is expected to carry as crossfade
    // source version.
    store->tableVersion = 7;

    ASSERT_EQ (store->writeLayer (layer, 3.0, 5.0, 0, LayerRole::normal), LayerRewrite::covered);
    EXPECT_EQ (layer.fadeSource.get(), oldAudio);
    EXPECT_EQ (layer.fadeSourceLength, 480);
    EXPECT_EQ (layer.fadeSourceVersion, 8u);
    EXPECT_EQ (layer.fadeRemaining, 0);
    EXPECT_EQ (layer.pendingIndex, 120) << "beat 5 of a 4-beat loop from 0: a quarter in";
    EXPECT_EQ (layer.writeIndex, -1);
    EXPECT_EQ (layer.audioGeneration, generation + 1);
    EXPECT_EQ (layer.length, 360);
    EXPECT_EQ (layer.samplesPerBeat, smallKey);
    EXPECT_NE (layer.audio.get(), oldAudio);
    // The previously held crossfade source goes to the retired list under its old version 3
    // instead of being dropped outright.
    ASSERT_EQ (store->retiredAudio.size(), 1u) << "the earlier crossfade source retires";
    EXPECT_EQ (store->retiredAudio.front().version, 3u);
    EXPECT_EQ (store->tableDirty, 1);
}

TEST_F (TapeStoreFitting, TheSeamRunsIntoThePreRollWhileFreshInputKeepsItsLevel)
{
    // History: 100 frames of silence, then 480 frames of 0.5. The new 4-beat loop is the 0.5
    // stretch; the 48 frames before it (the pre-roll) are silent.
    constexpr std::int64_t crossfade = 48;
    struct Case
    {
        const char* what;
        bool freshInput;
        bool sameGeneration;
        bool fades;
    };
    const Case cases[] = {
        { "the end fades into the silent pre-roll", false, false, true },
        { "fresh input before the line keeps its full level", true, true, false },
        { "input of another generation does not count", true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        ASSERT_TRUE (store->prepareLive());
        store->samplesPerBeat = smallKey;
        // Generation 5 matches the fresh frames in the same-generation case; the other case stamps
        // them 4.
        store->generation = 5;
        auto& layer = addLayer (smallKey, 480);
        pushFrames (layer, 580, [] (std::int64_t p)
                    { return p < 100 ? 0.0f : 0.5f; });
        layer.lastWriteTime = 4.0;

        if (c.freshInput)
        {
            auto& frames = store->frameHistory;
            // Writes the 48 input frames just before the grid line, in rising time order (4 −
            // 48/120 up to 4 − 1/120), into the ring at nextSlot modulo its size, with fillCount
            // capped at the ring size.
            for (std::int64_t k = crossfade; k >= 1; --k)
            {
                InputFrame frame;
                frame.time = 4.0 - static_cast<double> (k) / smallKey;
                frame.inL = 0.5f;
                frame.inR = -0.5f;
                frame.generation = c.sameGeneration ? 5 : 4;
                frames.frames[static_cast<std::size_t> (frames.nextSlot++ % frames.frames.size())] = frame;
                frames.fillCount = std::min<std::uint64_t> (frames.fillCount + 1, frames.frames.size());
            }
        }

        // A 48-sample crossfade at the seam; the first 432 samples must stay untouched at 0.5.
        ASSERT_EQ (store->writeLayer (layer, 4.0, 4.0, crossfade, LayerRole::normal), LayerRewrite::covered);
        const auto out = leftOf (layer);
        for (std::int64_t i = 0; i < 480 - crossfade; ++i)
            ASSERT_EQ (out[static_cast<std::size_t> (i)], 0.5f) << i;
        for (std::int64_t k = 1; k <= crossfade; ++k)
        {
            // Silence carries no correlation: the gain law is the linear one.
            const double b = 0.5 + 0.5 * std::cos (M_PI * static_cast<double> (k) / (crossfade + 1));
            // Without fresh input the pre-roll is silent, so the loop's end is only scaled by b.
            const float expected = c.fades ? static_cast<float> (0.5 * b) : 0.5f;
            ASSERT_NEAR (out[static_cast<std::size_t> (480 - crossfade + k - 1)], expected, 1.0e-6f) << k;
        }
    }
}

TEST_F (TapeStoreFitting, TheSeamOfFullyCorrelatedMaterialLeavesItUnchanged)
{
    // A 48-sample period: the pre-roll repeats the loop's end exactly, so the crossfade of the
    // two is the material itself.
    auto& layer = addLayer (smallKey, 480);
    // 480 samples are exactly 10 periods of 48, so the frames before the loop equal its last
    // frames and any crossfade between them returns the same values.
    const auto periodic = [] (std::int64_t p)
    { return 0.3f + 0.2f * static_cast<float> (std::sin (2.0 * M_PI * static_cast<double> (p) / 48.0)); };
    pushFrames (layer, 1000, periodic);
    layer.lastWriteTime = 4.0;

    // A 100-sample crossfade still must not change anything beyond 1e-5.
    ASSERT_EQ (store->writeLayer (layer, 4.0, 4.0, 100, LayerRole::normal), LayerRewrite::covered);
    const auto out = leftOf (layer);
    for (std::int64_t i = 0; i < 480; ++i)
        ASSERT_NEAR (out[static_cast<std::size_t> (i)], periodic (1000 - 480 + i), 1.0e-5f) << i;
}

TEST_F (TapeStoreFitting, AReversedTapeStoresTheNewLoopBackwards)
{
    // Reverse play from V reproduces the history in recorded order: new[(V - j) mod F] = frame j.
    struct Case
    {
        double pivot;
        std::int64_t v;
    };
    // The start index follows from an effective time of 2 × pivot − 4: pivot 2 gives beat 0, index
    // 0; pivot 2.5 gives beat 1, index 120.
    for (const auto& c : { Case { 2.0, 0 }, Case { 2.5, 120 } })
    {
        SCOPED_TRACE (c.pivot);
        SetUp();
        // Reverse flag and a seen frame make the store use lastPivot for this write.
        store->lastReverse = 1;
        store->frameSeen = 1;
        store->lastPivot = c.pivot;
        auto& layer = addLayer (smallKey, 480);
        pushFrames (layer, 1000);
        layer.lastWriteTime = 4.0;

        ASSERT_EQ (store->writeLayer (layer, 4.0, 4.0, 0, LayerRole::normal), LayerRewrite::covered);
        const auto out = leftOf (layer);
        for (std::int64_t j = 0; j < 480; ++j)
            ASSERT_EQ (out[static_cast<std::size_t> (((c.v - j) % 480 + 480) % 480)], signalAt (1000 - 480 + j)) << j;
    }
}

TEST_F (TapeStoreFitting, TheCombinedLayerFallsBackOnItsOwnAudioWhereHistoryIsMissing)
{
    // 300 frames of history for a 480-sample loop: the first 180 samples count back through
    // the old audio from where the head last was (index 100).
    const auto oldValue = [] (std::int64_t k)
    { return -0.1f - 0.001f * static_cast<float> (k); };
    for (const auto role : { LayerRole::combined, LayerRole::normal })
    {
        SCOPED_TRACE (role == LayerRole::combined ? "combined" : "normal");
        SetUp();
        auto& layer = addLayer (smallKey, 480);
        fillAudio (layer, oldValue);
        // 300 frames for a 480-sample loop leave 180 samples without history.
        pushFrames (layer, 300);
        layer.lastWriteTime = 4.0;
        layer.lastIndex = 100;

        ASSERT_EQ (store->writeLayer (layer, 4.0, 4.0, 0, role), LayerRewrite::partlyCovered);
        const auto out = leftOf (layer);
        for (std::int64_t i = 0; i < 180; ++i)
            ASSERT_EQ (out[static_cast<std::size_t> (i)], role == LayerRole::combined ? oldValue ((i + 101) % 480) : 0.0f) << i;
        EXPECT_EQ (out[450], signalAt (270)) << "past the fade-in of a normal layer";
    }
}

//==============================================================================
TEST_F (TapeStoreFitting, FittingRepeatsTheSourceOrPlacesItOnceWithRamps)
{
    // A 2-beat source of 2048 samples into 6 beats.
    constexpr double key = 1024.0;
    const auto value = [] (std::int64_t j)
    { return 0.1f + 0.0001f * static_cast<float> (j); };
    struct Case
    {
        const char* what;
        double destinationStart;
        FitPlacement placement;
        double destinationBeats;
        std::int64_t length;
        std::function<float (std::int64_t)> expected;
    };
    // Linear 240-sample (5 ms at 48 kHz) ramp up and down: j = 0 and j = 2047 get 1/240, and the
    // middle gets 1.
    const auto ramp = [] (std::int64_t j)
    { return static_cast<float> (std::min<std::int64_t> ({ 2048 - j, j + 1, 240 })) / 240.0f; };
    // At 1024 samples per beat the source is 2048 samples and 6 beats are 6144. Starting half a
    // beat in shifts by 512 samples. Placed once from 0.5, the next 2-beat source boundary, beat
    // 2, lies 1.5 beats in: 1536 samples.
    const Case cases[] = {
        { "repeat: three copies", 0.0, FitPlacement::repeat, 6.0, 6144, [&] (std::int64_t i)
          { return value (i % 2048); } },
        { "repeat from half a beat in", 0.5, FitPlacement::repeat, 6.0, 6144, [&] (std::int64_t i)
          { return value ((512 + i) % 2048); } },
        { "once: one copy with 5 ms ramps, then 4 beats of silence", 0.0, FitPlacement::once, 6.0, 6144,
          [&] (std::int64_t i)
          { return i < 2048 ? value (i) * ramp (i) : 0.0f; } },
        { "once from half a beat in: from the next source loop start, beat 2", 0.5, FitPlacement::once, 6.0, 6144,
          [&] (std::int64_t i)
          { return i >= 1536 && i < 1536 + 2048 ? value (i - 1536) * ramp (i - 1536) : 0.0f; } },
        { "once into a loop no longer than the source repeats", 0.0, FitPlacement::once, 2.0, 2048, [&] (std::int64_t i)
          { return value (i); } },
    };

    TapeStore source;
    source.prepare (0, rate);
    auto* sourceLayer = source.addLayer (key, 2048);
    fillAudio (*sourceLayer, value);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto nextId = store->nextLayerId;
        // Only destination start, destination beats and placement vary; the first two values stay
        // 0 and 2.
        auto fitted = store->fitLayer (*sourceLayer, source, { 0.0, 2.0, c.destinationStart, c.destinationBeats, c.placement });
        ASSERT_NE (fitted, nullptr);
        EXPECT_EQ (fitted->id, nextId) << "an id of the destination";
        EXPECT_EQ (store->nextLayerId, nextId + 1);
        ASSERT_EQ (fitted->length, c.length);
        // Key is length over beats: 6144 / 6 = 1024 and 2048 / 2 = 1024.
        EXPECT_DOUBLE_EQ (fitted->samplesPerBeat, static_cast<double> (c.length) / c.destinationBeats);
        EXPECT_EQ (fitted->silenceCheckCountdown, 200);
        const auto out = leftOf (*fitted);
        for (std::int64_t i = 0; i < c.length; ++i)
            ASSERT_NEAR (out[static_cast<std::size_t> (i)], c.expected (i), 1.0e-6f) << i;
    }
}

TEST_F (TapeStoreFitting, FittingCarriesTheHistoryAndTheHeadAlong)
{
    constexpr double key = 1024.0;
    TapeStore source;
    source.prepare (0, rate);
    auto& sourceLayer = *source.addLayer (key, 2048);
    pushFrames (sourceLayer, 9000, [] (std::int64_t)
                { return 0.5f; });
    // The head last wrote at beat 6, which is also the source's last frame time.
    sourceLayer.lastWriteTime = 6.0;
    source.frameSeen = 1;
    source.lastFrameTime = 6.0;

    struct Case
    {
        const char* what;
        FitPlacement placement;
        double destinationStart;
        bool reversed;
        std::int64_t pendingIndex, lastIndex;
    };
    // Beat 6 is place 0 of a 6-beat loop. Starting 0.5 beats in shifts it to −512 mod 6144 = 5632.
    // The last index sits one before that, or one after when the source runs reversed.
    const Case cases[] = {
        { "repeat", FitPlacement::repeat, 0.0, false, 0, 6143 },
        { "from half a beat in", FitPlacement::repeat, 0.5, false, 5632, 5631 },
        { "a reversed source: behind is ahead", FitPlacement::repeat, 0.5, true, 5632, 5633 },
        { "placed once", FitPlacement::once, 0.0, false, 0, 6143 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        source.lastReverse = c.reversed ? 1 : 0;
        source.lastPivot = c.reversed ? 6.0 : 0.0; // reversed: effective time 2 × 6 - 6 = 6 as well
        auto fitted = store->fitLayer (sourceLayer, source, { 0.0, 2.0, c.destinationStart, 6.0, c.placement });
        ASSERT_NE (fitted, nullptr);
        EXPECT_EQ (fitted->lastWriteTime, 6.0);
        EXPECT_EQ (fitted->pendingIndex, c.pendingIndex);
        EXPECT_EQ (fitted->lastIndex, c.lastIndex);
        ASSERT_EQ (fitted->history.writeCount(), 9000);

        // Placed once, each frame takes the gain of its place in the new loop: frame k back from
        // the newest lies at beat 6 - k / 1024, at place ((6 - k / 1024) mod 6) × 1024.
        struct Frame
        {
            std::int64_t back;
            float gain;
        };
        // Back 0: place 0, ramp 1/240. Back 3000: beat ≈ 3.07, place 3144, beyond the 2048-sample
        // copy, so silence. Back 4500: place 1644, full gain. Back 6000: place 144, gain 145/240.
        const Frame frames[] = { { 0, 1.0f / 240.0f }, { 3000, 0.0f }, { 4500, 1.0f }, { 6000, 145.0f / 240.0f } };
        for (const auto& frame : frames)
            EXPECT_NEAR (historyLeft (*fitted, 8999 - frame.back), 0.5f * (c.placement == FitPlacement::once ? frame.gain : 1.0f), 1.0e-6f) << frame.back;
    }
}

//==============================================================================
TEST_F (TapeStoreFitting, FittingRangesBuildsOneCombinedLayerFromTheSourcesCombinedLayers)
{
    constexpr double key = 1024.0;
    const FitParameters fit { 0.0, 2.0, 0.0, 4.0, FitPlacement::repeat };

    TapeStore first;
    first.prepare (0, rate);
    auto& a = makeCombined (first, key, 2048);
    fillAudio (a, [] (std::int64_t)
               { return 0.1f; });
    pushFrames (a, 100, [] (std::int64_t)
                { return 0.1f; });
    // Only ids 5 and 7 belong to the combined layer, so the mapping pair for 6 contributes no id.
    first.combinedIds = { 5, 7 };
    first.combinedIncomplete = 1;

    TapeStore second;
    second.prepare (2, rate);
    auto& b = makeCombined (second, key, 2048);
    fillAudio (b, [] (std::int64_t)
               { return 0.2f; });
    pushFrames (b, 300, [] (std::int64_t)
                { return 0.2f; });
    second.combinedIds = { 9 };

    CombinedFit result;
    // Each pair maps a source id to a destination id; 5 and 7 become 20 and 22.
    ASSERT_TRUE (store->fitLayerRange (result, first, fit, { { 5, 20 }, { 6, 21 }, { 7, 22 } }));
    ASSERT_NE (result.layer, nullptr);
    EXPECT_EQ (result.layer->length, 4096);
    EXPECT_EQ (result.ids, (std::vector<std::int64_t> { 20, 22 }));
    EXPECT_TRUE (result.incomplete);

    // Joining a second source appends its mapped id. The incomplete flag stays set because the
    // first source had it.
    ASSERT_TRUE (store->fitLayerRange (result, second, fit, { { 9, 30 } }));
    EXPECT_EQ (result.ids, (std::vector<std::int64_t> { 20, 22, 30 }));
    EXPECT_TRUE (result.incomplete);
    const auto out = leftOf (*result.layer);
    // Audio of both joined layers is summed: 0.1 + 0.2.
    EXPECT_NEAR (out[0], 0.3f, 1.0e-6f);
    EXPECT_NEAR (out[4095], 0.3f, 1.0e-6f);

    // Histories summed at the same distance from their newest frames, over the longer span.
    const auto& history = result.layer->history;
    // The joined history spans the longer of the two histories, 300 frames.
    ASSERT_EQ (history.writeCount() - history.oldestFrame(), 300);
    EXPECT_NEAR (historyLeft (*result.layer, history.writeCount() - 1), 0.3f, 1.0e-6f);
    // The newest 100 frames hold both histories, and older ones hold only the second's 0.2.
    EXPECT_NEAR (historyLeft (*result.layer, history.writeCount() - 100), 0.3f, 1.0e-6f);
    EXPECT_NEAR (historyLeft (*result.layer, history.writeCount() - 101), 0.2f, 1.0e-6f);
    EXPECT_NEAR (historyLeft (*result.layer, history.oldestFrame()), 0.2f, 1.0e-6f);
}

TEST_F (TapeStoreFitting, FittingRangesLeavesOutWhatCannotJoin)
{
    const FitParameters fit { 0.0, 2.0, 0.0, 4.0, FitPlacement::repeat };
    TapeStore withCombined;
    withCombined.prepare (0, rate);
    fillAudio (makeCombined (withCombined, 1024.0, 2048), [] (std::int64_t)
               { return 0.1f; });
    withCombined.combinedIds = { 1 };

    struct Case
    {
        const char* what;
        std::function<void (TapeStore&)> arrange;
    };
    const Case cases[] = {
        { "no combined layer", [] (TapeStore&) {} },
        { "a combined layer of an older generation", [] (TapeStore& s)
          {
              makeCombined (s, 1024.0, 2048);
              s.combinedIds = { 3 };
              // Moving the store's generation past the combined layer's makes that layer stale.
              s.generation = s.combinedGeneration + 1;
          } },
        { "another tempo", [] (TapeStore& s)
          {
              // 1536 samples per beat against the fit's source of 1024 samples per beat.
              makeCombined (s, 1536.0, 3072);
              s.combinedIds = { 3 };
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CombinedFit result;
        // First call sets up result.layer; the second call must leave the same layer, ids and
        // audio.
        ASSERT_TRUE (store->fitLayerRange (result, withCombined, fit, { { 1, 11 } }));
        const auto* layer = result.layer.get();

        TapeStore other;
        other.prepare (3, rate);
        c.arrange (other);
        // Still returns true; the unjoinable source is skipped rather than reported as an error.
        ASSERT_TRUE (store->fitLayerRange (result, other, fit, { { 3, 13 } }));
        EXPECT_EQ (result.layer.get(), layer);
        EXPECT_EQ (result.ids, std::vector<std::int64_t> { 11 });
        EXPECT_NEAR (leftOf (*result.layer)[0], 0.1f, 1.0e-6f) << "nothing was added";
    }
}

//==============================================================================
TEST_F (TapeStoreFitting, ResamplingFrom44100To48000ScalesLengthAndKeyAndKeepsThePitch)
{
    // A 4-beat loop at 120 BPM and 44.1 kHz: 44 100 samples, 11 025 per beat, a 1 kHz sine in
    // the loop and in its history. The store runs at the new rate already.
    store->prepare (tape, 48000.0);
    auto& layer = addLayer (11025.0, 44100);
    const auto sine = [] (std::int64_t i)
    { return 0.5f * static_cast<float> (std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (i) / 44100.0)); };
    fillAudio (layer, sine);
    pushFrames (layer, 44100, sine);
    // A held crossfade and write index, to check that resampling clears them.
    layer.fadeSource = layer.audio;
    layer.fadeRemaining = 33;
    layer.writeIndex = 17;
    const auto generation = layer.audioGeneration;

    // Factor 48000 / 44100 ≈ 1.0884 turns 44100 samples into 48000 and 11025 per beat into 12000.
    ASSERT_TRUE (store->resampleLayer (layer, 48000.0 / 44100.0));
    EXPECT_EQ (layer.length, 48000);
    EXPECT_NEAR (layer.samplesPerBeat, 12000.0, 1.0e-9) << "the key scales by the same factor";
    EXPECT_EQ (layer.audioGeneration, generation + 1);
    EXPECT_EQ (layer.writeIndex, -1);
    EXPECT_EQ (layer.fadeRemaining, 0);
    EXPECT_EQ (layer.fadeSource, nullptr) << "released at once";
    // The old crossfade source is released directly, not put on the retired list.
    EXPECT_TRUE (store->retiredAudio.empty());
    EXPECT_EQ (layer.history.writeCount(), 48000);

    const auto out = leftOf (layer);
    ASSERT_EQ (out.size(), 48000u);
    // Spot checks every 997 samples against a 1 kHz sine at the new rate, within 1e-3.
    for (std::int64_t i = 0; i < 48000; i += 997)
        ASSERT_NEAR (out[static_cast<std::size_t> (i)], 0.5 * std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (i) / 48000.0), 1.0e-3) << i;
    for (std::int64_t i = 2000; i < 46000; i += 997) // away from the history's held ends
        ASSERT_NEAR (historyLeft (layer, i), 0.5 * std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (i) / 48000.0), 1.0e-3) << i;
}

TEST_F (TapeStoreFitting, ResamplingKeepsTheNewestHistoryInTimeWhenTheNewCapacityHoldsLess)
{
    // A key of 10 becomes 20 at twice the rate, which allows 70 240 frames of history (512
    // beats and 1.25 s); the layer holds 100 000, which would make 200 000.
    auto& layer = addLayer (10.0, 40);
    // Capacity raised so all 100000 frames fit before resampling.
    layer.history.reset (200000);
    const auto sine = [] (std::int64_t i)
    { return 0.5f * static_cast<float> (std::sin (2.0 * M_PI * static_cast<double> (i) / 96.0)); };
    pushFrames (layer, 100000, sine);

    ASSERT_TRUE (store->resampleLayer (layer, 2.0));
    const auto& history = layer.history;
    EXPECT_EQ (history.writeCount(), 70240);
    // The history restarts at frame 0 and holds only the newest frames that fit the new capacity.
    EXPECT_EQ (history.oldestFrame(), 0);

    // Twice the rate: a period of 192 frames, the newest frame half an old frame after the
    // old newest one (output i stands at input i × step).
    for (std::int64_t back = 1000; back < 60000; back += 4999)
    {
        // New frames step half an old frame; the newest lies at old position 99999.5, so back =
        // 1000 maps to 99499.5.
        const double oldPosition = 99999.5 - static_cast<double> (back) / 2.0;
        ASSERT_NEAR (historyLeft (layer, history.writeCount() - 1 - back), 0.5 * std::sin (2.0 * M_PI * oldPosition / 96.0), 2.0e-3) << back;
    }
}

//==============================================================================
TEST_F (TapeStoreFitting, RunningOutOfMemoryIsCountedAndChangesNothing)
{
    auto& trace = DiagnosticTrace::instance();
    TapeStore source;
    source.prepare (0, rate);
    // A second store supplies the layer for the fitLayer attempt.
    auto& sourceLayer = *source.addLayer (24000.0, 96000);

    auto& layer = addLayer (24000.0, 96000);
    pushFrames (layer, 50000);
    // Head at beat 3, past the grid line at beat 2 that the writeLayer attempt uses.
    layer.lastWriteTime = 3.0;
    const auto* audio = layer.audio.get();
    const auto nextId = store->nextLayerId;

    struct Attempt
    {
        const char* what;
        std::function<bool()> run; // true when it reported the failure
    };
    const Attempt attempts[] = {
        { "writeLayer", [&]
          { return store->writeLayer (layer, 2.0, 2.0, 100, LayerRole::normal) == LayerRewrite::outOfMemory; } },
        { "fitLayer", [&]
          { return store->fitLayer (sourceLayer, source, { 0.0, 4.0, 0.0, 8.0, FitPlacement::repeat }) == nullptr; } },
        { "resampleLayer", [&]
          { return ! store->resampleLayer (layer, 0.5); } },
    };

    for (const auto& attempt : attempts)
    {
        SCOPED_TRACE (attempt.what);
        const auto failures = trace.allocationFailures();
        // Forces the next allocation to fail; each attempt must report it and raise the failure
        // count by exactly one.
        platform::failNextAllocation();
        EXPECT_TRUE (attempt.run());
        EXPECT_EQ (trace.allocationFailures(), failures + 1);

        // Audio, length, key, history, fade source and next id must all be as before the attempt.
        EXPECT_EQ (layer.audio.get(), audio);
        EXPECT_EQ (layer.length, 96000);
        EXPECT_EQ (layer.samplesPerBeat, 24000.0);
        EXPECT_EQ (layer.history.writeCount(), 50000) << "not even rewound";
        EXPECT_EQ (layer.fadeSource, nullptr);
        EXPECT_EQ (store->nextLayerId, nextId);
    }
}

TEST_F (TapeStoreFitting, ReCuttingTracesTheRewind)
{
    auto& trace = DiagnosticTrace::instance();
    // Tracing is enabled so the write leaves a record.
    trace.setEnabled (true);
    auto& layer = addLayer (smallKey, 480);
    pushFrames (layer, 2000);
    // By time the head is 2 samples past the line; the index says 3; the last frame is 2.5 samples
    // past.
    layer.lastWriteTime = 4.0 + 2.0 / smallKey;
    layer.lastIndex = 2;
    layer.writeIndex = 3;
    store->lastFrameTime = 4.0 + 2.5 / smallKey;

    const auto before = trace.writeCount();
    ASSERT_EQ (store->writeLayer (layer, 2.0, 4.0, 0, LayerRole::normal), LayerRewrite::covered);

    std::vector<TraceRecord> records;
    for (auto n = before; n < trace.writeCount(); ++n)
        if (const auto record = trace.recordAt (n); record.code == codeOf (TraceEvent::inputWrittenToLayer))
            records.push_back (record);
    ASSERT_EQ (records.size(), 1u);
    EXPECT_EQ (records[0].index, tape);
    // Position 2000 − 3 dropped frames = 1997.
    EXPECT_EQ (records[0].position, 1997);
    const std::array<double, 6> payload { 2.0, 3.0, 2.5, 4.0, 2.0, 3.0 }; // by time, dropped, last frame, grid, head indexes
    for (std::size_t i = 0; i < payload.size(); ++i)
        EXPECT_NEAR (records[0].values[i], payload[i], 1.0e-9) << i;
}

} // namespace zarn
