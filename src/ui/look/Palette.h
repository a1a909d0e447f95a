#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The window's named colours. Everything the window, its panels and the tape views draw takes
    its colours from here or from tapePalette; no other colour literal appears in drawing code
    except plain black and white shades. */
namespace Palette
{
inline const juce::Colour accent { 0xff9b5de5 };      // active values, toggled text, tape colour 0
inline const juce::Colour accentLight { 0xffb68bec }; // hover and focus outlines
inline const juce::Colour plumDeep { 0xff3a1d40 };    // tempo entry field, reel shading
inline const juce::Colour plum { 0xff57385e };        // slider thumb id, highlighted menu row
inline const juce::Colour plumGrey { 0xff7f6083 };    // muted display elements
inline const juce::Colour mauve { 0xffa787aa };       // soft glows, display buttons
inline const juce::Colour mauvePale { 0xffcdaecb };   // menu headers, outline of filled buttons
inline const juce::Colour paper { 0xfffbfbfd };       // text on dark buttons, dialog background
inline const juce::Colour mist { 0xffebebeb };        // window background
inline const juce::Colour stone { 0xffbdb7b9 };       // slider background, bottom of the window
inline const juce::Colour logoTop { 0xffa383ac };     // word-mark gradient, top
inline const juce::Colour logoBottom { 0xff7c528e };  // word-mark gradient, bottom
inline const juce::Colour ink { 0xff574e4f };         // secondary text, slider track, grain streaks
inline const juce::Colour inkWarm { 0xff675d5e };     // the window's footer text
inline const juce::Colour text { 0xff373039 };        // main text of labels, buttons and editors
inline const juce::Colour textMuted { 0xff655d66 };   // captions, section headings, switch when off
inline const juce::Colour greyFaint { 0xffa39e9f };   // disabled ticks, dialog outline, scroll bars
inline const juce::Colour buttonDark { 0xff302a33 };  // fill of primary buttons
inline const juce::Colour violet { 0xff512b69 };      // "on" and selected fills
inline const juce::Colour violetLight { 0xff64387f }; // light end of the selected segment
inline const juce::Colour offWhite { 0xfff5f4f6 };    // switch track when off
inline const juce::Colour danger { 0xff9e343d };      // destructive actions
inline const juce::Colour white { 0xffffffff };
inline const juce::Colour textOnDark { 0xffffffff }; // text on dark or selected fills
inline const juce::Colour night { 0xff1e1022 };      // menus, tooltips, dark displays
inline const juce::Colour nightText { 0xffe5e1e0 };  // text on night
} // namespace Palette

/** The twelve tape and group colours, indexed by the colour index saved with each tape and group. */
inline constexpr std::array<juce::uint32, 12> tapePalette {
    0xff9b5de5, 0xffe56b9b, 0xffef7d5a, 0xffe8b04a, 0xff9cc65a, 0xff4fb07f,
    0xff3fb2b0, 0xff4f9fe0, 0xff6b72e0, 0xffc95bd6, 0xffb89b72, 0xff7d8a99
};

/** How a text button looks, chosen by the component property StyleProperty::buttonStyle().
    Any value not listed draws like secondary. */
enum class ButtonStyle : int
{
    plain = 0,           // text only, a short accent bar under it when toggled on (tabs, links)
    primary = 1,         // dark filled pill with paper text: the main action of a dialog
    secondary = 2,       // light outlined pill; violet with white text when toggled on
    secondaryDanger = 3, // as secondary, with danger-red text and a red hover outline
    primaryDanger = 4    // danger-red filled pill: the confirm button of destructive dialogs
};

/** The component properties through which controls ask the look and feel for a style, and in
    which the toggle switch keeps its animation. Created on first use (thread-safe). */
namespace StyleProperty
{
/** int, absent = 0: a ButtonStyle. */
const juce::Identifier& buttonStyle();
/** double, absent or <= 0 = none: the step between tick marks of a horizontal slider, in value units. */
const juce::Identifier& tickStep();
/** bool: the toggle state a switch was last drawn in. Only the look and feel writes it. */
const juce::Identifier& switchOn();
/** int64: shared-time-base milliseconds when that state last changed. Only the look and feel writes it. */
const juce::Identifier& switchChangedMs();
} // namespace StyleProperty

/** Colour arithmetic on 32-bit ARGB values, as every drawing routine of the window uses it. */
namespace ColourMaths
{
/** A float opacity as an alpha byte: 0 at or below 0, 255 at or above 1, else rounded. */
[[nodiscard]] juce::uint8 alphaByte (float opacity) noexcept;

/** The colour with its alpha byte replaced. */
[[nodiscard]] juce::Colour withAlphaByte (juce::Colour colour, int alpha) noexcept;

/** The colour with its alpha replaced by a float opacity (see alphaByte). */
[[nodiscard]] juce::Colour withOpacity (juce::Colour colour, float opacity) noexcept;

/** The colour's own alpha multiplied by factor, rounded and capped at 255. */
[[nodiscard]] juce::Colour scaledBy (juce::Colour colour, float factor) noexcept;

/** 1 when the component and every ancestor are enabled, else the disabled factor 0.45. */
[[nodiscard]] float enabledFactor (const juce::Component& component) noexcept;

inline constexpr float disabledFactor = 0.45f;
} // namespace ColourMaths
