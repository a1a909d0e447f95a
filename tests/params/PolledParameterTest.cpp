#include "params/PolledParameter.h"
#include "params/ParameterTestHost.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
class PolledParameterTest : public ::testing::Test
{
protected:
    ParameterTestHost host;
};
} // namespace

TEST_F (PolledParameterTest, FirstTickReportsThenOnlyChanges)
{
    auto& feedback = host.tape (0, "feedback");
    std::vector<float> reported;
    PolledParameter poll (feedback, [&reported] (float plain)
                          { reported.push_back (plain); });

    EXPECT_TRUE (reported.empty()); // nothing before the first tick
    poll.timerCallback();
    EXPECT_EQ (reported, (std::vector<float> { 0.0f }));
    poll.timerCallback();
    EXPECT_EQ (reported.size(), 1u);

    ParameterTestHost::hostSets (feedback, 0.6f);
    poll.timerCallback();
    poll.timerCallback();
    ASSERT_EQ (reported.size(), 2u);
    EXPECT_FLOAT_EQ (reported[1], 0.6f);
}

TEST_F (PolledParameterTest, ValueThatIsNotANumberIsReportedEveryTick)
{
    auto& feedback = host.tape (0, "feedback");
    int reports = 0;
    PolledParameter poll (feedback, [&reports] (float)
                          { ++reports; });

    feedback.setValue (std::numeric_limits<float>::quiet_NaN());
    poll.timerCallback();
    poll.timerCallback();
    EXPECT_EQ (reports, 2);
}

TEST_F (PolledParameterTest, CompleteGestureSendsOnlyWhatDiffers)
{
    auto& threshold = host.global ("loopThresholdDb");
    ParameterSpy spy (threshold);
    int reports = 0;
    PolledParameter poll (threshold, [&reports] (float)
                          { ++reports; });
    poll.timerCallback();
    reports = 0;

    poll.setValueAsCompleteGesture (-60.0f); // already there
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
    EXPECT_TRUE (spy.values.empty());

    poll.setValueAsCompleteGesture (12.0f); // above the range: clamped
    EXPECT_EQ (spy.begins, 2);
    EXPECT_EQ (spy.ends, 2);
    EXPECT_EQ (spy.values, (std::vector<float> { 1.0f }));

    poll.timerCallback(); // our own write is not reported back
    EXPECT_EQ (reports, 0);
}

TEST_F (PolledParameterTest, SliderFollowsTheParameterWithoutEcho)
{
    auto& seam = host.global ("seamCrossfadeMs");
    ParameterTestHost::hostSets (seam, 120.0f);
    ParameterSpy spy (seam);

    juce::Slider slider;
    PolledSliderAttachment attachment (host.state, seam.getParameterID(), slider);

    // Shows the current value at once, with the parameter's range and texts, sending nothing.
    EXPECT_DOUBLE_EQ (slider.getValue(), 120.0);
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 1.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 250.0);
    EXPECT_NEAR (slider.valueToProportionOfLength (50.0), 0.4436, 1.0e-4);
    EXPECT_EQ (slider.getTextFromValue (50.0), seam.getText (seam.convertTo0to1 (50.0f), 0));
    EXPECT_DOUBLE_EQ (slider.getDoubleClickReturnValue(), 50.0);
    attachment.getPoll().timerCallback();
    EXPECT_TRUE (spy.values.empty());

    // A host change reaches the slider on the next tick and is not sent back.
    ParameterTestHost::hostSets (seam, 200.0f);
    spy.reset();
    attachment.getPoll().timerCallback();
    EXPECT_DOUBLE_EQ (slider.getValue(), 200.0);
    EXPECT_TRUE (spy.values.empty());
    EXPECT_EQ (spy.begins, 0);
}

TEST_F (PolledParameterTest, SliderThatCannotShowTheHostValueSendsNothingBack)
{
    // The tempo moves in steps of 0.1 bpm. A window may give its slider a narrower range or a
    // coarser step; the slider then shows a value near the host's but not the host's own, and
    // what it shows must not go back to the host: only the user's own moves are sent.
    struct Case
    {
        const char* slider;
        double start, end, step;
        float hostTempo;
        double shown;
    };
    const Case cases[] = {
        { "60 to 200 bpm, above its top", 60.0, 200.0, 0.1, 300.0f, 200.0 },
        { "60 to 200 bpm, below its bottom", 60.0, 200.0, 0.1, 45.5f, 60.0 },
        { "whole bpm, rounded down", 20.0, 999.0, 1.0, 120.3f, 120.0 },
        { "whole bpm, rounded up", 20.0, 999.0, 1.0, 99.6f, 100.0 },
    };
    constexpr double userTempo = 150.0; // inside every slider's range, shown by none

    auto& tempo = host.global ("tempo");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slider);
        juce::Slider slider;
        PolledSliderAttachment attachment (host.state, tempo.getParameterID(), slider);
        slider.setRange (c.start, c.end, c.step);

        ParameterTestHost::hostSets (tempo, c.hostTempo);
        ParameterSpy spy (tempo);
        for (int tick = 0; tick < 3; ++tick)
            attachment.getPoll().timerCallback();

        EXPECT_DOUBLE_EQ (slider.getValue(), c.shown);
        EXPECT_TRUE (spy.values.empty());
        EXPECT_EQ (spy.begins, 0);
        EXPECT_NEAR (tempo.convertFrom0to1 (tempo.getValue()), c.hostTempo, 1.0e-3);

        slider.setValue (userTempo, juce::sendNotificationSync);
        EXPECT_EQ (spy.values.size(), 1u);
        EXPECT_NEAR (tempo.convertFrom0to1 (tempo.getValue()), userTempo, 1.0e-3);
    }
}

TEST_F (PolledParameterTest, SliderDragIsOneGesture)
{
    auto& feedback = host.tape (1, "feedback");
    ParameterSpy spy (feedback);
    juce::Slider slider;
    PolledSliderAttachment attachment (host.state, feedback.getParameterID(), slider);

    attachment.sliderDragStarted (&slider);
    slider.setValue (0.2, juce::sendNotificationSync);
    slider.setValue (0.4, juce::sendNotificationSync);
    slider.setValue (0.4, juce::sendNotificationSync); // same position: nothing new
    slider.setValue (0.7, juce::sendNotificationSync);
    attachment.sliderDragEnded (&slider);

    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
    ASSERT_EQ (spy.values.size(), 3u);
    EXPECT_FLOAT_EQ (spy.values[2], 0.7f);
    EXPECT_FLOAT_EQ (feedback.getValue(), 0.7f);

    // The slider's own edits are not reported back to it.
    int reportsBefore = 0;
    slider.onValueChange = [&reportsBefore]
    { ++reportsBefore; };
    attachment.getPoll().timerCallback();
    EXPECT_EQ (reportsBefore, 0);

    // Dragging to the value the parameter already has sends nothing.
    ParameterTestHost::hostSets (feedback, 0.9f);
    spy.reset();
    attachment.sliderDragStarted (&slider);
    slider.setValue (0.9, juce::sendNotificationSync);
    attachment.sliderDragEnded (&slider);
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
    EXPECT_TRUE (spy.values.empty());
}

TEST_F (PolledParameterTest, AttachmentReleasedMidDragEndsTheGesture)
{
    // A panel that closes while its slider is held (the tape removed remotely, the window
    // closed) must not leave the host inside a gesture.
    auto& feedback = host.tape (2, "feedback");
    ParameterSpy spy (feedback);
    juce::Slider slider;
    auto attachment = std::make_unique<PolledSliderAttachment> (host.state, feedback.getParameterID(), slider);

    attachment->sliderDragStarted (&slider);
    slider.setValue (0.3, juce::sendNotificationSync);
    attachment.reset();
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);

    // After a finished drag, releasing ends nothing more.
    spy.reset();
    attachment = std::make_unique<PolledSliderAttachment> (host.state, feedback.getParameterID(), slider);
    attachment->sliderDragStarted (&slider);
    attachment->sliderDragEnded (&slider);
    attachment.reset();
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
}

TEST_F (PolledParameterTest, ButtonShowsOnFromHalf)
{
    auto& mute = host.tape (2, "mute");
    for (const auto& [stored, shown] : { std::pair { 0.5f, true }, std::pair { 0.49f, false }, std::pair { 1.0f, true } })
    {
        mute.setValue (stored);
        juce::ToggleButton button;
        PolledButtonAttachment attachment (host.state, mute.getParameterID(), button);
        EXPECT_EQ (button.getToggleState(), shown) << stored;
    }
}

TEST_F (PolledParameterTest, ButtonClicksAreWholeGesturesWithoutEcho)
{
    auto& mute = host.tape (2, "mute");
    ParameterSpy spy (mute);
    juce::ToggleButton button;
    PolledButtonAttachment attachment (host.state, mute.getParameterID(), button);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_TRUE (spy.values.empty()); // showing the value sent nothing

    // A click that turns it on: one gesture with the value.
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
    EXPECT_EQ (spy.values, (std::vector<float> { 1.0f }));

    // Not echoed back by the next tick.
    spy.reset();
    attachment.getPoll().timerCallback();
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (spy.values.empty());

    // The host turns it off: the button follows on the next tick without sending anything.
    mute.setValueNotifyingHost (0.0f);
    spy.reset();
    attachment.getPoll().timerCallback();
    EXPECT_FALSE (button.getToggleState());
    EXPECT_TRUE (spy.values.empty());
    EXPECT_EQ (spy.begins, 0);

    // The host turns it on before the tick, and the user clicks it on too: a gesture, no value.
    mute.setValueNotifyingHost (1.0f);
    spy.reset();
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (spy.begins, 1);
    EXPECT_EQ (spy.ends, 1);
    EXPECT_TRUE (spy.values.empty());
}

TEST_F (PolledParameterTest, UnknownIdIsRefused)
{
    juce::Slider slider;
    EXPECT_THROW (PolledSliderAttachment (host.state, "krv.eng-1.mute", slider), std::invalid_argument);
}
