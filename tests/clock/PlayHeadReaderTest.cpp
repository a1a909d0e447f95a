/*
 * Drives the block clock from a fake host play head whose position moves by the samples of each
 * block, and checks that a missing play head or a missing position leaves the clock's last host
 * beat in place. Each test builds a ClockRig, reads the play head through readPlayHeadInfo and
 * hands the result to beginBlock.
 */
#include "clock/PlayHeadReader.h"

#include "clock/ClockTestHost.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace
{
/** A host play head as a plug-in sees it: a position that moves by the blocks played. */
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! answers)
            return {};

        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        // The last bar start is the position rounded down to whole bars: at 7/8, with 3.5 beats a
        // bar, a position of 8.0 gives 7.0.
        info.setPpqPositionOfLastBarStart (std::floor (ppq / barBeats()) * barBeats());
        info.setIsPlaying (playing);
        return info;
    }

    // Bar length in quarter-note beats: 4/4 gives 4.0 and 7/8 gives 3.5.
    double barBeats() const { return numerator * 4.0 / denominator; }

    void advance (int n, double rate)
    {
        // One beat lasts rate × 60 / bpm samples, so at 48000 Hz and 120 BPM a 512-sample block
        // moves the position by 512 / 24000 ≈ 0.0213 beats; a stopped head stays put.
        if (playing)
            ppq += n / (rate * 60.0 / bpm);
    }

    bool answers = true;
    bool playing = true;
    double bpm = 120.0;
    double ppq = 0.0;
    int numerator = 4;
    int denominator = 4;
};

class PlayHeadBlocks : public ::testing::TestWithParam<int>
{
};

TEST_P (PlayHeadBlocks, ClockFollowsTheHostPlayHeadBlockByBlock)
{
    const auto n = GetParam();
    ClockRig rig;
    FakePlayHead head;
    // At least 12 blocks, otherwise about one second of audio: 48000 blocks of 1 sample, 2823 of
    // 17, 93 of 512 and 12 of 4096.
    const auto blocks = std::max (12, 48000 / n);

    for (int b = 0; b < blocks; ++b)
    {
        // Tempo and meter change together halfway through, so the later blocks check that 100 BPM
        // (28800 samples a beat) and 7/8 reach the clock and the meter on the very next block.
        if (b == blocks / 2)
        {
            head.bpm = 100.0;
            head.numerator = 7;
            head.denominator = 8;
        }

        ClockStep::BlockContext context;
        context.numSamples = n;
        // Taken before advance moves the head, because the block must start at the position the
        // host reported for it.
        const auto expectedBeat = head.ppq;
        rig.step.beginBlock (readPlayHeadInfo (&head), context);
        rig.step.clockDiagnostics (context, false);

        ASSERT_EQ (rig.clock.blockStartBeat, expectedBeat);
        ASSERT_DOUBLE_EQ (rig.clock.samplesPerBeat, 48000.0 * 60.0 / head.bpm);
        ASSERT_DOUBLE_EQ (rig.clock.beatsPerBar, head.barBeats());
        ASSERT_DOUBLE_EQ (rig.meter.beatsPerBar.load(), head.barBeats());
        head.advance (n, 48000.0);
    }
}

INSTANTIATE_TEST_SUITE_P (HostBlocks, PlayHeadBlocks, ::testing::Values (1, 17, 512, 4096), zarn::test::BlockSizeNames {});

TEST (PlayHeadReader, NoPlayHeadOrNoPositionKeepsTheClock)
{
    EXPECT_FALSE (readPlayHeadInfo (nullptr).hasPlayHead);

    FakePlayHead head;
    head.answers = false;
    const auto info = readPlayHeadInfo (&head);
    EXPECT_TRUE (info.hasPlayHead);
    EXPECT_FALSE (info.hasPosition);

    ClockRig rig;
    rig.clock.valid = true;
    rig.clock.hostBeat = 5.0;
    ClockStep::BlockContext context;
    context.numSamples = 64;
    rig.step.beginBlock (info, context);
    EXPECT_FALSE (rig.clock.valid);
    EXPECT_DOUBLE_EQ (rig.clock.hostBeat, 5.0);
}
} // namespace
