// The settings panel's memory slider in a real window under the virtual display, held by the
// real pointer (xdotool): what the history budget does while the button is down and after.

#include "memory/MemoryBudget.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/UiTestSupport.h"
#include "ui/panels/SettingsPanel.h"
#include "ui/panels/SettingsRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
/** A window holding the panel on its Settings tab, at the right of the display, away from
    where other window tests open theirs. The panel's rows refresh every 33 ms, as the editor's
    timer would have them. */
class PanelWindow final : public juce::Component,
                          private juce::Timer
{
public:
    explicit PanelWindow (KorvalAudioProcessor& processor) : panel (processor)
    {
        panel.setBounds (0, 0, 480, 760);
        addAndMakeVisible (panel);
        panel.showTab (SettingsPanel::settingsTabIndex);
        setBounds (1400, 40, 480, 760);
        addToDesktop (0);
        setVisible (true);
        toFront (true);
        startTimer (33);
    }

    ~PanelWindow() override
    {
        stopTimer();
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::mist); }

    SettingsPanel panel;

private:
    void timerCallback() override { panel.refreshStatus(); }
};

bool pumpUntil (const std::function<bool()>& condition, double timeoutMs = 3000.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        uitest::dispatchPendingMessages();
        if (condition())
            return true;
        juce::Thread::sleep (2);
    }
    return condition();
}

/** A point of a component as xdotool's "x y" on the screen. */
juce::String onScreen (juce::Component& component, juce::Point<int> local)
{
    const auto p = component.localPointToGlobal (local);
    return juce::String (p.x) + " " + juce::String (p.y);
}
} // namespace

class SettingsPanelOnScreen : public uitest::WithLook
{
protected:
    void SetUp() override
    {
        if (! uitest::haveDisplay())
            GTEST_SKIP() << "needs a display (the test script provides Xvfb)";
        if (! juce::File ("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "needs xdotool";
        inputLock = std::make_unique<uitest::RealInputLock>();
        window = std::make_unique<PanelWindow> (processor);
        ASSERT_TRUE (pumpUntil ([this]
                                { return window->isShowing() && window->getPeer() != nullptr; }));
        pumpUntil ([]
                   { return false; },
                   100); // mapped and exposed
    }

    void TearDown() override
    {
        static_cast<void> (uitest::xdotool ("mouseup 1"));
        window.reset();
        uitest::dispatchPendingMessages();
        inputLock.reset();
    }

    panelstest::ProcessWideValues processWide;
    KorvalAudioProcessor processor;
    std::unique_ptr<uitest::RealInputLock> inputLock;
    std::unique_ptr<PanelWindow> window;
};

TEST_F (SettingsPanelOnScreen, TheMemorySliderHeldAtItsLowEndChangesNothingUntilReleased)
{
    auto& slider = window->panel.memorySlider;
    ASSERT_TRUE (slider.isShowing());

    // The budget half way up the slider, where the thumb is pressed.
    const auto halfGb = std::round (slider.getMaximum() * 2.0) / 4.0;
    zarn::MemoryBudget::setBudgetMegabytes ((std::int64_t) (halfGb * 1024.0));
    const auto budget = zarn::MemoryBudget::budgetBytes();
    const auto inUse = zarn::MemoryBudget::bytesInUse();
    ASSERT_TRUE (pumpUntil ([&]
                            { return slider.getValue() == halfGb; }));

    const auto track = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
    const auto y = slider.getHeight() / 2;
    const auto thumbX = track.getX() + (int) std::lround (slider.valueToProportionOfLength (halfGb) * track.getWidth());
    ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (slider, { thumbX, y }) + " mousedown 1 mousemove "
                                  + onScreen (slider, { thumbX / 2, y }) + " mousemove " + onScreen (slider, { track.getX() - 20, y })));
    ASSERT_TRUE (pumpUntil ([&]
                            { return slider.getValue() == 0.25; }))
        << slider.getValue();

    // Held there for several refreshes: the slider stays, the budget and the history too.
    pumpUntil ([]
               { return false; },
               200);
    EXPECT_EQ (slider.getValue(), 0.25);
    EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), budget);
    EXPECT_EQ (zarn::MemoryBudget::bytesInUse(), inUse);

    ASSERT_TRUE (uitest::xdotool ("mouseup 1"));
    EXPECT_TRUE (pumpUntil ([]
                            { return zarn::MemoryBudget::budgetBytes() == 268435456; }))
        << zarn::MemoryBudget::budgetBytes();
}
