#include "params/PolledParameter.h"

#include <stdexcept>

namespace
{
/** The parameter an attachment binds to. An id that names none is a programming error;
    failing loudly here beats binding a reference to nothing. */
juce::RangedAudioParameter& findParameter (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    auto* parameter = state.getParameter (parameterId);
    if (parameter == nullptr)
    {
        jassertfalse;
        throw std::invalid_argument ("no parameter with the id " + parameterId.toStdString());
    }
    return *parameter;
}

/** True when a new normalised value must be sent: it differs from the current one, or either
    is not a number. */
bool differs (float newNormalised, float currentNormalised) noexcept
{
    return ! juce::exactlyEqual (newNormalised, currentNormalised);
}
} // namespace

//==============================================================================
PolledParameter::PolledParameter (juce::RangedAudioParameter& parameterToWatch, std::function<void (float)> onPlainValueChanged)
    : parameter (parameterToWatch),
      callback (std::move (onPlainValueChanged))
{
    startTimer (pollIntervalMs);
}

PolledParameter::~PolledParameter()
{
    callback = nullptr;
    stopTimer();
}

void PolledParameter::timerCallback()
{
    // A value that is not a number never equals anything, so it is reported on every tick.
    if (juce::exactlyEqual (parameter.getValue(), lastNormalised))
        return;

    // Read again: a change in between is reported with the later value.
    lastNormalised = parameter.getValue();
    notify (parameter.convertFrom0to1 (lastNormalised));
}

void PolledParameter::notify (float plainValue) const
{
    if (callback != nullptr)
        callback (plainValue);
}

void PolledParameter::setValueAsCompleteGesture (float plainValue)
{
    parameter.beginChangeGesture();

    const auto normalised = parameter.convertTo0to1 (plainValue);
    if (differs (normalised, parameter.getValue()))
    {
        lastNormalised = normalised;
        parameter.setValueNotifyingHost (normalised);
    }

    parameter.endChangeGesture();
}

//==============================================================================
PolledSliderAttachment::PolledSliderAttachment (juce::AudioProcessorValueTreeState& state,
                                                const juce::String& parameterId,
                                                juce::Slider& sliderToControl)
    : slider (sliderToControl),
      parameter (findParameter (state, parameterId)),
      poll (parameter, [this] (float plainValue)
            { showValue (plainValue); })
{
    auto& param = parameter;
    slider.textFromValueFunction = [&param] (double value)
    { return param.getText (param.convertTo0to1 ((float) value), 0); };
    slider.valueFromTextFunction = [&param] (const juce::String& text)
    { return (double) param.convertFrom0to1 (param.getValueForText (text)); };
    slider.setDoubleClickReturnValue (true, param.convertFrom0to1 (param.getDefaultValue()));

    // The slider works in doubles; each conversion uses the parameter's own range with the
    // slider's current ends, so a slider whose range is narrowed later still maps correctly.
    auto range = param.getNormalisableRange();
    auto convertFrom0To1 = [range] (double start, double end, double normalised) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertFrom0to1 ((float) normalised);
    };
    auto convertTo0To1 = [range] (double start, double end, double plain) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.convertTo0to1 ((float) plain);
    };
    auto snapToLegalValue = [range] (double start, double end, double plain) mutable
    {
        range.start = (float) start;
        range.end = (float) end;
        return (double) range.snapToLegalValue ((float) plain);
    };

    juce::NormalisableRange<double> sliderRange { (double) range.start, (double) range.end, std::move (convertFrom0To1),
                                                  std::move (convertTo0To1), std::move (snapToLegalValue) };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    // Show the current value before listening, so neither this nor the first tick echoes it.
    const auto current = param.getValue();
    poll.setLastNormalised (current);
    poll.notify (param.convertFrom0to1 (current));

    slider.addListener (this);
}

PolledSliderAttachment::~PolledSliderAttachment()
{
    slider.removeListener (this);
    if (gestureOpen)
        parameter.endChangeGesture();
}

void PolledSliderAttachment::showValue (float plainValue)
{
    const auto wasIgnoring = ignoreCallbacks;
    ignoreCallbacks = true;
    slider.setValue (plainValue, juce::sendNotificationSync);
    ignoreCallbacks = wasIgnoring;
}

void PolledSliderAttachment::sliderValueChanged (juce::Slider*)
{
    if (ignoreCallbacks)
        return;

    const auto normalised = parameter.convertTo0to1 ((float) slider.getValue());
    if (differs (normalised, parameter.getValue()))
    {
        poll.setLastNormalised (normalised);
        parameter.setValueNotifyingHost (normalised);
    }
}

void PolledSliderAttachment::sliderDragStarted (juce::Slider*)
{
    // A start without an end before it (a lost release) keeps the one gesture already open.
    if (gestureOpen)
        return;
    gestureOpen = true;
    parameter.beginChangeGesture();
}

void PolledSliderAttachment::sliderDragEnded (juce::Slider*)
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    parameter.endChangeGesture();
}

//==============================================================================
PolledButtonAttachment::PolledButtonAttachment (juce::AudioProcessorValueTreeState& state,
                                                const juce::String& parameterId,
                                                juce::Button& buttonToControl)
    : button (buttonToControl),
      parameter (findParameter (state, parameterId)),
      poll (parameter, [this] (float plainValue)
            { showValue (plainValue); })
{
    const auto current = parameter.getValue();
    poll.setLastNormalised (current);
    poll.notify (parameter.convertFrom0to1 (current));

    button.addListener (this);
}

PolledButtonAttachment::~PolledButtonAttachment()
{
    button.removeListener (this);
}

void PolledButtonAttachment::showValue (float plainValue)
{
    const auto wasIgnoring = ignoreCallbacks;
    ignoreCallbacks = true;
    button.setToggleState (plainValue >= 0.5f, juce::sendNotificationSync); // not a number: off
    ignoreCallbacks = wasIgnoring;
}

void PolledButtonAttachment::buttonClicked (juce::Button*)
{
    if (ignoreCallbacks)
        return;

    parameter.beginChangeGesture();

    const auto normalised = parameter.convertTo0to1 (button.getToggleState() ? 1.0f : 0.0f);
    if (differs (normalised, parameter.getValue()))
    {
        poll.setLastNormalised (normalised);
        parameter.setValueNotifyingHost (normalised);
    }

    parameter.endChangeGesture();
}
