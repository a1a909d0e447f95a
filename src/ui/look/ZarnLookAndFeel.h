#pragma once

#include "ui/look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The window's look: the palette's colour table, the embedded typefaces, and the system's own
    drawing of text buttons, toggle switches, radio marks, text editors, combo boxes, slider value
    boxes and horizontal sliders. Style hints come from component properties (StyleProperty), so
    controls need no subclasses to choose a look.

    One instance serves every open window of the process. Install it as the default look and
    feel (juce::LookAndFeel::setDefaultLookAndFeel) and then call juce::Typeface::clearTypefaceCache(),
    before building the views that use it: a font keeps the typeface it first found, so only
    fonts measured after that find the embedded faces through getTypefaceForFont.
    Message thread only. It holds no state of its own: a switch keeps its animation in its own
    properties. */
class ZarnLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** Sets the colour table; every colour id not in it takes the palette's colour scheme. */
    ZarnLookAndFeel();

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    void drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool highlighted, bool down) override;

    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    juce::Font getLabelFont (juce::Label& label) override;

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle style, juce::Slider& slider) override;
    int getSliderThumbRadius (juce::Slider& slider) override;

    //==============================================================================
    /** How long a toggle switch's knob takes to travel, in milliseconds. */
    static constexpr double switchTravelMs = 160.0;

    /** The knob position of a toggle switch, 0 (off) to 1 (on), as it should be drawn now. A
        switch drawn for the first time is settled at once; a change of state starts a 160 ms
        cubic ease-out, during which the button repaints itself every 16 ms. Message thread. */
    [[nodiscard]] static float switchPosition (juce::Button& button, bool on);

    /** switchPosition at a given time of the shared time base (milliseconds). */
    [[nodiscard]] static float switchPositionAt (juce::Button& button, bool on, double nowMs);

    /** Makes the slider's value box editable with the owner's formatting and parsing. Parsed
        values are clamped to the slider's range; text that gives no value leaves the value as it
        was, and the box shows the old text again. Message thread. */
    static void makeValueEditable (juce::Slider& slider,
                                   std::function<juce::String (double)> textFromValue,
                                   std::function<std::optional<double> (const juce::String&)> valueFromText);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZarnLookAndFeel)
};
