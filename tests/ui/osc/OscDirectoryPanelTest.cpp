// The OSC reference as the window opens it, on a real prepared processor: its layout, its list,
// the example messages of the detail, the send-back settings and the tape aliases, the last
// over real TCP on 127.0.0.1.

#include "ui/osc/OscDirectoryPanel.h"
#include "remote/OscServer.h"
#include "remote/OscTestClient.h"
#include "ui/shell/EditorRig.h"
#include "ui/shell/HeaderActions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using editortest::EditorRig;
using Rect = juce::Rectangle<int>;

// Returns the index of a pattern in the address table by exact string match. An unknown pattern
// records a non-fatal failure and returns -1, so the report points at the caller's pattern.
int entryOf (const char* pattern)
{
    const auto& table = zarn::oscAddressTable();
    for (int i = 0; i < (int) table.size(); ++i)
        if (std::strcmp (table[(std::size_t) i].pattern, pattern) == 0)
            return i;
    ADD_FAILURE() << pattern << " is not in the table";
    return -1;
}

/** The window at 1200 × 760 with the reference open. */
class OscReference : public testing::Test
{
protected:
    // Opens the reference in a 1200 × 760 window and keeps the panel it made. If the cast fails,
    // the ASSERT ends SetUp and gtest skips the test body.
    void SetUp() override
    {
        rig.editor->setSize (1200, 760);
        rig.editor->openOscDirectory();
        panel = dynamic_cast<OscDirectoryPanel*> (rig.editor->oscDirectory.get());
        ASSERT_NE (panel, nullptr);
    }

    // showMessage takes a table index; the alias tests pass -1 to show the alias page instead of
    // an entry.
    void show (const char* pattern) { panel->showMessage (entryOf (pattern)); }

    /** A second tape, added as the header's button adds it. */
    int addTape() { return addLowestFreeTape (rig.processor.getModel(), rig.processor.getTapes()); }

    // Reads the whole config, changes one alias and applies it back, so the server's other
    // settings stay as they were.
    void setAlias (int tape, const juce::String& alias)
    {
        auto config = server().getConfig();
        config.aliases[(std::size_t) tape] = alias;
        server().applyConfig (config);
    }

    OscServer& server() { return rig.processor.getOscServer(); }

    /** Switches the server on at a port of the system's choosing and waits until it listens. */
    void listen()
    {
        // Port 0 lets the system choose a free port, and listeningPort stays 0 until the server
        // listens. The ASSERT ends only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test too.
        auto config = server().getConfig();
        config.enabled = true;
        config.port = 0;
        server().applyConfig (config);
        ASSERT_TRUE (editortest::runMessagesUntil ([this]
                                                   { return server().listeningPort() != 0; }));
    }

    // Members are built in order and destroyed in reverse, so the look scope exists before the
    // window and outlives it.
    uitest::LookAndFeelScope look;
    EditorRig rig;
    OscDirectoryPanel* panel = nullptr;
};

TEST_F (OscReference, PlacesItsHeaderListAndColumnsInTheDefaultPanel)
{
    // The 860 px panel is centred in the 1200 window: 170 + 860 + 170 = 1200. The list spans x 56
    // to 306, an 18 px gap leads to the right column at 324, and 324 + 480 = 804 is where the
    // close button (776 + 28) ends too.
    EXPECT_EQ (panel->getBounds(), Rect (170, 34, 860, 754));
    EXPECT_EQ (panel->titleLabel.getWidth(), 180);
    EXPECT_EQ (panel->statusLabel.getWidth(), 532);
    EXPECT_EQ (panel->closeButton.getBounds(), Rect (776, 56, 28, 28));
    EXPECT_EQ (panel->messageList.getBounds(), Rect (56, 94, 250, 604));
    EXPECT_EQ (panel->rightColumn(), Rect (324, 94, 480, 604));
    EXPECT_EQ (panel->detail.viewport.getBounds(), panel->rightColumn());
}

TEST_F (OscReference, ItsCloseButtonAsksTheWindowLaterAndTheWindowClosesIt)
{
    // The click only asks the window. After the pending messages run, the window has released the
    // panel and hidden its scrim.
    panel->closeButton.triggerClick();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (rig.editor->oscDirectory, nullptr);
    EXPECT_FALSE (rig.editor->panelScrim.isVisible());
}

TEST_F (OscReference, ListsFortyFiveRowsUnderTheirHeadersAndBadgesWhatIsSentBack)
{
    // GLOBAL heads two sections, so six headings are joined. Row 1 has entry -1, the row that
    // opens the alias page, and the sampled rows fall in table order under their headings.
    ASSERT_EQ (panel->getNumRows(), 45);
    juce::StringArray headings;
    for (const auto& row : panel->rows)
        if (row.heading.isNotEmpty())
            headings.add (row.heading);
    EXPECT_EQ (headings.joinIntoString (","), "TAPES,TAPE ACTIONS,TAPE VALUES,GLOBAL,GROUPS,GLOBAL");
    EXPECT_EQ (panel->rows[1].entry, -1);
    EXPECT_EQ (panel->rows[2].entry, entryOf ("/State/<n>"));
    EXPECT_EQ (panel->rows[3].entry, entryOf ("/PlayHead/<n>"));
    EXPECT_EQ (panel->rows[4].entry, entryOf ("/Clipboard"));
    EXPECT_EQ (panel->rows[6].entry, entryOf ("/StartRecord/<n>"));
    EXPECT_EQ (panel->rows[44].entry, entryOf ("/Refresh"));

    // The badge of a tape kind counts present tapes of its mask; a group-only setting shows "0".
    const auto badgeOf = [this] (const char* pattern, OscFeedbackSetting setting)
    {
        // Writes one feedback setting for the pattern and finds its row by scanning for the entry.
        // It then paints only that row at the list's 250 × 24, so the images differ only in the
        // badge. The braces hold, in order, the all-tapes flag, the tape mask and the group mask.
        auto config = server().getConfig();
        config.feedback[pattern] = setting;
        server().applyConfig (config);
        int row = 0;
        while (panel->rows[(std::size_t) row].entry != entryOf (pattern))
            ++row;
        const auto image = uitest::paintImage (250, 24, [&] (juce::Graphics& g)
                                               { panel->paintListBoxItem (row, g, 250, 24, false); });
        return image;
    };
    const auto none = badgeOf ("/Clear/<n>", {});
    const auto all = badgeOf ("/Clear/<n>", { true, 0, 0 });
    const auto groupsOnly = badgeOf ("/Clear/<n>", { false, 0, 1 });
    EXPECT_FALSE (uitest::samePixels (none, all));
    EXPECT_FALSE (uitest::samePixels (all, groupsOnly)) << "\"all\" and \"0\" differ";
    // With one tape present, mask 0b11 (tapes 0 and 1) and mask 0b01 both count one tape, so the
    // two badges match pixel for pixel.
    const auto twoTapesMaskOnePresent = badgeOf ("/Clear/<n>", { false, 0b11, 0 });
    const auto onePresent = badgeOf ("/Clear/<n>", { false, 0b01, 0 });
    EXPECT_TRUE (uitest::samePixels (twoTapesMaskOnePresent, onePresent)) << "only present tapes count";
}

TEST_F (OscReference, AHeaderClickKeepsTheShownRowSelected)
{
    show ("/Clear/<n>");
    const int shownRow = panel->messageList.getSelectedRow();
    ASSERT_EQ (panel->rows[(std::size_t) shownRow].entry, entryOf ("/Clear/<n>"));
    // A heading row takes no selection, so row 5 leaves the earlier row and entry in place. Row 1
    // switches to the alias page: the entry becomes -1, the detail hides and no example is
    // composed.
    panel->messageList.selectRow (5); // "TAPE ACTIONS"
    EXPECT_EQ (panel->messageList.getSelectedRow(), shownRow);
    EXPECT_EQ (panel->shownEntry, entryOf ("/Clear/<n>"));

    panel->messageList.selectRow (1);
    EXPECT_EQ (panel->shownEntry, -1);
    EXPECT_TRUE (panel->aliasesViewport.isVisible());
    EXPECT_FALSE (panel->detail.viewport.isVisible());
    EXPECT_TRUE (panel->exampleMessage.isEmpty());
}

TEST_F (OscReference, TheStatusLineFollowsTheServer)
{
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    panel->refresh();
    // While the server is off, the line shows port 9595 and where to switch the server on. After
    // listen() it shows the configured port 0, not the one the system chose, and one client uses
    // the singular.
    EXPECT_EQ (panel->statusLabel.getText(), "127.0.0.1  port 9595" + dot + juce::String::fromUTF8 ("server off (Settings \xe2\x80\xba Connections)"));

    ASSERT_NO_FATAL_FAILURE (listen());
    panel->refresh();
    EXPECT_EQ (panel->statusLabel.getText(), "127.0.0.1  port 0" + dot + "0 clients");
    {
        // The client lives in this block, so it disconnects before stop(). The loop ticks the
        // server until the server counts the client.
        osctest::TestClient client (server().listeningPort(), zarn::OscFraming::slip);
        ASSERT_TRUE (editortest::runMessagesUntil ([this]
                                                   {
                                                       server().tick();
                                                       return server().liveClientCount() == 1; }));
        panel->refresh();
        EXPECT_TRUE (panel->statusLabel.getText().endsWith (dot + "1 client"));
    }
    server().stop();

    // A listener on a system-chosen loopback port keeps that port taken. Pointing the server at it
    // must end in portUnavailable, shown as port in use.
    juce::StreamingSocket holder; // another program holds the port
    ASSERT_TRUE (holder.createListener (0, "127.0.0.1"));
    auto config = server().getConfig();
    config.port = holder.getBoundPort();
    server().applyConfig (config);
    ASSERT_TRUE (editortest::runMessagesUntil ([this]
                                               { return server().status() == OscServerStatus::portUnavailable; }));
    panel->refresh();
    EXPECT_EQ (panel->statusLabel.getText(), "127.0.0.1  port " + juce::String (config.port) + dot + "port in use");
    server().stop();
}

//==============================================================================
/** An example and the fields it is composed from. Each field is set as the user sets it, with
    its change message; a field left at its default here keeps the value each case starts from. */
struct ExampleCase
{
    const char* pattern;
    const char* expected;
    // Segment indexes for the two selectors; 0 makes no pick after the per-case reset.
    int stop = 0; // the segments picked in the stop and then selectors
    int then = 0;
    int target = 1;              // the target choice's item id
    double quantize = 0.0;       // beats
    const char* value = nullptr; // the texts typed into value and glide; nullptr leaves what the entry shows
    const char* glide = nullptr;
};

TEST_F (OscReference, ComposesTheExamplesOfItsFields)
{
    // The extra tape (index 1), its alias Bass and two groups give the target ids: 1 is tape 0, 4
    // is Bass, 1000 is every tape, and on a group entry id 2 prints as group 1. Quantize 16 prints
    // ~1 on StopRecord but the string setting on StartAll, and an empty glide leaves SetTempo one
    // argument.
    const auto secondTape = addTape();
    ASSERT_EQ (secondTape, 1);
    setAlias (1, "Bass");
    rig.processor.getModel().groups.add();
    rig.processor.getModel().groups.add();
    panel->refresh();

    // pattern, example, stop, then, target, quantize, value, glide
    const ExampleCase cases[] = {
        { "/StopRecord/<n>", "/StopRecord/0 \"bar\" \"play\"", 2, 1 },
        { "/StopRecord/<n>", "/StopRecord/0/~1 \"bar\" \"play\"", 2, 1, 1, 16.0 },
        { "/StartRecord/<n>", "/StartRecord/Bass", 0, 0, 4 },
        { "/StartRecord/<n>", "/StartRecord/*", 0, 0, 1000 },
        { "/SetTempo", "/SetTempo 120 2", 0, 0, 1, 0.0, "120", "2" },
        { "/SetTempo", "/SetTempo 120", 0, 0, 1, 0.0, "120", "" },
        { "/StartAll", "/StartAll/~0.25", 0, 0, 1, 4.0 },
        { "/StartAll", "/StartAll \"setting\"", 0, 0, 1, 16.0 },
        { "/Group/<g>/SetParameter/Mute", "/Group/1/SetParameter/Mute 1", 0, 0, 2 },
        { "/State/<n>", "/State/0 \"looping\"" },
        { "/PlayHead/<n>", "/PlayHead/0 0.25" },
        { "/Clipboard", "/Clipboard 0 \"copy\"" },
    };
    // A user's pick shows the segment and tells the selector's owner.
    const auto pick = [] (SegmentedSelector& selector, int index)
    {
        // setSelected alone only shows the segment. Calling onChange as well is what tells the
        // panel, as a user's click would.
        selector.setSelected (index);
        selector.onChange (index);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.pattern) + " -> " + c.expected);
        show (c.pattern);
        // The fields keep what was set for the entry before: each case starts from scratch.
        panel->quantizeSlider.setValue (0.0, juce::sendNotificationSync);
        panel->stopChoice.setSelected (0);
        panel->thenChoice.setSelected (0);
        panel->tapeChoice.setSelectedId (1, juce::sendNotificationSync);

        if (c.stop != 0)
            pick (panel->stopChoice, c.stop);
        if (c.then != 0)
            pick (panel->thenChoice, c.then);
        // Set even when it is 1, with a synchronous notification, so the example is rebuilt for
        // this case's target.
        panel->tapeChoice.setSelectedId (c.target, juce::sendNotificationSync);
        if (c.value != nullptr)
            panel->valueEditor.setText (c.value);
        if (c.glide != nullptr)
            panel->glideEditor.setText (c.glide);
        panel->quantizeSlider.setValue (c.quantize, juce::sendNotificationSync);
        // A TextEditor's change reaches its listeners through a posted message, so the typed value
        // and glide count only after this dispatch.
        uitest::dispatchPendingMessages(); // the fields' change messages
        EXPECT_EQ (panel->exampleMessage, c.expected);
        EXPECT_EQ (panel->messageDisplay->text, panel->exampleMessage);
    }
}

TEST_F (OscReference, AHiddenValueFieldNeverFeedsStartOrStartAll)
{
    // Types into one entry's value field, then shows another entry, dispatching after each so the
    // change messages arrive while each entry is shown.
    const auto typeValueThenShow = [this] (const char* typedFor, const char* text, const char* shown)
    {
        show (typedFor);
        panel->valueEditor.setText (text);
        uitest::dispatchPendingMessages();
        show (shown);
        uitest::dispatchPendingMessages();
    };
    typeValueThenShow ("/SetTempo", "120", "/Start");
    EXPECT_FALSE (panel->valueEditor.isVisible());
    // Start keeps its own 1 whether 120 or 0 was typed for the tempo, and StartAll stays bare
    // after -5. Only quantize changes StartAll: 8 gives ~0.5, 16 gives setting.
    EXPECT_EQ (panel->exampleMessage, "/Start 1");
    typeValueThenShow ("/SetTempo", "0", "/Start");
    EXPECT_EQ (panel->exampleMessage, "/Start 1");

    typeValueThenShow ("/SetParameter/Tempo", "-5", "/StartAll");
    EXPECT_EQ (panel->exampleMessage, "/StartAll");
    panel->quantizeSlider.setValue (8.0, juce::sendNotificationSync);
    EXPECT_EQ (panel->exampleMessage, "/StartAll/~0.5");
    panel->quantizeSlider.setValue (16.0, juce::sendNotificationSync);
    EXPECT_EQ (panel->exampleMessage, "/StartAll \"setting\"");
}

TEST_F (OscReference, ShowsTheFieldsEachEntryTakesAndFillsValueFromCurrentValues)
{
    // Lists the visible fields in one fixed order, so each expected string also checks which
    // fields are hidden.
    const auto visibleFields = [this]
    {
        juce::StringArray shown;
        const std::pair<const char*, juce::Component*> fields[] = {
            { "target", &panel->tapeChoice }, { "hint", &panel->tapeNote }, { "stop", &panel->stopChoice }, { "then", &panel->thenChoice }, { "value", &panel->valueEditor }, { "glide", &panel->glideEditor }, { "quantize", &panel->quantizeSlider }
        };
        for (const auto& [name, component] : fields)
            if (component->isVisible())
                shown.add (name);
        return shown.joinIntoString (",");
    };
    const std::pair<const char*, const char*> cases[] = {
        { "/StopRecord/<n>", "target,hint,stop,then,quantize" },
        { "/Capture/<n>", "target,hint,then,quantize" },
        { "/Copy/<n>", "target,hint" },
        { "/SetParameter/<n>/Input_Volume", "target,hint,value,quantize" },
        { "/SetTempo", "value,glide" },
        { "/StartAll", "quantize" },
        { "/TempoDouble", "" },
        { "/SetParameter/Phase_Offset", "value,quantize" },
        { "/Group/<g>/Clear", "target,hint,quantize" },
        { "/Refresh", "" },
        { "/State/<n>", "target" },
    };
    for (const auto& [pattern, expected] : cases)
    {
        // SetTempo takes value and glide but no target, and Refresh and TempoDouble take no field
        // at all.
        show (pattern);
        EXPECT_EQ (visibleFields(), expected) << pattern;
    }

    show ("/Copy/<n>");
    EXPECT_EQ (panel->tapeNote.getText(), "One tape only: a pattern can't mark several.");
    show ("/Refresh");
    EXPECT_FALSE (panel->feedbackHeading.isVisible());
    EXPECT_FALSE (panel->sendBackToggle->isVisible());
    EXPECT_TRUE (panel->helpLabel.getText().endsWith ("Sends every value whose Feedback is on, to the client that asks."));

    // The value field starts from current values: tempo 120 with BPM as caption, 1 for Mute, and
    // 0.5 once tape 0's input volume is set to 0.5.
    show ("/SetTempo");
    EXPECT_EQ (panel->valueCaption.getText(), "BPM");
    EXPECT_EQ (panel->valueEditor.getText(), "120");
    show ("/Group/<g>/SetParameter/Mute");
    EXPECT_EQ (panel->valueEditor.getText(), "1");
    auto* input = rig.processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (0, "inputVolume"));
    input->setValueNotifyingHost (0.5f);
    show ("/SetParameter/<n>/Input_Volume");
    EXPECT_EQ (panel->valueEditor.getText(), "0.5");

    // The Quantize control comes back at 0 with the off text after an entry without it.
    show ("/Clear/<n>");
    // 24 gives one and a half bars and six beats. Copy has no quantize, so coming back to Clear
    // must find the slider at 0 with the off text.
    panel->quantizeSlider.setValue (24.0, juce::sendNotificationSync);
    EXPECT_EQ (panel->quantizeNote.getText(), juce::String::fromUTF8 ("1 1/2 bars \xc2\xb7 6 beats"));
    show ("/Copy/<n>");
    show ("/Clear/<n>");
    EXPECT_EQ (panel->quantizeSlider.getValue(), 0.0);
    EXPECT_EQ (panel->quantizeNote.getText(), "off: at once");
}

TEST_F (OscReference, TargetChoicesListTapesWithTheirAliasesAndKeepTheChosenId)
{
    addTape();
    setAlias (1, "Bass");
    auto& groups = rig.processor.getModel().groups;
    for (int i = 0; i < 3; ++i)
        groups.add();
    show ("/Clear/<n>");

    juce::StringArray items;
    for (int i = 0; i < panel->tapeChoice.getNumItems(); ++i)
        items.add (juce::String (panel->tapeChoice.getItemId (i)) + "=" + panel->tapeChoice.getItemText (i));
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    // Tapes come first by number and name, then each alias with its tape, then every tape. Ids are
    // fixed per choice (tape 1 is 3, Bass is 4), which lets a chosen id carry between entries.
    EXPECT_EQ (items.joinIntoString ("|"), "1=0" + dot + "Tape 1|3=1" + dot + "Tape 2|4=Bass" + dot + "alias of 1|1000=every tape" + dot + "*");

    // On a group entry, id 3 is the third group, printed as 2. Later no group choice has Bass's id
    // 4, so the choice falls back to id 1.
    panel->tapeChoice.setSelectedId (3, juce::sendNotificationSync);
    show ("/Group/<g>/Clear");
    EXPECT_EQ (panel->tapeChoice.getSelectedId(), 3);
    EXPECT_EQ (panel->exampleMessage, "/Group/2/Clear");
    show ("/Clear/<n>");
    panel->tapeChoice.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (panel->exampleMessage, "/Clear/Bass");
    groups.remove (2);
    show ("/Group/<g>/Clear");
    EXPECT_EQ (panel->tapeChoice.getSelectedId(), 1) << "id 4 is gone: the first group";
}

//==============================================================================
TEST_F (OscReference, SendBackControlsChangeTheServersMapAndTheSummary)
{
    // One extra tape and a group renamed Drums, so the summaries can name both.
    addTape();
    auto& groups = rig.processor.getModel().groups;
    groups.add();
    groups.rename (0, "Drums");
    panel->refresh();
    const auto feedbackOf = [this] (const char* pattern)
    { return lookupFeedbackSetting (rig.processor, pattern); };

    show ("/Clear/<n>");
    EXPECT_EQ (panel->feedbackSummary.getText(), "Nothing is sent back.");
    // All tapes writes {true, 0, 0} and disables the tape picker and group chips. Switching it off
    // removes the whole entry instead of storing an empty one.
    panel->allTapesToggle->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (feedbackOf ("/Clear/<n>"), (OscFeedbackSetting { true, 0, 0 }));
    EXPECT_EQ (panel->feedbackSummary.getText(), "Sent back for every tape.");
    EXPECT_FALSE (panel->selectTapesButton.isEnabled());
    ASSERT_EQ (panel->groupChips.size(), 1u);
    EXPECT_FALSE (panel->groupChips[0]->isEnabled());

    panel->allTapesToggle->setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (server().getConfig().feedback.count ("/Clear/<n>"), 0u) << "an empty entry is removed";
    EXPECT_EQ (panel->feedbackSummary.getText(), "Nothing is sent back.");

    // The chip sets bit 0 of the group mask, the Drums group.
    panel->groupChips[0]->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (feedbackOf ("/Clear/<n>"), (OscFeedbackSetting { false, 0, 1 }));
    EXPECT_EQ (panel->feedbackSummary.getText(), "Sent back for the tapes in Drums.");

    // A tape mask set elsewhere (the tape picker) shows at the next refresh; the number follows
    // the tape on the grid, a tape off the grid is not printed.
    auto config = server().getConfig();
    // Bit 1 of the mask is tape slot 1, and the summary prints its grid number. After the two
    // cells swap, the same slot reads tape 0; changeCount is bumped so refresh sees the move.
    config.feedback["/Clear/<n>"].tapeMask = 0b10;
    server().applyConfig (config);
    panel->refresh();
    EXPECT_EQ (panel->feedbackSummary.getText(), "Sent back for tape 1 and the tapes in Drums.");
    auto& grid = rig.processor.getModel().grid;
    std::swap (grid.cell (0, 0), grid.cell (0, 1));
    ++grid.changeCount;
    panel->refresh();
    EXPECT_EQ (panel->feedbackSummary.getText(), "Sent back for tape 0 and the tapes in Drums.");

    // Addresses that are not per tape switch as a whole.
    show ("/TempoDouble");
    // Entries that aren't per tape show one send-back toggle instead of All tapes. Switching it
    // off removes the entry again.
    EXPECT_TRUE (panel->sendBackToggle->isVisible());
    EXPECT_FALSE (panel->allTapesToggle->isVisible());
    panel->sendBackToggle->setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (feedbackOf ("/TempoDouble"), (OscFeedbackSetting { true, 0, 0 }));
    panel->sendBackToggle->setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (server().getConfig().feedback.count ("/TempoDouble"), 0u);

    // "Select tapes" asks the window with the shown entry.
    int asked = -1;
    panel->onPickTapes = [&asked] (int entry)
    { asked = entry; };
    show ("/State/<n>");
    // The button reaches onPickTapes through a posted message, so the entry is only seen after the
    // dispatch.
    panel->selectTapesButton.triggerClick();
    uitest::dispatchPendingMessages();
    EXPECT_EQ (asked, entryOf ("/State/<n>"));
}

TEST_F (OscReference, AClientHearsWhatWasTurnedOnForAllTapes)
{
    ASSERT_NO_FATAL_FAILURE (listen());
    osctest::TestClient client (server().listeningPort(), zarn::OscFraming::slip);
    ASSERT_TRUE (client.isConnected());

    show ("/State/<n>");
    // With All tapes on for State, a Refresh from the client must bring /State/0 back. Each pass
    // applies pending updates, ticks the server and polls the client until the reply arrives or
    // the wait gives up.
    panel->allTapesToggle->setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (client.send (osctest::message ("/Refresh")));
    EXPECT_TRUE (editortest::runMessagesUntil ([&]
                                               {
                                                   server().handleUpdateNowIfNeeded();
                                                   server().tick();
                                                   client.poll();
                                                   return client.count ("/State/0") > 0; }));
    server().stop();
}

//==============================================================================
class TapeAliasPage : public OscReference
{
protected:
    // The alias page the panel owns. Its rows follow the tapes on the grid at each refresh.
    OscDirectoryPanel::TapeAliases& page() { return *panel->tapeAliases; }

    /** Types into the row's editor and presses Return. */
    void type (int row, const juce::String& text)
    {
        auto& editor = page().rows[(std::size_t) row]->aliasEditor;
        // false sends no change message, so only the Return handler stores the alias, as when a
        // user commits the row.
        editor.setText (text, false);
        editor.onReturnKey();
    }

    // Reads the server's stored alias, not the editor, so the tests check what was kept.
    juce::String alias (int tape) { return server().getConfig().aliases[(std::size_t) tape]; }
};

TEST_F (TapeAliasPage, PlacesOneRowPerTapeOnTheGridAndSaysWhenThereIsNone)
{
    addTape();
    panel->showMessage (-1);
    panel->refresh();
    ASSERT_EQ (page().rows.size(), 2u);
    const int w = page().getWidth();
    // Rows step 34 px from y 72: the index takes x 0 to 36, the name 36 to 176, and the editor 176
    // to 376, inset 2 px. The page is as wide as the 480 column less the scrollbar.
    EXPECT_EQ (w, 480 - panel->aliasesViewport.getScrollBarThickness());
    for (int k = 0; k < 2; ++k)
    {
        const int y = 72 + 34 * k;
        auto& row = *page().rows[(std::size_t) k];
        EXPECT_EQ (row.indexLabel.getBounds(), Rect (0, y, 36, 28));
        EXPECT_EQ (row.nameLabel.getBounds(), Rect (36, y, 140, 28));
        EXPECT_EQ (row.aliasEditor.getBounds(), Rect (176, y + 2, 200, 24));
        EXPECT_EQ (row.indexLabel.getText(), juce::String (k));
        EXPECT_EQ (row.nameLabel.getText(), "Tape " + juce::String (k + 1));
    }
    EXPECT_FALSE (page().emptyLabel.isVisible());

    auto& grid = rig.processor.getModel().grid;
    // Setting every cell to -1 empties the grid, and changeCount is bumped so refresh rebuilds the
    // page. It then has no rows, shows the empty text and is 106 high.
    grid.cells.fill (-1);
    ++grid.changeCount;
    panel->refresh();
    EXPECT_TRUE (page().rows.empty());
    EXPECT_TRUE (page().emptyLabel.isVisible());
    EXPECT_EQ (page().emptyLabel.getText(), "There are no tapes in the template to apply alias to");
    EXPECT_EQ (page().getHeight(), 106);
}

TEST_F (TapeAliasPage, StoresTrimmedAliasesAndRefusesWithTheReason)
{
    addTape();
    panel->refresh();
    // Aliases are stored trimmed. A refused one keeps the stored alias, puts it back in the editor
    // and shows the reason in the notice. Names compare case-sensitively, retyping an unchanged
    // alias leaves the last notice, and an empty text removes the alias.
    type (1, "  Bass ");
    EXPECT_EQ (alias (1), "Bass");
    EXPECT_TRUE (page().noticeLabel.getText().isEmpty());

    type (0, "Bass");
    EXPECT_EQ (page().noticeLabel.getText(), "\"Bass\": another tape has it");
    EXPECT_EQ (page().rows[0]->aliasEditor.getText(), "");
    EXPECT_EQ (alias (0), "");

    type (0, "bass");
    EXPECT_EQ (alias (0), "bass") << "case matters";

    type (0, "1 2");
    EXPECT_EQ (page().noticeLabel.getText(), "\"1 2\": not allowed");
    EXPECT_EQ (page().rows[0]->aliasEditor.getText(), "bass");
    type (0, "bass");
    EXPECT_EQ (page().noticeLabel.getText(), "\"1 2\": not allowed") << "an unchanged alias leaves the message";

    // Tape 3 isn't on the grid, yet its alias still blocks Lead for tape 0.
    setAlias (3, "Lead"); // a tape that is not on the grid still holds its alias
    type (0, "Lead");
    EXPECT_EQ (page().noticeLabel.getText(), "\"Lead\": another tape has it");

    type (1, "");
    EXPECT_EQ (alias (1), "") << "empty removes";
}

TEST_F (TapeAliasPage, AnAliasTypedAndMovedAddressesItsTapeAtOnceOverTcp)
{
    addTape();
    panel->refresh();
    ASSERT_NO_FATAL_FAILURE (listen());
    osctest::TestClient client (server().listeningPort(), zarn::OscFraming::slip);
    ASSERT_TRUE (client.isConnected());

    auto& router = rig.processor.getActionRouter();
    // Starts recording one tape through the router, as an incoming command would.
    const auto record = [&] (int tape)
    {
        LoopCommand command;
        command.type = LoopCommand::Type::startRecord;
        command.tapeNumber = tape;
        return router.applyLoopCommand (command);
    };
    rig.host.playing = true;
    const auto recording = [this] (int tape)
    { return rig.processor.getTapes()[(std::size_t) tape].audio.state.load() == TapeState::recording; };
    const auto empty = [this] (int tape)
    { return rig.processor.getTapes()[(std::size_t) tape].audio.state.load() == TapeState::empty; };
    // Starts each tape that isn't recording, then runs blocks until both are, so every step begins
    // with two recording tapes.
    const auto recordBoth = [&]
    {
        for (int tape = 0; tape < 2; ++tape)
            if (! recording (tape))
                static_cast<void> (record (tape));
        return editortest::runMessagesUntil ([&]
                                             {
                                                 rig.blocks (1);
                                                 return recording (0) && recording (1); });
    };
    // Sends with no poll of the window and no tick of the server before the message is queued.
    const auto sendAndApply = [&] (const char* address)
    {
        // Waits up to 2 s for the server to report a pending update, then applies it on this
        // thread. It runs 4 blocks so the command reaches the tape before its state is read.
        ASSERT_TRUE (client.send (osctest::message (address)));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        while (! server().isUpdatePending() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        server().handleUpdateNowIfNeeded();
        rig.blocks (4);
    };

    ASSERT_TRUE (recordBoth());
    // Bass is stored for slot 1 through the page, so /Clear/Bass must empty that tape alone.
    type (1, "Bass");
    sendAndApply ("/Clear/Bass");
    EXPECT_TRUE (empty (1));
    EXPECT_TRUE (recording (0));

    ASSERT_TRUE (recordBoth());
    // Renaming to Keys frees Bass: Bass then clears nothing, and Keys clears slot 1.
    type (1, "Keys");
    sendAndApply ("/Clear/Bass");
    EXPECT_TRUE (recording (1)) << "Bass is no name any more";
    sendAndApply ("/Clear/Keys");
    EXPECT_TRUE (empty (1));

    ASSERT_TRUE (recordBoth());
    auto& grid = rig.processor.getModel().grid;
    std::swap (grid.cell (0, 0), grid.cell (0, 1)); // Keys is number 0 now, tape 0 number 1
    ++grid.changeCount;
    sendAndApply ("/Clear/Keys");
    // The alias stays with its tape, not its grid number, so slot 1 empties while slot 0 keeps
    // recording.
    EXPECT_TRUE (empty (1));
    EXPECT_TRUE (recording (0)) << "the tape now at Keys's old number";
    std::swap (grid.cell (0, 0), grid.cell (0, 1)); // back, so each tape's number is its slot again
    ++grid.changeCount;

    ASSERT_TRUE (recordBoth());
    auto& groups = rig.processor.getModel().groups;
    const auto place = groups.add();
    ASSERT_TRUE (place.has_value());
    // Mask 0b10 holds tape 1 only, so the group's Clear empties that tape.
    groups.setTapes (*place, 0b10);
    sendAndApply (("/Group/" + std::to_string (*place) + "/Clear").c_str());
    EXPECT_TRUE (empty (1));
    server().stop();
}
} // namespace

namespace
{
/** Runs a program to its end while the message loop runs, so this process can answer what the
    program asks of its windows (an X selection request); its output, or nothing when it failed. */
juce::String runWhileServing (const juce::StringArray& command)
{
    // The result is empty when the program can't start or hasn't ended within 10 s; otherwise it
    // holds all the program printed.
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    if (! editortest::runMessagesUntil ([&process]
                                        { return ! process.isRunning(); },
                                        std::chrono::seconds (10)))
        return {};
    return process.readAllProcessOutput();
}

/** The window at 1200 × 760 on the display, in front, with the reference open. */
class OscReferenceOnScreen : public uitest::OnDisplayTest
{
protected:
    // OnDisplayTest skips when there is no display, and setup stops there. The window goes on the
    // desktop, visible and in front, so clipboard and focus work with a real peer. The animation
    // is stopped before the panel is looked up.
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (IsSkipped())
            return;
        rig.editor->setSize (1200, 760);
        rig.editor->addToDesktop (0);
        rig.editor->setVisible (true);
        rig.editor->toFront (true);
        rig.editor->openOscDirectory();
        rig.editor->oscDirectoryAnimation.stop();
        reference = dynamic_cast<OscDirectoryPanel*> (rig.editor->oscDirectory.get());
        ASSERT_NE (reference, nullptr);
    }

    void TearDown() override
    {
        // Removed from the desktop before the base teardown runs.
        rig.editor->removeFromDesktop();
        OnDisplayTest::TearDown();
    }

    uitest::LookAndFeelScope look;
    EditorRig rig;
    OscDirectoryPanel* reference = nullptr;
};

TEST_F (OscReferenceOnScreen, CopyPutsTheShownExampleOnTheClipboardForOtherPrograms)
{
    // The example is composed from typed fields and copied once the button shows. The clipboard is
    // then read in this process and by xclip as a separate program.
    auto& panel = *reference;
    panel.showMessage (entryOf ("/SetTempo"));
    panel.valueEditor.setText ("98.5", false);
    panel.glideEditor.setText ("2", false);
    panel.buildExample();
    ASSERT_EQ (panel.exampleMessage, "/SetTempo 98.5 2");
    ASSERT_TRUE (editortest::runMessagesUntil ([&panel]
                                               { return panel.copyButton.isShowing(); }));

    panel.copyButton.triggerClick();
    EXPECT_TRUE (editortest::runMessagesUntil ([]
                                               { return juce::SystemClipboard::getTextFromClipboard() == "/SetTempo 98.5 2"; },
                                               std::chrono::seconds (5)));
    EXPECT_EQ (runWhileServing ({ "xclip", "-o", "-selection", "clipboard" }), "/SetTempo 98.5 2");
    EXPECT_NE (rig.editor->oscDirectory, nullptr) << "the window stays open";
}

TEST_F (OscReferenceOnScreen, TheAliasBeingTypedIsNeverOverwritten)
{
    auto& panel = *reference;
    panel.showMessage (-1);
    panel.refresh();
    auto& editor = panel.tapeAliases->rows[0]->aliasEditor;
    // Focus is requested on each pass until the editor reports it, for up to 5 s.
    ASSERT_TRUE (editortest::runMessagesUntil ([&editor]
                                               {
                                                   editor.grabKeyboardFocus();
                                                   return editor.hasKeyboardFocus (true); },
                                               std::chrono::seconds (5)));

    // Text typed but not committed must survive an alias change on the server and the refresh
    // after it.
    editor.setText ("Dru", false);
    auto& server = rig.processor.getOscServer();
    auto config = server.getConfig();
    config.aliases[0] = "Elsewhere";
    server.applyConfig (config);
    panel.refresh();
    EXPECT_EQ (editor.getText(), "Dru") << "typing is left alone";
}
} // namespace
