// The groups pages of the projects page in the window: the group list and one group's editor,
// what they write into the groups and send through the command layer, and how a group that
// goes away meanwhile is handled.

#include "remote/MidiActions.h"
#include "ui/panels/SettingsRig.h"
#include "ui/shell/HeaderActions.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <gtest/gtest.h>

using panelstest::SettingsRig;
using Rect = juce::Rectangle<int>;

namespace
{
/** The window with four tapes on the grid and its settings panel open on the groups list. */
class Groups : public testing::Test
{
protected:
    // Each added tape must take the next index, 1 then 2 then 3, so the rig starts with tape 0
    // alone and ends with four tapes; a fatal assertion here stops the test body from running
    // against a different set of tapes.
    void SetUp() override
    {
        for (int i = 1; i < 4; ++i)
            ASSERT_EQ (addLowestFreeTape (model(), rig.processor.getTapes()), i);
        // The groups list is reached the way a user reaches it: open the settings, then click its
        // row, so every test starts from the list page.
        rig.editor->setSettingsOpen (true);
        SettingsRig::click (page().groupsRow);
        ASSERT_EQ (page().getCurrentPage(), ProjectsPage::groupsPage);
    }

    LooperModel& model() { return rig.processor.getModel(); }
    TapeGroups& groups() { return model().groups; }
    ProjectsPage& page() { return rig.page(); }

    /** Adds groups through the store, as a restored session would, and lets the page see them. */
    void addGroups (int count)
    {
        // An assertion inside a helper only returns from the helper, so a failed add stops adding
        // but the calling test goes on with fewer groups than it asked for.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE (groups().add().has_value());
        rig.tick();
    }

    /** Opens a group's editor from its row in the list. */
    void edit (int group)
    {
        // Going to the list first lets this be called while another group's editor is showing.
        page().showPage (ProjectsPage::groupsPage);
        // Guards the index into the rows before it is used, so a missing group fails here rather
        // than reading past the end of the vector.
        ASSERT_LT (group, (int) page().groupRows.size());
        SettingsRig::click (*page().groupRows[(std::size_t) group]);
        ASSERT_EQ (page().getCurrentPage(), ProjectsPage::groupEditorPage);
        ASSERT_EQ (page().getSelectedGroup(), group);
    }

    // Reads the tape's controls from the processor, which the command layer writes, rather than
    // from anything the page shows.
    bool tapeMuted (int tape) { return rig.processor.getTapes()[(std::size_t) tape].controls.mute.load(); }
    bool tapeReversed (int tape) { return rig.processor.getTapes()[(std::size_t) tape].controls.reverse.load(); }

    SettingsRig rig;
};
} // namespace

//==============================================================================
TEST_F (Groups, NewGroupsTakeTheFirstFreeNumberAndColourUntilEveryColourHasOne)
{
    // With no groups the page shows only the empty label and the New button, 120 px high; with
    // rows it is 36 px a row plus 72, as checked below.
    EXPECT_TRUE (page().noGroupsLabel.isVisible());
    EXPECT_EQ (page().contentHeight(), 120);
    EXPECT_EQ (page().newGroupButton.getBounds(), Rect (114, 92, 140, 28));

    // A group made from the New button opens in its editor, so the back link is clicked after each
    // one to return to the list.
    SettingsRig::click (page().newGroupButton);
    EXPECT_EQ (page().getCurrentPage(), ProjectsPage::groupEditorPage) << "a new group opens in its editor";
    SettingsRig::click (page().backLink);
    SettingsRig::click (page().newGroupButton);
    SettingsRig::click (page().backLink);
    ASSERT_EQ (groups().groups.size(), 2u);
    EXPECT_EQ (groups().groups[0].name, "Tape group 1");
    EXPECT_EQ (tapePalette[(std::size_t) groups().groups[0].colour], 0xff9b5de5u);
    EXPECT_EQ (groups().groups[1].name, "Tape group 2");
    EXPECT_EQ (tapePalette[(std::size_t) groups().groups[1].colour], 0xffe56b9bu);

    // With groups 1 and 3 taken, the next is 2, in the lowest colour no group uses.
    groups().setColour (1, 5);
    groups().rename (1, "Tape group 3");
    rig.tick();
    // The new group is appended, so it sits at index 2 even though its number is the lowest free
    // one.
    SettingsRig::click (page().newGroupButton);
    ASSERT_EQ (groups().groups.size(), 3u);
    EXPECT_EQ (groups().groups[2].name, "Tape group 2");
    EXPECT_EQ (groups().groups[2].colour, 1);

    SettingsRig::click (page().backLink);
    // Three rows: 36 × 3 + 72 = 180 px.
    EXPECT_EQ (page().contentHeight(), 36 * 3 + 72);
    // Rows stay in store order, so row 1 is the renamed group in colour 5, not the one made last.
    EXPECT_EQ (page().groupRows[1]->getBounds(), Rect (0, 72, 368, 32));
    EXPECT_EQ (page().groupRows[1]->title, "Tape group 3");
    EXPECT_EQ (page().groupRows[1]->colour, tapePalette[5]);

    // 3 + 9 = 12 groups, one per colour, so the page can offer no colour for a thirteenth and
    // disables New; the content grows to 36 × 12 + 72 = 504 px.
    addGroups (9);
    EXPECT_EQ (page().contentHeight(), 36 * 12 + 72);
    EXPECT_FALSE (page().newGroupButton.isEnabled());
    EXPECT_EQ (page().newGroupButton.getTooltip(), "Every colour has a group");
    // Removing any one group frees its colour, which enables New again and clears its tooltip.
    groups().remove (4);
    rig.tick();
    EXPECT_TRUE (page().newGroupButton.isEnabled());
    EXPECT_EQ (page().newGroupButton.getTooltip(), "");
}

TEST_F (Groups, RowsCountTheirTapesAndTheSummaryNamesThemInGridOrder)
{
    addGroups (2);
    // Bit n stands for tape n: 0b1011 holds tapes 0, 1 and 3, and 0b0100 holds tape 2 alone, which
    // the row counts as the singular "1 tape".
    groups().setTapes (0, 0b1011);
    groups().setTapes (1, 0b0100);
    rig.tick();
    EXPECT_EQ (page().groupRows[0]->detail, "3 tapes");
    EXPECT_EQ (page().groupRows[1]->detail, "1 tape");

    edit (0);
    // With no user names set, each tape shows as its index plus one, listed in grid order.
    EXPECT_EQ (page().tapesSummary.getText(), "Tape 1, Tape 2, Tape 4");

    // Another place on the grid, another name: the summary follows at the next refresh.
    auto& grid = model().grid;
    // If the first four cells held tapes 0 to 3, swapping the first and fourth gives the order 3,
    // 1, 2, 0; the group's tapes 0, 1 and 3 then read "Tape 4, Bass, Tape 1".
    std::swap (grid.cell (0, 0), grid.cell (0, 3));
    // Bumped as the grid's own edits would bump it, so the next refresh treats the grid as
    // changed.
    ++grid.changeCount;
    model().userTapeNames[1] = "Bass";
    rig.tick();
    EXPECT_EQ (page().tapesSummary.getText(), "Tape 4, Bass, Tape 1");

    // An empty mask reads "none" rather than an empty summary.
    groups().setTapes (0, 0);
    rig.tick();
    EXPECT_EQ (page().tapesSummary.getText(), "none");
}

TEST_F (Groups, TheEditorsRowsStandInPlaceAndTheSliderRowPushesTheActionsDown)
{
    addGroups (1);
    edit (0);
    EXPECT_EQ (page().titleLabel.getText(), "Tape group 1");
    // The expected text is built from UTF-8 bytes so that its leading mark compares equal to the
    // button's text.
    EXPECT_EQ (page().backLink.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9 Groups")));
    EXPECT_EQ (page().groupNameField.getBounds(), Rect (76, 36, 292, 28));
    EXPECT_EQ (page().chooseTapesButton.getBounds(), Rect (258, 108, 110, 28));
    EXPECT_EQ (page().tapesSummary.getBounds(), Rect (76, 108, 176, 28));
    // Without the override the slider row is hidden and takes no space: the action buttons sit in
    // its place at y 354.
    EXPECT_FALSE (page().thresholdSlider.isVisible());
    // The three buttons share the 292 px row from x 76 to 368: 93 + 6 + 93 + 6 + 94 = 292, the
    // last one taking the odd pixel.
    EXPECT_EQ (page().clearButton.getBounds(), Rect (76, 354, 93, 28));
    EXPECT_EQ (page().reverseButton.getBounds(), Rect (175, 354, 93, 28));
    EXPECT_EQ (page().muteButton.getBounds(), Rect (274, 354, 94, 28));
    EXPECT_EQ (page().contentHeight(), 418);

    // Turning the override on puts the slider at y 354 and pushes the action row down by 36 px, to
    // 390, and the content from 418 to 454 px.
    SettingsRig::click (page().overrideToggle);
    rig.tick();
    EXPECT_TRUE (page().thresholdSlider.isVisible());
    EXPECT_EQ (page().thresholdSlider.getBounds(), Rect (76, 354, 292, 28));
    EXPECT_EQ (page().clearButton.getBounds(), Rect (76, 390, 93, 28));
    EXPECT_EQ (page().muteButton.getBounds(), Rect (274, 390, 94, 28));
    EXPECT_EQ (page().contentHeight(), 454);
    // The content is only 454 px, but the page itself is kept 504 px high, the visible height.
    EXPECT_EQ (page().getHeight(), 504) << "the page fills the visible height";
}

//==============================================================================
TEST_F (Groups, TheEditorWritesTheGroupAndShowsWhatItHolds)
{
    addGroups (2);
    edit (1);
    // A reference into the store's vector, valid here only because no group is added or removed
    // while it is used.
    const auto& group = groups().groups[1];
    // Each selector pick below must bump the store's change count once, four picks in all.
    const auto before = groups().changeCount;

    // Picks a segment by clicking at its centre, the way a pointer would, rather than by setting
    // the selection directly.
    page().outputSelector.selectAt (page().outputSelector.segmentBounds (3).getCentreX());
    EXPECT_EQ (group.bus, 3);
    page().stopSelector.selectAt (page().stopSelector.segmentBounds (0).getCentreX());
    page().thenSelector.selectAt (page().thenSelector.segmentBounds (1).getCentreX());
    page().mergeSelector.selectAt (page().mergeSelector.segmentBounds (1).getCentreX());
    EXPECT_TRUE (group.closeNow);
    EXPECT_TRUE (group.endInOverdub);
    EXPECT_FALSE (group.mergeRepeat);
    EXPECT_EQ (groups().changeCount, before + 4);

    // The colours of other groups cannot be taken.
    EXPECT_TRUE (page().swatches.isTaken (0));
    EXPECT_FALSE (page().swatches.isTaken (1)) << "its own";
    // Colour 0 belongs to group 0, so picking it leaves the group on its own colour 1; the free
    // colour 7 is taken.
    page().swatches.onPick (0);
    EXPECT_EQ (group.colour, 1);
    page().swatches.onPick (7);
    EXPECT_EQ (group.colour, 7);

    // What a restored session changes shows at the next refresh.
    groups().setBus (1, 8);
    // Only a refresh reads the store back, so the bus set behind the page's back shows after the
    // tick while the values picked earlier stay as they were.
    rig.tick();
    EXPECT_EQ (page().outputSelector.getSelected(), 8);
    EXPECT_EQ (page().swatches.selected, 7);
    EXPECT_EQ (page().stopSelector.getSelected(), 0);
    EXPECT_EQ (page().mergeSelector.getSelected(), 1);
}

TEST_F (Groups, TheOverrideSeedsFromTheGlobalThresholdAndTheSliderSwitchesItOn)
{
    addGroups (1);
    edit (0);
    const auto& group = groups().groups[0];
    // The global loop threshold parameter, read and written in decibels through its normalised
    // range.
    auto* global = rig.processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("loopThresholdDb"));
    global->setValueNotifyingHost (global->convertTo0to1 (-24.0f));

    // Switching the override on copies the global threshold in force at that moment into the
    // group.
    SettingsRig::click (page().overrideToggle);
    EXPECT_TRUE (group.thresholdOverride);
    EXPECT_FLOAT_EQ (group.thresholdDb, -24.0f);
    // The slider shows the seeded value only after a refresh.
    rig.tick();
    EXPECT_DOUBLE_EQ (page().thresholdSlider.getValue(), -24.0);
    // The slider's floor, -60 dB, reads as "off".
    EXPECT_EQ (page().thresholdSlider.getTextFromValue (-60.0), "off");

    SettingsRig::click (page().overrideToggle);
    EXPECT_FALSE (group.thresholdOverride);
    // The global threshold changes while the override is off, so switching it on again must take
    // -30 dB rather than keep the -24 dB copied before.
    global->setValueNotifyingHost (global->convertTo0to1 (-30.0f));
    SettingsRig::click (page().overrideToggle);
    EXPECT_FLOAT_EQ (group.thresholdDb, -30.0f) << "seeded again";

    SettingsRig::click (page().overrideToggle);
    rig.tick();
    ASSERT_FALSE (group.thresholdOverride);
    // Moving the slider while the override is off switches the override on and stores the slider's
    // value, so no separate click is needed.
    page().thresholdSlider.setValue (-12.5, juce::sendNotificationSync);
    EXPECT_TRUE (group.thresholdOverride);
    EXPECT_FLOAT_EQ (group.thresholdDb, -12.5f);
}

TEST_F (Groups, NamesStayUniqueAndEscapePutsTheStoredOneBack)
{
    addGroups (2);
    edit (1);
    auto& field = page().groupNameField;
    const auto& name = groups().groups[1].name;

    struct Case
    {
        const char* typed;
        const char* stored;
    };
    // A name already used by another group and a name of spaces alone are both refused and the
    // stored name stays; a name with spaces around it is trimmed before it is stored.
    const Case cases[] = { { "Tape group 1", "Tape group 2" }, { "   ", "Tape group 2" }, { "  Bass ", "Bass" } };
    for (const auto& c : cases)
    {
        // The field's text is set as typing would set it; only the Return key below commits it.
        field.setText (c.typed, true);
        field.onReturnKey();
        // The stored name is read through a reference, so this sees the store's own string after
        // each commit.
        EXPECT_EQ (name, c.stored) << c.typed;
        EXPECT_EQ (field.getText(), c.stored) << c.typed;
    }

    // Escape gives up what was typed: the focus leaving afterwards renames nothing.
    field.setText ("Drums", true);
    // Escape puts the stored name back in the field, so the focus leaving afterwards commits
    // "Bass" again rather than "Drums".
    field.onEscapeKey();
    EXPECT_EQ (field.getText(), "Bass");
    field.onFocusLost();
    EXPECT_EQ (name, "Bass");
    rig.tick();
    // The title follows the stored name only at the next refresh.
    EXPECT_EQ (page().titleLabel.getText(), "Bass");
}

//==============================================================================
TEST_F (Groups, ActionsGoThroughTheCommandLayerToTheGroupsTapes)
{
    addGroups (1);
    // Tapes 1 and 2 are in the group; tape 0 stays out and must not be touched by the group's
    // actions.
    groups().setTapes (0, 0b0110);
    edit (0);
    // The Mute button carries the mark for the group Mute action, so a MIDI binding made on it
    // drives the same action as the click.
    EXPECT_EQ (MidiTargetMarks::read (page().muteButton).target, zarn::findMidiAction ("group.Mute"));

    SettingsRig::click (page().reverseButton);
    EXPECT_TRUE (tapeReversed (1));
    EXPECT_TRUE (tapeReversed (2));
    EXPECT_FALSE (tapeReversed (0));

    // Partly muted: Mute mutes every tape; all muted: it unmutes them.
    auto* mute = rig.processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (1, "mute"));
    // Muting tape 1 through its host parameter leaves the group partly muted, which the toggle
    // shows as off.
    mute->setValueNotifyingHost (1.0f);
    rig.tick();
    EXPECT_FALSE (page().muteButton.getToggleState());
    // From partly muted, the click mutes every tape in the group; the toggle turns on only after
    // the next refresh.
    SettingsRig::click (page().muteButton);
    EXPECT_TRUE (tapeMuted (1));
    EXPECT_TRUE (tapeMuted (2));
    rig.tick();
    EXPECT_TRUE (page().muteButton.getToggleState());
    // With every tape muted, the same click unmutes them all, and tape 0 outside the group stays
    // unmuted throughout.
    SettingsRig::click (page().muteButton);
    EXPECT_FALSE (tapeMuted (1));
    EXPECT_FALSE (tapeMuted (2));
    EXPECT_FALSE (tapeMuted (0));

    // Choose tapes asks the window for its tape picker.
    SettingsRig::click (page().chooseTapesButton);
    EXPECT_NE (rig.editor->tapePicker, nullptr);
}

TEST_F (Groups, ClearAsksAndClearsTheGroupThatHasTheNameWhenAnswered)
{
    addGroups (2);
    // Group 1 holds tape 0, the tape recorded below, so clearing the group is seen as that tape
    // going back to empty.
    groups().setTapes (1, 0b0001);
    rig.host.playing = true;
    // A default command is applied first and the same command is then changed into the stop, so
    // that 50 blocks of sound are recorded between the two.
    LoopCommand record;
    ASSERT_EQ (rig.processor.getActionRouter().applyLoopCommand (record), CommandResult::done);
    rig.soundBlocks (50);
    record.type = LoopCommand::Type::stopRecord;
    record.stopChoice = 2;
    ASSERT_EQ (rig.processor.getActionRouter().applyLoopCommand (record), CommandResult::done);
    // Waits, in audio blocks, until tape 0 has become a loop, so that the clear has something to
    // empty.
    ASSERT_TRUE (rig.blocksUntil ([this]
                                  { return rig.state (0) == TapeState::loop; }));

    edit (1);
    SettingsRig::click (page().clearButton);
    ASSERT_NE (rig.editor->dialog, nullptr);
    // The dialog names the group it was opened for, by the name it had at the click.
    EXPECT_EQ (rig.editor->dialog->titleLabel.getText(), "Clear Tape group 2");
    EXPECT_EQ (rig.editor->dialog->messageLabel.getText(), "Clear every tape in Tape group 2?");
    EXPECT_EQ (rig.editor->dialog->acceptButton.getButtonText(), "Clear");

    // Before the answer, the group before it goes: "Tape group 2" is now the first.
    groups().remove (0);
    rig.editor->dialog->onAccept();
    EXPECT_TRUE (rig.blocksUntil ([this]
                                  { return rig.state (0) == TapeState::empty; }));
}

TEST_F (Groups, DeleteRemovesTheGroupThatHasTheNameWhenAnsweredOrNone)
{
    // Three groups named A, B and C so each can be told apart after the indices shift.
    addGroups (3);
    groups().rename (0, "A");
    groups().rename (1, "B");
    groups().rename (2, "C");

    // A MIDI binding on C's Clear and C's tapes sent back over OSC.
    auto& map = rig.processor.getMidiMap();
    MidiMap::Binding clearC;
    clearC.target = zarn::findMidiAction ("group.Clear");
    // Index 2 is group C's place in the list.
    clearC.index = 2;
    map.setBinding (clearC);
    auto& server = rig.processor.getOscServer();
    auto config = server.getConfig();
    // Bit 2 of the mask stands for group C in the OSC feedback.
    config.feedback["/State/<n>"].groupMask = 1u << 2;
    server.applyConfig (config);

    edit (1);
    // Deleting B, at index 1, moves C from index 2 down to 1.
    SettingsRig::click (page().deleteButton);
    ASSERT_NE (rig.editor->dialog, nullptr);
    EXPECT_EQ (rig.editor->dialog->titleLabel.getText(), "Delete B");
    EXPECT_EQ (rig.editor->dialog->messageLabel.getText(), "Delete B? Its tapes keep their own settings.");
    rig.editor->dialog->onAccept();

    ASSERT_EQ (groups().groups.size(), 2u);
    EXPECT_EQ (groups().groups[1].name, "C");
    EXPECT_EQ (page().getCurrentPage(), ProjectsPage::groupsPage);
    // The binding and the feedback mask both follow C from index 2 to 1, so they still point at C
    // rather than at whatever group now sits at 2.
    ASSERT_EQ (map.getBindings().size(), 1u);
    EXPECT_EQ (map.getBindings()[0].binding.index, 1) << "C's binding follows it down";
    EXPECT_EQ (server.getConfig().feedback.at ("/State/<n>").groupMask, 1u << 1);
    // The reopened editor for C at index 1 marks its Clear button with the binding's target at
    // slot 1.
    edit (1);
    const auto mark = MidiTargetMarks::read (page().clearButton);
    EXPECT_EQ (mark.target, clearC.target);
    EXPECT_EQ (mark.slot, 1);

    // A session restored before the answer took "C" away: nothing is deleted.
    SettingsRig::click (page().deleteButton);
    ASSERT_NE (rig.editor->dialog, nullptr);
    // With the group at index 1 renamed to D before the answer, the dialog finds no group named C
    // and deletes nothing.
    groups().rename (1, "D");
    rig.editor->dialog->onAccept();
    EXPECT_EQ (groups().groups.size(), 2u);
}

TEST_F (Groups, AGroupTakenAwayWhileItsEditorShowsLeadsBackToTheList)
{
    addGroups (2);
    edit (1);
    // The group whose editor is open goes away behind the page's back.
    groups().remove (1);
    // The refresh finds the selected group gone, returns to the list, sets the selection to -1 and
    // hides the editor's buttons.
    rig.tick();
    EXPECT_EQ (page().getCurrentPage(), ProjectsPage::groupsPage);
    EXPECT_EQ (page().getSelectedGroup(), -1);
    EXPECT_EQ (page().groupRows.size(), 1u);
    EXPECT_FALSE (page().clearButton.isVisible());
}
