#include "platform/Platform.h"
#include "worker/TimeStretchWorker.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double recordedRate = 44100.0;
constexpr double newRate = 48000.0;
constexpr double tempo = 120.0; // the clock's default
constexpr double historySeconds = 30.0;
constexpr double passWaitMs = 5000.0;     // a pass that has not come by then never will
constexpr double serviceWaitMs = 10000.0; // a tape not served by then has been lost

/** The worker with its thread running, bound to tape records, an input history and a clock of
    its own as the engine's prepare binds it: 44.1 kHz, 120 BPM, all four tapes present. The test
    stands in for the audio thread: it writes the history and posts the takes. */
class RunningWorker
{
public:
    RunningWorker()
    {
        history.allocate (historySeconds, recordedRate);
        clock.reset (recordedRate);
        for (int tape = 0; tape < numTapes; ++tape)
        {
            (*tapes)[(std::size_t) tape].controls.present.store (true);
            worker.getStore (tape).prepare (tape, recordedRate);
            worker.getStore (tape).gainTimeline.reset (recordedRate);
        }
        worker.bind ({ tapes.get(), &history, &clock, &seamSeconds, nullptr }, recordedRate);
        worker.prepareStrategies (recordedRate);

        for (std::int64_t p = 0; p < history.length(); ++p)
            history.left()[p] = history.right()[p] = inputAt ((double) p / recordedRate);
        worker.start();
    }

    ~RunningWorker() { worker.stop(); }

    /** The input at a time in seconds, whatever the rate: a 440 Hz sine, whose pitch shows
        whether a loop was resampled, and a 7.3 Hz one, which repeats on no beat, so a loop
        shifted by whole periods of the first still differs from the take. */
    [[nodiscard]] static float inputAt (double seconds)
    {
        return (float) (0.4 * std::sin (2.0 * pi * 440.0 * seconds) + 0.2 * std::sin (2.0 * pi * 7.3 * seconds));
    }

    [[nodiscard]] Tape& tape (int index) { return (*tapes)[(std::size_t) index]; }
    [[nodiscard]] zarn::TapeStore& store (int index) { return worker.getStore (index); }

    [[nodiscard]] static double samplesPerBeatAt (double rate) { return rate * 60.0 / tempo; }

    /** Posts a take of the history from beat startBeat, lengthBeats long, as the recorder does
        when a take completes on its line. Returns its generation. */
    std::int32_t postTake (int index, double startBeat, double lengthBeats)
    {
        const auto samplesPerBeat = samplesPerBeatAt (recordedRate);
        TapeEvent take;
        take.kind = TapeEvent::Kind::takeCompleted;
        take.takeStart = std::llround (startBeat * samplesPerBeat);
        take.lengthSamples = std::llround (lengthBeats * samplesPerBeat);
        take.takeGeneration = store (index).newGeneration();
        take.takeStartBeat = startBeat;
        take.takeLengthBeats = lengthBeats;
        tape (index).audio.loopStartBeat.store (startBeat);
        tape (index).controls.lengthBeats.store (lengthBeats);
        EXPECT_TRUE (postTapeEvent (tape (index).events, take, tape (index).eventSeq));
        return take.takeGeneration;
    }

    /** Waits for passes until the store publishes a table of the generation; the table, or
        nullptr when none came in serviceWaitMs. */
    const zarn::LayerTable* waitForTable (int index, std::int32_t generation)
    {
        const auto deadline = zarn::platform::nowMs() + serviceWaitMs;
        for (;;)
        {
            const auto* table = store (index).readPublishedTable();
            if (table != nullptr && table->generation == generation)
                return table;
            if (zarn::platform::nowMs() > deadline)
                return nullptr;
            (void) worker.waitForPass (passWaitMs);
        }
    }

    // Declared before the worker, the records outlive it: it refers to them until it stops.
    std::unique_ptr<TapeArray> tapes = std::make_unique<TapeArray>();
    InputHistory history;
    BlockClock clock;
    std::atomic<float> seamSeconds { 0.05f };
    TimeStretchWorker worker;
};

/** The largest difference between a published loop and the input the take recorded, read at
    the given rate, over the loop's middle (away from the seam crossfade at its end and the
    resampling around its ends). */
float worstInputError (const zarn::LayerTable& table, std::int64_t takeStart, double recorded, double rate)
{
    const auto& entry = table.entries[0];
    const auto margin = std::llround (0.1 * rate);
    float worst = 0.0f;
    for (auto j = margin; j < entry.length - margin; j += 101)
    {
        const auto seconds = (double) takeStart / recorded + (double) j / rate;
        const auto expected = RunningWorker::inputAt (seconds);
        worst = std::max (worst, std::abs (entry.audio->left[(std::uint64_t) j] - expected));
    }
    return worst;
}

//==============================================================================
struct RateChangeCase
{
    const char* name;
    bool layerBeforeChange; // the worker published the take before the change, or it was still queued
};

std::ostream& operator<< (std::ostream& out, const RateChangeCase& c)
{
    return out << c.name;
}

class WorkerRateChange : public ::testing::TestWithParam<RateChangeCase>
{
};

TEST_P (WorkerRateChange, ALoopKeepsItsBeatsAndItsSoundAtTheNewRateAndTheThreadServesOn)
{
    constexpr double startBeat = 2.0, lengthBeats = 4.0;
    constexpr std::int64_t takeStart = 44100, recordedLength = 88200; // 1 s and 2 s at 44.1 kHz
    constexpr std::int64_t newLength = 96000;                         // the same 2 s at 48 kHz
    // The sinc kernel keeps these sines to about 1e-6.
    constexpr float resamplingError = 1.0e-4f;

    RunningWorker rig;
    const auto generation = rig.postTake (0, startBeat, lengthBeats);
    if (GetParam().layerBeforeChange)
    {
        const auto* table = rig.waitForTable (0, generation);
        ASSERT_NE (table, nullptr);
        ASSERT_EQ (table->length, recordedLength);
        EXPECT_LT (worstInputError (*table, takeStart, recordedRate, recordedRate), 1.0e-6f) << "the take as recorded";
    }

    rig.worker.changeSampleRate (newRate);
    ASSERT_TRUE (rig.worker.isThreadRunning()) << "restarted after the change";
    EXPECT_EQ (rig.worker.waitForPass (passWaitMs), TimeStretchWorker::PassWait::passed);

    // What the audio thread reads: the loop at the new rate, at the same beats.
    const auto* table = rig.store (0).readPublishedTable();
    ASSERT_NE (table, nullptr);
    EXPECT_NE (table->generation, generation) << "a new generation for the resampled loop";
    EXPECT_EQ (table->count, 1);
    EXPECT_EQ (table->length, newLength);
    EXPECT_DOUBLE_EQ (table->loopStartBeat, startBeat);
    EXPECT_DOUBLE_EQ (table->lengthBeats, lengthBeats);
    EXPECT_NEAR (table->samplesPerBeat, RunningWorker::samplesPerBeatAt (newRate), 1.0e-9);
    EXPECT_LT (worstInputError (*table, takeStart, recordedRate, newRate), resamplingError) << "the input keeps its pitch and its place";

    // The thread serves the loop on at the new rate and leaves it as it is.
    const auto passes = rig.worker.completedPasses();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (rig.worker.waitForPass (passWaitMs), TimeStretchWorker::PassWait::passed);
    EXPECT_GE (rig.worker.completedPasses(), passes + 3);
    rig.worker.stop();

    const auto& store = rig.store (0);
    EXPECT_EQ (store.readPublishedTable(), table) << "nothing to rebuild at the new rate";
    EXPECT_DOUBLE_EQ (rig.worker.getServices().sampleRate, newRate);
    EXPECT_DOUBLE_EQ (store.sampleRate, newRate);
    EXPECT_DOUBLE_EQ (rig.tape (0).controls.lengthBeats.load(), lengthBeats);
    ASSERT_EQ (store.layers.size(), 1u);
    EXPECT_EQ (store.layers.front()->length, newLength);
    EXPECT_EQ (rig.tape (0).events.size(), 0u) << "the take was taken over";
    for (int tape = 1; tape < numTapes; ++tape)
        EXPECT_EQ (rig.store (tape).readPublishedTable(), nullptr) << "tape " << tape << " had no loop and got none";
}

INSTANTIATE_TEST_SUITE_P (Takes, WorkerRateChange,
                          ::testing::Values (RateChangeCase { "publishedBeforeTheChange", true },
                                             RateChangeCase { "stillQueuedAtTheChange", false }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

//==============================================================================
TEST (WorkerReprepare, RebuildingWhileTheThreadServesKeepsEveryLoopAndTheThreadServesOn)
{
    // Tape 3 is no longer there: its store is emptied.
    constexpr std::array<double, numTapes> lengths { 2.0, 3.0, 4.0, 8.0 };
    constexpr std::array<double, numTapes> starts { 0.0, 1.0, 2.0, 3.0 };
    constexpr int rounds = 24;

    RunningWorker rig;
    for (int tape = 0; tape < numTapes; ++tape)
        ASSERT_NE (rig.waitForTable (tape, rig.postTake (tape, starts[(std::size_t) tape], lengths[(std::size_t) tape])), nullptr);
    rig.tape (3).controls.present.store (false);

    // Each round finds work queued or running: a take posted just before, and the services of
    // every tape, which the thread plans on every pass.
    for (int round = 0; round < rounds; ++round)
    {
        const auto tape = round % 3;
        (void) rig.postTake (tape, starts[(std::size_t) tape], lengths[(std::size_t) tape]);
        rig.worker.wake();
        rig.worker.reprepareAllTapes();
        ASSERT_EQ (rig.worker.waitForPass (passWaitMs), TimeStretchWorker::PassWait::passed) << "round " << round;
    }
    rig.worker.stop();

    EXPECT_EQ (rig.worker.getServices().jobsInFlight(), 0);
    const auto samplesPerBeat = RunningWorker::samplesPerBeatAt (recordedRate);
    for (int tape = 0; tape < numTapes; ++tape)
    {
        SCOPED_TRACE ("tape " + std::to_string (tape));
        const auto& store = rig.store (tape);
        EXPECT_EQ (store.busy.load(), 0) << "no job kept the tape";
        if (tape == 3)
        {
            EXPECT_TRUE (store.layers.empty());
            continue;
        }

        ASSERT_EQ (store.layers.size(), 1u);
        EXPECT_EQ (store.layers.front()->length, std::llround (samplesPerBeat * lengths[(std::size_t) tape]));
        EXPECT_DOUBLE_EQ (store.lengthBeats, lengths[(std::size_t) tape]);
        EXPECT_DOUBLE_EQ (store.loopStartBeat, starts[(std::size_t) tape]);
        const auto* table = store.readPublishedTable();
        ASSERT_NE (table, nullptr);
        EXPECT_EQ (table->generation, store.generation);
        EXPECT_EQ (table->length, store.layers.front()->length);
    }

    // Started again, the thread still serves every tape: a take on each lands with its audio.
    rig.worker.start();
    for (int tape = 0; tape < 3; ++tape)
    {
        const auto* table = rig.waitForTable (tape, rig.postTake (tape, starts[(std::size_t) tape], lengths[(std::size_t) tape]));
        ASSERT_NE (table, nullptr) << "tape " << tape;
        EXPECT_LT (worstInputError (*table, std::llround (starts[(std::size_t) tape] * samplesPerBeat), recordedRate, recordedRate), 1.0e-6f);
    }
}
} // namespace
