// What must hold of MIDI learn's pictures in the gallery.

#include "plugin/KorvalAudioProcessor.h"
#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"
#include "ui/midi/MidiScenes.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/HeaderActions.h"
#include "ui/tapes/LoopStrip.h"

#include <gtest/gtest.h>

#include <cstdlib>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
// Compares only the red, green and blue channels, each within the tolerance, and ignores alpha, so
// a colour drawn at any opacity matches if its channels come out close enough after blending.
bool nearly (juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Pixels of an area (logical coordinates) that are the opaque accent. */
int accentPixels (const juce::Image& image, juce::Rectangle<int> area, int density)
{
    // Samples each logical point of the area once through `at` at the given density, with a
    // tighter tolerance of 4. The count runs from 0 up to the area's width times its height, so a
    // 32 by 12 row gives at most 384.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += nearly (at (image, x, y, density), Palette::accent, 4) ? 1 : 0;
    return count;
}

/** How much two pictures differ over an area (logical coordinates). */
int difference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int density)
{
    // Sums the absolute red, green and blue differences at each logical point, up to 765 per
    // point; alpha is ignored. Both images must cover the area.
    int sum = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = at (a, x, y, density);
            const auto q = at (b, x, y, density);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue());
        }
    return sum;
}
} // namespace

TEST (MidiGallery, TheOverlayBadgesTheMappedKeyAndOutlinesThePickedOne)
{
    // The scene's tape strip, built again at its place in the window to find where its keys lie.
    const juce::ScopedJuceInitialiser_GUI gui;
    // The strip is rebuilt from a fresh processor with three more tapes. Each goes to the lowest
    // free place, and the returned value is discarded. It has to come out with the same layout as
    // the scene's so that the key positions line up with the picture.
    KorvalAudioProcessor processor;
    for (int i = 0; i < 3; ++i)
        static_cast<void> (addLowestFreeTape (processor.getModel(), processor.getTapes()));
    LoopStrip strip (processor);
    strip.setTapeSize (0);
    // Same grid area as the 1200 by 760 picture; refresh builds the faces before getFace is asked
    // for them.
    strip.setBounds (EditorLayout::tapeGrid (1200, 760));
    strip.refresh();
    const auto arm = [&strip] (int tape)
    {
        // Converts the startRecord key's bounds into the strip's coordinates, then shifts them by
        // the strip's position into the window's. This holds only while the strip's parent sits at
        // the window's origin.
        auto& key = strip.getFace (tape)->getKey (LoopCommand::Type::startRecord);
        return strip.getLocalArea (&key, key.getLocalBounds()) + strip.getPosition();
    };

    for (const auto density : { 1, 2 })
    {
        const auto image = load ("midi-overlay-1200x760", density);
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getWidth(), 1200 * density);

        // A 32 by 12 box centred on the key, reaching from 10 above its top to 2 above it. A key
        // at x 100 to 140 with its top at y 200 gives the box (104, 190, 32, 12).
        const auto badgeRow = [] (juce::Rectangle<int> key)
        { return juce::Rectangle<int> (key.getCentreX() - 16, key.getY() - 10, 32, 12); };
        EXPECT_GT (accentPixels (image, badgeRow (arm (0)), density), 20) << "the badge over Tape 1's ARM";
        // Tape 3 has no binding, so not a single accent pixel may show there.
        EXPECT_EQ (accentPixels (image, badgeRow (arm (2)), density), 0) << "no badge over Tape 3's ARM";

        const auto picked = arm (1);
        // Samples 3 logical pixels left of the picked key at its vertical centre, with the default
        // tolerance of 8.
        EXPECT_TRUE (nearly (at (image, picked.getX() - 3, picked.getCentreY(), density), Palette::accent))
            << "the picked key's outline, density " << density;
    }
}

TEST (MidiGallery, TheLearnPanelShowsRelearnOnlyForAMappingInAutomaticMode)
{
    // The Relearn area is given relative to the panel and moved into the backdrop by the panel's
    // position.
    const auto relearn = juce::Rectangle<int> (138, 368, 88, 28) + miditest::panelBounds (false).getPosition();
    for (const auto density : { 1, 2 })
    {
        const auto waiting = load ("midi-panel-waiting", density);
        const auto mapped = load ("midi-panel-mapped", density);
        const auto manual = load ("midi-panel-manual", density);
        ASSERT_TRUE (waiting.isValid() && mapped.isValid() && manual.isValid());
        EXPECT_EQ (waiting.getWidth(), miditest::backdropWidth * density);
        EXPECT_EQ (waiting.getHeight(), miditest::backdropHeight * density);
        // Thresholds scale with the square of the density: 2000 and 50 at density 1, 8000 and 200
        // at density 2.
        EXPECT_GT (difference (mapped, waiting, relearn, density), 2000 * density * density) << "Relearn drawn when mapped";
        EXPECT_LT (difference (manual, waiting, relearn, density), 50 * density * density) << "no Relearn in manual mode";
    }
}

TEST (MidiGallery, TheMinimisedPanelIsOneLineWithItsStatus)
{
    const auto strip = miditest::panelBounds (true);
    for (const auto density : { 1, 2 })
    {
        const auto image = load ("midi-panel-minimised", density);
        ASSERT_TRUE (image.isValid());
        // The status line after the title, in the header row 48 px down the panel.
        int ink = 0;
        // Rows 52 to 71 and columns 104 to 267 of the panel. A pixel counts as ink when its
        // channels sum below 300, so only dark text is counted.
        for (int y = strip.getY() + 52; y < strip.getY() + 72; ++y)
            for (int x = strip.getX() + 104; x < strip.getX() + 268; ++x)
                if (const auto c = at (image, x, y, density); c.getRed() + c.getGreen() + c.getBlue() < 300)
                    ++ink;
        EXPECT_GT (ink, 30) << "density " << density;
    }
}
