// The detail column of the OSC reference: the fields of the shown address, its example message
// and what is sent back for it.

#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscServer.h"
#include "ui/osc/OscDirectoryPanel.h"
#include "ui/osc/OscReferenceTexts.h"

#include <cstring>

namespace
{
using Kind = zarn::OscAddressKind;

// Top of the Quantize range in the Start all mode; buildExample turns a slider at this value into
// a message value of -1 instead of a grid.
constexpr int startAllSteps = 16;  // a bar in sixteenths; its top means "the settings' choice"
// Top of the Quantize range in every other mode; buildExample scales a step by 0.0625, so 4
// becomes a grid of 0.25 and 128 a grid of 8.
constexpr int quantizeSteps = 128; // eight bars in sixteenths
// Item id of the "every tape" or "every group" choice, kept apart from the tape ids (2n+1, 2n+2)
// and group ids (place+1); buildExample turns it into the target "*".
constexpr int everyTargetId = 1000;
// Separator put between the parts of each target choice's text.
const juce::String choiceSeparator = juce::String::fromUTF8 ("  \xc2\xb7  ");

bool isTapeMessage (Kind kind)
{
    return zarn::isPerTapeKind (kind);
}

// Only these two kinds take a group in the target's place; tapeCaption reads "Group" for them and
// the choices list groups.
bool isGroupMessage (Kind kind)
{
    return kind == Kind::groupCommand || kind == Kind::groupParameter;
}

// Entries are told apart by an exact match on their pattern text, so a pattern written here must
// equal the address table's spelling character for character.
bool isPattern (const zarn::OscAddress& entry, const char* pattern)
{
    return std::strcmp (entry.pattern, pattern) == 0;
}

// Decides whether the Quantize control applies to an entry; sent-only kinds and most global
// parameters get none.
bool showsQuantize (const zarn::OscAddress& entry)
{
    switch (entry.kind)
    {
        case Kind::tapeCommand:
            // Leans on the order of LoopCommand::Type: every command declared at or before
            // resetPhase shows Quantize, so moving a command in that enum changes whether it gets
            // one.
            return (int) entry.tapeCommand <= (int) LoopCommand::Type::resetPhase;
        case Kind::globalCommand:
            return entry.globalCommand == GlobalCommand::Kind::init || entry.globalCommand == GlobalCommand::Kind::startAll
                   || entry.globalCommand == GlobalCommand::Kind::resetPhase || entry.globalCommand == GlobalCommand::Kind::start
                   || entry.globalCommand == GlobalCommand::Kind::stop;
        case Kind::tapeParameter:
        case Kind::groupCommand:
        case Kind::groupParameter:
            return true;
        case Kind::globalParameter:
            // The null check comes first because strcmp must not be given a null pointer; of the
            // global parameters only Phase_Offset shows the control.
            return entry.parameterName != nullptr && std::strcmp (entry.parameterName, "Phase_Offset") == 0;
        case Kind::refresh:
        case Kind::playHead:
        case Kind::tapeState:
        case Kind::clipboard:
            // These kinds fall through to the false below.
            break;
    }
    return false;
}

// /SetTempo is a global command, not a parameter, yet takes a value (shown as BPM), so it is
// matched by pattern.
bool showsValue (const zarn::OscAddress& entry)
{
    return isPattern (entry, "/SetTempo") || entry.kind == Kind::tapeParameter || entry.kind == Kind::globalParameter
           || entry.kind == Kind::groupParameter;
}

// The paragraph appended to the entry's help that tells what the server sends back for this kind
// of address.
juce::String feedbackParagraph (Kind kind)
{
    switch (kind)
    {
        case Kind::tapeCommand:
        case Kind::globalCommand:
            return "Sent back with Feedback on: the same message, when it is applied (nothing when refused).";
        case Kind::tapeParameter:
        case Kind::globalParameter:
            return "Sent back with Feedback on: the value it has after the message (a refused or clamped value corrected), and whenever "
                   "it changes in zarn, the host or MIDI. On connect and /Refresh/, every value.";
        case Kind::groupCommand:
        case Kind::groupParameter:
            return "Sent back with Feedback on: the same message, when it is applied; and each tape's own (/Clear/<n>, "
                   "/SetParameter/<n>/Mute, ...) as that tape's Feedback has it.";
        case Kind::refresh:
            return "Sends every value whose Feedback is on, to the client that asks.";
        case Kind::playHead:
            return "Sent ~30 times a second for each playing tape, while on.";
        case Kind::tapeState:
            return "Sent when a tape's state changes (and on connect and /Refresh/), however it changed: an action from any surface, a "
                   "take starting on its beat, a loop emptying itself at Feedback 0.";
        case Kind::clipboard:
            return "Sent when the marked tape changes (and on connect and /Refresh/), from any surface: a Copy or Move, a Paste or "
                   "Merge taking it, the tape cleared or moved on the grid.";
    }
    // Reached only for a kind value outside the listed cases; gives an empty paragraph.
    return {};
}

// Reads a field as a number, with an empty or blank field counting as 0.
double numberIn (const juce::TextEditor& field)
{
    const auto text = field.getText().trim();
    return text.isEmpty() ? 0.0 : text.getDoubleValue();
}
} // namespace

//==============================================================================
std::vector<int> OscDirectoryPanel::tapesByNumber() const
{
    // Lists the occupied cells in reading order; the index in the result is the tape number shown
    // in the choices and used in example addresses.
    const auto& model = processor.getModel();
    const auto& grid = model.grid;
    const auto present = model.presentMask.load();
    std::vector<int> tapes;
    // The row and column counts are clamped to the grid's maximum so a bad count can never index
    // outside the grid.
    for (int r = 0; r < juce::jlimit (0, TapeGrid::maxRows, (int) grid.rows); ++r)
        for (int c = 0; c < juce::jlimit (0, TapeGrid::maxColumns, (int) grid.columns); ++c)
            if (const int value = grid.cell (r, c); value >= 0)
                tapes.push_back (value < numTapes && (present & (1u << value)) != 0 ? value : -1);
    return tapes;
}

void OscDirectoryPanel::showMessage (int entryIndex)
{
    // Stored first; the rest of the method reads the entry back through shownAddress().
    shownEntry = entryIndex;

    // Finds the list row of the entry. Headers are skipped since they also carry -1, so -1 matches
    // only the aliases row; the row is selected only when it differs from the current selection.
    for (int i = 0; i < (int) rows.size(); ++i)
        if (rows[(std::size_t) i].heading.isEmpty() && rows[(std::size_t) i].entry == entryIndex)
        {
            if (messageList.getSelectedRow() != i)
                messageList.selectRow (i, true, true);
            break;
        }

    const auto* entry = shownAddress();
    // No entry means the alias page is shown in place of the detail.
    aliasesViewport.setVisible (entry == nullptr);
    detail.viewport.setVisible (entry != nullptr);
    // Each newly shown entry starts scrolled to the top of the detail.
    detail.viewport.setViewPosition (0, 0);
    for (auto* control : std::initializer_list<juce::Component*> { &addressLabel, &helpLabel, &argumentsLabel, &messageHeading,
                                                                   messageDisplay.get(), &copyButton })
        control->setVisible (entry != nullptr);

    if (entry == nullptr)
    {
        // On the alias page every detail field is hidden, including the chips, which live in their
        // own vector.
        for (auto* control : std::initializer_list<juce::Component*> {
                 &feedbackHeading, sendBackToggle.get(), allTapesToggle.get(), &feedbackSummary, &groupsCaption, &selectTapesButton,
                 &tapeCaption, &tapeChoice, &tapeNote, &stopCaption, &stopChoice, &thenCaption, &thenChoice, &valueCaption,
                 &valueEditor, &glideCaption, &glideEditor, &quantizeCaption, &quantizeSlider, &quantizeNote })
            control->setVisible (false);
        for (auto& chip : groupChips)
            chip->setVisible (false);
        // Both the copied text and the displayed text are emptied so no earlier entry's example
        // lingers.
        exampleMessage.clear();
        messageDisplay->text.clear();
        repaint();
        return;
    }

    addressLabel.setText (entry->pattern, juce::dontSendNotification);
    helpLabel.setText (juce::String::fromUTF8 (entry->help) + "\n\n" + feedbackParagraph (entry->kind), juce::dontSendNotification);
    const auto argumentHelp = juce::String::fromUTF8 (entry->argumentHelp);
    // Kinds the server sends out label their arguments "Sent:"; only incoming kinds fall back to
    // "none" when the table gives no argument help.
    const bool sent = entry->kind == Kind::playHead || entry->kind == Kind::tapeState || entry->kind == Kind::clipboard;
    argumentsLabel.setText (sent ? "Sent: " + argumentHelp : "Arguments: " + (argumentHelp.isEmpty() ? juce::String ("none") : argumentHelp),
                            juce::dontSendNotification);

    // Clearing the key makes exampleAddress rebuild the target choices for this entry even if the
    // grid, names and aliases are unchanged.
    lastExampleAddress.clear();
    exampleAddress();

    const bool tapeKind = isTapeMessage (entry->kind);
    const bool groupKind = isGroupMessage (entry->kind);
    tapeCaption.setText (groupKind ? "Group" : "Tape", juce::dontSendNotification);
    tapeCaption.setVisible (tapeKind || groupKind);
    tapeChoice.setVisible (tapeKind || groupKind);

    // The note on targeting several tapes or groups at once is shown only for tape commands, tape
    // parameters and group kinds.
    const bool hinted = entry->kind == Kind::tapeCommand || entry->kind == Kind::tapeParameter || groupKind;
    tapeNote.setVisible (hinted);
    if (isPattern (*entry, "/Copy/<n>") || isPattern (*entry, "/Move/<n>"))
        tapeNote.setText ("One tape only: a pattern can't mark several.", juce::dontSendNotification);
    else if (groupKind)
        tapeNote.setText ("Several groups in one message, in the group's place: * every group, {0,2} these, [0-3] groups 0 to 3. E.g. "
                          "/Group/*/Clear",
                          juce::dontSendNotification);
    else
        tapeNote.setText ("Several tapes in one message, in the tape's place: * every tape, {0,2,Bass} these (indexes or aliases), "
                          "[3-12] tapes 3 to 12, [!0-2] all but 0 to 2. E.g. /Clear/{0,1,2}, /Clear/[0-15]",
                          juce::dontSendNotification);

    const bool stopRecord = isPattern (*entry, "/StopRecord/<n>");
    stopCaption.setVisible (stopRecord);
    stopChoice.setVisible (stopRecord);
    // The "then" choice belongs to both /StopRecord/<n> and /Capture/<n>; the stop choice only to
    // the former.
    const bool then = stopRecord || isPattern (*entry, "/Capture/<n>");
    thenCaption.setVisible (then);
    thenChoice.setVisible (then);
    const bool setTempo = isPattern (*entry, "/SetTempo");
    valueCaption.setText (setTempo ? "BPM" : "Value", juce::dontSendNotification);
    valueCaption.setVisible (showsValue (*entry));
    valueEditor.setVisible (showsValue (*entry));
    glideCaption.setVisible (setTempo);
    glideEditor.setVisible (setTempo);
    const bool quantize = showsQuantize (*entry);
    quantizeCaption.setVisible (quantize);
    quantizeSlider.setVisible (quantize);
    quantizeNote.setVisible (quantize);

    // The mode is switched only when it changes, because quantizeHelp resets the slider; staying
    // in one mode keeps the slider's value across entries.
    if (const bool wanted = isPattern (*entry, "/StartAll"); wanted != startAllMode)
        quantizeHelp (wanted);
    // A hidden Quantize control is put back to 0 with its off text.
    if (! quantize)
    {
        quantizeSlider.setValue (0.0, juce::dontSendNotification);
        quantizeNote.setText (OscReferenceTexts::quantizeOffText (startAllMode), juce::dontSendNotification);
    }

    // Filled after exampleAddress so a tape parameter is read for the tape chosen in the rebuilt
    // target choices.
    if (valueEditor.isVisible())
        fillValue (*entry);

    // Visibilities are all set before resized lays the detail out; the example is built again here
    // because exampleAddress built it before the stop, then and value fields were set.
    syncFeedback();
    resized();
    buildExample();
}

void OscDirectoryPanel::fillValue (const zarn::OscAddress& entry)
{
    const auto& router = processor.getActionRouter();
    // Kept as 1 for a group parameter, which no branch below reads.
    ActionRouter::ParameterValue read { 1.0f, true };
    if (entry.kind == Kind::tapeParameter)
    {
        const int id = tapeChoice.getSelectedId();
        // Tape ids are 2n+1 for the number and 2n+2 for its alias, so (id-1)/2 gives the number
        // for both: ids 5 and 6 give 2. "Every" or no choice reads tape 0.
        const int number = id > 0 && id != everyTargetId ? (id - 1) / 2 : 0;
        read = router.tapeParameterValue (number, entry.parameterName);
    }
    else if (isPattern (entry, "/SetTempo"))
        read = router.globalParameterValue ("Tempo");
    else if (entry.kind == Kind::globalParameter)
        read = router.globalParameterValue (entry.parameterName);

    // A read that comes back invalid shows 0.
    valueEditor.setText (OscReferenceTexts::valueText (read.valid ? read.value : 0.0f), juce::dontSendNotification);
}

void OscDirectoryPanel::quantizeHelp (bool mode)
{
    startAllMode = mode;
    // Whole steps only; the top is 16 in the Start all mode and 128 otherwise.
    quantizeSlider.setRange (0.0, mode ? startAllSteps : quantizeSteps, 1.0);
    quantizeSlider.setValue (0.0, juce::dontSendNotification);
    quantizeNote.setText (OscReferenceTexts::quantizeOffText (mode), juce::dontSendNotification);
    quantizeSlider.setTooltip (mode ? juce::String::fromUTF8 ("Bar 1 lands on this grid, nearest the press (\"setting\": Settings \xe2\x80\xba Start all)")
                                    : "Applied on the next boundary of this grid (the loops' clock); one missed while the message was on its "
                                      "way waits for the next");
}

//==============================================================================
void OscDirectoryPanel::exampleAddress()
{
    const auto* entry = shownAddress();
    const bool groupKind = entry != nullptr && isGroupMessage (entry->kind);
    const auto& model = processor.getModel();
    const auto& aliases = processor.getOscServer().getConfig().aliases;
    const auto tapes = tapesByNumber();

    // The key records what the choices are built from: the group names, or each cell's slot,
    // display name and alias. An equal key returns early, so a refresh leaves the list and
    // selection alone.
    juce::String key (groupKind ? "g;" : "t;");
    if (groupKind)
        for (const auto& group : model.groups.groups)
            key << group.name << ";";
    else
        for (const int tape : tapes)
            key << tape << ":" << (tape >= 0 ? processor.tapeDisplayName (tape) : juce::String()) << ":"
                << (tape >= 0 ? aliases[(std::size_t) tape] : juce::String()) << ";";
    if (key == lastExampleAddress)
        return;

    lastExampleAddress = key;
    // The selected id is kept before clearing so the same choice can be restored below.
    const int chosen = tapeChoice.getSelectedId();
    tapeChoice.clear (juce::dontSendNotification);
    if (groupKind)
    {
        for (int place = 0; place < (int) model.groups.groups.size(); ++place)
            tapeChoice.addItem (juce::String (place) + choiceSeparator + model.groups.groups[(std::size_t) place].name, place + 1);
        tapeChoice.addItem ("every group" + choiceSeparator + "*", everyTargetId);
    }
    else
    {
        // E.g. tapes {3, 5} with alias "Bass" on slot 5 give ids 1 (number 0), 3 (number 1), 4
        // ("Bass", alias of 1) and 1000; an empty cell keeps its number with no name.
        for (int number = 0; number < (int) tapes.size(); ++number)
        {
            const int tape = tapes[(std::size_t) number];
            tapeChoice.addItem (juce::String (number) + choiceSeparator + (tape >= 0 ? processor.tapeDisplayName (tape) : juce::String()),
                                2 * number + 1);
            if (tape >= 0 && aliases[(std::size_t) tape].isNotEmpty())
                tapeChoice.addItem (aliases[(std::size_t) tape] + choiceSeparator + "alias of " + juce::String (number), 2 * number + 2);
        }
        tapeChoice.addItem ("every tape" + choiceSeparator + "*", everyTargetId);
    }

    // Linear scan, as the ComboBox offers no lookup by id.
    const auto hasItem = [this] (int id)
    {
        for (int i = 0; i < tapeChoice.getNumItems(); ++i)
            if (tapeChoice.getItemId (i) == id)
                return true;
        return false;
    };
    // The previous choice survives when its id still exists, else the first item (id 1) is chosen;
    // with no tapes or groups nothing is chosen and buildExample targets "0".
    if (chosen != 0 && hasItem (chosen))
        tapeChoice.setSelectedId (chosen, juce::dontSendNotification);
    else if (hasItem (1))
        tapeChoice.setSelectedId (1, juce::dontSendNotification);
    buildExample();
}

void OscDirectoryPanel::buildExample()
{
    const auto* entry = shownAddress();
    if (entry == nullptr)
        return;

    zarn::OscExampleArgs request;
    const int id = tapeChoice.getSelectedId();
    // Decodes the chosen id: 1000 is "*", none is "0", a group id is its place, and an even tape
    // id is the alias of tape (id-1)/2, falling back to the number when that cell names no present
    // tape.
    if (id == everyTargetId)
        request.target = "*";
    else if (id <= 0)
        request.target = "0";
    else if (isGroupMessage (entry->kind))
        request.target = std::to_string (id - 1);
    else
    {
        const int number = (id - 1) / 2;
        request.target = std::to_string (number);
        if (id % 2 == 0)
        {
            const auto tapes = tapesByNumber();
            if (number < (int) tapes.size() && tapes[(std::size_t) number] >= 0)
                request.target = processor.getOscServer().getConfig().aliases[(std::size_t) tapes[(std::size_t) number]].toStdString();
        }
    }

    // Out-of-range selector indexes, including -1 for no selection, map to 0.
    constexpr int stopByChoice[] = { 0, 2, 1 }; // tape's setting, at the press, on the bar
    const int stopIndex = stopChoice.getSelected();
    request.stopChoice = stopIndex >= 0 && stopIndex < 3 ? stopByChoice[stopIndex] : 0;
    // Clamps "then" to 0..2, so no selection counts as 0.
    request.thenChoice = juce::jlimit (0, 2, thenChoice.getSelected());

    // A field the entry hides never feeds its example: "/Start" is shown playing, "/StartAll"
    // asks for the settings' grid only through the Quantize control.
    if (valueEditor.isVisible())
        request.value = (float) numberIn (valueEditor);
    else
        request.value = isPattern (*entry, "/Start") ? 1.0f : 0.0f;
    // A glide goes into the example only for /SetTempo, the one entry that shows its field.
    request.glide = glideEditor.isVisible() ? (float) numberIn (glideEditor) : 0.0f;

    // In the Start all mode the slider's top overrides the value with -1. Any other visible
    // non-zero step becomes a grid in bars: 4 gives 0.25, 16 gives 1.
    const int v = (int) quantizeSlider.getValue();
    if (startAllMode && v == startAllSteps)
        request.value = -1.0f;
    else if (quantizeSlider.isVisible() && v > 0)
        request.grid = v * 0.0625;

    auto message = zarn::buildOscExamples (*entry, request);
    // Sent-only kinds get sample arguments appended: a position for the play head, a state for a
    // tape, and for the clipboard the whole argument list is replaced.
    if (entry->kind == Kind::playHead)
        message.arguments.push_back ({ 'f', 0.25, {}, {} });
    else if (entry->kind == Kind::tapeState)
        message.arguments.push_back ({ 's', 0.0, "looping", {} });
    else if (entry->kind == Kind::clipboard)
        message.arguments = { { 'i', 0.0, {}, {} }, { 's', 0.0, "copy", {} } };

    exampleMessage = OscReferenceTexts::messageText (message);
    // Repaints only on a change, since this runs again whenever a field or choice changes.
    if (exampleMessage != messageDisplay->text)
    {
        messageDisplay->text = exampleMessage;
        messageDisplay->repaint();
    }
}

//==============================================================================
void OscDirectoryPanel::syncFeedback()
{
    const auto* entry = shownAddress();
    if (entry == nullptr)
        return;

    // Read anew from the server's configuration every time; the panel holds no copy of the
    // setting.
    const auto setting = lookupFeedbackSetting (processor, entry->pattern);
    const bool tapeKind = isTapeMessage (entry->kind);
    const bool refreshEntry = entry->kind == Kind::refresh;
    // Tape kinds use the all-tapes toggle, tape summary, select button and group chips instead of
    // the single toggle; /Refresh/ shows no send-back controls at all.
    sendBackToggle->setVisible (! tapeKind && ! refreshEntry);
    // On when any part of the setting sends something.
    sendBackToggle->setToggleState (setting.all || setting.tapeMask != 0 || setting.groupMask != 0, juce::dontSendNotification);
    feedbackHeading.setVisible (! refreshEntry);
    allTapesToggle->setVisible (tapeKind);
    feedbackSummary.setVisible (tapeKind);
    selectTapesButton.setVisible (tapeKind);
    allTapesToggle->setToggleState (setting.all, juce::dontSendNotification);
    // Choosing tapes is pointless while every tape is sent, so the button is disabled.
    selectTapesButton.setEnabled (! setting.all);

    const auto& groups = processor.getModel().groups.groups;
    const auto& aliases = processor.getOscServer().getConfig().aliases;
    std::vector<OscReferenceTexts::SummaryTape> tapeItems;
    const auto tapes = tapesByNumber();
    // The tape mask is indexed by slot while the summary lists tape numbers, so each occupied cell
    // is mapped from number to slot before testing its bit.
    for (int number = 0; number < (int) tapes.size(); ++number)
        if (const int tape = tapes[(std::size_t) number]; tape >= 0 && (setting.tapeMask & (1u << tape)) != 0)
            tapeItems.push_back ({ number, aliases[(std::size_t) tape] });
    juce::StringArray groupItems;
    juce::String names;
    for (int place = 0; place < (int) groups.size(); ++place)
    {
        names << groups[(std::size_t) place].name << ";";
        // The group mask has 32 bits, so groups past place 31 can never be listed as on.
        if (place < 32 && (setting.groupMask & (1u << place)) != 0)
            groupItems.add (groups[(std::size_t) place].name);
    }
    const auto summary = OscReferenceTexts::feedbackSummary (setting.all, tapeItems, groupItems);
    if (feedbackSummary.getText() != summary)
        feedbackSummary.setText (summary, juce::dontSendNotification);

    // The chips are rebuilt only when the group names change; clearing the vector destroys the old
    // chips, and resized places the new ones.
    if (names != chipNames)
    {
        chipNames = names;
        groupChips.clear();
        for (int place = 0; place < (int) groups.size(); ++place)
        {
            auto chip = std::make_unique<Chip> (groups[(std::size_t) place].name);
            auto* raw = chip.get();
            // The lambda reads the chip's toggle state at click time and passes its place.
            chip->onClick = [this, place, raw]
            { toggleGroupChip (place, raw->getToggleState()); };
            detail.content.addChildComponent (*chip);
            groupChips.push_back (std::move (chip));
        }
        resized();
    }

    // The group chips and their caption belong only to tape kinds.
    groupsCaption.setVisible (! groupChips.empty() && tapeKind);
    for (int place = 0; place < (int) groupChips.size(); ++place)
    {
        auto& chip = *groupChips[(std::size_t) place];
        chip.setVisible (tapeKind);
        chip.setEnabled (! setting.all);
        chip.setToggleState (place < 32 && (setting.groupMask & (1u << place)) != 0, juce::dontSendNotification);
    }
}

void OscDirectoryPanel::toggleGroupChip (int place, bool on)
{
    const auto* entry = shownAddress();
    // Places beyond 31 have no bit in the group mask and are ignored.
    if (entry == nullptr || place < 0 || place >= 32)
        return;
    // Starts from the server's current setting so only this group's bit changes.
    auto setting = lookupFeedbackSetting (processor, entry->pattern);
    if (on)
        setting.groupMask |= 1u << place;
    else
        setting.groupMask &= ~(1u << place);
    applyFeedback (*entry, setting);
}

void OscDirectoryPanel::applyFeedback (const zarn::OscAddress& entry, const OscFeedbackSetting& setting)
{
    auto& server = processor.getOscServer();
    // Changes a copy of the whole configuration and hands it back to the server.
    auto config = server.getConfig();
    // A setting that sends nothing is erased instead of stored, so lookupFeedbackSetting returns a
    // cleared setting for it.
    if (setting.all || setting.tapeMask != 0 || setting.groupMask != 0)
        config.feedback[entry.pattern] = setting;
    else
        config.feedback.erase (entry.pattern);
    server.applyConfig (config);

    // The controls are brought up to what the server now holds, and the list is redrawn.
    syncFeedback();
    messageList.repaint();
}
