#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Watches one host parameter from the message thread: every 33 ms it reads the normalised
    value and, when it changed since the last look, calls back with the plain value. Writes
    go to the host as whole gestures. The window's controls use it instead of parameter
    listeners, because the engine and the host may change a parameter on any thread.
    Message thread only; the parameter must outlive it. */
class PolledParameter final : private juce::Timer
{
public:
    /** The poll interval: the window's refresh rate. */
    static constexpr int pollIntervalMs = 33;

    /** Message thread. Starts polling; the first tick always reports the value. The callback
        may be empty. */
    PolledParameter (juce::RangedAudioParameter& parameterToWatch, std::function<void (float)> onPlainValueChanged);

    /** Message thread. Drops the callback, then stops the poll. */
    ~PolledParameter() override;

    /** Message thread. One poll step: reports the plain value when the normalised value is
        not the one seen or written last (a value that is not a number is always reported). */
    void timerCallback() override;

    /** Message thread. Sends a plain value as one complete gesture: begin, set when its
        normalised value differs from the parameter's, end. The gesture is sent even when the
        value does not change; a value outside the range is clamped. */
    void setValueAsCompleteGesture (float plainValue);

    /** Message thread. For attachments: the value they just wrote or showed, so the next tick
        does not report it back. */
    void setLastNormalised (float normalisedValue) noexcept { lastNormalised = normalisedValue; }

    /** Message thread. Calls the callback with a plain value, if there is one. */
    void notify (float plainValue) const;

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

private:
    juce::RangedAudioParameter& parameter;
    std::function<void (float)> callback;
    float lastNormalised = -1.0f; // so the first tick always reports

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PolledParameter)
};

/** Binds a slider to a parameter of the value-tree state by polling: the slider follows the
    parameter within one tick without echoing it back, and a drag goes to the host as one
    gesture (drag start begins it, drag end ends it) with a value for each distinct position.
    An attachment destroyed during a drag (its panel closed under the user's hand) ends the
    gesture itself, so the host is never left inside one.
    Message thread only; destroy it before the slider. */
class PolledSliderAttachment final : private juce::Slider::Listener
{
public:
    /** Message thread. parameterId must name a parameter of the state. Takes the parameter's
        range, texts and default into the slider and shows its current value. */
    PolledSliderAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Slider& slider);

    /** Message thread. Stops listening to the slider, ends a gesture that a drag left open,
        then stops the poll. */
    ~PolledSliderAttachment() override;

    /** The poll; tests drive its timerCallback directly. */
    PolledParameter& getPoll() noexcept { return poll; }

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

private:
    void showValue (float plainValue);

    juce::Slider& slider;
    juce::RangedAudioParameter& parameter;
    PolledParameter poll;
    bool ignoreCallbacks = false; // set while the attachment itself moves the slider
    bool gestureOpen = false;     // a drag began a gesture that its end has not closed yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PolledSliderAttachment)
};

/** Binds a toggle button to a parameter of the value-tree state by polling: the button shows
    on at 0.5 or more, and each click goes to the host as one complete gesture.
    Message thread only; destroy it before the button. */
class PolledButtonAttachment final : private juce::Button::Listener
{
public:
    /** Message thread. parameterId must name a parameter of the state. Shows its current
        value. */
    PolledButtonAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Button& button);

    /** Message thread. Stops listening to the button, then stops the poll. */
    ~PolledButtonAttachment() override;

    /** The poll; tests drive its timerCallback directly. */
    PolledParameter& getPoll() noexcept { return poll; }

    void buttonClicked (juce::Button*) override;

private:
    void showValue (float plainValue);

    juce::Button& button;
    juce::RangedAudioParameter& parameter;
    PolledParameter poll;
    bool ignoreCallbacks = false; // set while the attachment itself sets the button

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PolledButtonAttachment)
};
