// The faces' easing towards their cells, frame by frame with a stepped clock. Faces ease only on
// screen (off screen they take their cells at once), so the strip stands in a window of its own
// on the display, off the visible screen: no pointer reaches it, and the tests drive its frames
// and drags themselves.

#include "ui/tapes/StripRig.h"

#include <gtest/gtest.h>

#include <cmath>

using striptest::FaceDrag;
using striptest::StripRig;

namespace
{
class StripOnScreen : public uitest::WithLook
{
protected:
    void SetUp() override
    {
        if (! uitest::haveDisplay())
            GTEST_SKIP() << "needs a display (the test script provides Xvfb)";
        rig = std::make_unique<StripRig> (arrangement());
        strip().setTopLeftPosition (4000, 3000);
        strip().addToDesktop (0);
        ASSERT_NE (strip().getPeer(), nullptr);
        frame(); // the first frame only starts the frame clock
    }

    void TearDown() override
    {
        if (rig != nullptr)
            strip().removeFromDesktop();
        rig.reset();
        uitest::dispatchPendingMessages();
    }

    virtual juce::String arrangement() const { return "0123/----"; }

    LoopStrip& strip() { return *rig->strip; }

    /** One display frame, afterMs after the last. */
    void frame (double afterMs = 0.0)
    {
        rig->clock.now += afterMs;
        strip().animate (rig->clock.now);
    }

    /** How far a face still has to go to its cell, in grid pixels. */
    juce::Point<float> remaining (int tape, int row, int column) const
    {
        return rig->cellOrigin (row, column) - rig->facePosition (tape);
    }

    std::unique_ptr<StripRig> rig;
};

class RefusedDropOnScreen : public StripOnScreen
{
protected:
    juce::String arrangement() const override { return "----/----/----/----/----/----/----/0123"; }
};

/** The share of the way that is left after a frame gap: e^(-gap / 70 ms), gaps capped at 100 ms. */
float leftAfter (double gapMs)
{
    return (float) std::exp (-std::min (gapMs, 100.0) / 70.0);
}
} // namespace

TEST_F (StripOnScreen, AFaceCoversAllButOneOverEOfItsWayIn70MsAndSnapsWhenClose)
{
    auto& untouched = uitest::countRepaints (*strip().getFace (1));

    // Another route moves tape 0 down a row: its face eases there from where it stands.
    ASSERT_TRUE (moveTapeInGrid (rig->grid(), 0, 1, 0, GridMoveMode::ripple));
    strip().refresh();
    const auto start = remaining (0, 1, 0);
    ASSERT_GT (start.y, 200.0f);
    EXPECT_EQ (start.x, 0.0f);

    frame (70.0);
    EXPECT_NEAR (remaining (0, 1, 0).y, start.y * leftAfter (70.0), 0.01f);

    const auto before = remaining (0, 1, 0).y;
    frame (250.0);
    EXPECT_NEAR (remaining (0, 1, 0).y, before * leftAfter (100.0), 0.01f) << "a long gap counts as 100 ms";

    // Frames of 33 ms until the face arrives: each leaves e^(-33/70) of the way, and below
    // 0.3 px the face jumps to its cell.
    for (int i = 0; i < 100 && ! juce::exactlyEqual (remaining (0, 1, 0).y, 0.0f); ++i)
    {
        const auto left = remaining (0, 1, 0).y;
        frame (33.0);
        EXPECT_NEAR (remaining (0, 1, 0).y, left < 0.3f ? 0.0f : left * leftAfter (33.0), 0.001f);
    }
    EXPECT_EQ (remaining (0, 1, 0), juce::Point<float>());

    auto& arrived = uitest::countRepaints (*strip().getFace (0));
    frame (33.0);
    EXPECT_EQ (arrived.count, 0) << "a face at its cell is left alone";
    EXPECT_EQ (untouched.count, 0) << "so is one that never moved";
}

TEST_F (StripOnScreen, TheOtherFacesEaseToThePreviewAndBackWhenTheHoverMoves)
{
    FaceDrag drag (strip(), 3);
    drag.to (rig->cellPoint (0, 0, 0.25f));
    const auto dragged = rig->facePosition (3);

    for (int i = 0; i < 30; ++i)
        frame (33.0);
    ASSERT_FALSE (strip().isPreviewApplied());
    frame (33.0); // 1023 ms after the hover began
    ASSERT_TRUE (strip().isPreviewApplied());

    // Tapes 0, 1 and 2 head one cell on; one frame took them part of the way.
    const auto cell = rig->cellOrigin (0, 1).x;
    for (int tape = 0; tape < 3; ++tape)
        EXPECT_NEAR (remaining (tape, 0, tape + 1).x, cell * leftAfter (33.0), 0.01f) << "tape " << tape;
    EXPECT_EQ (rig->facePosition (3), dragged) << "the dragged face stays under the pointer";

    for (int i = 0; i < 60; ++i)
        frame (33.0);
    for (int tape = 0; tape < 3; ++tape)
        EXPECT_EQ (remaining (tape, 0, tape + 1), juce::Point<float>()) << "tape " << tape;

    // Over an empty cell the preview goes: the faces head home.
    drag.to (rig->cellPoint (1, 2));
    EXPECT_FALSE (strip().isPreviewApplied());
    frame (33.0);
    for (int tape = 0; tape < 3; ++tape)
        EXPECT_NEAR (remaining (tape, 0, tape).x, -cell * leftAfter (33.0), 0.01f) << "tape " << tape;

    drag.drop (rig->cellPoint (1, 2));
    EXPECT_EQ (rig->arrangement(), juce::String ("012-/--3-"));
}

TEST_F (RefusedDropOnScreen, TheGridStaysAndTheFaceEasesBack)
{
    const auto count = rig->grid().changeCount;
    FaceDrag drag (strip(), 0);
    const auto over = rig->cellPoint (7, 3, 0.25f);
    drag.to (over);
    frame (33.0);
    drag.drop (over);

    EXPECT_EQ (rig->arrangement(), juce::String (arrangement()));
    EXPECT_EQ (rig->grid().changeCount, count);
    const auto away = remaining (0, 7, 0);
    EXPECT_GT (away.getDistanceFromOrigin(), 100.0f) << "dropped where the pointer let go";

    frame (33.0);
    EXPECT_NEAR (remaining (0, 7, 0).x, away.x * leftAfter (33.0), 0.01f);
    for (int i = 0; i < 60; ++i)
        frame (33.0);
    EXPECT_EQ (remaining (0, 7, 0), juce::Point<float>());
}
