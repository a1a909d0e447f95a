#include "engine/TapeRecorder.h"
#include "engine/TapeRender.h"
#include "memory/MemoryBudget.h"
#include "memory/MemoryReaper.h"
#include "platform/Platform.h"
#include "worker/WorkerRig.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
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

// The overdubs, the paste and the trimming.
constexpr int overdubTape = 0;
constexpr int pasteSource = 1;
constexpr int pasteTarget = 2;
constexpr float overdubGain = 0.5f;                   // the tape's input gain while it overdubs
constexpr float overdubFeedback = 0.5f;               // the second pass keeps half of what it passes
constexpr std::int64_t rampedSamples = settleSamples; // where a pass starts the 5 ms gain ramps still run
constexpr std::int64_t checkedPerPass = takeSamples - 2 * rampedSamples;
constexpr std::int64_t budgetMegabytes = 1;                   // less than the history the three loops must keep
constexpr std::int64_t protectedFrames = takeSamples + 60000; // trimming keeps the loop and 1.25 s more
constexpr std::int64_t trimSlackBlocks = 3;                   // what a layer's head writes between two trims, and the partly kept block

/** The input: two sines whose sum never repeats within a loop, so a loop that plays from the
    wrong place (even a whole beat off) differs from the take everywhere. */
float inputAt (std::int64_t position)
{
    const auto t = static_cast<double> (position) / rate;
    return static_cast<float> (0.3 * std::sin (2.0 * pi * 330.0 * t) + 0.15 * std::sin (2.0 * pi * 7.3 * t));
}

/** The engine's audio-thread side over the rig's records and stores: the recorder turns starts,
    stops and clears into events for the worker, the render plays what the worker publishes and
    reports every frame's input to it. A script decides at each block's start what the tapes do
    and hears what each renders. */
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
    }

    virtual ~AudioSide() = default;

    /** One block from position on: the script's actions at its first sample, the input into
        the history, every tape rendered. Returns false once the script is done. */
    bool runBlock()
    {
        auto& view = rig.services->block;
        view.largestBlock.store (blockSize);
        view.stretchMode.store (rig.services->stretchMode.load());
        view.tempo.store (rig.clock.tempo.load());
        view.samplesPerBeat.store (samplesPerBeat);

        const bool running = advanceScript();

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
                hear (tape, p, out.left);
            }
            render.publishPlayPosition (tape);
        }

        position += blockSize;
        return running;
    }

    [[nodiscard]] std::int64_t now() const { return position; }

protected:
    /** The script's actions at the start of the block at position; false once it is done. */
    virtual bool advanceScript() = 0;

    /** The output the render gave for a tape's frame at p. */
    virtual void hear (int tape, std::int64_t p, float out) = 0;

    [[nodiscard]] TapeRecorder::Position here() const { return { position, beatOf (position), samplesPerBeat }; }

    static double beatOf (std::int64_t p) { return static_cast<double> (p) / samplesPerBeat; }

    /** Whether the layer of the take of that generation is published, and the render has let
        go of the take's history reading for it. */
    static bool layerOfTakePublished (TapeStore& store, std::int32_t takeGeneration)
    {
        const auto* table = store.readPublishedTable();
        return ! store.playback.newTake.pending && table != nullptr && table->generation == takeGeneration;
    }

    /** The first two stages of every take: it starts at the script's startAt and stops one take
        length later. Returns true in the block in which it ended, its generation noted. */
    template <typename Script>
    bool startOrStopTake (int tape, Script& s)
    {
        using Stage = decltype (s.stage);
        auto& store = rig.store (tape);
        if (s.stage == Stage::waitingToStart && position >= s.startAt)
        {
            if (! recorder.applyRequest (tape, TapeRequest::make (TapeRequest::Code::start), here(), TapeRecorder::Threshold::skip))
                ++s.refusedRequests;
            s.takeStart = position;
            s.stage = Stage::recording;
            return false;
        }
        if (s.stage != Stage::recording || position < s.takeStart + takeSamples)
            return false;

        if (! recorder.applyRequest (tape, TapeRequest::make (TapeRequest::Code::stop, TapeRequest::atPress), here(),
                                     TapeRecorder::Threshold::skip))
            ++s.refusedRequests;
        if (std::abs (recorder.entry (tape).lengthBeats - takeBeats) > 1.0e-9 || store.playback.newTake.startSample != s.takeStart
            || store.playback.newTake.lengthSamples != takeSamples)
            ++s.wrongTakeLengths;
        s.takeGeneration = store.playback.newTake.generation;
        s.stage = Stage::awaitingLayer;
        return true;
    }

    WorkerRig& rig;
    TransportState transport;
    std::atomic<float> threshold { 0.0f }; // no threshold: a start records at once
    std::atomic<float> globalPhase { 0.5f };
    TapeRecorder recorder;
    TapeRender render;
    std::int64_t position = 0;

private:
    static std::array<TapeStore*, numTapes> storesOf (WorkerRig& rig)
    {
        std::array<TapeStore*, numTapes> stores {};
        for (int tape = 0; tape < numTapes; ++tape)
            stores[(std::size_t) tape] = &rig.store (tape);
        return stores;
    }
};

/** Runs the audio side's blocks on a thread of its own against the worker's passes on another,
    until the script is done. The audio thread makes one block per worker pass at most, as a
    real-time clock would pace it against a worker that keeps up. Each pass plans with the time
    passMs() gives. Returns the blocks made, or -1 when the worker stopped making passes. */
int runThreads (WorkerRig& rig, AudioSide& audio, const std::function<double()>& passMs)
{
    std::atomic<bool> stopWorker { false };
    std::atomic<std::uint64_t> passes { 0 }; // relaxed throughout: the pacing must not order the threads' memory

    std::thread worker ([&]
                        {
                            while (! stopWorker.load (std::memory_order_relaxed))
                            {
                                const auto plan = rig.services->planPass (passMs());
                                for (int i = 0; i < plan.count; ++i)
                                    rig.services->runServiceJob (plan.jobs[(std::size_t) i], platform::nowMs());
                                for (int i = 0; i < plan.inlineCount; ++i)
                                    rig.services->runInlineService (plan.inlineTapes[(std::size_t) i], platform::nowMs());
                                passes.fetch_add (1, std::memory_order_relaxed);
                            } });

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
    return stuck ? -1 : blocks;
}

//==============================================================================
/** One active tape's script: record a take of two beats, wait until the render plays the
    worker's layer of it, check one whole pass of it, clear it, wait until the worker's blank
    loop is published, and again. */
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

class TakesAndClears final : public AudioSide
{
public:
    explicit TakesAndClears (WorkerRig& workerRig)
        : AudioSide (workerRig)
    {
        for (int tape = 0; tape < activeTapes; ++tape)
            scripts[(std::size_t) tape].startAt = startSpacing * (tape + 1);
    }

    [[nodiscard]] const TapeScript& script (int tape) const { return scripts[(std::size_t) tape]; }

private:
    using Stage = TapeScript::Stage;

    bool advanceScript() override
    {
        bool running = false;
        for (int tape = 0; tape < activeTapes; ++tape)
            running = advanceTape (tape) || running;
        return running;
    }

    void hear (int tape, std::int64_t p, float out) override
    {
        if (tape < activeTapes)
            measure (tape, p, out);
    }

    bool advanceTape (int tape)
    {
        auto& s = scripts[(std::size_t) tape];
        auto& store = rig.store (tape);

        switch (s.stage)
        {
            case Stage::waitingToStart:
            case Stage::recording:
                if (startOrStopTake (tape, s))
                    ++s.takesRecorded;
                break;

            case Stage::awaitingLayer:
                if (! layerOfTakePublished (store, s.takeGeneration))
                    break;
                s.measureFrom = position + settleSamples;
                s.stage = Stage::measuring;
                break;

            case Stage::measuring:
                if (position < s.measureFrom + takeSamples)
                    break;
                ++s.takesHeard;
                if (s.takesRecorded == takesPerTape)
                {
                    s.stage = Stage::done;
                    break;
                }
                recorder.clearTape (tape, here(), TapeRecorder::ClearTiming::now);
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

    std::array<TapeScript, activeTapes> scripts {};
};

TEST (TapeThreads, EveryTakeAndClearOfTheAudioThreadLandsInTheLoopWhileTheWorkerServesIt)
{
    const auto reaper = MemoryReaper::acquire(); // retired audio goes through its thread, as in the plug-in
    WorkerRig rig;
    TakesAndClears audio (rig);

    const auto blocks = runThreads (rig, audio, []
                                    { return platform::nowMs(); });

    ASSERT_GE (blocks, 0) << "the worker stopped making passes";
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

//==============================================================================
/** The script of the overdubs, the paste and the trimming, which only the audio thread runs.
    The overdub tape records a take and, from a pass of its loop on, overdubs one pass with the
    input gain up at feedback 1 and the next at feedback 0.5, then plays one pass that is checked.
    The paste source records a take that is pasted onto the empty target once its layer plays;
    the target's first pass from its new loop is checked. Meanwhile every loop's write head fills
    its history, which the process's small budget has the worker trim. */
class OverdubsPastesAndTrims final : public AudioSide
{
public:
    enum class Stage
    {
        waitingToStart,
        recording,
        awaitingLayer,
        awaitingLoopStart,
        overdubbing,
        overdubbingWithFeedback,
        pasting,
        awaitingAnswer,
        measuring,
        done
    };

    struct Script
    {
        Stage stage = Stage::waitingToStart;
        std::int64_t startAt = 0;
        std::int64_t takeStart = 0;
        std::int32_t takeGeneration = 0;
        std::int64_t overdubStart = 0; // a loop pass's first sample
        std::int64_t measureFrom = 0;
        std::int64_t changeSequence = 0;
        int refusedRequests = 0;
        int wrongTakeLengths = 0;
        std::int64_t samplesChecked = 0;
        float worstError = 0.0f;
    };

    explicit OverdubsPastesAndTrims (WorkerRig& workerRig)
        : AudioSide (workerRig)
    {
        overdub.startAt = startSpacing;
        source.startAt = 2 * startSpacing;
    }

    [[nodiscard]] const Script& overdubScript() const { return overdub; }
    [[nodiscard]] const Script& sourceScript() const { return source; }

    /** Any thread: the audio time of the last block's start, in ms. */
    [[nodiscard]] double playedMs() const { return playedMilliseconds.load (std::memory_order_relaxed); }

    /** The loop the overdub tape should hold at loop sample i: the take, both overdubbed passes'
        input at the gain, and the second pass's feedback applied to what the first left. */
    [[nodiscard]] float overdubbedLoopAt (std::int64_t i) const
    {
        const auto take = inputAt (overdub.takeStart + i);
        const auto first = overdubGain * inputAt (overdub.overdubStart + i);
        const auto second = overdubGain * inputAt (overdub.overdubStart + takeSamples + i);
        return overdubFeedback * (take + first) + second;
    }

    /** Whether loop sample i lies outside the take's fades and the passes' gain ramps. */
    [[nodiscard]] static bool isChecked (std::int64_t i) { return i >= rampedSamples && i < takeSamples - rampedSamples; }

private:
    bool advanceScript() override
    {
        playedMilliseconds.store (1000.0 * static_cast<double> (position) / rate, std::memory_order_relaxed);
        const bool overdubRuns = advanceOverdub();
        const bool pasteRuns = advancePaste();
        return overdubRuns || pasteRuns;
    }

    void hear (int tape, std::int64_t p, float out) override
    {
        if (tape == overdubTape)
            measure (overdub, p, out, [this] (std::int64_t i)
                     { return overdubbedLoopAt (i); });
        else if (tape == pasteTarget)
            measure (source, p, out, [this] (std::int64_t i)
                     { return inputAt (source.takeStart + i); });
    }

    /** The stages every take goes through; true once its layer plays. */
    bool recordTake (int tape, Script& s)
    {
        auto& store = rig.store (tape);
        switch (s.stage)
        {
            case Stage::waitingToStart:
            case Stage::recording:
                startOrStopTake (tape, s);
                break;

            case Stage::awaitingLayer:
                return layerOfTakePublished (store, s.takeGeneration);

            default:
                return true;
        }
        return false;
    }

    bool advanceOverdub()
    {
        auto& s = overdub;
        auto& record = rig.tape (overdubTape);
        switch (s.stage)
        {
            case Stage::waitingToStart:
            case Stage::recording:
            case Stage::awaitingLayer:
                if (! recordTake (overdubTape, s))
                    break;
                s.overdubStart = position + settleSamples; // the earliest start
                s.stage = Stage::awaitingLoopStart;
                break;

            case Stage::awaitingLoopStart:
                // Blocks start on the loop's start: the passes line up with the loop.
                if (position < s.overdubStart || (position - s.takeStart) % takeSamples != 0)
                    break;
                // What the timer does once the take's values are in the parameters, with the
                // input gain up: the tape's own gains take over from the take's.
                record.controls.outputVolume.store (1.0f);
                record.controls.feedback.store (1.0f);
                record.controls.inputVolume.store (overdubGain);
                rig.store (overdubTape).playback.takeOverride.on = false;
                s.overdubStart = position;
                s.stage = Stage::overdubbing;
                break;

            case Stage::overdubbing:
                if (position < s.overdubStart + takeSamples)
                    break;
                record.controls.feedback.store (overdubFeedback);
                s.stage = Stage::overdubbingWithFeedback;
                break;

            case Stage::overdubbingWithFeedback:
                if (position < s.overdubStart + 2 * takeSamples)
                    break;
                record.controls.inputVolume.store (0.0f);
                record.controls.feedback.store (1.0f);
                s.measureFrom = position + settleSamples;
                s.stage = Stage::measuring;
                break;

            case Stage::measuring:
                if (position >= s.measureFrom + takeSamples)
                    s.stage = Stage::done;
                break;

            case Stage::done:
                return false;

            default:
                break;
        }
        return true;
    }

    bool advancePaste()
    {
        auto& s = source;
        auto& target = rig.tape (pasteTarget);
        switch (s.stage)
        {
            case Stage::waitingToStart:
            case Stage::recording:
            case Stage::awaitingLayer:
                if (recordTake (pasteSource, s))
                    s.stage = Stage::pasting;
                break;

            case Stage::pasting:
            {
                // As the command layer pastes onto an empty tape: the target takes the gains
                // without a ramp, then the change word names the source.
                target.controls.inputVolume.store (0.0f);
                target.controls.feedback.store (1.0f);
                target.controls.outputVolume.store (1.0f);
                target.controls.snapGains.store (true);
                s.changeSequence = rig.postChange (pasteTarget, pasteSource, WorkerRig::repeat);
                s.stage = Stage::awaitingAnswer;
                break;
            }

            case Stage::awaitingAnswer:
                // The worker answers sequence × 2, plus 1 when it carried the paste out; the
                // target's feedback then makes it a loop.
                if ((std::int64_t) (target.worker.changeAck.load() >> 1) < s.changeSequence)
                    break;
                recorder.setState (pasteTarget, TapeState::loop, TapeRecorder::Reason::feedbackRule, beatOf (position));
                s.measureFrom = position + settleSamples;
                s.stage = Stage::measuring;
                break;

            case Stage::measuring:
                if (position >= s.measureFrom + takeSamples)
                    s.stage = Stage::done;
                break;

            case Stage::done:
                return false;

            default:
                break;
        }
        return true;
    }

    /** Compares one pass of a loop with what it should hold, where nothing fades or ramps. */
    template <typename Expected>
    static void measure (Script& s, std::int64_t p, float out, Expected expected)
    {
        if (s.stage != Stage::measuring || p < s.measureFrom || p >= s.measureFrom + takeSamples)
            return;
        const auto inLoop = (p - s.takeStart) % takeSamples;
        if (! isChecked (inLoop))
            return;
        s.worstError = std::max (s.worstError, std::abs (out - expected (inLoop)));
        ++s.samplesChecked;
    }

    Script overdub;
    Script source;
    std::atomic<double> playedMilliseconds { 0.0 }; // audio thread writes, the worker's passes read
};

/** Sets the process-wide history budget for a test and puts it back afterwards. */
class ScopedBudget
{
public:
    explicit ScopedBudget (std::int64_t megabytes)
        : saved (MemoryBudget::budgetBytes())
    {
        MemoryBudget::setBudgetMegabytes (megabytes);
        MemoryBudget::exchangeLastTrimRequestMs (-1.0e9); // no earlier request holds the first one back
    }

    ~ScopedBudget() { MemoryBudget::setBudgetMegabytes (saved / MemoryBudget::bytesPerMegabyte); }

    ScopedBudget (const ScopedBudget&) = delete;
    ScopedBudget& operator= (const ScopedBudget&) = delete;

private:
    std::int64_t saved;
};

TEST (TapeThreads, OverdubsAPasteAndTrimmingLandWhileTheAudioThreadPlaysTheLoops)
{
    const auto reaper = MemoryReaper::acquire();
    const ScopedBudget budget (budgetMegabytes);
    WorkerRig rig;
    OverdubsPastesAndTrims audio (rig);

    // Trim requests are spaced in time: on the audio's clock rather than the wall's, the worker
    // trims at the same places in the audio however fast this machine runs the passes.
    const auto blocks = runThreads (rig, audio, [&audio]
                                    { return audio.playedMs(); });

    ASSERT_GE (blocks, 0) << "the worker stopped making passes";
    ASSERT_LT (blocks, blockLimit) << "the scripts did not finish";

    {
        SCOPED_TRACE ("overdubs");
        const auto& script = audio.overdubScript();
        EXPECT_EQ (script.refusedRequests, 0);
        EXPECT_EQ (script.wrongTakeLengths, 0);
        EXPECT_EQ (script.samplesChecked, checkedPerPass);
        EXPECT_LT (script.worstError, worstAllowedError) << "the pass after the overdubs played them";

        auto& store = rig.store (overdubTape);
        ASSERT_EQ (store.layers.size(), 1u) << "the overdubs went into the take's layer";
        const auto& layer = *store.layers.front();
        ASSERT_EQ (layer.length, takeSamples);
        float worst = 0.0f, worstFromTake = 0.0f;
        for (auto i = rampedSamples; i < takeSamples - rampedSamples; i += 997) // a prime stride: samples all over the loop
        {
            worst = std::max (worst, std::abs (layer.audio->left[(std::uint64_t) i] - audio.overdubbedLoopAt (i)));
            worstFromTake = std::max (worstFromTake, std::abs (layer.audio->left[(std::uint64_t) i] - inputAt (script.takeStart + i)));
        }
        EXPECT_LT (worst, worstAllowedError) << "the layer holds the take, both overdubs and the feedback";
        EXPECT_GT (worstFromTake, 100.0f * worstAllowedError) << "the layer is no longer the take alone";
        EXPECT_EQ (store.inputRing.overflowCount(), 0u);
    }

    {
        SCOPED_TRACE ("paste");
        const auto& script = audio.sourceScript();
        EXPECT_EQ (script.refusedRequests, 0);
        EXPECT_EQ (script.wrongTakeLengths, 0);
        EXPECT_EQ (rig.tape (pasteTarget).worker.changeAck.load(), (std::uint64_t) script.changeSequence * 2 + 1) << "carried out";
        EXPECT_EQ (script.samplesChecked, checkedPerPass);
        EXPECT_LT (script.worstError, worstAllowedError) << "the target played the source's loop";

        auto& from = rig.store (pasteSource);
        auto& onto = rig.store (pasteTarget);
        ASSERT_EQ (from.layers.size(), 1u) << "a paste leaves its source as it was";
        ASSERT_EQ (onto.layers.size(), 1u);
        EXPECT_DOUBLE_EQ (onto.lengthBeats, takeBeats);
        EXPECT_DOUBLE_EQ (onto.loopStartBeat, from.loopStartBeat);
        EXPECT_DOUBLE_EQ (rig.tape (pasteTarget).controls.lengthBeats.load(), takeBeats);
        const auto& pasted = *onto.layers.front();
        const auto& original = *from.layers.front();
        ASSERT_EQ (pasted.length, original.length);
        float worst = 0.0f;
        for (std::int64_t i = 0; i < pasted.length; ++i)
            worst = std::max (worst, std::abs (pasted.audio->left[(std::uint64_t) i] - original.audio->left[(std::uint64_t) i]));
        EXPECT_LT (worst, 1.0e-6f) << "the target holds the source's loop";
        EXPECT_EQ (onto.inputRing.overflowCount(), 0u);
    }

    {
        SCOPED_TRACE ("trimming");
        // Far over the budget, every loop's history is trimmed back to what trimming keeps
        // (the loop and 1.25 s) plus what its head wrote since its last trim.
        for (const int tape : { overdubTape, pasteSource, pasteTarget })
        {
            for (const auto& layer : rig.store (tape).layers)
            {
                const auto held = static_cast<std::int64_t> (layer->history.allocatedBlocks()) * LayerHistory::blockFrames;
                EXPECT_LE (held, protectedFrames + trimSlackBlocks * LayerHistory::blockFrames) << "tape " << tape;
            }
        }
        for (const int tape : { overdubTape, pasteSource })
            EXPECT_GT (rig.store (tape).layers.front()->history.trimMark(), 0) << "tape " << tape << " gave up its oldest history";
        EXPECT_GT (MemoryBudget::bytesInUse(), MemoryBudget::budgetBytes()) << "the loops' kept history alone is over the budget";
    }
}
} // namespace
} // namespace zarn
