/*
 * Tests the panel animation and the cached snapshot it draws from, plus two panel drawing helpers.
 * CountingPanel's paint count tells a fresh paint of the panel apart from a draw of its
 * SettledImage snapshot. OnScreen puts a window on the desktop because PanelAnimation does not
 * start on a component that is not showing, and PanelAnimationOnScreen skips when there is no
 * display. Steps are driven by tickAt at fixed offsets from getStartMs, so each expectation is an
 * exact point on the curve. expectSettled is the state a panel must be in once an animation ends
 * or is replaced.
 */
#include "ui/look/PanelAnimation.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/PanelDrawing.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** A panel that counts how often it is painted. */
class CountingPanel final : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        // Counted before anything is drawn, so every call to paint shows in paints, including one
        // made to fill a snapshot.
        ++paints;
        g.fillAll (juce::Colours::rebeccapurple);
    }
    // Read by the tests to tell a repaint from a redraw of the cached snapshot, which leaves it
    // unchanged.
    int paints = 0;
};

/** A window on the (virtual) display holding one panel. */
class OnScreen
{
public:
    // The window goes on the desktop so the panel is showing; the panel's centre in window
    // coordinates, (200, 125), is the pivot the tests use.
    OnScreen()
    {
        window.setBounds (0, 0, 400, 300);
        window.addToDesktop (0);
        window.setVisible (true);
        panel.setBounds (100, 50, 200, 150);
        window.addAndMakeVisible (panel);
    }

    ~OnScreen()
    {
        // Removes the peer made in the constructor before the window is destroyed.
        window.removeFromDesktop();
    }

    juce::Component window;
    CountingPanel panel;
};

// The state a panel must be left in when no animation holds it: no transform, full opacity and no
// cached image attached.
void expectSettled (const juce::Component& panel)
{
    EXPECT_TRUE (panel.getTransform().isIdentity());
    EXPECT_FLOAT_EQ (panel.getAlpha(), 1.0f);
    EXPECT_EQ (panel.getCachedComponentImage(), nullptr);
}
} // namespace

//==============================================================================
struct DensityCase
{
    // physicalScale is the scale of the painting context and transformScale the panel's own
    // transform scale; expected is their ratio rounded up to a multiple of 0.25.
    float physicalScale, transformScale, expected;
};

class SettledImageDensity : public testing::TestWithParam<DensityCase>
{
};

TEST_P (SettledImageDensity, IsTheDisplaysDensityRoundedUpToAQuarter)
{
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ (SettledImage::densityFor (c.physicalScale, c.transformScale), c.expected);
}

// Examples: 1.3 rounds up to 1.5 and 2.6 to 2.75; 0.12 / 0.12 gives 1, so a shrunken panel still
// gets the display's density; 0.3 / 0.2 gives 1.5.
INSTANTIATE_TEST_SUITE_P (Densities, SettledImageDensity,
                          testing::Values (DensityCase { 1.0f, 1.0f, 1.0f }, DensityCase { 1.5f, 1.0f, 1.5f },
                                           DensityCase { 1.3f, 1.0f, 1.5f }, DensityCase { 2.0f, 1.0f, 2.0f },
                                           DensityCase { 2.6f, 1.0f, 2.75f },
                                           DensityCase { 0.12f, 0.12f, 1.0f }, // display 1, panel scaled to 0.12
                                           DensityCase { 0.3f, 0.2f, 1.5f }),
                          [] (const auto& testCase)
                          { return "scale" + zarn::test::numberName (testCase.param.physicalScale) + "_transform" + zarn::test::numberName (testCase.param.transformScale); });

TEST (SettledImageTest, SurvivesTransformChangesAndRepaintsWhatTheOwnerInvalidates)
{
    CountingPanel owner;
    owner.setSize (40, 30);
    // The snapshot is made by calling the owner's paint, which the owner's counter records.
    SettledImage image (owner);

    const auto paintAt = [&] (float scale)
    { (void) uitest::paintImage (
          40, 30, [&] (juce::Graphics& g)
          { image.paint (g); },
          scale); };

    // A context at scale 1.5 makes a 60 × 45 snapshot of the 40 × 30 owner and paints it once.
    paintAt (1.5f);
    EXPECT_EQ (owner.paints, 1);
    EXPECT_FLOAT_EQ (image.getImageScale(), 1.5f);
    EXPECT_EQ (image.getSnapshot().getBounds(), juce::Rectangle<int> (0, 0, 60, 45));
    const auto pixels = image.getSnapshot().getPixelData();

    // The animation scales the owner: the context's scale shrinks with it, the density does not.
    image.transforming = true;
    owner.setTransform (juce::AffineTransform::scale (0.5f));
    // With transforming set around the transform change, this invalidation keeps the snapshot: the
    // next paint reuses the same pixel data.
    EXPECT_TRUE (image.invalidateAll());
    image.transforming = false;
    // The scale 0.75 divided by the owner's scale 0.5 is again density 1.5, so no new paint is
    // needed and paints stays 1.
    paintAt (0.75f);
    EXPECT_EQ (owner.paints, 1);
    EXPECT_EQ (image.getSnapshot().getPixelData(), pixels);

    // The owner's own change is painted again.
    EXPECT_TRUE (image.invalidate ({ 0, 0, 10, 10 }));
    // A region invalidated while transforming is not set forces a fresh paint of the owner.
    paintAt (0.75f);
    EXPECT_EQ (owner.paints, 2);

    // Releasing resources drops the snapshot entirely.
    image.releaseResources();
    EXPECT_FALSE (image.getSnapshot().isValid());
}

TEST (PanelAnimationTest, AComponentNotOnScreenIsLeftAsItIs)
{
    CountingPanel panel;
    panel.setBounds (10, 10, 200, 150);
    PanelAnimation animation;
    // The panel is never shown, so start leaves no transform, alpha or cached image behind, and
    // stop afterwards does nothing harmful.
    animation.start (panel, 0.12f, { 110.0f, 85.0f }, {});
    EXPECT_FALSE (animation.isRunning());
    expectSettled (panel);
    animation.stop();
}

class PanelAnimationOnScreen : public testing::Test
{
protected:
    void SetUp() override
    {
        // Skips rather than fails where there is no display.
        if (! uitest::haveDisplay())
            GTEST_SKIP() << "needs a display (the test script provides Xvfb)";
        screen = std::make_unique<OnScreen>();
    }

    std::unique_ptr<OnScreen> screen;
    PanelAnimation animation;
};

TEST_F (PanelAnimationOnScreen, GrowsAndFadesInAboutThePivotOverTwoHundredTwentyMilliseconds)
{
    auto& panel = screen->panel;
    const juce::Point<float> pivot { 200.0f, 125.0f };
    // Scale 0.12 about the panel's centre with no slide offset; start attaches a SettledImage as
    // the panel's cached image.
    animation.start (panel, 0.12f, pivot, {});
    ASSERT_TRUE (animation.isRunning());
    ASSERT_NE (dynamic_cast<SettledImage*> (panel.getCachedComponentImage()), nullptr);

    // A cubic ease-out over 220 ms, e = 1 - (1 - t/220)³: at 55 ms, t/220 is 0.25 and e is
    // 0.578125, so the scale is 0.12 + 0.88 × e ≈ 0.629 and alpha is e on 255 levels, 147/255; at
    // 200 ms, 1 - t/220 is 1/11, and its cube is 0.00075.
    const struct
    {
        double atMs;
        float scale;
        float alpha;
    } steps[] = {
        { 0.0, 0.12f, 0.0f },
        { 55.0, 0.12f + 0.88f * 0.578125f, 147.0f / 255.0f }, // e = 1 - 0.75³
        { 110.0, 0.12f + 0.88f * 0.875f, 223.0f / 255.0f },
        { 200.0, 0.12f + 0.88f * (1.0f - 0.0007513148f), 255.0f / 255.0f },
    };
    for (const auto& step : steps)
    {
        // Exact offsets from the start time keep the results independent of the clock.
        animation.tickAt (animation.getStartMs() + step.atMs);
        const auto transform = panel.getTransform();
        EXPECT_NEAR (transform.mat00, step.scale, 1.0e-5) << step.atMs;
        EXPECT_NEAR (transform.mat11, step.scale, 1.0e-5) << step.atMs;
        // Scaling about the pivot shifts the origin by pivot × (1 - scale), which keeps the pivot
        // in place.
        EXPECT_NEAR (transform.mat02, pivot.x * (1.0f - step.scale), 1.0e-3) << step.atMs;
        EXPECT_NEAR (transform.mat12, pivot.y * (1.0f - step.scale), 1.0e-3) << step.atMs;
        // The expected alphas are whole 1/255 steps, so the tolerance is half a step.
        EXPECT_NEAR (panel.getAlpha(), step.alpha, 0.5f / 255.0f) << step.atMs;
        EXPECT_NE (panel.getCachedComponentImage(), nullptr);
    }

    // At the full 220 ms the animation ends and hands the panel back settled.
    animation.tickAt (animation.getStartMs() + 220.0);
    EXPECT_FALSE (animation.isRunning());
    expectSettled (panel);
}

TEST_F (PanelAnimationOnScreen, SlidesInFromItsOffsetAtFullScale)
{
    auto& panel = screen->panel;
    // At scale 1 with an offset of -40 in y, the panel slides into place without growing.
    animation.start (panel, 1.0f, {}, { 0.0f, -40.0f });
    animation.tickAt (animation.getStartMs() + 110.0);
    const auto transform = panel.getTransform();
    EXPECT_FLOAT_EQ (transform.mat00, 1.0f);
    EXPECT_NEAR (transform.mat02, 0.0f, 1.0e-5);
    // At 110 ms e is 0.875, so the offset still applied is -40 × (1 - 0.875) = -5.
    EXPECT_NEAR (transform.mat12, -40.0f * 0.125f, 1.0e-4);
}

TEST_F (PanelAnimationOnScreen, StartingAgainStopsTheFirstAnimation)
{
    CountingPanel other;
    other.setBounds (10, 10, 50, 50);
    screen->window.addAndMakeVisible (other);

    animation.start (screen->panel, 0.12f, { 200.0f, 125.0f }, {});
    animation.tickAt (animation.getStartMs() + 50.0);
    // Starting on another panel first settles the panel that the first animation held partway
    // through.
    animation.start (other, 0.5f, { 35.0f, 35.0f }, {});

    expectSettled (screen->panel);
    EXPECT_NE (other.getCachedComponentImage(), nullptr);
    animation.stop();
    expectSettled (other);
}

TEST_F (PanelAnimationOnScreen, APanelDeletedMidAnimationIsForgotten)
{
    auto doomed = std::make_unique<CountingPanel>();
    doomed->setBounds (20, 20, 100, 100);
    screen->window.addAndMakeVisible (*doomed);
    animation.start (*doomed, 0.12f, { 70.0f, 70.0f }, {});
    // The panel is deleted while animated; the next tick must find it gone and end the animation,
    // and a later stop changes nothing.
    doomed.reset();

    animation.tickAt (animation.getStartMs() + 100.0);
    EXPECT_FALSE (animation.isRunning());
    animation.stop();
    EXPECT_FALSE (animation.isRunning());
}

TEST_F (PanelAnimationOnScreen, EachStepDrawsTheSnapshotWithoutRepaintingThePanel)
{
    auto& panel = screen->panel;
    animation.start (panel, 0.12f, { 200.0f, 125.0f }, {});
    auto* settled = dynamic_cast<SettledImage*> (panel.getCachedComponentImage());
    ASSERT_NE (settled, nullptr);

    const auto paintWindow = [&]
    { (void) uitest::render (screen->window); };
    // The first frame may paint the panel to fill the snapshot; the frames after it must not.
    paintWindow();
    const auto paintsAfterFirstFrame = panel.paints;
    EXPECT_GE (paintsAfterFirstFrame, 1);

    // Each tick changes only the transform and the alpha, so rendering the window draws the cached
    // snapshot and the paint count stays the same.
    for (const auto atMs : { 30.0, 60.0, 90.0, 120.0 })
    {
        animation.tickAt (animation.getStartMs() + atMs);
        paintWindow();
    }
    EXPECT_EQ (panel.paints, paintsAfterFirstFrame);
}

//==============================================================================
class PanelDrawing : public uitest::WithLook
{
};

TEST_F (PanelDrawing, ASectionHeadingIsFollowedByARuleToTheRowsEnd)
{
    // The rule runs at mid-height of this 20 px row and starts 10 px after the text's width
    // rounded up.
    const juce::Rectangle<int> row { 0, 0, 300, 20 };
    const auto image = uitest::paintImage (300, 20, [&] (juce::Graphics& g)
                                           { drawSectionHeading (g, "Groups", row); });
    const auto textWidth = juce::GlyphArrangement::getStringWidth (juce::Font (sectionHeadingFont()), "Groups");
    ASSERT_GT (textWidth, 10.0f);

    const auto ruleY = 10;
    const auto ruleStart = (int) std::ceil (textWidth) + 10;
    for (int x = ruleStart + 1; x < 300; ++x)
        ASSERT_GT (image.getPixelAt (x, ruleY).getAlpha(), 0) << x;
    for (int x = (int) std::ceil (textWidth) + 2; x < ruleStart - 1; ++x)
        EXPECT_EQ (image.getPixelAt (x, ruleY).getAlpha(), 0) << "the gap after the text, " << x;
    // The row two pixels above the rule stays empty at x 250.
    EXPECT_EQ (image.getPixelAt (250, ruleY - 2).getAlpha(), 0) << "a one-pixel rule";
}

TEST_F (PanelDrawing, TheLogoTileShowsTheLogoTheWordAndTheCaption)
{
    // The embedded logo is a 256 × 256 image.
    ASSERT_TRUE (embeddedLogo().isValid());
    EXPECT_EQ (embeddedLogo().getBounds(), juce::Rectangle<int> (0, 0, 256, 256));

    const auto bare = uitest::paintImage (300, 36, [] (juce::Graphics& g)
                                          { drawLogoTile (g, { 0, 0, 300, 36 }, {}); });
    // In the 36 px row the tile is a rounded square at the left: its centre is opaque and its
    // corner clear; the word starts at least 10 px after x 36 and ends by x 126, where the
    // caption's area begins.
    EXPECT_EQ (bare.getPixelAt (18, 18).getAlpha(), 255) << "the tile";
    EXPECT_EQ (bare.getPixelAt (0, 0).getAlpha(), 0) << "its rounded corner";
    const auto word = uitest::paintedBounds (bare.getClippedImage ({ 36, 0, 264, 36 }));
    EXPECT_GE (word.getX(), 10) << "a gap after the tile";
    EXPECT_LE (word.getRight(), 90) << "the word stays in its 80 px";
    EXPECT_FALSE (word.isEmpty());

    const auto captioned = uitest::paintImage (300, 36, [] (juce::Graphics& g)
                                               { drawLogoTile (g, { 0, 0, 300, 36 }, "Looper"); });
    // Only the captioned drawing paints past x 126, so that area belongs to the caption alone.
    EXPECT_FALSE (uitest::paintedBounds (captioned.getClippedImage ({ 126, 0, 174, 36 })).isEmpty());
    EXPECT_TRUE (uitest::paintedBounds (bare.getClippedImage ({ 126, 0, 174, 36 })).isEmpty());
}
