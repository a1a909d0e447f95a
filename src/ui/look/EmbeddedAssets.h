#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The typefaces embedded in the plug-in. */
enum class EmbeddedFont
{
    geistRegular,    // the default sans-serif, plain styles
    geistMedium,     // the default sans-serif, style "Medium"
    geistSemiBold,   // the default sans-serif, any style containing "Bold"
    monaSansRegular, // the family "Mona Sans", whatever the style
    dseg7ClassicBold // seven-segment digits for the tempo display
};

/** The typeface made from an embedded font file. Built from its file on the first request and
    kept for the life of the process, so fonts never re-parse a file. Message thread (creation is
    thread-safe). */
[[nodiscard]] juce::Typeface::Ptr embeddedTypeface (EmbeddedFont font);

/** The embedded logo picture (256 × 256), decoded once and kept for the life of the process;
    invalid when it cannot be decoded. */
[[nodiscard]] juce::Image embeddedLogo();

/** The tape face's cassette picture (658 × 443) and one reel (415 × 419), decoded once and kept
    for the life of the process; invalid when they cannot be decoded. Message thread. */
[[nodiscard]] juce::Image embeddedTapeShell();
[[nodiscard]] juce::Image embeddedTapeReel();
