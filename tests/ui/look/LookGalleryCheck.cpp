// Checks of the look's pictures in the gallery.

#include "ui/Contrast.h"
#include "ui/GalleryCheck.h"

#include <gtest/gtest.h>

namespace
{
/** The pictures as the glass panel drew them before its drawing was made faster (stretched
    layers drawn by the renderer on every paint). Regenerate them from the gallery only when the
    look is changed on purpose. */
juce::Image reference (const juce::String& name)
{
    return juce::ImageFileFormat::loadFrom (juce::File (ZARN_TESTS_DIR).getChildFile ("ui/look/fixtures").getChildFile (name));
}
} // namespace

TEST (LookGallery, TheGlassPanelsLookAsTheyDidWithinOneLevel)
{
    // Each picture's panel (shadow margin included), in logical pixels; the references hold
    // just that part.
    const struct
    {
        const char* view;
        juce::Rectangle<int> panel;
    } views[] = {
        { "glass-panel-alone", { 0, 0, 440, 236 } },
        { "glass-panel-over-window", { 90, 60, 440, 300 } },
        { "glass-panel-tall", { 70, 80, 380, 454 } },
    };
    for (const auto& view : views)
        for (const auto density : { 1, 2 })
        {
            const auto name = juce::String (view.view) + "@" + juce::String (density) + "x.png";
            const auto expected = reference (name);
            const auto picture = gallerycheck::load (name);
            ASSERT_TRUE (expected.isValid()) << name;
            ASSERT_TRUE (picture.isValid()) << name;
            const auto actual = picture.getClippedImage (view.panel * density);
            ASSERT_EQ (actual.getBounds(), expected.getBounds()) << name;

            int largest = 0, beyondOneLevel = 0;
            juce::Point<int> worst;
            for (int y = 0; y < actual.getHeight(); ++y)
                for (int x = 0; x < actual.getWidth(); ++x)
                {
                    const auto p = actual.getPixelAt (x, y).getPixelARGB();
                    const auto q = expected.getPixelAt (x, y).getPixelARGB();
                    const int difference = juce::jmax (std::abs ((int) p.getAlpha() - (int) q.getAlpha()),
                                                       std::abs ((int) p.getRed() - (int) q.getRed()),
                                                       std::abs ((int) p.getGreen() - (int) q.getGreen()),
                                                       std::abs ((int) p.getBlue() - (int) q.getBlue()));
                    beyondOneLevel += difference > 1 ? 1 : 0;
                    if (difference > largest)
                    {
                        largest = difference;
                        worst = { x, y };
                    }
                }
            EXPECT_EQ (beyondOneLevel, 0) << name << ": largest difference " << largest << " at " << worst.toString();
        }
}

TEST (LookGallery, TheSaveDialogsTextsReadOnTheirLightBackgrounds)
{
    for (const auto density : { 1, 2 })
    {
        const auto picture = gallerycheck::load ("save-dialog", density);
        ASSERT_TRUE (picture.isValid()) << density;
        const auto at = [&] (int x, int y)
        { return gallerycheck::at (picture, x, y, density); };
        const auto strongest = [&] (juce::Rectangle<int> area, juce::Colour under)
        { return contrast::strongestIn (picture, area * density, under); };

        // Places in the 600 × 500 dialog: its margin, an empty part of the file list, the
        // selected row between its name and its size, the file name field after its text.
        const auto dialog = at (10, 250);
        const auto list = at (300, 300);
        const auto selected = at (350, 114);
        const auto field = at (400, 437);
        EXPECT_GT (contrast::luminance (list), 0.8) << "a light list, like the dialog @" << density;

        EXPECT_GE (strongest ({ 150, 4, 300, 24 }, dialog), contrast::readable) << "the title @" << density;
        EXPECT_GE (strongest ({ 50, 90, 250, 18 }, list), contrast::readable) << "a file's name @" << density;
        EXPECT_GE (strongest ({ 420, 90, 160, 18 }, list), contrast::readable) << "its size and date @" << density;
        EXPECT_GE (strongest ({ 50, 112, 250, 18 }, selected), contrast::readable) << "the selected file's name @" << density;
        EXPECT_GE (strongest ({ 420, 112, 160, 18 }, selected), contrast::readable) << "its size and date @" << density;
        EXPECT_GE (strongest ({ 45, 428, 250, 18 }, field), contrast::readable) << "the name to save as @" << density;
    }
}
