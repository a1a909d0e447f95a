/*
 * Drives the plugin processor block by block from a scripted host play head and checks that
 * starts, stops, captures, threshold starts and recording-buffer changes land on the expected
 * samples and states. Rig owns the host, the processor and one buffer. Tests move the host with
 * runToBeat or runBlock and send requests in one of three ways: host parameter pulses, posted
 * request words, or the schedule queue. They then read the tape's atomic state, the recorder's
 * entry, the tape's event ring and the diagnostic trace. lastStateChangeInto reads the trace, so
 * tests that use it enable tracing before building the Rig.
 */
#include "core/DiagnosticTrace.h"
#include "core/TapeRequest.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/HostParameters.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{

/** The processor driven block by block from a steady host, with a constant input. */
class Rig
{
public:
    Rig (double sampleRate, int blockSize) : block (blockSize)
    {
        host.sampleRate = sampleRate;
        // host is declared before processor, so it is built first and destroyed last, and the play
        // head pointer stays valid for the processor's whole life.
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        // These tests read the takes the recorder hands on from the worker's own ring: the
        // worker must not take them first.
        processor.getWorker().stop();
        // runBlock writes channels 0 and 1, so the processor must have at least two output
        // channels.
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
    }

    ~Rig() { processor.releaseResources(); }

    // Rounds beats to the nearest sample at the host's current tempo and rate. For example, at 120
    // BPM and 48 kHz, beat 4 is llround(4 * 0.5 * 48000) = 96000.
    [[nodiscard]] std::int64_t sampleOfBeat (double beat) const { return std::llround (beat * 60.0 / host.bpm * host.sampleRate); }

    /** Runs whole blocks until the host stands at or past the sample of beat. */
    void runToBeat (double beat)
    {
        // Time moves only in whole blocks, so the host can overshoot the target by up to block - 1
        // samples. This needs a playing host, because a stopped host never advances and the loop
        // would not end.
        const auto target = sampleOfBeat (beat);
        while (host.timeInSamples < target)
            runBlock();
    }

    void runBlock()
    {
        // Every channel is cleared, then the first two get the same constant level, so the input
        // is a steady value on both sides.
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), inputLevel, block);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        // A stopped host keeps its position, so repeated stopped blocks all see the same sample.
        if (host.playing)
            host.timeInSamples += block;
    }

    /** A host pulse of a tape's momentary parameter, taken by the next timer tick. */
    void pulse (int tape, const char* action) { hostparameters::pulse (processor, tape, action); }

    // Bypasses the parameter and timer path; the word goes straight to the processor's request
    // handling for that tape.
    void post (int tape, std::int32_t word) { processor.postTapeRequest (tape, word); }

    // Reads the audio side's atomic state, which is what the tests treat as the tape's visible
    // state.
    [[nodiscard]] TapeState state (int tape) { return processor.getTapes()[(std::size_t) tape].audio.state.load(); }

    /** The take the worker was handed, if any. */
    std::optional<TapeEvent> takeEvent (int tape)
    {
        TapeEvent event;
        auto& ring = processor.getTapes()[(std::size_t) tape].events;
        // Every event before the first takeCompleted is popped and dropped, so a second call only
        // sees events that came after the take it already returned.
        while (ring.tryPop (event))
            if (event.kind == TapeEvent::Kind::takeCompleted)
                return event;
        return std::nullopt;
    }

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    // Tests may change this between blocks; a larger value needs the buffer resized first, because
    // runBlock writes block samples.
    int block;
    float inputLevel = 0.25f;
};

/** The position of the last trace record of a tape's change into a state. */
std::optional<std::int64_t> lastStateChangeInto (int tape, TapeState state)
{
    // Walks back from the newest record over at most capacity records, the most the trace holds.
    // With no records, n starts at -1 and the loop does not run.
    const auto& trace = zarn::DiagnosticTrace::instance();
    const auto count = trace.writeCount();
    for (auto n = count - 1; n >= std::max<std::int64_t> (0, count - zarn::DiagnosticTrace::capacity); --n)
    {
        const auto record = trace.recordAt (n);
        // A match needs three things: the state-change code, the tape in index, and the new
        // state's integer value in values[1]. The returned position is the sample of the change.
        if (record.code == zarn::codeOf (zarn::TraceEvent::tapeStateChanged) && record.index == tape
            && (int) record.values[1] == (int) static_cast<std::int32_t> (state))
            return record.position;
    }
    return std::nullopt;
}

struct BlockCase
{
    double sampleRate;
    int blockSize;
};

class SampleExactTakes : public testing::TestWithParam<BlockCase>
{
protected:
    // Tracing is switched on before each case so lastStateChangeInto has records to search.
    void SetUp() override { zarn::DiagnosticTrace::instance().setEnabled (true); }
};

TEST_P (SampleExactTakes, AFourBarTakeStartsOnBeatFourAndEndsOnBeatTwenty)
{
    Rig rig (GetParam().sampleRate, GetParam().blockSize);

    // Arming just before beat 4 makes the start round to beat 4, not to the next bar.
    rig.runToBeat (3.9);
    rig.pulse (0, "arm");
    rig.runToBeat (5.0);
    ASSERT_EQ (rig.state (0), TapeState::recording);
    EXPECT_EQ (rig.processor.getTapeEngine().getRecorder().entry (0).takeStartSample, rig.sampleOfBeat (4.0))
        << "the start is rounded to the beat and cut from the input at its sample";

    // The stop is pulsed a tenth of a beat before beat 20, so its bar line is beat 20 and the take
    // is 16 beats long.
    rig.runToBeat (19.9);
    rig.pulse (0, "stop");
    rig.runBlock();
    // With large blocks, the block after the pulse can already pass beat 20 and complete the take,
    // so the closing state is only checked while the host has not passed that sample.
    if (rig.host.timeInSamples <= rig.sampleOfBeat (20.0))
    {
        EXPECT_EQ (rig.state (0), TapeState::closing) << "the stop waits for its bar line";
    }
    rig.runToBeat (20.5);

    ASSERT_EQ (rig.state (0), TapeState::loop);
    EXPECT_EQ (lastStateChangeInto (0, TapeState::loop), rig.sampleOfBeat (20.0)) << "completed on the sample of beat 20";
    const auto take = rig.takeEvent (0);
    ASSERT_TRUE (take.has_value());
    EXPECT_EQ (take->takeStart, rig.sampleOfBeat (4.0));
    // At 120 BPM and 48 kHz this would be 16 * 24000 = 384000 samples.
    EXPECT_EQ (take->lengthSamples, rig.sampleOfBeat (16.0));

    // The timer hands the take's values to the host: a 16-beat loop that plays.
    rig.processor.timerTick();
    auto& parameters = rig.processor.getParameterState();
    auto plain = [&] (const char* name)
    {
        auto* p = parameters.getParameter (KorvalParameters::tapeParameterId (0, name));
        // The host parameter holds a normalised value; converting it back gives the plain value to
        // compare.
        return p->convertFrom0to1 (p->getValue());
    };
    EXPECT_FLOAT_EQ (plain ("lengthBeats"), 16.0f);
    EXPECT_FLOAT_EQ (plain ("feedback"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("outputVolume"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("inputVolume"), 0.0f);
}

TEST_P (SampleExactTakes, AStopNineTenthsOfABeatInMakesAOneBeatLoop)
{
    Rig rig (GetParam().sampleRate, GetParam().blockSize);
    // Posting at 3.95 puts the start on beat 4, like an arm pulse just before the line.
    rig.runToBeat (3.95);
    rig.post (0, TapeRequest::make (TapeRequest::Code::start));
    rig.runToBeat (4.9);
    // The stop comes 0.9 beat into the take. The test expects it to round up to beat 5, giving a
    // one-beat loop, not down to an empty take.
    rig.post (0, TapeRequest::make (TapeRequest::Code::stop));
    rig.runToBeat (5.5);

    ASSERT_EQ (rig.state (0), TapeState::loop);
    EXPECT_EQ (lastStateChangeInto (0, TapeState::loop), rig.sampleOfBeat (5.0));
    const auto take = rig.takeEvent (0);
    ASSERT_TRUE (take.has_value());
    EXPECT_EQ (take->takeStart, rig.sampleOfBeat (4.0));
    EXPECT_EQ (take->lengthSamples, rig.sampleOfBeat (1.0));
}

TEST_P (SampleExactTakes, ACaptureRoundsToTheNearestLine)
{
    Rig rig (GetParam().sampleRate, GetParam().blockSize);
    rig.runToBeat (7.6);
    rig.post (0, TapeRequest::make (TapeRequest::Code::capture));
    // One block after the capture at beat 7.6, the nearest line (beat 8) still lies ahead, so the
    // tape waits in closing.
    rig.runBlock();
    EXPECT_EQ (rig.state (0), TapeState::closing) << "the nearest line, beat 8, lies ahead";
    rig.runToBeat (8.5);

    ASSERT_EQ (rig.state (0), TapeState::loop);
    EXPECT_EQ (lastStateChangeInto (0, TapeState::loop), rig.sampleOfBeat (8.0));
    const auto take = rig.takeEvent (0);
    ASSERT_TRUE (take.has_value());
    // A capture keeps the input already recorded. It reaches back from the line at beat 8 to beat
    // 4.
    EXPECT_EQ (take->takeStart, rig.sampleOfBeat (4.0)) << "the tape's 4 beats before the line";
    EXPECT_EQ (take->lengthSamples, rig.sampleOfBeat (4.0));
}

TEST_P (SampleExactTakes, AQueuedStartRunsOnTheSampleOfTheNextBarAndADuplicateReplacesIt)
{
    Rig rig (GetParam().sampleRate, GetParam().blockSize);
    rig.runToBeat (1.3);

    // Both pushes carry the same command on a one-bar grid; only requestId differs, so the
    // acknowledgements can be told apart.
    QueuedCommand start;
    start.kind = QueuedCommand::Kind::tapeCommand;
    start.type = (std::uint8_t) TapeCommand::startRecord;
    start.tape = 0;
    start.request = TapeRequest::make (TapeRequest::Code::start);
    start.gridBars = 1.0;
    start.requestId = 1;
    auto& schedule = rig.processor.getTapeEngine().getSchedule();
    // The queue must have room for both pushes; the second is the duplicate that replaces the
    // first.
    ASSERT_TRUE (schedule.queue().tryPush (start));
    start.requestId = 2;
    ASSERT_TRUE (schedule.queue().tryPush (start));

    rig.runToBeat (4.5);
    ASSERT_EQ (rig.state (0), TapeState::recording);
    EXPECT_EQ (lastStateChangeInto (0, TapeState::recording), rig.sampleOfBeat (4.0));
    EXPECT_EQ (rig.processor.getTapeEngine().getRecorder().entry (0).takeStartSample, rig.sampleOfBeat (4.0));

    CommandAck first, second;
    // Acknowledgements are expected in push order: the replaced command first, as refused, then
    // the one that ran.
    ASSERT_TRUE (schedule.acknowledgements().tryPop (first));
    ASSERT_TRUE (schedule.acknowledgements().tryPop (second));
    EXPECT_EQ (first.command.requestId, 1);
    EXPECT_EQ (first.result, AckResult::refused) << "replaced by the duplicate";
    EXPECT_EQ (second.command.requestId, 2);
    EXPECT_EQ (second.result, AckResult::done);
}

// Covers single-sample blocks, a block size that is not a power of two, and one larger than many
// beats' worth of boundaries, plus a second sample rate. Cases are named like 48000_511.
INSTANTIATE_TEST_SUITE_P (BlockSizes, SampleExactTakes,
                          testing::Values (BlockCase { 48000.0, 1 }, BlockCase { 48000.0, 64 }, BlockCase { 48000.0, 511 },
                                           BlockCase { 48000.0, 4096 }, BlockCase { 44100.0, 511 }),
                          [] (const auto& testInfo)
                          { return std::to_string ((int) testInfo.param.sampleRate) + "_" + std::to_string (testInfo.param.blockSize); });

TEST (ThresholdStart, RoundsToTheBeatAndKeepsTheInputBeforeTheCrossing)
{
    zarn::DiagnosticTrace::instance().setEnabled (true);
    Rig rig (48000.0, 64);
    auto* threshold = rig.processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("loopThresholdDb"));
    // The parameter takes a normalised value, so -20 dB is converted into the parameter's range
    // first.
    threshold->setValueNotifyingHost (threshold->convertTo0to1 (-20.0f));

    rig.inputLevel = 0.0f;
    // With silent input and a -20 dB threshold, a start only arms and waits for the level to
    // cross.
    rig.runToBeat (5.0);
    rig.post (0, TapeRequest::make (TapeRequest::Code::start));
    rig.runBlock();
    ASSERT_EQ (rig.state (0), TapeState::armed);

    rig.runToBeat (6.3);
    // 20 * log10(0.5) is about -6 dB, well above the -20 dB threshold, so recording begins within
    // the following blocks.
    rig.inputLevel = 0.5f; // -6 dB: above the threshold
    rig.runToBeat (6.6);
    ASSERT_EQ (rig.state (0), TapeState::recording);
    EXPECT_EQ (rig.processor.getTapeEngine().getRecorder().entry (0).takeStartSample, rig.sampleOfBeat (6.0))
        << "the take starts on the beat before the crossing, keeping the input that came before it";
}

TEST (StoppedHost, AStartShowsAtOnceAndRecordsFromTheFirstPlayingSample)
{
    Rig rig (48000.0, 64);
    rig.host.playing = false;
    // The stopped host stands at beat 8. The take start is still expected at 0, because it is
    // counted in samples the engine records, not in host time.
    rig.host.timeInSamples = rig.sampleOfBeat (8.0);
    rig.runBlock();
    rig.post (0, TapeRequest::make (TapeRequest::Code::start));
    rig.runBlock();
    EXPECT_EQ (rig.state (0), TapeState::recording) << "shown at once";

    rig.host.playing = true;
    rig.runBlock();
    EXPECT_EQ (rig.processor.getTapeEngine().getRecorder().entry (0).takeStartSample, 0)
        << "the take starts with the first sample the engine records";

    rig.host.playing = false;
    rig.runBlock();
    // A second tape is started while stopped and stopped again before the host plays, so no sample
    // was ever recorded for it.
    rig.post (1, TapeRequest::make (TapeRequest::Code::start));
    rig.runBlock();
    ASSERT_EQ (rig.state (1), TapeState::recording);
    rig.post (1, TapeRequest::make (TapeRequest::Code::stop));
    rig.runBlock();
    EXPECT_EQ (rig.state (1), TapeState::empty) << "a stop drops a start that never began";
}

TEST (StoppedHost, ACaptureWhileStoppedTakesTheLineAtOrBeforeIt)
{
    Rig rig (48000.0, 64);
    rig.runToBeat (7.6);
    // The host stops at beat 7.6, past the line at beat 4, so the capture can complete at once
    // from what was recorded.
    rig.host.playing = false;
    rig.runBlock();
    rig.post (0, TapeRequest::make (TapeRequest::Code::capture));
    rig.runBlock();

    ASSERT_EQ (rig.state (0), TapeState::loop) << "the line at beat 4 has passed: the loop is made at once";
    const auto take = rig.takeEvent (0);
    ASSERT_TRUE (take.has_value());
    EXPECT_EQ (take->takeStart, 0) << "beats 0 to 4";
    EXPECT_EQ (take->lengthSamples, rig.sampleOfBeat (4.0));
}

TEST (FeedbackRule, FeedbackMakesALoopAndALoopWithoutFeedbackEmptiesAfterOnePass)
{
    Rig rig (48000.0, 512);
    auto* feedback = rig.processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "feedback"));
    // Setting feedback with nothing recorded is expected to turn tape 0 into a loop by the next
    // block.
    feedback->setValueNotifyingHost (0.5f);
    rig.runBlock();
    ASSERT_EQ (rig.state (0), TapeState::loop);

    feedback->setValueNotifyingHost (0.0f);
    const auto start = rig.host.timeInSamples;
    // The loop runs at most 8 beats' worth of blocks, so a tape that never empties ends the loop
    // instead of hanging the test.
    while (rig.state (0) == TapeState::loop && rig.host.timeInSamples - start < rig.sampleOfBeat (8.0))
        rig.runBlock();
    EXPECT_EQ (rig.state (0), TapeState::empty);
    const auto played = rig.host.timeInSamples - start;
    EXPECT_GE (played, rig.sampleOfBeat (4.0)) << "one whole pass of the 4-beat loop";
    // Blocks are 512 samples, so the emptying can only be seen up to one block after the pass
    // ends.
    EXPECT_LT (played, rig.sampleOfBeat (4.0) + 512);
}

TEST (WorkerView, EachBlockHandsTheWorkerItsSizeModeAndTempo)
{
    Rig rig (48000.0, 512);
    rig.host.bpm = 100.0;
    rig.processor.getWorker().stretchMode.store (1);
    rig.runBlock();
    // A smaller second block must not lower the largest block size the worker was given.
    rig.block = 256;
    rig.runBlock();

    const auto& view = rig.processor.getWorker().block;
    EXPECT_EQ (view.largestBlock.load(), 512) << "raised, never lowered";
    EXPECT_EQ (view.stretchMode.load(), 1);
    EXPECT_DOUBLE_EQ (view.tempo.load(), 100.0);
    // At 100 BPM and 48 kHz, one beat is 48000 * 0.6 = 28800 samples.
    EXPECT_DOUBLE_EQ (view.samplesPerBeat.load(), 48000.0 * 60.0 / 100.0);
}

TEST (LongBlocks, ABlockLongerThanPreparedIsRecordedWhole)
{
    Rig rig (48000.0, 512);
    rig.block = 40000; // far past both the prepared size and the input copy
    rig.buffer.setSize (rig.processor.getTotalNumOutputChannels(), rig.block);
    rig.runBlock();
    rig.runBlock();

    // Two 40000-sample blocks write samples 0 to 79999.
    EXPECT_EQ (rig.processor.getTapeEngine().getOutputStage().getLastWrittenSample(), 2 * 40000 - 1);
    const auto& history = rig.processor.getTapeEngine().getInputHistory();
    // Samples at the start, either side of 16384, and the last sample of each block must all hold
    // the input level.
    for (const std::int64_t position : { 0, 16383, 16384, 39999, 79999 })
        EXPECT_EQ (history.left()[history.indexOf (position)], rig.inputLevel) << position;
}

TEST (RecordingBuffer, ChangesAreHeldToTheirRangeAndRefusedDuringATakeUnlessForced)
{
    using Change = KorvalAudioProcessor::BufferChange;
    {
        KorvalAudioProcessor unprepared;
        // An unprepared processor applies changes directly but holds them to its range: 100 rises
        // to 192 and 5000 falls to 1536. Asking again for the held value reports unchanged.
        EXPECT_EQ (unprepared.setRecordingBufferSeconds (100, false), Change::applied);
        EXPECT_EQ (unprepared.getTapeEngine().getRecordingBufferSeconds(), 192);
        EXPECT_EQ (unprepared.setRecordingBufferSeconds (5000, false), Change::applied);
        EXPECT_EQ (unprepared.getTapeEngine().getRecordingBufferSeconds(), 1536);
        EXPECT_EQ (unprepared.setRecordingBufferSeconds (1536, false), Change::unchanged);
    }

    Rig rig (48000.0, 512);
    rig.runToBeat (1.0);
    rig.post (0, TapeRequest::make (TapeRequest::Code::start));
    rig.runToBeat (2.0);
    ASSERT_EQ (rig.state (0), TapeState::recording);
    // A change requested while a take records is refused when not forced, and the buffer keeps its
    // 384 seconds.
    EXPECT_EQ (rig.processor.setRecordingBufferSeconds (200, false), Change::refused);
    EXPECT_EQ (rig.processor.getTapeEngine().getRecordingBufferSeconds(), 384);

    // The session reader's change goes through: the output fades, the timer swaps.
    EXPECT_EQ (rig.processor.setRecordingBufferSeconds (200, true), Change::pending);
    // Four 512-sample blocks at 48 kHz are about 42.7 ms, more than the 10 ms fade, so the output
    // is expected to be silent before the timer swaps.
    for (int i = 0; i < 4; ++i)
        rig.runBlock(); // 10 ms of fade-out
    EXPECT_EQ (rig.processor.getTapeEngine().getOutputStage().getMuteFadeState(), OutputStage::MuteFade::silent);
    rig.processor.timerTick();

    EXPECT_EQ (rig.processor.getTapeEngine().getRecordingBufferSeconds(), 200);
    // The history holds one second more than asked: 201 * 48000 for 200 seconds.
    EXPECT_EQ (rig.processor.getTapeEngine().getInputHistory().length(), 201 * 48000);
    EXPECT_EQ (rig.state (0), TapeState::empty) << "the take in progress ended with the old buffer";
    EXPECT_EQ (rig.processor.getTapeEngine().getOutputStage().getMuteFadeState(), OutputStage::MuteFade::fadingIn);
}

TEST (RecordingBuffer, AStoppedHostSwapsAtOnce)
{
    Rig rig (48000.0, 512);
    rig.host.playing = false;
    rig.runBlock();
    // With the host stopped, the same unforced request is applied at once with no fade, leaving
    // the output in pass.
    EXPECT_EQ (rig.processor.setRecordingBufferSeconds (300, false), KorvalAudioProcessor::BufferChange::applied);
    EXPECT_EQ (rig.processor.getTapeEngine().getInputHistory().length(), 301 * 48000);
    EXPECT_EQ (rig.processor.getTapeEngine().getOutputStage().getMuteFadeState(), OutputStage::MuteFade::pass);
}

TEST (InputHistory, AMonoInputFeedsBothChannelsAndANaNIsRecordedAsZero)
{
    HostPlayHead host;
    KorvalAudioProcessor processor;
    auto layout = processor.getBusesLayout();
    // Only the input bus is set to mono; the processor must accept the layout before it is
    // prepared.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.setPlayHead (&host);
    processor.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 64);
    buffer.clear();
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, (float) i / 64.0f);
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    const auto& history = processor.getTapeEngine().getInputHistory();
    for (int i = 0; i < 64; ++i)
    {
        const auto index = history.indexOf (i);
        const auto expected = i == 10 ? 0.0f : (float) i / 64.0f;
        EXPECT_EQ (history.left()[index], expected) << i;
        EXPECT_EQ (history.right()[index], expected) << i;
    }
    processor.releaseResources();
}
} // namespace
