// A window on the (virtual) display wakes the message thread at the display's rate only while
// something waits for frames or a repaint waits to be drawn. The virtual display reports no
// refresh rate, so the framework's fallback of 100 frames a second applies there; a window at
// rest used to be woken that often for as long as it was open.

#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
class CountedPaints final : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkslategrey);
        ++paints;
    }

    int paints = 0;
};

/** The most a window at rest may get delivered in a second. The peer looks once a second while
    it keeps its backing image; the rest are X events that the other tests' windows on the same
    display bring (up to 14 seen in a full parallel run). A peer whose timer ran at the display's
    fallback rate would get about 100. */
constexpr int mostDeliveriesAtRest = 40;

/** How many times the message loop had something to deliver in a while, looking every 2 ms as
    the tests' loop does. */
int deliveriesIn (std::chrono::milliseconds length)
{
    int deliveries = 0;
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end)
    {
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
            ++deliveries;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return deliveries;
}

/** The fewest deliveries in a second, of up to three seconds in a row: a display loaded by the
    other tests' windows can hold a repaint back for a while (the window runs at the display's
    rate until it is drawn), but a window that never rests gets about 100 in every second. */
int fewestDeliveriesInASecond()
{
    int fewest = deliveriesIn (std::chrono::seconds (1));
    for (int second = 1; second < 3 && fewest >= mostDeliveriesAtRest; ++second)
        fewest = std::min (fewest, deliveriesIn (std::chrono::seconds (1)));
    return fewest;
}

class WindowFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! uitest::haveDisplay())
            GTEST_SKIP() << "needs a display (the test script provides Xvfb)";
        window.setBounds (1500, 40, 200, 120);
        window.addToDesktop (0);
        window.setVisible (true);
        ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                               { return window.paints > 0; }));
        uitest::runMessagesFor (300);
    }

    void TearDown() override { window.removeFromDesktop(); }

    CountedPaints window;
};
} // namespace

TEST_F (WindowFrames, AWindowAtRestIsLeftAloneAndARepaintOrAFrameListenerWakesItAgain)
{
    // At rest the peer only looks once a second whether it may let its backing image go.
    EXPECT_LT (fewestDeliveriesInASecond(), mostDeliveriesAtRest);

    const auto paintsBefore = window.paints;
    window.repaint();
    EXPECT_TRUE (uitest::runMessagesUntil ([&]
                                           { return window.paints > paintsBefore; },
                                           std::chrono::seconds (5)))
        << "a repaint after a rest is drawn";

    int frames = 0;
    {
        juce::VBlankAttachment frameListener (&window, [&frames]
                                              { ++frames; });
        EXPECT_TRUE (uitest::runMessagesUntil ([&]
                                               { return frames >= 10; },
                                               std::chrono::seconds (5)))
            << "a listener added to a window at rest gets frames";
    }

    uitest::runMessagesFor (100);
    EXPECT_LT (fewestDeliveriesInASecond(), mostDeliveriesAtRest) << "the window rests again once its last listener went";
}
