// The settings panel in a real window under the virtual display, driven by the real pointer and
// keyboard (xdotool): the memory slider held, the "Forget..." menu and typing a port.

#include "memory/MemoryBudget.h"
#include "plugin/KorvalAudioProcessor.h"
#include "state/GlobalSettings.h"
#include "ui/UiTestSupport.h"
#include "ui/panels/SettingsPanel.h"
#include "ui/panels/SettingsRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <typeinfo>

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

using uitest::onScreen;

/** The open pop-up menu's window on the desktop, if any. */
juce::Component* popupMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing() && juce::String (typeid (*window).name()).contains ("MenuWindow"))
            return window;
    return nullptr;
}

/** The lowest item of a menu window: its last one. */
juce::Component* lastMenuItem (juce::Component& window)
{
    juce::Component* lowest = nullptr;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (child->isVisible() && juce::String (typeid (*child).name()).contains ("ItemComponent")
                && (lowest == nullptr || child->getScreenBounds().getBottom() > lowest->getScreenBounds().getBottom()))
                lowest = child;
            visit (*child);
        }
    };
    visit (window);
    return lowest;
}
} // namespace

class SettingsPanelOnScreen : public uitest::RealInputTest
{
protected:
    void SetUp() override
    {
        RealInputTest::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<PanelWindow> (processor);
        ASSERT_NO_FATAL_FAILURE (showOnScreen (*window));
    }

    void TearDown() override
    {
        window.reset();
        RealInputTest::TearDown();
    }

    uitest::LookAndFeelScope look;
    panelstest::ProcessWideValues processWide;
    KorvalAudioProcessor processor;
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
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return juce::exactlyEqual (slider.getValue(), halfGb); }));

    const auto track = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
    const auto y = slider.getHeight() / 2;
    const auto thumbX = track.getX() + (int) std::lround (slider.valueToProportionOfLength (halfGb) * track.getWidth());
    ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (slider, { thumbX, y }) + " mousedown 1 mousemove "
                                  + onScreen (slider, { thumbX / 2, y }) + " mousemove " + onScreen (slider, { track.getX() - 20, y })));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return juce::exactlyEqual (slider.getValue(), 0.25); }))
        << slider.getValue();

    // Held there for several refreshes: the slider stays, the budget and the history too.
    uitest::runMessagesFor (200);
    EXPECT_EQ (slider.getValue(), 0.25);
    EXPECT_EQ (zarn::MemoryBudget::budgetBytes(), budget);
    EXPECT_EQ (zarn::MemoryBudget::bytesInUse(), inUse);

    ASSERT_TRUE (uitest::xdotool ("mouseup 1"));
    EXPECT_TRUE (uitest::runMessagesUntil ([]
                                           { return zarn::MemoryBudget::budgetBytes() == 268435456; }))
        << zarn::MemoryBudget::budgetBytes();
}

//==============================================================================
class ConnectionsOnScreen : public SettingsPanelOnScreen
{
protected:
    void SetUp() override
    {
        SettingsPanelOnScreen::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        window->panel.showTab (SettingsPanel::connectionsTabIndex);
        auto config = processor.getOscServer().getConfig();
        config.allowNetwork = true; // off: nothing listens, so no port is needed
        processor.getOscServer().applyConfig (config);
        processor.getOscServer().setApprovedDevices (devices);
        ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                               { return window->panel.forgetButton.isShowing() && window->panel.forgetButton.isEnabled(); }));
    }

    /** Clicks "Forget..." and waits for its menu. */
    juce::Component* openForgetMenu()
    {
        if (! uitest::xdotool ("mousemove " + onScreen (window->panel.forgetButton, { 45, 14 }) + " click 1"))
            return nullptr;
        uitest::runMessagesUntil ([]
                                  { return popupMenuWindow() != nullptr; });
        return popupMenuWindow();
    }

    void TearDown() override
    {
        SettingsPanelOnScreen::TearDown();
        zarn::GlobalSettings::file().deleteFile(); // the network choice the timer saved
    }

    const juce::StringArray devices { "10.0.0.7", "10.0.0.8", "10.0.0.9" };
};

TEST_F (ConnectionsOnScreen, ForgetAllDevicesRevokesEveryOneAndADismissedMenuNone)
{
    auto& panel = window->panel;
    auto& server = processor.getOscServer();
    ASSERT_EQ (panel.devicesValue.getText(), "10.0.0.7, 10.0.0.8, 10.0.0.9");

    // Dismissed by a click beside it: nothing forgotten.
    auto* menu = openForgetMenu();
    ASSERT_NE (menu, nullptr);
    ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (panel, { 240, 720 }) + " click 1"));
    ASSERT_TRUE (uitest::runMessagesUntil ([]
                                           { return popupMenuWindow() == nullptr; }));
    uitest::runMessagesFor (100);
    EXPECT_EQ (server.approvedDevices(), devices);

    // "All devices", the menu's last item.
    menu = openForgetMenu();
    ASSERT_NE (menu, nullptr);
    auto* allDevices = lastMenuItem (*menu);
    ASSERT_NE (allDevices, nullptr);
    ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (*allDevices, allDevices->getLocalBounds().getCentre()) + " sleep 0.2 click 1"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return server.approvedDevices().isEmpty(); }));
    EXPECT_EQ (panel.devicesValue.getText(), "none allowed yet");
    EXPECT_FALSE (panel.forgetButton.isEnabled());
}

TEST_F (ConnectionsOnScreen, WhatIsTypedInThePortStaysUntilReturnAppliesIt)
{
    auto& panel = window->panel;
    auto& editor = panel.portEditor;
    auto& server = processor.getOscServer();

    ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (editor, { 45, 14 }) + " click 1"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return editor.hasKeyboardFocus (false); }));
    ASSERT_TRUE (uitest::xdotool ("key ctrl+a type --delay 20 8000"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return editor.getText() == "8000"; }))
        << editor.getText();

    // Refreshes go by while the user types: the text stays, nothing is applied yet.
    uitest::runMessagesFor (200);
    EXPECT_EQ (editor.getText(), "8000");
    EXPECT_EQ (server.getConfig().port, 9595);

    ASSERT_TRUE (uitest::xdotool ("key Return"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return server.getConfig().port == 8000; }));
    EXPECT_FALSE (editor.hasKeyboardFocus (true));
    EXPECT_EQ (editor.getText(), "8000");

    // A refused number typed and left by a click on another control: the configured port shows again.
    ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (editor, { 45, 14 }) + " click 1"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return editor.hasKeyboardFocus (false); }));
    ASSERT_TRUE (uitest::xdotool ("key ctrl+a type --delay 20 80"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return editor.getText() == "80"; }));
    ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (panel.networkToggle, { 20, 14 }) + " click 1"));
    ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                           { return ! editor.hasKeyboardFocus (true); }));
    EXPECT_EQ (editor.getText(), "8000");
    EXPECT_EQ (server.getConfig().port, 8000);
}
