/*
 * Checks that feeding a TapeStore's live pass whole runs of quiet frames as steady spans leaves it
 * exactly as it would be after the same frames arrived one by one. Each case pairs a story with a
 * block length. The story sets the frames' input and feedback, any reversal, clock jump or length
 * change, and any extra layers. Two stores are built alike and fed the same 14,000 frames block by
 * block, one as spans and single loud frames, the other frame by frame. Both are drained after
 * every block and their heads compared. At the end the whole stores and their trace records must
 * match bit for bit.
 */
#include "memory/TapeStore.h"

#include "core/DiagnosticTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// The live pass takes a steady span in one go; these check that it comes to exactly what the
// span's frames come to one by one.
namespace zarn
{
namespace
{
constexpr double rate = 8000.0;       // a short half second of silence: 4,000 frames
constexpr double tableKey = 120.0;    // samples per beat of the playing table: a 4-beat loop of 480
constexpr double clockKey = 120.0004; // the clock a little off it, so the read index snaps back now and then
// Must equal four beats at tableKey: storeFor adds the table's layer at this length, and the first
// blocks give round(4 × 120) = 480 as their length.
constexpr std::int64_t loopLength = 480;
// At 8,000 frames a second this is 1.75 s, a little over 29 passes of the 480-sample loop.
constexpr std::int64_t totalFrames = 14000;

/** How the render's frames go, frame by frame: their input and feedback, and the clock's and
    the table's changes, from a frame on. */
struct Story
{
    // Also names the test cases once caseName turns its non-alphanumeric characters into
    // underscores.
    const char* name;
    float (*input) (std::int64_t) = nullptr;    // none: no input
    float (*feedback) (std::int64_t) = nullptr; // none: 1
    std::int64_t reverseFrom = -1;              // the tape plays reversed from the block with this frame
    std::int64_t jumpAt = -1;                   // the clock jumps at the block with this frame
    std::int64_t lengthChangeAt = -1;           // the loop becomes 3 beats at the block with this frame ...
    std::int64_t newTableAt = -1;               // ... and the render plays its new table from this one
    // Runs after the table's own layer is added, so it can change layers.front() or add layers
    // behind it.
    void (*setUp) (TapeStore&) = nullptr;
    double clock = clockKey;   // the clock's samples per beat
    // Sets the render's starting beat: 0.37 / 120 is about 0.00308 beats, so the clock's frames
    // fall between samples unless a story sets this to 0.
    double firstSample = 0.37; // where the clock's first frame lies in the table, in samples
};

// Repeats every 700 indices and runs from 0.25 to 0.949 times scale, so no sample of a layer is
// zero; i = 703 gives 0.253 × scale.
float loopValue (std::int64_t i, float scale)
{
    return scale * (0.25f + 0.001f * static_cast<float> (i % 700));
}

/** A layer of the store's length at key, every sample telling its index. */
Layer& addLayer (TapeStore& store, double key, std::int64_t length, float scale)
{
    // The right channel holds the negation of the left, so the two channels differ at every
    // sample.
    auto* layer = store.addLayer (key, length);
    for (std::int64_t i = 0; i < length; ++i)
    {
        layer->audio->left[static_cast<std::uint64_t> (i)] = loopValue (i, scale);
        layer->audio->right[static_cast<std::uint64_t> (i)] = -loopValue (i, scale);
    }
    return *layer;
}

// A slow sine of 0.013 radians a frame, lifted by 0.02, so its values lie between about -0.03 and
// 0.07.
float signal (std::int64_t j)
{
    return 0.05f * static_cast<float> (std::sin (0.013 * static_cast<double> (j))) + 0.02f;
}

/** The stories, each told to a store both ways. */
std::vector<Story> makeStories()
{
    // The order is fixed: the test parameter indexes into this vector, so a story's index is its
    // place here.
    std::vector<Story> all;
    all.push_back ({ "only plays" });

    // sameBits tells -0 from +0, so the zeros written here must come out of both passes with the
    // same sign; 479 is the loop's last sample.
    Story minusZero { "only plays over samples at -0" };
    minusZero.setUp = [] (TapeStore& store)
    {
        for (const std::uint64_t i : { 3u, 200u, 479u })
            store.layers.front()->audio->left[i] = -0.0f;
        store.layers.front()->audio->right[77] = -0.0f;
    };
    all.push_back (minusZero);

    // 1203 is not a multiple of 17, 64 or 4096, so the input starts inside a block at every length
    // except 1 and cuts a run short.
    Story midSpan { "takes input that arrives mid-span and ends in silence" };
    midSpan.input = [] (std::int64_t j)
    { return j >= 1203 && j < 1900 ? signal (j) : 0.0f; };
    all.push_back (midSpan);

    // 0.001 is not zero, so these frames are never quiet: the spans store takes each of them
    // alone, the same as the frames store does.
    Story belowFloor { "has input below the signal floor" };
    belowFloor.input = [] (std::int64_t j)
    { return j >= 700 && j < 5000 ? 0.001f : 0.0f; };
    all.push_back (belowFloor);

    // The input stops at 2600, and 11,400 silent frames follow: far more than the 4,000 that make
    // half a second.
    Story release { "releases its receiving layer after half a second of silence" };
    release.input = [] (std::int64_t j)
    { return j >= 500 && j < 2600 ? signal (j) : 0.0f; };
    all.push_back (release);

    // A run only grows while its feedback stays the same, so the change at 1777 and the change
    // back at 5100 each end a run. Whether 0.9 counts as quiet depends on
    // SteadySpan::unityFeedback.
    Story feedback { "drops its feedback below the unity line mid-span" };
    feedback.feedback = [] (std::int64_t j)
    { return j >= 1777 && j < 5100 ? 0.9f : 1.0f; };
    all.push_back (feedback);

    Story reverse { "plays reversed" };
    // The block holding frame 3000 and every block after it play reversed, pivoting at the beat
    // where that block starts.
    reverse.reverseFrom = 3000;
    all.push_back (reverse);

    Story jump { "jumps: the receiving layer's drift takes it, another layer's head jumps" };
    jump.jumpAt = 2500;
    // The second layer is 4 beats at 180 samples per beat (720). The jump at 2500 moves the
    // render's start beat on by 1.37 beats.
    jump.setUp = [] (TapeStore& store)
    { addLayer (store, 180.0, 720, 0.5f); };
    all.push_back (jump);

    Story length { "changes its length" };
    length.input = [] (std::int64_t j)
    { return j >= 4000 && j < 4300 ? signal (j) : 0.0f; };
    // Both stores switch to 3 beats at 3000, but the render keeps feeding the 4-beat table until
    // 5500. The input at 4000 to 4299 therefore arrives while the change is pending.
    length.lengthChangeAt = 3000;
    length.newTableAt = 5500;
    all.push_back (length);

    Story combined { "holds layers at two tempos and a current combined layer" };
    // The combined layer is 4 beats at 150 samples per beat (600), of the current generation, and
    // covers only the table's own layer.
    combined.setUp = [] (TapeStore& store)
    {
        addLayer (store, 180.0, 720, 0.5f);
        store.combinedLayer = std::make_unique<Layer>();
        auto& layer = *store.combinedLayer;
        layer.samplesPerBeat = 150.0;
        layer.length = 600;
        layer.audio = makeLayerAudio();
        layer.audio->left.resize (600);
        layer.audio->right.resize (600);
        layer.history.reset (100000);
        store.combinedGeneration = store.generation;
        store.combinedIds = { store.layers.front()->id };
    };
    all.push_back (combined);

    Story ownTempo { "plays at the table's own tempo on whole samples, with a layer at another, and turns" };
    // With the clock equal to the table's key and no offset, every read position lands on a whole
    // sample; the tape turns at 7000.
    ownTempo.clock = tableKey;
    ownTempo.firstSample = 0.0;
    ownTempo.reverseFrom = 7000;
    ownTempo.setUp = [] (TapeStore& store)
    { addLayer (store, 180.0, 720, 0.5f); };
    all.push_back (ownTempo);

    Story stale { "holds a combined layer of an older generation" };
    stale.input = [] (std::int64_t j)
    { return j >= 900 && j < 1000 ? signal (j) : 0.0f; };
    // The combined layer's audio is left empty and its generation is one behind the store's, so it
    // is stale from the first block on.
    stale.setUp = [] (TapeStore& store)
    {
        store.combinedLayer = std::make_unique<Layer>();
        store.combinedLayer->audio = makeLayerAudio();
        store.combinedGeneration = store.generation - 1;
    };
    all.push_back (stale);
    return all;
}

// Built once. Both the parameter range and caseName read it by index.
const std::vector<Story> stories = makeStories();

/** Every sign and bit of a double or float, so that -0 and +0 differ. */
template <typename T>
bool sameBits (T a, T b)
{
    // Compares the bytes of the two values, so -0 and +0 differ where == would call them equal,
    // and two NaNs with the same bits count as equal.
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

void expectSameFrames (const InputFrame& a, const InputFrame& b, const std::string& where)
{
    // EXPECT rather than ASSERT, so every differing slot of the frame history is reported, not
    // only the first.
    EXPECT_TRUE (sameBits (a.phase, b.phase) && sameBits (a.time, b.time) && sameBits (a.inL, b.inL) && sameBits (a.inR, b.inR)
                 && sameBits (a.feedback, b.feedback) && sameBits (a.samplesPerBeat, b.samplesPerBeat) && a.generation == b.generation
                 && a.reverse == b.reverse && sameBits (a.pivot, b.pivot))
        << where;
}

void expectSameLayers (const Layer& a, const Layer& b, const std::string& where)
{
    // The sizes are asserted first because the loops below index b by a's sizes. A failed ASSERT
    // returns from this helper only.
    ASSERT_EQ (a.length, b.length) << where;
    ASSERT_EQ (a.audio == nullptr, b.audio == nullptr) << where;
    if (a.audio != nullptr)
    {
        ASSERT_EQ (a.audio->left.size(), b.audio->left.size()) << where;
        for (std::uint64_t i = 0; i < a.audio->left.size(); ++i)
            ASSERT_TRUE (sameBits (a.audio->left[i], b.audio->left[i]) && sameBits (a.audio->right[i], b.audio->right[i]))
                << where << ", sample " << i;
    }

    // The write counts, allocated blocks and oldest frames must agree before the frame-by-frame
    // read, so both histories are read over the same range.
    ASSERT_EQ (a.history.writeCount(), b.history.writeCount()) << where;
    ASSERT_EQ (a.history.allocatedBlocks(), b.history.allocatedBlocks()) << where;
    ASSERT_EQ (a.history.oldestFrame(), b.history.oldestFrame()) << where;
    for (auto p = a.history.oldestFrame(); p < a.history.writeCount(); ++p)
    {
        float al = 0.0f, ar = 0.0f, bl = 0.0f, br = 0.0f;
        a.history.readFrame (p, al, ar);
        b.history.readFrame (p, bl, br);
        ASSERT_TRUE (sameBits (al, bl) && sameBits (ar, br)) << where << ", history frame " << p;
    }

    EXPECT_EQ (a.writeIndex, b.writeIndex) << where;
    EXPECT_EQ (a.lastIndex, b.lastIndex) << where;
    EXPECT_EQ (a.pendingIndex, b.pendingIndex) << where;
    EXPECT_TRUE (sameBits (a.lastPosition, b.lastPosition)) << where << ": " << a.lastPosition << " / " << b.lastPosition;
    EXPECT_TRUE (sameBits (a.fraction, b.fraction)) << where;
    EXPECT_TRUE (sameBits (a.driftOffset, b.driftOffset)) << where << ": " << a.driftOffset << " / " << b.driftOffset;
    EXPECT_TRUE (sameBits (a.step, b.step)) << where << ": " << a.step << " / " << b.step;
    EXPECT_EQ (a.tracking, b.tracking) << where;
    EXPECT_TRUE (sameBits (a.lastWriteTime, b.lastWriteTime)) << where;
    EXPECT_TRUE (sameBits (a.lastInput[0], b.lastInput[0]) && sameBits (a.lastInput[1], b.lastInput[1])) << where;
    EXPECT_EQ (a.fadeRemaining, b.fadeRemaining) << where;
    EXPECT_TRUE (sameBits (a.fadePosition, b.fadePosition)) << where;
    // Only whether a crossfade source is held is compared, not its audio.
    EXPECT_EQ (a.fadeSource == nullptr, b.fadeSource == nullptr) << where;
    EXPECT_EQ (a.blank, b.blank) << where;
}

/** Everything the live pass keeps, the two stores side by side. */
void expectSameStores (const TapeStore& a, const TapeStore& b, const std::string& where)
{
    // Layers are compared by position, which works because storeFor adds them in the same order to
    // both stores.
    ASSERT_EQ (a.layers.size(), b.layers.size()) << where;
    for (std::size_t i = 0; i < a.layers.size(); ++i)
        expectSameLayers (*a.layers[i], *b.layers[i], where + ", layer " + std::to_string (i));
    ASSERT_EQ (a.combinedLayer == nullptr, b.combinedLayer == nullptr) << where;
    if (a.combinedLayer != nullptr)
        expectSameLayers (*a.combinedLayer, *b.combinedLayer, where + ", combined layer");

    ASSERT_EQ (a.frameHistory.fillCount, b.frameHistory.fillCount) << where;
    ASSERT_EQ (a.frameHistory.nextSlot, b.frameHistory.nextSlot) << where;
    // Every slot is compared, filled or not, so a difference in where the ring stands shows even
    // before it wraps.
    for (std::size_t i = 0; i < a.frameHistory.frames.size(); ++i)
        expectSameFrames (a.frameHistory.frames[i], b.frameHistory.frames[i], where + ", frame history slot " + std::to_string (i));

    EXPECT_EQ (a.changeCount.load(), b.changeCount.load()) << where;
    EXPECT_EQ (a.overdubFramesWritten.load(), b.overdubFramesWritten.load()) << where;
    EXPECT_EQ (a.silentFrames, b.silentFrames) << where;
    EXPECT_EQ (a.activeLayerId, b.activeLayerId) << where;
    EXPECT_EQ (a.combinedIncomplete, b.combinedIncomplete) << where;
    EXPECT_TRUE (sameBits (a.lengthChangeBeat, b.lengthChangeBeat)) << where;
    EXPECT_EQ (a.lengthChangePending, b.lengthChangePending) << where;
    EXPECT_TRUE (sameBits (a.lastFrameTime, b.lastFrameTime)) << where;
    EXPECT_TRUE (sameBits (a.lastFeedback, b.lastFeedback)) << where;
    EXPECT_EQ (a.lastReverse, b.lastReverse) << where;
    EXPECT_TRUE (sameBits (a.lastPivot, b.lastPivot)) << where;
    EXPECT_EQ (a.frameSeen, b.frameSeen) << where;
    EXPECT_TRUE (sameBits (a.tracePeak, b.tracePeak) && sameBits (a.layerPeak, b.layerPeak)) << where;
    EXPECT_EQ (a.tracedFrames, b.tracedFrames) << where;
    EXPECT_EQ (a.live.active, b.live.active) << where;
    EXPECT_EQ (a.inputRing.overflowCount(), b.inputRing.overflowCount()) << where;
    // Checked on a only: drain ran after every block, so nothing should wait in the ring.
    EXPECT_EQ (a.queuedFrames(), 0) << where << ": the spans were taken";
}

/** What a store's tape wrote to the trace since mark, without the times of writing. */
std::vector<TraceRecord> traceOf (int tape, std::int64_t mark)
{
    // DiagnosticTrace is one instance shared by both stores. Their records are told apart by the
    // tape index each store was prepared with, and mark leaves out everything traced before this
    // test.
    std::vector<TraceRecord> records;
    const auto& trace = DiagnosticTrace::instance();
    for (auto n = mark; n < trace.writeCount(); ++n)
        if (const auto record = trace.recordAt (n); record.index == tape)
            records.push_back (record);
    return records;
}

/** A store of the story, as the worker holds it while the tape plays: one layer at the table's
    key, the rest the story adds. Statistics are traced after every pass, and phase jumps until
    sixteen have been, so that both stores trace the same whatever the time. */
std::unique_ptr<TapeStore> storeFor (const Story& story, int tape)
{
    auto store = std::make_unique<TapeStore>();
    // prepareLive is checked because the live pass and the input ring need it before any frame is
    // written.
    store->prepare (tape, rate);
    EXPECT_TRUE (store->prepareLive());
    store->loopStartBeat = 0.0;
    store->lengthBeats = 4.0;
    // The table's layer, added next, takes this generation; the render's first blocks carry the
    // spans store's generation.
    store->generation = store->newGeneration();
    addLayer (*store, tableKey, loopLength, 1.0f);
    if (story.setUp != nullptr)
        story.setUp (*store);
    // Puts the last statistics far in the past so they are due at the very next pass, whenever the
    // pass runs.
    store->lastStatsTime = -1.0e300;
    store->jumpTraceWindow = 1.0e300;
    return store;
}

void drain (TapeStore& store, double clock)
{
    // Marks every written frame as seen, so advanceLive treats the input as settled and takes it
    // all now rather than waiting for more.
    store.lastSeenWriteCount = store.inputWriteCount();
    store.lastWriteChange = -1.0e12; // the render has gone quiet: everything is taken
    store.lastStatsTime = -1.0e300;
    EXPECT_TRUE (store.advanceLive (clock, false));
}

using SpanCase = std::tuple<int, int>; // story, block length

class TapeStoreSpans : public ::testing::TestWithParam<SpanCase>
{
};

TEST_P (TapeStoreSpans, ComeToWhatTheirFramesComeToOneByOne)
{
    const auto& story = stories[std::get<0> (GetParam())];
    const auto blockLength = std::get<1> (GetParam());

    // Restores the trace's enabled state on every way out of the test, including an ASSERT that
    // returns early. was is declared after trace, so it is read from the instance.
    struct Tracing
    {
        Tracing() { trace.setEnabled (true); }
        ~Tracing() { trace.setEnabled (was); }
        DiagnosticTrace& trace = DiagnosticTrace::instance();
        bool was = trace.isEnabled();
    } tracing;
    // Taken after tracing is turned on, so only this test's records are compared below.
    const auto mark = tracing.trace.writeCount();

    // Tape indexes 0 and 1 keep the two stores' trace records apart in the shared trace.
    constexpr int spansTape = 0, framesTape = 1;
    auto spans = storeFor (story, spansTape);
    auto frames = storeFor (story, framesTape);

    // The render's read position: where the clock puts each frame, the index counted on.
    double index = 0.0;
    // False until a block has run, and again after a jump or a new table, so the next block asks
    // the store to place its head afresh.
    bool known = false;
    // e.g. with the default story startBeat is 0.37 / 120, about 0.00308. The pivot stays 0 until
    // a block turns.
    double startBeat = story.firstSample / tableKey, pivot = 0.0;
    std::int32_t generation = spans->generation;
    double lengthBeats = 4.0;
    // Counts the frames sent as spans, for the check that most frames went that way.
    std::int64_t spanFrames = 0;

    for (std::int64_t start = 0; start < totalFrames; start += blockLength)
    {
        // The last block may be short: in blocks of 4096, three full blocks reach 12,288 and the
        // fourth holds 1,712.
        const auto n = static_cast<int> (std::min<std::int64_t> (blockLength, totalFrames - start));
        const auto inBlock = [&] (std::int64_t frame)
        { return start <= frame && frame < start + n; };

        // The clock moves on by 1.37 beats, and the index carried from the last block no longer
        // holds.
        if (inBlock (story.jumpAt))
        {
            startBeat += 1.37;
            known = false;
        }
        if (inBlock (story.reverseFrom))
            pivot = startBeat + static_cast<double> (start) / story.clock;
        if (inBlock (story.lengthChangeAt))
        {
            // Both stores change alike so that only the way their frames arrive differs.
            for (auto* store : { spans.get(), frames.get() })
            {
                store->previousGeneration = store->generation;
                store->previousStartBeat = store->loopStartBeat;
                store->previousLengthBeats = store->lengthBeats;
                store->lengthBeats = 3.0;
                store->generation = store->newGeneration();
                store->rephaseAllowed = 1;
                store->lengthChangePending = 1;
            }
        }
        if (inBlock (story.newTableAt))
        {
            // From here the render plays the spans store's new generation at 3 beats, and its head
            // is placed afresh.
            generation = spans->generation;
            lengthBeats = 3.0;
            known = false;
        }

        SteadySpan block;
        block.blockStartBeat = startBeat + static_cast<double> (start) / story.clock;
        block.samplesPerBeat = story.clock;
        block.reportedSamplesPerBeat = story.clock;
        block.pivot = pivot;
        block.lengthBeats = lengthBeats;
        // The table length the render plays: 480 samples for 4 beats, 360 after the change to 3.
        block.length = std::round (lengthBeats * tableKey);
        // Reversed when any frame of the block is at or after reverseFrom.
        block.reverse = story.reverseFrom >= 0 && start + n > story.reverseFrom ? 1 : 0;
        block.indexStep = block.reverse != 0 ? -1.0 : 1.0;
        block.startIndex = index;
        block.startKnown = known ? 1 : 0;
        block.generation = generation;
        block.count = n;

        // Quiet frames go as spans to one store; every frame goes alone to the other.
        SteadySpanFrames cursor (block);
        SteadySpan run;
        run.count = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto j = start + i;
            // The rest of the block from this frame on. If a run starts here, it is this span with
            // its count cut to 1.
            const auto before = cursor.rest();
            auto frame = cursor.next();
            frame.inL = story.input != nullptr ? story.input (j) : 0.0f;
            // Adding +0.0f turns -0 into +0, so when inL is 0 the right input is +0 rather than
            // -0.5 × 0.
            frame.inR = -frame.inL * 0.5f + 0.0f;
            frame.feedback = story.feedback != nullptr ? story.feedback (j) : 1.0f;
            ASSERT_TRUE (frames->writeInputFrame (frame));

            // Exact comparisons: a quiet frame has both inputs at zero and feedback at or above
            // the unity line.
            const bool quiet = frame.inL == 0.0f && frame.inR == 0.0f && frame.feedback >= SteadySpan::unityFeedback;
            // Feedback is compared exactly, so a run never mixes two feedback values.
            if (quiet && run.count > 0 && run.feedback == frame.feedback)
            {
                ++run.count;
                continue;
            }
            // The open run goes first, so the spans store receives its spans and loose frames in
            // the same order as the frames.
            spans->writeSteadySpan (run);
            spanFrames += run.count;
            run.count = 0;
            if (quiet)
            {
                run = before;
                run.count = 1;
                run.feedback = frame.feedback;
            }
            else
            {
                ASSERT_TRUE (spans->writeInputFrame (frame));
            }
        }
        // The last run goes at the block's end, so no span crosses a block boundary or a change
        // made between blocks.
        spans->writeSteadySpan (run);
        spanFrames += run.count;
        // After n frames are taken, the cursor's remaining span starts where the next block's
        // index begins.
        index = cursor.rest().startIndex;
        known = true;

        drain (*spans, story.clock);
        drain (*frames, story.clock);
        // Where the heads stand after each pass, so that a difference shows where it begins.
        ASSERT_EQ (spans->activeLayerId != 0, frames->activeLayerId != 0) << "block at " << start;
        ASSERT_EQ (spans->silentFrames, frames->silentFrames) << "block at " << start;
        for (std::size_t l = 0; l < spans->layers.size(); ++l)
        {
            const auto& a = *spans->layers[l];
            const auto& b = *frames->layers[l];
            ASSERT_TRUE (a.writeIndex == b.writeIndex && sameBits (a.lastPosition, b.lastPosition) && sameBits (a.step, b.step)
                         && sameBits (a.driftOffset, b.driftOffset) && a.history.writeCount() == b.history.writeCount())
                << "block at " << start << ", layer " << l;
        }
    }

    // More than 4,666 of the 14,000 frames must have gone as spans, so the span path really
    // carries most of the run.
    EXPECT_GT (spanFrames, totalFrames / 3) << "most frames went as spans";
    expectSameStores (*spans, *frames, story.name);

    const auto spansTrace = traceOf (spansTape, mark);
    const auto framesTrace = traceOf (framesTape, mark);
    // Records are compared in order by code, position and every value's bits, leaving out the
    // times of writing.
    ASSERT_EQ (spansTrace.size(), framesTrace.size());
    for (std::size_t i = 0; i < spansTrace.size(); ++i)
    {
        EXPECT_EQ (spansTrace[i].code, framesTrace[i].code) << "trace record " << i;
        EXPECT_EQ (spansTrace[i].position, framesTrace[i].position) << "trace record " << i;
        for (std::size_t v = 0; v < spansTrace[i].values.size(); ++v)
            EXPECT_TRUE (sameBits (spansTrace[i].values[v], framesTrace[i].values[v])) << "trace record " << i << ", value " << v;
    }
}

std::string caseName (const ::testing::TestParamInfo<SpanCase>& info)
{
    // Test names may hold only letters, digits and underscores, so "plays reversed" in blocks of
    // 17 becomes plays_reversed_in_blocks_of_17.
    std::string name = stories[std::get<0> (info.param)].name;
    for (auto& c : name)
        if (! std::isalnum (static_cast<unsigned char> (c)))
            c = '_';
    return name + "_in_blocks_of_" + std::to_string (std::get<1> (info.param));
}

// Twelve stories times four block lengths make 48 cases. Blocks of 1 send every quiet frame as a
// run of one, while 4096 is over half a second per block.
INSTANTIATE_TEST_SUITE_P (Stories, TapeStoreSpans,
                          ::testing::Combine (::testing::Range (0, static_cast<int> (stories.size())), ::testing::Values (1, 17, 64, 4096)),
                          caseName);
} // namespace
} // namespace zarn
