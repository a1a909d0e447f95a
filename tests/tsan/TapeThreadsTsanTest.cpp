#include "engine/TapeRecorder.h"
#include "engine/TapeRender.h"
#include "memory/MemoryReaper.h"
#include "platform/Platform.h"
#include "worker/WorkerRig.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace zarn
{
namespace
{
using testing::WorkerRig;

// Built with ThreadSanitizer: the audio thread's recorder and render run against the worker's
// services on a thread of their own, sharing what the engine and the worker share (the tape
// records with their event rings, the stores' input rings and published tables, the layer audio
// the render reads while the worker overdubs it, the gain timelines, the input history). A
// missing acquire or release between them is a race report and ends the program. The checks
// catch what TSan cannot: a take or clear that never lands, or lands with the wrong audio.

constexpr double pi = 3.14159265358979323846;
constexpr double rate = WorkerRig::rate;
constexpr double samplesPerBeat = WorkerRig::samplesPerBeat;
constexpr int blockSize = 480;                        // 10 ms: every beat (24,000 samples) starts a block
constexpr double takeBeats = 2.0;                     // a half bar, one of the lengths a 4/4 take is cut to
constexpr std::int64_t takeSamples = 48000;           // 2 beats at 120 BPM, 48 kHz
constexpr int takesPerTape = 3;                       // each but the last is cleared again
constexpr int activeTapes = 2;                        // tapes 2 and 3 are present and stay empty
constexpr std::int64_t startSpacing = 24000;          // a beat between a clear and the next take
constexpr std::int64_t settleSamples = 4800;          // 0.1 s after the hand-over: its crossfade and ramps are over
constexpr std::int64_t declickSamples = 240;          // 5 ms fade-in a take may get at its start
constexpr std::int64_t seamSamples = 2400;            // the rig's 50 ms seam crossfade at the loop's end
constexpr float worstAllowedError = 1.0e-4f;          // the layer holds the input as recorded (gain 1)
constexpr int blockLimit = 20000;                     // 200 s of audio: far beyond what the script needs
constexpr auto hangGuard = std::chrono::seconds (30); // a worker that makes no pass in this long is stuck

/** The input: two sines whose sum never repeats within a loop, so a loop that plays from the
    wrong place (even a whole beat off) differs from the take everywhere. */
float inputAt (std::int64_t position)
{
    const auto t = static_cast<double> (position) / rate;
    return static_cast<float> (0.3 * std::sin (2.0 * pi * 330.0 * t) + 0.15 * std::sin (2.0 * pi * 7.3 * t));
}

/** One active tape's script, which only the audio thread runs: record a take of two beats,
    wait until the render plays the worker's layer of it, check one whole pass of it, clear it,
    wait until the worker's blank loop is published, and again. */
struct TapeScript
{
    enum class Stage
    {
        waitingToStart,
        recording,
        awaitingLayer,
        measuring,
        awaitingClear,
        done
    };

    Stage stage = Stage::waitingToStart;
    std::int64_t startAt = 0;
    std::int64_t takeStart = 0;
    std::int32_t takeGeneration = 0;
    std::int64_t measureFrom = 0;
    int takesRecorded = 0;
    int takesHeard = 0;
    int clearsSeen = 0;
    int refusedRequests = 0;
    int wrongTakeLengths = 0;
    float worstError = 0.0f;
};

/** The engine's audio-thread side over the rig's records and stores: the recorder turns starts,
    stops and clears into events for the worker, the render plays what the worker publishes and
    reports every frame's input to it. */
class AudioSide
{
public:
    explicit AudioSide (WorkerRig& workerRig)
        : rig (workerRig),
          recorder (*rig.tapes, storesOf (rig), rig.history, rig.clock, transport, { threshold, globalPhase, rig.seamSeconds }),
          render (*rig.tapes, storesOf (rig), rig.history, globalPhase,
                  { &rig.services->timeStretchStrategy, &rig.services->cachedStrategy })
    {
        rig.clock.reset (rate);
        rig.clock.hostPlaying = true;
        recorder.resetEntries();
        render.prepare (rate);
        for (int tape = 0; tape < activeTapes; ++tape)
            scripts[(std::size_t) tape].startAt = startSpacing * (tape + 1);
    }

    /** One block from position on: the script's actions at its first sample, the input into
        the history, every tape rendered. Returns false once every script is done. */
    bool runBlock()
    {
        auto& view = rig.services->block;
        view.largestBlock.store (blockSize);
        view.stretchMode.store (rig.services->stretchMode.load());
        view.tempo.store (rig.clock.tempo.load());
        view.samplesPerBeat.store (samplesPerBeat);

        bool running = false;
        for (int tape = 0; tape < activeTapes; ++tape)
            running = advanceScript (tape) || running;

        for (int i = 0; i < blockSize; ++i)
        {
            const auto index = rig.history.indexOf (position + i);
            rig.history.left()[index] = inputAt (position + i);
            rig.history.right()[index] = inputAt (position + i);
        }

        render.beginBlock ({ samplesPerBeat, 120.0, 4.0, static_cast<StretchMode> (view.stretchMode.load()), position });
        for (int tape = 0; tape < numTapes; ++tape)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto p = position + i;
                const auto in = inputAt (p);
                const auto out = render.renderFrame (tape, beatOf (p), p, in, in, false);
                if (tape < activeTapes)
                    measure (tape, p, out.left);
            }
            render.publishPlayPosition (tape);
        }

        position += blockSize;
        return running;
    }

    [[nodiscard]] const TapeScript& script (int tape) const { return scripts[(std::size_t) tape]; }
    [[nodiscard]] std::int64_t now() const { return position; }

private:
    using Stage = TapeScript::Stage;

    static std::array<TapeStore*, numTapes> storesOf (WorkerRig& rig)
    {
        std::array<TapeStore*, numTapes> stores {};
        for (int tape = 0; tape < numTapes; ++tape)
            stores[(std::size_t) tape] = &rig.store (tape);
        return stores;
    }

    static double beatOf (std::int64_t p) { return static_cast<double> (p) / samplesPerBeat; }

    bool advanceScript (int tape)
    {
        auto& s = scripts[(std::size_t) tape];
        auto& store = rig.store (tape);
        const TapeRecorder::Position here { position, beatOf (position), samplesPerBeat };

        switch (s.stage)
        {
            case Stage::waitingToStart:
                if (position < s.startAt)
                    break;
                if (! recorder.applyRequest (tape, TapeRequest::make (TapeRequest::Code::start), here, TapeRecorder::Threshold::skip))
                    ++s.refusedRequests;
                s.takeStart = position;
                s.stage = Stage::recording;
                break;

            case Stage::recording:
                if (position < s.takeStart + takeSamples)
                    break;
                if (! recorder.applyRequest (tape, TapeRequest::make (TapeRequest::Code::stop, TapeRequest::atPress), here,
                                             TapeRecorder::Threshold::skip))
                    ++s.refusedRequests;
                if (std::abs (recorder.entry (tape).lengthBeats - takeBeats) > 1.0e-9 || store.playback.newTake.startSample != s.takeStart
                    || store.playback.newTake.lengthSamples != takeSamples)
                    ++s.wrongTakeLengths;
                s.takeGeneration = store.playback.newTake.generation;
                ++s.takesRecorded;
                s.stage = Stage::awaitingLayer;
                break;

            case Stage::awaitingLayer:
            {
                // The render lets go of the take's history reading once the worker's layer of it
                // is published.
                const auto* table = store.readPublishedTable();
                if (store.playback.newTake.pending || table == nullptr || table->generation != s.takeGeneration)
                    break;
                s.measureFrom = position + settleSamples;
                s.stage = Stage::measuring;
                break;
            }

            case Stage::measuring:
                if (position < s.measureFrom + takeSamples)
                    break;
                ++s.takesHeard;
                if (s.takesRecorded == takesPerTape)
                {
                    s.stage = Stage::done;
                    break;
                }
                recorder.clearTape (tape, here, TapeRecorder::ClearTiming::now);
                s.stage = Stage::awaitingClear;
                break;

            case Stage::awaitingClear:
                if (! isBlankLoop (store.readPublishedTable(), s.takeGeneration))
                    break;
                ++s.clearsSeen;
                s.startAt = position + startSpacing;
                s.stage = Stage::waitingToStart;
                break;

            case Stage::done:
                return false;
        }
        return true;
    }

    /** Whether the table is the clear's: one silent layer of the take's length, no longer the take. */
    static bool isBlankLoop (const LayerTable* table, std::int32_t takeGeneration)
    {
        if (table == nullptr || table->generation == takeGeneration || table->count != 1 || table->length != takeSamples)
            return false;
        const auto* audio = table->entries[0].audio;
        for (const auto index : { std::int64_t { 0 }, takeSamples / 3, takeSamples - 1 })
            if (audio->left[(std::uint64_t) index] != 0.0f || audio->right[(std::uint64_t) index] != 0.0f)
                return false;
        return true;
    }

    /** Compares one pass of the loop with the take's input, outside the fades at its ends. */
    void measure (int tape, std::int64_t p, float out)
    {
        auto& s = scripts[(std::size_t) tape];
        if (s.stage != Stage::measuring || p < s.measureFrom || p >= s.measureFrom + takeSamples)
            return;
        const auto inLoop = (p - s.takeStart) % takeSamples;
        if (inLoop < declickSamples || inLoop >= takeSamples - seamSamples)
            return;
        s.worstError = std::max (s.worstError, std::abs (out - inputAt (s.takeStart + inLoop)));
    }

    WorkerRig& rig;
    TransportState transport;
    std::atomic<float> threshold { 0.0f }; // no threshold: a start records at once
    std::atomic<float> globalPhase { 0.5f };
    TapeRecorder recorder;
    TapeRender render;
    std::array<TapeScript, activeTapes> scripts {};
    std::int64_t position = 0;
};

TEST (TapeThreads, EveryTakeAndClearOfTheAudioThreadLandsInTheLoopWhileTheWorkerServesIt)
{
    const auto reaper = MemoryReaper::acquire(); // retired audio goes through its thread, as in the plug-in
    WorkerRig rig;
    AudioSide audio (rig);

    std::atomic<bool> stopWorker { false };
    std::atomic<std::uint64_t> passes { 0 }; // relaxed throughout: the pacing must not order the threads' memory

    std::thread worker ([&]
                        {
                            while (! stopWorker.load (std::memory_order_relaxed))
                            {
                                const auto plan = rig.services->planPass (platform::nowMs());
                                for (int i = 0; i < plan.count; ++i)
                                    rig.services->runServiceJob (plan.jobs[(std::size_t) i], platform::nowMs());
                                passes.fetch_add (1, std::memory_order_relaxed);
                            } });

    // The audio thread: one block per worker pass at most, as a real-time clock would pace it
    // against a worker that keeps up.
    bool stuck = false;
    int blocks = 0;
    std::thread audioThread ([&]
                             {
                                 for (; blocks < blockLimit && audio.runBlock(); ++blocks)
                                 {
                                     const auto seen = passes.load (std::memory_order_relaxed);
                                     const auto deadline = std::chrono::steady_clock::now() + hangGuard;
                                     while (passes.load (std::memory_order_relaxed) == seen)
                                     {
                                         if (std::chrono::steady_clock::now() > deadline)
                                         {
                                             stuck = true;
                                             return;
                                         }
                                         std::this_thread::yield();
                                     }
                                 } });

    audioThread.join();
    stopWorker.store (true);
    worker.join();

    ASSERT_FALSE (stuck) << "the worker stopped making passes";
    ASSERT_LT (blocks, blockLimit) << "the scripts did not finish";

    for (int tape = 0; tape < activeTapes; ++tape)
    {
        const auto& script = audio.script (tape);
        auto& record = rig.tape (tape);
        auto& store = rig.store (tape);
        SCOPED_TRACE ("tape " + std::to_string (tape));

        EXPECT_EQ (script.refusedRequests, 0);
        EXPECT_EQ (script.wrongTakeLengths, 0);
        EXPECT_EQ (script.takesHeard, takesPerTape) << "each take's layer was published and played";
        EXPECT_EQ (script.clearsSeen, takesPerTape - 1) << "each clear's blank loop was published";
        EXPECT_LT (script.worstError, worstAllowedError) << "every pass played its own take";

        EXPECT_EQ (record.events.overflowCount(), 0u);
        EXPECT_EQ (store.inputRing.overflowCount(), 0u) << "the worker took every frame the render reported";
        EXPECT_EQ (record.audio.state.load(), TapeState::loop);
        EXPECT_DOUBLE_EQ (record.controls.lengthBeats.load(), takeBeats);

        // The worker's store holds the last take alone, as recorded.
        ASSERT_EQ (store.layers.size(), 1u);
        const auto& layer = *store.layers.front();
        EXPECT_EQ (store.generation, script.takeGeneration);
        EXPECT_DOUBLE_EQ (store.lengthBeats, takeBeats);
        EXPECT_DOUBLE_EQ (store.loopStartBeat, static_cast<double> (script.takeStart) / samplesPerBeat);
        ASSERT_EQ (layer.length, takeSamples);
        float worst = 0.0f;
        for (auto i = declickSamples; i < takeSamples - seamSamples; ++i)
            worst = std::max (worst, std::abs (layer.audio->left[(std::uint64_t) i] - inputAt (script.takeStart + i)));
        EXPECT_LT (worst, worstAllowedError);
    }

    for (int tape = activeTapes; tape < numTapes; ++tape)
        EXPECT_TRUE (rig.store (tape).layers.empty()) << "tape " << tape << " was never recorded";
}
} // namespace
} // namespace zarn
