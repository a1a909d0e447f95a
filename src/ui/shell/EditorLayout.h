#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** Where the window puts its header controls, its tape grid and its overlay panels, as plain
    functions of the window's size (and, for a tape's panel, of the tape's face), so that the
    panel that opens and the window that is resized agree. Divisions by 2 truncate toward
    zero. Every overlay panel's bounds include the glass panel's 40 px shadow margin. */
namespace EditorLayout
{
inline constexpr int defaultWidth = 1200;
inline constexpr int defaultHeight = 760;
inline constexpr int minimumWidth = 900;
inline constexpr int minimumHeight = 560;
inline constexpr int maximumWidth = 2400;
inline constexpr int maximumHeight = 1520;

/** The header row's pieces. */
struct Header
{
    juce::Rectangle<int> settings, midi, addLoop, reset;
    juce::Rectangle<int> startAll, playStop, tempo, phaseLabel, phase;
    juce::Rectangle<int> status;
};

[[nodiscard]] Header header (int width, int height) noexcept;

/** The logo tile, right of the settings button; it also answers clicks and shows a hand. */
[[nodiscard]] juce::Rectangle<int> logo (juce::Rectangle<int> settingsButton) noexcept;

[[nodiscard]] juce::Rectangle<int> tapeGrid (int width, int height) noexcept;

[[nodiscard]] juce::Rectangle<int> dialog (int width, int height) noexcept;
[[nodiscard]] juce::Rectangle<int> about (int width, int height) noexcept;

/** The settings panel slides in from the left edge; its Projects tab is shorter. */
[[nodiscard]] juce::Rectangle<int> settingsPanel (int width, int height, bool showsProjectsTab) noexcept;

/** The MIDI learn panel at the right; minimised it sits at the bottom right. */
[[nodiscard]] juce::Rectangle<int> midiPanel (int width, int height, bool minimised) noexcept;

/** A panel centred at the top whose body is at most capWidth + 56 wide and capHeight - 6 high. */
[[nodiscard]] juce::Rectangle<int> centredTop (int width, int height, int capWidth, int capHeight) noexcept;
[[nodiscard]] juce::Rectangle<int> oscReference (int width, int height) noexcept;
[[nodiscard]] juce::Rectangle<int> tapePicker (int width, int height) noexcept;

/** A tape's settings panel beside its face (window coordinates): its body starts 4 px right of
    the face, or ends 4 px left of it where it would come within 12 px of the right edge, with
    its top level with the face's top; at the top right without a face. The body keeps 12 px
    from the left, right and bottom edges and 74 px from the top. */
[[nodiscard]] juce::Rectangle<int> tapePanel (int width, int height, std::optional<juce::Rectangle<int>> face) noexcept;
} // namespace EditorLayout
