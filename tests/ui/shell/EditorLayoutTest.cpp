/*
 * Checks where the editor puts its header controls, loop grid and full-window scrims for given
 * window sizes, and where each floating panel lands. HeaderLayout sizes an editor built by
 * EditorRig and compares every child's bounds with one HeaderCase. EditorSize checks the opening
 * size and the clamped resize range. PanelPlacement and TapePanelPlacement call EditorLayout's
 * static functions directly with a width, a height and, for the tape panel, an optional face
 * rectangle, so they need no editor.
 */
#include "ui/shell/EditorLayout.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

// Expected bounds for one window size, in the same order as the checks in
// PlacesEveryChildOfTheWindow.
struct HeaderCase
{
    int width, height;
    Rect settings, midi, addLoop, reset, startAll, playStop, tempo, phaseLabel, phase, status, grid;
};

class HeaderLayout : public testing::TestWithParam<HeaderCase>
{
};

struct TapePanelCase
{
    const char* name;
    int width, height;
    std::optional<Rect> face;
    Rect expected;
};

class TapePanelPlacement : public testing::TestWithParam<TapePanelCase>
{
};
} // namespace

TEST_P (HeaderLayout, PlacesEveryChildOfTheWindow)
{
    const auto& c = GetParam();
    editortest::EditorRig rig;
    auto& editor = *rig.editor;
    editor.setSize (c.width, c.height);

    EXPECT_EQ (editor.settingsButton.getBounds(), c.settings);
    EXPECT_EQ (editor.midiButton.getBounds(), c.midi);
    EXPECT_EQ (editor.addLoopButton.getBounds(), c.addLoop);
    EXPECT_EQ (editor.resetButton.getBounds(), c.reset);
    EXPECT_EQ (editor.startAllButton.getBounds(), c.startAll);
    EXPECT_EQ (editor.playStopButton.getBounds(), c.playStop);
    EXPECT_EQ (editor.tempoDisplay.getBounds(), c.tempo);
    EXPECT_EQ (editor.phaseLabel.getBounds(), c.phaseLabel);
    EXPECT_EQ (editor.phaseControl.getBounds(), c.phase);
    EXPECT_EQ (editor.statusBar.getBounds(), c.status);
    EXPECT_EQ (editor.loopStrip.getBounds(), c.grid);
    // Each of the three scrims must cover the whole window at every size, so one scrim can catch
    // clicks anywhere behind an open panel.
    for (auto* scrim : { &editor.panelScrim, &editor.dialogScrim, &editor.aboutScrim })
        EXPECT_EQ (scrim->getBounds(), Rect (0, 0, c.width, c.height));
}

// At 1200 wide the MIDI button sits at 1152 = 1200 − 12 − 36, and each right-hand button is 44 px
// further left. The centre group sits 150 px further left at 900 wide, half of the 300 px lost.
// The grid keeps 12 px at each side and starts at y 80, so its height is 760 − 92 = 668.
INSTANTIATE_TEST_SUITE_P (
    Sizes, HeaderLayout,
    testing::Values (
        HeaderCase { 1200, 760, { 12, 16, 36, 36 }, { 1152, 16, 36, 36 }, { 1108, 16, 36, 36 }, { 1064, 16, 36, 36 }, { 292, 16, 36, 36 }, { 336, 16, 36, 36 }, { 380, 7, 292, 54 }, { 680, 20, 48, 28 }, { 728, 20, 180, 28 }, { 194, 17, 90, 34 }, { 12, 80, 1176, 668 } },
        // The smallest window: the centre group starts left of where the status line would, which gets no width.
        HeaderCase { 900, 560, { 12, 16, 36, 36 }, { 852, 16, 36, 36 }, { 808, 16, 36, 36 }, { 764, 16, 36, 36 }, { 142, 16, 36, 36 }, { 186, 16, 36, 36 }, { 230, 7, 292, 54 }, { 530, 20, 48, 28 }, { 578, 20, 180, 28 }, { 194, 17, 0, 34 }, { 12, 80, 876, 468 } }),
    [] (const auto& testCase)
    { return std::to_string (testCase.param.width) + "x" + std::to_string (testCase.param.height); });

// setBoundsConstrained clamps both axes to the limits, checked once below and once above them.
TEST (EditorSize, OpensAt1200By760AndKeepsWithin900By560And2400By1520)
{
    editortest::EditorRig rig;
    auto& editor = *rig.editor;
    EXPECT_EQ (editor.getBounds(), Rect (0, 0, 1200, 760));
    EXPECT_TRUE (editor.isResizable());

    editor.setBoundsConstrained ({ 0, 0, 800, 500 });
    EXPECT_EQ (editor.getBounds(), Rect (0, 0, 900, 560));
    editor.setBoundsConstrained ({ 0, 0, 3000, 2000 });
    EXPECT_EQ (editor.getBounds(), Rect (0, 0, 2400, 1520));
}

// Dialogs are centred: (1200 − 440) / 2 = 380 across and (760 − 236) / 2 = 262 down. The MIDI
// panel at 848 and 380 wide runs 28 px past the right edge. The settings panel starts 28 px left
// of the window.
TEST (PanelPlacement, FollowsTheWindowSize)
{
    EXPECT_EQ (EditorLayout::dialog (1200, 760), Rect (380, 262, 440, 236));
    EXPECT_EQ (EditorLayout::about (1200, 760), Rect (400, 126, 400, 508));
    EXPECT_EQ (EditorLayout::oscReference (1200, 760), Rect (170, 34, 860, 754));
    EXPECT_EQ (EditorLayout::tapePicker (1200, 760), Rect (200, 34, 800, 520));
    EXPECT_EQ (EditorLayout::midiPanel (1200, 760, false), Rect (848, 34, 380, 454));
    EXPECT_EQ (EditorLayout::midiPanel (1200, 760, true), Rect (848, 646, 380, 124));
    EXPECT_EQ (EditorLayout::midiPanel (900, 440, false), Rect (548, 34, 380, 434)) << "a window below 460 high";
    EXPECT_EQ (EditorLayout::settingsPanel (1200, 760, true), Rect (-28, 34, 480, 660));
    EXPECT_EQ (EditorLayout::settingsPanel (1200, 760, false), Rect (-28, 34, 480, 754)) << "never taller than the window less 6";
    EXPECT_EQ (EditorLayout::settingsPanel (2400, 1520, false), Rect (-28, 34, 480, 760));
    // The logo starts 12 px right of the settings button's right edge at 48.
    EXPECT_EQ (EditorLayout::logo ({ 12, 16, 36, 36 }), Rect (60, 16, 126, 36));
}

TEST_P (TapePanelPlacement, SitsBesideTheTapesFace)
{
    const auto& c = GetParam();
    EXPECT_EQ (EditorLayout::tapePanel (c.width, c.height, c.face), c.expected);
}

// For a face spanning x 12 to 310, the panel's x of 274 plus 40 gives 314, 4 px right of the face.
// For a face at 890, 366 + 560 − 40 = 886, 4 px left of it. A tall window puts the panel 40 px
// above the face's top, but never above 34 and never more than 28 px past the bottom (168 + 860 =
// 1028).
INSTANTIATE_TEST_SUITE_P (
    Faces, TapePanelPlacement,
    testing::Values (TapePanelCase { "RightOfAFaceAtTheLeft", 1200, 760, Rect (12, 80, 298, 200), Rect (274, 34, 560, 754) },
                     TapePanelCase { "LeftOfAFaceAtTheRight", 1200, 760, Rect (890, 80, 298, 200), Rect (366, 34, 560, 754) },
                     TapePanelCase { "NoFace", 1200, 760, std::nullopt, Rect (668, 34, 560, 754) },
                     TapePanelCase { "LevelWithTheFaceInATallWindow", 1200, 1000, Rect (12, 150, 298, 200), Rect (274, 110, 560, 860) },
                     TapePanelCase { "NoLowerThanTheBottomAllows", 1200, 1000, Rect (12, 700, 298, 200), Rect (274, 168, 560, 860) },
                     TapePanelCase { "NeverAboveTheHeader", 1200, 1000, Rect (12, 20, 298, 200), Rect (274, 34, 560, 860) },
                     TapePanelCase { "KeptFromTheLeftEdge", 900, 560, Rect (-400, 80, 298, 200), Rect (-28, 34, 560, 554) }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });
