// What must hold of the window's pictures in the gallery.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
int brightness (juce::Colour c)
{
    return c.getRed() + c.getGreen() + c.getBlue();
}

struct Size
{
    int width, height;
    const char* name;
};

constexpr Size sizes[] = { { 1200, 760, "1200x760" }, { 900, 560, "900x560" } };
} // namespace

TEST (ShellGallery, TheWindowHasItsSizeAndTheRuleUnderItsHeader)
{
    for (const auto& size : sizes)
        for (const auto density : { 1, 2 })
        {
            const auto image = load ("window-plain-" + juce::String (size.name), density);
            ASSERT_TRUE (image.isValid()) << size.name;
            EXPECT_EQ (image.getWidth(), size.width * density);
            EXPECT_EQ (image.getHeight(), size.height * density);
            EXPECT_LT (brightness (at (image, size.width / 2, 67, density)), brightness (at (image, size.width / 2, 63, density)) - 20) << size.name;
        }
}

TEST (ShellGallery, DialogsSitInTheMiddleWithTheirAcceptButtons)
{
    for (const auto& size : sizes)
        for (const auto density : { 1, 2 })
        {
            // The accept button: the right end of the dialog's button row.
            const auto x = (size.width - 440) / 2 + 440 - 60 - 20;
            const auto y = (size.height - 236) / 2 + 236 - 60 - 14;
            const auto reset = at (load ("window-reset-dialog-" + juce::String (size.name), density), x, y, density);
            EXPECT_GT (reset.getRed(), reset.getGreen() + 60) << "Reset is red at " << size.name;
            const auto link = at (load ("window-link-prompt-" + juce::String (size.name), density), x, y, density);
            EXPECT_LT (brightness (link), 200) << "the Link prompt's accept is the dark button at " << size.name;
        }
}

TEST (ShellGallery, TheWarningIsWrittenInTheStatusLine)
{
    for (const auto density : { 1, 2 })
    {
        const auto warned = load ("window-instance-warning-1200x760", density);
        const auto plain = load ("window-plain-1200x760", density);
        int ink = 0;
        for (int y = 17; y < 51; ++y)
            for (int x = 194; x < 284; ++x)
                if (brightness (at (warned, x, y, density)) < brightness (at (plain, x, y, density)) - 150)
                    ++ink;
        EXPECT_GT (ink, 30);
    }
}

//==============================================================================
namespace
{
/** Where a window of the size shows the 400 × 508 About panel: in its middle. */
juce::Point<int> aboutOrigin (const Size& size)
{
    return { (size.width - 400) / 2, (size.height - 508) / 2 };
}

/** The logical pixels of an area with ink (text, not the pale glass under it). */
std::vector<juce::Point<int>> inkIn (const juce::Image& image, juce::Rectangle<int> area, int density)
{
    std::vector<juce::Point<int>> ink;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (brightness (at (image, x, y, density)) < 450)
                ink.push_back ({ x, y });
    return ink;
}

bool isAccent (juce::Colour c)
{
    return c.getBlue() > c.getGreen() + 60;
}

/** Runs a check on the pictures of each window size at each density. */
template <typename Check>
void forEachPicture (Check&& check)
{
    for (const auto& size : sizes)
        for (const auto density : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (size.name) + " @" + juce::String (density) + "x");
            check (size, density);
        }
}
} // namespace

TEST (ShellGallery, TheAboutPanelShowsItsTileLinksAndSaveButtonAsCollectionAllows)
{
    forEachPicture (
        [] (const Size& size, int density)
        {
            const auto p = aboutOrigin (size);
            const auto on = load ("window-about-" + juce::String (size.name), density);
            const auto off = load ("window-about-diagnostics-off-" + juce::String (size.name), density);
            ASSERT_TRUE (on.isValid() && off.isValid());
            for (const auto* image : { &on, &off })
            {
                EXPECT_TRUE (isAccent (at (*image, p.x + 145, p.y + 74, density))) << "the logo tile";
                int accentInk = 0; // the three links in the accent colour
                for (int y = p.y + 176; y < p.y + 242; ++y)
                    for (int x = p.x + 64; x < p.x + 336; ++x)
                        accentInk += isAccent (at (*image, x, y, density)) && brightness (at (*image, x, y, density)) < 600 ? 1 : 0;
                EXPECT_GT (accentInk, 30);
                EXPECT_FALSE (inkIn (*image, { p.x + 64, p.y + 422, 272, 22 }, density).empty()) << "the notice";
                EXPECT_TRUE (inkIn (*image, { p.x + 64, p.y + 284, 272, 40 }, density).empty()) << "no status before a save";
            }

            // The save button's text is dark when it can save and greyed when collection is off.
            const juce::Rectangle<int> saveText { p.x + 144, p.y + 264, 160, 12 };
            const auto darkest = [&] (const juce::Image& image)
            {
                int d = 3 * 255;
                for (int y = saveText.getY(); y < saveText.getBottom(); ++y)
                    for (int x = saveText.getX(); x < saveText.getRight(); ++x)
                        d = juce::jmin (d, brightness (at (image, x, y, density)));
                return d;
            };
            EXPECT_LT (darkest (on), 250);
            EXPECT_GT (darkest (off), 350);
        });
}

TEST (ShellGallery, ASavedReportsPathIsShortenedToFitThePanel)
{
    forEachPicture (
        [] (const Size& size, int density)
        {
            const auto p = aboutOrigin (size);
            const auto saved = load ("window-about-saved-" + juce::String (size.name), density);
            ASSERT_TRUE (saved.isValid());
            // Two lines under the save button; ink anywhere across the panel's row is counted, so
            // a line running past the content width would show.
            const auto first = inkIn (saved, { p.x + 40, p.y + 284, 320, 18 }, density);
            const auto second = inkIn (saved, { p.x + 40, p.y + 302, 320, 20 }, density);
            ASSERT_FALSE (first.empty());
            ASSERT_FALSE (second.empty());
            for (const auto* line : { &first, &second })
                for (const auto& dot : *line)
                    ASSERT_TRUE (dot.x >= p.x + 64 && dot.x < p.x + 336) << "ink at " << dot.toString() << " beyond the content";
            const auto [left, right] = std::minmax_element (second.begin(), second.end(), [] (auto a, auto b)
                                                            { return a.x < b.x; });
            EXPECT_GT (right->x - left->x, 220) << "the path fills the row it was shortened to";
        });
}

TEST (ShellGallery, TheTourDimsAllButItsHolesAndPutsTheCardWhereTheRulePlacesIt)
{
    // Each step's holes and card at 1200 × 760, from the window's layout and the card's rule:
    // step 1 the tape (42, 110, 287, 227), card below it; step 6 Add loop and the two remove
    // buttons, three holes, card below their span; step 10 the Groups and MIDI mappings rows
    // (one hole: their outlines overlap) and Take a tour, card above them.
    const auto ink = juce::Colour (Palette::ink);
    const auto dimmed = [&] (juce::Colour under)
    { return under.interpolatedWith (ink, (float) 0x8c / 255.0f); };
    const auto near = [] (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    };
    const auto nextButtonOf = [] (juce::Point<int> card)
    { return card + juce::Point<int> (320, 162); }; // inside "Next", at the right of the card's button row

    for (const auto density : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (density) + "x");
        const auto plain = load ("window-plain-1200x760", density);
        const auto step1 = load ("window-tour-step-1-1200x760", density);
        const auto step6 = load ("window-tour-step-6-1200x760", density);
        const auto step10 = load ("window-tour-step-10-1200x760", density);
        ASSERT_TRUE (plain.isValid() && step1.isValid() && step6.isValid() && step10.isValid());

        const struct
        {
            const juce::Image& image;
            std::vector<juce::Point<int>> inHoles;
            std::vector<juce::Point<int>> dimmedAt;
            juce::Point<int> card;
        } steps[] = {
            { step1, { { 185, 220 }, { 150, 300 }, { 45, 115 } }, { { 800, 650 }, { 1000, 200 }, { 600, 400 }, { 100, 20 } }, { 12, 351 } },
            { step6, { { 1126, 34 }, { 1126, 20 }, { 78, 92 }, { 24, 92 } }, { { 51, 92 }, { 800, 650 }, { 300, 200 } }, { 398, 118 } },
        };
        for (const auto& step : steps)
        {
            for (const auto& point : step.inHoles)
                EXPECT_EQ (at (step.image, point.x, point.y, density), at (plain, point.x, point.y, density))
                    << "undimmed at " << point.toString();
            for (const auto& point : step.dimmedAt)
                EXPECT_TRUE (near (at (step.image, point.x, point.y, density), dimmed (at (plain, point.x, point.y, density)), 3))
                    << "dimmed by ink at 0x8c at " << point.toString();
            const auto next = nextButtonOf (step.card);
            EXPECT_LT (brightness (at (step.image, next.x, next.y, density)), 200) << "the card's Next at " << next.toString();
        }
        // The hole's outline: the tape's grown by 6 px, stroked in the light accent.
        EXPECT_EQ (at (step1, 185, 104, density), juce::Colour (Palette::accentLight));

        // Step 10 opens the settings panel, so it is judged against itself: the rows are clear,
        // the gap between them too (one merged hole), the panel below them dimmed.
        const auto clear = brightness (at (step10, 200, 425, density));
        EXPECT_GT (brightness (at (step10, 200, 443, density)), clear - 40) << "no dim between the merged rows";
        EXPECT_LT (brightness (at (step10, 200, 520, density)), clear - 150);
        EXPECT_GT (brightness (at (step10, 310, 600, density)), brightness (at (step10, 290, 607, density)) + 150)
            << "Take a tour's hole is clear, beside it is dimmed";
        const auto next = nextButtonOf ({ 32, 200 });
        EXPECT_LT (brightness (at (step10, next.x, next.y, density)), 200) << "the card above the rows";
    }
}

TEST (ShellGallery, TheClosingDialogStrikesThroughStartButNotLooping)
{
    forEachPicture (
        [] (const Size& size, int density)
        {
            const auto text = juce::Colour (Palette::textMuted);
            const auto image = load ("window-tour-done-" + juce::String (size.name), density);
            ASSERT_TRUE (image.isValid());
            // The dialog's message starts 60 px into its glass; "start" and "looping" lie at
            // these spans of it, a little inside their letters' boxes.
            const auto dx = (size.width - 440) / 2, dy = (size.height - 236) / 2;
            const juce::Range<int> start { (dx + 158) * density, (dx + 182) * density };
            const juce::Range<int> looping { (dx + 188) * density, (dx + 230) * density };

            // The strike: a row through the middle of the letters where all of "start", the
            // gaps between its letters included, has the text's colour.
            int strikeRow = -1;
            for (int y = (dy + 93) * density; y < (dy + 106) * density && strikeRow < 0; ++y)
            {
                bool whole = true;
                for (int x = start.getStart(); x < start.getEnd() && whole; ++x)
                    whole = image.getPixelAt (x, y).getARGB() == text.getARGB();
                if (whole)
                    strikeRow = y;
            }
            ASSERT_GE (strikeRow, 0) << "no line through start";
            int gaps = 0;
            for (int x = looping.getStart(); x < looping.getEnd(); ++x)
                gaps += brightness (image.getPixelAt (x, strikeRow)) > 600 ? 1 : 0;
            EXPECT_GT (gaps, 2 * density) << "looping is not struck through";
        });
}
