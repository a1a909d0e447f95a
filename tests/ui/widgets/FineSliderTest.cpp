/*
 * Tests a slider that adds fine drags with modifiers, a value it returns to on a double-click, and
 * parsing of typed values. Pointer and Clicks build mouse events as the framework would report
 * them and call the slider's mouse handlers directly, so no window or real mouse is involved.
 * Heard records the listener calls that an attachment would pass on to the host. The cases pin the
 * step arithmetic of ctrl (tenths) and shift (units) drags, re-anchoring when a modifier changes
 * mid-drag, how the second press of a double-click is handled, and numericPrefix both alone and in
 * an editable value box.
 */
#include "ui/widgets/FineSlider.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <optional>
#include <string>

using uitest::WithLook;

namespace
{
// In JUCE, commandModifier is Cmd on macOS and Ctrl elsewhere. Each set holds the left button
// because a drag event carries the button that is down.
const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier);
const auto shift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
const auto plain = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

/** Presses, drags and releases the mouse on a slider as the framework would report it. */
class Pointer
{
public:
    // Keeps the press point and time so that every later event reports them as its mouse-down
    // position and time.
    explicit Pointer (FineSlider& sliderToUse) : slider (sliderToUse) {}

    void press (juce::Point<float> at, juce::ModifierKeys modifiers)
    {
        downAt = at;
        downTime = juce::Time::getCurrentTime();
        slider.mouseDown (event (at, modifiers, false));
    }

    /** Drags to an offset from the press point. */
    void dragBy (juce::Point<float> offset, juce::ModifierKeys modifiers)
    {
        // Offsets count from the press point, not from the previous drag, so repeated calls with
        // growing offsets trace one continuous drag.
        slider.mouseDrag (event (downAt + offset, modifiers, true));
    }

    void release (juce::Point<float> offset)
    {
        // A mouse-up reports no buttons held, so the button flag is stripped.
        slider.mouseUp (event (downAt + offset, plain.withoutMouseButtons(), true));
    }

private:
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys modifiers, bool dragged) const
    {
        return { juce::Desktop::getInstance().getMainMouseSource(), at, modifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &slider, &slider, juce::Time::getCurrentTime(), downAt, downTime, 1, dragged };
    }

    FineSlider& slider;
    juce::Point<float> downAt;
    juce::Time downTime;
};

// With no text box the track fills the component, and an interval of 0 keeps the slider itself
// from snapping values. The value is set without notification so listeners hear nothing of the
// set-up. A vertical slider is 30 × 300 and a horizontal one 300 × 30.
void setUp (FineSlider& slider, juce::Slider::SliderStyle style, double minimum, double maximum, double value)
{
    slider.setSliderStyle (style);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange (minimum, maximum, 0.0);
    slider.setSize (style == juce::Slider::LinearVertical ? 30 : 300, style == juce::Slider::LinearVertical ? 300 : 30);
    slider.setValue (value, juce::dontSendNotification);
}
} // namespace

//==============================================================================
struct FineDragCase
{
    juce::Slider::SliderStyle style;
    const char* modifier; // "ctrl" or "shift"
    float along;          // pixels along the slider: right, or up for a vertical one
    double expected;
};

class FineDrag : public WithLook,
                 public testing::WithParamInterface<FineDragCase>
{
};

TEST_P (FineDrag, StepsFromThePressValueRoundedToOneDecimal)
{
    const auto& c = GetParam();
    FineSlider slider;
    setUp (slider, c.style, 0.0, 10.0, 3.14);
    const auto modifiers = juce::String (c.modifier) == "ctrl" ? ctrl : shift;
    const auto vertical = c.style == juce::Slider::LinearVertical;

    Pointer pointer (slider);
    // Pressed away from the thumb: a press with a modifier does not move the value.
    pointer.press ({ 40.0f, 250.0f }, modifiers);
    EXPECT_DOUBLE_EQ (slider.getValue(), 3.14);

    // A vertical slider rises as the pointer moves up, which is toward smaller y, so the offset is
    // negated.
    pointer.dragBy (vertical ? juce::Point<float> { 0.0f, -c.along } : juce::Point<float> { c.along, 0.0f }, modifiers);
    EXPECT_NEAR (slider.getValue(), c.expected, 1.0e-9);
    pointer.release ({});
}

// Every case counts from the press value 3.14 rounded to 3.1, with one step per 5 px. For example,
// shift at 12 px gives 2 steps of 1, so 3.1 + 2 = 5.1. At 500 px shift would give 100 steps, but
// the value is clamped to 10. Vertical shift at -13 px gives -2.6, which rounds to -3, so 3.1 - 3
// = 0.1. The name lambda joins the modifier and the distance, numbered by the case index.
INSTANTIATE_TEST_SUITE_P (
    Drags, FineDrag,
    testing::Values (FineDragCase { juce::Slider::LinearHorizontal, "ctrl", 12.0f, 3.3 }, // 12 / 5 = 2.4 → 2 steps
                     FineDragCase { juce::Slider::LinearHorizontal, "ctrl", 13.0f, 3.4 }, // 2.6 → 3
                     FineDragCase { juce::Slider::LinearHorizontal, "ctrl", 12.5f, 3.4 }, // 2.5 rounds away from zero
                     FineDragCase { juce::Slider::LinearHorizontal, "ctrl", -12.0f, 2.9 },
                     FineDragCase { juce::Slider::LinearHorizontal, "ctrl", 2.0f, 3.1 }, // the anchor is the rounded press value
                     FineDragCase { juce::Slider::LinearHorizontal, "shift", 12.0f, 5.1 },
                     FineDragCase { juce::Slider::LinearHorizontal, "shift", 13.0f, 6.1 },
                     FineDragCase { juce::Slider::LinearHorizontal, "shift", 500.0f, 10.0 }, // the range still holds
                     FineDragCase { juce::Slider::LinearVertical, "ctrl", 12.0f, 3.3 },      // dragging up raises it
                     FineDragCase { juce::Slider::LinearVertical, "shift", -13.0f, 0.1 }),
    [] (const auto& testCase)
    { return zarn::test::numberedCaseName (std::string (testCase.param.modifier) + " " + zarn::test::numberName (testCase.param.along) + "px", testCase.index); });

TEST (FineSliderModes, ShiftWinsOverCtrl)
{
    EXPECT_EQ (FineSlider::modeFor (ctrl), FineSlider::FineMode::tenths);
    EXPECT_EQ (FineSlider::modeFor (shift), FineSlider::FineMode::units);
    // When both modifiers are held, shift's units are used, not ctrl's tenths.
    EXPECT_EQ (FineSlider::modeFor (ctrl.withFlags (juce::ModifierKeys::shiftModifier)), FineSlider::FineMode::units);
    EXPECT_EQ (FineSlider::modeFor (plain), FineSlider::FineMode::none);
}

TEST_F (WithLook, PressingShiftDuringANormalDragReanchorsWhereTheValueIs)
{
    FineSlider slider;
    setUp (slider, juce::Slider::LinearHorizontal, 0.0, 10.0, 3.0);
    Pointer pointer (slider);
    const auto thumb = (float) slider.getPositionOfValue (3.0);
    // The press is on the thumb itself, so the plain drag that follows moves the value from 3 by
    // the pointer's travel.
    pointer.press ({ thumb, 15.0f }, plain);
    pointer.dragBy ({ 40.0f, 0.0f }, plain);
    const auto afterNormalDrag = slider.getValue();
    ASSERT_GT (afterNormalDrag, 3.5);

    // Shift comes in at offset 41 and becomes the new anchor. The 1 px since then makes no step,
    // and the anchor value is only rounded to one decimal.
    pointer.dragBy ({ 41.0f, 0.0f }, shift);
    EXPECT_NEAR (slider.getValue(), std::round (afterNormalDrag * 10.0) / 10.0, 1.0e-9) << "no jump, only the rounding";
    // 10 px past the anchor at offset 41 gives two steps of 1.
    pointer.dragBy ({ 51.0f, 0.0f }, shift);
    EXPECT_NEAR (slider.getValue(), std::round (afterNormalDrag * 10.0) / 10.0 + 2.0, 1.0e-9);
}

TEST_F (WithLook, LettingGoOfTheModifierContinuesAtNormalSpeedWithoutAJump)
{
    FineSlider slider;
    setUp (slider, juce::Slider::LinearHorizontal, 0.0, 10.0, 3.14);
    Pointer pointer (slider);
    // The value 3.14 rounds to 3.1, and 10 px of ctrl is two tenths, giving 3.3.
    pointer.press ({ 150.0f, 15.0f }, ctrl);
    pointer.dragBy ({ 10.0f, 0.0f }, ctrl);
    ASSERT_NEAR (slider.getValue(), 3.3, 1.0e-9);

    pointer.dragBy ({ 10.0f, 0.0f }, plain);
    EXPECT_NEAR (slider.getValue(), 3.3, 1.0e-9);

    // The normal speed is the track length mapped onto the range of 10. The 30 px that follow the
    // release of ctrl at offset 10 should add 30 / length × 10.
    const auto length = (double) slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.getWidth();
    pointer.dragBy ({ 40.0f, 0.0f }, plain);
    EXPECT_NEAR (slider.getValue(), 3.3 + 30.0 / length * 10.0, 1.0e-6);
}

TEST_F (WithLook, StepsCountInTheDisplayUnits)
{
    FineSlider slider;
    setUp (slider, juce::Slider::LinearHorizontal, 0.0, 2.0, 0.5);
    // Fine steps are counted in the mapped units, here decibels, and converted back to gain. Gain
    // 0.5 is about -6.02 dB, so the anchor is -6.0.
    slider.setFineMapping ([] (double gain)
                           { return juce::Decibels::gainToDecibels (gain, -100.0); },
                           [] (double decibels)
                           { return juce::Decibels::decibelsToGain (decibels, -100.0); });
    Pointer pointer (slider);
    pointer.press ({ 150.0f, 15.0f }, ctrl);
    pointer.dragBy ({ 10.0f, 0.0f }, ctrl); // -6.02 dB → -6.0 + 0.2
    EXPECT_NEAR (juce::Decibels::gainToDecibels (slider.getValue()), -5.8, 1.0e-9);
    pointer.dragBy ({ 10.0f, 0.0f }, shift); // re-anchored at -5.8, no step yet
    // That is 10 px past the shift anchor, so two steps of 1 dB take -5.8 to -3.8.
    pointer.dragBy ({ 20.0f, 0.0f }, shift);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (slider.getValue()), -3.8, 1.0e-9);
}

TEST_F (WithLook, ADisabledSliderIgnoresModifierDrags)
{
    juce::Component panel;
    FineSlider slider;
    setUp (slider, juce::Slider::LinearHorizontal, 0.0, 10.0, 3.14);
    panel.addAndMakeVisible (slider);
    // Disabling the parent disables the slider too, and after that neither fine drags nor plain
    // ones change its value.
    panel.setEnabled (false);
    Pointer pointer (slider);
    pointer.press ({ 150.0f, 15.0f }, ctrl);
    pointer.dragBy ({ 30.0f, 0.0f }, ctrl);
    pointer.dragBy ({ 60.0f, 0.0f }, plain);
    EXPECT_DOUBLE_EQ (slider.getValue(), 3.14);
}

//==============================================================================
namespace
{
/** What a slider tells its listeners (as an attachment passes it on to the host): "begin",
    each value with one decimal, "end". */
struct Heard final : juce::Slider::Listener
{
    // Adds itself as a listener on construction and removes itself on destruction, so it must not
    // outlive the slider.
    explicit Heard (juce::Slider& watched) : slider (watched) { slider.addListener (this); }
    ~Heard() override { slider.removeListener (this); }

    // Reads the value from the watched slider and records it with one decimal, so 2 is heard as
    // "2.0".
    void sliderValueChanged (juce::Slider*) override { events.add (juce::String (slider.getValue(), 1)); }
    void sliderDragStarted (juce::Slider*) override { events.add ("begin"); }
    void sliderDragEnded (juce::Slider*) override { events.add ("end"); }

    [[nodiscard]] juce::String text() const { return events.joinIntoString (" "); }

    juce::Slider& slider;
    juce::StringArray events;
};

/** Presses, drags and releases as the framework reports them to the slider: each press with its
    click count, and after the release of a second click that was not dragged, the double-click. */
class Clicks
{
public:
    explicit Clicks (FineSlider& sliderToUse) : slider (sliderToUse) {}

    // The click count is set before the mouse-down is sent, because the slider reads it from that
    // event.
    void press (float x, int clicks, juce::ModifierKeys modifiers = plain)
    {
        downAt = { x, 15.0f };
        downTime = juce::Time::getCurrentTime();
        clickCount = clicks;
        dragged = false;
        slider.mouseDown (event (downAt, modifiers));
    }

    /** A drag is no click: the framework counts it as one press. */
    void dragTo (float x)
    {
        // Resetting the count to 1 also means release sends no double-click after a drag.
        dragged = true;
        clickCount = 1;
        at = { x, 15.0f };
        slider.mouseDrag (event (at, plain));
    }

    void release()
    {
        // A release comes where the pointer is: at the last drag point, or at the press point if
        // there was no drag. After the mouse-up it sends a double-click whenever the count is 2 or
        // more.
        const auto up = event (dragged ? at : downAt, {});
        slider.mouseUp (up);
        if (clickCount >= 2)
            slider.mouseDoubleClick (up);
    }

    void click (float x, int clicks)
    {
        press (x, clicks);
        release();
    }

private:
    // Every event carries the press position, the press time, the current click count and whether
    // there was a drag.
    juce::MouseEvent event (juce::Point<float> position, juce::ModifierKeys modifiers) const
    {
        return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &slider, &slider, juce::Time::getCurrentTime(), downAt, downTime, clickCount, dragged };
    }

    FineSlider& slider;
    juce::Point<float> downAt, at;
    juce::Time downTime;
    int clickCount = 1;
    bool dragged = false;
};

/** A slider from 0 to 10 in steps of 0.1 at 3 that returns to 7 on a double-click, and the x of
    a value on it. */
class ReturningSlider : public WithLook
{
protected:
    void SetUp() override
    {
        setUp (slider, juce::Slider::LinearHorizontal, 0.0, 10.0, 3.0);
        // This second setRange gives an interval of 0.1, so values the slider sets snap to tenths.
        slider.setRange (0.0, 10.0, 0.1);
        slider.setDoubleClickReturnValue (true, 7.0);
    }

    // The pixel position of a value along the track; pressing there lands exactly on that value.
    float xOf (double value) const { return (float) slider.getPositionOfValue (value); }

    FineSlider slider;
    // Declared after the slider, so these members are built after it and destroyed before it;
    // Heard's destructor therefore runs while the slider still exists.
    Heard heard { slider };
    Clicks pointer { slider };
};
} // namespace

TEST_F (ReturningSlider, APlainPressMovesTheValueAtOnceAndADragGoesOnFromIt)
{
    pointer.press (xOf (2.0), 1);
    // A plain press snaps to the pointer inside mouseDown, so the value is already heard before
    // the release.
    EXPECT_EQ (heard.text(), "begin 2.0") << "within the press, before any release";
    pointer.release();
    EXPECT_EQ (heard.text(), "begin 2.0 end");

    heard.events.clear();
    pointer.press (xOf (5.0), 1);
    pointer.dragTo (xOf (6.0));
    pointer.release();
    EXPECT_EQ (heard.text(), "begin 5.0 6.0 end");
}

// Where a press must not change what is heard (a playing loop's gain), the slider is told not
// to snap to the pointer: a click leaves the value, a drag moves it from there as far as the
// pointer moves, and a double-click returns with no value between.
TEST_F (ReturningSlider, ThatDoesNotSnapLeavesTheValueOnAPressAndDragsItFromThere)
{
    slider.setSliderSnapsToMousePosition (false);
    pointer.click (xOf (8.0), 1);
    EXPECT_EQ (heard.text(), "begin end") << "a click on the track away from the thumb";
    EXPECT_DOUBLE_EQ (slider.getValue(), 3.0);

    heard.events.clear();
    pointer.press (xOf (8.0), 1);
    // The pointer travels the distance between 3 and 5, starting away from the thumb, so the value
    // moves from 3 to 5 without taking the value under the pointer.
    pointer.dragTo (xOf (8.0) + (xOf (5.0) - xOf (3.0)));
    pointer.release();
    EXPECT_EQ (heard.text(), "begin 5.0 end") << "the thumb keeps pace with the pointer";

    heard.events.clear();
    pointer.click (xOf (1.0), 1);
    pointer.click (xOf (1.0), 2);
    // The first click only begins and ends. The second press of the double-click is not a press of
    // its own, so 1.0 is never heard, only the return to 7.
    EXPECT_EQ (heard.text(), "begin end begin 7.0 end");
}

struct SecondPressCase
{
    const char* name;
    bool returns; // the slider returns to 7 on a double-click
    juce::ModifierKeys modifiers;
    // Like drag below, this is a value whose pixel position the test looks up with xOf.
    float secondAt;            // the value under the second press
    std::optional<float> drag; // where the second press is dragged to, if it is
    const char* heard;         // after the first click's "begin 2.0 end"
    double value;

    friend void PrintTo (const SecondPressCase& c, std::ostream* os) { *os << c.name; }
};

class SecondPress : public ReturningSlider,
                    public testing::WithParamInterface<SecondPressCase>
{
};

TEST_P (SecondPress, OfADoubleClickIsNoPressOfItsOwnWhereTheSliderReturns)
{
    const auto& c = GetParam();
    // Overrides the fixture's return setting for this case.
    slider.setDoubleClickReturnValue (c.returns, 7.0);
    // This first click is heard as "begin 2.0 end"; the events are cleared so that only the second
    // press's events are compared.
    pointer.click (xOf (2.0), 1);
    heard.events.clear();

    pointer.press (xOf (c.secondAt), 2, c.modifiers);
    if (c.drag.has_value())
        pointer.dragTo (xOf (*c.drag));
    pointer.release();
    EXPECT_EQ (heard.text(), juce::String (c.heard));
    EXPECT_NEAR (slider.getValue(), c.value, 1.0e-9);
}

// A returning plain second press at 2.2 is never heard; only 7.0 is. When it is dragged, it is
// handled as a single press (the count drops to 1), so it snaps to 2.2 and follows the pointer to
// 4.0. With ctrl held, the press itself moves nothing, and the double-click still returns. With no
// return set, it is an ordinary press that snaps to 2.2.
INSTANTIATE_TEST_SUITE_P (
    Presses, SecondPress,
    testing::Values (SecondPressCase { "ReturnsWithNoValueBetween", true, plain, 2.2f, std::nullopt, "begin 7.0 end", 7.0 },
                     SecondPressCase { "DraggedItIsADragFromThePress", true, plain, 2.2f, 4.0f, "begin 2.2 4.0 end", 4.0 },
                     SecondPressCase { "WithCtrlItIsAFinePressAndStillReturns", true, ctrl, 2.2f, std::nullopt, "begin end begin 7.0 end", 7.0 },
                     SecondPressCase { "WithoutAReturnItIsAPress", false, plain, 2.2f, std::nullopt, "begin 2.2 end", 2.2 }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

//==============================================================================
struct PrefixCase
{
    const char* text;
    std::optional<double> expected;
};

class NumericPrefix : public testing::TestWithParam<PrefixCase>
{
};

TEST_P (NumericPrefix, ReadsTheNumberAtTheStart)
{
    // An empty optional means no number could be read from the start of the text.
    const auto result = numericPrefix (GetParam().text);
    ASSERT_EQ (result.has_value(), GetParam().expected.has_value()) << GetParam().text;
    if (result.has_value())
    {
        EXPECT_DOUBLE_EQ (*result, *GetParam().expected) << GetParam().text;
    }
}

// Leading spaces and a plus sign are skipped, and trailing letters or units are ignored. Text with
// no digit, infinity, and numbers followed by another sign or a second point give no value.
INSTANTIATE_TEST_SUITE_P (Texts, NumericPrefix,
                          testing::Values (PrefixCase { "12.5 dB", 12.5 }, PrefixCase { "  -3", -3.0 }, PrefixCase { "+7ms", 7.0 },
                                           PrefixCase { "0.25", 0.25 }, PrefixCase { "-.5 bars", -0.5 }, PrefixCase { "120bpm", 120.0 },
                                           PrefixCase { "dB", std::nullopt }, PrefixCase { "-", std::nullopt },
                                           PrefixCase { ".", std::nullopt }, PrefixCase { "-inf dB", std::nullopt },
                                           PrefixCase { "1-2", std::nullopt }, PrefixCase { "1.2.3", std::nullopt },
                                           PrefixCase { "", std::nullopt }, PrefixCase { "   ", std::nullopt },
                                           PrefixCase { "1e3", 1.0 }),
                          [] (const auto& testCase)
                          { return zarn::test::numberedCaseName (testCase.param.text, testCase.index); }); // the run stops before the letter

TEST_F (WithLook, AnEditableValueBoxClampsTypedValuesAndKeepsTheOldOneForNonsense)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    slider.setRange (-6.0, 6.0, 0.0);
    slider.setValue (1.5, juce::dontSendNotification);
    // Gives the slider's box a formatter and the numericPrefix parser, which makes it editable.
    ZarnLookAndFeel::makeValueEditable (
        slider, [] (double value)
        { return juce::String (value, 1) + " dB"; },
        numericPrefix);

    EXPECT_TRUE (slider.isTextBoxEditable());
    EXPECT_EQ (slider.getTextFromValue (2.0), juce::String ("2.0 dB"));

    const struct
    {
        const char* typed;
        double value;
    } cases[] = {
        { "3.5 dB", 3.5 },
        { "12.5 dB", 6.0 }, // beyond the range: its end
        { "-40", -6.0 },
        { "loud", 1.5 }, // no value: the slider keeps its own
        { "-inf dB", 1.5 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (slider.getValueFromText (c.typed), c.value) << c.typed;
}
