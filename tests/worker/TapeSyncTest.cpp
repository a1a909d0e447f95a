/*
 * Exercises syncTape, which applies a tape's queued events to its store in sequence order. It
 * checks how a finished take becomes a layer: its gain, the seam crossfade that joins its end to
 * the input before its start, the fade at a cut, the fade-in out of silence, and silence for input
 * the history ring has already written over. It then checks that a clear and a later length change
 * apply in order, and that length changes wait for a pending crossfade or are cut to fit the
 * history. The paste, merge and move tests read their answers from changeAck, which holds twice
 * the sequence plus 1 when the change was carried out. Failed allocations are forced to check what
 * waits, what is retried and what is answered.
 */
#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"
#include "worker/WorkerRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zarn
{
namespace
{
using testing::WorkerRig;

// Samples per beat at the rig's starting tempo.
constexpr std::int64_t beat = 24000;
constexpr double pi = 3.14159265358979323846;

// A 220 Hz tone at half scale. Neighbouring samples differ, so a sample taken from the wrong place
// shows up.
float sine (std::int64_t p)
{
    return 0.5f * (float) std::sin (2.0 * pi * 220.0 * (double) p / WorkerRig::rate);
}

float leftAt (const Layer& layer, std::int64_t i)
{
    return layer.audio->left[(std::size_t) i];
}

/** The kinds of the change records (trace event 4) of a tape written since record first. */
std::vector<int> appliedKinds (std::int64_t first, int tape)
{
    std::vector<int> kinds;
    const auto& trace = DiagnosticTrace::instance();
    // Reads every trace record written since first and keeps, in write order, the kind stored in
    // values[0] of each change record for this tape.
    for (auto n = first; n < trace.writeCount(); ++n)
    {
        const auto record = trace.recordAt (n);
        if (record.code == codeOf (TraceEvent::storeChangesAppliedFirst) && record.index == tape)
            kinds.push_back ((int) record.values[0]);
    }
    return kinds;
}

//==============================================================================
TEST (TapeSyncTake, AFinishedTakeBecomesTheLayerWithItsGainsFadeAndSeam)
{
    WorkerRig rig;
    const std::int64_t start = 2 * beat, n = 4 * beat;
    rig.writeHistory (0, start + n + beat, sine);
    // Gain 0.5 from position 0 onward, so every sample of the take comes out halved.
    rig.store (0).gainTimeline.append (0, 0.5f); // the take was recorded at half gain
    // A 4-beat take starting 2 beats into the history, with 1 more beat written past its end.
    const auto take = rig.postTake (0, start, n, 4.0);

    rig.services->syncTape (0, -1);

    auto& store = rig.store (0);
    ASSERT_EQ (store.layers.size(), 1u);
    const auto& layer = *store.layers.front();
    ASSERT_EQ (layer.length, n);
    EXPECT_DOUBLE_EQ (layer.samplesPerBeat, (double) beat);
    EXPECT_EQ (store.generation, take.takeGeneration) << "the generation the audio thread drew for it";
    EXPECT_DOUBLE_EQ (store.lengthBeats, 4.0);

    // The seam is 50 ms, which is 2,400 samples at 48 kHz. Only the samples before it are the
    // plain input.
    const auto seam = std::llround (0.05 * WorkerRig::rate);
    for (std::int64_t i = 0; i < n - seam; i += 97)
        ASSERT_NEAR (leftAt (layer, i), 0.5f * sine (start + i), 1.0e-6f) << i << ": the input, with its gain";

    // The end runs into what came before the start, so the loop's seam does not click: the last
    // sample leads into the first as the input led into the take.
    EXPECT_NEAR (leftAt (layer, n - 1), 0.5f * sine (start - 1), 2.0e-3f);
    // The jump from the last sample to the first must match the input's own step into the take,
    // within the crossfade's error.
    const auto stepAtSeam = leftAt (layer, 0) - leftAt (layer, n - 1);
    const auto inputStep = 0.5f * (sine (start) - sine (start - 1));
    EXPECT_NEAR (stepAtSeam, inputStep, 2.0e-3f);

    // The table shows it and the history holds every sample of it.
    const auto* table = store.readPublishedTable();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table->generation, store.generation);
    // The layer's own history received all n samples.
    EXPECT_EQ (layer.history.writeCount(), n);
}

TEST (TapeSyncTake, ACutTakeFadesToSilenceOverFiveMilliseconds)
{
    WorkerRig rig;
    rig.seamSeconds.store (0.001f); // 48 samples of seam, well inside the fade
    const std::int64_t start = beat, n = beat;
    rig.writeHistory (0, start + n, [] (std::int64_t)
                      { return 0.25f; });
    TapeEvent take;
    take.kind = TapeEvent::Kind::takeCompleted;
    take.takeStart = start;
    take.lengthSamples = n;
    take.cutPosition = start + n / 2; // silent from half way
    take.takeLengthBeats = 1.0;
    // The generation is drawn from the store, as the audio thread would draw it.
    take.takeGeneration = rig.store (0).newGeneration();
    // Posted by hand, because the take needs a cut position.
    postTapeEvent (rig.tape (0).events, take, rig.tape (0).eventSeq);

    rig.services->syncTape (0, -1);

    const auto& layer = *rig.store (0).layers.front();
    // The fade is 240 samples, or 5 ms. The level is full before it, about half at its middle, and
    // zero from the cut on.
    const auto fade = 240; // 5 ms
    EXPECT_FLOAT_EQ (leftAt (layer, n / 2 - fade - 1), 0.25f);
    EXPECT_NEAR (leftAt (layer, n / 2 - fade / 2), 0.125f, 0.002f);
    EXPECT_EQ (leftAt (layer, n / 2), 0.0f);
    EXPECT_EQ (leftAt (layer, n / 2 + 100), 0.0f);
}

struct DeclickCase
{
    const char* name;
    float before;      // the input before the take
    float firstSample; // the take's level (a step from before when they differ)
    // Whether the first 240 samples must rise from near zero.
    bool fades;
};

class TapeSyncDeclick : public ::testing::TestWithParam<DeclickCase>
{
};

TEST_P (TapeSyncDeclick, OnlyAStepOutOfSilenceFadesIn)
{
    const auto& c = GetParam();
    WorkerRig rig;
    rig.seamSeconds.store (0.001f);
    const std::int64_t start = beat, n = beat;
    // The history before the take holds c.before, and the take itself holds c.firstSample.
    rig.writeHistory (0, start, [&c] (std::int64_t)
                      { return c.before; });
    rig.writeHistory (start, start + n, [&c] (std::int64_t)
                      { return c.firstSample; });
    rig.postTake (0, start, n, 1.0);

    rig.services->syncTape (0, -1);

    const auto& layer = *rig.store (0).layers.front();
    const auto d = 240; // 5 ms
    // At sample 240 any fade-in is over.
    EXPECT_FLOAT_EQ (leftAt (layer, d), c.firstSample) << "after the fade-in, the take itself";
    if (c.fades)
    {
        // A fade starts below 0.1% of the level and reaches half the level at 120 samples.
        EXPECT_LT (std::abs (leftAt (layer, 0)), 0.001f * std::abs (c.firstSample));
        EXPECT_NEAR (leftAt (layer, d / 2), 0.5f * c.firstSample, 0.01f * std::abs (c.firstSample));
    }
    else
    {
        EXPECT_FLOAT_EQ (leftAt (layer, 0), c.firstSample);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, TapeSyncDeclick,
                          ::testing::Values (DeclickCase { "silenceThenStep", 0.0f, 0.5f, true },
                                             DeclickCase { "soundThenStep", 0.5f, 0.25f, false },
                                             DeclickCase { "silenceThenNearSilence", 0.0f, 0.001f, false },
                                             DeclickCase { "quietThenStep", 0.0009f, 0.5f, true }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
struct NewestSampleCase
{
    const char* name;
    int historiesAhead;        // the recorder's published position, past the take's last sample:
    std::int64_t samplesAhead; // this many whole histories and samples
    std::int64_t writtenOver;  // samples at the loop's start that count as written over
    bool gone;                 // none of the take is left
};

class TapeSyncNewestSample : public ::testing::TestWithParam<NewestSampleCase>
{
};

TEST_P (TapeSyncNewestSample, InputOlderThanAHistoryBeforeTheRecorderIsSilence)
{
    const auto& c = GetParam();
    constexpr std::int32_t block = 512;
    WorkerRig rig;
    // The recorder's newest published position, left at -1 until it is stored below.
    std::atomic<std::int64_t> lastRecorded { -1 };
    // Rebinding with this atomic lets syncTape see how far the recorder has got.
    rig.services->bind ({ rig.tapes.get(), &rig.history, &rig.clock, &rig.seamSeconds, nullptr, &lastRecorded }, WorkerRig::rate);
    // The recorder may be up to one block of 512 samples past what it has published.
    rig.services->block.largestBlock.store (block);
    rig.seamSeconds.store (0.001f);

    const std::int64_t start = 2 * beat, n = 4 * beat;
    const auto history = rig.history.length();
    rig.writeHistory (start, start + n, [] (std::int64_t)
                      { return 0.25f; });

    // The recorder went on past the take's end, the newest block of it not yet published.
    const auto published = start + n - 1 + c.historiesAhead * history + c.samplesAhead;
    rig.writeHistory (start + n, published + 1, [] (std::int64_t)
                      { return 0.75f; });
    lastRecorded.store (published);
    const auto take = rig.postTake (0, start, n, 4.0);

    rig.services->syncTape (0, -1);

    auto& store = rig.store (0);
    ASSERT_EQ (store.layers.size(), 1u);
    const auto& layer = *store.layers.front();
    EXPECT_EQ (store.generation, take.takeGeneration);
    // When nothing of the take is left, the tape gets a blank layer and counts the take as gone.
    EXPECT_EQ (layer.blank, c.gone ? 1 : 0);
    EXPECT_EQ (rig.tape (0).takesGone.load(), c.gone ? 1u : 0u);

    const auto fade = 240; // 5 ms: the fade-in out of silence, and the fade at the take's cut end
    for (std::int64_t i = 0; i < n - fade; i += 101)
    {
        const auto expected = c.gone || i < c.writtenOver ? 0.0f : 0.25f;
        // The first 240 samples fade in, so expected values other than zero are checked only after
        // them. Zeros are checked everywhere.
        if (i >= fade || expected == 0.0f)
            ASSERT_EQ (leftAt (layer, i), expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, TapeSyncNewestSample,
    ::testing::Values (NewestSampleCase { "justAfterTheTake", 0, 1000, 0, false },
                       NewestSampleCase { "publishedBehindTheTakesEnd", 0, -1000, 0, false },
                       NewestSampleCase { "firstBeatWrittenOver", 1, -3 * beat - 512, beat, false },
                       NewestSampleCase { "allOfItWrittenOver", 1, 10, 4 * beat, true }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
TEST (TapeSyncOrder, ChangesApplyInSequenceOrderAClearBeforeALaterLengthChange)
{
    DiagnosticTrace::instance().setEnabled (true);
    WorkerRig rig;
    rig.makeLoop (1, 4.0, { 0.5f });
    auto& record = rig.tape (1);

    // The clear takes sequence 1. The length change is given sequence 2 by hand as its event
    // number.
    rig.postClear (1); // sequence 1
    record.controls.lengthBeats.store (2.0);
    record.lastLengthEventSeq.store (record.eventSeq.fetch_add (1) + 1); // sequence 2

    const auto first = DiagnosticTrace::instance().writeCount();
    // Kind 0 is the clear and kind 1 the length change.
    rig.services->syncTape (1, -1);

    EXPECT_EQ (appliedKinds (first, 1), (std::vector<int> { 0, 1 })) << "the clear, then the length change on its blank layer";
    EXPECT_EQ (rig.store (1).lastLengthEvent, 2);
    EXPECT_DOUBLE_EQ (rig.store (1).lengthBeats, 2.0);
}

TEST (TapeSyncLength, ALengthChangeWaitsForThePreviousCrossfadeAtMost250Milliseconds)
{
    WorkerRig rig;
    rig.makeLoop (0, 4.0, { 0.5f });
    auto& store = rig.store (0);
    auto& record = rig.tape (0);
    store.lengthChangePending = 1; // the previous change's first frame has not come yet

    record.controls.lengthBeats.store (2.0);
    record.lastLengthEventSeq.store (record.eventSeq.fetch_add (1) + 1);
    // With a crossfade still pending, the change is held back and the time it was deferred is
    // noted.
    rig.services->syncTape (0, -1);
    EXPECT_DOUBLE_EQ (store.lengthBeats, 4.0) << "deferred";
    EXPECT_EQ (store.lastLengthEvent, 0);
    EXPECT_GT (store.lengthDeferredSince, 0.0);

    // Backdating the deferral by 250 ms lets the next sync take the change and reset the time to
    // zero.
    store.lengthDeferredSince = platform::nowMs() - 250.0;
    rig.services->syncTape (0, -1);
    EXPECT_DOUBLE_EQ (store.lengthBeats, 2.0) << "taken once 250 ms have passed";
    EXPECT_EQ (store.lengthDeferredSince, 0.0);
    EXPECT_EQ (store.layers.front()->length, 2 * beat);
}

TEST (TapeSyncLength, ALengthChangeIsTakenAtOnceWhenThePreviousCrossfadeHasPlayed)
{
    WorkerRig rig;
    rig.makeLoop (0, 4.0, { 0.5f });
    auto& record = rig.tape (0);
    record.controls.lengthBeats.store (8.0);
    record.lastLengthEventSeq.store (record.eventSeq.fetch_add (1) + 1);

    rig.services->syncTape (0, -1);

    EXPECT_DOUBLE_EQ (rig.store (0).lengthBeats, 8.0);
    EXPECT_EQ (rig.store (0).layers.front()->length, 8 * beat);
    // Taking the change leaves a new pending crossfade, which a later change would have to wait
    // for.
    EXPECT_EQ (rig.store (0).lengthChangePending, 1);
}

struct BecomesClearCase
{
    const char* name;
    bool withHistory;
    bool take; // a take without history; otherwise a length change on a tape without layers
    std::int64_t expectedLength;
};

class TapeSyncBecomesClear : public ::testing::TestWithParam<BecomesClearCase>
{
};

TEST_P (TapeSyncBecomesClear, LeavesOneBlankLayer)
{
    const auto& c = GetParam();
    // The constructor argument decides whether the rig has history for a take to draw from.
    WorkerRig rig (c.withHistory);
    auto& record = rig.tape (2);
    if (c.take)
    {
        // A 3-beat take with no history behind it.
        rig.postTake (2, 0, 3 * beat, 3.0);
    }
    else
    {
        record.controls.lengthBeats.store (2.0);
        // A length change on a tape that has no layers at all.
        record.lastLengthEventSeq.store (record.eventSeq.fetch_add (1) + 1);
    }

    rig.services->syncTape (2, -1);

    auto& store = rig.store (2);
    ASSERT_EQ (store.layers.size(), 1u);
    EXPECT_EQ (store.layers.front()->blank, 1);
    EXPECT_EQ (store.layers.front()->length, c.expectedLength);
}

INSTANTIATE_TEST_SUITE_P (Cases, TapeSyncBecomesClear,
                          ::testing::Values (BecomesClearCase { "takeWithoutHistory", false, true, 3 * beat },
                                             BecomesClearCase { "lengthChangeWithoutLayers", true, false, 2 * beat }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (TapeSyncLength, ALoopLongerThanTheHistoryHoldsIsCutToTheLongestThatFits)
{
    WorkerRig rig; // 60 s of history: 59 s usable, at most 19.7 beats at the slowest tempo
    auto& record = rig.tape (0);
    record.controls.lengthBeats.store (64.0);
    // The clear builds its blank layer at the length after it has been cut.
    rig.postClear (0);

    rig.services->syncTape (0, -1);

    EXPECT_DOUBLE_EQ (record.controls.lengthBeats.load(), 16.0) << "the longest candidate the history holds";
    // The cut length is written back to the controls and flagged to the audio thread.
    EXPECT_TRUE (record.audio.lengthChanged.load());
    EXPECT_EQ (rig.store (0).layers.front()->length, 16 * beat);
}

//==============================================================================
struct PasteCase
{
    const char* name;
    bool merge;
    double targetBeats; // 0: an empty target
    double sourceBeats;
    bool repeat;
    int sourceLayers;
    int targetLayers;
    bool carriedOut;
    std::size_t layersAfter;
    double beatsAfter;
};

class TapeSyncPaste : public ::testing::TestWithParam<PasteCase>
{
};

TEST_P (TapeSyncPaste, AnswersAndResultsFollowTheRules)
{
    const auto& c = GetParam();
    WorkerRig rig;
    const int target = 1, source = 3;
    rig.makeLoop (source, c.sourceBeats, {});
    for (int i = 0; i < c.sourceLayers; ++i)
    {
        // Each layer is filled with 0.25, so a paste has audio to carry.
        auto* layer = rig.store (source).addLayer ((double) beat, std::llround (c.sourceBeats * beat));
        for (std::uint64_t i = 0; i < layer->audio->left.size(); ++i)
            layer->audio->left[i] = 0.25f;
    }
    if (c.targetBeats > 0.0)
    {
        rig.makeLoop (target, c.targetBeats, {});
        for (int i = 0; i < c.targetLayers; ++i)
            rig.store (target).addLayer ((double) beat, std::llround (c.targetBeats * beat));
    }
    const auto layersBefore = rig.store (target).layers.size();

    // The sequence returned here is compared with the answer below.
    const auto sequence = rig.postChange (target, source, (c.merge ? WorkerRig::merge : 0) | (c.repeat ? WorkerRig::repeat : 0));
    rig.services->syncTape (target, source);

    // Twice the sequence, plus 1 only when the change was carried out.
    EXPECT_EQ (rig.tape (target).worker.changeAck.load(), (std::uint64_t) sequence * 2 + (c.carriedOut ? 1 : 0));
    // The sequence counts as seen whether or not the change was carried out.
    EXPECT_EQ (rig.services->lastSeenSequence[(std::size_t) target].load(), (std::uint64_t) sequence);
    auto& store = rig.store (target);
    if (! c.carriedOut)
    {
        EXPECT_EQ (store.layers.size(), layersBefore) << "a refusal leaves the target as it was";
        return;
    }

    ASSERT_EQ (store.layers.size(), c.layersAfter);
    EXPECT_DOUBLE_EQ (store.lengthBeats, c.beatsAfter);
    EXPECT_DOUBLE_EQ (rig.tape (target).controls.lengthBeats.load(), c.beatsAfter);
    EXPECT_TRUE (rig.tape (target).audio.lengthChanged.load());
    for (const auto& layer : store.layers)
        EXPECT_EQ (layer->length, std::llround (c.beatsAfter * beat));
    EXPECT_EQ (rig.store (source).layers.size(), (std::size_t) c.sourceLayers) << "without Move the source keeps its loop";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, TapeSyncPaste,
    ::testing::Values (PasteCase { "pasteOntoEmpty", false, 0.0, 4.0, true, 2, 0, true, 2, 4.0 },
                       PasteCase { "pasteReplacesTheTarget", false, 6.0, 4.0, true, 1, 3, true, 1, 4.0 },
                       PasteCase { "mergeFourIntoSixWithRepeatIsRefused", true, 6.0, 4.0, true, 1, 1, false, 0, 0.0 },
                       PasteCase { "mergeFourIntoSixOnce", true, 6.0, 4.0, false, 1, 1, true, 2, 6.0 },
                       PasteCase { "mergeTwoIntoSixRepeated", true, 6.0, 2.0, true, 1, 1, true, 2, 6.0 },
                       PasteCase { "mergeSixIntoTwoTakesTheLongerLoop", true, 2.0, 6.0, true, 1, 1, true, 2, 6.0 },
                       PasteCase { "mergeOfOneHundredTwentyNineLayersIsRefused", true, 1.0, 1.0, true, 29, 100, false, 0, 0.0 },
                       PasteCase { "mergeOfOneHundredTwentyEightLayers", true, 1.0, 1.0, true, 28, 100, true, 128, 1.0 },
                       PasteCase { "mergeOntoAnEmptyTapeIsRefused", true, 0.0, 4.0, true, 1, 0, false, 0, 0.0 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

TEST (TapeSyncPaste, AMergePlacedOnceLeavesTheRestOfTheLongerLoopSilent)
{
    WorkerRig rig;
    // A silent 6-beat target, and a 4-beat source at 0.25 merged into it without repeat.
    rig.makeLoop (0, 6.0, { 0.0f });
    rig.makeLoop (1, 4.0, { 0.25f });
    rig.postChange (0, 1, WorkerRig::merge);
    rig.services->syncTape (0, 1);

    const auto& placed = *rig.store (0).layers.back();
    ASSERT_EQ (placed.length, 6 * beat);
    EXPECT_FLOAT_EQ (leftAt (placed, 2 * beat), 0.25f) << "inside the four beats";
    EXPECT_EQ (leftAt (placed, 5 * beat), 0.0f) << "after them";
}

TEST (TapeSyncPaste, AMoveLeavesItsSourceWithOneBlankLayerOfItsLength)
{
    WorkerRig rig;
    rig.makeLoop (2, 4.0, { 0.25f, 0.5f });
    // The move flag turns the paste into a move.
    const auto sequence = rig.postChange (0, 2, WorkerRig::move);
    rig.services->syncTape (0, 2);

    EXPECT_EQ (rig.tape (0).worker.changeAck.load(), (std::uint64_t) sequence * 2 + 1);
    EXPECT_EQ (rig.store (0).layers.size(), 2u);
    auto& source = rig.store (2);
    ASSERT_EQ (source.layers.size(), 1u);
    EXPECT_EQ (source.layers.front()->blank, 1);
    EXPECT_EQ (source.layers.front()->length, 4 * beat);
    // The blank layer left on the source is silent.
    EXPECT_EQ (leftAt (*source.layers.front(), beat), 0.0f);
}

struct FilterCase
{
    const char* name;
    int filter;
    bool taken;
};

class TapeSyncFilter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P (TapeSyncFilter, TakesAChangeWordOnlyFromTheSourceItWasGiven)
{
    WorkerRig rig;
    rig.makeLoop (0, 4.0, { 0.25f });
    const auto sequence = rig.postChange (1, 0, 0);
    // The second argument is a filter. -1 takes no change word, a tape number takes only a word
    // from that source, and -2 takes any.
    rig.services->syncTape (1, GetParam().filter);

    // A word that is not taken leaves both the answer and the last seen sequence at 0.
    EXPECT_EQ (rig.tape (1).worker.changeAck.load(), GetParam().taken ? (std::uint64_t) sequence * 2 + 1 : 0u);
    EXPECT_EQ (rig.services->lastSeenSequence[1].load(), GetParam().taken ? (std::uint64_t) sequence : 0u);
}

INSTANTIATE_TEST_SUITE_P (Cases, TapeSyncFilter,
                          ::testing::Values (FilterCase { "none", -1, false }, FilterCase { "anotherSource", 2, false },
                                             FilterCase { "itsSource", 0, true }, FilterCase { "any", -2, true }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (TapeSyncPaste, AChangeWordNamingNoOtherTapeIsAnsweredAsRefused)
{
    WorkerRig rig;
    for (const int source : { 1, 7 }) // itself, and no tape at all
    {
        const auto sequence = rig.postChange (1, source, 0);
        rig.services->syncTape (1, -2);
        // Answered with the carried-out bit clear.
        EXPECT_EQ (rig.tape (1).worker.changeAck.load(), (std::uint64_t) sequence * 2) << source;
    }
}

//==============================================================================
TEST (TapeSyncMemory, ATakeThatRunsOutOfMemoryWaitsWithEverythingAfterIt)
{
    WorkerRig rig;
    rig.writeHistory (0, 3 * beat, [] (std::int64_t)
                      { return 0.25f; });
    // A 1-beat take starting at beat 1, then a clear placed after it at 3 beats.
    rig.postTake (0, beat, beat, 1.0);
    rig.tape (0).controls.lengthBeats.store (1.0);
    rig.postClear (0, 3 * beat); // after the take

    const auto failures = DiagnosticTrace::instance().allocationFailures();
    // The take's layer fails to be made, and the clear queued behind it waits too, so the store
    // stays empty.
    platform::failNextAllocation();
    rig.services->syncTape (0, -1);
    EXPECT_GT (DiagnosticTrace::instance().allocationFailures(), failures);
    EXPECT_TRUE (rig.store (0).layers.empty()) << "nothing made";

    // The retry applies the take and then the clear, in order.
    rig.services->syncTape (0, -1);
    ASSERT_EQ (rig.store (0).layers.size(), 1u);
    EXPECT_EQ (rig.store (0).layers.front()->length, 3 * beat) << "the take, then the clear after it, applied on the retry";
    EXPECT_EQ (rig.store (0).layers.front()->blank, 1);
}

TEST (TapeSyncMemory, APasteThatRunsOutOfMemoryKeepsItsTargetAndIsAnswered)
{
    WorkerRig rig;
    rig.makeLoop (0, 4.0, { 0.25f });
    rig.makeLoop (1, 2.0, { 0.5f, 0.5f });
    const auto sequence = rig.postChange (1, 0, 0);

    // The paste fails to allocate, but it is still answered as refused.
    platform::failNextAllocation();
    rig.services->syncTape (1, 0);

    EXPECT_EQ (rig.tape (1).worker.changeAck.load(), (std::uint64_t) sequence * 2) << "answered, so a pending move ends";
    ASSERT_EQ (rig.store (1).layers.size(), 2u) << "the target is not emptied first";
    EXPECT_EQ (rig.store (1).layers.front()->length, 2 * beat);
    EXPECT_FLOAT_EQ (leftAt (*rig.store (1).layers.front(), 10), 0.5f);
}
} // namespace
} // namespace zarn
