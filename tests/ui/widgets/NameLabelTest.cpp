/*
 * Tests NameLabel, the editable tape name, against a real KorvalAudioProcessor. Typing trims the
 * text and stores it in the model's userTapeNames; the tape's own default name is stored as empty.
 * The host's parameter names follow after timerTick. Further tests check the editing settings, the
 * 32-character cap, refreshText while not editing, and an out-of-range tape index. Through an
 * EditorRig, hover is checked in the window's own pixels, both on a tape face and in a loop panel.
 */
#include "ui/widgets/NameLabel.h"
#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"
#include "ui/look/Palette.h"
#include "ui/panels/LoopPanel.h"
#include "ui/shell/EditorRig.h"
#include "ui/tapes/TapeFaceStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
/** What the host shows for a tape's feedback parameter. */
juce::String hostName (KorvalAudioProcessor& processor, int tapeIndex)
{
    // Looks up the tape's feedback parameter by its id; getName (200) allows up to 200 characters,
    // and a missing parameter gives an empty string.
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tapeIndex, "feedback"));
    return parameter != nullptr ? parameter->getName (200) : juce::String();
}
} // namespace

struct RenameCase
{
    int tapeIndex;
    const char* typed;
    const char* storedName; // the tape's custom name afterwards
    const char* shown;
};

class NameLabelRename : public uitest::WithLook,
                        public testing::WithParamInterface<RenameCase>
{
protected:
    KorvalAudioProcessor processor;
};

TEST_P (NameLabelRename, StoresTheTrimmedNameAndTheDefaultAsNone)
{
    const auto& c = GetParam();
    // Seeds a custom name so every case, the blank entry included, must overwrite something.
    processor.getModel().userTapeNames[(std::size_t) c.tapeIndex] = "Before";
    NameLabel label (processor, c.tapeIndex, 15.0f);
    EXPECT_EQ (label.getText(), juce::String ("Before"));

    // What the label's editor reports when the user confirms.
    label.setText (c.typed, juce::sendNotificationSync);
    EXPECT_EQ (processor.getModel().userTapeNames[(std::size_t) c.tapeIndex], juce::String (c.storedName));
    EXPECT_EQ (label.getText(), juce::String (c.shown));

    // The host's parameter names follow on the processor's next tick.
    processor.timerTick();
    // startsWith, because the host's name holds more text after the tape's name.
    EXPECT_TRUE (hostName (processor, c.tapeIndex).startsWith (c.shown)) << hostName (processor, c.tapeIndex);
}

// For tape index 1 the default is "Tape 2". Only that exact text, after trimming, clears the name.
// "Tape 1" and the lower-case "tape 4" are kept as custom names, and an empty entry falls back to
// the default.
INSTANTIATE_TEST_SUITE_P (Entries, NameLabelRename,
                          testing::Values (RenameCase { 0, "  Bass  ", "Bass", "Bass" },
                                           RenameCase { 1, "Tape 2", "", "Tape 2" },       // the default clears the custom name
                                           RenameCase { 1, " Tape 2 ", "", "Tape 2" },     // trimmed first
                                           RenameCase { 1, "Tape 1", "Tape 1", "Tape 1" }, // another tape's default is a name
                                           RenameCase { 2, "", "", "Tape 3" },
                                           RenameCase { 3, "tape 4", "tape 4", "tape 4" }),
                          [] (const auto& testCase)
                          { return zarn::test::numberedCaseName ("tape " + std::to_string (testCase.param.tapeIndex) + " typed " + testCase.param.typed, testCase.index); });

class NameLabelBehaviour : public uitest::WithLook
{
protected:
    KorvalAudioProcessor processor;
};

TEST_F (NameLabelBehaviour, EditsOnOneClickKeepsTextOnFocusLossAndCapsAtThirtyTwo)
{
    NameLabel label (processor, 0, 15.0f);
    EXPECT_TRUE (label.isEditableOnSingleClick());
    EXPECT_FALSE (label.isEditableOnDoubleClick());
    EXPECT_FALSE (label.doesLossOfFocusDiscardChanges());
    EXPECT_EQ (label.getTooltip(), juce::String ("Click to rename"));
    EXPECT_TRUE (label.getFont().isBold());

    label.setSize (200, 24);
    label.showEditor();
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->selectAll();
    // Forty characters are typed over the selection; the editor must keep only 32.
    editor->insertTextAtCaret (juce::String::repeatedString ("abcd", 10));
    EXPECT_EQ (editor->getText().length(), 32);
}

TEST_F (NameLabelBehaviour, ShowsRenamesMadeElsewhereButNotWhileEditing)
{
    NameLabel label (processor, 2, 15.0f);
    EXPECT_EQ (label.getText(), juce::String ("Tape 3"));

    processor.getModel().userTapeNames[2] = "Drums";
    // refreshText copies the model's current name into the label while no editor is open.
    label.refreshText();
    EXPECT_EQ (label.getText(), juce::String ("Drums"));

    label.setSize (200, 24);
    label.showEditor();
    processor.getModel().userTapeNames[2] = "Loop";
    // With the editor open, the refresh leaves the text alone, so the user's typing is not
    // replaced.
    label.refreshText();
    EXPECT_EQ (label.getText(), juce::String ("Drums"));
}

TEST_F (NameLabelBehaviour, ATapeIndexOutsideTheFourNeverWritesANameAndShowsNothing)
{
    // Index 4 lies past the four names in the model, so there is nothing to show, and the write
    // below must reach no entry.
    NameLabel label (processor, 4, 15.0f);
    EXPECT_TRUE (label.getText().isEmpty());
    label.setText ("Ghost", juce::sendNotificationSync);
    EXPECT_TRUE (label.getText().isEmpty());
    for (const auto& name : processor.getModel().userTapeNames)
        EXPECT_TRUE (name.isEmpty());
}

//==============================================================================
// The hover look where the label lives: on a tape face in the window's grid (drawn scaled, over
// the face's kept pictures) and at the top of a tape's settings panel (over its glass). The
// pointer's coming and going must reach the window's pixels, not only the label's own paint.

struct HoverCase
{
    const char* owner;
    // Returns the label under test from a live editor, opening whatever panel it needs first.
    std::function<NameLabel&(KorvalAudioProcessorEditor&)> find;
};

// Lets gtest print a case by its owner name instead of its raw bytes.
void PrintTo (const HoverCase& hoverCase, std::ostream* os)
{
    *os << hoverCase.owner;
}

class NameLabelHover : public testing::TestWithParam<HoverCase>
{
};

TEST_P (NameLabelHover, RepaintsTheWindowWithTheAccentAndPencilOnEnterAndAsBeforeOnExit)
{
    editortest::EditorRig rig;
    auto& editor = *rig.editor;
    // One tick at the current time before the label is looked up; the assertion below then
    // requires its text to be filled.
    rig.tick (zarn::platform::nowMs());
    auto& label = GetParam().find (editor);
    ASSERT_FALSE (label.getText().isEmpty());

    // The label in the window's pixels, and the end of its text there.
    const auto area = editor.getLocalArea (&label, label.getLocalBounds());
    // The text ends after the label's left border plus the width of its text. That point is mapped
    // into editor coordinates and made relative to the area's left edge, to match the x of the
    // snapshot pixels.
    const auto textEnd = editor.getLocalPoint (&label, juce::Point<float> ((float) label.getBorderSize().getLeft()
                                                                               + juce::GlyphArrangement::getStringWidth (label.getFont(), label.getText()),
                                                                           0.0f))
                             .x
                         - (float) area.getX();
    // Records the areas the editor is asked to repaint, so the checks below see window repaints,
    // not only the label's own paint.
    auto& repaints = uitest::countRepaints (editor);
    const auto shot = [&]
    { return editor.createComponentSnapshot (area); };
    const auto before = shot();

    const auto centre = label.getLocalBounds().getCentre().toFloat();
    label.mouseEnter (facetest::mouseAt (label, centre, centre));
    EXPECT_TRUE (label.isHovered());
    EXPECT_TRUE (repaints.areas.containsRectangle (area)) << "the window repaints the label";
    const auto hovered = shot();

    // The text in the light accent where it was ink, and the pencil just after the text.
    int accentPixels = 0, rightmostChange = -1;
    // Counts changed pixels that are now saturated and near the accent hue, and were nearly grey
    // before. Hue wraps at 1, so 0.99 against 0.01 gives a gap of 0.98, folded to 0.02.
    for (int y = 0; y < hovered.getHeight(); ++y)
        for (int x = 0; x < hovered.getWidth(); ++x)
        {
            const auto now = hovered.getPixelAt (x, y);
            const auto was = before.getPixelAt (x, y);
            if (now == was)
                continue;
            rightmostChange = juce::jmax (rightmostChange, x);
            const auto hueGap = std::abs (now.getHue() - Palette::accentLight.getHue());
            if (now.getSaturation() > 0.3f && juce::jmin (hueGap, 1.0f - hueGap) < 0.03f && was.getSaturation() < 0.2f)
                ++accentPixels;
        }
    EXPECT_GT (accentPixels, 10) << GetParam().owner;
    // The rightmost changed pixel must lie more than 3 px past the text's end, where the pencil is
    // drawn.
    EXPECT_GT ((float) rightmostChange, textEnd + 3.0f) << "the pencil after the text";

    repaints.clear();
    // x = −5 is outside the label, as a real exit would be.
    label.mouseExit (facetest::mouseAt (label, { -5.0f, centre.y }, centre));
    EXPECT_FALSE (label.isHovered());
    EXPECT_TRUE (repaints.areas.containsRectangle (area)) << "the window repaints the label again";
    EXPECT_TRUE (uitest::samePixels (shot(), before)) << "back to the plain look";
}

INSTANTIATE_TEST_SUITE_P (Owners, NameLabelHover,
                          testing::Values (HoverCase { "face", [] (KorvalAudioProcessorEditor& editor) -> NameLabel&
                                                       { return editor.loopStrip.getFace (0)->getNameLabel(); } },
                                           HoverCase { "tape panel", [] (KorvalAudioProcessorEditor& editor) -> NameLabel&
                                                       {
                                                           // The panel must be open before its label exists;
                                                           // dynamic_cast to a reference throws if the panel is
                                                           // not a LoopPanel.
                                                           editor.openLoopPanel (0);
                                                           return dynamic_cast<LoopPanel&> (*editor.loopPanel).nameLabel;
                                                       } }),
                          [] (const auto& testCase)
                          { return zarn::test::numberedCaseName (testCase.param.owner, testCase.index); });
