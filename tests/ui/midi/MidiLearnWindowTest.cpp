// MIDI learn in a real window under the virtual display, driven by real X input (xdotool): what
// only real events show. Clicks pass through the overlay where nothing is marked, the pointing
// hand shows only over marks, a pick in the overlay leaves the keyboard where it was, and a field
// of the learn panel commits on real focus changes and keeps its text on Escape.

#include "ui/midi/MidiRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using miditest::action;
using miditest::LearnRig;
using Type = MidiMap::MessageType;

namespace
{
/** The window's place: right of where other window tests open theirs at the top left, above the
    places of the face and tempo tests. Part of it lies beyond the screen's right edge. */
constexpr int windowLeft = 1200;
constexpr int windowTop = 0;

class MidiLearnOnScreen : public uitest::RealInputTest
{
protected:
    void SetUp() override
    {
        RealInputTest::SetUp();
        if (IsSkipped())
            return;
        rig = std::make_unique<LearnRig>();
        auto& window = rig->window();
        window.setBounds (windowLeft, windowTop, 900, 560);
        window.addToDesktop (0);
        window.setVisible (true);
        window.toFront (true); // the keyboard too
        ASSERT_NO_FATAL_FAILURE (showOnScreen (window, 200));

        window.midiButton.onClick(); // the button itself lies beyond the screen's edge
        ASSERT_NE (window.midiPanel, nullptr);
        uitest::runMessagesFor (300); // the panel's opening animation
    }

    void TearDown() override
    {
        if (rig != nullptr)
            rig->window().removeFromDesktop();
        rig.reset();
        RealInputTest::TearDown();
    }

    /** A point of a component (its centre by default) as xdotool's "x y" on the screen. */
    static juce::String onScreen (juce::Component& component, std::optional<juce::Point<int>> at)
    {
        return uitest::onScreen (component, at.value_or (component.getLocalBounds().getCentre()));
    }

    /** Moves the real pointer there and lets two window ticks pass. */
    void moveTo (juce::Component& component, std::optional<juce::Point<int>> at = {})
    {
        rig->window().toFront (false);
        ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (component, at)));
        uitest::runMessagesFor (80);
    }

    void click (juce::Component& component, std::optional<juce::Point<int>> at = {})
    {
        rig->window().toFront (false);
        ASSERT_TRUE (uitest::xdotool ("mousemove " + onScreen (component, at) + " click 1"));
        uitest::runMessagesFor (80);
    }

    /** Clicks a field of the learn panel, waits for it to take the keyboard, and types over it. */
    void typeInto (juce::TextEditor& field, const juce::String& text)
    {
        ASSERT_NO_FATAL_FAILURE (click (field));
        ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                                   { return field.hasKeyboardFocus (false); }));
        ASSERT_TRUE (uitest::xdotool ("key ctrl+a type --delay 20 " + text));
        ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                                   { return field.getText() == text; }))
            << field.getText();
    }

    /** An empty spot of the grid, away from every face. */
    juce::Point<int> emptyCell() { return { 400, 450 }; }

    const MidiMap::Binding* bound (const char* id, int index)
    {
        for (const auto& live : rig->map().getBindings())
            if (live.binding.target == action (id) && live.binding.index == index)
                return &live.binding;
        return nullptr;
    }

    uitest::LookAndFeelScope look;
    std::unique_ptr<LearnRig> rig;
};
} // namespace

TEST_F (MidiLearnOnScreen, ClicksOffTheMarksReachTheWindowAndTheHandShowsOnlyOverMarks)
{
    auto& window = rig->window();
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    moveTo (rig->armKey (1));
    EXPECT_EQ (mouse.getComponentUnderMouse(), &rig->overlay());
    EXPECT_EQ (rig->overlay().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    moveTo (window, emptyCell());
    ASSERT_NE (mouse.getComponentUnderMouse(), nullptr);
    EXPECT_NE (mouse.getComponentUnderMouse(), &rig->overlay());
    EXPECT_EQ (mouse.getComponentUnderMouse()->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    window.settingsButton.setEnabled (true); // as it is once the settings panel is built
    moveTo (window.settingsButton);
    EXPECT_EQ (mouse.getComponentUnderMouse(), &window.settingsButton);
    click (window.settingsButton);
    EXPECT_TRUE (window.settingsOpen);
    EXPECT_NE (window.midiPanel, nullptr) << "MIDI learn stays open above the settings";
    EXPECT_EQ (rig->map().getLearnTarget(), -1) << "nothing was picked";
}

TEST_F (MidiLearnOnScreen, AnEditUnderWayIsDroppedWhenAnotherControlIsPicked)
{
    auto& panel = rig->panel();
    auto& arm = rig->armKey (1);
    auto& clear = rig->faces[1]->getKey (LoopCommand::Type::clear);
    rig->map().setBinding ({ action ("loop.Arm"), 1, Type::controller, 1, 10, 1.0f, 127.0f });

    click (arm);
    ASSERT_EQ (rig->map().getLearnTarget(), action ("loop.Arm"));
    ASSERT_EQ (panel.numberEditor.getText(), "10");
    ASSERT_NO_FATAL_FAILURE (typeInto (panel.numberEditor, "64"));

    click (clear); // a pick in the overlay leaves the keyboard where it was
    ASSERT_EQ (rig->map().getLearnTarget(), action ("loop.Clear"));
    EXPECT_EQ (panel.numberEditor.getText(), "") << "the fields show the new pick";
    EXPECT_FALSE (panel.numberEditor.hasKeyboardFocus (true));

    click (rig->window(), emptyCell()); // leaves the field, if it still had the keyboard
    uitest::runMessagesFor (100);
    EXPECT_EQ (bound ("loop.Clear", 1), nullptr) << "the number typed for ARM did not go to CLR";
    ASSERT_NE (bound ("loop.Arm", 1), nullptr);
    EXPECT_EQ (bound ("loop.Arm", 1)->number, 10);
}

TEST_F (MidiLearnOnScreen, EscapeKeepsWhatWasTypedAndThePollLeavesATypedFieldAlone)
{
    auto& panel = rig->panel();
    // Test processes side by side share the display: a window of another one may take the
    // keyboard while this one types. Nothing here moves the focus, so when the field has lost it
    // the attempt starts again.
    bool keptTheKeyboard = false;
    for (int attempt = 0; attempt < 3 && ! keptTheKeyboard; ++attempt)
    {
        rig->map().setBinding ({ action ("loop.Arm"), 1, Type::controller, 1, 10, 1.0f, 127.0f });
        click (rig->armKey (1));
        ASSERT_NO_FATAL_FAILURE (typeInto (panel.numberEditor, "64"));

        rig->map().setBinding ({ action ("loop.Arm"), 1, Type::controller, 1, 11, 1.0f, 127.0f });
        uitest::runMessagesFor (150); // several polls of the panel
        ASSERT_TRUE (uitest::xdotool ("key Escape"));
        uitest::runMessagesFor (150); // and the full refresh Escape asks for
        keptTheKeyboard = panel.numberEditor.hasKeyboardFocus (false);
    }
    ASSERT_TRUE (keptTheKeyboard) << "another window took the keyboard in every attempt";
    EXPECT_EQ (panel.numberEditor.getText(), "64") << "a field being typed in is never overwritten, Escape or not";
    ASSERT_NE (bound ("loop.Arm", 1), nullptr);
    EXPECT_EQ (bound ("loop.Arm", 1)->number, 11) << "nothing is applied while the field has the keyboard";

    click (rig->window(), emptyCell());
    uitest::runMessagesFor (100);
    EXPECT_FALSE (panel.numberEditor.hasKeyboardFocus (true));
    ASSERT_NE (bound ("loop.Arm", 1), nullptr);
    EXPECT_EQ (bound ("loop.Arm", 1)->number, 64) << "leaving the field applies what it kept";
}
