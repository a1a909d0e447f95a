#pragma once

#include "core/Commands.h"
#include "ui/look/PixelPlacement.h"
#include "ui/tapes/FaceEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** How a key stands on the face. */
enum class KeyStyle
{
    upright, // the top row: the cap faces up
    turned   // the side keys: turned a quarter, so the cap faces left and the foot the cassette
};

/** One key of a tape face, drawn as a raised key cap. A key that is pressed in sinks to a thin
    strip at its foot: while the mouse button is down on it, for 180 ms after each click (so a
    quick click is seen), and for as long as its lamp is lit, so ARM stays down while the tape
    waits, records or closes. The key's text is its component name, by which the guided tour finds
    it. What a click does is the face's business (LoopTape::pressKey). Message thread only. */
class TapeKey final : public juce::Button // a juce::Button is its own tooltip client
{
public:
    /** How long a click keeps the key pressed in, and when it is drawn again after. */
    static constexpr double holdInMs = 180.0;
    static constexpr int popUpRepaintMs = 190;

    TapeKey (const juce::String& keyText, LoopCommand::Type kind, KeyStyle style, const juce::String& tooltip,
             const FaceEnvironment& environment = FaceEnvironment::system());

    /** The tape command the key sends. */
    [[nodiscard]] LoopCommand::Type getKind() const noexcept { return kind; }
    [[nodiscard]] KeyStyle getStyle() const noexcept { return style; }

    /** The lamp; the face sets it from the tape's state. Repaints when it changes. */
    void setLit (bool shouldBeLit);
    [[nodiscard]] bool isLit() const noexcept { return lit; }

    /** Keeps the key pressed in for 180 ms from now (a second click extends it) and repaints it
        190 ms later, when it has popped up again, if it still exists. */
    void holdIn();

    /** Time (shared time base) until which a click keeps the key pressed in. */
    [[nodiscard]] double getPressedUntilMs() const noexcept { return pressedUntilMs; }

    /** Whether the key is drawn pressed in now: mouse down on it, lit, or inside a hold-in. */
    [[nodiscard]] bool isPressedIn() const;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    /** What a key's look depends on. */
    struct Look
    {
        bool pressedIn = false;
        juce::uint32 textColour = 0;
        juce::String text;
        bool operator== (const Look& other) const noexcept
        {
            return pressedIn == other.pressedIn && textColour == other.textColour && text == other.text;
        }
    };

    void drawKey (juce::Graphics& g, bool pressedIn, juce::Colour textColour) const;

    const LoopCommand::Type kind;
    const KeyStyle style;
    const FaceEnvironment& environment;
    bool lit = false;
    double pressedUntilMs = 0.0;
    ReducedCopyPicture<Look> reducedCopy;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeKey)
};

/** The chevron at a face's right edge that opens and closes the tape's settings panel. Its
    toggle state is on while the panel is open; the window sets it without notification. */
class CaretButton final : public juce::Button
{
public:
    CaretButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void drawChevron (juce::Graphics& g, juce::Colour colour) const;

    ReducedCopyPicture<juce::uint32> reducedCopy; // by the chevron's colour

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaretButton)
};
