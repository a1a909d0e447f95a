/*
 * Records a loop through the processor from a steady host, then checks what comes back. It covers
 * sample-exact playback across rates and block sizes, pitch and period changes after a host tempo
 * change, allocation-free blocks with every tape playing, and a fade rather than a cut when the
 * host stops. PlayRig drives each test: every block it writes the known input for the host's
 * current position into both channels, processes, keeps channel 0, and moves the host on only
 * while it plays. recordFourBeats must run before any check that expects a layer.
 */
#include "plugin/KorvalAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/CaseNames.h"
#include "support/HostParameters.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** The processor playing from a steady host, fed a known signal: a 440 Hz sine with a click
    every quarter of a second, so any sample that comes back in the wrong place shows. Every
    output sample of the main bus is kept. */
class PlayRig
{
public:
    PlayRig (double sampleRate, int blockSize) : block (blockSize)
    {
        host.sampleRate = sampleRate;
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
    }

    ~PlayRig() { processor.releaseResources(); }

    // Clicks fall on multiples of a quarter second, which is every 12000 samples at 48 kHz and
    // every 11025 at 44.1 kHz. The sine is computed from the absolute sample index, so a misplaced
    // sample shows up.
    [[nodiscard]] float inputAt (std::int64_t sample) const
    {
        const auto clickSpacing = (std::int64_t) (host.sampleRate / 4.0);
        const auto click = clicks && sample % clickSpacing == 0 ? 0.5f : 0.0f;
        return click + (float) (0.3 * std::sin (2.0 * pi * 440.0 * (double) sample / host.sampleRate));
    }

    // Converts beats to samples as beats × 60 / bpm × rate, rounded to the nearest sample.
    [[nodiscard]] std::int64_t sampleOfBeat (double beat) const { return std::llround (beat * 60.0 / host.bpm * host.sampleRate); }

    // Only channels 0 and 1 get input. The allocation counter wraps processBlock alone, so filling
    // the buffer and growing output are not counted. A stopped host is not moved on, so stopped
    // blocks repeat the same input position.
    void runBlock()
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, inputAt (host.timeInSamples + i));
        juce::MidiBuffer midi;
        {
            zarn::test::ScopedAllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocationsInLastBlock = counter.total();
        }
        for (int i = 0; i < block; ++i)
            output.push_back (buffer.getSample (0, i));
        if (host.playing)
            host.timeInSamples += block;
    }

    // Runs whole blocks, so the host can end up to one block short of a block past the requested
    // sample.
    void runToSample (std::int64_t sample)
    {
        while (host.timeInSamples < sample)
            runBlock();
    }

    void pulse (int tape, const char* action) { hostparameters::pulse (processor, tape, action); }

    /** Records tape 1 from beat 4 to beat 8 (arm a little before, stop a little before). */
    void recordFourBeats()
    {
        runToSample (sampleOfBeat (3.9));
        pulse (0, "arm");
        runToSample (sampleOfBeat (7.9));
        pulse (0, "stop");
        runToSample (sampleOfBeat (8.0) + block);
        processor.timerTick(); // the take's values reach the parameters
    }

    HostPlayHead host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    std::vector<float> output;
    bool clicks = true;
    std::int64_t allocationsInLastBlock = 0;
    int block;
};

struct PlayCase
{
    double sampleRate;
    int blockSize;
};

class TakePlayback : public testing::TestWithParam<PlayCase>
{
};
} // namespace

// Checks twenty passes after the loop end, each aligned to the take's start by the offset modulo
// the loop length. The first fade samples and the last seam samples of each pass are skipped: at
// 48 kHz that is 240 and 2400, and at 44.1 kHz 221 and 2205. The block just before the loop end
// must also be silent.
TEST_P (TakePlayback, ANewTakeComesBackSampleForSampleWithAPeriodOfExactlyTheLoop)
{
    PlayRig rig (GetParam().sampleRate, GetParam().blockSize);
    rig.recordFourBeats();

    const auto takeStart = rig.sampleOfBeat (4.0);
    const auto length = rig.sampleOfBeat (4.0);
    const auto loopEnd = takeStart + length;
    rig.runToSample (loopEnd + 20 * length);

    // Each pass starts with a 5 ms fade (the take's start, then the layer's declick) and ends in
    // the seam crossfade into what preceded the take (0.05 s): everything else is the input.
    const auto fade = (std::int64_t) std::llround (0.005 * rig.host.sampleRate);
    const auto seam = (std::int64_t) std::llround (0.05 * rig.host.sampleRate);
    std::int64_t mismatches = 0;
    float worst = 0.0f;
    for (auto s = loopEnd; s < loopEnd + 20 * length; ++s)
    {
        const auto offset = (s - takeStart) % length;
        if (offset < fade || offset >= length - seam)
            continue;
        const auto expected = rig.inputAt (takeStart + offset);
        const auto error = std::abs (rig.output[(std::size_t) s] - expected);
        worst = std::max (worst, error);
        mismatches += error > 1.0e-5f ? 1 : 0;
    }
    EXPECT_EQ (mismatches, 0) << "worst error " << worst;
    for (auto s = loopEnd - rig.block; s < loopEnd; ++s)
        EXPECT_EQ (rig.output[(std::size_t) s], 0.0f) << "nothing plays before the take is complete";
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, TakePlayback,
                          testing::Values (PlayCase { 48000.0, 64 }, PlayCase { 48000.0, 512 }, PlayCase { 44100.0, 512 }), [] (const auto& testCase)
                          { return zarn::test::numberName (testCase.param.sampleRate) + "Hz_blocksOf" + std::to_string (testCase.param.blockSize); });

// Clicks are off, so the output should only change as smoothly as the sine itself. After the tempo
// change, outputs 115200 samples apart (2.4 s at 48 kHz) are compared every 313 samples over one
// second, starting half a second after the change, which is past the 0.2 s blend.
TEST (LoopPlaybackVarispeed, AHostTempoChangeStretchesThePeriodAndLowersThePitch)
{
    PlayRig rig (48000.0, 512);
    rig.clicks = false; // a pure sine: any step beyond its own is a discontinuity
    rig.processor.getWorker().stretchMode.store (1);
    rig.recordFourBeats();
    rig.runToSample (rig.sampleOfBeat (9.0));

    rig.host.changeTempo (100.0);
    const auto changed = rig.host.timeInSamples;
    rig.runToSample (changed + 4 * 48000);

    // After the 0.2 s blend, a loop lasts 4 beats at 100 BPM: 2.4 s.
    const auto period = (std::int64_t) 115200;
    const auto from = changed + 24000;
    for (auto s = from; s < from + 48000; s += 313)
        EXPECT_NEAR (rig.output[(std::size_t) (s + period)], rig.output[(std::size_t) s], 2.0e-3f) << s;

    // No step larger than the sine's own.
    float largestStep = 0.0f;
    for (auto s = changed - 4800; s < changed + 24000; ++s)
        largestStep = std::max (largestStep, std::abs (rig.output[(std::size_t) s + 1] - rig.output[(std::size_t) s]));
    // The largest step a 0.3-amplitude 440 Hz sine can take at 48 kHz is 0.3 × 2π × 440 / 48000,
    // about 0.0173. The check allows 1% above that.
    EXPECT_LE (largestStep, (float) (0.3 * 2.0 * pi * 440.0 / 48000.0) * 1.01f);
}

// Marks tapes 1 and up as present, arms and stops every tape, and runs to beat 8.5. It then counts
// allocations across 50 blocks of 512 samples.
TEST (LoopPlaybackMemory, FourPlayingTapesAllocateNothingInEitherPath)
{
    PlayRig rig (48000.0, 512);
    for (int tape = 1; tape < numTapes; ++tape)
        rig.processor.getTapes()[(std::size_t) tape].controls.present.store (true);
    rig.runToSample (rig.sampleOfBeat (3.9));
    for (int tape = 0; tape < numTapes; ++tape)
        rig.pulse (tape, "arm");
    rig.runToSample (rig.sampleOfBeat (7.9));
    for (int tape = 0; tape < numTapes; ++tape)
        rig.pulse (tape, "stop");
    rig.runToSample (rig.sampleOfBeat (8.5));

    std::int64_t allocations = 0;
    for (int n = 0; n < 50; ++n)
    {
        rig.runBlock();
        allocations += rig.allocationsInLastBlock;
    }
    EXPECT_EQ (allocations, 0);
}

// stopAt is the index of the first sample produced after the host stops. Output must be nonzero
// across the stop, and no step from 512 samples before it to 1200 after may exceed the sine's own
// largest step plus 5%. From 960 samples after the stop, which is 20 ms at 48 kHz, every sample
// must be zero.
TEST (LoopPlaybackTransport, AHostStopFadesThePlayingLoopOutInsteadOfCuttingIt)
{
    PlayRig rig (48000.0, 512);
    rig.clicks = false;
    rig.recordFourBeats();
    rig.runToSample (rig.sampleOfBeat (10.0));

    const auto stopAt = (std::int64_t) rig.output.size();
    rig.host.playing = false;
    for (int block = 0; block < 4; ++block)
        rig.runBlock();

    EXPECT_GT (std::abs (rig.output[(std::size_t) stopAt - 1]) + std::abs (rig.output[(std::size_t) stopAt]), 0.0f);
    float largestStep = 0.0f;
    for (auto s = stopAt - 512; s < stopAt + 1200; ++s)
        largestStep = std::max (largestStep, std::abs (rig.output[(std::size_t) s + 1] - rig.output[(std::size_t) s]));
    EXPECT_LE (largestStep, (float) (0.3 * 2.0 * pi * 440.0 / 48000.0) * 1.05f) << "no click at the stop";
    for (auto s = stopAt + 960; s < (std::int64_t) rig.output.size(); ++s)
        ASSERT_EQ (rig.output[(std::size_t) s], 0.0f) << "silent once the 20 ms fade is over";
}
