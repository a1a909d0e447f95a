// The projects page in the window: its rows, the project's name, a new project, the MIDI
// mappings page's search rule, and what a change of page repaints.

#include "platform/Platform.h"
#include "ui/panels/ProjectsPageMidiList.h"
#include "ui/panels/SettingsRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using panelstest::SettingsRig;
using Rect = juce::Rectangle<int>;

namespace
{
/** Types a name into the project's name field as the user would, then presses Return. */
void rename (ProjectsPage& page, const juce::String& text)
{
    page.setNameEditing (true);
    page.nameField.setText (text, true);
    page.nameField.onReturnKey();
}

juce::String title (SettingsRig& rig)
{
    return rig.processor.getSession().getProjectTitle();
}

juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}

MidiMap::Binding controllerBinding (int number)
{
    MidiMap::Binding binding;
    binding.target = 0;
    binding.index = number; // one binding per (target, index)
    binding.number = number;
    return binding;
}
} // namespace

//==============================================================================
TEST (ProjectsPageRows, TheManagePageListsItsRowsWithTheHostsRowsShownOff)
{
    SettingsRig rig;
    rig.editor->setSettingsOpen (true);
    auto& page = rig.page();

    EXPECT_EQ (page.getBounds(), Rect (0, 0, 368, 504)) << "the visible height, more than the 392 it needs";
    EXPECT_EQ (page.contentHeight(), 392);
    EXPECT_EQ (page.renameButton.getBounds(), Rect (0, 28, 28, 28));
    EXPECT_EQ (page.nameField.getBounds(), Rect (28, 28, 340, 28));
    EXPECT_EQ (page.newProjectRow.getBounds(), Rect (0, 64, 368, 32));
    EXPECT_EQ (page.groupsRow.getBounds(), Rect (0, 276, 368, 32));
    EXPECT_EQ (page.mappingsRow.getBounds(), Rect (0, 312, 368, 32));
    EXPECT_EQ (page.tourLink.getBounds(), Rect (278, 464, 90, 18));

    // The host keeps the project: its save and open rows show, shaded, and say so.
    for (auto* row : { &page.saveRow, &page.saveAsRow, &page.openRow, &page.foldersRow })
    {
        EXPECT_TRUE (row->isVisible()) << row->getName();
        EXPECT_FALSE (row->isEnabled()) << row->getName();
        EXPECT_EQ (row->getTooltip(), "Saved with the host's project: use the host's Save and Open");
    }
    EXPECT_TRUE (page.mappingsRow.isEnabled());
    EXPECT_TRUE (page.groupsRow.isEnabled());

    // The tour finds its rows by name.
    EXPECT_EQ (childNamed (page, "Groups"), &page.groupsRow);
    EXPECT_EQ (childNamed (page, "MIDI mappings"), &page.mappingsRow);
    EXPECT_EQ (childNamed (page, "Take a tour"), &page.tourLink);

    // The rows' counts follow the groups and the bindings.
    rig.processor.getModel().groups.add();
    rig.processor.getMidiMap().setBinding (controllerBinding (1));
    rig.tick();
    EXPECT_EQ (page.groupsRow.detail, "1");
    EXPECT_EQ (page.mappingsRow.detail, "1");
}

//==============================================================================
TEST (ProjectsPageName, ANameIsCleanedToAFileNameAndOneThatCleansToNothingIsRefused)
{
    SettingsRig rig;
    auto& page = rig.page();
    rig.processor.getSession().setProjectTitle ("Set");
    rig.tick();
    ASSERT_EQ (page.nameField.getText(), "Set");

    struct Case
    {
        const char* typed;
        const char* stored;
        bool refused;
    };
    const Case cases[] = {
        { " a/b:c ", "abc", false },
        { "///", "abc", true },
        { "   ", "abc", true },
        { "Gig \"#1\"", "Gig 1", false },
    };
    for (const auto& c : cases)
    {
        rename (page, c.typed);
        EXPECT_EQ (title (rig), c.stored) << c.typed;
        EXPECT_EQ (page.nameField.getText(), c.stored) << c.typed;
        EXPECT_TRUE (page.nameField.isReadOnly()) << "editing ends";
        ASSERT_EQ (rig.editor->dialog != nullptr, c.refused) << c.typed;
        if (c.refused)
        {
            EXPECT_EQ (rig.editor->dialog->titleLabel.getText(), "Couldn't rename the project");
            EXPECT_EQ (rig.editor->dialog->messageLabel.getText(), "A project needs a name.");
            EXPECT_EQ (rig.editor->dialog->acceptButton.getButtonText(), "OK");
            rig.editor->closeDialog();
        }
    }
}

TEST (ProjectsPageName, ReturnUnchangedEscapeAndTheLengthLimitKeepTheTitle)
{
    SettingsRig rig;
    auto& page = rig.page();
    rig.tick();

    // Return without a change: nothing, no prompt.
    page.setNameEditing (true);
    page.nameField.onReturnKey();
    EXPECT_EQ (title (rig), "Untitled");
    EXPECT_EQ (rig.editor->dialog, nullptr);

    // Escape puts the title back and ends editing.
    page.setNameEditing (true);
    page.nameField.setText ("Half typed", true);
    page.nameField.onEscapeKey();
    EXPECT_EQ (page.nameField.getText(), "Untitled");
    EXPECT_TRUE (page.nameField.isReadOnly());
    EXPECT_FALSE (page.renameButton.getToggleState());
    page.nameField.onFocusLost();
    EXPECT_EQ (title (rig), "Untitled");

    // At most 64 characters, pasted or typed.
    page.setNameEditing (true);
    page.nameField.selectAll();
    page.nameField.insertTextAtCaret (juce::String::repeatedString ("p", 80));
    EXPECT_EQ (page.nameField.getText().length(), 64);
    page.nameField.keyPressed (juce::KeyPress ('q', {}, 'q'));
    EXPECT_EQ (page.nameField.getText(), juce::String::repeatedString ("p", 64));
    page.nameField.onReturnKey();
    EXPECT_EQ (title (rig), juce::String::repeatedString ("p", 64));

    // A title that a restored session brings shows at the next refresh.
    rig.processor.getSession().setProjectTitle ("Restored");
    rig.tick();
    EXPECT_EQ (page.nameField.getText(), "Restored");
}

//==============================================================================
// A title drawn after the project's name was typed: the window's texts share one renderer, whose
// glyph cache must never hand one text the glyphs of another.

TEST (ProjectsPageTitle, TheGroupsTitleShowsOnlyItsOwnTextAfterTheProjectWasRenamed)
{
    // As in a host: nothing resolved through the window's look, nothing of it in the glyph cache.
    juce::Typeface::clearTypefaceCache();
    SettingsRig rig;
    rig.editor->setSettingsOpen (true);
    auto& page = rig.page();
    rename (page, "Third");
    static_cast<void> (uitest::render (page.nameField)); // the name drawn, as the panel shows it

    SettingsRig::click (page.groupsRow);
    rig.tick();
    ASSERT_EQ (page.getCurrentPage(), (int) ProjectsPage::groupsPage);
    ASSERT_EQ (page.titleLabel.getText(), juce::String ("Groups"));
    const auto shown = uitest::render (page.titleLabel);

    // The same title drawn again with nothing kept from what was drawn before it.
    juce::Typeface::clearTypefaceCache();
    EXPECT_TRUE (uitest::samePixels (shown, uitest::render (page.titleLabel)));
}

//==============================================================================
class NewProject : public testing::Test
{
protected:
    /** A looping tape, marked by Copy, at a tempo the host gave: changes made after the
        session took the empty project as its saved state. */
    void SetUp() override
    {
        settleSession();
        rig.host.playing = true;
        rig.processor.getSession().setProjectTitle ("Gig");
        LoopCommand command;
        command.type = LoopCommand::Type::startRecord;
        ASSERT_EQ (rig.processor.getActionRouter().applyLoopCommand (command), CommandResult::done);
        rig.soundBlocks (100);
        command.type = LoopCommand::Type::stopRecord;
        command.stopChoice = 2;
        ASSERT_EQ (rig.processor.getActionRouter().applyLoopCommand (command), CommandResult::done);
        ASSERT_TRUE (rig.blocksUntil ([this]
                                      { return rig.state (0) == TapeState::loop; }));
        command.type = LoopCommand::Type::copy;
        ASSERT_EQ (rig.processor.getActionRouter().applyLoopCommand (command), CommandResult::done);
        ASSERT_TRUE (rig.processor.getGlobalControls().tempoKnown.load());
    }

    /** The session takes what it holds now as the saved state, as after a load: its baseline
        is taken at the first refresh once loading has settled (half a second). */
    void settleSession()
    {
        auto& session = rig.processor.getSession();
        session.armBaseline();
        const auto settled = zarn::platform::nowMs() + 600.0;
        ASSERT_TRUE (editortest::runMessagesUntil ([settled]
                                                   { return zarn::platform::nowMs() >= settled; }));
        session.refreshStateCache();
    }

    void expectNewProject()
    {
        EXPECT_EQ (rig.processor.getSession().getProjectTitle(), "Untitled");
        EXPECT_EQ (rig.page().nameField.getText(), "Untitled");
        EXPECT_EQ (rig.processor.getModel().clipboard.tape, -1);
        EXPECT_FALSE (rig.processor.getGlobalControls().tempoKnown.load());
        EXPECT_FALSE (rig.processor.getSession().unsavedChanges.load());
        EXPECT_TRUE (rig.blocksUntil ([this]
                                      { return rig.state (0) == TapeState::empty; }));
    }

    SettingsRig rig;
};

TEST_F (NewProject, WithNothingUnsavedStartsAtOnce)
{
    settleSession();
    ASSERT_FALSE (rig.processor.getSession().unsavedChanges.load());
    SettingsRig::click (rig.page().newProjectRow);
    EXPECT_EQ (rig.editor->dialog, nullptr);
    expectNewProject();
}

TEST_F (NewProject, WithUnsavedChangesAsksAndCancelChangesNothing)
{
    rig.processor.getSession().refreshStateCache();
    ASSERT_TRUE (rig.processor.getSession().unsavedChanges.load());
    SettingsRig::click (rig.page().newProjectRow);
    auto* dialog = rig.editor->dialog.get();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->titleLabel.getText(), "New project");
    EXPECT_EQ (dialog->messageLabel.getText(), "Your changes to Gig are lost.");
    EXPECT_EQ (dialog->acceptButton.getButtonText(), "New project");
    EXPECT_EQ ((int) dialog->acceptButton.getProperties()[StyleProperty::buttonStyle()], (int) ButtonStyle::primaryDanger);
    EXPECT_EQ (dialog->cancelButton.getButtonText(), "Cancel");

    dialog->onCancel();
    rig.soundBlocks (20);
    EXPECT_EQ (rig.processor.getSession().getProjectTitle(), "Gig");
    EXPECT_EQ (rig.state (0), TapeState::loop);
    EXPECT_EQ (rig.processor.getModel().clipboard.tape, 0);

    SettingsRig::click (rig.page().newProjectRow);
    ASSERT_NE (rig.editor->dialog, nullptr);
    rig.editor->dialog->onAccept();
    expectNewProject();
}

//==============================================================================
TEST (ProjectsPageMappings, TheSearchShowsForMoreThanFifteenMappingsAndTheEmptyNoteForNone)
{
    SettingsRig rig;
    auto& page = rig.page();
    page.showPage (ProjectsPage::mappingsPage);
    EXPECT_TRUE (page.noMappingsLabel.isVisible());
    EXPECT_FALSE (page.mappingSearch.isVisible());
    EXPECT_EQ (page.titleLabel.getText(), "MIDI mappings");
    EXPECT_EQ (page.backLink.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9 Projects")));

    auto& map = rig.processor.getMidiMap();
    for (int i = 0; i < 15; ++i)
        map.setBinding (controllerBinding (i));
    rig.tick();
    EXPECT_FALSE (page.noMappingsLabel.isVisible());
    EXPECT_FALSE (page.mappingSearch.isVisible());

    map.setBinding (controllerBinding (15));
    rig.tick();
    EXPECT_TRUE (page.mappingSearch.isVisible());
    EXPECT_EQ (page.mappingSearch.getBounds(), Rect (0, 36, 368, 28));
    EXPECT_EQ (page.mappingView.getY(), 72);

    // The list fills the view's width and lists every binding until a search narrows it.
    const auto& list = *page.mappingList;
    EXPECT_EQ (page.mappingView.getViewedComponent(), page.mappingList.get());
    EXPECT_EQ (list.getWidth(), page.mappingView.getMaximumVisibleWidth());
    EXPECT_EQ (list.getRows().size(), 16u);
    page.mappingSearch.setText ("cc 15", true);
    uitest::dispatchPendingMessages();
    EXPECT_LT (list.getRows().size(), 16u);
    EXPECT_TRUE (std::any_of (list.getRows().begin(), list.getRows().end(), [] (const auto& row)
                              { return row.binding.number == 15; }));
    page.mappingSearch.onEscapeKey();
    EXPECT_EQ (list.getRows().size(), 16u);

    // Fewer bindings hide the field, and what was typed in it no longer filters.
    page.mappingSearch.setText ("cc 15", true);
    uitest::dispatchPendingMessages();
    map.removeBinding (0, 15);
    rig.tick();
    EXPECT_FALSE (page.mappingSearch.isVisible());
    EXPECT_EQ (list.getRows().size(), 15u);

    SettingsRig::click (page.backLink);
    EXPECT_EQ (page.getCurrentPage(), ProjectsPage::managePage);
}

//==============================================================================
// A change of page shows the new page whole: what the page paints itself (its section headings)
// is repainted as well as its children, on every way between the pages. The window is on the
// display, as the framework repaints for a child that moves or appears at a new place only in a
// window that shows; off the display the picture would keep stale pixels the window never shows.

namespace
{
/** A way to a page: where it starts from (reached as the user would, with one group in the
    project) and the change, made through the page's own controls or the model. */
struct PageChange
{
    const char* name;
    std::function<void (SettingsRig&)> before;
    std::function<void (SettingsRig&)> change;
};

void PrintTo (const PageChange& change, std::ostream* out)
{
    *out << change.name;
}

void onTheManagePage (SettingsRig&)
{
}

void onTheGroups (SettingsRig& rig)
{
    SettingsRig::click (rig.page().groupsRow);
}

void inTheGroupsEditor (SettingsRig& rig)
{
    onTheGroups (rig);
    SettingsRig::click (*rig.page().groupRows[0]);
}

void onTheMappings (SettingsRig& rig)
{
    SettingsRig::click (rig.page().mappingsRow);
}

void back (SettingsRig& rig)
{
    SettingsRig::click (rig.page().backLink);
}

const PageChange pageChanges[] = {
    { "ManageToGroups", onTheManagePage, onTheGroups },
    { "GroupsBackToManage", onTheGroups, back },
    { "GroupsToAGroupsEditor", onTheGroups, [] (SettingsRig& rig)
      { SettingsRig::click (*rig.page().groupRows[0]); } },
    { "AGroupsEditorBackToGroups", inTheGroupsEditor, back },
    { "ANewGroupToItsEditor", onTheGroups, [] (SettingsRig& rig)
      { SettingsRig::click (rig.page().newGroupButton); } },
    { "AGroupTakenAwayFromItsEditor", inTheGroupsEditor, [] (SettingsRig& rig)
      {
          rig.processor.getModel().groups.remove (0);
          rig.tick();
      } },
    { "ManageToMidiMappings", onTheManagePage, onTheMappings },
    { "MidiMappingsBackToManage", onTheMappings, back },
};

class ProjectsPagePaint : public uitest::RigOnDisplayTest<SettingsRig>,
                          public testing::WithParamInterface<PageChange>
{
protected:
    std::unique_ptr<SettingsRig> makeRig() override { return std::make_unique<SettingsRig>(); }
};
} // namespace

TEST_P (ProjectsPagePaint, TheNewPageShowsAsAFullRepaintShowsIt)
{
    auto& page = rig->page();
    rig->processor.getModel().groups.add();
    rig->editor->setSettingsOpen (true);
    GetParam().before (*rig);
    rig->tick();
    const auto pageBefore = page.getCurrentPage();

    uitest::IncrementalPicture picture (page);
    GetParam().change (*rig);
    rig->tick();
    ASSERT_NE (page.getCurrentPage(), pageBefore);
    EXPECT_TRUE (uitest::showsAsFullyRepainted (picture));
}

INSTANTIATE_TEST_SUITE_P (Pages, ProjectsPagePaint, testing::ValuesIn (pageChanges), [] (const testing::TestParamInfo<PageChange>& shown)
                          { return std::string (shown.param.name); });

TEST (ProjectsPageIdle, AnIdleTickRepaintsNothingOnAnyPage)
{
    SettingsRig rig;
    rig.processor.getModel().groups.add();
    rig.editor->setSettingsOpen (true);
    auto& page = rig.page();
    for (auto* way : { &onTheManagePage, &onTheGroups, &inTheGroupsEditor, &onTheMappings })
    {
        page.showPage (ProjectsPage::managePage);
        way (rig);
        rig.tick();
        auto& repaints = uitest::countRepaints (page);
        for (int i = 0; i < 3; ++i)
            rig.tick();
        EXPECT_EQ (repaints.count, 0) << "page " << page.getCurrentPage() << ", repainted " << repaints.areas.getBounds().toString();
        page.setCachedComponentImage (nullptr);
    }
}
