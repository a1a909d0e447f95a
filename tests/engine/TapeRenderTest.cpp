#include "engine/TapeRender.h"
#include "clock/InputHistory.h"
#include "memory/LayerAudio.h"
#include "support/AllocationCounter.h"
#include "worker/TimeStretchStrategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace zarn;

constexpr double pi = 3.14159265358979323846;

/** A layer table that the test owns and publishes into a store by hand, as the worker would. */
struct OwnedTable
{
    std::vector<std::shared_ptr<LayerAudio>> audio;
    LayerTable table;

    OwnedTable (double samplesPerBeat, double lengthBeats, std::uint64_t version, std::int32_t generation = 1)
    {
        table.samplesPerBeat = samplesPerBeat;
        table.lengthBeats = lengthBeats;
        table.version = version;
        table.generation = generation;
    }

    void add (const std::vector<float>& samples)
    {
        auto layer = makeLayerAudio();
        layer->left.assign (samples.data(), samples.size());
        layer->right.assign (samples.data(), samples.size());
        table.entries[(std::size_t) table.count++] = { layer.get(), (std::int64_t) samples.size() };
        table.length = table.entries[0].length;
        audio.push_back (std::move (layer));
    }
};

/** A signal that tells every sample apart: a sine and a slow ramp. */
std::vector<float> distinctSignal (std::int64_t length, double cyclesPerSample = 440.0 / 48000.0)
{
    std::vector<float> samples ((std::size_t) length);
    for (std::int64_t i = 0; i < length; ++i)
        samples[(std::size_t) i] = (float) (0.5 * std::sin (2.0 * pi * cyclesPerSample * (double) i) + 0.25 * (double) i / (double) length);
    return samples;
}

/** One tape's render with its records, store, input history and strategies, at 120 BPM. */
struct RenderRig
{
    explicit RenderRig (double rate = 48000.0) : sampleRate (rate), samplesPerBeat (rate / 2.0)
    {
        for (int tape = 0; tape < numTapes; ++tape)
        {
            owned[(std::size_t) tape] = std::make_unique<TapeStore>();
            owned[(std::size_t) tape]->prepare (tape, rate);
            owned[(std::size_t) tape]->gainTimeline.reset (rate);
            stores[(std::size_t) tape] = owned[(std::size_t) tape].get();
            timeStretch.prepareTape (tape, rate);
            cached.prepareTape (tape, rate);
        }
        history.allocate (30.0, rate);
        render = std::make_unique<TapeRender> (tapes, stores, history, globalPhase, TapeRender::Strategies { &timeStretch, &cached });
        render->prepare (rate);

        auto& controls = tapes[0].controls;
        controls.present.store (true);
        controls.feedback.store (1.0f);
        controls.outputVolume.store (1.0f);
        tapes[0].audio.state.store (TapeState::loop);
        setMode (StretchMode::timeStretch);
        setTempo (120.0);
    }

    void setMode (StretchMode mode) { context.mode = mode; }

    void setTempo (double bpm)
    {
        context.tempo = bpm;
        context.samplesPerBeat = sampleRate * 60.0 / bpm;
    }

    void publish (const OwnedTable& t, int tape = 0) { store (tape).publishedTable.store (&t.table); }

    TapeStore& store (int tape = 0) { return *owned[(std::size_t) tape]; }

    /** Writes input into the history up to and including position `upTo`. */
    void writeHistory (const std::vector<float>& signal, std::int64_t from)
    {
        for (std::size_t i = 0; i < signal.size(); ++i)
        {
            const auto index = history.indexOf (from + (std::int64_t) i);
            history.left()[index] = signal[i];
            history.right()[index] = signal[i];
        }
    }

    /** Renders frames of tape 0 in blocks of `block`, the clock moving at the current tempo. */
    std::vector<float> run (std::int64_t frames, int block = 512, bool report = false)
    {
        std::vector<float> out;
        out.reserve ((std::size_t) frames);
        for (std::int64_t done = 0; done < frames;)
        {
            const auto n = (int) std::min<std::int64_t> (block, frames - done);
            render->beginBlock (context);
            for (int i = 0; i < n; ++i)
            {
                out.push_back (render->renderFrame (0, beat, position, inputLevel, inputLevel, ! report).left);
                beat += 1.0 / context.samplesPerBeat;
                ++position;
            }
            render->publishPlayPosition (0);
            done += n;
        }
        return out;
    }

    double sampleRate;
    double samplesPerBeat;
    TapeArray tapes;
    std::array<std::unique_ptr<TapeStore>, numTapes> owned;
    std::array<TapeStore*, numTapes> stores {};
    InputHistory history;
    std::atomic<float> globalPhase { 0.5f };
    TimeStretchStrategy timeStretch;
    TimeStretchCacheStrategy cached;
    std::unique_ptr<TapeRender> render;
    TapeRender::BlockContext context;
    double beat = 0.0;
    std::int64_t position = 0;
    float inputLevel = 0.0f;
};

/** The stored sample the loop holds at a beat. */
float storedAt (const std::vector<float>& loop, double samplesPerBeat, double beat)
{
    const auto length = (std::int64_t) loop.size();
    const auto index = (((std::int64_t) std::llround (beat * samplesPerBeat)) % length + length) % length;
    return loop[(std::size_t) index];
}

float smoothstep (float u)
{
    return (3.0f - 2.0f * u) * u * u;
}
} // namespace

//==============================================================================
TEST (TapeRender, AtItsOwnTempoALoopPlaysItsStoredSamplesExactlyForTwentyPasses)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        for (const int block : { 64, 512 })
        {
            RenderRig rig (rate);
            const auto length = (std::int64_t) std::llround (rig.samplesPerBeat); // a one-beat loop keeps the run short
            const auto loop = distinctSignal (length);
            OwnedTable table (rig.samplesPerBeat, 1.0, 1);
            table.add (loop);
            rig.publish (table);

            const auto out = rig.run (20 * length + 17, block);
            std::int64_t mismatches = 0;
            for (std::size_t i = 0; i < out.size(); ++i)
                mismatches += out[i] != loop[i % (std::size_t) length] ? 1 : 0;
            EXPECT_EQ (mismatches, 0) << rate << " Hz, blocks of " << block;
        }
    }
}

TEST (TapeRender, WithNothingPublishedOrAnEmptyTapeItIsSilent)
{
    RenderRig rig;
    for (const auto v : rig.run (1000))
        ASSERT_EQ (v, 0.0f);

    OwnedTable table (rig.samplesPerBeat, 1.0, 1);
    table.add (std::vector<float> (24000, 0.5f));
    rig.publish (table);
    rig.tapes[0].audio.state.store (TapeState::empty);
    for (const auto v : rig.run (1000))
        ASSERT_EQ (v, 0.0f);
    EXPECT_TRUE (rig.store().playback.wantsTakeStartFade) << "a silent tape asks for a fade at its next take";
}

TEST (TapeRender, ARenditionSwitchCrossfadesOverTwentyMillisecondsAlongTheSmoothstep)
{
    RenderRig rig;
    ASSERT_EQ (rig.render->crossfadeLength(), 960);
    OwnedTable loud (rig.samplesPerBeat, 1.0, 1), quiet (rig.samplesPerBeat, 1.0, 2);
    loud.add (std::vector<float> (24000, 1.0f));
    quiet.add (std::vector<float> (24000, 0.0f));
    rig.publish (loud);
    rig.run (100);
    EXPECT_EQ (rig.store().readerVersion.load(), 1u);

    rig.publish (quiet);
    const auto out = rig.run (1000);
    for (const int k : { 0, 240, 480, 720, 959 })
        EXPECT_NEAR (out[(std::size_t) k], smoothstep ((float) (960 - k) / 960.0f), 1.0e-6f) << k;
    EXPECT_EQ (out[960], 0.0f);
    EXPECT_EQ (rig.store().readerVersion.load(), 2u) << "the old table is let go once the crossfade ends";
}

TEST (TapeRender, VarispeedFollowsATempoChangeSmoothlyAndPitchFollowsSpeed)
{
    RenderRig rig;
    rig.setMode (StretchMode::varispeed);
    const auto length = (std::int64_t) 4 * 24000; // four beats of a 440 Hz sine: 880 whole cycles
    std::vector<float> loop ((std::size_t) length);
    for (std::int64_t i = 0; i < length; ++i)
        loop[(std::size_t) i] = (float) std::sin (2.0 * pi * 440.0 * (double) i / 48000.0);
    OwnedTable table (24000.0, 4.0, 1);
    table.add (loop);
    rig.publish (table);

    auto out = rig.run (48000);
    rig.setTempo (100.0);
    const auto after = rig.run (3 * 48000);
    out.insert (out.end(), after.begin(), after.end());

    // No step larger than the sine's own largest step.
    const auto ownStep = (float) (2.0 * pi * 440.0 / 48000.0);
    float largestStep = 0.0f;
    for (std::size_t i = 1; i < out.size(); ++i)
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
    EXPECT_LE (largestStep, ownStep * 1.001f);

    // After the 0.2 s blend the pitch is 440 × 100 / 120: count rising zero crossings over two seconds.
    int crossings = 0;
    for (std::size_t i = 48000 + 24000; i < 48000 + 24000 + 96000; ++i)
        crossings += out[i - 1] < 0.0f && out[i] >= 0.0f ? 1 : 0;
    EXPECT_NEAR (crossings / 2.0, 440.0 * 100.0 / 120.0, 1.0);
}

TEST (TapeRender, ReversingMidLoopPlaysBackwardsFromThePresentPosition)
{
    RenderRig rig;
    const auto length = (std::int64_t) 24000;
    const auto loop = distinctSignal (length);
    OwnedTable table (24000.0, 1.0, 1);
    table.add (loop);
    rig.publish (table);

    rig.run (10000);
    rig.tapes[0].controls.reverse.store (true);
    const auto out = rig.run (20000);
    for (std::int64_t j = 0; j < 20000; j += 997)
    {
        const auto index = ((10000 - j) % length + length) % length;
        EXPECT_FLOAT_EQ (out[(std::size_t) j], loop[(std::size_t) index]) << j;
    }
}

TEST (TapeRender, PhaseOffsetsSettleToTheirShift)
{
    struct Case
    {
        float tapeOffset, globalOffset;
        double lengthBeats, expectedShiftBeats;
    };
    for (const auto c : { Case { 0.75f, 0.5f, 16.0, 4.0 }, Case { 0.5f, 0.75f, 16.0, 1.0 } })
    {
        RenderRig rig;
        const auto length = (std::int64_t) std::llround (c.lengthBeats * 24000.0);
        const auto loop = distinctSignal (length);
        OwnedTable table (24000.0, c.lengthBeats, 1);
        table.add (loop);
        rig.publish (table);
        rig.run (4800);

        rig.tapes[0].controls.phaseOffset.store (c.tapeOffset);
        rig.globalPhase.store (c.globalOffset);
        rig.run (3 * 48000);
        const auto startBeat = rig.beat;
        const auto out = rig.run (4800);
        for (std::size_t i = 0; i < out.size(); i += 331)
            EXPECT_NEAR (out[i], storedAt (loop, 24000.0, startBeat + (double) i / 24000.0 + c.expectedShiftBeats), 1.0e-4f)
                << "tape " << c.tapeOffset << ", global " << c.globalOffset << ", frame " << i;
    }
}

TEST (TapeRender, AProvisionalLoopPlaysFromTheHistoryWithItsSeamFade)
{
    RenderRig rig;
    const std::int64_t start = 48000, length = 48000, seam = 2400;
    const auto input = distinctSignal (3 * 48000 + 10);
    rig.writeHistory (input, 0);
    rig.store().gainTimeline.append (0, 1.0f);
    auto& loop = rig.store().playback.provisional;
    loop = { true, start, length, 0, -1, seam };
    rig.tapes[0].controls.inputVolume.store (1.0f);
    rig.position = 3 * 48000; // everything written

    const auto out = rig.run (2 * length);
    for (std::int64_t k = 0; k < 2 * length; k += 401)
    {
        const auto offset = k % length;
        float expected = input[(std::size_t) (start + offset)];
        if (offset >= length - seam)
        {
            const auto m = offset - (length - seam);
            const auto w = (float) (m + 1) / (float) (seam + 1);
            expected += (input[(std::size_t) (start - seam + m)] - expected) * w;
        }
        EXPECT_NEAR (out[(std::size_t) k], expected, 1.0e-6f) << k;
    }
    EXPECT_EQ (loop.playedSamples, 2 * length);
}

TEST (TapeRender, ANewTakePlaysFromTheHistoryUntilItsLayerArrivesWithoutAGapAtTheSeam)
{
    RenderRig rig;
    const std::int64_t start = 24000, length = 24000; // one beat from beat 1
    const auto input = distinctSignal (4 * 24000);
    rig.writeHistory (input, 0);
    rig.store().gainTimeline.append (0, 1.0f);
    auto& take = rig.store().playback.newTake;
    take.pending = true;
    take.startSample = start;
    take.lengthSamples = length;
    take.nowSample = start + length;
    take.startBeat = 1.0;
    take.lengthBeats = 1.0;
    take.generation = 7;
    rig.beat = 2.0;
    rig.position = start + length;

    const auto firstPasses = rig.run (2 * length + 100);
    for (std::size_t i = 0; i < firstPasses.size(); ++i)
        ASSERT_NEAR (firstPasses[i], input[(std::size_t) start + i % (std::size_t) length], 1.0e-6f) << i;

    OwnedTable table (24000.0, 1.0, 1, 7);
    table.table.loopStartBeat = 1.0;
    table.add (std::vector<float> (input.begin() + start, input.begin() + start + length));
    rig.publish (table);
    const auto fromLayer = rig.run (length);
    EXPECT_FALSE (take.pending);
    for (std::size_t i = 0; i < fromLayer.size(); i += 7)
        ASSERT_NEAR (fromLayer[i], input[(std::size_t) start + (i + 100) % (std::size_t) length], 1.0e-6f) << "the hand-over to the layer is seamless";
}

TEST (TapeRender, MuteRampsAndSnapGainsJumps)
{
    RenderRig rig;
    OwnedTable table (24000.0, 1.0, 1);
    table.add (std::vector<float> (24000, 1.0f));
    rig.publish (table);
    rig.run (100);

    const auto ramp = rig.store().gainTimeline.rampLength();
    ASSERT_GT (ramp, 10);
    rig.tapes[0].controls.mute.store (true);
    const auto out = rig.run (ramp + 10);
    EXPECT_GT (out[0], 0.9f);
    EXPECT_NEAR (out[(std::size_t) ramp / 2], 0.5f, 0.02f);
    EXPECT_EQ (out[(std::size_t) ramp + 5], 0.0f);

    rig.tapes[0].controls.mute.store (false);
    rig.tapes[0].controls.outputVolume.store (0.5f);
    rig.tapes[0].controls.snapGains.store (true);
    EXPECT_FLOAT_EQ (rig.run (1)[0], 0.5f) << "snapped, no ramp";
    EXPECT_FALSE (rig.tapes[0].controls.snapGains.load());
}

TEST (TapeRender, EachFrameGoesToTheWorkerWithItsGainsUnlessSuppressedAndAFullRingOnlyCounts)
{
    RenderRig rig;
    OwnedTable table (24000.0, 1.0, 1);
    table.add (distinctSignal (24000));
    rig.publish (table);
    ASSERT_TRUE (rig.store().resizeInputRing (100));
    rig.store().livePrepared.store (1);
    rig.tapes[0].controls.inputVolume.store (0.5f);
    rig.inputLevel = 0.8f;

    rig.run (10, 512, false);
    EXPECT_EQ (rig.store().inputRing.size(), 0u) << "suppressed while the output is shut";

    const auto heard = rig.run (150, 512, true);
    InputFrame frame;
    ASSERT_TRUE (rig.store().readInputFrame (frame));
    EXPECT_FLOAT_EQ (frame.inL, 0.4f);
    EXPECT_EQ (frame.generation, 1);
    EXPECT_DOUBLE_EQ (frame.samplesPerBeat, 24000.0);
    EXPECT_EQ (rig.store().inputRing.overflowCount(), 50u);

    // The output does not depend on the ring.
    RenderRig quiet;
    quiet.publish (table);
    quiet.run (10);
    const auto unreported = quiet.run (150);
    EXPECT_EQ (heard, unreported);
}

TEST (TapeRender, AJumpCrossfadesFromTheOldPosition)
{
    RenderRig rig;
    const auto loop = distinctSignal (96000);
    OwnedTable table (24000.0, 4.0, 1);
    table.add (loop);
    rig.publish (table);
    rig.run (1000);

    rig.beat += 1.5; // the clock jumps a beat and a half
    const auto out = rig.run (1000);
    const auto newStart = 1000 + 36000;
    EXPECT_NEAR (out[0], loop[1000], 1.0e-4f) << "the old position is heard at first";
    const auto k = 480;
    const auto w = smoothstep (480.0f / 960.0f);
    EXPECT_NEAR (out[(std::size_t) k], loop[(std::size_t) (newStart + k)] + (loop[(std::size_t) (1000 + k)] - loop[(std::size_t) (newStart + k)]) * w, 1.0e-4f);
    EXPECT_NEAR (out[990], loop[(std::size_t) (newStart + 990)], 1.0e-6f);
}

TEST (TapeRender, AStreamingStrategyTakesOverOnlyInItsModeAndDirection)
{
    struct Case
    {
        StretchMode mode;
        bool reversed;
        bool expectStream;
    };
    for (const auto c : { Case { StretchMode::timeStretch, false, true }, Case { StretchMode::varispeed, false, false },
                          Case { StretchMode::cachedTimeStretch, false, false }, Case { StretchMode::timeStretch, true, false } })
    {
        RenderRig rig;
        OwnedTable table (24000.0, 1.0, 1);
        table.add (std::vector<float> (24000, 0.25f));
        rig.publish (table);
        rig.setMode (c.mode);
        rig.tapes[0].controls.reverse.store (c.reversed);
        rig.run (10);

        auto& stream = rig.timeStretch.stream (0);
        stream.allocate (8192);
        std::vector<StretchFrame> frames (8000, StretchFrame { 0.75f, 0.75f, 0.0f });
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i].phase = (float) ((10 + i) % 24000) / 24000.0f;
        stream.write (frames.data(), (int) frames.size());
        stream.activate();
        stream.ready.store (1);

        const auto out = rig.run (2000);
        EXPECT_EQ (out.back() == 0.75f, c.expectStream) << (int) c.mode << (c.reversed ? " reversed" : "");
        if (c.expectStream)
            EXPECT_NEAR (out[480], 0.25f + 0.5f * smoothstep (0.5f), 0.02f) << "faded in over 20 ms";
    }
}

TEST (TapeRender, TheEndOfBlockSummaryGivesTheReadIndexAndItsAdvance)
{
    RenderRig rig;
    OwnedTable table (24000.0, 1.0, 1);
    table.add (distinctSignal (24000));
    rig.publish (table);
    rig.run (1000, 500);
    const auto& summary = rig.store().playSummary;
    EXPECT_TRUE (summary.valid.load());
    EXPECT_EQ (summary.readIndex.load(), 999);
    EXPECT_EQ (summary.advance.load(), 1);
    EXPECT_EQ (summary.lengthSamples.load(), 24000);
    EXPECT_TRUE (summary.plainRead.load());
    EXPECT_NEAR (rig.tapes[0].audio.playPosition.load(), 999.0 / 24000.0, 1.0e-9) << "where the head is heard, for OSC";

    rig.tapes[0].controls.reverse.store (true);
    rig.run (100, 100);
    EXPECT_NEAR (rig.tapes[0].audio.playPosition.load(), 901.0 / 24000.0, 1.0e-9) << "reversed from index 1000, the head runs back";
}

TEST (TapeRender, RenderingFourTapesOfEightLayersAllocatesNothing)
{
    RenderRig rig;
    std::vector<std::unique_ptr<OwnedTable>> tables;
    for (int tape = 0; tape < numTapes; ++tape)
    {
        rig.tapes[(std::size_t) tape].controls.present.store (true);
        rig.tapes[(std::size_t) tape].controls.feedback.store (1.0f);
        rig.tapes[(std::size_t) tape].controls.outputVolume.store (1.0f);
        rig.tapes[(std::size_t) tape].audio.state.store (TapeState::loop);
        tables.push_back (std::make_unique<OwnedTable> (24000.0, 2.0, 1));
        for (int layer = 0; layer < 8; ++layer)
            tables.back()->add (distinctSignal (48000));
        rig.publish (*tables.back(), tape);
        rig.store (tape).livePrepared.store (0);
    }
    for (const auto mode : { StretchMode::timeStretch, StretchMode::varispeed })
    {
        rig.setMode (mode);
        test::ScopedAllocationCounter counter;
        for (int i = 0; i < 2048; ++i)
            for (int tape = 0; tape < numTapes; ++tape)
                (void) rig.render->renderFrame (tape, i / 24000.0, i, 0.1f, 0.1f, false);
        EXPECT_EQ (counter.total(), 0);
    }
}

TEST (TapeRender, AWaitingStreamIsHeldBackWhileAnAttackLiesJustAhead)
{
    for (const bool attack : { false, true })
    {
        RenderRig rig;
        std::vector<float> loop (24000, 0.001f);
        if (attack)
            for (int i = 1000; i < 1400; ++i)
                loop[(std::size_t) i] = 0.8f; // a drum hit 1000 samples ahead of the start
        OwnedTable table (24000.0, 1.0, 1);
        table.add (loop);
        rig.publish (table);

        auto& stream = rig.timeStretch.stream (0);
        stream.allocate (8192);
        std::vector<StretchFrame> frames (6000);
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i] = { 0.5f, 0.5f, (float) i / 24000.0f };
        stream.write (frames.data(), (int) frames.size());
        stream.activate();
        stream.ready.store (1);

        rig.run (200);
        EXPECT_EQ (stream.isSwitched(), ! attack) << (attack ? "held back by the attack" : "switched at once");
        rig.run (2000);
        EXPECT_TRUE (stream.isSwitched()) << "switched once the attack has passed";
    }
}

TEST (TapeRender, AnUnmutedTapeThatNeedsAStrategyWaitsSilentlyForItToHold)
{
    RenderRig rig;
    OwnedTable table (26000.0, 1.0, 1); // recorded at another tempo: only a stream plays it at pitch
    table.add (std::vector<float> (26000, 0.5f));
    rig.publish (table);
    rig.tapes[0].controls.mute.store (true);
    rig.run (100);

    auto& stream = rig.timeStretch.stream (0);
    stream.allocate (4096);
    stream.activate();
    rig.tapes[0].controls.mute.store (false);
    const auto waiting = rig.run (2000);
    EXPECT_EQ (*std::max_element (waiting.begin(), waiting.end()), 0.0f);

    std::vector<StretchFrame> frames (4000, StretchFrame { 0.25f, 0.25f, 0.0f });
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].phase = (float) std::fmod ((2100.0 + (double) i) / 24000.0, 1.0); // rendered at the clock's tempo
    stream.write (frames.data(), (int) frames.size());
    stream.ready.store (1);
    const auto held = rig.run (3000);
    EXPECT_NEAR (held.back(), 0.25f, 1.0e-3f) << "the stream holds the tape and the output opens";
}
