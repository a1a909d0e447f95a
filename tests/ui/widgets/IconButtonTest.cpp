/*
 * Checks how the shared button widgets and the status bar look and react. The first group drives
 * an IconButton and a DisplayButton through the same state and compares the colour each picks. The
 * drawing group renders buttons off screen with uitest::render and measures the painted pixels
 * with uitest::paintedBounds. The last group checks that a StatusBar takes the mouse only while it
 * has a tooltip, and that it draws its dot and text or nothing.
 */
#include "ui/widgets/IconButton.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/look/Palette.h"
#include "ui/widgets/DisplayButton.h"
#include "ui/widgets/StatusBar.h"

#include <gtest/gtest.h>

using uitest::WithLook;

namespace
{
// A new button for every call, so no icon, size or badge carries over from one render to the next.
juce::Image renderIcon (int icon, int size = 36)
{
    IconButton button ("icon");
    button.icon = icon;
    button.setSize (size, size);
    return uitest::render (button);
}
} // namespace

//==============================================================================
struct ButtonColourCase
{
    // enabled and parentEnabled become component enablement, toggled becomes the toggle state, and
    // highlighted and down go straight to colourFor.
    bool enabled, parentEnabled, toggled, highlighted, down;
    // Expected ARGB values, one for the icon button and one for the display button.
    juce::uint32 iconColour, displayColour;
};

class ButtonColours : public testing::TestWithParam<ButtonColourCase>
{
};

TEST_P (ButtonColours, FollowStateInThisOrder)
{
    const auto& c = GetParam();
    juce::Component parent;
    IconButton icon ("icon");
    DisplayButton display ("×2");
    // Both buttons go through the same loop, so every difference between the two expectations
    // comes from the button type alone.
    for (juce::Button* button : { (juce::Button*) &icon, (juce::Button*) &display })
    {
        // Added without being made visible: colourFor is only asked about enablement and toggle
        // state, not drawn.
        parent.addChildComponent (button);
        button->setEnabled (c.enabled);
        button->setToggleState (c.toggled, juce::dontSendNotification);
    }
    // The parent is disabled after the children are enabled. A JUCE component counts as disabled
    // when its parent is, so the last case checks that an enabled child still fades.
    parent.setEnabled (c.parentEnabled);

    EXPECT_EQ (IconButton::colourFor (icon, c.highlighted, c.down).getARGB(), c.iconColour);
    EXPECT_EQ (DisplayButton::colourFor (display, c.highlighted, c.down).getARGB(), c.displayColour);
}

// The rows follow priority. Down beats highlighted, toggled only changes the icon colour, and any
// disabled state wins with alpha 0x59 over the idle colour. The naming lambda gives the fifth row
// "disabled_toggled_highlighted_down".
INSTANTIATE_TEST_SUITE_P (
    States, ButtonColours,
    testing::Values (
        ButtonColourCase { true, true, false, false, false, 0xff574e4f, 0xffa787aa }, // idle: ink, mauve
        ButtonColourCase { true, true, false, true, false, 0xffb68bec, 0xffb68bec },  // under the mouse
        ButtonColourCase { true, true, false, true, true, 0xff9b5de5, 0xff9b5de5 },   // pressed
        ButtonColourCase { true, true, true, false, false, 0xff9b5de5, 0xffa787aa },  // toggled: only the icon shows it
        ButtonColourCase { false, true, true, true, true, 0x59574e4f, 0x59a787aa },   // disabled beats everything
        ButtonColourCase { true, false, false, true, false, 0x59574e4f, 0x59a787aa }),
    [] (const auto& testCase)
    { return std::string (testCase.param.enabled ? "enabled" : "disabled") + (testCase.param.parentEnabled ? "" : "_parentDisabled") + (testCase.param.toggled ? "_toggled" : "") + (testCase.param.highlighted ? "_highlighted" : "") + (testCase.param.down ? "_down" : ""); }); // a disabled parent too

//==============================================================================
TEST (IconButtonDrawing, ThePlayTriangleOfA36PixelButtonSpansAboutEighteenPixels)
{
    // s = 0.32 × 36 = 11.52; the triangle runs from -0.8 s to +0.8 s about y = 18, that is
    // 8.78 to 27.22, and from -0.55 s to +0.85 s about x = 18.
    const auto bounds = uitest::paintedBounds (renderIcon ((int) Icon::play));
    EXPECT_EQ (bounds.getY(), 8);
    EXPECT_EQ (bounds.getBottom(), 28);
    // Across, s = 11.52 gives 18 − 6.34 = 11.66 and 18 + 9.79 = 27.79. The pixels touched run from
    // column 11 to column 27, so the exclusive right edge is 28. The same reasoning gives rows 8
    // to 28.
    EXPECT_EQ (bounds.getX(), 11);
    EXPECT_EQ (bounds.getRight(), 28);
}

TEST (IconButtonDrawing, EveryIconDrawsInsideTheButtonAndUnknownNumbersDrawNothing)
{
    const juce::Rectangle<int> button { 0, 0, 36, 36 };
    // Numbers 0 to 11 are the icons with drawings; reduced (2) requires a 2 px empty margin inside
    // the 36 px button.
    for (int icon = 0; icon < 12; ++icon)
    {
        const auto bounds = uitest::paintedBounds (renderIcon (icon));
        EXPECT_FALSE (bounds.isEmpty()) << icon;
        EXPECT_TRUE (button.reduced (2).contains (bounds)) << icon;
    }
    // Below zero, just past the last icon and far out of range: each must leave the image empty.
    for (const auto icon : { -1, 12, 40 })
        EXPECT_TRUE (uitest::paintedBounds (renderIcon (icon)).isEmpty()) << icon;
}

TEST (IconButtonDrawing, IconShapesKeepTheirProportions)
{
    // The stop square is 1.3 s wide; the gear leaves its centre open; the minimise bar sits low.
    const auto stop = uitest::paintedBounds (renderIcon ((int) Icon::stop, 50), 128);
    // 0.32 × 50 × 1.3 = 20.8 px, so a width of 19.3 to 22.3 passes.
    EXPECT_NEAR (stop.getWidth(), 0.32 * 50 * 1.3, 1.5);
    EXPECT_EQ (stop.getWidth(), stop.getHeight());

    const auto gear = renderIcon ((int) Icon::settings, 50);
    EXPECT_EQ (gear.getPixelAt (25, 25).getAlpha(), 0) << "the hole";
    // 9 px above the centre is inside the gear's solid ring.
    EXPECT_EQ (gear.getPixelAt (25, 25 - 9).getAlpha(), 255) << "the disc around it";

    const auto minimise = uitest::paintedBounds (renderIcon ((int) Icon::minimise, 50));
    EXPECT_GT (minimise.getY(), 25);

    // The pencil's tip points down and to the left: more of it lies lower left than upper left.
    const auto pencil = renderIcon ((int) Icon::rename, 50);
    EXPECT_GT (pencil.getPixelAt (19, 31).getAlpha(), 0);
    EXPECT_EQ (pencil.getPixelAt (19, 19).getAlpha(), 0);
}

TEST (IconButtonDrawing, ABadgeReplacesTheIconUntilItIsCleared)
{
    IconButton button ("Play/Stop");
    button.icon = (int) Icon::play;
    button.setSize (40, 40);
    const auto withIcon = uitest::render (button);

    button.badge = "3";
    button.caption = "Link";
    const auto withBadge = uitest::render (button);
    EXPECT_FALSE (uitest::samePixels (withBadge, withIcon));
    button.icon = 40; // no icon at all: the same picture, so the badge drew no icon
    // Both renders carry the badge, so identical pixels mean the icon number had no effect while
    // the badge was set.
    EXPECT_TRUE (uitest::samePixels (uitest::render (button), withBadge));
    button.icon = (int) Icon::play;
    // Rows 24 to 40 of a 40 px button are its lower 16 px, two fifths of the height.
    const auto caption = uitest::paintedBounds (withBadge.getClippedImage ({ 0, 24, 40, 16 }));
    EXPECT_FALSE (caption.isEmpty()) << "the caption sits in the lower two fifths";

    // Clearing the badge alone brings the play icon back, pixel for pixel, as it was before the
    // badge.
    button.badge.clear();
    EXPECT_TRUE (uitest::samePixels (uitest::render (button), withIcon));
}

TEST (IconButtonDrawing, ADisabledButtonInADisabledPanelIsFaded)
{
    juce::Component panel;
    IconButton button ("Stop");
    button.icon = (int) Icon::stop;
    button.setSize (40, 40);
    panel.addAndMakeVisible (button);
    panel.setEnabled (false);
    const auto centre = uitest::render (button).getPixelAt (20, 20);
    // Only the panel is disabled, yet the icon takes the same 0x59 alpha as the disabled rows of
    // the colour table.
    EXPECT_EQ (centre.getAlpha(), 0x59);
    EXPECT_NEAR (centre.getRed(), Palette::ink.getRed(), 2);
}

TEST_F (WithLook, ADisplayButtonIgnoresItsToggleState)
{
    DisplayButton button ("Sync");
    button.setSize (60, 24);
    const auto off = uitest::render (button);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (uitest::samePixels (uitest::render (button), off));
    // Without this check, two empty images would also pass the equality above.
    EXPECT_FALSE (uitest::paintedBounds (off).isEmpty());
}

//==============================================================================
TEST_F (WithLook, AStatusBarTakesTheMouseOnlyWithATooltip)
{
    StatusBar bar;
    bool self = true, children = true;
    // Both flags start true, so reading false proves the bar itself set them.
    bar.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);

    bar.setText ("Link: 3 peers", "Tempo follows the Link session");
    bar.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (bar.getText(), juce::String ("Link: 3 peers"));
    EXPECT_EQ (bar.getTooltip(), juce::String ("Tempo follows the Link session"));

    // An empty tooltip turns mouse handling off again, even though the text stays.
    bar.setText ("Link: 3 peers", {});
    bar.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
}

TEST_F (WithLook, AStatusBarDrawsItsDotAndTextOrNothing)
{
    StatusBar bar;
    bar.setSize (200, 20);
    EXPECT_TRUE (uitest::paintedBounds (uitest::render (bar)).isEmpty());

    bar.setText ("Ready", {});
    const auto image = uitest::render (bar);
    EXPECT_EQ (image.getPixelAt (3, 10).getARGB(), Palette::ink.getARGB()) << "the dot";
    EXPECT_FALSE (uitest::paintedBounds (image.getClippedImage ({ 13, 0, 187, 20 })).isEmpty()) << "the text after it";

    // Narrower than the dot: still drawn, shifted left by half the shortfall.
    bar.setSize (4, 20);
    const auto narrow = uitest::paintedBounds (uitest::render (bar));
    // The image is 4 px wide, so the measured extent is clipped to 0 to 4 whatever the shift.
    EXPECT_EQ (narrow.getX(), 0);
    EXPECT_EQ (narrow.getRight(), 4);
    EXPECT_EQ (narrow.getY(), 6);
}
