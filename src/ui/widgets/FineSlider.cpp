#include "ui/widgets/FineSlider.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace
{
constexpr double pixelsPerStep = 5.0;

double roundToTenth (double value)
{
    return std::round (value * 10.0) / 10.0; // halves away from zero
}

bool isHorizontalStyle (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar
           || style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
}
} // namespace

FineSlider::FineMode FineSlider::modeFor (juce::ModifierKeys modifiers) noexcept
{
    if (modifiers.isShiftDown())
        return FineMode::units;
    if (modifiers.isCommandDown())
        return FineMode::tenths;
    return FineMode::none;
}

void FineSlider::setFineMapping (std::function<double (double)> toDisplayUnits, std::function<double (double)> fromDisplayUnits)
{
    toDisplay = std::move (toDisplayUnits);
    fromDisplay = std::move (fromDisplayUnits);
}

double FineSlider::displayValue() const
{
    return toDisplay != nullptr ? toDisplay (getValue()) : getValue();
}

double FineSlider::pointerCoordinate (const juce::MouseEvent& event) const
{
    // Minus y for vertical styles, so that moving up raises the value.
    return isHorizontalStyle (getSliderStyle()) ? (double) event.position.x : -(double) event.position.y;
}

bool FineSlider::endsInReturn (const juce::MouseEvent& press) const
{
    return press.getNumberOfClicks() >= 2 && isDoubleClickReturnEnabled() && isEnabled() && press.mods.isLeftButtonDown()
           && ! press.mods.isAnyModifierKeyDown();
}

double FineSlider::trackLength()
{
    const auto area = getLookAndFeel().getSliderLayout (*this).sliderBounds;
    return (double) (isHorizontalStyle (getSliderStyle()) ? area.getWidth() : area.getHeight());
}

void FineSlider::mouseDown (const juce::MouseEvent& event)
{
    // A slider that does not jump to a press drags from where its value is: as far as the
    // pointer moves along the track, so the thumb keeps pace with the pointer.
    if (! getSliderSnapsToMousePosition())
        setMouseDragSensitivity (juce::jmax (1, juce::roundToInt (trackLength())));

    fineMode = FineMode::none;
    anchorPosition = 0.0;
    anchorValue = 0.0;
    fineDragging = false;

    // The second press of a double-click: its release brings the return. As a press of its own
    // it would first move the value to the pointer, a change between the two that nobody meant.
    secondPress.reset();
    if (endsInReturn (event))
    {
        secondPress.emplace (event);
        return;
    }

    const auto mode = modeFor (event.mods);
    if (mode == FineMode::none || ! isEnabled())
    {
        juce::Slider::mouseDown (event);
        return;
    }

    // A press with a modifier starts a fine drag where the value is: it must not jump to the pointer.
    const auto snapped = getSliderSnapsToMousePosition();
    setSliderSnapsToMousePosition (false);
    juce::Slider::mouseDown (event);
    setSliderSnapsToMousePosition (snapped);

    fineDragging = true;
    fineMode = mode;
    anchorPosition = pointerCoordinate (event);
    anchorValue = roundToTenth (displayValue());
}

void FineSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (secondPress.has_value())
    {
        // A wobble within a click is no drag yet. A real one ends the double-click (none follows
        // its release) and starts from the press, as any press would.
        if (! event.mouseWasDraggedSinceMouseDown())
            return;
        const auto press = *secondPress;
        secondPress.reset();
        juce::Slider::mouseDown (press);
    }

    const auto mode = modeFor (event.mods);
    if (mode == FineMode::none && ! fineDragging)
    {
        if (isEnabled())
            juce::Slider::mouseDrag (event);
        return;
    }
    if (! isEnabled())
        return;

    fineDragging = true;
    const auto position = pointerCoordinate (event);

    if (mode != fineMode)
    {
        // A modifier pressed, changed or released mid-drag: carry on from here without a jump.
        fineMode = mode;
        anchorPosition = position;
        anchorValue = roundToTenth (displayValue());
        anchorProportion = valueToProportionOfLength (getValue());
    }

    double value = 0.0;
    if (mode != FineMode::none)
    {
        const auto steps = std::round ((position - anchorPosition) / pixelsPerStep);
        value = anchorValue + steps * (mode == FineMode::tenths ? 0.1 : 1.0);
        if (fromDisplay != nullptr)
            value = fromDisplay (value);
    }
    else
    {
        auto length = trackLength();
        if (length < 2.0)
            length = 1.0;
        value = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, anchorProportion + (position - anchorPosition) / length));
    }

    setValue (value, juce::sendNotificationSync);
}

void FineSlider::mouseUp (const juce::MouseEvent& event)
{
    if (secondPress.has_value())
    {
        // Released in place: the framework's double-click that follows returns the value.
        secondPress.reset();
        return;
    }

    juce::Slider::mouseUp (event);
    fineMode = FineMode::none;
    anchorPosition = 0.0;
    anchorValue = 0.0;
    fineDragging = false;
}

//==============================================================================
std::optional<double> numericPrefix (const juce::String& text)
{
    const auto trimmed = text.trim();
    const juce::String numberCharacters { "0123456789.-+" };

    int length = 0;
    while (length < trimmed.length() && numberCharacters.containsChar (trimmed[length]))
        ++length;

    const auto run = trimmed.substring (0, length);
    if (! run.containsAnyOf ("0123456789"))
        return std::nullopt;

    // The classic locale: a host's locale must not turn the decimal point into a comma.
    std::istringstream stream (run.toStdString());
    stream.imbue (std::locale::classic());
    double value = 0.0;
    stream >> value;
    if (stream.fail() || stream.peek() != std::char_traits<char>::eof() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
