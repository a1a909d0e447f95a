/*
 * Tests the processor's timer tick against the shared state of the host parameters, the tapes, the
 * model and the worker. A host pulse only sets a pending action, and the tick consumes it. The
 * tick writes take results into the host parameters before it sets the flag the audio thread
 * reads. It finishes a pending move according to the worker's acknowledgement, and it removes a
 * tape only once the tape's event queue is empty. The later tests step the framework's real
 * message loop, and LiveHost runs audio blocks on a thread of their own, so the ticks come from
 * the real timer and worker.
 */
#include "core/TapeRequest.h"
#include "params/ParameterWrites.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace juce::detail
{
// The framework's own step of its message loop (what runDispatchLoop runs), which the tests use
// to run the processor's real timer without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
// Reads the parameter in its own units, through the parameter's own conversion from 0..1, so it
// can be compared with the take values stored in plain units.
float plain (KorvalAudioProcessor& processor, int tape, const char* name)
{
    auto* p = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tape, name));
    return p->convertFrom0to1 (p->getValue());
}

// Presses the action like a host button, going to 1 and then back to 0. It does not tick the timer
// itself, so the pulse stays pending until a test calls timerTick.
void hostPulse (KorvalAudioProcessor& processor, int tape, const char* action)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tape, action));
    parameter->setValueNotifyingHost (1.0f);
    parameter->setValueNotifyingHost (0.0f);
}

TEST (ProcessorTimer, AnArmPulseOnATapeOffTheGridIsTakenAndDropped)
{
    KorvalAudioProcessor processor;
    auto& tape = processor.getTapes()[1];
    tape.controls.present.store (true); // present, but in no cell of the grid
    // Tempo is marked as known for both pulses, so the grid cell is the only thing that differs
    // between them.
    processor.getGlobalControls().tempoKnown.store (true);

    hostPulse (processor, 1, "arm");
    // Slot 0 of tape 1's actions is the one the arm pulse fills; the tick must empty it whether or
    // not it acts on it.
    ASSERT_TRUE (processor.getTapeActions()[1][0].pending.load());
    processor.timerTick();

    EXPECT_FALSE (processor.getTapeActions()[1][0].pending.load()) << "the pulse is used up";
    EXPECT_EQ (tape.request.load(), 0) << "and nothing came of it";
    EXPECT_FALSE (processor.getTransport().state.playing.load());

    // The same pulse on a tape with a cell arms it.
    processor.getModel().grid.cell (0, 1) = 1;
    hostPulse (processor, 1, "arm");
    processor.timerTick();
    EXPECT_EQ (TapeRequest::codeIn (tape.request.load()), TapeRequest::Code::start);
}

/** Records a flag's value each time a parameter changes. */
class FlagAtChange final : public juce::AudioProcessorParameter::Listener
{
public:
    // Registers itself in the constructor and unregisters in the destructor, so it must not
    // outlive the parameter. The flag is held by reference and read live.
    FlagAtChange (juce::AudioProcessorParameter& p, const std::atomic<bool>& f) : parameter (p), flag (f)
    {
        parameter.addListener (this);
    }
    ~FlagAtChange() override { parameter.removeListener (this); }

    // Reads the flag inside the change callback, so seen records the flag's state at the very
    // moment each host parameter changed.
    void parameterValueChanged (int, float) override { seen.push_back (flag.load()); }
    void parameterGestureChanged (int, bool) override {}

    std::vector<bool> seen;

private:
    juce::AudioProcessorParameter& parameter;
    const std::atomic<bool>& flag;
};

TEST (ProcessorTimer, TakeResultsReachTheHostBeforeTheAudioThreadIsToldSo)
{
    KorvalAudioProcessor processor;
    auto& take = processor.getTapes()[0].take;
    take.takeLengthBeats.store (12.0);
    take.takeInputVolume.store (0.0f);
    take.takeFeedback.store (0.8f);
    take.takeOutputVolume.store (0.6f);
    setTapeParameterValue (processor.getParameterState(), 0, "phaseOffset", 0.2f);
    // Starts the flag as false, so a listener that fires after the flag was set would record true.
    take.takeParamsPublished.store (false);
    take.takeReady.store (true);

    auto* length = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "lengthBeats"));
    auto* output = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "outputVolume"));
    FlagAtChange atLength (*length, take.takeParamsPublished);
    FlagAtChange atOutput (*output, take.takeParamsPublished);

    processor.timerTick();

    EXPECT_EQ (plain (processor, 0, "lengthBeats"), 12.0f);
    EXPECT_EQ (plain (processor, 0, "inputVolume"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, 0, "feedback"), 0.8f);
    EXPECT_FLOAT_EQ (plain (processor, 0, "outputVolume"), 0.6f);
    // The tick replaces the host's phaseOffset of 0.2 with 0.5.
    EXPECT_FLOAT_EQ (plain (processor, 0, "phaseOffset"), 0.5f);
    // A single false means this parameter changed exactly once, and that it changed before
    // takeParamsPublished became true.
    EXPECT_EQ (atLength.seen, std::vector<bool> { false });
    EXPECT_EQ (atOutput.seen, std::vector<bool> { false });
    EXPECT_TRUE (take.takeParamsPublished.load()) << "set once the values are in the host parameters";
    EXPECT_FALSE (take.takeReady.load());
}

// The name becomes the test suffix, carriedOut picks the low bit of the acknowledgement, and
// sourceCleared is the outcome to expect.
struct MoveCase
{
    const char* name;
    bool carriedOut;
    bool sourceCleared;
};

class MoveCompletion : public testing::TestWithParam<MoveCase>
{
};

TEST_P (MoveCompletion, ClearsTheSourceOnlyWhenTheWorkerCarriedItOut)
{
    KorvalAudioProcessor processor;
    auto& model = processor.getModel();
    for (int t = 0; t < 2; ++t)
    {
        // Tape 0 goes in cell (0,0) and tape 1 in cell (0,1), both present and looping, so the
        // move from 0 and the paste onto 1 are both accepted.
        model.grid.cell (0, t) = t;
        processor.getTapes()[(std::size_t) t].controls.present.store (true);
        processor.getTapes()[(std::size_t) t].audio.state.store (TapeState::loop);
    }

    auto& router = processor.getActionRouter();
    LoopCommand move;
    move.type = LoopCommand::Type::move;
    move.tapeNumber = 0;
    ASSERT_EQ (router.applyLoopCommand (move), CommandResult::done);
    LoopCommand paste;
    paste.type = LoopCommand::Type::paste;
    paste.tapeNumber = 1;
    ASSERT_EQ (router.applyLoopCommand (paste), CommandResult::done);
    // A copy, because the tick may reset the entry; its sequence is compared after the unanswered
    // tick.
    const auto pending = model.pendingMoves[1];
    ASSERT_EQ (pending.source, 0);

    // Not answered yet: the move waits.
    processor.timerTick();
    EXPECT_EQ (model.pendingMoves[1].sequence, pending.sequence);

    auto& ack = processor.getTapes()[1].worker.changeAck;
    // The acknowledgement packs the sequence times two plus one bit for carried out. For sequence
    // 3, that is 7 when carried out and 6 when refused. Both answers end the move, but only 7
    // should leave a clear request on tape 0.
    ack.store ((std::uint64_t) pending.sequence * 2 + (GetParam().carriedOut ? 1u : 0u));
    processor.timerTick();

    EXPECT_EQ (model.pendingMoves[1].source, -1) << GetParam().name;
    EXPECT_EQ (model.pendingMoves[1].sequence, 0);
    const auto sourceRequest = TapeRequest::codeIn (processor.getTapes()[0].request.load());
    EXPECT_EQ (sourceRequest == TapeRequest::Code::clear, GetParam().sourceCleared) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P (WorkerAnswers, MoveCompletion,
                          testing::Values (MoveCase { "carriedOut", true, true }, MoveCase { "refused", false, false }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

TEST (ProcessorTimer, ARemovedTapeStaysPresentUntilTheWorkerHasReadItsLastEvent)
{
    KorvalAudioProcessor processor;
    auto& tape = processor.getTapes()[2];
    tape.controls.present.store (true);
    // The clear puts an event into tape 2's control queue, and that event holds the removal back.
    processor.resetTape (2); // the window clears a tape before it removes it
    // One bit per tape: 1 << 2 = 4 marks tape 2.
    processor.getModel().pendingRemoval.store (1u << 2);

    processor.timerTick();
    EXPECT_TRUE (tape.controls.present.load()) << "the clear is still waiting for the worker";

    TapeEvent event;
    // Popping every event here plays the worker's part of reading the queue to its end.
    while (tape.controlEvents.tryPop (event))
    {
    }
    processor.timerTick();
    EXPECT_FALSE (tape.controls.present.load());
    EXPECT_EQ (processor.getModel().pendingRemoval.load(), 0);
}

//==============================================================================
/** Runs the message loop until the condition holds; false if it never did within a bound
    far beyond what it needs (this measures nothing: it only keeps a broken build from
    hanging). */
bool runMessagesUntil (const std::function<bool()>& condition)
{
    // Each pass sleeps at least 1 ms, so giving up takes at least 20 seconds.
    constexpr int largestPasses = 20000;
    for (int pass = 0; pass < largestPasses; ++pass)
    {
        if (condition())
            return true;
        // With true the call returns at once on an empty queue, so the loop goes back to polling
        // the condition.
        juce::detail::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    // One last check after the final dispatched message.
    return condition();
}

TEST (ProcessorTimer, TicksComeFromTheTimerWithoutAWorkerAndFromTheWorkersPassWhileItRuns)
{
    KorvalAudioProcessor processor;
    const auto ticksAfter = [&] (int more)
    {
        // The target is relative to the count at call time, so ticks from earlier phases do not
        // count toward it.
        const auto target = processor.ticksRun() + (std::uint64_t) more;
        return runMessagesUntil ([&]
                                 { return processor.ticksRun() >= target; });
    };

    ASSERT_FALSE (processor.getWorker().isThreadRunning());
    EXPECT_TRUE (ticksAfter (3));

    // The timer stops bringing ticks once it sees the worker: only its passes keep them coming.
    processor.prepareToPlay (48000.0, 480);
    ASSERT_TRUE (processor.getWorker().isThreadRunning());
    // The target adds workerTickCheckMs / timerPeriodMs, the number of timer periods in one check
    // interval, to the usual three ticks.
    EXPECT_TRUE (ticksAfter (3 + KorvalAudioProcessor::workerTickCheckMs / KorvalAudioProcessor::timerPeriodMs));

    processor.releaseResources();
    ASSERT_FALSE (processor.getWorker().isThreadRunning());
    // Once the worker has stopped, the timer has to bring ticks again on its own.
    EXPECT_TRUE (ticksAfter (3));
}

/** The processor as a host runs it: audio blocks on a thread of their own, the real 33 ms
    timer on the message thread, host parameter changes from the message thread. */
class LiveHost
{
public:
    static constexpr int blockSize = 480;

    LiveHost()
    {
        processor.setPlayHead (&host);
        // Prepared before the audio thread starts, so the first processBlock sees a prepared
        // processor.
        processor.prepareToPlay (host.sampleRate, blockSize);
        audio = std::thread ([this]
                             { play(); });
    }

    ~LiveHost()
    {
        // Stops and joins the audio thread before releasing, so no block runs on a released
        // processor.
        running.store (false);
        audio.join();
        processor.releaseResources();
    }

    bool runMessagesUntil (const std::function<bool()>& condition) { return ::runMessagesUntil (condition); }

    TapeState state (int tape) { return processor.getTapes()[(std::size_t) tape].audio.state.load(); }

    HostPlayHead host;
    KorvalAudioProcessor processor;

private:
    void play()
    {
        // The buffer has every output channel, but only the first two are filled, each with a
        // constant 0.25 in every block.
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.25f, blockSize);
            processor.processBlock (buffer, midi);
            // Advances the playhead's clock by one block after each block, as a host would.
            host.timeInSamples += blockSize;
            // Ten times faster than real time is still a steady host.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    // Read by the audio thread and cleared by the destructor.
    std::atomic<bool> running { true };
    std::thread audio;
};

TEST (ProcessorTimer, HostPulsesArmStopAndClearATapeWhileTheTimerRunsForReal)
{
    LiveHost live;
    auto& processor = live.processor;
    // Tape 0 is present in a fresh processor, and the test relies on that.
    ASSERT_TRUE (processor.getTapes()[0].controls.present.load());

    hostPulse (processor, 0, "arm");
    ASSERT_TRUE (live.runMessagesUntil ([&]
                                        { return live.state (0) == TapeState::recording; }));

    hostPulse (processor, 0, "stop");
    ASSERT_TRUE (live.runMessagesUntil ([&]
                                        { return live.state (0) == TapeState::loop; }));

    // The take's values come back through the host parameters.
    auto& take = processor.getTapes()[0].take;
    // Waits until either the take has been published or it is no longer marked ready.
    ASSERT_TRUE (live.runMessagesUntil ([&]
                                        { return take.takeParamsPublished.load() || ! take.takeReady.load(); }));
    // Exact equality is polled through the message loop, so the test waits until the host
    // parameter holds the take's length.
    ASSERT_TRUE (live.runMessagesUntil ([&]
                                        { return juce::exactlyEqual (plain (processor, 0, "lengthBeats"), (float) take.takeLengthBeats.load()); }));
    EXPECT_FLOAT_EQ (plain (processor, 0, "feedback"), take.takeFeedback.load());
    EXPECT_FLOAT_EQ (plain (processor, 0, "outputVolume"), take.takeOutputVolume.load());
    EXPECT_FLOAT_EQ (plain (processor, 0, "inputVolume"), take.takeInputVolume.load());
    // The take length also reaches the tape's own controls, not just the host parameter.
    EXPECT_EQ (processor.getTapes()[0].controls.lengthBeats.load(), take.takeLengthBeats.load());

    hostPulse (processor, 0, "clear");
    ASSERT_TRUE (live.runMessagesUntil ([&]
                                        { return live.state (0) == TapeState::empty; }));
    // After the clear, both parameters read exactly zero in plain units.
    EXPECT_EQ (plain (processor, 0, "feedback"), 0.0f);
    EXPECT_EQ (plain (processor, 0, "outputVolume"), 0.0f);
}
} // namespace
