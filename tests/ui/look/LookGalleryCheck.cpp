// Checks of the look's pictures in the gallery.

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
