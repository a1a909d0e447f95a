/*
 * Exercises the worker's per-tape service and its pass planning through a WorkerRig that owns
 * tapes, stores, history and a clock. The first tests drive serviceTape directly to check tempo
 * deciding for finished takes, re-timing, rebuilding a blank layer at a new tempo, service
 * counters, trimming after a failed allocation and stretch-mode changes. The PassBudget fixture
 * shrinks the process-wide MemoryBudget so that planPass can be pushed over budget. It then checks
 * which tape is asked to trim, by how much, and how often. The last tests check how planPass sorts
 * tapes by serviceNeed: heavy work becomes pool jobs, light work runs inline on the pass, and
 * tapes with nothing to do are only counted.
 */
#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "platform/Platform.h"
#include "worker/WorkerRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarn
{
namespace
{
using testing::WorkerRig;

// Samples per beat at the rig's starting tempo. At the 48 kHz rate used here that is 120 beats per
// minute; at 60 beats per minute it doubles to 48,000.
constexpr std::int64_t beat = 24000;

//==============================================================================
struct TempoCase
{
    const char* name;
    std::int64_t clickSpacing; // samples between clicks, 0: silence
    // The tempo and beat count the decider must answer for this take.
    double tempo;
    double beats;
};

class BpmDecider : public ::testing::TestWithParam<TempoCase>
{
};

TEST_P (BpmDecider, DecidesTheTempoOfAFourSecondTake)
{
    const auto& c = GetParam();
    WorkerRig rig;
    const std::int64_t start = 48000, n = 192000; // four seconds at 48 kHz
    // Each click is a 48-sample burst at 0.8, starting at every multiple of clickSpacing. A
    // spacing of zero writes silence over the whole take.
    rig.writeHistory (start, start + n, [&c] (std::int64_t p)
                      { return c.clickSpacing > 0 && (p % c.clickSpacing) < 48 ? 0.8f : 0.0f; });
    auto& take = rig.tape (0).take;
    take.takeStartSample.store (start);
    take.takeSamples.store (n);
    take.takeBeatsPerBar.store (4.0);
    take.takeBeatUnit.store (1.0);
    // One request is outstanding, so exactly one answer is expected.
    take.tempoRequests.store (1);

    rig.services->serviceTape (platform::nowMs(), 0, -1);

    const auto& answer = rig.tape (0).worker;
    EXPECT_EQ (answer.tempoAnswers.load(), 1);
    EXPECT_DOUBLE_EQ (answer.decidedTempo.load(), c.tempo);
    EXPECT_DOUBLE_EQ (answer.decidedBeats.load(), c.beats);
    // The decided length is the decided beats at the decided tempo. For 60 bpm and 4 beats, 60 * 4
    // / 60 * 48000 = 192,000, which is the whole four-second take; 120 bpm and 8 beats gives the
    // same.
    EXPECT_EQ (answer.decidedSamples.load(), std::llround (60.0 * c.beats / c.tempo * 48000.0));
}

// Silence leaves the decider at 120 bpm. A click every 48,000 samples (one second) reads as 60 bpm
// over 4 beats; a click every 24,000 reads as 120 bpm over 8.
INSTANTIATE_TEST_SUITE_P (Takes, BpmDecider,
                          ::testing::Values (TempoCase { "noOnsetsNearestToOneHundredTwenty", 0, 120.0, 8.0 },
                                             TempoCase { "aPulseEverySecondSaysSixty", 48000, 60.0, 4.0 },
                                             TempoCase { "aPulseEveryHalfSecondSaysOneHundredTwenty", 24000, 120.0, 8.0 }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (BpmDeciderAnswers, ATakeWithoutAFittingCandidateIsAnsweredWithZeros)
{
    WorkerRig rig;
    auto& take = rig.tape (1).take;
    take.takeStartSample.store (0);
    take.takeSamples.store (2400); // 50 ms: every candidate is far too fast
    // Three requests get three answers in a single service. The answer counter is brought level
    // with the request counter, not stepped by one.
    take.tempoRequests.store (3);
    // A stale tempo is stored first, so the zero checked below can only have come from the
    // service.
    rig.tape (1).worker.decidedTempo.store (99.0);

    rig.services->serviceTape (platform::nowMs(), 1, -1);

    EXPECT_EQ (rig.tape (1).worker.tempoAnswers.load(), 3);
    EXPECT_EQ (rig.tape (1).worker.decidedTempo.load(), 0.0);
    EXPECT_EQ (rig.tape (1).worker.decidedSamples.load(), 0);
}

//==============================================================================
TEST (ServiceRemaps, ATempoScalingOfTheStoresGenerationMapsItsBeatsAndIsPublished)
{
    WorkerRig rig;
    rig.makeLoop (0, 4.0, { 0.5f });
    auto& store = rig.store (0);
    store.loopStartBeat = 8.0;
    auto& record = rig.tape (0);
    // An entry is a scale, an offset and a generation, in that order. This first one names a
    // generation the store is not at, so it must change nothing.
    record.remaps.tryPush ({ 2.0, 1.0, store.generation + 1, false }); // another generation: nothing
    // The start of 8 beats is scaled by 2 and then 1 is added, giving 17. The next entry scales by
    // 1 and adds 0.5, giving 17.5. The 4-beat length is scaled to 8 beats along the way, and two
    // remaps are counted.
    record.remaps.tryPush ({ 2.0, 1.0, store.generation, false });
    record.remaps.tryPush ({ 1.0, 0.5, store.generation, true });
    // A warp rate offered through the audio record is taken into the front layer, then cleared to
    // zero.
    record.audio.warpSamplesPerBeat.store (12000.0);

    rig.services->serviceTape (platform::nowMs(), 0, -1);

    EXPECT_DOUBLE_EQ (store.loopStartBeat, 8.0 * 2.0 + 1.0 + 0.5);
    EXPECT_DOUBLE_EQ (store.lengthBeats, 8.0);
    EXPECT_DOUBLE_EQ (store.layers.front()->samplesPerBeat, 12000.0);
    EXPECT_EQ (store.remapCount, 2);
    // The new start beat is handed back to the audio thread, and the published table carries the
    // same remap count.
    EXPECT_DOUBLE_EQ (record.audio.loopStartBeat.load(), store.loopStartBeat);
    EXPECT_EQ (record.audio.warpSamplesPerBeat.load(), 0.0);
    ASSERT_NE (store.readPublishedTable(), nullptr);
    EXPECT_EQ (store.readPublishedTable()->remapCount, 2);
}

TEST (ServiceBlank, ALoneBlankLayerAtAnotherTempoIsMadeAnewAtThisOne)
{
    WorkerRig rig;
    rig.tape (0).controls.lengthBeats.store (2.0);
    // The first service turns the clear into a blank layer of 2 beats at 24,000 samples each.
    rig.postClear (0);
    rig.services->serviceTape (platform::nowMs(), 0, -1);
    ASSERT_EQ (rig.store (0).layers.front()->length, 2 * beat);

    rig.clock.tempo.store (60.0); // 48,000 samples per beat
    // At the new tempo the lone blank layer is rebuilt. It still spans 2 beats, now 96,000
    // samples, and is still marked blank.
    rig.services->serviceTape (platform::nowMs(), 0, -1);

    const auto& layer = *rig.store (0).layers.front();
    EXPECT_DOUBLE_EQ (layer.samplesPerBeat, 48000.0);
    EXPECT_EQ (layer.length, 4 * beat);
    EXPECT_EQ (layer.blank, 1);
}

TEST (ServiceCounters, EveryServiceIsCountedStartedAndFinished)
{
    WorkerRig rig;
    for (int i = 0; i < 3; ++i)
        rig.services->serviceTape (platform::nowMs(), 2, -1);
    EXPECT_EQ (rig.store (2).servicesStarted.load(), 3);
    EXPECT_EQ (rig.store (2).servicesFinished.load(), 3);
}

TEST (ServiceTrim, TrimmingStillRunsWhenTheServiceRanOutOfMemory)
{
    // Enabled so that the trace counts allocation failures.
    DiagnosticTrace::instance().setEnabled (true);
    WorkerRig rig;
    rig.makeLoop (0, 1.0, { 0.25f });
    auto& store = rig.store (0);
    auto& layer = *store.layers.front();
    // This pushes ten beats of history behind a one-beat loop. tallyBytes then derives bytesInUse
    // and trimmableFrames from it.
    for (std::int64_t i = 0; i < 10 * beat; ++i) // ten loops of history: most of it trimmable
        layer.history.push (0.25f, 0.25f);
    store.tallyBytes();
    const auto before = store.bytesInUse.load();
    ASSERT_GT (store.trimmableFrames.load(), 0);

    // A take whose layer cannot be made: the sync fails, the take waits.
    rig.writeHistory (0, 2 * beat, [] (std::int64_t)
                      { return 0.25f; });
    rig.postTake (0, 0, beat, 1.0);
    // The smallest request there is.
    store.trimRequest.store (1);
    const auto failures = DiagnosticTrace::instance().allocationFailures();
    // Only the layer for the take fails to be made. The trim request stored just before must still
    // be carried out in the same service.
    platform::failNextAllocation();
    rig.services->serviceTape (platform::nowMs(), 0, -1);

    EXPECT_GT (DiagnosticTrace::instance().allocationFailures(), failures);
    EXPECT_EQ (store.trimRequest.load(), 0) << "served all the same";
    EXPECT_EQ (store.bytesInUse.load(), before - 32768) << "a request of one byte frees one whole block";

    // The failed take stayed queued, so this service makes it into a layer that is not blank.
    rig.services->serviceTape (platform::nowMs(), 0, -1);
    ASSERT_EQ (store.layers.size(), 1u);
    EXPECT_EQ (store.layers.front()->blank, 0) << "the take came in on the next service";
}

TEST (ServiceModes, LeavingTheTimeStretchModeDropsTheTapesStream)
{
    WorkerRig rig;
    // Mode 2 gives tape 1 a time-stretch stream, and the stream stays active after the service.
    rig.services->stretchMode.store (2);
    rig.services->serviceTape (platform::nowMs(), 1, -1);
    auto& stream = rig.services->timeStretchStrategy.stream (1);
    EXPECT_EQ (stream.idle.load(), 0);

    // Going back to mode 1 idles that stream and records 1 as the tape's last mode.
    rig.services->stretchMode.store (1);
    rig.services->serviceTape (platform::nowMs(), 1, -1);
    EXPECT_EQ (stream.idle.load(), 1);
    EXPECT_EQ (rig.store (1).lastStretchMode, 1);
}

//==============================================================================
/** Sets the process over a budget of 1 MiB by the given bytes beyond the margin, through one
    store of the rig, and puts everything back afterwards. */
class PassBudget : public ::testing::Test
{
protected:
    // Saves the process-wide budget and shrinks it to 1 MiB so these small stores can cross it.
    // The last trim request time is pushed far into the past so the 25 ms spacing does not hold
    // back the first request.
    void SetUp() override
    {
        savedBudget = MemoryBudget::budgetBytes();
        MemoryBudget::setBudgetMegabytes (1);
        MemoryBudget::exchangeLastTrimRequestMs (-1.0e9);
    }

    void TearDown() override
    {
        // The rig is destroyed first. The saved budget is then restored in whole megabytes,
        // because integer division drops any remainder.
        rig.reset();
        MemoryBudget::setBudgetMegabytes (savedBudget / MemoryBudget::bytesPerMegabyte);
    }

    /** Puts the process beyond budget plus margin by excessOverMargin. */
    void overBudgetBy (std::int64_t excessOverMargin)
    {
        // Whatever the process holds outside this rig's history is taken as fixed. Store 3 is
        // given the rest, so the process total lands exactly at budget + margin +
        // excessOverMargin.
        const auto budget = MemoryBudget::budgetBytes();
        const auto others = MemoryBudget::bytesInUse() - rig->services->historyShare();
        rig->store (3).bytesInUse.store (budget + MemoryBudget::marginBytes (budget) + excessOverMargin - others);
    }

    [[nodiscard]] std::int64_t requestOf (int tape) { return rig->store (tape).trimRequest.load(); }

    // Held by pointer so TearDown can destroy it before the budget is put back.
    std::unique_ptr<WorkerRig> rig = std::make_unique<WorkerRig>();
    std::int64_t savedBudget = 0;
};

TEST_F (PassBudget, TheMarginIsAnEighthOfTheBudgetUpToEightMegabytes)
{
    EXPECT_EQ (MemoryBudget::marginBytes (1024 * MemoryBudget::bytesPerMegabyte), 8 * MemoryBudget::bytesPerMegabyte);
    EXPECT_EQ (MemoryBudget::marginBytes (256 * MemoryBudget::bytesPerMegabyte), 4 * MemoryBudget::bytesPerMegabyte);
}

TEST_F (PassBudget, TheRequestGoesToThePresentTapeWithTheMostTrimmableHistoryTiesToTheLower)
{
    // Tape 3 has the most trimmable history but is made absent below. Tapes 1 and 2 tie at 5,000,
    // and the lower index wins.
    rig->store (0).trimmableFrames.store (0);
    rig->store (1).trimmableFrames.store (5000);
    rig->store (2).trimmableFrames.store (5000);
    rig->store (3).trimmableFrames.store (9000);
    rig->tape (3).controls.present.store (false);
    overBudgetBy (100);

    (void) rig->services->planPass (1000.0);

    const auto budget = MemoryBudget::budgetBytes();
    // The request is the process total minus the budget, plus the margin. With the total at budget
    // + margin + 100, that comes to twice the margin plus 100.
    const auto expected = MemoryBudget::bytesInUse() - budget + MemoryBudget::marginBytes (budget);
    EXPECT_EQ (requestOf (1), expected) << "excess plus margin";
    EXPECT_EQ (requestOf (0), 0);
    EXPECT_EQ (requestOf (2), 0);
    EXPECT_EQ (requestOf (3), 0) << "not present";
}

TEST_F (PassBudget, WithinTheMarginNothingIsRequested)
{
    rig->store (1).trimmableFrames.store (5000);
    // The total sits exactly at budget plus margin. Only a total beyond that triggers a request.
    overBudgetBy (0);
    (void) rig->services->planPass (1000.0);
    EXPECT_EQ (requestOf (1), 0);
}

TEST_F (PassBudget, RequestsOfAllInstancesAreTwentyFiveMillisecondsApart)
{
    // Both rigs share MemoryBudget's last request time, so the spacing holds across instances.
    WorkerRig other; // a second instance in the same process
    rig->store (1).trimmableFrames.store (5000);
    other.store (2).trimmableFrames.store (5000);
    overBudgetBy (100);

    (void) rig->services->planPass (1000.0);
    ASSERT_GT (requestOf (1), 0);
    (void) other.services->planPass (1024.9);
    EXPECT_EQ (other.store (2).trimRequest.load(), 0) << "too soon after the first instance's";
    (void) other.services->planPass (1025.0);
    EXPECT_GT (other.store (2).trimRequest.load(), 0);
}

TEST_F (PassBudget, AnUnservedRequestOfAPresentTapeBlocksANewOneAndAStaleOneIsDropped)
{
    rig->store (1).trimmableFrames.store (5000);
    // An outstanding request on a present tape blocks any new request while it stands.
    rig->store (2).trimRequest.store (77);
    overBudgetBy (100);
    (void) rig->services->planPass (1000.0);
    EXPECT_EQ (requestOf (1), 0) << "tape 2's request is still in progress";

    // Once tape 2 is absent its request is cleared, and the pass may ask tape 1 instead.
    rig->tape (2).controls.present.store (false);
    (void) rig->services->planPass (2000.0);
    EXPECT_EQ (requestOf (2), 0) << "the tape went: its request with it";
    EXPECT_GT (requestOf (1), 0);
}

//==============================================================================
/** A new stretch mode: every tape's service has its strategy to change, a pool job. */
void giveEveryTapeWork (WorkerRig& rig)
{
    // Cycles the mode through 0, 1, 2, 0, so each call sets a mode different from the one before.
    rig.services->stretchMode.store ((rig.services->stretchMode.load() + 1) % 3);
}

TEST (PassJobs, APasteTargetsJobServesItsSourceWhichGetsNoJobOfItsOwn)
{
    WorkerRig rig;
    // Tape 0 holds a loop, and a plain change word asks to paste it onto tape 2.
    rig.makeLoop (0, 4.0, { 0.25f });
    rig.postChange (2, 0, 0);
    giveEveryTapeWork (rig);

    // Tape 0 gets no job of its own. The paste job for tape 2 carries it as partner and marks it
    // busy, so the jobs go to tapes 1, 2 and 3.
    auto plan = rig.services->planPass (0.0);
    ASSERT_EQ (plan.count, 3);
    EXPECT_EQ (plan.jobs[0].tape, 1);
    EXPECT_EQ (plan.jobs[1].tape, 2);
    EXPECT_EQ (plan.jobs[1].partner, 0);
    EXPECT_EQ (plan.jobs[2].tape, 3);
    EXPECT_EQ (rig.store (0).busy.load(), 1) << "taken for the paste";
    EXPECT_EQ (rig.services->jobsInFlight(), 3);

    // Running the paste job frees both tapes, leaves tape 2 holding the pasted layer and counts
    // one job out.
    rig.services->runServiceJob (plan.jobs[1], platform::nowMs());
    EXPECT_EQ (rig.store (0).busy.load(), 0);
    EXPECT_EQ (rig.store (2).busy.load(), 0);
    EXPECT_EQ (rig.store (2).layers.size(), 1u) << "pasted";
    EXPECT_EQ (rig.services->jobsInFlight(), 2);

    for (const int tape : { 1, 3 })
        rig.services->abandonServiceJob ({ tape, -1 });
    giveEveryTapeWork (rig);
    plan = rig.services->planPass (0.0);
    EXPECT_EQ (plan.count, 4) << "the change is taken: tape 0 is served on its own again";
}

TEST (PassJobs, ATargetWhoseSourceIsBusyWaitsForTheNextPass)
{
    WorkerRig rig;
    rig.postChange (2, 0, 0);
    // The source is already busy, so the paste cannot take it this pass.
    rig.store (0).busy.store (1);
    giveEveryTapeWork (rig);

    // Tape 2 is left out this pass, and the busy flag it held while planning is set back to 0.
    const auto plan = rig.services->planPass (0.0);
    ASSERT_EQ (plan.count, 2);
    EXPECT_EQ (plan.jobs[0].tape, 1);
    EXPECT_EQ (plan.jobs[1].tape, 3);
    EXPECT_EQ (rig.store (2).busy.load(), 0) << "given back";
}

TEST (PassJobs, ASourceThatIsNoOtherTapeIsNoPendingSource)
{
    // The target itself, and two indices beyond the four tapes.
    for (const int source : { 2, 4, 200 })
    {
        WorkerRig rig;
        // Such a word gives the target no partner, so all four tapes get jobs of their own.
        rig.postChange (2, source, 0);
        giveEveryTapeWork (rig);
        const auto plan = rig.services->planPass (0.0);
        ASSERT_EQ (plan.count, 4) << source;
        EXPECT_EQ (plan.jobs[2].partner, -1) << source;
    }
}

TEST (PassJobs, AbsentAndBusyTapesGetNoJob)
{
    WorkerRig rig;
    // Absent tape 1 and busy tape 3 are both skipped.
    rig.tape (1).controls.present.store (false);
    rig.store (3).busy.store (1);
    giveEveryTapeWork (rig);
    const auto plan = rig.services->planPass (0.0);
    ASSERT_EQ (plan.count, 2);
    EXPECT_EQ (plan.jobs[0].tape, 0);
    EXPECT_EQ (plan.jobs[1].tape, 2);
}

//==============================================================================
/** A tape that plays its one layer at the clock's tempo, served once so that its strategy has
    made its stream and published what it publishes: a service now would find nothing to do. */
void settleLoop (WorkerRig& rig, int tape)
{
    rig.makeLoop (tape, 4.0, { 0.25f });
    // prepareLive must succeed before the settling service.
    ASSERT_TRUE (rig.store (tape).prepareLive());
    rig.services->serviceTape (platform::nowMs(), tape, -1);
    // Settled means the first service did everything this loop needs.
    ASSERT_EQ (rig.services->serviceNeed (tape, platform::nowMs()), ServiceNeed::nothing);
}

/** A steady span of a tape's loop: frames at the clock's tempo, without input. */
SteadySpan quietSpan (const TapeStore& store, int frames)
{
    SteadySpan span;
    // Both rates match the layer, so the span carries no tempo change, only a frame count.
    span.samplesPerBeat = WorkerRig::samplesPerBeat;
    span.reportedSamplesPerBeat = WorkerRig::samplesPerBeat;
    span.lengthBeats = store.lengthBeats;
    span.length = (double) store.layers.front()->length;
    span.generation = store.generation;
    span.count = frames;
    return span;
}

/** Frames without input, reported one by one. */
void reportFrames (TapeStore& store, int count)
{
    // Each frame carries the store's current generation. A failing ASSERT here ends only this
    // helper, not the calling test.
    InputFrame frame;
    frame.generation = store.generation;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE (store.writeInputFrame (frame));
}

struct NeedCase
{
    const char* name;
    void (*change) (WorkerRig& rig); // on tape 0, which plays a settled loop
    ServiceNeed need;
};

// At 48 kHz a tenth of a second is 4,800 frames, so 4,799 stays below the line and 4,800 reaches
// it. Frames reported one by one count only past the 64 the pass keeps back, so 65 reaches it.
const NeedCase needCases[] = {
    { "a loop that only plays", [] (WorkerRig&) {}, ServiceNeed::nothing },
    { "quiet spans of less than a tenth of a second",
      [] (WorkerRig& rig)
      { rig.store (0).writeSteadySpan (quietSpan (rig.store (0), 4799)); },
      ServiceNeed::nothing },
    { "quiet spans of a tenth of a second",
      [] (WorkerRig& rig)
      { rig.store (0).writeSteadySpan (quietSpan (rig.store (0), 4800)); },
      ServiceNeed::light },
    { "a frame reported one by one, kept back while the render writes",
      [] (WorkerRig& rig)
      { reportFrames (rig.store (0), 1); },
      ServiceNeed::nothing },
    { "frames reported one by one, more than it keeps back", [] (WorkerRig& rig)
      { reportFrames (rig.store (0), 65); },
      ServiceNeed::light },
    { "layers to publish", [] (WorkerRig& rig)
      { rig.store (0).tableDirty = 1; },
      ServiceNeed::light },
    { "a new seam crossfade", [] (WorkerRig& rig)
      { rig.seamSeconds.store (0.1f); },
      ServiceNeed::light },
    { "a clear", [] (WorkerRig& rig)
      { rig.postClear (0); },
      ServiceNeed::heavy },
    { "a tempo to decide", [] (WorkerRig& rig)
      { rig.tape (0).take.tempoRequests.fetch_add (1); },
      ServiceNeed::heavy },
    { "a paste onto it", [] (WorkerRig& rig)
      { rig.postChange (0, 1, 0); },
      ServiceNeed::heavy },
    { "history to trim", [] (WorkerRig& rig)
      { rig.store (0).trimRequest.store (1); },
      ServiceNeed::heavy },
    { "a new stretch mode", [] (WorkerRig& rig)
      { rig.services->stretchMode.store (2); },
      ServiceNeed::heavy },
    { "a tempo its layer is not at", [] (WorkerRig& rig)
      { rig.clock.tempo.store (100.0); },
      ServiceNeed::heavy },
    { "a re-timing", [] (WorkerRig& rig)
      { rig.tape (0).remaps.tryPush (RemapEntry {}); },
      ServiceNeed::heavy },
};

TEST (PassNeeds, ATapeIsServedOnlyForWhatItHasToDo)
{
    for (const auto& c : needCases)
    {
        // Each case starts from a fresh rig with a settled tape 0, so only its own change shows in
        // the need.
        SCOPED_TRACE (c.name);
        WorkerRig rig;
        settleLoop (rig, 0);
        c.change (rig);
        EXPECT_EQ (rig.services->serviceNeed (0, platform::nowMs()), c.need);
    }
}

TEST (PassNeeds, NothingToDoCostsACountLightWorkRunsOnThePassAndTheRestGoesToThePool)
{
    WorkerRig rig;
    for (int tape = 0; tape < numTapes; ++tape)
        settleLoop (rig, tape);
    // Tape 1 gets light work and tape 2 heavy work; tapes 0 and 3 have none.
    reportFrames (rig.store (1), 100);
    rig.postClear (2);

    const auto started = rig.store (0).servicesStarted.load();
    // Heavy work becomes a pool job and light work is listed for the pass to run inline. Tapes
    // with nothing to do are only counted.
    const auto plan = rig.services->planPass (platform::nowMs());
    ASSERT_EQ (plan.count, 1);
    EXPECT_EQ (plan.jobs[0].tape, 2);
    ASSERT_EQ (plan.inlineCount, 1);
    EXPECT_EQ (plan.inlineTapes[0], 1);
    EXPECT_EQ (rig.services->jobsInFlight(), 1) << "one job queued, the pool woken once";

    for (const int tape : { 0, 3 })
    {
        EXPECT_EQ (rig.store (tape).busy.load(), 0) << tape;
        // Counted as started and finished without ever being held busy.
        EXPECT_EQ (rig.store (tape).servicesStarted.load(), started + 1) << "an offline wait sees it served";
        EXPECT_EQ (rig.store (tape).servicesFinished.load(), rig.store (tape).servicesStarted.load());
    }

    EXPECT_EQ (rig.store (1).busy.load(), 1) << "held until the pass has served it";
    // Of the 100 frames, the inline service takes all but the 64 it keeps back, which leaves the
    // tape with nothing to do.
    rig.services->runInlineService (1, platform::nowMs());
    EXPECT_EQ (rig.store (1).busy.load(), 0);
    EXPECT_EQ (rig.store (1).queuedFrames(), 64) << "taken but what the pass keeps back while the render writes";
    EXPECT_EQ (rig.services->serviceNeed (1, platform::nowMs()), ServiceNeed::nothing);
}

TEST (PassNeeds, ASilentRenditionIsStillCheckedEvery200Services)
{
    WorkerRig rig;
    settleLoop (rig, 0);
    auto& store = rig.store (0);
    // A layer at 1.5 times the rig's samples per beat, so it sits at a tempo other than the
    // clock's.
    auto* silent = store.addLayer (WorkerRig::samplesPerBeat * 1.5, 144000);
    ASSERT_NE (silent, nullptr);
    // Three services away from a check; each empty service counts down by one.
    silent->silenceCheckCountdown = 3;
    // Cleared so that publishing adds no light work.
    store.tableDirty = 0;

    // A layer at another tempo needs rendering; with varispeed nothing renders.
    rig.services->stretchMode.store (1);
    // Mode 1 is marked as already seen, so the mode is not new work either.
    store.lastStretchMode = 1;
    ASSERT_EQ (rig.services->serviceNeed (0, platform::nowMs()), ServiceNeed::nothing);
    (void) rig.services->planPass (platform::nowMs());
    EXPECT_EQ (silent->silenceCheckCountdown, 2) << "an empty service counts";
    (void) rig.services->planPass (platform::nowMs());
    EXPECT_EQ (silent->silenceCheckCountdown, 1);
    // At a countdown of 1 the need turns heavy, so the next service looks at the layer.
    EXPECT_EQ (rig.services->serviceNeed (0, platform::nowMs()), ServiceNeed::heavy) << "the next service looks at it";
}
} // namespace
} // namespace zarn
