#pragma once

#include "ui/widgets/MouseOnly.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The icons an IconButton can draw. */
enum class Icon : int
{
    settings = 0,
    play = 1,
    stop = 2,
    startAll = 3,
    reset = 4,
    add = 5,
    close = 6,
    resetPhase = 7,
    midi = 8,
    minimise = 9,
    restore = 10,
    rename = 11
};

/** A button drawn as one of twelve vector icons in one colour, or, while it carries a badge
    text, as that text with a small caption under it (a Link start countdown, for instance). Its
    name is never drawn. The owner may change icon, badge and caption at any time on the message
    thread and repaints the button after doing so. */
class IconButton final : public juce::Button
{
public:
    /** The name is for accessibility and tests; it is never drawn. */
    explicit IconButton (const juce::String& name) : juce::Button (name) { actOnMouseOnly (*this); }

    int icon = 0;         // an Icon's number; any other draws nothing
    juce::String badge;   // when not empty, drawn instead of the icon
    juce::String caption; // under the badge

    /** The one colour of everything the button draws: faded when disabled (itself or a parent),
        the accent when pressed or toggled on, the light accent under the mouse, else ink. */
    [[nodiscard]] static juce::Colour colourFor (const juce::Button& button, bool highlighted, bool down);

    /** Draws an icon centred in a width × height box, in the graphics context's current colour. */
    static void drawIcon (juce::Graphics& g, int icon, int width, int height);

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
