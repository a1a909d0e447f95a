// What must hold in the gallery's pictures of the settings panel.

#include "ui/GalleryCheck.h"
#include "ui/look/Palette.h"

#include <gtest/gtest.h>

#include <cstdlib>

using gallerycheck::at;
using gallerycheck::load;

namespace
{
const char* const projectsStates[] = { "projects", "groups-empty", "groups-12", "group-editor", "group-editor-slider",
                                       "mappings-empty", "mappings", "mappings-search" };

// Logical points of the panel: the middle of each tab's accent bar, the middle of the dot of
// the first group row, and the left of the "+ New group" button in the empty list and in the
// full one (below twelve rows).
const juce::Point<int> projectsBar { 117, 82 };
const juce::Point<int> settingsBar { 239, 82 };
const juce::Point<int> connectionsBar { 362, 82 };
constexpr int dotX = 72, firstDotY = 152, rowPitch = 36;
const juce::Point<int> newGroupWhenEmpty { 180, 206 };
const juce::Point<int> newGroupWhenFull { 180, 590 };

juce::Image picture (const juce::String& state, int density)
{
    return load ("settings-panel-" + state, density);
}

/** Pixels in a logical band of a picture close to a colour (each channel within 24). */
int nearCount (const juce::Image& image, juce::Rectangle<int> band, juce::Colour colour, int density)
{
    const auto near = [] (juce::uint8 a, juce::uint8 b)
    { return std::abs ((int) a - (int) b) <= 24; };
    int n = 0;
    const auto pixels = band * density;
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += near (c.getRed(), colour.getRed()) && near (c.getGreen(), colour.getGreen()) && near (c.getBlue(), colour.getBlue()) ? 1 : 0;
        }
    return n;
}

/** Pixels in a logical band of a picture darker than the given brightness. */
int darkCount (const juce::Image& image, juce::Rectangle<int> band, int density, float below = 0.5f)
{
    int n = 0;
    const auto pixels = band * density;
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            n += image.getPixelAt (x, y).getBrightness() < below ? 1 : 0;
    return n;
}
} // namespace

TEST (SettingsPanelGallery, EachTabHasItsHeightAndItsAccentBar)
{
    for (const auto density : { 1, 2 })
    {
        for (const auto* state : projectsStates)
        {
            const auto image = picture (state, density);
            ASSERT_TRUE (image.isValid()) << state;
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (480, 660) * density) << state;
            EXPECT_EQ (at (image, projectsBar.x, projectsBar.y, density).getARGB(), Palette::accent.getARGB()) << state << " @" << density;
            EXPECT_NE (at (image, settingsBar.x, settingsBar.y, density).getARGB(), Palette::accent.getARGB()) << state << " @" << density;
        }
        const auto settings = picture ("settings", density);
        ASSERT_TRUE (settings.isValid());
        EXPECT_EQ (settings.getBounds(), juce::Rectangle<int> (480, 760) * density);
        EXPECT_EQ (at (settings, settingsBar.x, settingsBar.y, density).getARGB(), Palette::accent.getARGB());
        EXPECT_NE (at (settings, projectsBar.x, projectsBar.y, density).getARGB(), Palette::accent.getARGB());

        for (const auto* state : { "connections-off", "connections-port-in-use", "connections-listening" })
        {
            const auto connections = picture (state, density);
            ASSERT_TRUE (connections.isValid()) << state;
            EXPECT_EQ (connections.getBounds(), juce::Rectangle<int> (480, 760) * density) << state;
            EXPECT_EQ (at (connections, connectionsBar.x, connectionsBar.y, density).getARGB(), Palette::accent.getARGB()) << state;
            EXPECT_NE (at (connections, settingsBar.x, settingsBar.y, density).getARGB(), Palette::accent.getARGB()) << state;
        }
    }
}

TEST (SettingsPanelGallery, TwelveGroupsShowTheirColoursInOrderAndNoNewGroupButton)
{
    for (const auto density : { 1, 2 })
    {
        const auto empty = picture ("groups-empty", density);
        EXPECT_NE (at (empty, dotX, firstDotY, density).getARGB(), tapePalette[0]) << "no rows";
        EXPECT_EQ (at (empty, newGroupWhenEmpty.x, newGroupWhenEmpty.y, density).getARGB(), Palette::buttonDark.getARGB()) << "the button, enabled";

        const auto full = picture ("groups-12", density);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (at (full, dotX, firstDotY + i * rowPitch, density).getARGB(), tapePalette[(size_t) i]) << "row " << i << " @" << density;
        const auto dimmed = at (full, newGroupWhenFull.x, newGroupWhenFull.y, density);
        EXPECT_NE (dimmed.getARGB(), Palette::buttonDark.getARGB()) << "the button, disabled";
        EXPECT_GT (dimmed.getBrightness(), Palette::buttonDark.getBrightness() + 0.2f);
    }
}

TEST (SettingsPanelGallery, TheGroupEditorShowsTheThresholdSliderOnlyWithTheOverride)
{
    // The row below the override toggle: the slider's accent line with the override, the action
    // buttons without it.
    const juce::Rectangle<int> sliderRow { 132, 454, 292, 28 };
    for (const auto density : { 1, 2 })
    {
        EXPECT_EQ (nearCount (picture ("group-editor", density), sliderRow, Palette::accent, density), 0);
        EXPECT_GT (nearCount (picture ("group-editor-slider", density), sliderRow, Palette::accent, density), 20 * density);
    }
}

TEST (SettingsPanelGallery, TheMappingListShowsItsRowsAndItsSearchFieldFromSixteenBindings)
{
    // The remove cross of the first row, the search field's light band above the list, and the
    // list's scroll thumb at its right edge.
    const juce::Rectangle<int> firstRemove { 357, 152, 16, 10 }; // below the empty list's note
    const juce::Rectangle<int> searchField { 100, 140, 200, 16 };
    const juce::Rectangle<int> scrollThumb { 416, 200, 8, 200 };
    for (const auto density : { 1, 2 })
    {
        EXPECT_EQ (darkCount (picture ("mappings-empty", density), firstRemove, density), 0) << "no rows";
        EXPECT_GT (darkCount (picture ("mappings", density), firstRemove, density), 10 * density) << "a row's remove button";

        const auto shaded = [&] (const char* state)
        { return 400 * density * density - nearCount (picture (state, density), searchField, juce::Colours::white, density); };
        EXPECT_GT (shaded ("mappings"), 0) << "no search field for three bindings";
        EXPECT_LT (shaded ("mappings-search"), shaded ("mappings")) << "the search field for sixteen";
        EXPECT_EQ (darkCount (picture ("mappings", density), scrollThumb, density, 0.75f), 0);
        EXPECT_GT (darkCount (picture ("mappings-search", density), scrollThumb, density, 0.75f), 0) << "sixteen rows scroll";
    }
}
