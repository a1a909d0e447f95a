#include "ui/widgets/NameLabel.h"
#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/CaseNames.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** What the host shows for a tape's feedback parameter. */
juce::String hostName (KorvalAudioProcessor& processor, int tapeIndex)
{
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
    processor.getModel().userTapeNames[(std::size_t) c.tapeIndex] = "Before";
    NameLabel label (processor, c.tapeIndex, 15.0f);
    EXPECT_EQ (label.getText(), juce::String ("Before"));

    // What the label's editor reports when the user confirms.
    label.setText (c.typed, juce::sendNotificationSync);
    EXPECT_EQ (processor.getModel().userTapeNames[(std::size_t) c.tapeIndex], juce::String (c.storedName));
    EXPECT_EQ (label.getText(), juce::String (c.shown));

    // The host's parameter names follow on the processor's next tick.
    processor.timerTick();
    EXPECT_TRUE (hostName (processor, c.tapeIndex).startsWith (c.shown)) << hostName (processor, c.tapeIndex);
}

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
    editor->insertTextAtCaret (juce::String::repeatedString ("abcd", 10));
    EXPECT_EQ (editor->getText().length(), 32);
}

TEST_F (NameLabelBehaviour, ShowsRenamesMadeElsewhereButNotWhileEditing)
{
    NameLabel label (processor, 2, 15.0f);
    EXPECT_EQ (label.getText(), juce::String ("Tape 3"));

    processor.getModel().userTapeNames[2] = "Drums";
    label.refreshText();
    EXPECT_EQ (label.getText(), juce::String ("Drums"));

    label.setSize (200, 24);
    label.showEditor();
    processor.getModel().userTapeNames[2] = "Loop";
    label.refreshText();
    EXPECT_EQ (label.getText(), juce::String ("Drums"));
}

TEST_F (NameLabelBehaviour, ATapeIndexOutsideTheFourNeverWritesANameAndShowsNothing)
{
    NameLabel label (processor, 4, 15.0f);
    EXPECT_TRUE (label.getText().isEmpty());
    label.setText ("Ghost", juce::sendNotificationSync);
    EXPECT_TRUE (label.getText().isEmpty());
    for (const auto& name : processor.getModel().userTapeNames)
        EXPECT_TRUE (name.isEmpty());
}
