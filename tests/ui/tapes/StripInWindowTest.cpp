// The strip in its place in the window: the window's tick polls it, a face's caret opens that
// tape's panel beside the face (scrolled into view) and marks the face selected.

#include "ui/shell/EditorRig.h"
#include "ui/tapes/GridText.h"

#include <gtest/gtest.h>

namespace
{
class StripInWindow : public testing::Test
{
protected:
    StripInWindow()
    {
        auto& model = rig.processor.getModel();
        model.presentMask.store (0x7);
        for (auto& tape : rig.processor.getTapes())
            tape.controls.present.store (true);
        gridtext::setGrid (model.grid, "012-/----");
        rig.tick (1000.0);
    }

    KorvalAudioProcessorEditor& editor() { return *rig.editor; }
    LoopStrip& strip() { return rig.editor->loopStrip; }

    editortest::EditorRig rig;
};
} // namespace

TEST_F (StripInWindow, TakesTheGridsPlaceAndFollowsTheTick)
{
    EXPECT_EQ (strip().getBounds(), juce::Rectangle<int> (12, 80, 1176, 668));
    EXPECT_NEAR (strip().getScale(), 0.96141f, 5e-5f);
    ASSERT_NE (strip().getFace (2), nullptr);
    EXPECT_EQ (strip().getFace (3), nullptr);

    editor().addLoopClicked();
    EXPECT_EQ (strip().getFace (3), nullptr) << "until the next tick";
    rig.tick (1033.0);
    ASSERT_NE (strip().getFace (3), nullptr);
    EXPECT_TRUE (strip().getFace (3)->isVisible());
}

TEST_F (StripInWindow, ACaretOpensItsTapesPanelBesideTheFaceAndMarksIt)
{
    auto* face = strip().getFace (1);
    ASSERT_NE (face, nullptr);
    face->getCaret().onClick();
    ASSERT_NE (editor().loopPanel, nullptr);
    EXPECT_EQ (editor().loopPanelTape, 1);
    EXPECT_TRUE (face->isSelected());
    EXPECT_TRUE (face->getCaret().getToggleState());
    EXPECT_FALSE (strip().getFace (0)->isSelected());

    // The panel's body starts 4 px right of the face (its glass has a 40 px margin).
    const auto faceArea = editor().getLocalArea (face, face->getLocalBounds());
    EXPECT_EQ (editor().loopPanel->getX() + GlassPanel::margin, faceArea.getRight() + 4);

    face->getCaret().onClick();
    EXPECT_EQ (editor().loopPanel, nullptr);
    EXPECT_FALSE (face->isSelected());
    EXPECT_FALSE (face->getCaret().getToggleState());
}

TEST_F (StripInWindow, ATapesPanelScrollsItsFaceIntoView)
{
    editor().setSize (900, 560);
    strip().setTapeSize (2);
    auto& viewport = strip().getViewport();
    ASSERT_EQ (viewport.getViewPositionX(), 0);
    gridtext::setGrid (rig.processor.getModel().grid, "01-2/----"); // tape 2 in the last column, out of view
    rig.tick (1033.0);

    editor().loopSettingsClicked (2);
    EXPECT_EQ (viewport.getViewPositionX(), strip().getGridComponent().getWidth() - viewport.getViewWidth());
    const auto* face = strip().getFace (2);
    const auto shown = viewport.getLocalArea (face, face->getLocalBounds());
    EXPECT_TRUE (viewport.getLocalBounds().contains (shown)) << shown.toString();
}
