// Two tape faces in a real window under the virtual display, driven by real X input (xdotool):
// the cursor over a looping tape's reels, a scratch by a circular drag, a key and the name under
// the pointer, read back from the screen. There is one pointer for every test process on the
// display: each test holds it while it runs, in a window away from where other tests open theirs.

#include "ui/UiTestSupport.h"
#include "ui/look/Palette.h"
#include "ui/tapes/TapeFaceStage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using uitest::onScreen;

/** The test window: two faces side by side, at scale 1, over one processor. */
class TwoFaces final : public juce::Component
{
public:
    explicit TwoFaces (KorvalAudioProcessor& processor) : looping (processor, 0), empty (processor, 1)
    {
        looping.setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
        empty.setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
        empty.setTransform (juce::AffineTransform::translation ((float) LoopTape::faceWidth, 0.0f));
        addAndMakeVisible (looping);
        addAndMakeVisible (empty);
        setBounds (1100, 700, 2 * LoopTape::faceWidth, LoopTape::faceHeight);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::mist); }

    LoopTape looping;
    LoopTape empty;
};

class FacesOnScreen : public uitest::RealInputTest
{
protected:
    void SetUp() override
    {
        RealInputTest::SetUp();
        if (IsSkipped())
            return;
        Stage { processor }.state (0, TapeState::loop, 4.0).state (1, TapeState::empty, 4.0);
        window = std::make_unique<TwoFaces> (processor);
        ASSERT_NO_FATAL_FAILURE (showOnScreen (*window, 300));
        window->looping.refresh();
        window->empty.refresh();
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->removeFromDesktop();
        window.reset();
        RealInputTest::TearDown();
    }

    /** Runs xdotool with these arguments and delivers what it caused (two window ticks). */
    void xdotool (const juce::String& arguments)
    {
        window->toFront (false);
        juce::ChildProcess process;
        ASSERT_TRUE (process.start ("/usr/bin/xdotool " + arguments));
        ASSERT_TRUE (uitest::runMessagesUntil ([&process]
                                               { return ! process.isRunning(); }));
        uitest::runMessagesFor (66);
    }

    bool scratching() { return processor.getTapes()[0].controls.scratching.load(); }

    using Stage = facetest::Stage;
    uitest::LookAndFeelScope look;
    KorvalAudioProcessor processor;
    std::unique_ptr<TwoFaces> window;
};
} // namespace

TEST_F (FacesOnScreen, ReelsShowTheHandAndScratchUntilReleaseAndKeysLightUnderThePointer)
{
    // The dragging hand over a looping tape's reel only.
    auto& face = window->looping;
    xdotool ("mousemove " + onScreen (face, juce::Point<float> { LoopTape::rightReelX, LoopTape::reelY + 10.0f }));
    EXPECT_EQ (face.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    xdotool ("mousemove " + onScreen (face, juce::Point<float> { 150.0f, 190.0f })); // off the reels
    EXPECT_EQ (face.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    xdotool ("mousemove " + onScreen (window->empty, juce::Point<float> { LoopTape::leftReelX, LoopTape::reelY }));
    EXPECT_EQ (window->empty.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor)) << "an empty tape";

    // A press on a reel, a circular drag and the release.
    const juce::Point<float> centre { LoopTape::leftReelX, LoopTape::reelY };
    const auto point = [&] (double turns)
    {
        const auto a = turns * juce::MathConstants<double>::twoPi;
        return onScreen (face, centre + juce::Point<float> ((float) (30.0 * std::sin (a)), (float) (-30.0 * std::cos (a))));
    };

    xdotool ("mousemove " + point (0.0) + " mousedown 1");
    EXPECT_TRUE (scratching());
    juce::String circle;
    for (int step = 1; step <= 8; ++step)
        circle << " mousemove " << point (step / 16.0) << " sleep 0.02";
    xdotool (circle.trimStart());
    EXPECT_TRUE (scratching());
    EXPECT_TRUE (face.isScratching());
    EXPECT_GT (processor.getTapes()[0].controls.scratchBeats.load(), 0.0) << "half a turn clockwise moves the tape on";

    xdotool ("mouseup 1");
    EXPECT_FALSE (scratching());
    EXPECT_FALSE (face.isScratching());

    // A key under the pointer: somewhere in its text, a pixel of the hover colour that was ink.
    auto& key = window->empty.getKey (LoopCommand::Type::capture);
    const auto before = uitest::render (key, 2.0f);
    xdotool ("mousemove " + onScreen (window->empty, key.getBounds().getCentre().toFloat()));
    ASSERT_TRUE (key.isOver());
    const auto after = uitest::render (key, 2.0f);
    int hovered = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
        {
            const auto c = after.getPixelAt (x, y);
            const auto d = std::abs (c.getHue() - Palette::accentLight.getHue());
            if (c.getSaturation() > 0.3f && std::min (d, 1.0f - d) < 0.03f && before.getPixelAt (x, y).getSaturation() < 0.2f)
                ++hovered;
        }
    EXPECT_GT (hovered, 10);
}

TEST_F (FacesOnScreen, TheNameTakesTheAccentAndPencilUnderThePointerAndLosesThemWhenItLeaves)
{
    auto& label = window->looping.getNameLabel();
    const auto area = window->getLocalArea (&label, label.getLocalBounds());
    const auto accentPixels = [&]
    {
        const auto screen = uitest::screenshot (*window);
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = screen.getPixelAt (x, y);
                const auto d = std::abs (c.getHue() - Palette::accentLight.getHue());
                if (c.getSaturation() > 0.3f && std::min (d, 1.0f - d) < 0.03f)
                    ++count;
            }
        return count;
    };
    ASSERT_EQ (accentPixels(), 0) << "ink while the pointer is elsewhere";

    // What the display shows, once the window has had the events and painted.
    xdotool ("mousemove " + onScreen (label));
    EXPECT_TRUE (uitest::runMessagesUntil ([&]
                                           { return accentPixels() > 10; },
                                           std::chrono::seconds (5)));

    xdotool ("mousemove " + onScreen (window->looping, juce::Point<float> { 150.0f, 60.0f })); // the cassette, off the name
    EXPECT_TRUE (uitest::runMessagesUntil ([&]
                                           { return accentPixels() == 0; },
                                           std::chrono::seconds (5)));
}
