// A turning face on the strip: what a tick repaints, what draws it, and how fast its reels are
// shown to turn.

#include "ui/UiTestSupport.h"
#include "ui/tapes/ReelFrames.h"
#include "ui/tapes/StripRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

using striptest::StripRig;

namespace
{
/** Four tapes on the strip at a scale that puts faces between whole pixels, tape 0 looping
    under a host that plays. */
class TurningStrip : public uitest::WithLook
{
protected:
    void SetUp() override
    {
        strip.rig.recordLoop();
        ASSERT_EQ (strip.rig.state (0), TapeState::loop);
        tick();
        ASSERT_TRUE (face().isAnimating());
    }

    /** The host plays on by a few blocks and the strip polls, with the clock where they end. */
    void tick()
    {
        strip.rig.runBlocks (3);
        strip.clock.now = strip.rig.processor.getMeter().readPosition().timeMs;
        strip.strip->refresh();
    }

    LoopTape& face() { return *strip.strip->getFace (0); }

    /** The strip at a density, and the same with the face's turning part hidden, so the face
        draws its middle itself. */
    std::pair<juce::Image, juce::Image> bothWays (float density)
    {
        auto* part = const_cast<juce::Component*> (face().getTurningPart());
        const auto through = uitest::render (*strip.strip, density);
        part->setVisible (false);
        const auto itself = uitest::render (*strip.strip, density);
        part->setVisible (true);
        return { through, itself };
    }

    StripRig strip;
};

/** The areas a component's children and the component itself invalidate, in its coordinates. */
struct InvalidatedAreas final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;
};

/** The largest difference of one channel between two images of one size, premultiplied. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = da.getPixelPointer (x, y);
            const auto pb = db.getPixelPointer (x, y);
            for (int channel = 0; channel < 4; ++channel)
                largest = std::max (largest, std::abs ((int) pa[channel] - (int) pb[channel]));
        }
    return largest;
}
} // namespace

TEST_F (TurningStrip, ATurningFaceRepaintsOnlyItsTurningMiddleAndAStillOneNothing)
{
    auto& repaints = *new InvalidatedAreas();
    strip.strip->getGridComponent().setCachedComponentImage (&repaints); // the grid owns it
    repaints.areas.clear();                                              // installing it repaints
    tick();
    const auto* part = face().getTurningPart();
    ASSERT_NE (part, nullptr);
    ASSERT_EQ (repaints.areas.size(), 1u) << "one repaint a tick while the reels turn";
    EXPECT_EQ (repaints.areas[0], part->getBounds());

    // The part covers the reels, the belt's marks and the play dot, where the cassette hides
    // everything beneath.
    const auto middle = part->getBounds().toFloat().transformedBy (face().getTransform().inverted());
    for (const auto x : { LoopTape::leftReelX, LoopTape::rightReelX })
        EXPECT_TRUE (middle.contains (juce::Rectangle<float> (2.0f * LoopTape::reelRadius, 2.0f * LoopTape::reelRadius)
                                          .withCentre ({ x, LoopTape::reelY })));
    EXPECT_TRUE (LoopTape::opaqueArea().contains (middle));

    // The host stops: the face stands still, repaints once for the change and then nothing.
    strip.rig.host.playing = false;
    tick();
    EXPECT_EQ (face().getTurningPart(), nullptr) << "a still face draws all of itself";
    repaints.areas.clear();
    tick();
    tick();
    EXPECT_TRUE (repaints.areas.empty());
}

TEST_F (TurningStrip, TheTurningPartDrawsWhatTheFaceWouldAndLetsTheMouseThroughToTheReels)
{
    const auto* part = face().getTurningPart();
    ASSERT_NE (part, nullptr);
    EXPECT_TRUE (part->isOpaque());

    for (const auto density : { 1.0f, 2.0f })
    {
        const auto [through, itself] = bothWays (density);
        EXPECT_LE (largestDifference (through, itself), 1) << "density " << density;
    }

    // A press on a reel reaches the face beneath, which scratches.
    auto& grid = strip.strip->getGridComponent();
    const auto reel = juce::Point<float> (LoopTape::leftReelX, LoopTape::reelY).transformedBy (face().getTransform()).roundToInt();
    EXPECT_EQ (grid.getComponentAt (reel), &face());
}

TEST_F (TurningStrip, TheTurningPartFollowsTheFaceAndGoesWithIt)
{
    const auto before = face().getTurningPart()->getBounds();
    face().setTransform (face().getTransform().translated (13.5f, 7.25f));
    const auto after = face().getTurningPart()->getBounds();
    EXPECT_NEAR (after.getX() - before.getX(), 13.5f, 1.0f);
    EXPECT_NEAR (after.getY() - before.getY(), 7.25f, 1.0f);

    auto& grid = strip.strip->getGridComponent();
    const auto children = grid.getNumChildComponents();
    strip.setTapes (0b1110); // tape 0 leaves: its face and its part go
    strip.strip->refresh();
    strip.strip->refresh();
    EXPECT_EQ (grid.getNumChildComponents(), children - 2);
}

//==============================================================================
// The reels are shown turned to the nearest of the angles their pictures are made at; they turn
// at the rate the face computes, whatever the frame they are drawn on.
TEST_F (TurningStrip, TheReelsAreShownTurningAtTheFacesRate)
{
    const auto step = juce::MathConstants<double>::twoPi / ReelFrames::turnSteps;
    double shownTurns = 0.0;
    auto lastShown = (double) face().getShownReelAngle();
    const auto firstAngle = face().getReelAngle();
    for (int i = 0; i < 60; ++i)
    {
        tick();
        const auto shown = (double) face().getShownReelAngle();
        auto d = shown - lastShown;
        d -= juce::MathConstants<double>::twoPi * std::floor (d / juce::MathConstants<double>::twoPi + 0.5);
        shownTurns += d;
        lastShown = shown;

        // Shown within half a step of the turn the face computes (two units a turn).
        const auto exact = juce::MathConstants<double>::twoPi * (face().getReelAngle() * 0.5 - std::floor (face().getReelAngle() * 0.5));
        auto off = shown - exact;
        off -= juce::MathConstants<double>::twoPi * std::floor (off / juce::MathConstants<double>::twoPi + 0.5);
        EXPECT_LE (std::abs (off), step / 2.0 + 1.0e-6);
    }
    const auto turned = (face().getReelAngle() - firstAngle) * juce::MathConstants<double>::pi;
    EXPECT_GT (turned, juce::MathConstants<double>::twoPi) << "the test watches more than a turn";
    EXPECT_NEAR (shownTurns, turned, step);
}

//==============================================================================
// Drawn smaller than on screen - a glass panel's capture of what lies behind it - a face draws
// from the pictures it keeps for the screen, resampled: it must still look like itself there.
TEST_F (TurningStrip, AFaceDrawnSmallerThanOnScreenLooksAsItDoesThere)
{
    std::array<juce::Image, 2> reducedCopies;
    for (const bool inACapture : { false, true })
    {
        SCOPED_TRACE (inACapture ? "in a glass panel's capture, with pictures of its own" : "from the screen's pictures");
        const auto onScreen = uitest::render (*strip.strip, 1.0f); // the pictures for the screen
        std::optional<CaptureOrigin> capture;
        if (inACapture)
            capture.emplace (*strip.strip, juce::Point<float>(), 0.25f);
        const auto reduced = uitest::render (*strip.strip, 0.25f);
        capture.reset();
        reducedCopies[inACapture ? 1 : 0] = reduced;
        ASSERT_EQ (reduced.getWidth(), juce::roundToInt ((float) onScreen.getWidth() * 0.25f));

        // Each pixel of the reduced copy against the mean of the screen's 4 × 4 pixels it covers,
        // over the turning face.
        const auto faceArea = (face().getBoundsInParent().toFloat() * 0.25f).getSmallestIntegerContainer().getIntersection (reduced.getBounds());
        const juce::Image::BitmapData small (reduced, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData large (onScreen, juce::Image::BitmapData::readOnly);
        double total = 0.0;
        int count = 0;
        for (int y = faceArea.getY(); y < faceArea.getBottom() && y * 4 + 3 < onScreen.getHeight(); ++y)
            for (int x = faceArea.getX(); x < faceArea.getRight() && x * 4 + 3 < onScreen.getWidth(); ++x)
                for (int channel = 0; channel < 4; ++channel)
                {
                    int sum = 0;
                    for (int dy = 0; dy < 4; ++dy)
                        for (int dx = 0; dx < 4; ++dx)
                            sum += large.getPixelPointer (x * 4 + dx, y * 4 + dy)[channel];
                    total += std::abs ((double) small.getPixelPointer (x, y)[channel] - sum / 16.0);
                    ++count;
                }
        ASSERT_GT (count, 1000);
        EXPECT_LT (total / count, 6.0) << "mean difference per channel";
    }
    EXPECT_FALSE (uitest::samePixels (reducedCopies[0], reducedCopies[1])) << "a capture draws the face from pictures of its own";
}
