#include "ui/look/GlassPanel.h"
#include "core/DiagnosticTrace.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** A window background with something to see, and a coloured tile standing for a tape view. */
class Backdrop final : public juce::Component
{
public:
    Backdrop()
    {
        tile.setBounds (150, 120, 120, 90);
        addAndMakeVisible (tile);
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white, 0.0f, juce::Colours::darkgrey, (float) getHeight()));
        g.fillAll();
        g.setColour (juce::Colours::black);
        for (int x = 0; x < getWidth(); x += 16)
            g.fillRect (x, 0, 2, getHeight());
    }

    struct Tile final : public juce::Component
    {
        juce::Colour colour { 0xff9b5de5 };
        std::function<void()> onPaint;
        void paint (juce::Graphics& g) override
        {
            if (onPaint)
                onPaint();
            g.fillAll (colour);
        }
    };

    Tile tile;
};

/** A panel that counts its refresh calls. */
class CountingPanel final : public GlassPanel
{
public:
    void refresh() override { ++refreshes; }
    int refreshes = 0;
};
} // namespace

//==============================================================================
struct HitCase
{
    int width, height, x, y;
    bool hits;
};

class GlassPanelHits : public testing::TestWithParam<HitCase>
{
};

TEST_P (GlassPanelHits, OnlyTheInnerAreaTakesClicks)
{
    const auto& c = GetParam();
    GlassPanel panel;
    panel.setSize (c.width, c.height);
    EXPECT_EQ (panel.hitTest (c.x, c.y), c.hits);
}

INSTANTIATE_TEST_SUITE_P (Points, GlassPanelHits,
                          testing::Values (HitCase { 400, 300, 39, 100, false }, HitCase { 400, 300, 40, 100, true },
                                           HitCase { 400, 300, 359, 100, true }, HitCase { 400, 300, 360, 100, false },
                                           HitCase { 400, 300, 200, 39, false }, HitCase { 400, 300, 200, 259, true },
                                           HitCase { 400, 300, 200, 260, false }, HitCase { 80, 500, 40, 250, false },
                                           HitCase { 81, 500, 40, 250, true }),
                          [] (const auto& testCase)
                          { return "at" + std::to_string (testCase.param.x) + "_" + std::to_string (testCase.param.y) + "_in" + std::to_string (testCase.param.width) + "x" + std::to_string (testCase.param.height); });

//==============================================================================
class GlassPanelBackdrop : public uitest::WithLook
{
protected:
    void SetUp() override
    {
        backdrop.setSize (600, 450);
        backdrop.addChildComponent (panel);
        panel.setBounds (100, 80, 340, 260);
    }

    /** Gives a panel a clock that moves only when the test moves `now`. */
    void useSteppedClock (GlassPanel& glass)
    {
        glass.setClock ([this]
                        { return now; });
    }

    Backdrop backdrop;
    CountingPanel panel;
    double now = 10000.0;
};

TEST_F (GlassPanelBackdrop, CapturesNothingWhileHiddenOrTooSmall)
{
    panel.updateBackdrop();
    EXPECT_FALSE (panel.getBackdrop().isValid()) << "hidden";

    panel.setBounds (100, 80, 80, 500);
    panel.setVisible (true);
    panel.updateBackdrop();
    EXPECT_FALSE (panel.getBackdrop().isValid()) << "no room inside the margin";
}

TEST_F (GlassPanelBackdrop, BecomingVisibleRefreshesAndCapturesBothLayers)
{
    panel.setVisible (true);
    EXPECT_EQ (panel.refreshes, 1);
    ASSERT_TRUE (panel.getBackdrop().isValid());
    EXPECT_EQ (panel.getBackdrop().getBounds(), juce::Rectangle<int> (0, 0, 260, 180));
    ASSERT_TRUE (panel.getSiblingLayer().isValid());
    EXPECT_EQ (panel.getSiblingLayer().getBounds(), juce::Rectangle<int> (0, 0, 65, 45));
    EXPECT_TRUE (panel.isTimerRunning());

    panel.setVisible (false);
    EXPECT_FALSE (panel.isTimerRunning());
}

TEST_F (GlassPanelBackdrop, MovingRecapturesTheBackgroundAndATileChangeOnlyTheSiblingLayer)
{
    panel.setVisible (true);
    const auto background = panel.getBackdrop().getPixelData();
    const auto siblings = panel.getSiblingLayer().getPixelData();

    // Nothing changed: neither layer is remade.
    panel.updateBackdrop();
    EXPECT_EQ (panel.getBackdrop().getPixelData(), background);
    EXPECT_EQ (panel.getSiblingLayer().getPixelData(), siblings);

    // A tape view behind the panel changed: only the quarter-size sibling layer is remade.
    backdrop.tile.colour = juce::Colour (0xff4fb07f);
    panel.updateBackdrop();
    EXPECT_EQ (panel.getBackdrop().getPixelData(), background);
    EXPECT_NE (panel.getSiblingLayer().getPixelData(), siblings);

    // One pixel to the right: the background is captured again (and the siblings with it).
    const auto siblingsBeforeMove = panel.getSiblingLayer().getPixelData();
    panel.setTopLeftPosition (101, 80);
    EXPECT_NE (panel.getBackdrop().getPixelData(), background);
    EXPECT_NE (panel.getSiblingLayer().getPixelData(), siblingsBeforeMove);
}

TEST_F (GlassPanelBackdrop, SiblingsInFrontOrOutsideAreNotCaptured)
{
    panel.setVisible (true);
    const auto siblings = panel.getSiblingLayer().getPixelData();

    // A tile moved out of the inner area, then one in front of the panel: no change behind it.
    backdrop.tile.setBounds (0, 0, 50, 50);
    panel.updateBackdrop();
    const auto withoutTile = panel.getSiblingLayer().getPixelData();
    EXPECT_NE (withoutTile, siblings);

    Backdrop::Tile front;
    front.setBounds (200, 150, 50, 50);
    backdrop.addAndMakeVisible (front);
    panel.updateBackdrop();
    EXPECT_EQ (panel.getSiblingLayer().getPixelData(), withoutTile);
    backdrop.removeChildComponent (&front);
}

TEST_F (GlassPanelBackdrop, RefreshPausesWhileTheOpeningAnimationTransformsThePanel)
{
    panel.setVisible (true);
    const auto before = panel.refreshes;
    panel.timerCallback();
    EXPECT_EQ (panel.refreshes, before + 1);

    panel.setTransform (juce::AffineTransform::scale (0.5f));
    panel.timerCallback();
    EXPECT_EQ (panel.refreshes, before + 1);

    panel.setTransform ({});
    panel.timerCallback();
    EXPECT_EQ (panel.refreshes, before + 2);
}

TEST_F (GlassPanelBackdrop, TheShadowLiesOutsideTheInnerAreaAndTheGlassInside)
{
    panel.setVisible (true);
    const auto image = uitest::render (panel);
    const auto inner = panel.innerArea();

    // Below the inner area (the shadow falls 10 px lower) there is shadow; the margin's far
    // corners stay clear.
    const auto belowAlpha = image.getPixelAt (inner.getCentreX(), inner.getBottom() + 8).getAlpha();
    const auto aboveAlpha = image.getPixelAt (inner.getCentreX(), inner.getY() - 8).getAlpha();
    EXPECT_GT (belowAlpha, 0);
    EXPECT_GT (belowAlpha, aboveAlpha);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (inner.getCentreX(), inner.getCentreY()).getAlpha(), 255) << "the backdrop fills the glass";
}

//==============================================================================
namespace
{
/** The largest difference of any channel between two images of one size, and where. */
std::pair<int, juce::Point<int>> largestDifference (const juce::Image& a, const juce::Image& b)
{
    std::pair<int, juce::Point<int>> worst { 0, {} };
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y).getPixelARGB();
            const auto q = b.getPixelAt (x, y).getPixelARGB();
            const auto difference = juce::jmax (std::abs ((int) p.getAlpha() - (int) q.getAlpha()), std::abs ((int) p.getRed() - (int) q.getRed()),
                                                std::abs ((int) p.getGreen() - (int) q.getGreen()), std::abs ((int) p.getBlue() - (int) q.getBlue()));
            if (difference > worst.first)
                worst = { difference, { x, y } };
        }
    return worst;
}

/** The window with the panel drawn as the renderer drew its layers one by one: shadow, backdrop and
    sibling layer stretched and clipped to the rounded shape, veil. */
juce::Image drawnLayerByLayer (Backdrop& window, GlassPanel& panel, float scale)
{
    return uitest::paintImage (
        window.getWidth(), window.getHeight(), [&] (juce::Graphics& g)
        {
                                   window.paint (g);
                                   {
                                       juce::Graphics::ScopedSaveState state (g);
                                       g.setOrigin (window.tile.getPosition());
                                       g.reduceClipRegion (window.tile.getLocalBounds());
                                       window.tile.paintEntireComponent (g, false);
                                   }
                                   g.setOrigin (panel.getPosition());
                                   const auto inner = panel.innerArea().toFloat();
                                   drawPanelShadow (g, inner, glassCorner, 30, { 0, 10 }, 0.24f);
                                   {
                                       juce::Graphics::ScopedSaveState state (g);
                                       juce::Path shape;
                                       shape.addRoundedRectangle (inner, glassCorner);
                                       g.reduceClipRegion (shape);
                                       g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
                                       g.drawImage (panel.getBackdrop(), inner, juce::RectanglePlacement::stretchToFit);
                                       g.drawImage (panel.getSiblingLayer(), inner, juce::RectanglePlacement::stretchToFit);
                                   }
                                   g.drawImage (glassImageFor (panel.innerArea().getBottomRight() - panel.innerArea().getPosition(), scale),
                                                inner, juce::RectanglePlacement::stretchToFit); },
        scale);
}
} // namespace

TEST_F (GlassPanelBackdrop, PaintsTheSamePixelsAsTheLayersDrawnOneByOne)
{
    const struct
    {
        juce::Rectangle<int> bounds;
        float scale;
        int tolerance;
    } cases[] = {
        { { 100, 80, 340, 260 }, 1.0f, 1 },
        { { 100, 80, 340, 260 }, 2.0f, 1 },
        { { 37, 21, 381, 297 }, 1.0f, 1 }, // odd sizes: the sibling layer stretches by more than four
        { { 37, 21, 381, 297 }, 2.0f, 1 },
        // A fractional density: the renderer steps its samples across each clipped run in 1/256
        // pixels, so in the corner squares the runs' other starts may move a sample by that much.
        { { 100, 80, 340, 260 }, 1.5f, 3 },
    };
    // Each picture at its own density: with the caches emptied, a density borrows no veil made
    // for another one (which the cache would hand to any lower density). With the widest vectors
    // the processor has, and with 128-bit ones.
    panel.setVisible (true);
    for (const auto wide : { true, false })
        for (const auto& c : cases)
        {
            glasspixels::allowWideVectors (wide);
            clearGlassCaches();
            panel.setBounds (c.bounds);
            const auto expected = drawnLayerByLayer (backdrop, panel, c.scale);
            const auto actual = uitest::render (backdrop, c.scale);
            ASSERT_EQ (actual.getBounds(), expected.getBounds());
            const auto [difference, at] = largestDifference (actual, expected);
            EXPECT_LE (difference, c.tolerance) << c.bounds.toString() << " at density " << c.scale << (wide ? "" : ", narrow vectors") << ": at " << at.toString();
        }
    glasspixels::allowWideVectors (true);
}

TEST_F (GlassPanelBackdrop, ATapeViewChangeRemakesThePictureWhereItReaches)
{
    panel.setVisible (true);
    for (const auto scale : { 1.0f, 2.0f })
    {
        clearGlassCaches();
        const auto before = uitest::render (backdrop, scale);
        backdrop.tile.colour = backdrop.tile.colour.withRotatedHue (0.3f);
        panel.updateBackdrop();
        const auto expected = drawnLayerByLayer (backdrop, panel, scale);
        const auto actual = uitest::render (backdrop, scale);
        EXPECT_LE (largestDifference (actual, expected).first, 1) << "at density " << scale;
        EXPECT_GT (largestDifference (actual, before).first, 10) << "at density " << scale;
    }
}

TEST_F (GlassPanelBackdrop, AVeilMadeForAHigherDensityIsDrawnDown)
{
    // The cache hands a veil made for density 2 to density 1: it is drawn down as the renderer
    // would, though at the panel's right edge the renderer's own result depends on where on the
    // display the panel sits (by a level or two), which the picture cannot know.
    panel.setVisible (true);
    clearGlassCaches();
    (void) uitest::render (backdrop, 2.0f);
    const auto expected = drawnLayerByLayer (backdrop, panel, 1.0f);
    EXPECT_EQ (glassCacheCounts().veils, 1);
    EXPECT_LE (largestDifference (uitest::render (backdrop, 1.0f), expected).first, 2);
}

//==============================================================================
namespace
{
/** A tile that counts the times it is painted. */
struct CountingTile final : public juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::teal);
    }
    int paints = 0;
};
} // namespace

TEST_F (GlassPanelBackdrop, ATapeViewChangeRepaintsOnlyTheGlassItReaches)
{
    // A small tile near the glass's corner, as a turning reel is small beside a panel.
    backdrop.tile.setBounds (150, 130, 30, 24);
    panel.setVisible (true);
    for (const auto scale : { 1.0f, 2.0f })
    {
        auto& repaints = uitest::countRepaints (panel);
        (void) uitest::render (backdrop, scale); // the glass's picture at this density

        panel.updateBackdrop();
        EXPECT_TRUE (repaints.areas.isEmpty()) << "nothing behind changed, nothing is repainted";

        const auto before = uitest::render (backdrop, scale);
        backdrop.tile.colour = backdrop.tile.colour.withRotatedHue (0.4f);
        panel.updateBackdrop();
        EXPECT_EQ (repaints.wholeRepaints, 0) << "at density " << scale;
        const auto repainted = repaints.areas.getBounds();
        EXPECT_TRUE (panel.innerArea().contains (repainted)) << repainted.toString();
        EXPECT_LT (repainted.getWidth(), panel.innerArea().getWidth() / 2) << repainted.toString();
        EXPECT_LT (repainted.getHeight(), panel.innerArea().getHeight() / 2) << repainted.toString();

        // Every pixel of the window that the change altered lies in what was repainted.
        const auto after = uitest::render (backdrop, scale);
        const auto altered = uitest::differingBounds (before, after);
        ASSERT_FALSE (altered.isEmpty());
        const auto repaintedPixels = ((repainted + panel.getPosition()).toFloat() * scale).getSmallestIntegerContainer();
        EXPECT_TRUE (repaintedPixels.contains (altered)) << "altered " << altered.toString() << ", repainted " << repaintedPixels.toString()
                                                         << " at density " << scale;
    }
}

TEST_F (GlassPanelBackdrop, PacedUpdatesCaptureOnlyWhereTheGlassWasPaintedLately)
{
    useSteppedClock (panel);
    CountingTile far;
    far.setBounds (330, 240, 40, 30); // behind the glass, away from the tile
    backdrop.addAndMakeVisible (far);
    panel.toFront (false);
    panel.setVisible (true);
    (void) uitest::render (backdrop); // the whole glass painted
    panel.vblankTick (now += 500.0);  // and captured once more where it was

    // Nothing painted over the glass since: vertical blanks capture nothing.
    const auto captures = panel.getUpdateCounts().siblingCaptures;
    for (int frame = 0; frame < 10; ++frame)
        panel.vblankTick (now += 16.0);
    EXPECT_EQ (panel.getUpdateCounts().siblingCaptures, captures);

    // The tile changes and is painted again (as its repaint would have it): only around it is
    // captured again, and the glass follows.
    backdrop.tile.colour = juce::Colour (0xff4fb07f);
    const auto tileInLayer = panel.getSiblingLayer().getPixelAt (10, 10);
    {
        juce::Image window (juce::Image::ARGB, backdrop.getWidth(), backdrop.getHeight(), true);
        juce::Graphics g (window);
        g.reduceClipRegion (backdrop.tile.getBounds());
        backdrop.paintEntireComponent (g, false);
    }
    const auto farPaints = far.paints;
    panel.vblankTick (now += 16.0);
    EXPECT_EQ (panel.getUpdateCounts().siblingCaptures, captures + 1);
    EXPECT_EQ (far.paints, farPaints) << "the far tile lies outside what was painted";
    EXPECT_NE (panel.getSiblingLayer().getPixelAt (10, 10), tileInLayer) << "the glass shows the tile's new colour";
    backdrop.removeChildComponent (&far);
}

TEST_F (GlassPanelBackdrop, WhatWasPaintedWhileASlowUpdateKeptTheNextWaitingIsStillCaptured)
{
    useSteppedClock (panel);
    panel.setVisible (true);
    const auto paintTile = [this]
    {
        juce::Image window (juce::Image::ARGB, backdrop.getWidth(), backdrop.getHeight(), true);
        juce::Graphics g (window);
        g.reduceClipRegion (backdrop.tile.getBounds());
        backdrop.paintEntireComponent (g, false);
    };
    const auto tileInLayer = [this]
    { return panel.getSiblingLayer().getPixelAt (10, 10); };

    // A capture that takes 400 ms: the paced updates then wait four tenths of that.
    backdrop.tile.colour = juce::Colour (0xff4fb07f);
    paintTile();
    backdrop.tile.onPaint = [this]
    { now += 400.0; };
    panel.vblankTick (now += 16.0);
    backdrop.tile.onPaint = nullptr;
    panel.vblankTick (now += 1.0); // no paint came: the update's own time counts
    ASSERT_GE (panel.getMeanUpdateMs(), 36.0);

    // An update runs, then the tile changes and is painted; the next update may run only after
    // more than 100 ms.
    paintTile();
    const auto updates = panel.getUpdateCounts().siblingCaptures;
    panel.vblankTick (now += 200.0);
    ASSERT_EQ (panel.getUpdateCounts().siblingCaptures, updates + 1);
    const auto before = tileInLayer();
    backdrop.tile.colour = juce::Colour (0xffe8b04a);
    now += 10.0;
    paintTile();
    panel.vblankTick (now += 40.0);
    EXPECT_EQ (tileInLayer(), before) << "too soon after the last update";
    panel.vblankTick (now += 100.0);
    EXPECT_NE (tileInLayer(), before) << "the tile's paint, 140 ms ago, is captured";
}

TEST_F (GlassPanelBackdrop, APanelCapturedBehindAnotherKeepsItsPictureAtTheDisplaysDensity)
{
    panel.setVisible (true);
    GlassPanel front;
    backdrop.addChildComponent (front);
    front.setBounds (300, 150, 260, 220); // its glass lies over the panel's right part
    front.setVisible (true);
    (void) uitest::render (backdrop, 2.0f);
    const auto remakes = panel.getPictureRemakes();

    // The front panel captures the panel behind it at a quarter of a pixel a pixel; the window
    // is then drawn again at its density.
    backdrop.tile.colour = juce::Colour (0xff4fb07f);
    for (int frame = 0; frame < 3; ++frame)
    {
        front.updateBackdrop();
        (void) uitest::render (backdrop, 2.0f);
    }
    EXPECT_EQ (panel.getPictureRemakes(), remakes);
    backdrop.removeChildComponent (&front);
}

TEST_F (GlassPanelBackdrop, AnUpdatesDurationCountsThePaintThatComposesItsChange)
{
    // The clock moves only while the panel paints: the update itself takes no time.
    double step = 0.0;
    panel.setClock ([&]
                    { return now += step; });
    panel.setVisible (true);
    (void) uitest::render (backdrop);

    backdrop.tile.colour = juce::Colour (0xff4fb07f);
    panel.vblankTick (now += 16.0);
    ASSERT_EQ (panel.getUpdateCounts().siblingChanges, 2);
    step = 1.0;
    (void) uitest::render (backdrop);
    EXPECT_GT (panel.getMeanUpdateMs(), 0.0);
}

//==============================================================================
TEST (UiTimingCountersTest, PacingCountsFramesAndRestartsAfterAPause)
{
    auto& counters = uiTimingCounters();
    counters = {};

    const struct
    {
        double atMs;
        int frames;
        double maxIntervalMs;
    } steps[] = {
        { 10000.0, 0, 0.0 }, // the first callback after a long pause restarts the window
        { 10016.0, 1, 16.0 },
        { 10050.0, 2, 34.0 },
        { 10066.0, 3, 34.0 },
        { 10600.0, 0, 0.0 }, // a gap of more than 500 ms (a minimised window): restart
        { 10617.0, 1, 17.0 },
    };
    for (const auto& step : steps)
    {
        traceFramePacing (step.atMs);
        EXPECT_EQ (counters.frames, step.frames) << step.atMs;
        EXPECT_DOUBLE_EQ (counters.maxFrameIntervalMs, step.maxIntervalMs) << step.atMs;
        EXPECT_DOUBLE_EQ (counters.lastVblankMs, step.atMs);
    }
}

TEST (UiTimingCountersTest, OnceASecondTheWindowGoesToTheTraceAndStartsAgain)
{
    auto& trace = zarn::DiagnosticTrace::instance();
    trace.setEnabled (true);
    auto& counters = uiTimingCounters();
    counters = {};

    traceFramePacing (50000.0);
    counters.addBackdrop (2.0);
    counters.addBackdrop (4.0);
    counters.addWaveform (1.0);
    for (int frame = 1; frame < 60; ++frame)
        traceFramePacing (50000.0 + frame * 16.0);
    const auto written = trace.writeCount();

    traceFramePacing (51000.0); // 1000 ms after the window began
    ASSERT_EQ (trace.writeCount(), written + 1);
    const auto record = trace.recordAt (trace.writeCount() - 1);
    EXPECT_EQ (record.code, 41);
    EXPECT_EQ (record.index, -1);
    EXPECT_EQ (record.values[0], 60.0); // frames
    EXPECT_EQ (record.values[1], 56.0); // largest interval: 944 → 1000
    EXPECT_EQ (record.values[2], 3.0);  // mean backdrop update
    EXPECT_EQ (record.values[3], 4.0);  // longest backdrop update
    EXPECT_EQ (record.values[4], 1.0);  // mean waveform time
    EXPECT_EQ (record.values[5], 1.0);

    EXPECT_EQ (counters.frames, 0);
    EXPECT_EQ (counters.backdropCount, 0);
    EXPECT_DOUBLE_EQ (counters.windowStartMs, 51000.0);

    // With tracing off the window still restarts once a second, writing nothing.
    trace.setEnabled (false);
    counters.addBackdrop (3.0);
    for (int frame = 1; frame <= 63; ++frame)
        traceFramePacing (51000.0 + frame * 16.0);
    EXPECT_EQ (counters.backdropCount, 0);
    EXPECT_EQ (trace.writeCount(), 0) << "switching tracing off empties the ring";
    trace.setEnabled (true);
}

TEST (ClearSliderState, SwitchesOffTheWheelOfSlidersAtAnyDepth)
{
    juce::Component content, group;
    juce::Slider near, deep;
    content.addChildComponent (near);
    content.addChildComponent (group);
    group.addChildComponent (deep);
    clearSliderStateRecursively (content);
    EXPECT_FALSE (near.isScrollWheelEnabled());
    EXPECT_FALSE (deep.isScrollWheelEnabled());
}

//==============================================================================
namespace
{
/** Paints the window only where it was asked to repaint since the counter last cleared, as the
    paint that follows a vertical blank's updates does. */
void paintRepaintedAreas (juce::Component& window, uitest::RepaintCounter& repaints)
{
    juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
    juce::Graphics g (image);
    g.reduceClipRegion (repaints.areas);
    if (! g.isClipEmpty())
        window.paintEntireComponent (g, false);
    repaints.clear();
}
} // namespace

TEST_F (GlassPanelBackdrop, WhatAPanelOrOneInFrontRepaintsOfItselfInTheSameBlankIsNoChangeBehindIt)
{
    useSteppedClock (panel);
    GlassPanel front;
    useSteppedClock (front);
    backdrop.addChildComponent (front);
    front.setBounds (200, 120, 300, 240); // its glass lies over the tile and over the panel
    panel.setVisible (true);
    front.setVisible (true);
    auto& repaints = uitest::countRepaints (backdrop);

    // Settle: each captures what was painted behind it, then nothing is left to capture.
    (void) uitest::render (backdrop);
    for (int frame = 0; frame < 3; ++frame)
    {
        panel.vblankTick (now += 16.0);
        front.vblankTick (now);
        paintRepaintedAreas (backdrop, repaints);
    }
    const auto panelCaptures = panel.getUpdateCounts().siblingCaptures;
    const auto frontCaptures = front.getUpdateCounts().siblingCaptures;
    panel.vblankTick (now += 16.0);
    front.vblankTick (now);
    ASSERT_EQ (panel.getUpdateCounts().siblingCaptures, panelCaptures);
    ASSERT_EQ (front.getUpdateCounts().siblingCaptures, frontCaptures);

    // The tile changes and is painted: both capture it and repaint their glass, and that paint
    // follows in the same blank.
    backdrop.tile.colour = juce::Colour (0xff4fb07f);
    backdrop.tile.repaint();
    paintRepaintedAreas (backdrop, repaints);
    panel.vblankTick (now += 16.0);
    front.vblankTick (now);
    ASSERT_EQ (panel.getUpdateCounts().siblingChanges, 2) << "the first capture, then the tile";
    ASSERT_FALSE (repaints.areas.isEmpty());
    paintRepaintedAreas (backdrop, repaints);

    // Its own repaint and the front panel's tell the panel nothing new; the panel's repaint is
    // a change behind the front panel, which captures it.
    panel.vblankTick (now += 16.0);
    front.vblankTick (now);
    EXPECT_EQ (panel.getUpdateCounts().siblingCaptures, panelCaptures + 1);
    EXPECT_EQ (front.getUpdateCounts().siblingCaptures, frontCaptures + 2);

    // A paint in a later blank is a change behind, whoever asked for it.
    backdrop.tile.repaint();
    paintRepaintedAreas (backdrop, repaints);
    panel.vblankTick (now += 16.0);
    EXPECT_EQ (panel.getUpdateCounts().siblingCaptures, panelCaptures + 2);
    backdrop.setCachedComponentImage (nullptr);
    backdrop.removeChildComponent (&front);
}

TEST_F (GlassPanelBackdrop, AnOpaqueMiddleLeavesWhatLiesUnderItUnpaintedAndLooksTheSame)
{
    CountingTile under; // in the glass's middle, as a turning reel under a panel
    under.setBounds (230, 170, 60, 50);
    backdrop.addAndMakeVisible (under);
    panel.toFront (false);
    panel.setVisible (true);
    const auto withoutCover = uitest::render (backdrop); // makes the glass's picture
    ASSERT_EQ (panel.getCover(), nullptr);

    panel.vblankTick (10000.0);
    const auto* cover = panel.getCover();
    ASSERT_NE (cover, nullptr);
    EXPECT_TRUE (cover->isOpaque());
    EXPECT_EQ (backdrop.getIndexOfChildComponent (cover), backdrop.getIndexOfChildComponent (&panel) - 1) << "just behind the panel";
    EXPECT_TRUE ((panel.innerArea() + panel.getPosition()).contains (cover->getBounds()));
    EXPECT_TRUE (cover->getBounds().contains (under.getBounds()));
    EXPECT_TRUE (uitest::differingBounds (withoutCover, uitest::render (backdrop)).isEmpty()) << "the cover draws the glass";

    // Repainting there paints the glass, not what lies under it.
    const auto paints = under.paints;
    {
        juce::Image window (juce::Image::ARGB, backdrop.getWidth(), backdrop.getHeight(), true);
        juce::Graphics g (window);
        g.reduceClipRegion (under.getBounds());
        backdrop.paintEntireComponent (g, false);
    }
    EXPECT_EQ (under.paints, paints);

    // While the panel animates, turned or faded, what lies under its middle shows: the cover
    // goes at once.
    panel.setTransform (juce::AffineTransform::scale (0.9f));
    EXPECT_EQ (panel.getCover(), nullptr);
    panel.setTransform ({});
    EXPECT_NE (panel.getCover(), nullptr);
    panel.setAlpha (0.5f);
    EXPECT_EQ (panel.getCover(), nullptr);
    panel.setAlpha (1.0f);
    EXPECT_NE (panel.getCover(), nullptr);

    // A picture of the panel alone shows its whole glass.
    const auto alone = panel.createComponentSnapshot (panel.getLocalBounds());
    const auto middle = cover->getBounds().getCentre() - panel.getPosition();
    EXPECT_EQ (alone.getPixelAt (middle.x, middle.y), withoutCover.getPixelAt (cover->getBounds().getCentreX(), cover->getBounds().getCentreY()));
    backdrop.removeChildComponent (&under);
}

TEST_F (GlassPanelBackdrop, AChangeAllUnderTheOpaqueMiddleIsCapturedWithoutARepaint)
{
    useSteppedClock (panel);
    Backdrop::Tile under, straddling; // a reel all under the glass's middle, and one across its edge
    under.setBounds (230, 170, 60, 50);
    straddling.setBounds (110, 250, 60, 50);
    backdrop.addAndMakeVisible (under);
    backdrop.addAndMakeVisible (straddling);
    panel.toFront (false);
    panel.setVisible (true);
    auto& repaints = uitest::countRepaints (backdrop);
    (void) uitest::render (backdrop);
    for (int frame = 0; frame < 3; ++frame)
    {
        panel.vblankTick (now += 16.0);
        paintRepaintedAreas (backdrop, repaints);
    }
    ASSERT_NE (panel.getCover(), nullptr);
    ASSERT_TRUE (panel.getCover()->getBounds().contains (under.getBounds()));
    ASSERT_FALSE (panel.getCover()->getBounds().contains (straddling.getBounds()));

    const auto captures = panel.getUpdateCounts().siblingCaptures;
    const auto layerPoint = (under.getBounds().getCentre() - panel.getPosition() - panel.innerArea().getPosition()) / 4;
    const auto before = panel.getSiblingLayer().getPixelAt (layerPoint.x, layerPoint.y);
    under.colour = juce::Colours::orange;
    GlassPanel::repaintUnlessCovered (under, under.getLocalBounds());
    EXPECT_TRUE (repaints.areas.isEmpty()) << "nothing on screen shows it";
    panel.vblankTick (now += 16.0);
    EXPECT_EQ (panel.getUpdateCounts().siblingCaptures, captures + 1);
    EXPECT_NE (panel.getSiblingLayer().getPixelAt (layerPoint.x, layerPoint.y), before) << "the glass shows it";

    repaints.clear();
    GlassPanel::repaintUnlessCovered (straddling, straddling.getLocalBounds());
    EXPECT_EQ (repaints.areas.getBounds(), straddling.getBounds()) << "partly in sight: repainted as ever";
    backdrop.setCachedComponentImage (nullptr);
    backdrop.removeChildComponent (&under);
    backdrop.removeChildComponent (&straddling);
}

TEST_F (GlassPanelBackdrop, ACaptureOfPartOfWhatLiesBehindFindsNoChangeWhereNothingChanged)
{
    useSteppedClock (panel);
    // A picture resampled as it is drawn, as a face drawn smaller than on screen: what the
    // renderer makes of it depends on where each span starts.
    struct Resampled final : public juce::Component
    {
        juce::Image picture { juce::Image::ARGB, 173, 131, true, juce::SoftwareImageType() };
        Resampled()
        {
            juce::Random random (3);
            for (int y = 0; y < picture.getHeight(); ++y)
                for (int x = 0; x < picture.getWidth(); ++x)
                    picture.setPixelAt (x, y, juce::Colour ((std::uint32_t) random.nextInt() | 0xff000000u));
        }
        void paint (juce::Graphics& g) override
        {
            g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
            g.drawImageTransformed (picture, juce::AffineTransform::scale (0.731f).translated (0.37f, 0.21f));
        }
    };
    Resampled behind;
    behind.setBounds (150, 110, 260, 200);
    backdrop.addAndMakeVisible (behind);
    panel.toFront (false);
    panel.setVisible (true);
    (void) uitest::render (backdrop);
    panel.vblankTick (now += 500.0);
    const auto changes = panel.getUpdateCounts().siblingChanges;
    const auto captures = panel.getUpdateCounts().siblingCaptures;

    // Painted again in small parts here and there, unchanged: each is captured, none is a change.
    for (const auto spot : { juce::Point<int> (201, 163), juce::Point<int> (318, 129), juce::Point<int> (259, 270) })
    {
        juce::Image window (juce::Image::ARGB, backdrop.getWidth(), backdrop.getHeight(), true);
        juce::Graphics g (window);
        g.reduceClipRegion (juce::Rectangle<int> (spot.x, spot.y, 9, 7));
        backdrop.paintEntireComponent (g, false);
        panel.vblankTick (now += 16.0);
    }
    EXPECT_EQ (panel.getUpdateCounts().siblingCaptures, captures + 3);
    EXPECT_EQ (panel.getUpdateCounts().siblingChanges, changes);
    backdrop.removeChildComponent (&behind);
}
