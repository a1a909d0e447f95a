/*
 * Tests start behaviour and the audio thread's heap use. A start on the processor's own clock must
 * wait for a stopped host. Start All on a free-running beat must land on the chosen grid line. A
 * Link-quantised start must be completed by a host start or dropped once its time has passed. A
 * whole engine with four tapes must record, schedule and relocate without allocating or freeing.
 * Rig prepares a processor for a stopped host, feeds a continuous quiet sine, and counts the
 * allocations and frees of each processBlock. Small builders fill QueuedCommand values that tests
 * push straight into the schedule queue.
 */
#include "core/DiagnosticTrace.h"
#include "core/TapeRequest.h"
#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"
#include "support/HostPlayHead.h"
#include "support/PrivateNetwork.h"
#include "support/TraceSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double samplesPerBeat = 24000.0; // 120 BPM at 48 kHz

/** A prepared processor that a test drives block by block, with a quiet sine at its input. */
class Rig
{
public:
    explicit Rig (int maximumBlock, std::uint32_t presentTapes = 1u)
        : buffer (processor.getTotalNumOutputChannels(), maximumBlock)
    {
        host.playing = false;
        // WholeEngine passes 0xF and then drives tapes 0 to 3; other tests keep the default 1u.
        processor.getModel().presentMask.store (presentTapes);
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, maximumBlock);
    }

    ~Rig() { processor.releaseResources(); }

    /** One block of n samples; a playing host moves on by n. Returns the heap allocations and
        frees that processBlock made on this thread. nanAt puts a NaN at that input sample. */
    std::int64_t block (int n, int nanAt = -1)
    {
        fillInput (n, nanAt);
        // The view borrows the buffer's channel pointers with length n, so shorter blocks need no
        // new buffer; n must not exceed the block the Rig was built with.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);

        std::int64_t used = 0;
        {
            // The counter is scoped around processBlock alone, so filling the input and building
            // the view are not counted.
            zarn::test::ScopedAllocationCounter counter;
            processor.processBlock (view, midi);
            used = counter.total();
        }

        if (host.playing)
            host.timeInSamples += n;
        return used;
    }

    [[nodiscard]] Transport& transport() noexcept { return processor.getTransport(); }
    [[nodiscard]] TransportState& state() noexcept { return processor.getTransport().state; }
    [[nodiscard]] std::int64_t lastWritten() noexcept { return processor.getTapeEngine().getOutputStage().getLastWrittenSample(); }
    [[nodiscard]] double beat() const noexcept { return processor.getMeter().readPosition().beat; }

    KorvalAudioProcessor processor;
    HostPlayHead host;

private:
    void fillInput (int n, int nanAt)
    {
        constexpr float level = 0.1f;
        // 220 cycles over 48000 samples per second. inputSamples carries the phase across blocks,
        // so the sine runs on without a jump at block edges.
        constexpr double cyclesPerSample = 220.0 / sampleRate;
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            for (int i = 0; i < n; ++i)
                samples[i] = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * cyclesPerSample * (double) (inputSamples + i));
        }
        // A nanAt outside the block is ignored, and the NaN goes only into channel 0.
        if (nanAt >= 0 && nanAt < n)
            buffer.getWritePointer (0)[nanAt] = std::numeric_limits<float>::quiet_NaN();
        inputSamples += n;
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::int64_t inputSamples = 0;
};

void setParameter (KorvalAudioProcessor& processor, const char* name, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
    // The assertion returns from this function only, so a missing parameter fails the test but
    // lets the caller run on.
    ASSERT_NE (parameter, nullptr) << name;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float parameterValue (KorvalAudioProcessor& processor, const char* name)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
    // Returns -1 for a missing parameter, a value no check below expects.
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : -1.0f;
}

// request defaults to 0 for commands that carry no request word.
QueuedCommand tapeCommand (TapeCommand type, int tape, double gridBars, std::int32_t request = 0)
{
    QueuedCommand command;
    command.kind = QueuedCommand::Kind::tapeCommand;
    command.type = static_cast<std::uint8_t> (type);
    command.tape = tape;
    command.request = request;
    command.gridBars = gridBars;
    return command;
}

QueuedCommand startRecord (int tape, double gridBars)
{
    return tapeCommand (TapeCommand::startRecord, tape, gridBars, TapeRequest::make (TapeRequest::Code::start));
}

QueuedCommand stopRecord (int tape, double gridBars)
{
    return tapeCommand (TapeCommand::stopRecord, tape, gridBars, TapeRequest::make (TapeRequest::Code::stop));
}

QueuedCommand tapeParameter (TapeParameterKind kind, int tape, float value, double gridBars)
{
    QueuedCommand command;
    command.kind = QueuedCommand::Kind::tapeParameter;
    command.parameter = static_cast<std::uint8_t> (kind);
    command.tape = tape;
    command.value = value;
    command.gridBars = gridBars;
    return command;
}

QueuedCommand globalCommand (QueuedCommand::Kind kind, double gridBars, float value = 0.0f)
{
    QueuedCommand command;
    command.kind = kind;
    command.value = value;
    command.gridBars = gridBars;
    return command;
}

//==================================================================================================
TEST (ProcessorStart, AStartOnTheOwnClockWaitsForTheHostsStart)
{
    constexpr int n = 64; // shorter than the 2 ms fade-in, so the start beat is still seen after the block
    Rig rig (n);
    rig.host.timeInSamples = 8 * (std::int64_t) samplesPerBeat;
    for (int i = 0; i < 3; ++i)
        rig.block (n);

    // The refused call and the accepted call below differ only in the third argument.
    EXPECT_FALSE (rig.transport().startPlayback (4, 2, false, 0, -1.0)) << "the host is stopped, free run off, the own clock not allowed";
    EXPECT_FALSE (rig.state().playing.load());

    // An accepted start shows as playing at once while startPending holds it back from the audio.
    ASSERT_TRUE (rig.transport().startPlayback (4, 2, true, 0, -1.0));
    EXPECT_TRUE (rig.state().startPending.load());
    EXPECT_FALSE (rig.state().startAllPending.load());
    EXPECT_TRUE (rig.state().playing.load());

    const auto written = rig.lastWritten();
    for (int i = 0; i < 5; ++i)
    {
        // While the start waits, the stopped blocks write nothing, so the last written sample
        // stays put.
        rig.block (n);
        EXPECT_TRUE (rig.state().startPending.load()) << "stopped block " << i;
        EXPECT_EQ (rig.lastWritten(), written) << "nothing is recorded while the start waits, block " << i;
    }

    rig.host.playing = true;
    rig.block (n);
    EXPECT_FALSE (rig.state().startPending.load()) << "the host's start completed the waiting start";
    EXPECT_TRUE (rig.state().playing.load());
    // The first playing block writes exactly n more samples, and the output is marked to open at
    // beat 8.
    EXPECT_EQ (rig.lastWritten(), written + n);
    EXPECT_DOUBLE_EQ (rig.state().transportEdgeBeat, 8.0) << "the output opens at the beat where the host started";

    for (int i = 1; i <= 4; ++i)
    {
        rig.block (n);
        EXPECT_FALSE (rig.state().startPending.load());
        EXPECT_EQ (rig.lastWritten(), written + (i + 1) * n) << "playing block " << i;
        // Each block moves the beat by n / 24000, so block i ends near 8 + i * 64 / 24000.
        EXPECT_NEAR (rig.beat(), 8.0 + i * n / samplesPerBeat, 1.0e-9) << "playing block " << i;
    }
}

struct GridStartCase
{
    int blockSize;
    // The numbers map to grid sizes in beats: 1 is 0.25, 2 is 0.5, 3 is 1 and 4 is 2.
    int quantizeChoice; // "startAllQuantize": 1 1/16, 2 1/8, 3 1/4, 4 1/2
    int blocksBeforeStart;
    double startLine; // the first line of that grid at or after the beat where Start All lands
};

// Lets the test framework print a case by its fields when an assertion fails.
void PrintTo (const GridStartCase& c, std::ostream* os)
{
    *os << c.blockSize << "-sample blocks, grid choice " << c.quantizeChoice << ", line " << c.startLine;
}

class FreeRunStart : public testing::TestWithParam<GridStartCase>
{
};

TEST_P (FreeRunStart, StartAllLandsOnTheNextGridLineWhileTheBeatRunsOn)
{
    const auto& c = GetParam();
    const auto n = c.blockSize;
    Rig rig (n);
    setParameter (rig.processor, "startAllQuantize", (float) c.quantizeChoice);

    // With free run off and the host stopped, Start All is refused and leaves nothing pending.
    EXPECT_FALSE (rig.transport().startAll (-1.0)) << "without free run a stopped host cannot start";
    EXPECT_FALSE (rig.state().startAllPending.load());
    EXPECT_FALSE (rig.state().playing.load());

    setParameter (rig.processor, "freeRunWhenStopped", 1.0f);
    ASSERT_TRUE (rig.processor.getGlobalControls().freeRunWhenStopped.load());
    for (int i = 0; i < c.blocksBeforeStart; ++i)
        rig.block (n);

    ASSERT_TRUE (rig.transport().startAll (-1.0));
    EXPECT_TRUE (rig.state().startAllPending.load());
    EXPECT_FALSE (rig.state().startPending.load());
    EXPECT_TRUE (rig.state().playing.load());

    rig.block (n);
    // For example, 100 blocks of 512 make 51200 / 24000 = 2.133 beats, so the next 2-beat line is
    // beat 4.
    const auto startBlockBeat = c.blocksBeforeStart * n / samplesPerBeat;
    EXPECT_NEAR (rig.beat(), startBlockBeat, 1.0e-9) << "free run moved the beat on from 0 while the host stood";
    EXPECT_FALSE (rig.state().startAllPending.load()) << "the block took the start";
    EXPECT_NEAR (rig.state().transportEdgeBeat, c.startLine, 1.0e-9);

    // Block by block up to the line and past its 2 ms fade-in (0.01 beat is 5 ms here).
    auto previous = startBlockBeat;
    // Stays -1 unless a block ends while the line is still at least a block ahead but the edge no
    // longer points at it.
    auto edgeLostAt = -1.0; // a block that ended before the line but no longer saw it ahead
    while (previous < c.startLine + 0.01)
    {
        rig.block (n);
        const auto beat = rig.beat();
        ASSERT_NEAR (beat - previous, n / samplesPerBeat, 1.0e-9) << "at beat " << previous;
        // The line is ahead when the next block would end at or before it; only then must the edge
        // still read the line.
        const auto lineAhead = beat + n / samplesPerBeat <= c.startLine;
        if (lineAhead && std::abs (rig.state().transportEdgeBeat - c.startLine) > 1.0e-9 && edgeLostAt < 0.0)
            edgeLostAt = beat;
        previous = beat;
    }
    EXPECT_LT (edgeLostAt, 0.0) << "the start beat was lost before the line was reached";
    // Once the output has opened at the line, the edge reads -1.
    EXPECT_EQ (rig.state().transportEdgeBeat, -1.0) << "the output opened at the line";
    EXPECT_TRUE (rig.state().playing.load());
}

INSTANTIATE_TEST_SUITE_P (Grids, FreeRunStart,
                          testing::Values (GridStartCase { 512, 4, 100, 4.0 },  // from beat 2.133 on a 2-beat grid
                                           GridStartCase { 64, 3, 100, 1.0 },   // from 0.267 on beats
                                           GridStartCase { 17, 1, 1000, 0.75 }, // from 0.708 on sixteenths
                                           GridStartCase { 4096, 2, 10, 2.0 }),
                          [] (const auto& testCase)
                          { return "blocksOf" + std::to_string (testCase.param.blockSize) + "_quantize" + std::to_string (testCase.param.quantizeChoice) + "_after" + std::to_string (testCase.param.blocksBeforeStart) + "Blocks"; }); // from 1.707 on eighths: the line lies in the next block

//==================================================================================================
struct LinkStartCase
{
    const char* name;
    bool hostStarts;
};

void PrintTo (const LinkStartCase& c, std::ostream* os)
{
    *os << c.name;
}

/** The processor joined to a Link session with another peer, start/stop sync on, the host stopped. */
class LinkStart : public testing::TestWithParam<LinkStartCase>
{
protected:
    static constexpr int n = 512;

    void SetUp() override
    {
        ZARN_REQUIRE_PRIVATE_NETWORK();
        zarn::DiagnosticTrace::instance().setEnabled (true);
        // The Rig is created after tracing is enabled, so its blocks' records are kept.
        rig = std::make_unique<Rig> (n);
    }

    /** A stopped host's block and a timer tick, every 10 ms until the condition holds; false
        after the time given. The pending start expires on Link's own clock, so the ticks run
        on real time. */
    bool tickUntil (const std::function<bool()>& condition, std::chrono::milliseconds longest = std::chrono::seconds (5))
    {
        const auto end = std::chrono::steady_clock::now() + longest;
        while (std::chrono::steady_clock::now() < end)
        {
            // The block and update run before the first check; with no time left, the loop never
            // runs and false is returned.
            tick();
            if (condition())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }

    void tick()
    {
        rig->block (n);
        // The transport update takes the platform's millisecond clock, the same clock used when it
        // is called directly below.
        rig->transport().update (zarn::platform::nowMs());
    }

    std::unique_ptr<Rig> rig;
};

TEST_P (LinkStart, AQuantisedStartWaitsForTheHostAndIsDroppedASecondAfterItsTime)
{
    auto& transport = rig->transport();
    auto& state = rig->state();
    setParameter (rig->processor, "abletonLink", 1.0f);
    transport.linkStartStopSync = true;
    // The Link parameter is set first, and the test waits until the transport reports Link enabled
    // before adding a peer.
    ASSERT_TRUE (tickUntil ([&]
                            { return transport.link.isEnabled(); }));

    LinkClock peer;
    // A second clock in the same process joins the session; the test needs exactly one peer seen.
    peer.create (true);
    peer.setEnabled (true);
    ASSERT_TRUE (tickUntil ([&]
                            { return state.linkPeers.load() == 1; }))
        << "the peer never joined on the loopback interface";

    // What the clock step concludes after watching a host that follows the session.
    state.linkAligned.store (true);
    ASSERT_TRUE (tickUntil ([&]
                            { return isJoined (state.linkMode.load()); }));

    // Trace searches below only look at records written after this mark, so older runs cannot
    // match.
    const auto mark = zarn::DiagnosticTrace::instance().writeCount();
    // With a joined Link session, the start is scheduled on a bar line on Link's clock, not taken
    // at once.
    ASSERT_TRUE (transport.startPlayback (1, 2, false, 0, -1.0));
    const auto startMicros = transport.linkStartMicros;
    ASSERT_GT (startMicros, transport.link.nowMicros()) << "the start lies on a bar line ahead";
    EXPECT_TRUE (state.startPending.load());
    EXPECT_FALSE (state.playing.load());
    EXPECT_TRUE (tracedTransport (mark, zarn::TraceReason::quantisedStartScheduled));

    // Long before the start's time: it waits, and shows as playing.
    const auto written = rig->lastWritten();
    // Long before its time, a tick leaves the start time unchanged and writes nothing, yet the
    // playing parameter reads 1.
    tick();
    EXPECT_EQ (transport.linkStartMicros, startMicros);
    EXPECT_TRUE (state.startPending.load());
    EXPECT_EQ (rig->lastWritten(), written);
    EXPECT_FLOAT_EQ (parameterValue (rig->processor, "playing"), 1.0f);

    if (GetParam().hostStarts)
    {
        rig->host.playing = true;
        // One playing host block completes the waiting start and writes n samples.
        rig->block (n);
        EXPECT_FALSE (state.startPending.load());
        EXPECT_TRUE (state.playing.load());
        EXPECT_TRUE (tracedTransport (mark, zarn::TraceReason::startOrStop, 31)) << "a start by the host";
        EXPECT_EQ (rig->lastWritten(), written + n) << "the block played";

        // The next update clears the Link start time without tracing an expiry.
        transport.update (zarn::platform::nowMs());
        EXPECT_EQ (transport.linkStartMicros, 0) << "the host's start ends the wait";
        EXPECT_FALSE (tracedTransport (mark, zarn::TraceReason::quantisedStartExpired));
        EXPECT_FLOAT_EQ (parameterValue (rig->processor, "playing"), 1.0f);
        return;
    }

    std::int64_t droppedAtMicros = 0;
    ASSERT_TRUE (tickUntil ([&]
                            {
                                // Keeps waiting while a start time is still set, and notes Link's
                                // time when it clears.
                                if (transport.linkStartMicros != 0)
                                    return false;
                                droppedAtMicros = transport.link.nowMicros();
                                return true; },
                            std::chrono::seconds (6)))
        << "a start a bar ahead at most, plus one second";
    // The start must be dropped only after its time lies more than 1,000,000 microseconds behind.
    EXPECT_GT (droppedAtMicros - startMicros, 1000000) << "dropped only once its time lay a second behind";
    EXPECT_FALSE (state.startPending.load());
    EXPECT_FALSE (state.playing.load());
    EXPECT_TRUE (tracedTransport (mark, zarn::TraceReason::quantisedStartExpired));
    EXPECT_EQ (rig->lastWritten(), written) << "nothing played";
    // After the drop, nothing was written and the playing parameter falls back to 0.
    EXPECT_FLOAT_EQ (parameterValue (rig->processor, "playing"), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Host, LinkStart,
                          testing::Values (LinkStartCase { "HostStarts", true }, LinkStartCase { "HostStaysStopped", false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==================================================================================================
/** Allocations and frees of a run of blocks, and the first block that made any. */
struct Tally
{
    // Sum of the counted allocations and frees over all blocks run.
    std::int64_t total = 0;
    int blocks = 0;
    // Index of the first block that counted any, or -1 if none did.
    int firstBlock = -1;
};

std::ostream& operator<< (std::ostream& os, const Tally& t)
{
    return os << t.total << " allocations and frees in " << t.blocks << " blocks, the first in block " << t.firstBlock;
}

class WholeEngine : public testing::TestWithParam<int>
{
protected:
    // Every block size under test fits this prepared size, so no block is larger than prepared.
    static constexpr int maximumBlock = 4096;

    void SetUp() override { zarn::DiagnosticTrace::instance().setEnabled (true); }

    /** Blocks of the test's size until done() holds after one, or maxBlocks ran. */
    Tally blocksUntil (const std::function<bool()>& done, int maxBlocks, int nanAtFirstBlock = -1)
    {
        Tally tally;
        while (tally.blocks < maxBlocks)
        {
            // The NaN goes only into the first block of a run.
            const auto used = rig.block (GetParam(), tally.blocks == 0 ? nanAtFirstBlock : -1);
            if (used != 0 && tally.firstBlock < 0)
                tally.firstBlock = tally.blocks;
            tally.total += used;
            ++tally.blocks;
            // done is checked after each block, so at least one block runs whenever maxBlocks is
            // positive.
            if (done())
                break;
        }
        return tally;
    }

    Tally blocks (int count)
    {
        // A condition that never holds, so exactly count blocks run.
        return blocksUntil ([]
                            { return false; },
                            count);
    }

    /** Enough blocks of the test's size to cover this many beats, and one more. */
    [[nodiscard]] int blocksFor (double beats) const { return (int) std::ceil (beats * samplesPerBeat / GetParam()) + 1; }

    void queue (const QueuedCommand& command)
    {
        // A full queue fails the test here instead of silently dropping the command.
        ASSERT_TRUE (rig.processor.getTapeEngine().getSchedule().queue().tryPush (command));
    }

    [[nodiscard]] TapeState tapeState (int tape) { return rig.processor.getTapes()[(std::size_t) tape].audio.state.load(); }
    [[nodiscard]] int scheduled() { return rig.processor.getTapeEngine().getSchedule().scheduledCount(); }

    Rig rig { maximumBlock, 0xFu };
};

TEST_P (WholeEngine, NeitherAllocatesNorFreesWhileRecordingSchedulingAndRelocating)
{
    const auto n = GetParam();
    const auto& tapes = rig.processor.getTapes();

    // The host plays towards beat 4 so that its line falls inside the third block (at its
    // middle, or at the start of the block for single samples).
    rig.host.playing = true;
    // For n = 512 the host starts at 96000 - 1024 - 256 = 94720, so the third block spans 95744 to
    // 96256 with beat 4 in its middle. For n = 1 the third block starts exactly at 96000.
    rig.host.timeInSamples = 4 * (std::int64_t) samplesPerBeat - 2 * n - n / 2;
    // A quarter-bar grid and a one-bar grid, both expected to start on beat 4.
    queue (startRecord (0, 0.25));
    queue (startRecord (1, 1.0));
    auto tally = blocksUntil ([&]
                              { return tapeState (0) == TapeState::recording && tapeState (1) == TapeState::recording; },
                              4);
    EXPECT_EQ (tally.total, 0) << "starting on a line: " << tally;
    ASSERT_EQ (tapeState (0), TapeState::recording);
    ASSERT_EQ (tapeState (1), TapeState::recording);
    EXPECT_NEAR (rig.processor.getTapeEngine().getRecorder().entry (0).takeStartBeat, 4.0, 1.0e-9);
    EXPECT_EQ (tally.blocks, 3) << "the take started in the block that holds its line";

    // A NaN at the input while tape 0 records on, then closes into a loop on the next line.
    const auto mark = zarn::DiagnosticTrace::instance().writeCount();
    queue (stopRecord (0, 0.25));
    // The stop uses the quarter-bar grid, and the NaN lands halfway into the first block of this
    // run.
    tally = blocksUntil ([&]
                         { return tapeState (0) == TapeState::loop; },
                         blocksFor (2.0), n / 2);
    EXPECT_EQ (tally.total, 0) << "recording, a NaN and a take closing into a loop: " << tally;
    ASSERT_EQ (tapeState (0), TapeState::loop);
    // The run must also leave a trace that a non-finite input was replaced.
    EXPECT_TRUE (traced (mark, zarn::TraceEvent::nonFiniteInputReplaced));

    // A command waiting for a far line when the host stops; more commands queued while stopped.
    queue (startRecord (3, 2.0));
    tally = blocks (1);
    EXPECT_EQ (tally.total, 0) << "scheduling on a far line: " << tally;
    ASSERT_EQ (scheduled(), 1);

    rig.host.playing = false;
    // With the host stopped, each of these commands is expected to run at once, whatever its grid.
    queue (tapeParameter (TapeParameterKind::outputVolume, 2, 0.25f, 1.0));
    queue (tapeParameter (TapeParameterKind::lengthBeats, 3, 8.0f, 1.0));
    queue (tapeCommand (TapeCommand::reverse, 2, 1.0));
    queue (tapeCommand (TapeCommand::resetPhase, 1, 1.0));
    queue (stopRecord (1, 1.0));
    queue (tapeCommand (TapeCommand::capture, 2, 1.0, TapeRequest::make (TapeRequest::Code::capture)));
    queue (globalCommand (QueuedCommand::Kind::globalPhaseOffset, 1.0, 0.625f));
    queue (globalCommand (QueuedCommand::Kind::cancelScheduled, 1.0));
    tally = blocks (3);
    EXPECT_EQ (tally.total, 0) << "stopped blocks running every command at once: " << tally;
    EXPECT_EQ (scheduled(), 0);
    EXPECT_FLOAT_EQ (tapes[2].controls.outputVolume.load(), 0.25f);
    EXPECT_TRUE (tapes[2].controls.reverse.load());
    EXPECT_FLOAT_EQ (rig.processor.getGlobalControls().globalPhaseOffset.load(), 0.625f);

    // Two starts, a stop, the far start and seven of the eight stopped-time commands (a cancel
    // is not answered): nobody has read the answers yet.
    constexpr int commandsAnswered = 2 + 1 + 1 + 7;
    CommandAck ack;
    int acknowledged = 0;
    // Draining every acknowledgement also empties the queue for the checks that follow.
    while (rig.processor.getTapeEngine().getSchedule().acknowledgements().tryPop (ack))
        ++acknowledged;
    EXPECT_EQ (acknowledged, commandsAnswered);

    // Playing on from where the host stopped, with a command on the next 2-beat line; then
    // the host jumps back and the command moves to the first line after the new position.
    rig.host.playing = true;
    // A half-bar grid puts this command on the next 2-beat line.
    queue (tapeParameter (TapeParameterKind::feedback, 1, 0.375f, 0.5));
    tally = blocks (1);
    EXPECT_EQ (tally.total, 0) << "resuming: " << tally;
    ASSERT_EQ (scheduled(), 1);

    // The jump lands at 25000 samples, just past beat 1, so the first 2-beat line after it is beat
    // 2, sample 48000.
    rig.host.timeInSamples = (std::int64_t) samplesPerBeat + 1000;
    tally = blocksUntil ([&]
                         { return scheduled() == 0; },
                         blocksFor (1.0));
    EXPECT_EQ (tally.total, 0) << "relocated, the command on its new line: " << tally;
    EXPECT_EQ (scheduled(), 0);
    EXPECT_FLOAT_EQ (tapes[1].controls.feedback.load(), 0.375f);
    // The block that ran it ends past sample 48000 and starts at or before it.
    EXPECT_GT (rig.host.timeInSamples, 2 * samplesPerBeat) << "it ran in the block that holds beat 2";
    EXPECT_LE (rig.host.timeInSamples - n, 2 * samplesPerBeat);

    // A queued transport stop on the next beat, and the blocks that follow it.
    queue (globalCommand (QueuedCommand::Kind::stopTransport, 0.25));
    tally = blocksUntil ([&]
                         { return ! rig.state().playing.load(); },
                         blocksFor (1.0) + 1);
    EXPECT_EQ (tally.total, 0) << "a queued stop: " << tally;
    ASSERT_FALSE (rig.state().playing.load());
    // Two blocks after the stop must also allocate nothing, and the stop must no longer be
    // pending.
    tally = blocks (2);
    EXPECT_EQ (tally.total, 0) << "after the stop: " << tally;
    EXPECT_FALSE (rig.state().stopPending.load()) << "the stop was taken";
}

// Block sizes from a single sample to the whole prepared size, including 17, which is not a power
// of two.
INSTANTIATE_TEST_SUITE_P (BlockSizes, WholeEngine, testing::Values (1, 17, 512, 4096), zarn::test::BlockSizeNames {});
} // namespace
