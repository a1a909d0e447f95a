// What must hold in the gallery's pictures of the header's views.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
// Suffixes of the tempo display's gallery pictures, each loaded as "tempo-display-" plus the
// suffix. The first test checks the panel, outline and separator of every one at densities 1 and
// 2.
const char* const displayStates[] = { "unknown", "known", "98-5", "dragging", "editor-open", "4-4-running", "4-4-stopped", "7-8", "13-8" };

/** Pixels of a logical region of a picture written at a density that are exactly this colour. */
int countOf (const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour, int density)
{
    int n = 0;
    // Scales the logical region into the picture's pixels: at density 2 the digits region {6, 6,
    // 102, 30} covers x 12 to 216 and y 12 to 72.
    const auto pixels = region * density;
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            n += image.getPixelAt (x, y).getARGB() == colour.getARGB() ? 1 : 0;
    // Only exact ARGB matches count, so antialiased edges are left out and the tests compare
    // against lower bounds rather than exact totals.
    return n;
}

// The five digit cells, in logical pixels.
const juce::Rectangle<int> digits { 6, 6, 102, 30 };
// The row of beat dots or the progress track, from x 6 to 138 and y 36 to 48. The tests read it at
// y 42.
const juce::Rectangle<int> beatRow { 6, 36, 132, 12 };
} // namespace

// at() takes logical coordinates and a density, so the same points serve both picture sizes. Only
// the "dragging" picture is expected to have the accent outline; every other state keeps the faint
// grey one.
TEST (HeaderGallery, TheTempoDisplayIsANightPanelOutlinedInTheAccentOnlyWhileDragging)
{
    for (const auto* state : displayStates)
        for (const auto density : { 1, 2 })
        {
            const auto image = load (juce::String ("tempo-display-") + state, density);
            ASSERT_TRUE (image.isValid()) << state;
            // Asserted first so the fixed-coordinate reads below stay inside the picture; 292 is
            // the display's logical width.
            ASSERT_EQ (image.getWidth(), 292 * density);
            EXPECT_EQ (at (image, 120, 45, density).getARGB(), Palette::night.getARGB()) << state << " @" << density;
            const auto outline = juce::String (state) == "dragging" ? Palette::accent : Palette::greyFaint;
            EXPECT_EQ (at (image, 146, 0, density).getARGB(), outline.getARGB()) << state << " @" << density;
            EXPECT_EQ (at (image, 197, 27, density).getARGB(), Palette::plum.brighter (0.3f).getARGB()) << "the separator";
        }
}

TEST (HeaderGallery, TheDigitsAreBrightWhenTheTempoIsKnownAndDimWhenNot)
{
    for (const auto density : { 1, 2 })
    {
        const auto unknown = load ("tempo-display-unknown", density);
        // Without a tempo the digits are dashes in mauve, and no pixel of the bright night text
        // colour appears.
        EXPECT_GT (countOf (unknown, digits, Palette::mauve, density), 20);
        EXPECT_EQ (countOf (unknown, digits, Palette::nightText, density), 0);
        for (const auto* state : { "known", "98-5", "4-4-stopped", "13-8" })
        {
            const auto known = load (juce::String ("tempo-display-") + state, density);
            EXPECT_GT (countOf (known, digits, Palette::nightText, density), 20) << state;
        }
        // The editor covers the digits with its own field.
        EXPECT_GT (countOf (load ("tempo-display-editor-open", density), digits, Palette::plumDeep, density), 200);
    }
}

// Beat dots use accentLight only while the transport runs. Stopped, the row has none of it and
// shows plumGrey instead. x 79 is the centre of the third of the four dots.
TEST (HeaderGallery, TheCurrentBeatIsLitWhileRunningAndGreyWhileStopped)
{
    for (const auto density : { 1, 2 })
    {
        const auto running = load ("tempo-display-4-4-running", density);
        EXPECT_GT (countOf (running, beatRow, Palette::accentLight, density), 10);
        EXPECT_EQ (at (running, 79, 42, density).getARGB(), Palette::accentLight.getARGB()) << "the third beat";

        const auto stopped = load ("tempo-display-4-4-stopped", density);
        EXPECT_EQ (countOf (stopped, beatRow, Palette::accentLight, density), 0);
        EXPECT_GT (countOf (stopped, beatRow, Palette::plumGrey, density), 10);

        // Thirteen beats: the progress track from x 62, filled from its start.
        const auto thirteen = load ("tempo-display-13-8", density);
        // x 63 lies just inside the track's filled start; x 136, near its end, is in the unfilled
        // colour, plum brightened by 0.3.
        EXPECT_EQ (at (thirteen, 63, 42, density).getARGB(), Palette::accentLight.getARGB());
        EXPECT_EQ (at (thirteen, 136, 42, density).getARGB(), Palette::plum.brighter (0.3f).getARGB());
    }
}

// Pictures of the phase control with no offset and with a 125 ms offset, each 180 by 28 logical
// pixels.
TEST (HeaderGallery, ThePhaseControlShowsItsOffsetAndItsResetButton)
{
    for (const auto density : { 1, 2 })
    {
        const auto zero = load ("phase-control-zero", density);
        const auto offset = load ("phase-control-125ms", density);
        ASSERT_TRUE (zero.isValid() && offset.isValid());
        // The picture's bounds scale as a whole with the density.
        EXPECT_EQ (zero.getBounds(), juce::Rectangle<int> (0, 0, 180, 28) * density);

        // The reset icon in ink in its square at the right.
        EXPECT_GT (countOf (zero, { 152, 0, 28, 28 }, Palette::ink, density), 5);

        // The text box (the slider's right 70 px) reads differently.
        int differing = 0;
        // This loop works in pixels directly: at density 2 it compares x 164 to 304 over 56 rows.
        for (int y = 0; y < 28 * density; ++y)
            for (int x = 82 * density; x < 152 * density; ++x)
                differing += zero.getPixelAt (x, y) != offset.getPixelAt (x, y) ? 1 : 0;
        // More than 20 differing pixels means the two texts were drawn differently; identical
        // pictures would give 0.
        EXPECT_GT (differing, 20);
    }
}
