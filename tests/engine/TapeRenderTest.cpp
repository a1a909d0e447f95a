/*
 * Tests that TapeRender plays published layer tables, provisional loops and new takes at the
 * expected samples, through crossfades, gain ramps, reversal, phase offsets, tempo changes and
 * streamed strategies. They also check that its span renderer and OutputStage's block steps match
 * frame-by-frame rendering bit for bit. RenderRig wires one TapeRender to per-tape TapeStores, an
 * InputHistory, a global phase and two stretch strategies. A test publishes an OwnedTable into a
 * store by address and then calls run(), which wraps each block in beginBlock() and
 * publishPlayPosition(). The span tests drive two rigs in lockstep with the same SpanCase changes
 * and compare outputs, worker frames, play summaries and gain timelines after every block.
 */
#include "engine/TapeRender.h"
#include "clock/InputHistory.h"
#include "core/DiagnosticTrace.h"
#include "engine/OutputStage.h"
#include "engine/TapeReading.h"
#include "memory/LayerAudio.h"
#include "support/AllocationCounter.h"
#include "worker/TimeStretchStrategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace zarn;

// Used to build the sine test signals and the varispeed step bound.
constexpr double pi = 3.14159265358979323846;

/** A layer table that the test owns and publishes into a store by hand, as the worker would. */
struct OwnedTable
{
    std::vector<std::shared_ptr<LayerAudio>> audio;
    LayerTable table;

    // generation defaults to 1; the new-take test passes 7 so the table matches the generation of
    // its pending take.
    OwnedTable (double samplesPerBeat, double lengthBeats, std::uint64_t version, std::int32_t generation = 1)
    {
        table.samplesPerBeat = samplesPerBeat;
        table.lengthBeats = lengthBeats;
        table.version = version;
        table.generation = generation;
    }

    // Puts the same samples on both channels and appends one entry per call, at index count, which
    // then increments.
    void add (const std::vector<float>& samples)
    {
        auto layer = makeLayerAudio();
        layer->left.assign (samples.data(), samples.size());
        layer->right.assign (samples.data(), samples.size());
        table.entries[(std::size_t) table.count++] = { layer.get(), (std::int64_t) samples.size() };
        // The table length always follows layer 0, so adding later layers of another length leaves
        // it unchanged.
        table.length = table.entries[0].length;
        // The raw pointer was taken before the move; moving the shared_ptr leaves the LayerAudio
        // where it is, so the entry stays valid.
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
    // samplesPerBeat is rate/2, which is 120 BPM: at 48 kHz a beat is 24,000 samples, the figure
    // most tests pass to their tables.
    explicit RenderRig (double rate = 48000.0) : sampleRate (rate), samplesPerBeat (rate / 2.0)
    {
        // Every tape gets its own store, gain timeline and strategy state, but the controls below
        // are set for tape 0 alone.
        for (int tape = 0; tape < numTapes; ++tape)
        {
            owned[(std::size_t) tape] = std::make_unique<TapeStore>();
            owned[(std::size_t) tape]->prepare (tape, rate);
            owned[(std::size_t) tape]->gainTimeline.reset (rate);
            // stores holds the raw pointers given to the render, while owned keeps the stores
            // alive for the rig's lifetime.
            stores[(std::size_t) tape] = owned[(std::size_t) tape].get();
            timeStretch.prepareTape (tape, rate);
            cached.prepareTape (tape, rate);
        }
        // Thirty seconds of input at this rate, far more than any test writes or renders.
        history.allocate (30.0, rate);
        // render is declared after the members it is built from, so it is destroyed before them.
        render = std::make_unique<TapeRender> (tapes, stores, history, globalPhase, TapeRender::Strategies { &timeStretch, &cached });
        render->prepare (rate);

        // Unity feedback and output volume in the loop state make a published table play at its
        // stored level, which the exactness test needs.
        auto& controls = tapes[0].controls;
        controls.present.store (true);
        controls.feedback.store (1.0f);
        controls.outputVolume.store (1.0f);
        tapes[0].audio.state.store (TapeState::loop);
        setMode (StretchMode::timeStretch);
        setTempo (120.0);
    }

    void setMode (StretchMode mode) { context.mode = mode; }

    // At 48 kHz, 100 BPM gives 28,800 samples per beat and 120 gives 24,000. run() advances the
    // beat by the reciprocal of this value each frame.
    void setTempo (double bpm)
    {
        context.tempo = bpm;
        context.samplesPerBeat = sampleRate * 60.0 / bpm;
    }

    // Stores the table's address only, so the render sees whatever the OwnedTable holds when it
    // reads it.
    void publish (const OwnedTable& t, int tape = 0) { store (tape).publishedTable.store (&t.table); }

    TapeStore& store (int tape = 0) { return *owned[(std::size_t) tape]; }

    /** Writes input into the history up to and including position `upTo`. */
    void writeHistory (const std::vector<float>& signal, std::int64_t from)
    {
        // Writes signal[i] at stream position from + i on both channels, through indexOf, which
        // maps a position to a buffer index.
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
            // beginBlock receives the tempo and mode once per block, so a setTempo or setMode
            // between runs takes effect at the first block of the next run.
            render->beginBlock (context);
            for (int i = 0; i < n; ++i)
            {
                // The last argument keeps the frame from the worker: with report false, the
                // default, nothing reaches the input ring. Only the left channel is collected,
                // since these tables hold the same samples on both sides.
                out.push_back (render->renderFrame (0, beat, position, inputLevel, inputLevel, ! report).left);
                // beat and position persist across calls, so consecutive runs continue one clock
                // rather than starting again from zero.
                beat += 1.0 / context.samplesPerBeat;
                ++position;
            }
            // Fills the store's play summary and the tape's play position after every block; the
            // summary test reads these.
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
    // The phase test changes this alongside a tape's own offset.
    std::atomic<float> globalPhase { 0.5f };
    TimeStretchStrategy timeStretch;
    TimeStretchCacheStrategy cached;
    std::unique_ptr<TapeRender> render;
    TapeRender::BlockContext context;
    double beat = 0.0;
    std::int64_t position = 0;
    // The same level is passed as both the left and right input.
    float inputLevel = 0.0f;
};

/** The stored sample the loop holds at a beat. */
float storedAt (const std::vector<float>& loop, double samplesPerBeat, double beat)
{
    const auto length = (std::int64_t) loop.size();
    // Rounds to the nearest sample and wraps into the loop, keeping the result positive for
    // negative beats. For example, with length 24000, beat −0.5 gives −12000, and (−12000 % 24000
    // + 24000) % 24000 = 12000.
    const auto index = (((std::int64_t) std::llround (beat * samplesPerBeat)) % length + length) % length;
    return loop[(std::size_t) index];
}

float smoothstep (float u)
{
    // This is 3u² − 2u³: 0 at u = 0, 0.5 at 0.5 and 1 at 1. The tests use it as the outgoing
    // sound's weight, so k frames into a 960-frame crossfade the old signal weighs smoothstep((960
    // − k)/960).
    return (3.0f - 2.0f * u) * u * u;
}
} // namespace

//==============================================================================
TEST (TapeRender, AtItsOwnTempoALoopPlaysItsStoredSamplesExactlyForTwentyPasses)
{
    // Both rates and two block sizes are tried; at 44.1 kHz a beat is 22,050 samples, so the loop
    // length is a whole number either way.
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

            // Twenty passes plus 17 frames ends mid-loop and away from block edges. Frame i must
            // equal loop[i mod length] exactly, so no blend or interpolation may alter a loop
            // played at its own tempo.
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
    // With nothing published, every frame must be exactly zero.
    for (const auto v : rig.run (1000))
        ASSERT_EQ (v, 0.0f);

    OwnedTable table (rig.samplesPerBeat, 1.0, 1);
    table.add (std::vector<float> (24000, 0.5f));
    rig.publish (table);
    // The table holds 0.5 throughout, yet the empty state must still silence it.
    rig.tapes[0].audio.state.store (TapeState::empty);
    for (const auto v : rig.run (1000))
        ASSERT_EQ (v, 0.0f);
    EXPECT_TRUE (rig.store().playback.wantsTakeStartFade) << "a silent tape asks for a fade at its next take";
}

TEST (TapeRender, AnEmptyTapeStillRecordsItsInputGainForWhatIsTakenLaterFromBeforeThePress)
{
    RenderRig rig;
    auto& controls = rig.tapes[0].controls;
    // The input gain is 0 for 1000 frames and then 1. The timeline must hold 0 at frame 999 and
    // reach 1 a ramp's length after frame 1000, even though the tape plays nothing.
    rig.tapes[0].audio.state.store (TapeState::empty);
    controls.inputVolume.store (0.0f); // what a finished take leaves
    rig.run (1000);
    controls.inputVolume.store (1.0f); // what a clear sets
    rig.run (1000);

    const auto& gains = rig.store().gainTimeline;
    // The same cursor is passed to both lookups, which come in rising position order.
    std::int64_t cursor = -1;
    EXPECT_EQ (gains.gainAt (999, &cursor), 0.0f);
    EXPECT_EQ (gains.gainAt (1000 + gains.rampLength(), &cursor), 1.0f);
}

TEST (TapeRender, ARenditionSwitchCrossfadesOverTwentyMillisecondsAlongTheSmoothstep)
{
    RenderRig rig;
    // 960 frames is 20 ms at 48 kHz.
    ASSERT_EQ (rig.render->crossfadeLength(), 960);
    // Versions 1 and 2 let readerVersion show which table the reader holds.
    OwnedTable loud (rig.samplesPerBeat, 1.0, 1), quiet (rig.samplesPerBeat, 1.0, 2);
    loud.add (std::vector<float> (24000, 1.0f));
    quiet.add (std::vector<float> (24000, 0.0f));
    rig.publish (loud);
    rig.run (100);
    EXPECT_EQ (rig.store().readerVersion.load(), 1u);

    rig.publish (quiet);
    const auto out = rig.run (1000);
    // Fading from all ones to all zeros, the output equals the old table's weight. For example, at
    // k = 240 it is smoothstep(720/960) = smoothstep(0.75) = 1.5 × 0.5625 = 0.84375.
    for (const int k : { 0, 240, 480, 720, 959 })
        EXPECT_NEAR (out[(std::size_t) k], smoothstep ((float) (960 - k) / 960.0f), 1.0e-6f) << k;
    // Frame 960 is the first past the fade and must be exactly zero.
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

    // One second at 120 BPM, then three seconds at 100; the new tempo is first seen by the second
    // run's first beginBlock.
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
    // Starting half a second after the change skips the blend, and 96,000 frames is two seconds.
    // At 440·100/120 ≈ 366.7 Hz about 733 rising crossings are expected, which is halved below to
    // give Hz.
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

    // After 10,000 forward frames the head stands at index 10,000 of the one-beat loop.
    rig.run (10000);
    rig.tapes[0].controls.reverse.store (true);
    const auto out = rig.run (20000);
    for (std::int64_t j = 0; j < 20000; j += 997)
    {
        // Frame j after reversing is expected at 10000 − j, wrapped into the loop. For example, j
        // = 10967 gives −967, which wraps to 23033.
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
    // Two combinations of tape and global offsets, each with the shift in beats of a 16-beat loop
    // that it must settle to.
    for (const auto c : { Case { 0.75f, 0.5f, 16.0, 4.0 }, Case { 0.5f, 0.75f, 16.0, 1.0 } })
    {
        RenderRig rig;
        const auto length = (std::int64_t) std::llround (c.lengthBeats * 24000.0);
        const auto loop = distinctSignal (length);
        OwnedTable table (24000.0, c.lengthBeats, 1);
        table.add (loop);
        rig.publish (table);
        // A tenth of a second of plain playing comes before the offsets change.
        rig.run (4800);

        rig.tapes[0].controls.phaseOffset.store (c.tapeOffset);
        rig.globalPhase.store (c.globalOffset);
        // Three seconds for the offsets to settle before the output is measured.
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
    // A one-second loop starting one second into the input, with a 2,400-sample (50 ms) seam.
    const std::int64_t start = 48000, length = 48000, seam = 2400;
    const auto input = distinctSignal (3 * 48000 + 10);
    rig.writeHistory (input, 0);
    // Unity input gain from frame 0, so history samples play back unscaled.
    rig.store().gainTimeline.append (0, 1.0f);
    auto& loop = rig.store().playback.provisional;
    // The aggregate is brace-initialised by position; start, length and seam go in the second,
    // third and last places.
    loop = { true, start, length, 0, -1, seam };
    rig.tapes[0].controls.inputVolume.store (1.0f);
    // The clock stands at three seconds, so every sample the loop reads is already in the history.
    rig.position = 3 * 48000; // everything written

    const auto out = rig.run (2 * length);
    for (std::int64_t k = 0; k < 2 * length; k += 401)
    {
        const auto offset = k % length;
        float expected = input[(std::size_t) (start + offset)];
        // In the last seam frames of each pass the expected value blends toward the audio just
        // before the loop start. For example, at m = 1199, w = 1200/2401 ≈ 0.4998, which is nearly
        // halfway between input[start + length − 1201] and input[start − 1201].
        if (offset >= length - seam)
        {
            const auto m = offset - (length - seam);
            const auto w = (float) (m + 1) / (float) (seam + 1);
            expected += (input[(std::size_t) (start - seam + m)] - expected) * w;
        }
        EXPECT_NEAR (out[(std::size_t) k], expected, 1.0e-6f) << k;
    }
    // playedSamples must count every frame played from the loop across both passes.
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
    // The take is pressed at its end: now is start + length, and the clock sits at beat 2, one
    // loop past the take's start beat.
    take.nowSample = start + length;
    take.startBeat = 1.0;
    take.lengthBeats = 1.0;
    take.generation = 7;
    rig.beat = 2.0;
    rig.position = start + length;

    // Until a table arrives, the take plays from the history and wraps every 24,000 frames.
    const auto firstPasses = rig.run (2 * length + 100);
    for (std::size_t i = 0; i < firstPasses.size(); ++i)
        ASSERT_NEAR (firstPasses[i], input[(std::size_t) start + i % (std::size_t) length], 1.0e-6f) << i;

    // Generation 7 and loop start beat 1 match the take; the test then expects the take to stop
    // being pending once the table is read.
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

    // The ramp length is read from the timeline, so the checks below scale with whatever it is.
    const auto ramp = rig.store().gainTimeline.rampLength();
    ASSERT_GT (ramp, 10);
    rig.tapes[0].controls.mute.store (true);
    const auto out = rig.run (ramp + 10);
    EXPECT_GT (out[0], 0.9f);
    // Halfway through the mute ramp from 1 to 0 the output must be within 0.02 of 0.5.
    EXPECT_NEAR (out[(std::size_t) ramp / 2], 0.5f, 0.02f);
    EXPECT_EQ (out[(std::size_t) ramp + 5], 0.0f);

    rig.tapes[0].controls.mute.store (false);
    rig.tapes[0].controls.outputVolume.store (0.5f);
    // With snapGains set, the very next frame must sound at the new volume of 0.5, and the flag
    // must be cleared afterwards.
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
    // A ring of 100 frames, with livePrepared set to 1 as in the span tests, where frames are read
    // back.
    ASSERT_TRUE (rig.store().resizeInputRing (100));
    rig.store().livePrepared.store (1);
    rig.tapes[0].controls.inputVolume.store (0.5f);
    // An input of 0.8 times an input gain of 0.5 gives the 0.4 that the first frame carries.
    rig.inputLevel = 0.8f;

    rig.run (10, 512, false);
    EXPECT_EQ (rig.store().inputRing.size(), 0u) << "suppressed while the output is shut";

    // Reporting 150 frames into a 100-frame ring: the test expects 50 to be counted as overflow.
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

    // 1.5 beats is 36,000 samples, so after the first 1000 frames the new read index is 37,000.
    rig.beat += 1.5; // the clock jumps a beat and a half
    const auto out = rig.run (1000);
    const auto newStart = 1000 + 36000;
    EXPECT_NEAR (out[0], loop[1000], 1.0e-4f) << "the old position is heard at first";
    const auto k = 480;
    // At k = 480, halfway through the 960-frame crossfade, the old position still weighs
    // smoothstep(0.5) = 0.5.
    const auto w = smoothstep (480.0f / 960.0f);
    EXPECT_NEAR (out[(std::size_t) k], loop[(std::size_t) (newStart + k)] + (loop[(std::size_t) (1000 + k)] - loop[(std::size_t) (newStart + k)]) * w, 1.0e-4f);
    // By frame 990 the fade has ended and only the new position sounds.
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
    // Of the four cases, only forward playback in the timeStretch mode expects the stream to take
    // over.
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
        // 8000 frames of 0.75, whose phases continue the one-beat loop from frame 10, where the
        // render already stands.
        std::vector<StretchFrame> frames (8000, StretchFrame { 0.75f, 0.75f, 0.0f });
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i].phase = (float) ((10 + i) % 24000) / 24000.0f;
        stream.write (frames.data(), (int) frames.size());
        stream.activate();
        stream.ready.store (1);

        const auto out = rig.run (2000);
        // The table plays 0.25, so a final sample of 0.75 means the stream holds the tape.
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
    // 1000 frames in blocks of 500, so the summary reflects the last frame, index 999, advancing
    // one index per frame at the loop's own tempo.
    rig.run (1000, 500);
    const auto& summary = rig.store().playSummary;
    EXPECT_TRUE (summary.valid.load());
    EXPECT_EQ (summary.readIndex.load(), 999);
    EXPECT_EQ (summary.advance.load(), 1);
    EXPECT_EQ (summary.lengthSamples.load(), 24000);
    EXPECT_TRUE (summary.plainRead.load());
    EXPECT_NEAR (rig.tapes[0].audio.playPosition.load(), 999.0 / 24000.0, 1.0e-9) << "where the head is heard, for OSC";

    rig.tapes[0].controls.reverse.store (true);
    // Reversed for 100 frames from index 1000, the head ends at 1000 − 99 = 901.
    rig.run (100, 100);
    EXPECT_NEAR (rig.tapes[0].audio.playPosition.load(), 901.0 / 24000.0, 1.0e-9) << "reversed from index 1000, the head runs back";
}

TEST (TapeRender, RenderingFourTapesOfEightLayersAllocatesNothing)
{
    RenderRig rig;
    std::vector<std::unique_ptr<OwnedTable>> tables;
    // Every tape gets the same unity setup and eight two-beat layers, with livePrepared set to 0.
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
        // The counter covers only the render loop; tables and layers are built before it starts.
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
        // Without an attack, the ready stream must switch within 200 frames. With a hit 1000
        // samples ahead it must wait, and by 2,200 frames it must have switched.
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
    // The stream is active but not ready, so after unmuting the tape must stay at exactly zero.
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

//==============================================================================
namespace
{
/** What a change asks of the clock and the output for the block it falls in. */
struct BlockSetup
{
    double beatJump = 0.0;  // the clock moves by this many beats before the block
    double edgeBeat = -1.0; // frames before it are kept from the worker
};

/** One way the tape's playing changes: called before each block of `frames` frames from frame
    `start` with the block's first beat, it changes what it changes for a frame in that block. */
struct SpanCase
{
    const char* name;
    double startBeat;
    // change is called for both rigs with the same arguments, so it must make the same change each
    // time; the caller reads setup only from the first call.
    void (*change) (RenderRig& rig, const OwnedTable& other, std::int64_t start, int frames, double beat, BlockSetup& setup);
    bool quietFrames = false; // frames without input go to the worker as steady spans
};

// True when frame lies in [start, start + frames), so each change fires in exactly one block for
// any block length. For example, with blocks of 17, frame 1500 falls in the block at 1496.
bool inBlock (std::int64_t frame, std::int64_t start, int frames)
{
    return start <= frame && frame < start + frames;
}

/** Renders tape 0 of two rigs block by block, one frame by frame with renderFrame() and the
    other in spans with renderFrames(), making the same change to both before each block, and
    checks that every output sample, every frame reported to the worker, the play summary and
    the gain timeline come out the same. */
void expectSpansRenderAsFrames (const SpanCase& c, int blockLength)
{
    constexpr std::int64_t totalFrames = 6000;
    constexpr std::int64_t loopLength = 1000; // wraps every 1,000 frames, inside a block or at its edge
    // 1000/24000 beats, so at the rig's 24,000 samples per beat the loop plays at its own tempo.
    const auto loopBeats = (double) loopLength / 24000.0;
    OwnedTable loop (24000.0, loopBeats, 1), other (24000.0, loopBeats, 2);
    loop.add (distinctSignal (loopLength));
    other.add (distinctSignal (loopLength, 0.003)); // two layers, replaced as a whole
    other.add (distinctSignal (loopLength, 0.0021));
    other.table.reset = 1;

    RenderRig frames, spans;
    for (auto* rig : { &frames, &spans })
    {
        rig->publish (loop);
        // The ring holds every frame of the run, so nothing overflows and every frame can be
        // compared.
        ASSERT_TRUE (rig->store().resizeInputRing ((std::int32_t) totalFrames));
        rig->store().livePrepared.store (1);
        rig->tapes[0].controls.inputVolume.store (0.5f);
    }
    const auto inputLeft = distinctSignal (totalFrames, 0.001);
    const auto inputRight = distinctSignal (totalFrames, 0.0007);

    double blockStartBeat = c.startBeat;
    std::vector<float> spanLeft ((std::size_t) blockLength), spanRight ((std::size_t) blockLength);
    for (std::int64_t start = 0; start < totalFrames; start += blockLength)
    {
        const auto n = (int) std::min<std::int64_t> (blockLength, totalFrames - start);
        BlockSetup setup;
        // The frame rig's setup sets the clock jump and the worker edge for both rigs; the jump is
        // added before the block's beats are worked out.
        c.change (frames, other, start, n, blockStartBeat, setup);
        BlockSetup unused;
        c.change (spans, other, start, n, blockStartBeat, unused);
        blockStartBeat += setup.beatJump;

        // Read after the change, so a tempo change already applies to this block's beats.
        const auto samplesPerBeat = frames.context.samplesPerBeat;
        frames.render->beginBlock (frames.context);
        spans.render->beginBlock (spans.context);
        // The span carries the block's first beat and frame, the beat spacing, input pointers
        // offset to this block, the worker edge and the frame count n.
        const TapeRender::FrameSpan span { blockStartBeat, samplesPerBeat, start, inputLeft.data() + start, inputRight.data() + start,
                                           setup.edgeBeat, 0, n };
        // The inputs are indexed by frame within the block, as the engine's copy of the input is.
        spans.render->renderFrames (0, span, spanLeft.data(), spanRight.data());
        for (int i = 0; i < n; ++i)
        {
            // This is the beat the frame rig gets for frame i of the block.
            const auto beat = blockStartBeat + i / samplesPerBeat;
            // Frames before edgeBeat are kept from the worker; a negative edge keeps none back.
            const bool noReport = setup.edgeBeat >= 0.0 && beat < setup.edgeBeat;
            const auto out = frames.render->renderFrame (0, beat, start + i, inputLeft[(std::size_t) (start + i)],
                                                         inputRight[(std::size_t) (start + i)], noReport);
            // Exact equality: the span path must reproduce every bit of the frame path.
            ASSERT_EQ (out.left, spanLeft[(std::size_t) i]) << c.name << ", blocks of " << blockLength << ", frame " << start + i;
            ASSERT_EQ (out.right, spanRight[(std::size_t) i]) << c.name << ", blocks of " << blockLength << ", frame " << start + i;
        }
        frames.render->publishPlayPosition (0);
        spans.render->publishPlayPosition (0);
        // The clock then advances past the whole block, so the next block starts where this one
        // ended.
        blockStartBeat += n / samplesPerBeat;

        const auto where = std::string (c.name) + ", blocks of " + std::to_string (blockLength) + ", block at " + std::to_string (start);
        const auto& a = frames.store().playSummary;
        const auto& b = spans.store().playSummary;
        // The summaries are compared after every block, not just at the end, so a difference in
        // the middle of a run is caught where it happens.
        ASSERT_EQ (a.phase.load(), b.phase.load()) << where;
        ASSERT_EQ (a.phaseBefore.load(), b.phaseBefore.load()) << where;
        ASSERT_EQ (a.readIndex.load(), b.readIndex.load()) << where;
        ASSERT_EQ (a.plainRead.load(), b.plainRead.load()) << where;
        ASSERT_EQ (a.silent.load(), b.silent.load()) << where;
        ASSERT_EQ (a.offsetsMoving.load(), b.offsetsMoving.load()) << where;
        ASSERT_EQ (a.lastInput.load(), b.lastInput.load()) << where;
        ASSERT_EQ (a.lastOutput.load(), b.lastOutput.load()) << where;
        ASSERT_EQ (frames.store().readerVersion.load(), spans.store().readerVersion.load()) << where;
        ASSERT_EQ (frames.store().playback.wantsTakeStartFade, spans.store().playback.wantsTakeStartFade) << where;

        InputFrame x, y;
        // Drains the frame rig's ring and reads one matching frame from the span rig each time; a
        // span rig that sent more is caught by the check after the loop.
        while (frames.store().readInputFrame (x))
        {
            ASSERT_TRUE (spans.store().readInputFrame (y)) << where;
            ASSERT_EQ (x.phase, y.phase) << where;
            ASSERT_EQ (x.time, y.time) << where;
            ASSERT_EQ (x.inL, y.inL) << where;
            ASSERT_EQ (x.inR, y.inR) << where;
            // signbit tells +0 from −0, which compare equal with ==.
            ASSERT_EQ (std::signbit (x.inL), std::signbit (y.inL)) << where << ": no input is +0 either way";
            ASSERT_EQ (std::signbit (x.inR), std::signbit (y.inR)) << where;
            ASSERT_EQ (x.feedback, y.feedback) << where;
            ASSERT_EQ (x.samplesPerBeat, y.samplesPerBeat) << where;
            ASSERT_EQ (x.generation, y.generation) << where;
            ASSERT_EQ (x.reverse, y.reverse) << where;
            ASSERT_EQ (x.pivot, y.pivot) << where;
        }
        ASSERT_FALSE (spans.store().readInputFrame (y)) << where << ": no frame more than frame by frame";
    }

    // spanFramesQueued counts frames sent as spans. Frame by frame it must stay zero, and in the
    // quiet cases more than 3,000 of the 6,000 frames must go as spans.
    EXPECT_EQ (frames.store().spanFramesQueued.load(), 0) << c.name << ": frame by frame, every frame goes alone";
    if (c.quietFrames)
        EXPECT_GT (spans.store().spanFramesQueued.load(), totalFrames / 2) << c.name << ": most frames went as spans";

    const auto& gainsA = frames.store().gainTimeline;
    const auto& gainsB = spans.store().gainTimeline;
    // The two gain timelines must have the same entries, each with the same position and the same
    // gains.
    ASSERT_EQ (gainsA.entryCount(), gainsB.entryCount()) << c.name;
    for (std::int64_t e = 0; e < gainsA.entryCount(); ++e)
    {
        EXPECT_EQ (gainsA.entry (e).position, gainsB.entry (e).position) << c.name << ", entry " << e;
        EXPECT_EQ (gainsA.entry (e).from, gainsB.entry (e).from) << c.name << ", entry " << e;
        EXPECT_EQ (gainsA.entry (e).to, gainsB.entry (e).to) << c.name << ", entry " << e;
    }
    // Where both timelines stand: the same gain appended at the next frame adds nothing to either.
    frames.store().gainTimeline.append (totalFrames, 0.25f);
    spans.store().gainTimeline.append (totalFrames, 0.25f);
    EXPECT_EQ (gainsA.entry (gainsA.entryCount() - 1).from, gainsB.entry (gainsB.entryCount() - 1).from) << c.name;
}

// Each case changes one thing at fixed frames, so with each block length the change lands at a
// different point inside a block.
const SpanCase spanCases[] = {
    { "plays on on the sample grid", 0.0, [] (RenderRig&, const OwnedTable&, std::int64_t, int, double, BlockSetup&) {} },
    { "plays on between samples", 0.37 / 24000.0, [] (RenderRig&, const OwnedTable&, std::int64_t, int, double, BlockSetup&) {} },
    { "fades in after a switch",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double beat, BlockSetup&)
      {
          // switchRendition is called at the first beat of the block that holds frame 1500, not at
          // frame 1500 itself.
          if (inBlock (1500, start, n))
              rig.render->switchRendition (0, beat, -1.0);
      } },
    { "fades in at a take's start",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          // A take-start fade of {300, 300} is set in the block that holds frame 700.
          if (inBlock (700, start, n))
              rig.store().playback.takeStartFade = { 300, 300 };
      } },
    { "ramps its gains",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          // Six gain changes across the run; the last one snaps the output volume to 0.3.
          auto& controls = rig.tapes[0].controls;
          if (inBlock (500, start, n))
              controls.mute.store (true);
          if (inBlock (1400, start, n))
              controls.mute.store (false);
          if (inBlock (2300, start, n))
              controls.outputVolume.store (0.5f);
          if (inBlock (3100, start, n))
              controls.inputVolume.store (1.0f);
          if (inBlock (3900, start, n))
              controls.feedback.store (0.7f);
          if (inBlock (4700, start, n))
          {
              controls.outputVolume.store (0.3f);
              controls.snapGains.store (true);
          }
      } },
    { "waits muted and held for a stream, which then goes or takes over",
      0.0,
      [] (RenderRig& rig, const OwnedTable& other, std::int64_t start, int n, double, BlockSetup&)
      {
          // Two layers need a stream while one is active; it stays quiet (not ready) at first.
          auto& stream = rig.timeStretch.stream (0);
          auto& controls = rig.tapes[0].controls;
          // At frame 300 the stream is made active with no frames, and the two-layer table is
          // published.
          if (inBlock (300, start, n))
          {
              stream.allocate (4096);
              stream.activate();
              rig.publish (other);
          }
          if (inBlock (1500, start, n))
              controls.snapGains.store (true); // the plain read mutes
          if (inBlock (2200, start, n))
              controls.mute.store (true);
          if (inBlock (2600, start, n))
              controls.mute.store (false); // the output holds
          // At frame 3400 the waiting stream is reset.
          if (inBlock (3400, start, n))
              stream.reset();
          if (inBlock (4200, start, n))
          {
              // 1500 frames at 0.3, whose phases follow the 1000-frame loop from frame 4200
              // onward.
              std::vector<StretchFrame> frames (1500, StretchFrame { 0.3f, 0.3f, 0.0f });
              for (std::size_t i = 0; i < frames.size(); ++i)
                  frames[i].phase = (float) std::fmod ((4200.0 + (double) i) / 1000.0, 1.0);
              stream.write (frames.data(), (int) frames.size());
              stream.activate();
              stream.ready.store (1);
          }
      } },
    { "crossfades to a new table",
      0.0,
      [] (RenderRig& rig, const OwnedTable& other, std::int64_t start, int n, double, BlockSetup&)
      {
          // Publishing the two-layer table at frame 1200 starts a crossfade from the first table.
          if (inBlock (1200, start, n))
              rig.publish (other);
      } },
    { "crossfades over a jump of the clock",
      0.0,
      [] (RenderRig&, const OwnedTable&, std::int64_t start, int n, double, BlockSetup& setup)
      {
          // Jumps of 0.0117 and −0.0093 beats are about 280.8 and −223.2 samples, so the clock
          // also moves off the sample grid.
          if (inBlock (1300, start, n))
              setup.beatJump = 0.0117;
          if (inBlock (4100, start, n))
              setup.beatJump = -0.0093;
      } },
    { "follows a phase offset",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          // The tape offset changes at frame 900, and the global offset at 3300.
          if (inBlock (900, start, n))
              rig.tapes[0].controls.phaseOffset.store (0.6f);
          if (inBlock (3300, start, n))
              rig.globalPhase.store (0.503f);
      } },
    { "reverses and turns back",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          // Playback reverses at frame 1100 and turns forward again at 3700.
          if (inBlock (1100, start, n))
              rig.tapes[0].controls.reverse.store (true);
          if (inBlock (3700, start, n))
              rig.tapes[0].controls.reverse.store (false);
      } },
    { "changes tempo and back",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          // Tempo 100 spaces beats 1/28,800 apart per frame, so the 1000-frame loop no longer
          // plays at its own tempo until 120 returns at frame 3000.
          if (inBlock (1000, start, n))
              rig.setTempo (100.0);
          if (inBlock (3000, start, n))
              rig.setTempo (120.0);
      } },
    { "empties and plays again",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          // The tape is empty from frame 800 and plays again from 2000.
          if (inBlock (800, start, n))
              rig.tapes[0].audio.state.store (TapeState::empty);
          if (inBlock (2000, start, n))
              rig.tapes[0].audio.state.store (TapeState::loop);
      } },
    { "empties, its input gain changes while empty, and plays again",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          if (inBlock (800, start, n))
              rig.tapes[0].audio.state.store (TapeState::empty);
          // The input gain changes while the tape is still empty.
          if (inBlock (1400, start, n))
              rig.tapes[0].controls.inputVolume.store (1.0f); // as a clear sets it
          if (inBlock (2000, start, n))
              rig.tapes[0].audio.state.store (TapeState::loop);
      } },
    { "takes no input, then some, then none again",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          auto& controls = rig.tapes[0].controls;
          // start == 0 sets the input gain to zero before the very first block is rendered.
          if (start == 0)
              controls.inputVolume.store (0.0f);
          if (inBlock (1800, start, n))
              controls.inputVolume.store (0.5f);
          if (inBlock (3600, start, n))
              controls.inputVolume.store (0.0f);
      },
      true },
    { "takes no input while its feedback falls below the unity line and comes back",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          auto& controls = rig.tapes[0].controls;
          if (start == 0)
              controls.inputVolume.store (0.0f);
          // Feedback drops below 1 at frame 1500 and returns to 1 at 3000.
          if (inBlock (1500, start, n))
              controls.feedback.store (0.9f);
          if (inBlock (3000, start, n))
              controls.feedback.store (1.0f);
      },
      true },
    { "takes no input and reverses",
      0.0,
      [] (RenderRig& rig, const OwnedTable&, std::int64_t start, int n, double, BlockSetup&)
      {
          // No input for the whole run, and a reversal at frame 2100.
          if (start == 0)
              rig.tapes[0].controls.inputVolume.store (0.0f);
          if (inBlock (2100, start, n))
              rig.tapes[0].controls.reverse.store (true);
      },
      true },
    { "keeps frames from the worker until the output opens",
      0.0,
      [] (RenderRig&, const OwnedTable&, std::int64_t start, int n, double beat, BlockSetup& setup)
      {
          // The edge falls half a frame after frame 2500 (the jump is zero here), so frames up to
          // 2500 are kept from the worker and frames from 2501 are sent.
          if (inBlock (2500, start, n))
              setup.edgeBeat = beat + (2500.5 - (double) start) / 24000.0;
      } },
};
} // namespace

TEST (TapeRenderSpans, RenderExactlyAsFrameByFrameThroughFadesSeamsWrapsAndJumps)
{
    // Every case is run with blocks of 1, 17, 64 and 256 frames.
    for (const auto& c : spanCases)
        for (const int block : { 1, 17, 64, 256 })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", blocks of " << block);
            expectSpansRenderAsFrames (c, block);
            // Returns at the first fatal failure, so one broken case does not flood the log with
            // later ones.
            if (testing::Test::HasFatalFailure())
                return;
        }
}

TEST (TapeRenderSpans, ReadTheFloorOfEveryKindOfValueAsTheLibraryDoes)
{
    const double values[] = { 0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.999999999, -2.000000001, 1.0e-300, -1.0e-300,
                              4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 1.0e300, -1.0e300,
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min() };
    for (const auto x : values)
    {
        const auto expected = std::floor (x);
        const auto got = floorOf (x);
        EXPECT_EQ (got, expected) << x;
        // floor(−0.0) is −0.0, which == treats as equal to +0.0, so the sign is checked
        // separately.
        EXPECT_EQ (std::signbit (got), std::signbit (expected)) << x;
    }
    // NaN compares unequal to everything, so it is checked with isnan instead.
    EXPECT_TRUE (std::isnan (floorOf (std::numeric_limits<double>::quiet_NaN())));
}

//==============================================================================
namespace
{
/** An output stage with its recording buffer and a host's nine buses: Main stereo, the first
    auxiliary mono, the second stereo, the rest off. */
struct StageRig
{
    // The largest block the test uses; every channel buffer is this long.
    static constexpr int capacity = OutputStage::minimumInputCopyLength + 64;

    StageRig()
    {
        stage.prepare (48000.0, 512);
        history.allocate (1000.0 / 48000.0, 48000.0); // 1,000 samples: blocks wrap round it
        for (auto& channel : channels)
            channel.assign ((std::size_t) capacity, 0.0f);
    }

    // Five channels serve three buses: Main takes channels 0 and 1, the mono bus takes 2 with a
    // null right channel, and the third bus takes 3 and 4. The remaining outputs keep
    // BlockBuffers' defaults.
    BlockBuffers block (const std::vector<float>& inLeft, const std::vector<float>& inRight, int n)
    {
        BlockBuffers b;
        b.inputLeft = inLeft.data();
        b.inputRight = inRight.data();
        b.outputs[0] = { channels[0].data(), channels[1].data() };
        b.outputs[1] = { channels[2].data(), nullptr };
        b.outputs[2] = { channels[3].data(), channels[4].data() };
        b.numSamples = n;
        return b;
    }

    OutputStage stage;
    InputHistory history;
    std::array<std::vector<float>, 5> channels;
};

std::vector<zarn::TraceRecord> traceSince (std::int64_t mark)
{
    std::vector<zarn::TraceRecord> records;
    auto& trace = zarn::DiagnosticTrace::instance();
    // Copies every record written from mark up to the current write count, so a run's records can
    // still be compared after the next run writes more.
    for (auto n = mark; n < trace.writeCount(); ++n)
        records.push_back (trace.recordAt (n));
    return records;
}
} // namespace

// These check OutputStage's block steps; they sit with the render's span tests, which they
// serve.
TEST (OutputStageSpans, ScrubRecordAndMixAWholeBlockAsFrameByFrame)
{
    auto& trace = zarn::DiagnosticTrace::instance();
    // The trace's enabled state is saved here and restored after the loops.
    const bool wasTracing = trace.isEnabled();
    // Tracing is either on throughout or on every other block, with four block lengths up to the
    // full capacity.
    for (const bool alwaysTracing : { true, false })
        for (const int blockLength : { 1, 17, 300, StageRig::capacity })
        {
            StageRig frames, spans;
            const auto tapeLeft = distinctSignal (StageRig::capacity, 0.002), tapeRight = distinctSignal (StageRig::capacity, 0.0013);
            std::int64_t tracePosition = 0;
            for (int block = 0; block < 6; ++block)
            {
                // Off every other block, the click check still follows the input.
                const bool tracing = alwaysTracing || block % 2 == 1;
                trace.setEnabled (tracing);
                const auto n = blockLength;
                // A click in the left input, and non-finite samples to scrub.
                auto inLeft = distinctSignal (n, 0.01 * (block + 1)), inRight = distinctSignal (n, 0.004);
                // The click sits halfway through the block; blocks of three frames or fewer get no
                // NaN or infinity.
                inLeft[(std::size_t) (n / 2)] += 0.9f;
                if (n > 3)
                {
                    inLeft[1] = std::numeric_limits<float>::quiet_NaN();
                    inRight[2] = std::numeric_limits<float>::infinity();
                }
                const auto where = testing::Message() << (tracing ? "tracing" : "not tracing") << ", blocks of " << n << ", block " << block;

                // Tape 0 plays into Main, then moves to the mono bus (a crossfade); tape 1 into the third bus.
                const auto run = [&] (StageRig& rig, bool inSpans)
                {
                    const auto buffers = rig.block (inLeft, inRight, n);
                    rig.stage.copyInput (buffers);
                    OutputStage::clearOutputs (buffers);
                    double edge = -1.0;
                    (void) rig.stage.applyOutputFadesAtBlockStart (edge, true);
                    (void) rig.stage.collectRouting (0, { true, block < 2 ? 0 : 1, 1.0f, nullptr }, buffers, true);
                    (void) rig.stage.collectRouting (1, { true, 2, 1.0f, nullptr }, buffers, true);
                    // The mark is taken inside each run, so each trace list holds only that rig's
                    // own records.
                    const auto mark = trace.writeCount();
                    if (inSpans)
                    {
                        // Block steps: one scrub-and-record call for the whole block, from beat
                        // 2·block at 24,000 samples per beat, then mixing in chunks of at most 256
                        // frames.
                        rig.stage.scrubAndRecordBlock (rig.history, n, 2.0 * block, 24000.0, tracePosition);
                        for (int tape = 0; tape < 2; ++tape)
                            for (int first = 0; first < n; first += 256)
                            {
                                const auto count = std::min (256, n - first);
                                rig.stage.mixTapeFrames (tape, first, tapeLeft.data() + first, tapeRight.data() + first, count);
                            }
                    }
                    else
                    {
                        // Frame steps: frame i gets beat 2·block + i/24000 and position
                        // tracePosition + i, the values the block call is expected to derive.
                        for (int i = 0; i < n; ++i)
                            (void) rig.stage.scrubAndRecord (rig.history, i, 2.0 * block + i / 24000.0, tracePosition + i);
                        for (int tape = 0; tape < 2; ++tape)
                            for (int i = 0; i < n; ++i)
                                rig.stage.mixTapeSample (tape, i, tapeLeft[(std::size_t) i], tapeRight[(std::size_t) i]);
                    }
                    rig.stage.publishRecordingPosition (n, tracePosition);
                    return traceSince (mark);
                };
                // The frame rig runs first, then the span rig, with the same inputs and positions.
                const auto framesTrace = run (frames, false);
                const auto spansTrace = run (spans, true);
                // tracePosition is shared by both rigs, so it advances once per block, after both
                // runs.
                tracePosition += n;

                ASSERT_EQ (framesTrace.size(), spansTrace.size()) << where;
                for (std::size_t r = 0; r < framesTrace.size(); ++r)
                {
                    EXPECT_EQ (framesTrace[r].code, spansTrace[r].code) << where;
                    EXPECT_EQ (framesTrace[r].position, spansTrace[r].position) << where;
                    EXPECT_EQ (framesTrace[r].values, spansTrace[r].values) << where;
                }
                // Counters, clean input, every channel sample and the whole history must match bit
                // for bit.
                ASSERT_EQ (frames.stage.getSampleCounter(), spans.stage.getSampleCounter()) << where;
                ASSERT_EQ (frames.stage.getLastWrittenSample(), spans.stage.getLastWrittenSample()) << where;
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (frames.stage.cleanInput (i).left, spans.stage.cleanInput (i).left) << where << ", frame " << i;
                    ASSERT_EQ (frames.stage.cleanInput (i).right, spans.stage.cleanInput (i).right) << where << ", frame " << i;
                }
                for (std::size_t c = 0; c < frames.channels.size(); ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (frames.channels[c][(std::size_t) i], spans.channels[c][(std::size_t) i]) << where << ", channel " << c << ", frame " << i;
                // The whole 1,000-sample history is compared after every block, since blocks wrap
                // around it.
                for (std::int64_t k = 0; k < frames.history.length(); ++k)
                {
                    ASSERT_EQ (frames.history.left()[k], spans.history.left()[k]) << where << ", history " << k;
                    ASSERT_EQ (frames.history.right()[k], spans.history.right()[k]) << where << ", history " << k;
                }
            }
        }
    trace.setEnabled (wasTracing);
}
