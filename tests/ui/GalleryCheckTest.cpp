// Checks pictures the gallery program wrote (run first by ctest, see CMakeLists.txt here) for
// what must hold of the look.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

using gallerycheck::at;
using gallerycheck::load;

// Every index line must load with the size it lists, and each @2x picture must be exactly twice
// its @1x partner; the count above 100 catches an index that is empty or short.
TEST (Gallery, WroteEveryPictureAtBothDensities)
{
    const auto index = juce::File (ZARN_GALLERY_DIR).getChildFile ("gallery.txt").loadFileAsString();
    juce::StringArray lines;
    lines.addLines (index.trim());
    ASSERT_GT (lines.size(), 100);
    for (const auto& line : lines)
    {
        const auto name = line.upToFirstOccurrenceOf (" ", false, false);
        const auto image = load (name);
        ASSERT_TRUE (image.isValid()) << name;
        // The size is rebuilt as "WxH" and compared with the text after the first space of the
        // index line.
        EXPECT_EQ (juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()),
                   line.fromFirstOccurrenceOf (" ", false, false))
            << name;
        if (name.endsWith ("@2x.png"))
        {
            // The @1x partner's name comes from swapping the suffix.
            const auto single = load (name.replace ("@2x.png", "@1x.png"));
            EXPECT_EQ (image.getWidth(), 2 * single.getWidth()) << name;
            EXPECT_EQ (image.getHeight(), 2 * single.getHeight()) << name;
        }
    }
}

TEST (Gallery, APrimaryButtonIsFilledWithTheDarkButtonColour)
{
    // at scales logical coordinates by the density, so (14, 22) is pixel (28, 44) in the @2x
    // picture.
    for (const auto density : { 1, 2 })
    {
        const auto button = load ("button-primary-normal@" + juce::String (density) + "x.png");
        ASSERT_TRUE (button.isValid());
        // Inside the pill, clear of the text, the rim and the top highlight.
        EXPECT_EQ (at (button, 14, 22, density).getARGB(), Palette::buttonDark.getARGB()) << density;
        EXPECT_EQ (at (button, 106, 10, density).getARGB(), Palette::buttonDark.getARGB()) << density;
    }
}

TEST (Gallery, ADisabledControlIsDrawnAtTheDisabledFactor)
{
    const struct
    {
        const char* name;
        int x, y;
    } cases[] = {
        { "button-primary-disabled", 14, 22 }, // the pill
        { "button-primary-danger-disabled", 14, 22 },
        { "switch-on-disabled", 8, 16 }, // the violet track left of the knob
    };
    for (const auto& c : cases)
        for (const auto density : { 1, 2 })
        {
            const auto image = load (juce::String (c.name) + "@" + juce::String (density) + "x.png");
            ASSERT_TRUE (image.isValid()) << c.name;
            // 255 × 0.45 is 114.75, which rounds to 115; the alpha is compared exactly.
            EXPECT_EQ ((int) at (image, c.x, c.y, density).getAlpha(), 115) << c.name << " @" << density; // 255 × 0.45
        }
}

TEST (Gallery, TheGlassPanelsShadowLiesOutsideItsInnerArea)
{
    for (const auto density : { 1, 2 })
    {
        const auto panel = load ("glass-panel-alone@" + juce::String (density) + "x.png");
        ASSERT_TRUE (panel.isValid());
        // The inner area of a 440 × 236 panel is (40, 40, 360, 156); the shadow falls 10 px lower.
        const auto below = at (panel, 220, 204, density);
        const auto above = at (panel, 220, 32, density);
        EXPECT_GT (below.getAlpha(), 0) << density;
        // More alpha below than above shows that the shadow is shifted downward.
        EXPECT_GT (below.getAlpha(), above.getAlpha()) << density;
        EXPECT_LT (below.getBrightness(), 0.1f) << "a black shadow, @" << density;
        // The pixel at (2, 2) must be fully transparent, so the shadow does not reach the corner
        // of the margin.
        EXPECT_EQ (at (panel, 2, 2, density).getAlpha(), 0) << "the margin's far corner, @" << density;
        // Inside, the veil: translucent white.
        const auto inside = at (panel, 220, 118, density);
        // An alpha above 0x70 (112) together with high brightness rules out an empty or dark
        // centre.
        EXPECT_GT (inside.getAlpha(), 0x70) << density;
        EXPECT_GT (inside.getBrightness(), 0.75f) << density;
    }
}
