#include "ui/tapes/WaveformDisplay.h"
#include "core/DiagnosticTrace.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/look/GlassPanel.h"
#include "ui/look/Palette.h"
#include "ui/tapes/WaveformRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace waveformtest;

namespace
{
const juce::Colour headColour { 0xffe5e1e0 };

/** How far a pixel is from another, summed over the four channels. */
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue())
           + std::abs (a.getAlpha() - b.getAlpha());
}

/** Summed distance from the bare background (the pixel at `clear`) over a block of pixels. */
long long inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Point<int> clear)
{
    const auto background = image.getPixelAt (clear.x, clear.y);
    long long sum = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += distance (image.getPixelAt (x, y), background);
    return sum;
}

/** The bounds of the pixels within a distance of the colour; empty when none. */
juce::Rectangle<int> boundsOf (const juce::Image& image, juce::Colour colour, int tolerance)
{
    juce::Rectangle<int> bounds;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (distance (image.getPixelAt (x, y), colour) <= tolerance)
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
    return bounds;
}

/** The leftmost column of a row in [from, limit) whose pixel differs from the background; limit when none. */
int leftmostInk (const juce::Image& image, int y, int from, int limit, juce::Colour background)
{
    for (int x = from; x < limit; ++x)
        if (distance (image.getPixelAt (x, y), background) > 24)
            return x;
    return limit;
}

/** A processor with tape 0 holding a recorded 4-beat loop of a sine, playing on. */
class LoopingTape : public uitest::WithLook
{
protected:
    void SetUp() override
    {
        rig.prepare();
        rig.input = sineWithClicks (0.3f, 0.9f, 96000); // one click a loop
        ASSERT_TRUE (rig.recordLoop (4.0));
        rig.input = [] (std::int64_t)
        { return 0.0f; };
        rig.runSeconds (0.5);
    }

    /** Plays on in steps of the panel's refresh. */
    void play (View& view, double seconds)
    {
        for (double t = 0.0; t < seconds; t += 0.033)
        {
            rig.runSeconds (0.033);
            view.step();
        }
    }

    Rig rig;
};
} // namespace

//==============================================================================
struct GeometryCase
{
    int width;
    int loopStart, head;
};

class WaveformGeometry : public LoopingTape,
                         public testing::WithParamInterface<GeometryCase>
{
};

TEST_P (WaveformGeometry, AFourBeatLoopTakesTwoHundredFortyPixelsBetweenItsHeadLines)
{
    const auto& c = GetParam();
    View view (rig.processor, c.width);
    play (view, 0.3);

    const auto geometry = view.display.getSource().geometryFor (c.width);
    EXPECT_DOUBLE_EQ (geometry.samplesPerPixel, 400.0); // 120 px per second at 48 kHz
    EXPECT_DOUBLE_EQ (geometry.loopWidth, 240.0);
    EXPECT_EQ (geometry.loopStart, c.loopStart);
    EXPECT_EQ (geometry.head, c.head);
    EXPECT_EQ (view.display.getSource().loop().size(), 96000u);

    const auto image = view.snapshot();
    for (const auto x : { c.loopStart, c.head })
        for (const auto y : { 4, 36, 67 })
        {
            EXPECT_EQ (image.getPixelAt (x, y).getARGB(), headColour.getARGB()) << x << ", " << y;
            EXPECT_NE (image.getPixelAt (x - 1, y).getARGB(), headColour.getARGB()) << x << ", " << y;
            EXPECT_NE (image.getPixelAt (x + 1, y).getARGB(), headColour.getARGB()) << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P (Widths, WaveformGeometry,
                          testing::Values (GeometryCase { 436, 98, 338 },
                                           GeometryCase { 560, 160, 400 }), // wider: the same 120 px per second
                          [] (const auto& testCase)
                          { return std::to_string (testCase.param.width) + "px"; });

//==============================================================================
class WaveformStates : public uitest::WithLook
{
protected:
    Rig rig;
};

TEST_F (WaveformStates, BeforeTheFirstPrepareItSaysItHasNoContent)
{
    View view (rig.processor);
    view.step();
    EXPECT_LT (view.display.getSmoothHistoryPosition(), 0.0);
    EXPECT_LT (view.display.getSmoothLoopPosition(), 0.0);

    // The text's strokes are thinner than a pixel: what comes near its colour is the text.
    const auto text = boundsOf (view.snapshot(), Palette::mauve, 60);
    EXPECT_GT (text.getWidth(), 30);
    EXPECT_LT (text.getWidth(), 120);
    EXPECT_NEAR (text.getCentreX(), 218, 3);
    EXPECT_NEAR (text.getCentreY(), 36, 3);
}

TEST_F (WaveformStates, AnEmptyTapeFillsFromTheHeadLineLeftwardsAsInputArrives)
{
    rig.prepare();
    rig.input = sineWithClicks (0.5f);
    View view (rig.processor);
    view.step();
    const auto head = view.display.getSource().geometryFor (436).head;
    EXPECT_EQ (head, 338);

    // 120 px a second: half a second of input reaches 60 px left of the head, a second 120 px.
    for (const auto expectedLeft : { head - 60, head - 120 })
    {
        rig.runSeconds (0.5);
        view.step (500.0);
        const auto image = view.snapshot();
        const auto background = image.getPixelAt (head + 40, 24);
        // From past the loop window's start line (98) to the head.
        EXPECT_NEAR (leftmostInk (image, 24, 100, head, background), expectedLeft, 10);
        EXPECT_EQ (leftmostInk (image, 24, 100, head, background), leftmostInk (image, 47, 100, head, background)) << "mirrored about the centre";
        EXPECT_GT (inkIn (image, { head - 8, 20, 6, 32 }, { head + 40, 24 }), 0) << "the newest input sits at the head";
        EXPECT_EQ (inkIn (image, { head + 2, 10, 60, 52 }, { head + 40, 24 }), 0) << "nothing right of the head";
    }
}

TEST_F (WaveformStates, ATakeStillPlayedFromTheRecordingBufferIsDrawnFromItTimesItsGain)
{
    rig.prepare();
    rig.processor.getWorker().stop(); // the take's layer never comes: the render plays it from the buffer
    rig.input = sineWithClicks (0.5f);

    // A four-beat take from beat 4 (sample 96000) whose input volume halves at beat 6.
    rig.runToBeat (3.9);
    rig.pulse (0, "arm");
    rig.runToBeat (6.0);
    rig.setTapeParameter (0, "inputVolume", 0.5f);
    rig.runToBeat (7.9);
    rig.pulse (0, "stop");
    rig.runToBeat (8.2);
    const auto& audio = rig.processor.getTapes()[0].audio;
    ASSERT_EQ (audio.state.load(), TapeState::loop);
    ASSERT_EQ (audio.liveTakeStart.load(), 96000);
    ASSERT_EQ (audio.liveTakeLength.load(), 96000);

    View view (rig.processor);
    view.step();
    const auto& loop = view.display.getSource().loop();
    ASSERT_EQ (loop.size(), 96000u);
    const auto halvedFrom = (std::int64_t) (6.0 * 24000.0) + blockSize + 240; // the block's turn and the 5 ms ramp
    for (std::int64_t i = 0; i < 96000; i += 7)
    {
        const auto s = 96000 + i;
        if (s < 6 * 24000)
        {
            ASSERT_FLOAT_EQ (loop[(std::size_t) i], rig.input (s)) << i;
        }
        else if (s >= halvedFrom)
        {
            ASSERT_FLOAT_EQ (loop[(std::size_t) i], 0.5f * rig.input (s)) << i;
        }
    }

    // All of it was there: the next refreshes read nothing.
    const auto reads = view.display.getSource().reads().loopSamples;
    rig.runSeconds (0.1);
    view.step();
    view.step();
    EXPECT_EQ (view.display.getSource().reads().loopSamples, reads);
}

//==============================================================================
struct MixCase
{
    const char* name;
    std::vector<std::vector<float>> layers;
    std::vector<float> combined;
};

class WaveformMix : public uitest::WithLook,
                    public testing::WithParamInterface<MixCase>
{
protected:
    Rig rig;
};

TEST_P (WaveformMix, TheLoopIsTheBasePlusEveryOtherLayerStretchedLinearlyOntoIt)
{
    const auto& c = GetParam();
    HandTable table (rig.processor.getWorker().getStore (0), c.layers, c.combined);
    publishHead (rig.processor, 2, 8);
    View view (rig.processor);
    view.step();

    // The five-sample layer {1, 0, 0, 0, 0} read at j × 5 / 8 for j = 0 .. 7, wrapping at its end.
    const std::vector<float> expected { 0.1f + 1.0f, 0.2f + 0.375f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f + 0.375f };
    const auto& loop = view.display.getSource().loop();
    ASSERT_EQ (loop.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j)
        EXPECT_NEAR (loop[j], expected[j], 1.0e-6f) << j;

    // Unchanged, the table is not read again; a new version of it is.
    const auto reads = view.display.getSource().reads().loopSamples;
    view.step();
    EXPECT_EQ (view.display.getSource().reads().loopSamples, reads);
    table.republish();
    view.step();
    EXPECT_EQ (view.display.getSource().reads().loopSamples, reads + 16);
}

INSTANTIATE_TEST_SUITE_P (Tables, WaveformMix,
                          testing::Values (MixCase { "firstLayerIsTheBase", { { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f }, { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } }, {} },
                                           MixCase { "combinedLayerIsTheBase", { { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } }, { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f } }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

//==============================================================================
TEST_F (WaveformStates, PositionsFollowWithATenthOfASecondJumpOnALargeErrorAndGoWithoutATarget)
{
    HandTable table (rig.processor.getWorker().getStore (0), 1, 96000, 0.25f);
    publishHead (rig.processor, 1000, 96000);
    View view (rig.processor);
    view.step(); // the stopped loop's head: taken as it is
    auto& display = view.display;
    EXPECT_DOUBLE_EQ (display.getSmoothLoopPosition(), 1000.0);
    EXPECT_LT (display.getSmoothHistoryPosition(), 0.0) << "no recording buffer, no history";

    const auto follow = 1.0 - std::exp (-1.0); // one time constant
    publishHead (rig.processor, 1500, 96000);
    view.nowMs += 100.0;
    display.tick();
    EXPECT_NEAR (display.getSmoothLoopPosition(), 1000.0 + 500.0 * follow, 1.0e-6);
    view.nowMs += 100.0;
    display.tick();
    EXPECT_NEAR (display.getSmoothLoopPosition(), 1500.0 - 500.0 * (1.0 - follow) * (1.0 - follow), 1.0e-6);

    publishHead (rig.processor, 60000, 96000);
    view.nowMs += 16.0;
    display.tick();
    EXPECT_DOUBLE_EQ (display.getSmoothLoopPosition(), 60000.0);

    publishHead (rig.processor, -1, 96000);
    view.nowMs += 16.0;
    display.tick();
    EXPECT_DOUBLE_EQ (display.getSmoothLoopPosition(), -1.0);
}

TEST_F (WaveformStates, EachPaintAndEachRefreshAddsOneTimedEntry)
{
    rig.prepare();
    View view (rig.processor);
    const auto before = uiTimingCounters().waveformCount;
    view.display.refresh();
    EXPECT_EQ (uiTimingCounters().waveformCount, before + 1);
    (void) view.snapshot();
    EXPECT_EQ (uiTimingCounters().waveformCount, before + 2);
}

//==============================================================================
struct FeedbackCase
{
    float feedback;
    bool passedRoundShown;
};

class WaveformFeedback : public LoopingTape,
                         public testing::WithParamInterface<FeedbackCase>
{
};

TEST_P (WaveformFeedback, WhatTheHeadPassedSinceTheLastPictureIsDrawnAtTheFeedback)
{
    View view (rig.processor);
    play (view, 0.3);
    rig.runSeconds (0.25);
    view.step (250.0);

    // 200 ms on, the head has moved 24 px past the picture's phase: that strip shows at the feedback.
    rig.setTapeParameter (0, "feedback", GetParam().feedback);
    view.nowMs += 200.0;
    view.display.tick();
    const auto image = view.snapshot();
    const juce::Point<int> clear { 360, 36 };
    const auto strip = inkIn (image, { 320, 12, 15, 48 }, clear);
    EXPECT_EQ (strip > 0, GetParam().passedRoundShown) << strip;
    EXPECT_GT (inkIn (image, { 110, 12, 180, 48 }, clear), 0) << "the rest of the loop window";
}

INSTANTIATE_TEST_SUITE_P (Feedback, WaveformFeedback,
                          testing::Values (FeedbackCase { 0.0f, false }, FeedbackCase { 1.0f, true }),
                          [] (const auto& testCase)
                          { return "feedback" + zarn::test::numberName (testCase.param.feedback); });

struct ReverseCase
{
    float feedback;
    double lowestShare, highestShare; // of the loop window's ink, one period to the right
};

class WaveformReverse : public LoopingTape,
                        public testing::WithParamInterface<ReverseCase>
{
};

TEST_P (WaveformReverse, AReversedLoopFadesOutInCopiesToTheLeftWithoutHistory)
{
    rig.setTapeParameter (0, "reverse", 1.0f);
    rig.setTapeParameter (0, "feedback", GetParam().feedback);
    View view (rig.processor);
    play (view, 0.5);
    ASSERT_TRUE (view.display.getSource().isReversed());

    // Left of the loop window lies the first copy at feedback, the second (feedback²) would
    // start left of the view.
    const auto image = view.snapshot();
    const juce::Point<int> clear { 360, 36 };
    const auto copy = (double) inkIn (image, { 10, 8, 78, 56 }, clear);
    const auto window = (double) inkIn (image, { 250, 8, 78, 56 }, clear);
    ASSERT_GT (window, 0.0);
    EXPECT_GE (copy / window, GetParam().lowestShare);
    EXPECT_LE (copy / window, GetParam().highestShare);
}

INSTANTIATE_TEST_SUITE_P (Feedback, WaveformReverse,
                          testing::Values (ReverseCase { 0.5f, 0.4, 0.6 }, ReverseCase { 0.0f, 0.0, 0.0 }),
                          [] (const auto& testCase)
                          { return "feedback" + zarn::test::numberName (testCase.param.feedback); });

TEST_F (LoopingTape, AColourChangeRendersBothPicturesAgainInTheNewColour)
{
    View view (rig.processor);
    play (view, 0.3);
    auto image = view.snapshot();
    const auto loopRenders = view.display.getLoopPicture().renders;
    const auto historyRenders = view.display.getHistoryPicture().renders;
    const auto inLoop = image.getPixelAt (200, 36);
    const auto inHistory = image.getPixelAt (50, 36);
    EXPECT_GT (inLoop.getRed(), inLoop.getGreen());
    EXPECT_GT (inHistory.getRed(), inHistory.getGreen());

    const auto repaints = view.display.getRepaintCount();
    rig.processor.getModel().tapeSettings[0].colour = 6; // teal
    view.display.tick();
    EXPECT_GT (view.display.getRepaintCount(), repaints);
    image = view.snapshot();
    EXPECT_GT (view.display.getLoopPicture().renders, loopRenders);
    EXPECT_GT (view.display.getHistoryPicture().renders, historyRenders);
    EXPECT_EQ (view.display.getLoopPicture().colour, 6);
    EXPECT_EQ (view.display.getHistoryPicture().colour, 6);
    EXPECT_GT (image.getPixelAt (200, 36).getGreen(), image.getPixelAt (200, 36).getRed());
    EXPECT_GT (image.getPixelAt (50, 36).getGreen(), image.getPixelAt (50, 36).getRed());
}

//==============================================================================
TEST_F (LoopingTape, ATempoChangeRescalesTheLoopAndStartsANewRing)
{
    View view (rig.processor);
    play (view, 0.3);
    EXPECT_EQ (view.display.getSource().ring().size(), 96000u + 174400u + 12000u); // a loop, a screen and a quarter second

    rig.host.changeTempo (100.0);
    play (view, 0.3);
    EXPECT_DOUBLE_EQ (view.display.getSource().getLoopLength(), 115200.0);
    EXPECT_EQ (view.display.getSource().ring().size(), 115200u + 174400u + 12000u);
    EXPECT_GE (view.display.getSource().getHistoryFilledTo(), 0);
}

TEST_F (WaveformStates, TheHeadIsDrawnWhereTheLoopIsHeard)
{
    // A four-beat loop (96000 samples at 120 BPM) that is silent but for one click.
    constexpr std::int64_t loopLength = 96000;
    constexpr std::int64_t clickAt = 30000;
    rig.prepare();
    rig.input = [] (std::int64_t s)
    { return s % loopLength == clickAt ? 0.9f : 0.0f; };
    ASSERT_TRUE (rig.recordLoop (4.0));
    rig.input = [] (std::int64_t)
    { return 0.0f; };
    rig.setTapeParameter (0, "outputVolume", 1.0f);

    View view (rig.processor);
    const auto& source = view.display.getSource();
    for (int step = 0; step < 50 && (source.loop().empty() || source.isCopying()); ++step)
    {
        rig.runBlock();
        view.step();
    }
    const auto& loop = source.loop();
    ASSERT_EQ ((std::int64_t) loop.size(), loopLength);
    const auto clickInCopy = std::max_element (loop.begin(), loop.end(), [] (float a, float b)
                                               { return std::abs (a) < std::abs (b); })
                             - loop.begin();
    ASSERT_GT (std::abs (loop[(std::size_t) clickInCopy]), 0.45f);

    // Plays on until the click sounds; the head drawn after that block stands where the output
    // goes on from: the click's place in the loop plus the samples heard after it.
    for (int block = 0; block < 2 * loopLength / blockSize; ++block)
    {
        rig.runBlock();
        const auto* heard = rig.buffer.getReadPointer (0);
        const auto* click = std::find_if (heard, heard + blockSize, [] (float x)
                                          { return std::abs (x) > 0.45f; });
        if (click == heard + blockSize)
            continue;

        view.display.refresh();
        const auto heardAfterClick = blockSize - (click - heard);
        const auto expected = (clickInCopy + heardAfterClick) % loopLength;
        EXPECT_NEAR ((double) source.getLoopPlayPosition(), (double) expected, 1.0)
            << "the click was heard at sample " << (click - heard) << " of the block";
        return;
    }
    FAIL() << "the click was never heard";
}

TEST_F (WaveformStates, AWritePositionGoingBackStartsTheHistoryAgain)
{
    rig.prepare();
    rig.input = sineWithClicks (0.5f);
    View view (rig.processor);
    rig.runSeconds (1.0);
    view.step (1000.0);
    const auto loudest = [&view]
    {
        float largest = 0.0f;
        for (const auto s : view.display.getSource().ring())
            largest = std::max (largest, std::abs (s));
        return largest;
    };
    ASSERT_GT (loudest(), 0.4f);

    // A new recording buffer starts again at position 0, with silence.
    rig.host.playing = false;
    rig.runBlock();
    ASSERT_EQ (rig.processor.setRecordingBufferSeconds (200, false), KorvalAudioProcessor::BufferChange::applied);
    rig.host.playing = true;
    rig.input = [] (std::int64_t)
    { return 0.0f; };
    rig.runSeconds (0.2);
    view.step (200.0);
    EXPECT_LT (view.display.getSource().writePosition(), 48000);
    EXPECT_EQ (loudest(), 0.0f);
}

//==============================================================================
TEST_F (WaveformStates, ALongMixLeavesTheStoreToTheWorkerBetweenShortSlices)
{
    // 128 layers of a 64-beat loop, all showing one block of audio.
    constexpr std::int64_t length = 64 * 24000;
    auto& store = rig.processor.getWorker().getStore (0);
    HandTable table (store, 128, length, 0.001f);
    publishHead (rig.processor, 0, length);
    View view (rig.processor);

    // Meanwhile another thread acts as the worker: it takes the store's lock, timing its waits,
    // and now and then the tape for a service of 0.2 ms.
    std::atomic<bool> done { false };
    double longestLockWaitMs = 0.0;
    int services = 0;
    std::thread worker ([&]
                        {
                            for (int pass = 0; ! done.load(); ++pass)
                            {
                                const auto before = std::chrono::steady_clock::now();
                                store.lock.enter();
                                longestLockWaitMs = std::max (longestLockWaitMs, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count());
                                store.lock.exit();
                                if (pass % 16 == 0 && store.busy.exchange (1) == 0)
                                {
                                    ++services;
                                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                                    store.busy.store (0);
                                }
                                std::this_thread::sleep_for (std::chrono::microseconds (20));
                            } });

    const auto& source = view.display.getSource();
    int refreshes = 0;
    while (source.loop().size() != (std::size_t) length && refreshes < 2000)
    {
        view.nowMs += 33.0;
        for (const auto& call : { std::function<void()> ([&]
                                                         { view.display.refresh(); }),
                                  std::function<void()> ([&]
                                                         { view.display.tick(); }) })
        {
            const auto before = source.reads().loopSamples;
            call();
            EXPECT_LE (source.reads().loopSamples - before, WaveformSource::refreshSampleBudget + WaveformSource::sliceSamples);
        }
        ++refreshes;
    }
    done.store (true);
    worker.join();
    RecordProperty ("longestLockWaitMs", std::to_string (longestLockWaitMs));
    RecordProperty ("servicesDuringTheMix", services);

    ASSERT_EQ (source.loop().size(), (std::size_t) length);
    EXPECT_GT (refreshes, 20) << "so long a mix is spread over many refreshes";
    EXPECT_LE (source.reads().largestSlice, WaveformSource::sliceSamples);
    EXPECT_EQ (store.busy.load(), 0) << "the tape is left free";
    for (const auto j : { std::int64_t (0), length / 3, length - 1 })
        EXPECT_NEAR (source.loop()[(std::size_t) j], 0.128f, 1.0e-5f) << j;
}

//==============================================================================
TEST_F (LoopingTape, SteadyPlayingKeepsEveryStorageAndStillnessCostsNothing)
{
    View view (rig.processor);
    play (view, 1.0);
    (void) view.snapshot();

    const auto& source = view.display.getSource();
    const auto pixels = [] (const juce::Image& image)
    { return juce::Image::BitmapData (image, juce::Image::BitmapData::readOnly).data; };
    const auto storage = [&]
    {
        const auto& blur = view.display.getBlurScratch();
        return std::vector<const void*> { source.ring().data(), source.loop().data(), source.scratch().data(),
                                          pixels (view.display.getLoopPicture().image), pixels (view.display.getLoopPicture().glow),
                                          pixels (view.display.getHistoryPicture().image), pixels (view.display.getHistoryPicture().glow),
                                          blur.rows.data(), blur.ringRows.data() };
    };
    const auto before = storage();
    const auto loopRenders = view.display.getLoopPicture().renders + view.display.getLoopPicture().partRenders;
    const auto historyRenders = view.display.getHistoryPicture().partRenders;
    for (int cycle = 0; cycle < 100; ++cycle)
    {
        rig.runSeconds (0.033);
        view.step();
        (void) view.snapshot();
    }
    EXPECT_EQ (storage(), before);
    EXPECT_EQ (view.display.getLoopPicture().renders + view.display.getLoopPicture().partRenders, loopRenders)
        << "the loop's picture moves with its phase, unchanged";
    EXPECT_GE (view.display.getHistoryPicture().partRenders, historyRenders + 90) << "the history's new columns";

    // The host stops: once the positions stand, nothing is read and nothing repainted.
    rig.host.playing = false;
    rig.runSeconds (0.1);
    rig.drainWorker();
    view.settle();
    const auto reads = source.reads().loopSamples;
    const auto repaints = view.display.getRepaintCount();
    view.step();
    for (int frame = 0; frame < 30; ++frame)
    {
        view.nowMs += 16.0;
        view.display.tick();
    }
    EXPECT_EQ (source.reads().loopSamples, reads);
    EXPECT_EQ (view.display.getRepaintCount(), repaints);
}

namespace
{
/** Steps the view (each step after `advance`) and checks that each tick repainted every column
    whose pixels changed and none right of the head line, where nothing moves; returns how many
    steps repainted something. */
int checkRepaintsFollowTheMovingColumns (View& view, const std::function<void()>& advance, int steps)
{
    auto& repaints = uitest::countRepaints (view.display);
    const auto head = view.display.getSource().geometryFor (view.display.getWidth()).head;
    int repainting = 0;
    for (int step = 0; step < steps; ++step)
    {
        const auto before = view.snapshot();
        repaints.clear();
        advance();
        view.step();
        const auto after = view.snapshot();
        const auto altered = uitest::differingBounds (before, after);
        const auto repainted = repaints.areas.getBounds();
        EXPECT_EQ (repaints.wholeRepaints, 0) << "step " << step;
        EXPECT_LE (repainted.getRight(), head) << "step " << step << ": nothing moves right of the head line";
        if (! altered.isEmpty())
        {
            EXPECT_GE (altered.getX(), repainted.getX()) << "step " << step;
            EXPECT_LE (altered.getRight(), repainted.getRight()) << "step " << step;
        }
        repainting += repainted.isEmpty() ? 0 : 1;
    }
    return repainting;
}
} // namespace

class WaveformRepaints : public LoopingTape,
                         public testing::WithParamInterface<bool>
{
};

TEST_P (WaveformRepaints, ATickRepaintsTheColumnsThatMovedAndNoOthers)
{
    rig.setTapeParameter (0, "reverse", GetParam() ? 1.0f : 0.0f);
    View view (rig.processor);
    play (view, 0.3);
    ASSERT_EQ (view.display.getSource().isReversed(), GetParam());
    EXPECT_GE (checkRepaintsFollowTheMovingColumns (
                   view, [this]
                   { rig.runSeconds (0.033); },
                   12),
               10)
        << "the loop moves on at every step";
}

INSTANTIATE_TEST_SUITE_P (Direction, WaveformRepaints, testing::Bool(), [] (const auto& instance)
                          { return instance.param ? "reversed" : "forward"; });

TEST_F (WaveformStates, AsInputArrivesOnlyTheStripLeftOfTheHeadIsRepainted)
{
    rig.prepare();
    rig.input = sineWithClicks (0.5f);
    View view (rig.processor);
    rig.runSeconds (0.5);
    view.step();
    EXPECT_GE (checkRepaintsFollowTheMovingColumns (
                   view, [this]
                   { rig.runSeconds (0.033); },
                   8),
               6);
}

TEST_F (LoopingTape, PicturesKeptUpColumnByColumnEqualWholeRenders)
{
    View view (rig.processor);
    play (view, 0.2);
    (void) view.snapshot();

    // Overdubbed input changes the loop where the head goes; the history takes new columns.
    rig.setTapeParameter (0, "inputVolume", 1.0f);
    rig.input = sineWithClicks (0.2f, 0.6f, 7000);
    for (int cycle = 0; cycle < 40; ++cycle)
    {
        rig.runSeconds (0.033);
        view.step();
        (void) view.snapshot();
    }
    ASSERT_GT (view.display.getLoopPicture().partRenders, 0);
    ASSERT_GT (view.display.getHistoryPicture().partRenders, 0);
    const auto loop = view.display.getLoopPicture().image.createCopy();
    const auto history = view.display.getHistoryPicture().image.createCopy();

    // A colour there and back renders both whole from the same samples.
    auto& colour = rig.processor.getModel().tapeSettings[0].colour;
    for (const auto index : { 3, 0 })
    {
        colour = index;
        (void) view.snapshot();
    }
    EXPECT_TRUE (uitest::samePixels (view.display.getLoopPicture().image, loop));
    EXPECT_TRUE (uitest::samePixels (view.display.getHistoryPicture().image, history));
}

TEST_F (LoopingTape, ARingThatCannotBeHadLeavesTheLoopAndIsTriedAgainAtAnotherSize)
{
    View view (rig.processor);
    view.display.getSource().refuseAllocationOf (96000 + 174400 + 12000);
    const auto failures = zarn::DiagnosticTrace::instance().allocationFailures();
    play (view, 0.3);
    EXPECT_EQ (zarn::DiagnosticTrace::instance().allocationFailures(), failures + 1);
    EXPECT_TRUE (view.display.getSource().ring().empty());
    EXPECT_LT (view.display.getSmoothHistoryPosition(), 0.0);

    const auto image = view.snapshot();
    const juce::Point<int> clear { 360, 36 };
    EXPECT_GT (inkIn (image, { 110, 12, 180, 48 }, clear), 0) << "the loop";
    EXPECT_EQ (inkIn (image, { 10, 8, 80, 56 }, clear), 0) << "no history";

    view.display.setSize (560, 72);
    play (view, 0.1);
    EXPECT_FALSE (view.display.getSource().ring().empty());
    EXPECT_GE (view.display.getSmoothHistoryPosition(), 0.0);
    EXPECT_EQ (zarn::DiagnosticTrace::instance().allocationFailures(), failures + 1);
}

//==============================================================================
TEST_F (WaveformStates, AnOverdubShowsAndTheKeptCopyEqualsAFreshOne)
{
    rig.prepare();
    rig.input = sineWithClicks (0.05f);
    ASSERT_TRUE (rig.recordLoop (16.0)); // 8 s: overdubs touch a part of it at a time
    View view (rig.processor);
    for (int i = 0; i < 10; ++i)
    {
        rig.runSeconds (0.033);
        view.step();
    }
    const auto length = (std::int64_t) view.display.getSource().loop().size();
    ASSERT_EQ (length, 16 * 24000);

    // Two seconds of loud input into the playing loop, the panel refreshing all along.
    rig.setTapeParameter (0, "inputVolume", 1.0f);
    rig.input = sineWithClicks (0.5f);
    const auto readsBefore = view.display.getSource().reads().loopSamples;
    int refreshes = 0;
    for (double t = 0.0; t < 2.0; t += 0.033, ++refreshes)
    {
        rig.runSeconds (0.033);
        view.step();
    }
    rig.setTapeParameter (0, "inputVolume", 0.0f);
    rig.input = [] (std::int64_t)
    { return 0.0f; };
    rig.runSeconds (0.5);
    // A refresh that finds a service working on the tape goes on with its copy at the next one.
    const auto copyAll = [] (const std::function<void()>& refresh, const WaveformSource& source)
    {
        for (int i = 0; i < 100 && (i == 0 || source.isCopying()); ++i)
            refresh();
    };
    copyAll ([&]
             { view.step(); },
             view.display.getSource());
    EXPECT_LT (view.display.getSource().reads().loopSamples - readsBefore, (std::int64_t) refreshes * length / 2)
        << "overdubs are copied where they land";

    float loudest = 0.0f;
    for (const auto s : view.display.getSource().loop())
        loudest = std::max (loudest, std::abs (s));
    EXPECT_GT (loudest, 0.4f);

    WaveformSource fresh (rig.processor, 0);
    copyAll ([&]
             { fresh.refresh (436, view.nowMs); },
             fresh);
    ASSERT_EQ (fresh.loop().size(), view.display.getSource().loop().size());
    float largestDifference = 0.0f;
    for (std::size_t j = 0; j < fresh.loop().size(); ++j)
        largestDifference = std::max (largestDifference, std::abs (fresh.loop()[j] - view.display.getSource().loop()[j]));
    EXPECT_EQ (largestDifference, 0.0f);
}

//==============================================================================
namespace
{
/** The host's audio thread, in real time: 512-sample blocks of silence on their wall-clock times. */
class RealTimeAudio
{
public:
    explicit RealTimeAudio (Rig& rigToPlay)
        : rig (rigToPlay)
    {
        thread = std::thread ([this]
                              { play(); });
    }

    ~RealTimeAudio()
    {
        running.store (false);
        thread.join();
    }

private:
    void play()
    {
        juce::AudioBuffer<float> buffer (rig.processor.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t block = 0; running.load(); ++block)
        {
            buffer.clear();
            {
                const juce::ScopedLock lock (rig.processor.getCallbackLock());
                rig.processor.processBlock (buffer, midi);
            }
            rig.host.timeInSamples += blockSize;
            std::this_thread::sleep_until (start + std::chrono::microseconds ((block + 1) * blockSize * 1000000 / (std::int64_t) sampleRate));
        }
    }

    Rig& rig;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** A window on the display standing in for the tape settings panel: the view at its top,
    refreshed every 33 ms. */
class PanelWindow final : public juce::Component,
                          private juce::Timer
{
public:
    explicit PanelWindow (KorvalAudioProcessor& processor)
        : view (processor, 0)
    {
        setBounds (100, 100, 436, 72);
        view.setBounds (getLocalBounds());
        addAndMakeVisible (view);
        setOpaque (true);
        addToDesktop (0);
        setVisible (true);
        startTimer (33);
    }

    ~PanelWindow() override
    {
        stopTimer();
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::mist); }

    WaveformDisplay view;

private:
    void timerCallback() override { view.refresh(); }
};

/** The column of the loop window where the loop's one click stands: the most ink high above the centre. */
int clickColumn (const juce::Image& image)
{
    const auto background = image.getPixelAt (380, 8);
    int best = -1;
    int bestInk = 0;
    for (int x = 100; x < 337; ++x)
        if (const auto ink = distance (image.getPixelAt (x, 8), background); ink > bestInk)
        {
            bestInk = ink;
            best = x;
        }
    return best;
}
} // namespace

TEST_F (WaveformStates, OnScreenTheVerticalBlankMovesTheLoopPastTheHead)
{
    if (! uitest::haveDisplay())
        GTEST_SKIP() << "needs a display (the test script provides Xvfb)";

    rig.prepare();
    rig.input = sineWithClicks (0.2f, 0.95f, 96000); // one click a loop
    ASSERT_TRUE (rig.recordLoop (4.0));
    rig.input = [] (std::int64_t)
    { return 0.0f; };

    RealTimeAudio audio (rig);
    PanelWindow window (rig.processor);
    uitest::runMessagesFor (600);
    // A loaded machine may take longer to put the window's first picture on screen.
    for (int wait = 0; wait < 50 && uitest::screenshot (window).getPixelAt (338, 36) != Palette::nightText; ++wait)
        uitest::runMessagesFor (200);

    // Start with the click far enough right that it is still in view after the interval.
    auto startMs = juce::Time::getMillisecondCounterHiRes();
    auto first = uitest::screenshot (window);
    for (int wait = 0; wait < 60 && clickColumn (first) < 220; ++wait)
    {
        uitest::runMessagesFor (50);
        startMs = juce::Time::getMillisecondCounterHiRes();
        first = uitest::screenshot (window);
    }
    const auto repaintsBefore = window.view.getRepaintCount();
    uitest::runMessagesFor (200);
    const auto repaints = window.view.getRepaintCount() - repaintsBefore;
    auto second = uitest::screenshot (window);
    // The columns searched leave a few of the loop's 240 out, around the head: on a loaded
    // machine a slow screenshot can find the click just there, and a moment later it is back.
    for (int wait = 0; wait < 10 && clickColumn (second) < 0; ++wait)
    {
        uitest::runMessagesFor (20);
        second = uitest::screenshot (window);
    }
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;
    ASSERT_TRUE (first.isValid() && second.isValid());

    // The head stays at its line; the loop runs past it at 120 px a second.
    EXPECT_EQ (first.getPixelAt (338, 36).getARGB(), Palette::nightText.getARGB());
    const auto from = clickColumn (first);
    const auto to = clickColumn (second);
    ASSERT_GE (from, 0);
    ASSERT_GE (to, 0);
    const auto moved = ((from - to) % 240 + 240) % 240;
    RecordProperty ("movedPixels", moved);
    RecordProperty ("elapsedMs", std::to_string (elapsedMs));
    RecordProperty ("repaints", std::to_string (repaints));
    // On a loaded machine a screenshot can show a picture some frames old, so the bound above
    // allows twice the speed: what it catches is a loop running at a multiple of its rate.
    EXPECT_GE (moved, 12);
    EXPECT_LE (moved, 24 + (int) (elapsedMs * 0.24));

    // Ticks come from the vertical blank, not from the 33 ms refresh, which ticks only when none
    // came for 100 ms: in the 200 ms between the screenshots it could have ticked three times.
    EXPECT_GT (repaints, 3);
}
