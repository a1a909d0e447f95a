/*
 * Tests the background cache, and the editor's painting of the header rule and the logo over that
 * background. Two tests trace the cache's bookkeeping: which logical sizes it keeps, when it
 * renders, and how a request at one scale is served from an entry at another. A third draws the
 * same background step by step and compares every pixel with BackgroundCache::render. The last
 * paints a whole editor and checks that the rule and the logo stand out from the background
 * rendered alone.
 */
#include "ui/shell/EditorBackground.h"
#include "ui/look/GlassImages.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// One cache entry as the tests compare it: logical width and height, plus the scale it was
// rendered at, so a test can tell an entry replaced at a new scale from the old one.
struct Size
{
    int width, height;
    float scale;
};

// Copies the entries in the order cache.entries() yields them, so comparing with a literal vector
// also checks which entry was dropped and where a new one went.
std::vector<Size> cachedSizes (const BackgroundCache& cache)
{
    std::vector<Size> sizes;
    for (const auto& entry : cache.entries())
        sizes.push_back ({ entry.width, entry.height, entry.scale });
    return sizes;
}

bool operator== (const Size& a, const Size& b)
{
    return a.width == b.width && a.height == b.height && juce::exactlyEqual (a.scale, b.scale);
}

// Sums the three channels, giving 0 to 765: a coarse light-or-dark measure, compared below with
// margins of 20 or 60.
int brightness (juce::Colour c)
{
    return c.getRed() + c.getGreen() + c.getBlue();
}
} // namespace

// Trace: sizes 90 to 93 give renderCount 4, and 91 again is a hit that stays at 4. Then 200 is a
// fifth size: it renders (5) and drops 90, the first stored. Asking for 90 again renders a sixth
// time.
TEST (BackgroundCache, KeepsFourSizesAndDropsTheOldest)
{
    BackgroundCache cache;
    for (int i = 0; i < 4; ++i)
        static_cast<void> (cache.imageFor (90 + i, 56, 1.0f));
    EXPECT_EQ (cache.renderCount(), 4);

    static_cast<void> (cache.imageFor (91, 56, 1.0f));
    EXPECT_EQ (cache.renderCount(), 4) << "a size seen before renders nothing";

    static_cast<void> (cache.imageFor (200, 56, 1.0f));
    EXPECT_EQ (cache.renderCount(), 5);
    EXPECT_EQ (cachedSizes (cache), (std::vector<Size> { { 91, 56, 1 }, { 92, 56, 1 }, { 93, 56, 1 }, { 200, 56, 1 } }));

    static_cast<void> (cache.imageFor (90, 56, 1.0f));
    EXPECT_EQ (cache.renderCount(), 6) << "the dropped size renders again";
}

// The scale multiplies the image's pixel size: 120 by 76 at scale 2 gives 240 by 152, replacing
// the entry rather than adding one. A later request at scale 1 gets that sharper image without
// rendering. At scale 4 the image is 360 by 228, three times the size, and it also serves 1.5.
TEST (BackgroundCache, AHigherScaleReplacesALowerOneAndServesIt)
{
    BackgroundCache cache;
    const auto atOne = cache.imageFor (120, 76, 1.0f);
    EXPECT_EQ (atOne.getBounds(), juce::Rectangle<int> (0, 0, 120, 76));

    const auto atTwo = cache.imageFor (120, 76, 2.0f);
    EXPECT_EQ (cache.renderCount(), 2);
    EXPECT_EQ (atTwo.getBounds(), juce::Rectangle<int> (0, 0, 240, 152));
    EXPECT_EQ (cachedSizes (cache), (std::vector<Size> { { 120, 76, 2 } })) << "one entry per size";

    EXPECT_EQ (cache.imageFor (120, 76, 1.0f), atTwo) << "back at scale 1 the sharper image serves";
    EXPECT_EQ (cache.renderCount(), 2);

    const auto atFour = cache.imageFor (120, 76, 4.0f);
    EXPECT_EQ (atFour.getBounds(), juce::Rectangle<int> (0, 0, 360, 228)) << "scale 4 renders at 3";
    EXPECT_EQ (cache.imageFor (120, 76, 1.5f), atFour);
}

/** The background drawn the plain way, every step over the whole window in logical pixels. */
juce::Image plainBackground (int width, int height, float scale)
{
    struct Glow
    {
        float x, y, radius, alpha;
        juce::Colour colour;
    };
    const Glow glows[] = { { 0.10f, 0.30f, 0.30f, 0.42f, Palette::accentLight }, { 0.50f, 0.22f, 0.26f, 0.38f, Palette::mauvePale }, { 0.86f, 0.42f, 0.30f, 0.30f, Palette::accent }, { 0.30f, 0.90f, 0.38f, 0.34f, Palette::mauve }, { 0.74f, 1.00f, 0.32f, 0.22f, Palette::accentLight } };
    const auto w = (float) width;
    const auto h = (float) height;
    return uitest::paintImage (
        width, height, [&] (juce::Graphics& g)
        {
            juce::ColourGradient paper (Palette::paper, 0.0f, 0.0f, Palette::stone, 0.0f, h, false);
            paper.addColour (0.4, Palette::mist);
            g.setGradientFill (paper);
            g.fillAll();
            g.setTiledImageFill (makeGrainTexture(), 0, 0, 1.0f);
            g.fillAll();
            for (const auto& glow : glows)
            {
                // The radius is a fraction of the width only. For example, at 300 by 190 the first
                // glow is centred at (30, 57) and reaches 90 px to the right.
                const juce::Point<float> centre { glow.x * w, glow.y * h };
                juce::ColourGradient gradient (glow.colour.withAlpha (glow.alpha), centre, glow.colour.withAlpha (0.0f),
                                               centre.translated (glow.radius * w, 0.0f), true);
                gradient.addColour (0.45, glow.colour.withAlpha (0.45f * glow.alpha));
                g.setGradientFill (gradient);
                g.fillAll();
            } },
        scale);
}

// Each pixel's difference is summed over three channels, so it runs from 0 to 765.
TEST (BackgroundCache, RendersWhatThePlainDrawingWould)
{
    // Equal within rounding at scale 1. At scale 2 the grain is magnified once, not at every
    // tile: its streaks' edges may land half a pixel apart, a few pixels in a hundred at most.
    for (const auto scale : { 1.0f, 2.0f })
    {
        const auto fast = BackgroundCache::render (300, 190, scale);
        const auto plain = plainBackground (300, 190, scale);
        ASSERT_EQ (fast.getBounds(), plain.getBounds());
        int worst = 0;
        int apart = 0;
        double total = 0.0;
        for (int y = 0; y < fast.getHeight(); ++y)
            for (int x = 0; x < fast.getWidth(); ++x)
            {
                const auto a = fast.getPixelAt (x, y);
                const auto b = plain.getPixelAt (x, y);
                const auto difference = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
                worst = std::max (worst, difference);
                apart += difference > 6 ? 1 : 0;
                total += difference;
            }
        const auto pixels = fast.getWidth() * fast.getHeight();
        EXPECT_LT (total / pixels, 0.5) << "scale " << scale;
        // For example, 300 by 190 at scale 1 is 57,000 pixels, so at most 569 may differ by more
        // than 6.
        EXPECT_LT (apart, pixels / 100) << "scale " << scale;
        if (juce::exactlyEqual (scale, 1.0f))
        {
            EXPECT_LE (worst, 6);
        }
    }
}

// Row 67 is the rule: at three x positions it must be more than 20 darker than the rows above and
// below it. At x = 6 it must equal the background exactly.
TEST (EditorPaint, DrawsTheRuleUnderTheHeaderAndTheLogo)
{
    editortest::EditorRig rig;
    auto& editor = *rig.editor;
    const auto snapshot = uitest::render (editor);
    const auto background = BackgroundCache::render (1200, 760, 1.0f);

    for (const int x : { 12, 400, 1187 })
    {
        const auto rule = brightness (snapshot.getPixelAt (x, 67));
        EXPECT_LT (rule, brightness (snapshot.getPixelAt (x, 66)) - 20) << x;
        EXPECT_LT (rule, brightness (snapshot.getPixelAt (x, 68)) - 20) << x;
    }
    EXPECT_EQ (snapshot.getPixelAt (6, 67), background.getPixelAt (6, 67)) << "the rule keeps 12 px from the edges";

    // The logo tile, where the background alone is pale.
    const auto logo = EditorLayout::logo (editor.settingsButton.getBounds());
    // Counts pixels in a square as wide as the logo's height, from its left edge. More than half
    // must differ from the background by over 60.
    int changed = 0;
    for (int y = logo.getY(); y < logo.getBottom(); ++y)
        for (int x = logo.getX(); x < logo.getX() + logo.getHeight(); ++x)
            if (std::abs (brightness (snapshot.getPixelAt (x, y)) - brightness (background.getPixelAt (x, y))) > 60)
                ++changed;
    EXPECT_GT (changed, logo.getHeight() * logo.getHeight() / 2);

    // Repeats the contrast check on a snapshot painted at scale 2.
    const auto atTwo = uitest::render (editor, 2.0f);
    EXPECT_LT (brightness (atTwo.getPixelAt (800, 135)), brightness (atTwo.getPixelAt (800, 132)) - 20) << "the rule at scale 2";
}
