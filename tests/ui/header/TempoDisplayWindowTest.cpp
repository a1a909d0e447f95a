// The tempo readout in a real window on the (virtual) display, driven by real X input through
// xdotool: what only real events show (a drag across the digits, keys typed into the editor, a
// click elsewhere taking the focus away).

#include "ui/UiTestSupport.h"
#include "ui/header/HeaderRig.h"
#include "ui/header/TempoCycleDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace headertest;
using uitest::xdotool;

namespace
{
/** A window holding the display at (20, 20), placed away from the top left corner where other
    window tests put theirs. Clicking the window outside the display takes the keyboard focus. */
class TestWindow final : public juce::Component
{
public:
    static constexpr int left = 1300;
    static constexpr int top = 800;

    explicit TestWindow (KorvalAudioProcessor& processor) : display (processor)
    {
        setWantsKeyboardFocus (true);
        display.setBounds (20, 20, 292, 54);
        addAndMakeVisible (display);
        setBounds (left, top, 400, 140);
        addToDesktop (0);
        setVisible (true);
        toFront (true);
    }

    ~TestWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::lightgrey); }

    /** A point of the display in screen coordinates. */
    static juce::String screenX (int displayX) { return juce::String (left + 20 + displayX); }
    static juce::String screenY (int displayY) { return juce::String (top + 20 + displayY); }

    TempoCycleDisplay display;
};
} // namespace

class TempoDisplayWindow : public uitest::RealInputTest
{
protected:
    void SetUp() override
    {
        RealInputTest::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<TestWindow> (rig.processor);
        ASSERT_NO_FATAL_FAILURE (showOnScreen (*window));
        tempoLog.clear();
    }

    void TearDown() override
    {
        window.reset();
        RealInputTest::TearDown();
    }

    /** Clicks the digits, waits for the editor to take the keyboard, and types. */
    void clickAndType (const juce::String& text)
    {
        auto& editor = window->display.getTempoEditor();
        ASSERT_TRUE (xdotool ("mousemove " + TestWindow::screenX (40) + " " + TestWindow::screenY (20) + " click 1"));
        ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                               { return editor.isVisible() && editor.hasKeyboardFocus (false); }));
        ASSERT_TRUE (xdotool ("type --delay 20 " + text));
        ASSERT_TRUE (uitest::runMessagesUntil ([&]
                                               { return editor.getText() == text; }))
            << editor.getText();
    }

    uitest::LookAndFeelScope look;
    HeaderRig rig;
    HostLog tempoLog { rig.global ("tempo") };
    std::unique_ptr<TestWindow> window;
};

TEST_F (TempoDisplayWindow, DraggingTheDigitsFiftyPixelsRightAddsTenBpmInOneGesture)
{
    ASSERT_FLOAT_EQ (rig.plain ("tempo"), 120.0f);
    const auto y = TestWindow::screenY (20);
    ASSERT_TRUE (xdotool ("mousemove " + TestWindow::screenX (40) + " " + y + " mousedown 1 mousemove "
                          + TestWindow::screenX (65) + " " + y + " mousemove " + TestWindow::screenX (90) + " " + y + " mouseup 1"));
    ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                           { return tempoLog.text().endsWith ("end"); }))
        << tempoLog.text();
    EXPECT_FLOAT_EQ (rig.plain ("tempo"), 130.0f);
    EXPECT_EQ (tempoLog.text(), juce::String ("begin 125.0 130.0 end"));
    EXPECT_FALSE (window->display.getTempoEditor().isVisible());
}

TEST_F (TempoDisplayWindow, DraggingWithCtrlHeldStepsATenthPerFivePixels)
{
    // The drag takes its mode (and its anchor) at the first move past 3 px.
    const auto y = TestWindow::screenY (20);
    ASSERT_TRUE (xdotool ("mousemove " + TestWindow::screenX (40) + " " + y + " keydown ctrl mousedown 1 mousemove "
                          + TestWindow::screenX (44) + " " + y + " mousemove " + TestWindow::screenX (94) + " " + y
                          + " mouseup 1 keyup ctrl"));
    ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                           { return tempoLog.text().endsWith ("end"); }))
        << tempoLog.text();
    EXPECT_FLOAT_EQ (rig.plain ("tempo"), 121.0f);
    EXPECT_EQ (tempoLog.text(), juce::String ("begin 121.0 end"));
}

TEST_F (TempoDisplayWindow, AClickOpensTheEditorAndReturnCommitsTheTypedTempo)
{
    auto& editor = window->display.getTempoEditor();
    ASSERT_NO_FATAL_FAILURE (clickAndType ("98.5"));
    ASSERT_TRUE (xdotool ("key Return"));
    ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                           { return tempoLog.text().endsWith ("end"); }))
        << tempoLog.text();
    uitest::runMessagesFor (100); // the focus the hidden editor gives away commits nothing more

    EXPECT_FALSE (editor.isVisible());
    EXPECT_FLOAT_EQ (rig.plain ("tempo"), 98.5f);
    EXPECT_EQ (tempoLog.text(), juce::String ("begin 98.5 end"));
}

TEST_F (TempoDisplayWindow, ClickingElsewhereWhileTypingCommits)
{
    auto& editor = window->display.getTempoEditor();
    ASSERT_NO_FATAL_FAILURE (clickAndType ("101.3"));

    // Below the display, on the window.
    ASSERT_TRUE (xdotool ("mousemove " + TestWindow::screenX (100) + " " + TestWindow::screenY (90) + " click 1"));
    ASSERT_TRUE (uitest::runMessagesUntil ([this]
                                           { return tempoLog.text().endsWith ("end"); }))
        << tempoLog.text();
    EXPECT_FALSE (editor.isVisible());
    EXPECT_FLOAT_EQ (rig.plain ("tempo"), 101.3f);
    EXPECT_EQ (tempoLog.text(), juce::String ("begin 101.3 end"));
}
