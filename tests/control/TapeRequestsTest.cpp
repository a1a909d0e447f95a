/*
 * Tests the request words that control code posts to a tape and the tape reset.
 * TapeRequests::merge combines a word still waiting with a new one, keeping a pending clear or
 * start as flags on the new word when they must not be lost. KorvalAudioProcessor posts through
 * that merge, ignores tapes it does not have, and its resetTape restores the tape's parameters,
 * pushes a clear event and posts a clear request.
 */
#include "control/TapeRequests.h"
#include "plugin/KorvalAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace TapeRequest;

// One merge: the word already waiting, the word posted over it, and the word that must be stored.
struct MergeCase
{
    const char* name;
    std::int32_t pending;
    std::int32_t incoming;
    std::int32_t stored;
};

class RequestMerge : public testing::TestWithParam<MergeCase>
{
};

TEST_P (RequestMerge, KeepsWhatMustNotBeLost)
{
    EXPECT_EQ (TapeRequests::merge (GetParam().pending, GetParam().incoming), GetParam().stored) << GetParam().name;
}

// The cases fix the rules: a stop over a start keeps startFirst and the start's tempoFromTake, any
// of start, stop and capture over a clear keeps resetFirst, and a start over a stop or a clear
// over a start simply replaces the old word.
INSTANTIATE_TEST_SUITE_P (
    Words, RequestMerge,
    testing::Values (
        MergeCase { "stop over a tempo-deciding start", make (Code::start, tempoFromTake), make (Code::stop, atPress | thenOverdub),
                    make (Code::stop, atPress | thenOverdub | startFirst | tempoFromTake) },
        MergeCase { "stop over a start that kept a clear", make (Code::start, resetFirst), make (Code::stop),
                    make (Code::stop, startFirst | resetFirst) },
        MergeCase { "capture over a clear", make (Code::clear), make (Code::capture, thenOverdub), make (Code::capture, thenOverdub | resetFirst) },
        MergeCase { "start over a clear", make (Code::clear), make (Code::start), make (Code::start, resetFirst) },
        MergeCase { "stop over a clear keeps the clear", make (Code::clear), make (Code::stop, atPress), make (Code::stop, atPress | resetFirst) },
        MergeCase { "start over a stop replaces it", make (Code::stop, atPress), make (Code::start), make (Code::start) },
        MergeCase { "clear replaces a start", make (Code::start, tempoFromTake), make (Code::clear), make (Code::clear) },
        MergeCase { "anything over nothing", 0, make (Code::capture), make (Code::capture) }),
    [] (const auto& testInfo)
    { return juce::String (testInfo.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString(); });

TEST (TapeRequests, PostingMergesWithTheWaitingWordAndIgnoresUnknownTapes)
{
    KorvalAudioProcessor processor;
    auto& tape = processor.getTapes()[1];

    // The stop arrives before the audio side has taken the start, so the stored word is the merged
    // one and not the stop alone.
    processor.postTapeRequest (1, make (Code::start, tempoFromTake));
    processor.postTapeRequest (1, make (Code::stop));
    EXPECT_EQ (tape.request.load(), make (Code::stop, startFirst | tempoFromTake));

    // Indices -1 and 4 are outside the tapes; the loop below shows that no other tape's word was
    // touched.
    processor.postTapeRequest (-1, make (Code::start));
    processor.postTapeRequest (4, make (Code::start));
    for (int other : { 0, 2, 3 })
        EXPECT_EQ (processor.getTapes()[(std::size_t) other].request.load(), 0) << other;
}

TEST (TapeRequests, ResetRestoresTheParametersTellsTheWorkerAndPostsAClear)
{
    KorvalAudioProcessor processor;
    auto& tape = processor.getTapes()[2];
    auto& state = processor.getParameterState();
    // Sets a parameter by its plain value, converted to the host's 0-to-1 range, so the reset is
    // seen to undo a change that came through the host path.
    auto set = [&] (const char* name, float plain)
    {
        auto* p = state.getParameter (KorvalParameters::tapeParameterId (2, name));
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    set ("inputVolume", 0.25f);
    set ("feedback", 0.5f);
    set ("outputVolume", 0.75f);
    set ("phaseOffset", 0.9f);
    tape.take.takeReady = true;
    processor.postTapeRequest (2, make (Code::start));

    // The pending start is replaced, not merged, so the stored word is a bare clear.
    processor.resetTape (2);

    EXPECT_EQ (tape.request.load(), make (Code::clear));
    EXPECT_FALSE (tape.take.takeReady.load());
    // After the reset the controls read 1 for input volume, 0 for feedback and output volume, and
    // 0.5 for phase offset.
    EXPECT_FLOAT_EQ (tape.controls.inputVolume.load(), 1.0f);
    EXPECT_FLOAT_EQ (tape.controls.feedback.load(), 0.0f);
    EXPECT_FLOAT_EQ (tape.controls.outputVolume.load(), 0.0f);
    EXPECT_FLOAT_EQ (tape.controls.phaseOffset.load(), 0.5f);

    TapeEvent event;
    ASSERT_TRUE (tape.controlEvents.tryPop (event));
    EXPECT_EQ (event.kind, TapeEvent::Kind::clear);
    // The event carries the same sequence number that the tape's counter now holds.
    EXPECT_EQ (event.sequence, tape.eventSeq.load());
    EXPECT_EQ (event.lengthSamples, 96000) << "4 beats at 120 BPM and 48 kHz while no host tempo is known";

    processor.resetTape (7);
    EXPECT_TRUE (tape.controlEvents.isEmpty()) << "an unknown tape changes nothing";
}

TEST (TapeRequests, ResetOnAFullRingCountsTheLostEventAndStillPostsTheClear)
{
    KorvalAudioProcessor processor;
    auto& tape = processor.getTapes()[0];
    // Sixteen resets fill the event ring without losing one, so the next push overflows.
    for (int i = 0; i < 16; ++i)
        processor.resetTape (0);
    ASSERT_EQ (tape.controlEvents.overflowCount(), 0u);

    tape.request = make (Code::start);
    processor.resetTape (0);
    // The lost event is counted, yet the request word is still set to clear over the pending
    // start.
    EXPECT_EQ (tape.controlEvents.overflowCount(), 1u);
    EXPECT_EQ (tape.request.load(), make (Code::clear));
}
} // namespace
