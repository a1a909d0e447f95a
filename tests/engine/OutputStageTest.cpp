/*
 * Tests the stage that surrounds a block's rendering. It copies and scrubs host input into a
 * recording history, routes each tape to one of nine output buses with 20 ms crossfades between
 * buses, fades the whole output on transport stops, starts and mute, clamps outputs to ±4, and
 * writes diagnostic trace records along the way. The fixture enables the process-wide trace and
 * notes its write count, so tracesOf returns only records that test wrote. HostBuffer stands in
 * for the host's buffers. recordBlock, runRouted and runFaded call the stage in the order a
 * playing block does: input copy, output clear, fades at block start, routing, per-sample mixing,
 * fades at block end. Most checks run at several block sizes so that fades and spans cross block
 * edges.
 */
#include "engine/OutputStage.h"

#include "clock/InputHistory.h"
#include "core/DiagnosticTrace.h"
#include "memory/GainTimeline.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

namespace
{
using zarn::DiagnosticTrace;
using zarn::TraceEvent;
using zarn::TraceRecord;
using MuteFade = OutputStage::MuteFade;
using Routing = OutputStage::Routing;

constexpr double rate = 48000.0;
constexpr int fadeLength = 960;      // 20 ms at 48 kHz
constexpr int relocationLength = 96; // 2 ms
constexpr int muteLength = 480;      // 10 ms
// Blocks of 1 and 17 split every fade into many pieces, and the 960-frame fade spans two blocks of
// 512.
constexpr int blockSizes[] = { 1, 17, 512 };

// Smoothstep 3x² − 2x³: 0 at 0, 0.5 at 0.5 and 1 at 1. The transport and mute fades are checked
// against it.
float smoothstep (double x)
{
    return static_cast<float> (x * x * (3.0 - 2.0 * x));
}

/** Channels per output bus (0, 1 or 2), Main first. */
using BusLayout = std::array<int, OutputStage::numBuses>;
// Main and Auxiliary 1 are stereo; the other seven buses have no channels.
constexpr BusLayout stereoMainAndAux1 { 2, 2, 0, 0, 0, 0, 0, 0, 0 };
constexpr BusLayout allStereo { 2, 2, 2, 2, 2, 2, 2, 2, 2 };

/** A host buffer: input channels and the nine output buses, in separate storage, with views of
    any block length up to its capacity. */
class HostBuffer
{
public:
    // Every channel is allocated at full capacity and zeroed. A one-channel input leaves
    // inputRight null in block().
    explicit HostBuffer (int capacity, BusLayout busLayout = stereoMainAndAux1, int inputChannels = 2)
        : layout (busLayout), stereoInput (inputChannels == 2)
    {
        for (auto& channel : input)
            channel.assign (static_cast<std::size_t> (capacity), 0.0f);
        for (auto& bus : outputs)
            for (auto& channel : bus)
                channel.assign (static_cast<std::size_t> (capacity), 0.0f);
    }

    // Views start at frame 0, and a pointer is set only for a channel the layout gives.
    [[nodiscard]] BlockBuffers block (int n)
    {
        BlockBuffers b;
        b.inputLeft = input[0].data();
        b.inputRight = stereoInput ? input[1].data() : nullptr;
        for (std::size_t bus = 0; bus < outputs.size(); ++bus)
        {
            if (layout[bus] >= 1)
                b.outputs[bus].left = outputs[bus][0].data();
            if (layout[bus] >= 2)
                b.outputs[bus].right = outputs[bus][1].data();
        }
        b.numSamples = n;
        return b;
    }

    /** Every output channel the layout has set to value over n frames (a stand-in for the render). */
    void fillOutputs (int n, float value)
    {
        // Writes only the channels the layout gives, from frame 0.
        for (std::size_t bus = 0; bus < outputs.size(); ++bus)
            for (int c = 0; c < layout[bus]; ++c)
                std::fill_n (outputs[bus][static_cast<std::size_t> (c)].begin(), n, value);
    }

    [[nodiscard]] float out (int bus, int channel, int frame) const
    {
        return outputs[static_cast<std::size_t> (bus)][static_cast<std::size_t> (channel)][static_cast<std::size_t> (frame)];
    }

    BusLayout layout;
    bool stereoInput;
    std::array<std::vector<float>, 2> input;
    std::array<std::array<std::vector<float>, 2>, OutputStage::numBuses> outputs;
};

/** Trace records of one event written since the fixture began. */
std::vector<TraceRecord> tracesOf (TraceEvent event, std::int64_t since)
{
    // Scans the trace by write count, from since up to the current count, and keeps the records
    // whose code matches the event.
    auto& trace = DiagnosticTrace::instance();
    std::vector<TraceRecord> found;
    for (auto n = since; n < trace.writeCount(); ++n)
    {
        const auto record = trace.recordAt (n);
        if (record.code == zarn::codeOf (event))
            found.push_back (record);
    }
    return found;
}

class OutputStageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Tracing is switched on and its write count noted, so tracesOf skips records from earlier
        // tests.
        trace.setEnabled (true);
        mark = trace.writeCount();
    }

    // Leaves tracing on for whichever test runs next.
    void TearDown() override { trace.setEnabled (true); }

    /** The start of a playing block's input work: copy, clear, then each frame scrubbed and
        recorded. Returns the cleaned frames. */
    std::vector<OutputStage::CleanFrame> recordBlock (HostBuffer& host, int n, std::int64_t tracePosition = 0)
    {
        const auto block = host.block (n);
        stage.copyInput (block);
        OutputStage::clearOutputs (block);
        std::vector<OutputStage::CleanFrame> frames;
        for (int i = 0; i < n; ++i)
            frames.push_back (stage.scrubAndRecord (history, i, 0.0, tracePosition + i));
        // Advances the sample counter and the last written sample by n; the trace position given
        // is the block's end.
        stage.publishRecordingPosition (n, tracePosition + n);
        return frames;
    }

    DiagnosticTrace& trace = DiagnosticTrace::instance();
    std::int64_t mark = 0;
    OutputStage stage;
    InputHistory history;
};

//==================================================================================================
// Input copy and recording buffer

class RecordingByBlockSize : public OutputStageTest, public testing::WithParamInterface<int>
{
};

TEST_P (RecordingByBlockSize, MonoInputFeedsBothChannelsOfTheRecordingBuffer)
{
    const auto n = GetParam();
    stage.prepare (rate, 512);
    ASSERT_TRUE (history.allocate (1.0, 1000.0));
    // One input channel: inputRight is null, and the left channel is expected in both history
    // channels.
    HostBuffer host (n, stereoMainAndAux1, 1);

    std::int64_t position = 0;
    // Enough blocks to pass 600 frames at any block size.
    for (int b = 0; b < 600 / n + 2; ++b)
    {
        for (int i = 0; i < n; ++i)
            host.input[0][static_cast<std::size_t> (i)] = std::sin (0.01 * static_cast<double> (position + i));

        const auto frames = recordBlock (host, n);
        for (int i = 0; i < n; ++i)
        {
            const auto p = position + i;
            const auto expected = static_cast<float> (std::sin (0.01 * static_cast<double> (p)));
            ASSERT_EQ (frames[static_cast<std::size_t> (i)].position, p);
            ASSERT_EQ (frames[static_cast<std::size_t> (i)].left, expected);
            ASSERT_EQ (frames[static_cast<std::size_t> (i)].right, expected);
            // Each frame lands at history.indexOf(position).
            ASSERT_EQ (history.left()[history.indexOf (p)], expected) << "position " << p;
            ASSERT_EQ (history.right()[history.indexOf (p)], expected) << "position " << p;
        }
        position += n;
        // After each block the last written sample is position − 1 and the counter is position.
        ASSERT_EQ (stage.getLastWrittenSample(), position - 1);
        ASSERT_EQ (stage.getSampleCounter(), position);
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, RecordingByBlockSize, testing::ValuesIn (blockSizes), zarn::test::BlockSizeNames {});

TEST_F (OutputStageTest, RecordingBufferWrapsSoPositionLPlusFiveOverwritesIndexFive)
{
    // A 100-frame history written by one 106-frame block: positions 100 to 105 wrap onto indices 0
    // to 5.
    constexpr int length = 100;
    stage.prepare (rate, 512);
    ASSERT_TRUE (history.allocate (1.0, length));
    ASSERT_EQ (history.length(), length);
    HostBuffer host (length + 6);
    for (int i = 0; i < length + 6; ++i)
        host.input[0][static_cast<std::size_t> (i)] = host.input[1][static_cast<std::size_t> (i)] = static_cast<float> (i + 1);

    recordBlock (host, length + 6);

    // Inputs are i + 1, so position 105 holds 106, at index 5.
    EXPECT_EQ (history.left()[5], static_cast<float> (length + 5 + 1));
    EXPECT_EQ (history.right()[5], static_cast<float> (length + 5 + 1));
    EXPECT_EQ (history.left()[6], 7.0f) << "index 6 is not reached again yet";
    EXPECT_EQ (stage.getLastWrittenSample(), length + 5);
}

TEST_F (OutputStageTest, ReplacingTheRecordingBufferStartsAgainAtPositionZero)
{
    stage.prepare (rate, 512);
    ASSERT_TRUE (history.allocate (1.0, 1000.0));
    HostBuffer host (64);
    recordBlock (host, 64);
    ASSERT_EQ (stage.getSampleCounter(), 64);

    // The reset sets the counter to 0 and the last written sample to −1, meaning nothing has been
    // written yet.
    stage.resetRecordingPosition();
    EXPECT_EQ (stage.getSampleCounter(), 0);
    EXPECT_EQ (stage.getLastWrittenSample(), -1);
    EXPECT_EQ (recordBlock (host, 1)[0].position, 0);
}

struct ScrubCase
{
    float left, right;
    float expectedLeft, expectedRight;
    bool counted;
};

std::ostream& operator<< (std::ostream& out, const ScrubCase& c)
{
    return out << "in (" << c.left << ", " << c.right << ")";
}

class ScrubbingNonFiniteInput : public OutputStageTest, public testing::WithParamInterface<ScrubCase>
{
};

TEST_P (ScrubbingNonFiniteInput, ZeroesTheBadValueKeepsTheOtherAndCountsTheFrameOnce)
{
    const auto c = GetParam();
    constexpr int n = 8;
    // Frame 3 of 8 carries the bad values, and the block's trace position is 5000.
    constexpr int badFrame = 3;
    constexpr std::int64_t blockPosition = 5000;
    stage.prepare (rate, 512);
    ASSERT_TRUE (history.allocate (1.0, 1000.0));
    HostBuffer host (n);
    // Clean frames are 0.125 on the left and −0.125 on the right.
    std::fill (host.input[0].begin(), host.input[0].end(), 0.125f);
    std::fill (host.input[1].begin(), host.input[1].end(), -0.125f);
    host.input[0][badFrame] = c.left;
    host.input[1][badFrame] = c.right;

    const auto frames = recordBlock (host, n, blockPosition);

    EXPECT_EQ (frames[badFrame].left, c.expectedLeft);
    EXPECT_EQ (frames[badFrame].right, c.expectedRight);
    EXPECT_EQ (history.left()[badFrame], c.expectedLeft);
    EXPECT_EQ (history.right()[badFrame], c.expectedRight);
    for (int i = 0; i < n; ++i)
        if (i != badFrame)
            EXPECT_EQ (frames[static_cast<std::size_t> (i)].left, 0.125f);

    const auto records = tracesOf (TraceEvent::nonFiniteInputReplaced, mark);
    if (! c.counted)
    {
        EXPECT_TRUE (records.empty());
        return;
    }
    // One record per block: values[0] is the number of frames replaced, values[1] the block
    // length, the index −1, and the position the block's end, 5000 + 8.
    ASSERT_EQ (records.size(), 1u);
    EXPECT_EQ (records[0].values[0], 1.0) << "one frame replaced";
    EXPECT_EQ (records[0].values[1], n);
    EXPECT_EQ (records[0].index, -1);
    EXPECT_EQ (records[0].position, blockPosition + n);

    // The count belongs to its block: a clean block reports nothing.
    mark = trace.writeCount();
    std::fill (host.input[1].begin(), host.input[1].end(), 0.0f);
    host.input[0][badFrame] = 0.0f;
    recordBlock (host, n);
    EXPECT_TRUE (tracesOf (TraceEvent::nonFiniteInputReplaced, mark).empty());
}

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The last case has no bad value and expects no record.
INSTANTIATE_TEST_SUITE_P (Cases, ScrubbingNonFiniteInput,
                          testing::Values (ScrubCase { 0.5f, notANumber, 0.5f, 0.0f, true },
                                           ScrubCase { notANumber, 0.25f, 0.0f, 0.25f, true },
                                           ScrubCase { notANumber, -infinity, 0.0f, 0.0f, true },
                                           ScrubCase { infinity, 0.75f, 0.0f, 0.75f, true },
                                           ScrubCase { 0.5f, -0.25f, 0.5f, -0.25f, false }),
                          [] (const auto& info)
                          { return "left" + zarn::test::numberName (info.param.left) + "_right" + zarn::test::numberName (info.param.right); });

TEST_F (OutputStageTest, InputMarkedSilentIsCopiedAsZeros)
{
    stage.prepare (rate, 512);
    ASSERT_TRUE (history.allocate (1.0, 1000.0));
    HostBuffer host (4);
    std::fill (host.input[0].begin(), host.input[0].end(), 0.5f);
    std::fill (host.input[1].begin(), host.input[1].end(), 0.5f);

    const auto block = host.block (4);
    // markedSilent: the copy holds zeros whatever the host buffers contain.
    stage.copyInput (block, OutputStage::HostInput::markedSilent);
    for (int i = 0; i < 4; ++i)
    {
        const auto frame = stage.scrubAndRecord (history, i, 0.0, i);
        EXPECT_EQ (frame.left, 0.0f);
        EXPECT_EQ (frame.right, 0.0f);
    }
}

TEST_F (OutputStageTest, ClickInTheLeftInputIsReportedAtMostOncePerTenMilliseconds)
{
    constexpr int clickSpacing = 480; // 10 ms
    constexpr int n = 2048;
    stage.prepare (rate, n);
    ASSERT_TRUE (history.allocate (1.0, 4096.0));
    HostBuffer host (n);
    // The spikes at 100 and 110 are 10 frames apart, well within 10 ms; the third spike comes
    // exactly 480 frames after the first.
    const int spikes[] = { 100, 110, 100 + clickSpacing };
    for (const auto s : spikes)
        host.input[0][static_cast<std::size_t> (s)] = 1.0f;

    stage.copyInput (host.block (n));
    // Beat 2 + i/1000 and trace position 7000 + i, so a record can be checked against both.
    for (int i = 0; i < n; ++i)
        (void) stage.scrubAndRecord (history, i, 2.0 + i / 1000.0, 7000 + i);

    // A spike is first seen on its own frame, where the sample before it stands off the mean
    // of its neighbours by 0.5; the spike 10 frames later falls inside the 10 ms.
    const auto records = tracesOf (TraceEvent::clickInLeftInput, mark);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].position, 7000 + 100);
    EXPECT_EQ (records[0].index, -1);
    EXPECT_EQ (records[0].values[0], 0.5) << "deviation from the neighbours' mean";
    EXPECT_EQ (records[0].values[1], 0.0) << "the sample before";
    EXPECT_DOUBLE_EQ (records[0].values[2], 2.0 + 100 / 1000.0) << "beat";
    EXPECT_EQ (records[1].position, 7000 + spikes[2]) << "exactly 10 ms later is reported";
}

TEST_F (OutputStageTest, ClickCheckCarriesItsLastSamplesFromBlockToBlock)
{
    constexpr int n = 64;
    stage.prepare (rate, n);
    ASSERT_TRUE (history.allocate (1.0, 4096.0));
    HostBuffer host (n);
    // A constant 1.0 for 40 blocks of 64 frames.
    std::fill (host.input[0].begin(), host.input[0].end(), 1.0f);

    for (int b = 0; b < 40; ++b)
    {
        stage.copyInput (host.block (n));
        for (int i = 0; i < n; ++i)
            (void) stage.scrubAndRecord (history, i, 0.0, b * n + i);
    }

    // Only the step up from silence at the very start; a steady level across block edges is no click.
    const auto records = tracesOf (TraceEvent::clickInLeftInput, mark);
    ASSERT_EQ (records.size(), 1u);
    EXPECT_EQ (records[0].position, 0);
}

//==================================================================================================
// Blocks longer than the input copy

TEST_F (OutputStageTest, InputCopyIsTheLargerOfItsMinimumAndTheBlockSize)
{
    stage.prepare (rate, 512);
    // Since the larger of the minimum and 512 equals the minimum here, the minimum is at least 512
    // frames.
    EXPECT_EQ (stage.maxBlockLength(), OutputStage::minimumInputCopyLength);
    stage.prepare (rate, 20000);
    EXPECT_EQ (stage.maxBlockLength(), 20000);
}

TEST_F (OutputStageTest, LongHostBlockRecordedInPiecesKeepsEverySample)
{
    stage.prepare (rate, 512);
    const auto pieceLength = stage.maxBlockLength();
    const auto n = 3 * pieceLength + 7;
    ASSERT_TRUE (history.allocate (2.0, rate));
    HostBuffer host (n);
    for (int i = 0; i < n; ++i)
    {
        host.input[0][static_cast<std::size_t> (i)] = static_cast<float> (i);
        host.input[1][static_cast<std::size_t> (i)] = -static_cast<float> (i);
    }

    const auto whole = host.block (n);
    for (int start = 0; start < n; start += pieceLength)
    {
        // pieceOf moves every pointer on by start and clips numSamples to what remains, so the
        // last piece is 7 frames.
        const auto piece = OutputStage::pieceOf (whole, start, pieceLength);
        ASSERT_LE (piece.numSamples, stage.maxBlockLength());
        ASSERT_EQ (piece.inputLeft, whole.inputLeft + start);
        stage.copyInput (piece);
        OutputStage::clearOutputs (piece);
        for (int i = 0; i < piece.numSamples; ++i)
            (void) stage.scrubAndRecord (history, i, 0.0, start + i);
        // Recording continues across pieces, so every position of the host block is written
        // exactly once.
        stage.publishRecordingPosition (piece.numSamples, start + piece.numSamples);
    }

    ASSERT_EQ (stage.getLastWrittenSample(), n - 1);
    for (int p = 0; p < n; ++p)
    {
        ASSERT_EQ (history.left()[p], static_cast<float> (p)) << "position " << p;
        ASSERT_EQ (history.right()[p], -static_cast<float> (p)) << "position " << p;
    }
}

TEST_F (OutputStageTest, UnsplitLongBlockNeverReachesPastTheCopy)
{
    // Under the address sanitizer a read or write past the copy stops the program here.
    stage.prepare (rate, 512);
    // A block 100 frames longer than the copy, fed without splitting.
    const auto n = stage.maxBlockLength() + 100;
    ASSERT_TRUE (history.allocate (1.0, rate));
    HostBuffer host (n);
    std::fill (host.input[0].begin(), host.input[0].end(), 0.5f);

    const auto block = host.block (n);
    stage.copyInput (block);
    for (int i = 0; i < n; ++i)
    {
        const auto frame = stage.scrubAndRecord (history, i, 0.0, i);
        ASSERT_EQ (frame.position, i) << "positions stay sample-exact";
        // Frames beyond the copy read as silence rather than host data, while their positions keep
        // counting.
        ASSERT_EQ (frame.left, i < stage.maxBlockLength() ? 0.5f : 0.0f);
    }
}

TEST_F (OutputStageTest, PieceOfKeepsMonoAndMissingChannelsAndStaysInsideTheBlock)
{
    // Main mono, Auxiliary 1 absent, Auxiliary 2 stereo, and a mono input.
    HostBuffer host (100, BusLayout { 1, 0, 2, 0, 0, 0, 0, 0, 0 }, 1);
    const auto whole = host.block (100);

    // Asking for 50 frames at frame 90 of a 100-frame block gives the 10 that remain.
    const auto piece = OutputStage::pieceOf (whole, 90, 50);
    EXPECT_EQ (piece.numSamples, 10);
    EXPECT_EQ (piece.inputLeft, whole.inputLeft + 90);
    EXPECT_EQ (piece.inputRight, nullptr);
    EXPECT_EQ (piece.outputs[0].left, whole.outputs[0].left + 90);
    EXPECT_EQ (piece.outputs[0].numChannels(), 1);
    EXPECT_EQ (piece.outputs[1].numChannels(), 0);
    EXPECT_EQ (piece.outputs[2].right, whole.outputs[2].right + 90);
}

//==================================================================================================
// Routing and bus crossfades

/** One tape routed per block by a function of the block's first frame; the tape renders a
    constant frame. Holds the left channels of Main, Auxiliary 1 and Auxiliary 2, frame by frame. */
struct RoutedRun
{
    std::vector<float> main, aux1, aux2;
};

// Each block: clear the outputs, run the block-start fades with no edge beat, route tape 0 to
// busAt(start), mix a constant frame, then run the block-end fades. Only the left channels are
// kept.
RoutedRun runRouted (OutputStage& stage, int n, int total, const std::function<int (int)>& busAt, float left = 1.0f, float right = 1.0f)
{
    HostBuffer host (n, BusLayout { 2, 2, 2, 0, 0, 0, 0, 0, 0 });
    RoutedRun run;
    double edge = -1.0;
    for (int start = 0; start < total; start += n)
    {
        const auto block = host.block (n);
        OutputStage::clearOutputs (block);
        (void) stage.applyOutputFadesAtBlockStart (edge, true);
        OutputStage::TapeRoute route;
        route.present = true;
        route.bus = busAt (start);
        EXPECT_EQ (stage.collectRouting (0, route, block, true), Routing::rendered);
        for (int i = 0; i < n; ++i)
            stage.mixTapeSample (0, i, left, right);
        // −1 stands where runFaded passes the block-start result, with beat 0 and one sample per
        // beat.
        stage.applyOutputFadesAtBlockEnd (block, true, -1.0, 0.0, 1.0, edge);
        for (int i = 0; i < n; ++i)
        {
            run.main.push_back (host.out (0, 0, i));
            run.aux1.push_back (host.out (1, 0, i));
            run.aux2.push_back (host.out (2, 0, i));
        }
    }
    return run;
}

class CrossfadeByBlockSize : public OutputStageTest, public testing::WithParamInterface<int>
{
};

TEST_P (CrossfadeByBlockSize, MainToAux1FadesOver20MsAndSwitchingBackResumesFromTheSamePoint)
{
    const auto n = GetParam();
    stage.prepare (rate, 512);
    // 960 frames: 20 ms at 48 kHz.
    ASSERT_EQ (stage.getTransportFadeLength(), fadeLength);

    // Bus changes land on block starts: the first block at or after 100 frames goes to
    // Auxiliary 1, the first at or after 5 ms later goes back.
    const auto roundUp = [n] (int frame)
    { return (frame + n - 1) / n * n; };
    const auto a = roundUp (100);
    // 240 frames (5 ms) later, rounded up. For n = 512, a = 512 and b = 1024, so the switch back
    // comes 512 frames into the fade.
    const auto b = roundUp (a + 240);
    const auto total = b + 2 * fadeLength;
    const auto run = runRouted (stage, n, total, [&] (int start)
                                { return start >= a && start < b ? 1 : 0; });

    // elapsed is how far the first fade had run when the tape switched back; the return fade
    // starts from that point.
    const auto elapsed = b - a;
    for (int k = 0; k < total; ++k)
    {
        float onMain = 1.0f;
        if (k >= a && k < b)
            onMain = static_cast<float> ((fadeLength - (k - a)) / static_cast<double> (fadeLength));
        else if (k >= b && k - b < elapsed)
            onMain = 1.0f - static_cast<float> ((elapsed - (k - b)) / static_cast<double> (fadeLength));

        ASSERT_NEAR (run.main[static_cast<std::size_t> (k)], onMain, 1e-6) << "frame " << k;
        ASSERT_NEAR (run.aux1[static_cast<std::size_t> (k)], 1.0f - onMain, 1e-6) << "frame " << k;
    }

    // No jump where it switches back: one step of the fade, then Main rises again.
    const auto at = [&run] (int k)
    { return static_cast<double> (run.main[static_cast<std::size_t> (k)]); };
    EXPECT_NEAR (std::abs (at (b) - at (b - 1)), 1.0 / fadeLength, 1e-6);
    EXPECT_NEAR (at (b + 1) - at (b), 1.0 / fadeLength, 1e-6);
}

TEST_P (CrossfadeByBlockSize, MovingToAThirdBusMidFadeStartsAFullFade)
{
    const auto n = GetParam();
    stage.prepare (rate, 512);
    const auto roundUp = [n] (int frame)
    { return (frame + n - 1) / n * n; };
    const auto a = roundUp (100);
    const auto b = roundUp (a + 240);
    const auto total = b + 2 * fadeLength;
    // Main to Auxiliary 1 at a, then Auxiliary 1 to Auxiliary 2 at b.
    const auto run = runRouted (stage, n, total, [&] (int start)
                                { return start < a ? 0 : (start < b ? 1 : 2); });

    // From b, Auxiliary 1 starts a new 960-frame fade at full level rather than where the old fade
    // stood, and Auxiliary 2 rises from zero.
    for (int j = 0; j < fadeLength; ++j)
    {
        const auto f = static_cast<float> ((fadeLength - j) / static_cast<double> (fadeLength));
        ASSERT_NEAR (run.aux1[static_cast<std::size_t> (b + j)], f, 1e-6) << "frame " << b + j;
        ASSERT_NEAR (run.aux2[static_cast<std::size_t> (b + j)], 1.0f - f, 1e-6) << "frame " << b + j;
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, CrossfadeByBlockSize, testing::ValuesIn (blockSizes), zarn::test::BlockSizeNames {});

struct BusWidthCase
{
    int channels;
    float expectedLeft, expectedRight; // NaN: the channel does not exist
};

std::ostream& operator<< (std::ostream& out, const BusWidthCase& c)
{
    return out << c.channels << " channels";
}

class MixingByBusWidth : public OutputStageTest, public testing::WithParamInterface<BusWidthCase>
{
};

TEST_P (MixingByBusWidth, MonoBusSumsLeftAndRightAtHalfGain)
{
    const auto c = GetParam();
    stage.prepare (rate, 512);
    // Auxiliary 1 gets c.channels channels, and tape 2 is routed to it.
    HostBuffer host (4, BusLayout { 2, c.channels, 0, 0, 0, 0, 0, 0, 0 });
    const auto block = host.block (4);
    OutputStage::clearOutputs (block);
    double edge = -1.0;
    (void) stage.applyOutputFadesAtBlockStart (edge, true);

    OutputStage::TapeRoute route;
    route.present = true;
    route.bus = 1;
    ASSERT_EQ (stage.collectRouting (2, route, block, true), Routing::rendered);
    for (int i = 0; i < 4; ++i)
        stage.mixTapeSample (2, i, 0.6f, 0.2f);

    for (int i = 0; i < 4; ++i)
    {
        if (c.channels >= 1)
            EXPECT_FLOAT_EQ (host.out (1, 0, i), c.expectedLeft);
        if (c.channels >= 2)
            EXPECT_FLOAT_EQ (host.out (1, 1, i), c.expectedRight);
        EXPECT_EQ (host.out (0, 0, i), 0.0f) << "Main is untouched";
    }
}

// Stereo keeps 0.6 and 0.2; mono gets (0.6 + 0.2) / 2 = 0.4; with no channels nothing is written.
INSTANTIATE_TEST_SUITE_P (Cases, MixingByBusWidth,
                          testing::Values (BusWidthCase { 2, 0.6f, 0.2f },
                                           BusWidthCase { 1, 0.4f, std::nanf ("") },
                                           BusWidthCase { 0, std::nanf (""), std::nanf ("") }),
                          [] (const auto& info)
                          { return std::to_string (info.param.channels) + "Channels"; });

struct RoutingCase
{
    const char* name;
    int tape;
    bool present;
    int bus;
    bool engineRunning;
    bool outputOpen; // a running block came first, so the output is open or fading out
    Routing expected;
};

std::ostream& operator<< (std::ostream& out, const RoutingCase& c)
{
    return out << c.name;
}

class RoutingRules : public OutputStageTest, public testing::WithParamInterface<RoutingCase>
{
};

TEST_P (RoutingRules, TapeThatIsNotRenderedMixesNothingAndLosesItsCrossfade)
{
    const auto c = GetParam();
    stage.prepare (rate, 512);
    HostBuffer host (8, allStereo);
    auto block = host.block (8);
    double edge = -1.0;

    // Opens the output and puts every tape into a Main-to-Auxiliary 1 crossfade, so a case that is
    // not rendered has a crossfade to lose.
    if (c.outputOpen)
    {
        (void) stage.applyOutputFadesAtBlockStart (edge, true);
        OutputStage::TapeRoute first;
        first.present = true;
        first.bus = 0;
        for (int t = 0; t < numTapes; ++t)
            (void) stage.collectRouting (t, first, block, true);
        first.bus = 1; // a crossfade under way
        for (int t = 0; t < numTapes; ++t)
            (void) stage.collectRouting (t, first, block, true);
    }

    OutputStage::clearOutputs (block);
    (void) stage.applyOutputFadesAtBlockStart (edge, c.engineRunning);
    OutputStage::TapeRoute route;
    route.present = c.present;
    route.bus = c.bus;
    EXPECT_EQ (stage.collectRouting (c.tape, route, block, c.engineRunning), c.expected);
    for (int i = 0; i < 8; ++i)
        stage.mixTapeSample (c.tape, i, 1.0f, 1.0f);

    // Only a rendered tape writes, and only 1.0 into the left channel of its own bus.
    for (int bus = 0; bus < OutputStage::numBuses; ++bus)
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ (host.out (bus, 0, i), c.expected == Routing::rendered && bus == c.bus ? 1.0f : 0.0f);

    if (c.expected != Routing::rendered)
    {
        // A tape that is not rendered has its crossfade cleared: bus −1, previous bus −1, nothing
        // remaining.
        const auto crossfade = stage.getBusCrossfade (c.tape);
        EXPECT_EQ (crossfade.bus, -1);
        EXPECT_EQ (crossfade.previousBus, -1);
        EXPECT_EQ (crossfade.remaining, 0);
    }
}

// Buses 0 to 8 and tapes 0 to 3 are routed; anything outside gives notRendered. An absent tape
// reports notRendered even when the output is shut.
INSTANTIATE_TEST_SUITE_P (Cases, RoutingRules,
                          testing::Values (RoutingCase { "rendered", 1, true, 3, true, false, Routing::rendered },
                                           RoutingCase { "absent", 1, false, 0, true, true, Routing::notRendered },
                                           RoutingCase { "bus 9 is not routed", 2, true, 9, true, true, Routing::notRendered },
                                           RoutingCase { "negative bus", 2, true, -1, true, true, Routing::notRendered },
                                           RoutingCase { "output shut", 3, true, 0, false, false, Routing::outputShut },
                                           RoutingCase { "absent, output shut", 3, false, 0, false, false, Routing::notRendered },
                                           RoutingCase { "fading out still renders", 0, true, 0, false, true, Routing::rendered },
                                           RoutingCase { "tape index -1", -1, true, 0, true, false, Routing::notRendered },
                                           RoutingCase { "tape index 4", 4, true, 0, true, false, Routing::notRendered }),
                          zarn::test::NamedCases {});

TEST_F (OutputStageTest, TapeThatIsNotRenderedKeepsItsInputGainInItsTimeline)
{
    stage.prepare (rate, 512);
    ASSERT_TRUE (history.allocate (1.0, 1000.0));
    zarn::GainTimeline timeline;
    timeline.reset (rate);
    HostBuffer host (64);
    const auto block = host.block (64);
    double edge = -1.0;

    OutputStage::TapeRoute route;
    route.present = true;
    // Bus 9 is not routed, so nothing is mixed, yet the gain still goes into the timeline.
    route.bus = 9;
    route.inputGain = 0.5f;
    route.gainTimeline = &timeline;

    const auto routeBlock = [&]
    {
        (void) stage.applyOutputFadesAtBlockStart (edge, true);
        EXPECT_EQ (stage.collectRouting (0, route, block, true), Routing::notRendered);
        // Each routeBlock records 64 frames, so the third call starts at recording position 128.
        recordBlock (host, 64);
    };

    routeBlock();
    // The first block logs the gain at position 0.
    ASSERT_EQ (timeline.entryCount(), 1);
    EXPECT_EQ (timeline.entry (0).position, 0);
    EXPECT_EQ (timeline.entry (0).to, 0.5f);

    routeBlock();
    EXPECT_EQ (timeline.entryCount(), 1) << "an unchanged gain adds nothing";

    route.inputGain = 0.25f;
    routeBlock();
    ASSERT_EQ (timeline.entryCount(), 2);
    EXPECT_EQ (timeline.entry (1).position, 128) << "at the recording position of the block";
    EXPECT_EQ (timeline.entry (1).from, 0.5f);
    EXPECT_EQ (timeline.entry (1).to, 0.25f);
}

TEST_F (OutputStageTest, BusChannelCountChangesAreTracedOncePerChange)
{
    stage.prepare (rate, 512);
    HostBuffer stereo (4, stereoMainAndAux1);
    HostBuffer monoAux (4, BusLayout { 2, 1, 0, 0, 0, 0, 0, 0, 0 });

    // From the stage's first state, Main and Auxiliary 1 are each traced: values[0] is the bus,
    // values[1] its channel count, values[2] the 4 passed in. Absent buses give no record.
    stage.checkBusChannelCounts (stereo.block (4), 4, 10);
    auto records = tracesOf (TraceEvent::outputBusChanged, mark);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].values[0], 0.0);
    EXPECT_EQ (records[0].values[1], 2.0);
    EXPECT_EQ (records[0].values[2], 4.0);
    EXPECT_EQ (records[1].values[0], 1.0);
    EXPECT_EQ (records[0].position, 10);

    mark = trace.writeCount();
    // The same layout again gives no record.
    stage.checkBusChannelCounts (stereo.block (4), 4, 20);
    EXPECT_TRUE (tracesOf (TraceEvent::outputBusChanged, mark).empty());

    // Only Auxiliary 1 changed, from two channels to one.
    stage.checkBusChannelCounts (monoAux.block (4), 3, 30);
    records = tracesOf (TraceEvent::outputBusChanged, mark);
    ASSERT_EQ (records.size(), 1u);
    EXPECT_EQ (records[0].values[0], 1.0);
    EXPECT_EQ (records[0].values[1], 1.0);
    EXPECT_EQ (records[0].values[2], 3.0);
}

//==================================================================================================
// Output fades

/** Runs playing blocks of n frames in which one tape per bus of the layout renders a steady
    1.0 into its bus (while routing lets it); running (frame) says whether the engine transport
    runs in the block starting at frame. Returns every output channel of the layout, frame by
    frame. */
std::vector<std::vector<float>> runFaded (OutputStage& stage, int n, int total, const std::function<bool (int)>& running,
                                          BusLayout layout, double& transportEdgeBeat, double samplesPerBeat = 1024.0,
                                          double firstBeat = 0.0)
{
    HostBuffer host (n, layout);
    std::vector<std::vector<float>> channels;
    for (int bus = 0; bus < OutputStage::numBuses; ++bus)
        for (int c = 0; c < layout[static_cast<std::size_t> (bus)]; ++c)
            channels.emplace_back();

    for (int start = 0; start < total; start += n)
    {
        const auto block = host.block (n);
        const auto isRunning = running (start);
        // The beat of the block's first frame. With 1024 samples per beat, every block start lands
        // on an exact beat.
        const auto blockStartBeat = firstBeat + start / samplesPerBeat;
        OutputStage::clearOutputs (block);
        // The block-start call may use up the edge beat, and its result is passed on to the block
        // end.
        const auto e = stage.applyOutputFadesAtBlockStart (transportEdgeBeat, isRunning);
        // One tape per bus that has channels, numbered in bus order.
        int tape = 0;
        for (int bus = 0; bus < OutputStage::numBuses; ++bus)
        {
            if (layout[static_cast<std::size_t> (bus)] == 0)
                continue;
            OutputStage::TapeRoute route;
            route.present = true;
            route.bus = bus;
            if (stage.collectRouting (tape, route, block, isRunning) == Routing::rendered)
                for (int i = 0; i < n; ++i)
                    stage.mixTapeSample (tape, i, 1.0f, 1.0f);
            ++tape;
        }
        // The block end applies the fades at the block's beat, and it may clear transportEdgeBeat
        // once a fade-in finishes.
        stage.applyOutputFadesAtBlockEnd (block, isRunning, e, blockStartBeat, samplesPerBeat, transportEdgeBeat);

        std::size_t index = 0;
        for (int bus = 0; bus < OutputStage::numBuses; ++bus)
            for (int c = 0; c < layout[static_cast<std::size_t> (bus)]; ++c, ++index)
                for (int i = 0; i < n; ++i)
                    channels[index].push_back (host.out (bus, c, i));
    }
    return channels;
}

class FadesByBlockSize : public OutputStageTest, public testing::WithParamInterface<int>
{
};

TEST_P (FadesByBlockSize, TransportStopFadesToSilenceOver20MsWithTheSmoothstepAndStaysSilent)
{
    const auto n = GetParam();
    stage.prepare (rate, 512);
    // The first block start at or after frame 300; for n = 17 that is 306.
    const auto stop = (300 + n - 1) / n * n;
    const auto total = stop + 3 * fadeLength;
    double edge = -1.0;
    // A mono Main bus beside stereo ones: each channel is scaled once, whatever its bus.
    const auto channels = runFaded (
        stage, n, total, [&] (int start)
        { return start < stop; },
        BusLayout { 1, 2, 0, 0, 0, 0, 0, 0, 2 }, edge);

    // 1 + 2 + 2 channels from the layout.
    ASSERT_EQ (channels.size(), 5u);
    for (const auto& channel : channels)
    {
        for (int k = 0; k < total; ++k)
        {
            float expected = 1.0f;
            // Frame stop + j gets smoothstep((959 − j)/960): the fade's first frame is already
            // below 1, and its 960th frame is 0.
            if (k >= stop)
                expected = k - stop < fadeLength ? smoothstep ((fadeLength - 1 - (k - stop)) / static_cast<double> (fadeLength)) : 0.0f;
            ASSERT_FLOAT_EQ (channel[static_cast<std::size_t> (k)], expected) << "frame " << k;
        }
    }
    // 0 means the output is fully closed.
    EXPECT_EQ (stage.getTransportFade(), 0);
}

TEST_P (FadesByBlockSize, RestartWhileFadingOutRisesAgainFromWhereItStood)
{
    const auto n = GetParam();
    stage.prepare (rate, 512);
    const auto stop = (300 + n - 1) / n * n;
    const auto restart = (stop + 200 + n - 1) / n * n;
    const auto total = restart + 2 * fadeLength;
    double edge = -1.0;
    const auto channels = runFaded (
        stage, n, total, [&] (int start)
        { return start < stop || start >= restart; },
        stereoMainAndAux1, edge);

    // The fade-out ran restart − stop frames. For n = 512, stop is 512 and restart 1024, so the
    // fade stands at 960 − 512 = 448.
    const auto fadeAtRestart = fadeLength - (restart - stop);
    for (int k = restart; k < total; ++k)
    {
        // Rises one frame at a time from where it stood, capped at fully open.
        const auto position = std::min (fadeAtRestart + (k - restart) + 1, fadeLength);
        ASSERT_FLOAT_EQ (channels[0][static_cast<std::size_t> (k)], smoothstep (position / static_cast<double> (fadeLength))) << "frame " << k;
    }
}

TEST_P (FadesByBlockSize, StartBeatOneBarAheadIsSilentUntilThatBeatThenFadesInOver2Ms)
{
    const auto n = GetParam();
    stage.prepare (rate, 512);
    ASSERT_EQ (stage.getRelocationFadeLength(), relocationLength);

    // 1024 samples per beat, so every frame's beat is exact; 4/4, the start beat a bar ahead.
    constexpr double samplesPerBeat = 1024.0;
    constexpr double firstBeat = 8.0;
    constexpr double startBeat = 12.0;
    constexpr int startFrame = 4096;
    // Start beat 12 is one bar of 4 beats past firstBeat 8: (12 − 8) × 1024 = frame 4096.
    double edge = startBeat;
    const auto total = startFrame + 4 * relocationLength + 3 * n;
    const auto channels = runFaded (
        stage, n, total, [] (int)
        { return true; },
        stereoMainAndAux1, edge, samplesPerBeat, firstBeat);

    for (const auto& channel : channels)
    {
        for (int k = 0; k < total; ++k)
        {
            float expected = 0.0f;
            if (k >= startFrame)
            {
                // Relocation fade-in: 1 − smoothstep(1 − p/96), fully open after 96 frames.
                const auto position = std::min (k - startFrame + 1, relocationLength);
                expected = 1.0f - smoothstep (1.0 - position / static_cast<double> (relocationLength));
            }
            ASSERT_NEAR (channel[static_cast<std::size_t> (k)], expected, 1e-7) << "frame " << k;
        }
    }
    EXPECT_EQ (edge, -1.0) << "a finished fade-in clears the edge beat";
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, FadesByBlockSize, testing::ValuesIn (blockSizes), zarn::test::BlockSizeNames {});

TEST_F (OutputStageTest, StartBeatWhileTheOutputIsOpenIsDiscarded)
{
    stage.prepare (rate, 512);
    double edge = -1.0;
    (void) runFaded (
        stage, 64, 128, [] (int)
        { return true; },
        stereoMainAndAux1, edge);

    // An edge beat arrives while the output is already open: the output stays at 1.0 and the edge
    // is cleared.
    edge = 100.0;
    const auto channels = runFaded (
        stage, 64, 128, [] (int)
        { return true; },
        stereoMainAndAux1, edge);
    EXPECT_EQ (edge, -1.0);
    for (const auto v : channels[0])
        ASSERT_EQ (v, 1.0f);
}

TEST_F (OutputStageTest, StoppedBlockFadeRendersFromThePredictedBeatOnUntilTheOutputCloses)
{
    constexpr int n = 256;
    constexpr double samplesPerBeat = 512.0;
    stage.prepare (rate, 512);
    double edge = -1.0;
    (void) runFaded (
        stage, n, n, [] (int)
        { return true; },
        stereoMainAndAux1, edge);

    HostBuffer host (n);
    std::vector<float> out;
    std::vector<double> beats;
    for (int b = 0; b < 6; ++b)
    {
        // Returns the beat to render from in a stopped block, or −1 once the fade has closed the
        // output. After the first predicted beat, each call moves on by n / samplesPerBeat = 0.5
        // beat, whatever beat is passed.
        const auto beat = stage.takeFadeRenderBeat (40.0 + b, n, samplesPerBeat);
        beats.push_back (beat);
        const auto block = host.block (n);
        OutputStage::clearOutputs (block);
        if (beat >= 0.0)
            for (int i = 0; i < n; ++i)
                OutputStage::addToBus (block.outputs[0], i, 1.0f, 1.0f, 1.0f);
        // The fade-down carries across blocks: overall frame k gets smoothstep((959 − k)/960).
        stage.applyTransportFadeDown (block);
        for (int i = 0; i < n; ++i)
            out.push_back (host.out (0, 0, i));
    }

    // 960 frames of fade take four blocks of 256; the fifth finds the output closed.
    EXPECT_EQ (beats[0], 40.0) << "the predicted start the first time";
    EXPECT_EQ (beats[1], 40.5);
    EXPECT_EQ (beats[3], 41.5);
    EXPECT_EQ (beats[4], -1.0);
    EXPECT_EQ (beats[5], -1.0);
    for (int k = 0; k < static_cast<int> (out.size()); ++k)
    {
        const auto expected = k < fadeLength ? smoothstep ((fadeLength - 1 - k) / static_cast<double> (fadeLength)) : 0.0f;
        ASSERT_FLOAT_EQ (out[static_cast<std::size_t> (k)], expected) << "frame " << k;
    }

    // A playing block in the middle of a fade-out forgets where the fade render stood.
    (void) runFaded (
        stage, n, n, [] (int)
        { return true; },
        stereoMainAndAux1, edge);
    // After a playing block, the next stopped block takes the passed beat again.
    EXPECT_EQ (stage.takeFadeRenderBeat (50.0, n, samplesPerBeat), 50.0);
    (void) runFaded (
        stage, n, n, [] (int)
        { return true; },
        stereoMainAndAux1, edge);
    EXPECT_EQ (stage.takeFadeRenderBeat (77.0, n, samplesPerBeat), 77.0);
}

//==================================================================================================
// Clamp

struct ClampCase
{
    int n;
    int frame; // where the loud sample sits
    float value;
    // One record is expected for each bus beyond ±4, and none at exactly 4.
    int traces;
};

std::ostream& operator<< (std::ostream& out, const ClampCase& c)
{
    return out << c.value << " at " << c.frame << " of " << c.n;
}

class ClampingOutputs : public OutputStageTest, public testing::WithParamInterface<ClampCase>
{
};

TEST_P (ClampingOutputs, ClampsToFourAndTracesOncePerBusWithItsPeak)
{
    const auto c = GetParam();
    HostBuffer host (c.n, allStereo);
    host.fillOutputs (c.n, 0.5f);
    host.outputs[0][0][static_cast<std::size_t> (c.frame)] = c.value;
    // The right channel is at half level: 2.5 for 5.0, which stays unclamped, and 4.5 for 9.0,
    // which is clamped too.
    host.outputs[0][1][static_cast<std::size_t> (c.frame)] = c.value * 0.5f; // the other channel, quieter

    // 1234 is the trace position given to any record.
    OutputStage::clampOutputs (host.block (c.n), 1234);

    // Limited to ±4; 4.0 and −4.0 pass unchanged and trace nothing.
    const auto limited = std::clamp (c.value, -4.0f, 4.0f);
    const auto limitedOther = std::clamp (c.value * 0.5f, -4.0f, 4.0f);
    for (int i = 0; i < c.n; ++i)
    {
        ASSERT_EQ (host.out (0, 0, i), i == c.frame ? limited : 0.5f) << "frame " << i;
        ASSERT_EQ (host.out (0, 1, i), i == c.frame ? limitedOther : 0.5f) << "frame " << i;
    }

    const auto records = tracesOf (TraceEvent::outputBusClamped, mark);
    ASSERT_EQ (static_cast<int> (records.size()), c.traces);
    if (c.traces == 1)
    {
        EXPECT_EQ (records[0].values[0], 0.0) << "bus";
        // The peak is the absolute level of the loudest sample, which here is in the left channel.
        EXPECT_EQ (records[0].values[1], std::abs (c.value)) << "peak";
        EXPECT_EQ (records[0].position, 1234);
        EXPECT_EQ (records[0].index, -1);
    }
}

// Sizes of 1, 3, 4, 5, 17 and 512 put the loud sample first, last or in the middle of a block.
INSTANTIATE_TEST_SUITE_P (Cases, ClampingOutputs,
                          testing::Values (ClampCase { 512, 100, 5.0f, 1 },
                                           ClampCase { 1, 0, 5.0f, 1 },
                                           ClampCase { 3, 2, 5.0f, 1 },
                                           ClampCase { 4, 3, 5.0f, 1 },
                                           ClampCase { 5, 4, 5.0f, 1 },
                                           ClampCase { 17, 16, -6.0f, 1 },
                                           ClampCase { 17, 0, 9.0f, 1 },
                                           ClampCase { 17, 8, 4.0f, 0 },
                                           ClampCase { 512, 511, -4.0f, 0 },
                                           ClampCase { 512, 7, 3.9f, 0 }),
                          [] (const auto& info)
                          { return "blocksOf" + std::to_string (info.param.n) + "_loudAt" + std::to_string (info.param.frame) + "_level" + zarn::test::numberName (info.param.value); });

TEST_F (OutputStageTest, ClampTracesEachBusThatWentBeyond)
{
    HostBuffer host (32, allStereo);
    // Auxiliary 2 right and the last frame of bus 8 left go beyond ±4; the records come in bus
    // order.
    host.outputs[2][1][5] = 7.0f;
    host.outputs[8][0][31] = -4.5f;

    OutputStage::clampOutputs (host.block (32), 0);

    const auto records = tracesOf (TraceEvent::outputBusClamped, mark);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].values[0], 2.0);
    EXPECT_EQ (records[0].values[1], 7.0);
    EXPECT_EQ (records[1].values[0], 8.0);
    EXPECT_EQ (records[1].values[1], 4.5);
    EXPECT_EQ (host.out (2, 1, 5), 4.0f);
    EXPECT_EQ (host.out (8, 0, 31), -4.0f);
}

//==================================================================================================
// Mute fade

class MuteFadeByBlockSize : public OutputStageTest, public testing::WithParamInterface<int>
{
};

TEST_P (MuteFadeByBlockSize, FadesOutToSilenceStaysThereAndFadesBackIn)
{
    const auto n = GetParam();
    stage.prepare (rate, 512);
    ASSERT_EQ (stage.getMuteFadeLength(), muteLength);
    // Main mono and Auxiliary 1 stereo. fillOutputs writes 1.0 before each block, so only the fade
    // shapes what is read.
    HostBuffer host (n, BusLayout { 1, 2, 0, 0, 0, 0, 0, 0, 0 });

    const auto runFrames = [&] (int frames)
    {
        std::vector<float> mono, right;
        for (int done = 0; done < frames; done += n)
        {
            const auto block = host.block (n);
            host.fillOutputs (n, 1.0f);
            stage.applyMuteFade (block);
            for (int i = 0; i < n; ++i)
            {
                mono.push_back (host.out (0, 0, i));
                right.push_back (host.out (1, 1, i));
            }
        }
        return std::pair { mono, right };
    };

    auto [passMono, passRight] = runFrames (2 * n);
    for (const auto v : passMono)
        ASSERT_EQ (v, 1.0f);
    EXPECT_EQ (stage.getMuteFadeState(), MuteFade::pass);

    // The fade-out begins with the next applyMuteFade, so the stage is not silent yet.
    stage.startMuteFadeOut();
    EXPECT_FALSE (stage.isSilent());
    // Whole blocks covering 480 frames: 493 for n = 17, 512 for n = 512.
    const auto fadeOutFrames = (muteLength + n - 1) / n * n;
    auto [outMono, outRight] = runFrames (fadeOutFrames + 2 * n);
    for (int k = 0; k < static_cast<int> (outMono.size()); ++k)
    {
        // Frame k gets smoothstep((479 − k)/480), then silence.
        const auto expected = k < muteLength ? smoothstep ((muteLength - 1 - k) / static_cast<double> (muteLength)) : 0.0f;
        ASSERT_FLOAT_EQ (outMono[static_cast<std::size_t> (k)], expected) << "frame " << k;
        ASSERT_FLOAT_EQ (outRight[static_cast<std::size_t> (k)], expected) << "frame " << k;
    }
    EXPECT_TRUE (stage.isSilent());

    stage.startMuteFadeIn();
    EXPECT_EQ (stage.getMuteFadeState(), MuteFade::fadingIn);
    auto [inMono, inRight] = runFrames (fadeOutFrames + 2 * n);
    for (int k = 0; k < static_cast<int> (inMono.size()); ++k)
    {
        // Fade-in: smoothstep((k + 1)/480), so the first frame is already above zero and the 480th
        // is full.
        const auto expected = smoothstep (std::min (k + 1, muteLength) / static_cast<double> (muteLength));
        ASSERT_FLOAT_EQ (inMono[static_cast<std::size_t> (k)], expected) << "frame " << k;
        ASSERT_FLOAT_EQ (inRight[static_cast<std::size_t> (k)], expected) << "frame " << k;
    }
    // Back to pass once the fade-in ends.
    EXPECT_EQ (stage.getMuteFadeState(), MuteFade::pass);
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, MuteFadeByBlockSize, testing::ValuesIn (blockSizes), zarn::test::BlockSizeNames {});

//==================================================================================================
// Real time

class NoAllocation : public OutputStageTest, public testing::WithParamInterface<int>
{
};

TEST_P (NoAllocation, PerBlockAndPerSampleStepsNeverAllocate)
{
    const auto n = GetParam();
    stage.prepare (rate, n);
    ASSERT_TRUE (history.allocate (1.0, rate));
    zarn::GainTimeline timeline;
    HostBuffer host (n, BusLayout { 2, 1, 2, 0, 0, 0, 0, 0, 2 });
    std::fill (host.input[0].begin(), host.input[0].end(), 0.25f);
    // A NaN in the right input makes the scrub replace a value and write its trace.
    host.input[1][0] = notANumber;
    (void) DiagnosticTrace::instance();

    zarn::test::ScopedAllocationCounter counter;
    // An edge beat of 4.0 gives the block-start fade an edge to handle.
    double edge = 4.0;
    for (int b = 0; b < 4; ++b)
    {
        // Blocks 0 and 1 run, block 2 is stopped and fades out, and block 3 takes the
        // stopped-block render path.
        const bool running = b < 2;
        const auto block = host.block (n);
        stage.copyInput (block);
        OutputStage::clearOutputs (block);
        // Block 3: fade render beat, fade-down, clamp, and no mute fade.
        if (b == 3)
        {
            if (stage.takeFadeRenderBeat (1.0, n, 512.0) >= 0.0)
                for (int i = 0; i < n; ++i)
                    OutputStage::addToBus (block.outputs[1], i, 1.0f, 1.0f, 1.0f);
            stage.applyTransportFadeDown (block);
            OutputStage::clampOutputs (block, 0);
            continue;
        }

        const auto e = stage.applyOutputFadesAtBlockStart (edge, running);
        for (int t = 0; t < numTapes; ++t)
        {
            OutputStage::TapeRoute route;
            route.present = t != 3;
            // Block 1 routes tape t to bus t and the other blocks route it to 8 − t, so buses
            // change and crossfades start.
            route.bus = b == 1 ? t : 8 - t;
            // The gain changes from block to block, so the timeline gains entries.
            route.inputGain = 0.1f * b;
            route.gainTimeline = &timeline;
            (void) stage.collectRouting (t, route, block, running);
        }
        stage.checkBusChannelCounts (block, 9, b * n);
        for (int i = 0; i < n; ++i)
        {
            const auto frame = stage.scrubAndRecord (history, i, i / 512.0, b * n + i);
            for (int t = 0; t < numTapes; ++t)
                stage.mixTapeSample (t, i, frame.left * 20.0f, frame.right);
        }
        stage.publishRecordingPosition (n, b * n);
        stage.applyOutputFadesAtBlockEnd (block, running, e, 3.0, 512.0, edge);
        OutputStage::clampOutputs (block, b * n);
        // From block 0 on, the mute fade-out runs in every block that reaches applyMuteFade.
        if (b == 0)
            stage.startMuteFadeOut();
        stage.applyMuteFade (block);
    }
    EXPECT_EQ (counter.total(), 0);
}

// 4096 adds a block longer than any of the fades.
INSTANTIATE_TEST_SUITE_P (BlockSizes, NoAllocation, testing::Values (1, 17, 512, 4096), zarn::test::BlockSizeNames {});
} // namespace
