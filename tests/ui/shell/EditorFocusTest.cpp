// The keyboard in the window on the (virtual) display, with clicks and keys arriving through the
// window's peer as the display delivers them: a click away ends every text edit and leaves the
// next keys to the host, Tab stays in the panel that holds the focus, and a panel that answers
// keys takes the keyboard back after a dialog.

#include "params/KorvalParameters.h"
#include "remote/MidiActions.h"
#include "remote/OscAddresses.h"
#include "ui/UiTestSupport.h"
#include "ui/osc/OscDirectoryPanel.h"
#include "ui/panels/LoopPanel.h"
#include "ui/shell/EditorRig.h"
#include "ui/tapes/LoopTape.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

using editortest::EditorRig;
using Editor = KorvalAudioProcessorEditor;

namespace
{
/** The window on the display with the keyboard, a tape on the grid (as a new window has it),
    held in a frame with a button beside it, as the Standalone holds it beside its Options
    button: the framework carries Tab on from a window that has a parent into the parent's
    order. */
class FocusOnScreen : public uitest::RigOnDisplayTest<EditorRig>
{
protected:
    std::unique_ptr<EditorRig> makeRig() override { return std::make_unique<EditorRig>(); }

    void SetUp() override
    {
        RigOnDisplayTest::SetUp();
        if (IsSkipped())
            return;
        auto& e = editor();
        e.removeFromDesktop();
        frame.setBounds (e.getBounds());
        e.setTopLeftPosition (0, 0);
        frame.addAndMakeVisible (e);
        frame.addAndMakeVisible (optionsButton);
        optionsButton.setBounds (0, 0, 60, 20);
        optionsButton.toBack();
        frame.addToDesktop (0);
        frame.setVisible (true);
        ASSERT_TRUE (uitest::takeDisplayKeyboard (frame)) << "the window never got the display's keyboard";
    }

    void TearDown() override
    {
        frame.removeFromDesktop();
        if (rig != nullptr)
            frame.removeChildComponent (rig->editor.get());
        RigOnDisplayTest::TearDown();
    }

    Editor& editor() { return *rig->editor; }
    juce::ComponentPeer& peer() { return *frame.getPeer(); }

    /** A click at a point of a component. The keyboard moves inside the window only while the
        window has the display's; getting it lets pending messages run, and a refresh among them
        may move the component, so the point is worked out afterwards. */
    void click (juce::Component& component, juce::Point<int> at)
    {
        static_cast<void> (uitest::takeDisplayKeyboard (frame));
        uitest::clickThroughPeer (frame, frame.getLocalPoint (&component, at));
        uitest::dispatchPendingMessages();
    }

    void click (juce::Component& component) { click (component, component.getLocalBounds().getCentre()); }

    /** A click on an empty place of the panel around the field. */
    void clickBeside (juce::Component& field)
    {
        static_cast<void> (uitest::takeDisplayKeyboard (frame));
        uitest::clickThroughPeer (frame, frame.getLocalPoint (&editor(), uitest::emptyPlaceAround (editor(), field)));
        uitest::dispatchPendingMessages();
    }

    /** Clicks the component that starts an edit until the field has the keyboard: another test's
        window on the shared display may hold the display's keyboard for a moment. False with
        what the last click reached when the field never got it. */
    testing::AssertionResult startEdit (juce::Component& target, juce::Component& field)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            click (target);
            if (field.hasKeyboardFocus (true))
                return testing::AssertionSuccess();
        }
        const auto* under = editor().getComponentAt (editor().getLocalPoint (&target, target.getLocalBounds().getCentre()));
        return testing::AssertionFailure() << "the field never got the keyboard; the click reached "
                                           << (under != nullptr ? typeid (*under).name() : "nothing")
                                           << (peer().isFocused() ? "" : ", the window without the display's keyboard");
    }

    /** A key as the display delivers it; true when something in the window answered it. */
    bool press (const juce::KeyPress& key)
    {
        static_cast<void> (uitest::takeDisplayKeyboard (frame));
        const auto used = peer().handleKeyPress (key);
        uitest::dispatchPendingMessages();
        return used;
    }

    /** Types the characters one key at a time; true when any of them was answered. */
    bool type (const juce::String& text)
    {
        bool used = false;
        for (const auto c : text)
            used = press (juce::KeyPress ((int) c, juce::ModifierKeys(), c)) || used;
        return used;
    }

    bool selectAll() { return press (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0)); }

    juce::Component frame;
    juce::TextButton optionsButton { "Options" };
};

/** A knob's or slider's text box: the label inside it that edits on a click. */
juce::Label& textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::logic_error ("a slider without its text box");
}

OscDirectoryPanel& oscReference (Editor& e)
{
    return dynamic_cast<OscDirectoryPanel&> (*e.oscDirectory);
}

/** Opens the OSC reference at an address of the table, or at the tape aliases (empty pattern). */
OscDirectoryPanel& openOscReference (Editor& e, const juce::String& pattern)
{
    e.openOscDirectory();
    e.oscDirectoryAnimation.stop();
    auto& panel = oscReference (e);
    int entry = -1;
    for (int i = 0; i < (int) zarn::oscAddressTable().size(); ++i)
        if (pattern == zarn::oscAddressTable()[(std::size_t) i].pattern)
            entry = i;
    panel.showMessage (entry);
    panel.refresh();
    return panel;
}

SettingsPanel& openSettings (Editor& e, int tab)
{
    e.setSettingsOpen (true);
    e.settingsPanel.showTab (tab);
    e.settingsAnimation.stop();
    e.tick (zarn::platform::nowMs());
    return e.settingsPanel;
}

/** MIDI learn open on Play/Stop, which CC 10 on channel 1 plays. */
MidiPanel& openLearnOnPlayStop (Editor& e)
{
    auto& map = e.audioProcessor.getMidiMap();
    e.setMidiOpen (true);
    e.midiPanelAnimation.stop();
    const auto playStop = zarn::findMidiAction ("global.PlayStop");
    map.setBinding ({ playStop, -1, MidiMap::MessageType::controller, 1, 10, 0.0f, 127.0f });
    map.setLearnTarget (playStop, -1);
    e.midiPanel->refreshEditor();
    return *e.midiPanel;
}

const MidiMap::Binding& playStopBinding (Editor& e)
{
    for (const auto& live : e.audioProcessor.getMidiMap().getBindings())
        if (live.binding.target == zarn::findMidiAction ("global.PlayStop"))
            return live.binding;
    throw std::logic_error ("Play/Stop lost its binding");
}

LoopPanel& openTapePanel (Editor& e)
{
    e.openLoopPanel (0);
    e.loopPanelAnimation.stop();
    return dynamic_cast<LoopPanel&> (*e.loopPanel);
}

//==============================================================================
/** One text field of a panel: how to open it, what a click beside it lands on, and where what
    was typed is stored. */
struct TextFieldCase
{
    const char* name;
    /** Opens the panel and gives the field. */
    std::function<juce::Component&(Editor&, std::function<void (juce::Component&)> click)> open;
    /** A selector or button beside the field. */
    std::function<juce::Component&(Editor&)> beside;
    /** What a click starts the edit on, when not the field itself. */
    std::function<juce::Component&(Editor&)> startOn;
    juce::String typedFirst, typedSecond;
    /** What the edit left stored, as text. */
    std::function<juce::String (Editor&)> stored;
    juce::String storedFirst, storedSecond;
};

void PrintTo (const TextFieldCase& textField, std::ostream* os)
{
    *os << textField.name;
}

class AClickAway : public FocusOnScreen,
                   public testing::WithParamInterface<TextFieldCase>
{
};

const TextFieldCase textFieldCases[] = {
    { "OscPort",
      [] (Editor& e, auto) -> juce::Component&
      { return openSettings (e, SettingsPanel::connectionsTabIndex).portEditor; },
      [] (Editor& e) -> juce::Component&
      { return e.settingsPanel.versionSelector; },
      {},
      "8000",
      "8100",
      [] (Editor& e)
      { return juce::String (e.audioProcessor.getOscServer().getConfig().port); },
      "8000",
      "8100" },
    { "ArmThreshold",
      [] (Editor& e, auto) -> juce::Component&
      { return textBoxOf (openSettings (e, SettingsPanel::settingsTabIndex).thresholdSlider); },
      [] (Editor& e) -> juce::Component&
      { return e.settingsPanel.startQuantizeSelector; },
      {},
      "-24",
      "-30",
      [] (Editor& e)
      {
          const auto& parameter = *e.audioProcessor.getParameterState().getParameter (KorvalParameters::globalParameterId ("loopThresholdDb"));
          return juce::String (parameter.convertFrom0to1 (parameter.getValue()), 1);
      },
      "-24.0",
      "-30.0" },
    { "ProjectName",
      [] (Editor& e, auto) -> juce::Component&
      { return openSettings (e, SettingsPanel::projectsTabIndex).projectsPage.nameField; },
      [] (Editor& e) -> juce::Component&
      { return e.settingsPanel.projectsTab; },
      [] (Editor& e) -> juce::Component&
      { return e.settingsPanel.projectsPage.renameButton; },
      "Gig", "Set",
      [] (Editor& e)
      { return e.audioProcessor.getSession().getProjectTitle(); },
      "Gig", "Set" },
    { "GroupName",
      [] (Editor& e, auto click) -> juce::Component&
      {
          auto& page = openSettings (e, SettingsPanel::projectsTabIndex).projectsPage;
          static_cast<void> (e.audioProcessor.getModel().groups.add());
          page.showPage (ProjectsPage::groupsPage);
          click (*page.groupRows.front());
          return page.groupNameField;
      },
      [] (Editor& e) -> juce::Component&
      { return e.settingsPanel.projectsPage.outputSelector; },
      {},
      "Drums",
      "Keys",
      [] (Editor& e)
      { return e.audioProcessor.getModel().groups.groups.front().name; },
      "Drums",
      "Keys" },
    { "LearnChannel",
      [] (Editor& e, auto) -> juce::Component&
      { return openLearnOnPlayStop (e).channelEditor; },
      [] (Editor& e) -> juce::Component&
      { return e.midiPanel->modeSelector; },
      {},
      "3",
      "5",
      [] (Editor& e)
      { return juce::String (playStopBinding (e).channel); },
      "3",
      "5" },
    { "LearnNumber",
      [] (Editor& e, auto) -> juce::Component&
      { return openLearnOnPlayStop (e).numberEditor; },
      [] (Editor& e) -> juce::Component&
      { return e.midiPanel->modeSelector; },
      {},
      "20",
      "21",
      [] (Editor& e)
      { return juce::String (playStopBinding (e).number); },
      "20",
      "21" },
    { "OscAlias",
      [] (Editor& e, auto) -> juce::Component&
      { return openOscReference (e, {}).tapeAliases->rows.front()->aliasEditor; },
      [] (Editor& e) -> juce::Component&
      { return oscReference (e).messageList; },
      {},
      "Lead",
      "Bass",
      [] (Editor& e)
      { return e.audioProcessor.getOscServer().getConfig().aliases[0]; },
      "Lead",
      "Bass" },
    { "OscValue",
      [] (Editor& e, auto) -> juce::Component&
      { return openOscReference (e, "/SetParameter/<n>/Feedback").valueEditor; },
      [] (Editor& e) -> juce::Component&
      { return oscReference (e).quantizeSlider; },
      {},
      "0.5",
      "0.25",
      [] (Editor& e)
      { return oscReference (e).valueEditor.getText(); },
      "0.5",
      "0.25" },
    { "OscGlide",
      [] (Editor& e, auto) -> juce::Component&
      { return openOscReference (e, "/SetTempo").glideEditor; },
      [] (Editor& e) -> juce::Component&
      { return *oscReference (e).sendBackToggle; },
      {},
      "2",
      "3",
      [] (Editor& e)
      { return oscReference (e).glideEditor.getText(); },
      "2",
      "3" },
    { "TapeThreshold",
      [] (Editor& e, auto click) -> juce::Component&
      {
          auto& panel = openTapePanel (e);
          click (panel.thresholdOverrideToggle); // "Override global" shows the slider
          return textBoxOf (panel.thresholdSlider);
      },
      [] (Editor& e) -> juce::Component&
      { return dynamic_cast<LoopPanel&> (*e.loopPanel).stopSelector; },
      {},
      "-12",
      "-20",
      [] (Editor& e)
      { return juce::String (e.audioProcessor.getModel().tapeSettings[0].thresholdDb, 1); },
      "-12.0",
      "-20.0" },
    { "TapeName",
      [] (Editor& e, auto) -> juce::Component&
      { return e.loopStrip.getFace (0)->getNameLabel(); },
      [] (Editor& e) -> juce::Component&
      { return e.loopStrip.getGridButton (GridButton::Kind::addRow); },
      {},
      "Bass",
      "Keys",
      [] (Editor& e)
      { return e.audioProcessor.tapeDisplayName (0); },
      "Bass",
      "Keys" },
};
} // namespace

TEST_P (AClickAway, OnTheEmptyPanelOrASelectorEndsTheEditAndTheNextKeysGoNowhere)
{
    const auto& row = GetParam();
    auto& e = editor();
    auto& field = row.open (e, [this] (juce::Component& c)
                            { click (c); });
    ASSERT_TRUE (field.isShowing());

    const struct
    {
        const char* clickedOn;
        const juce::String& typed;
        const juce::String& stored;
    } rounds[] = { { "the empty place around it", row.typedFirst, row.storedFirst },
                   { "a selector beside it", row.typedSecond, row.storedSecond } };
    for (const auto& round : rounds)
    {
        SCOPED_TRACE (round.clickedOn);
        ASSERT_TRUE (startEdit (row.startOn != nullptr ? row.startOn (e) : field, field));
        selectAll();
        ASSERT_TRUE (type (round.typed));
        const auto before = row.stored (e);

        if (juce::String (round.clickedOn) == "a selector beside it")
            click (row.beside (e));
        else
            clickBeside (field);

        EXPECT_FALSE (field.hasKeyboardFocus (true));
        EXPECT_TRUE (e.hasKeyboardFocus (false)) << "the window holds the keyboard, answering no key";
        EXPECT_EQ (row.stored (e), round.stored) << "before the click: " << before;
        EXPECT_FALSE (type ("7")) << "a key after the click went into the window";
        press (juce::KeyPress (juce::KeyPress::tabKey));
        EXPECT_TRUE (e.hasKeyboardFocus (false)) << "Tab from the window moved the keyboard on, into the window or to the frame's button";
        EXPECT_FALSE (type ("7")) << "a key after the click and Tab went into the window";
        EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::returnKey)));
        e.tick (zarn::platform::nowMs());
        EXPECT_EQ (row.stored (e), round.stored) << "the keys after the click changed what was stored";
    }
}

INSTANTIATE_TEST_SUITE_P (EveryTextField, AClickAway, testing::ValuesIn (textFieldCases),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

namespace
{
/** A field whose panel rewrites its fields from what is stored, on a refresh of its own. */
struct RefreshedFieldCase
{
    const char* name;
    std::function<juce::TextEditor&(Editor&)> open;
    std::function<void (Editor&)> refresh;
    juce::String typed;
    std::function<juce::String (Editor&)> stored;
};

void PrintTo (const RefreshedFieldCase& refreshed, std::ostream* os)
{
    *os << refreshed.name;
}

class ARefreshBeforeTheCommit : public FocusOnScreen,
                                public testing::WithParamInterface<RefreshedFieldCase>
{
};

const RefreshedFieldCase refreshedFieldCases[] = {
    { "OscPort", [] (Editor& e) -> juce::TextEditor&
      { return openSettings (e, SettingsPanel::connectionsTabIndex).portEditor; },
      [] (Editor& e)
      { e.settingsPanel.refreshStatus(); },
      "8100", [] (Editor& e)
      { return juce::String (e.audioProcessor.getOscServer().getConfig().port); } },
    { "OscAlias", [] (Editor& e) -> juce::TextEditor&
      { return openOscReference (e, {}).tapeAliases->rows.front()->aliasEditor; },
      [] (Editor& e)
      { oscReference (e).refresh(); },
      "Lead", [] (Editor& e)
      { return e.audioProcessor.getOscServer().getConfig().aliases[0]; } },
    { "GroupName", [] (Editor& e) -> juce::TextEditor&
      {
          auto& page = openSettings (e, SettingsPanel::projectsTabIndex).projectsPage;
          static_cast<void> (e.audioProcessor.getModel().groups.add());
          page.showPage (ProjectsPage::groupsPage);
          page.groupRows.front()->onClick();
          return page.groupNameField; },
      [] (Editor& e)
      {
          e.audioProcessor.getModel().groups.setBus (0, 3); // what a selector beside it changes
          e.settingsPanel.projectsPage.rebuildRows();
      },
      "Drums", [] (Editor& e)
      { return e.audioProcessor.getModel().groups.groups.front().name; } },
    { "LearnChannel", [] (Editor& e) -> juce::TextEditor&
      { return openLearnOnPlayStop (e).channelEditor; },
      [] (Editor& e)
      { e.midiPanel->refreshEditor(); },
      "3", [] (Editor& e)
      { return juce::String (playStopBinding (e).channel); } },
};
} // namespace

// The framework hands a field its focus loss on a later message: a refresh of the panel may come
// between the click that took the focus and the field's commit.
TEST_P (ARefreshBeforeTheCommit, LeavesWhatWasTypedForTheCommitToStore)
{
    const auto& row = GetParam();
    auto& e = editor();
    auto& field = row.open (e);
    ASSERT_TRUE (startEdit (field, field));
    selectAll();
    ASSERT_TRUE (type (row.typed));

    e.grabKeyboardFocus(); // as a click away does, the field's commit still to come
    ASSERT_FALSE (field.hasKeyboardFocus (true));
    row.refresh (e);
    EXPECT_EQ (field.getText(), row.typed);
    uitest::dispatchPendingMessages();
    EXPECT_EQ (row.stored (e), row.typed);
    EXPECT_EQ (field.getText(), row.typed);
}

INSTANTIATE_TEST_SUITE_P (PanelsThatRewriteTheirFields, ARefreshBeforeTheCommit, testing::ValuesIn (refreshedFieldCases),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

TEST_F (FocusOnScreen, AnEmptiedLearnFieldShowsTheStoredValueAgainOnceLeft)
{
    auto& e = editor();
    auto& channel = openLearnOnPlayStop (e).channelEditor;
    ASSERT_TRUE (startEdit (channel, channel));
    selectAll();
    ASSERT_TRUE (press (juce::KeyPress (juce::KeyPress::deleteKey)));
    ASSERT_TRUE (channel.isEmpty());

    clickBeside (channel);
    EXPECT_EQ (playStopBinding (e).channel, 1) << "an empty channel stores nothing";
    EXPECT_EQ (channel.getText(), "1");
}

TEST_F (FocusOnScreen, APressBesideTheTypedTempoInTheDigitsOwnAreaCommitsItAndOpensNothingOverIt)
{
    auto& e = editor();
    auto& display = e.tempoDisplay;
    auto& field = display.getTempoEditor();
    click (display, { 50, 27 });
    ASSERT_TRUE (field.isVisible() && field.hasKeyboardFocus (false)) << "a click on the digits opens the tempo's field";
    ASSERT_TRUE (type ("98"));

    // Below the field, still among the digits: a press there once opened the field anew over
    // what was typed.
    ASSERT_FALSE (field.getBounds().contains (124, 42));
    click (display, { 124, 42 });
    const auto& tempo = *e.audioProcessor.getParameterState().getParameter (KorvalParameters::globalParameterId ("tempo"));
    EXPECT_EQ (juce::String (tempo.convertFrom0to1 (tempo.getValue()), 1), "98.0");
    EXPECT_FALSE (field.isVisible());
    EXPECT_FALSE (type ("5"));
}

TEST_F (FocusOnScreen, ThePencilWhileRenamingLeavesTheEditInTheNameField)
{
    auto& e = editor();
    auto& page = openSettings (e, SettingsPanel::projectsTabIndex).projectsPage;
    const auto title = e.audioProcessor.getSession().getProjectTitle();
    ASSERT_TRUE (startEdit (page.renameButton, page.nameField));
    ASSERT_TRUE (type ("Gig"));

    click (page.renameButton);
    EXPECT_TRUE (page.nameField.hasKeyboardFocus (true)) << "still renaming";
    EXPECT_EQ (e.audioProcessor.getSession().getProjectTitle(), title);
    ASSERT_TRUE (type ("Set")) << "over the whole name, which the pencil selected again";

    clickBeside (page.nameField);
    EXPECT_EQ (e.audioProcessor.getSession().getProjectTitle(), "Set");
}

//==============================================================================
namespace
{
/** A panel whose text fields Tab goes round: the first and the last of them. */
struct TabCase
{
    const char* name;
    std::function<std::pair<juce::Component*, juce::Component*> (Editor&)> open;
};

const TabCase tabCases[] = {
    { "TheAliasOfTheOneTape",
      [] (Editor& e)
      {
          auto& alias = openOscReference (e, {}).tapeAliases->rows.front()->aliasEditor;
          return std::pair<juce::Component*, juce::Component*> { &alias, &alias };
      } },
    { "TheAliasesOfTwoTapes",
      [] (Editor& e)
      {
          e.addLoopClicked();
          e.tick (zarn::platform::nowMs());
          auto& rows = openOscReference (e, {}).tapeAliases->rows;
          return std::pair<juce::Component*, juce::Component*> { &rows.front()->aliasEditor, &rows.back()->aliasEditor };
      } },
    { "ValueAndGlide",
      [] (Editor& e)
      {
          auto& panel = openOscReference (e, "/SetTempo");
          return std::pair<juce::Component*, juce::Component*> { &panel.valueEditor, &panel.glideEditor };
      } },
    { "TheLearnPanel",
      [] (Editor& e)
      {
          auto& panel = openLearnOnPlayStop (e);
          return std::pair<juce::Component*, juce::Component*> { &panel.channelEditor, &panel.highEditor };
      } },
};

void PrintTo (const TabCase& tabCase, std::ostream* os)
{
    *os << tabCase.name;
}

class Tab : public FocusOnScreen,
            public testing::WithParamInterface<TabCase>
{
};
} // namespace

TEST_P (Tab, GoesRoundTheFieldsOfThePanelAndNeverToAViewBehindIt)
{
    auto& e = editor();
    const auto [first, last] = GetParam().open (e);
    ASSERT_TRUE (first->isShowing() && last->isShowing());
    auto* panel = last;
    while (panel->getParentComponent() != &e)
        panel = panel->getParentComponent();

    ASSERT_TRUE (startEdit (*last, *last));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_TRUE (first->hasKeyboardFocus (true)) << "Tab from the last field goes round to the first";
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (last->hasKeyboardFocus (true)) << "Shift-Tab from the first goes back to the last";
    for (int i = 0; i < 6; ++i)
    {
        press (juce::KeyPress (juce::KeyPress::tabKey));
        EXPECT_TRUE (panel->hasKeyboardFocus (true)) << "after " << i + 1 << " Tabs";
    }

    // What is typed next lands in the panel: no tape is renamed behind it.
    EXPECT_TRUE (type ("x"));
    EXPECT_EQ (e.audioProcessor.tapeDisplayName (0), "Tape 1");
}

INSTANTIATE_TEST_SUITE_P (Overlays, Tab, testing::ValuesIn (tabCases),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

//==============================================================================
TEST_F (FocusOnScreen, AfterTheSaveDialogEscapeClosesAboutWhetherSavedOrCancelled)
{
    const auto report = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zarn-focus-report", ".zip");
    for (const auto saved : { false, true })
    {
        SCOPED_TRACE (saved ? "saved" : "cancelled");
        auto& e = editor();
        e.aboutContacts = { "https://zarn.example", "support@zarn.example", {} };
        e.showAbout();
        e.aboutAnimation.stop();
        auto& about = *e.aboutPanel;
        ASSERT_TRUE (about.hasKeyboardFocus (false));

        // The save dialog: a window of its own that takes the keyboard while it asks.
        std::function<void (const juce::File&)> answer;
        juce::TextEditor dialogField;
        about.chooseFile = [&] (const juce::File&, std::function<void (const juce::File&)> onChosen)
        {
            answer = std::move (onChosen);
            dialogField.setBounds (1500, 900, 200, 30);
            dialogField.addToDesktop (0);
            dialogField.setVisible (true);
            dialogField.toFront (true);
            dialogField.grabKeyboardFocus();
        };
        click (about.saveButton);
        ASSERT_NE (answer, nullptr);
        ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                                   { return dialogField.hasKeyboardFocus (false); },
                                                   std::chrono::seconds (5)));
        ASSERT_FALSE (about.hasKeyboardFocus (true));

        dialogField.removeFromDesktop();
        answer (saved ? report : juce::File());
        EXPECT_TRUE (about.hasKeyboardFocus (false)) << "the panel took the keyboard back";
        if (saved)
        {
            ASSERT_TRUE (editortest::runMessagesUntil ([&]
                                                       { return about.statusText.isNotEmpty(); }));
        }

        EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_EQ (e.aboutPanel, nullptr) << "Escape closed About";
    }
    EXPECT_TRUE (report.existsAsFile());
    report.deleteFile();
}

TEST_F (FocusOnScreen, APanelThatAnswersKeysTakesTheKeyboardBackWhenAPromptOverItCloses)
{
    const struct
    {
        const char* panel;
        std::function<void (Editor&)> open;
        std::function<bool (Editor&)> isOpen;
    } rows[] = {
        { "About", [] (Editor& e)
          { e.showAbout(); },
          [] (Editor& e)
          { return e.aboutPanel != nullptr; } },
        { "the tour's card", [] (Editor& e)
          { e.startTour(); },
          [] (Editor& e)
          { return e.tour != nullptr; } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.panel);
        auto& e = editor();
        row.open (e);
        uitest::dispatchPendingMessages();
        ASSERT_TRUE (row.isOpen (e));

        // A device asks to connect meanwhile, and the musician sends the prompt away with Escape.
        e.confirm (
            "OSC device", "A device wants to control zarn", "Allow", [] {}, "Deny", false);
        ASSERT_TRUE (e.dialog->hasKeyboardFocus (true));
        EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
        ASSERT_EQ (e.dialog, nullptr);
        ASSERT_TRUE (row.isOpen (e)) << "the prompt's Escape reached only the prompt";

        e.tick (zarn::platform::nowMs());
        EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
        EXPECT_FALSE (row.isOpen (e)) << "Escape after the prompt closes what lay under it";
    }
}
