// The projects page's groups pages: the list of tape groups (page 1) and the editor of one
// group (page 2). Every edit goes through the group store, which counts the change and tells
// the processor; the page shows the result on its next refresh.

#include "ui/panels/ProjectsPage.h"

#include "control/GroupSettings.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/look/Palette.h"
#include "ui/panels/ThresholdText.h"
#include "ui/widgets/MidiTargetMarks.h"

namespace
{
constexpr int contentTop = 36; // below the page header
constexpr int rowHeight = 32;
constexpr int rowGap = 4;
constexpr int emptyLabelHeight = 48;
constexpr int newGroupGap = 8;
constexpr int newGroupWidth = 140;
constexpr int buttonHeight = 28;

// The group editor's rows.
constexpr int labelColumn = 76;
constexpr int editorRowHeight = 28;
constexpr int editorRowGap = 8;
constexpr int headingExtraGap = 2;
constexpr int headingHeight = 22;
constexpr int headingGap = 6;
constexpr int chooseTapesWidth = 110;
constexpr int summaryGap = 6;
constexpr int actionGap = 6;
constexpr int deleteWidth = 110;
constexpr int valueBoxWidth = 64;
constexpr int valueBoxHeight = 20;

constexpr float fieldLabelHeight = 14.0f;
constexpr float summaryMinimumScale = 0.8f;
constexpr double thresholdStep = 0.1;
constexpr double lowestThresholdDb = -60.0;
constexpr int highestBus = 8;

enum FieldLabel
{
    nameLabel,
    colourLabel,
    tapesLabel,
    outLabel,
    stopLabel,
    thenLabel,
    mergeLabel,
    thresholdLabel,
    actionsLabel
};

const char* const fieldLabelTexts[] = { "Name", "Colour", "Tapes", "Out", "Stop ends", "Then", "Merge in", "Threshold", "Actions" };

void setStyle (juce::Component& component, ButtonStyle style)
{
    component.getProperties().set (StyleProperty::buttonStyle(), (int) style);
}

// Counts the set bits of the membership mask: 0b1011 gives "3 tapes", a single bit gives "1 tape"
// and 0 gives "0 tapes".
juce::String tapeCount (std::uint32_t mask)
{
    const auto count = juce::countNumberOfBits (mask);
    return juce::String (count) + (count == 1 ? " tape" : " tapes");
}

} // namespace

//==============================================================================
void ProjectsPage::buildGroupControls()
{
    // Wires each groups-page control to the group store once. The controls are added hidden, and
    // showGroupControls and the rebuilds decide which of them the current page shows.
    setStyle (newGroupButton, ButtonStyle::primary);
    newGroupButton.onClick = [this]
    { addGroup(); };
    noGroupsLabel.setText ("No groups yet. Click \"+ New group\" to add one.", juce::dontSendNotification);

    for (int i = 0; i < (int) fieldLabels.size(); ++i)
    {
        fieldLabels[(std::size_t) i].setText (fieldLabelTexts[i], juce::dontSendNotification);
        fieldLabels[(std::size_t) i].setFont (juce::FontOptions (fieldLabelHeight).withStyle ("Medium"));
    }

    groupNameField.setColour (juce::TextEditor::textColourId, Palette::ink);
    groupNameField.setTooltip ("Unique among the groups");
    // Return commits and then drops focus. Losing focus runs onFocusLost, which commits again, now
    // with the stored name the first commit put back in the field.
    groupNameField.onReturnKey = [this]
    {
        commitGroupName();
        groupNameField.giveAwayKeyboardFocus();
    };
    groupNameField.onFocusLost = [this]
    { commitGroupName(); };
    // Escape puts the stored name back; restoreGroupName explains why the text must be restored
    // before focus leaves.
    groupNameField.onEscapeKey = [this]
    { restoreGroupName(); };

    swatches.onPick = [this] (int colour)
    { pickGroupColour (colour); };
    // A colour counts as taken only when another group has it, so the selected group's own colour
    // stays pickable.
    swatches.isTaken = [this] (int colour)
    {
        const auto& groups = processor.getModel().groups.groups;
        for (int i = 0; i < (int) groups.size(); ++i)
            if (i != selectedGroup && groups[(std::size_t) i].colour == colour)
                return true;
        return false;
    };

    tapesSummary.setColour (juce::Label::textColourId, Palette::textMuted);
    tapesSummary.setMinimumHorizontalScale (summaryMinimumScale);
    setStyle (chooseTapesButton, ButtonStyle::secondary);
    // The tape picker belongs to the window, so the page only passes the selected group's index
    // on; without the callback the button does nothing.
    chooseTapesButton.onClick = [this]
    {
        if (onGroupTapesRequested)
            onGroupTapesRequested (selectedGroup);
    };

    juce::StringArray buses;
    for (int bus = 0; bus <= highestBus; ++bus)
        buses.add (busLabel (bus));
    outputSelector.setItems (buses);
    // The selector's index is the bus itself, because item n was built from busLabel (n) for n
    // from 0 to highestBus, which gives nine items.
    outputSelector.onChange = [this] (int bus)
    { processor.getModel().groups.setBus (selectedGroup, bus); };
    // All three selectors write together, because setActionChoices takes the three choices at once
    // from the selectors' current state.
    for (auto* selector : { &stopSelector, &thenSelector, &mergeSelector })
        selector->onChange = [this] (int)
        { writeActionChoices(); };

    overrideToggle.setClickingTogglesState (true);
    overrideToggle.setTooltip ("Off: the global threshold (Settings)");
    overrideToggle.onClick = [this]
    { toggleThresholdOverride(); };

    thresholdSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    thresholdSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, valueBoxWidth, valueBoxHeight);
    // The range runs from lowestThresholdDb up to 0 in steps of thresholdStep, so the values go
    // -60.0, -59.9 and so on up to 0.0.
    thresholdSlider.setRange (lowestThresholdDb, 0.0, thresholdStep);
    thresholdSlider.setTooltip ("Arm waits for the input to reach this level");
    ThresholdText::makeEditable (thresholdSlider);
    // thresholdHeld marks a drag so rebuildGroupEditor leaves the value alone until the drag ends.
    // Without it, a refresh during the drag could set the thumb back to the stored value under the
    // mouse.
    thresholdSlider.onDragStart = [this]
    { thresholdHeld = true; };
    thresholdSlider.onDragEnd = [this]
    { thresholdHeld = false; };
    // Every value change writes through at once, so during a drag each step reaches the store.
    thresholdSlider.onValueChange = [this]
    { processor.getModel().groups.setThreshold (selectedGroup, (float) thresholdSlider.getValue()); };

    for (auto* button : { &clearButton, &reverseButton, &muteButton })
        setStyle (*button, ButtonStyle::secondary);
    setStyle (deleteButton, ButtonStyle::secondaryDanger);
    clearButton.setTooltip ("Clear every tape in the group");
    reverseButton.setTooltip ("Reverse every tape in the group (each turns around)");
    muteButton.setTooltip ("Mute every tape in the group (again: unmute them)");
    clearButton.onClick = [this]
    { confirmGroupClear(); };
    reverseButton.onClick = [this]
    {
        // contains guards against a selection the store no longer has, such as -1 or an index past
        // the end.
        if (processor.getModel().groups.contains (selectedGroup))
            processor.getActionRouter().applyGroupCommand ({ GroupCommand::Op::reverseEach, selectedGroup, 0.0f });
    };
    muteButton.onClick = [this]
    {
        auto& groups = processor.getModel().groups;
        if (! groups.contains (selectedGroup))
            return;
        // Mute works as a toggle: a silent group gets the value 0 (unmute), and any other group
        // gets 1 (mute).
        const auto silent = GroupSettings::isGroupSilent (groups, processor.getTapes(), selectedGroup);
        processor.getActionRouter().applyGroupCommand ({ GroupCommand::Op::setMute, selectedGroup, silent ? 0.0f : 1.0f });
    };
    deleteButton.onClick = [this]
    { confirmGroupDelete(); };

    // The controls start hidden, including the threshold slider, whose visibility the editor
    // rebuild sets from the group's override.
    addChildComponent (newGroupButton);
    addChildComponent (noGroupsLabel);
    for (auto& label : fieldLabels)
        addChildComponent (label);
    for (auto* control : std::initializer_list<juce::Component*> { &groupNameField, &swatches, &tapesSummary, &chooseTapesButton,
                                                                   &outputSelector, &stopSelector, &thenSelector, &mergeSelector,
                                                                   &overrideToggle, &thresholdSlider, &clearButton, &reverseButton,
                                                                   &muteButton, &deleteButton })
        addChildComponent (control);
}

std::vector<juce::Component*> ProjectsPage::groupEditorControls()
{
    // The threshold slider is not in this list. Its visibility follows the group's override in
    // rebuildGroupEditor, not the current page alone.
    std::vector<juce::Component*> controls { &groupNameField, &swatches, &tapesSummary, &chooseTapesButton, &outputSelector,
                                             &stopSelector, &thenSelector, &mergeSelector, &overrideToggle, &clearButton,
                                             &reverseButton, &muteButton, &deleteButton };
    for (auto& label : fieldLabels)
        controls.push_back (&label);
    return controls;
}

void ProjectsPage::showGroupControls()
{
    for (auto& row : groupRows)
        row->setVisible (currentPage == groupsPage);
    newGroupButton.setVisible (currentPage == groupsPage);
    // The empty-list label shows only on the list page, and only while the store holds no groups.
    noGroupsLabel.setVisible (currentPage == groupsPage && processor.getModel().groups.groups.empty());
    for (auto* control : groupEditorControls())
        control->setVisible (currentPage == groupEditorPage);
    // This line hides the slider outside the editor, because groupEditorControls does not cover
    // it.
    if (currentPage != groupEditorPage)
        thresholdSlider.setVisible (false);
}

//==============================================================================
void ProjectsPage::rebuildGroupList()
{
    const auto& groups = processor.getModel().groups.groups;
    titleLabel.setText ("Groups", juce::dontSendNotification);

    // Each row leaves the children before the vector frees it, so the page never keeps a pointer
    // to a destroyed row.
    for (auto& row : groupRows)
        removeChildComponent (row.get());
    groupRows.clear();

    for (int i = 0; i < (int) groups.size(); ++i)
    {
        const auto& group = groups[(std::size_t) i];
        auto row = std::make_unique<NavRow> (group.name);
        // The stored colour is clamped into the palette, so an out-of-range index shows the first
        // or last colour instead of reading past the table.
        row->colour = tapePalette[(std::size_t) juce::jlimit (0, TapeGroups::numColours - 1, (int) group.colour)];
        row->detail = tapeCount (group.tapes);
        // The row captures its index, not the group. A click after the store changed checks that
        // the index still exists before the editor opens.
        row->onClick = [this, i]
        {
            if (! processor.getModel().groups.contains (i))
                return;
            selectedGroup = i;
            showPage (groupEditorPage);
        };
        addAndMakeVisible (*row);
        groupRows.push_back (std::move (row));
    }

    noGroupsLabel.setVisible (groups.empty());
    // At maxGroups the button is disabled and its tooltip says why; below that count the tooltip
    // is cleared.
    const auto full = (int) groups.size() >= TapeGroups::maxGroups;
    newGroupButton.setEnabled (! full);
    newGroupButton.setTooltip (full ? "Every colour has a group" : juce::String());

    // The number of rows may have changed, so layout runs now and the owner is told the content
    // height may differ.
    resized();
    if (onLayoutChanged)
        onLayoutChanged();
}

void ProjectsPage::rebuildGroupEditor()
{
    auto& groups = processor.getModel().groups;
    // A selection the store no longer has leaves the editor's controls as they were.
    if (! groups.contains (selectedGroup))
        return;
    const auto& group = groups.groups[(std::size_t) selectedGroup];

    // Each action button is marked against the action found by its name, with the selected group
    // as the index.
    markMidiTarget (clearButton, zarn::findMidiAction ("group.Clear"), selectedGroup);
    markMidiTarget (reverseButton, zarn::findMidiAction ("group.Reverse"), selectedGroup);
    markMidiTarget (muteButton, zarn::findMidiAction ("group.Mute"), selectedGroup);

    // The toggle shows whether the group is silent right now, and it is set without firing
    // onClick.
    muteButton.setToggleState (GroupSettings::isGroupSilent (groups, processor.getTapes(), selectedGroup), juce::dontSendNotification);

    titleLabel.setText (group.name, juce::dontSendNotification);
    shownGroupName.show (groupNameField, group.name);

    // Member tapes in the order of their numbers on the grid.
    juce::StringArray names;
    const auto& router = processor.getActionRouter();
    // Walks the grid numbers from 0 until the router has no tape for one, so names are listed in
    // grid order rather than in tape order. For example, if number 0 is tape 3 and number 1 is
    // tape 0, a group holding both lists tape 3 first.
    for (int number = 0;; ++number)
    {
        const auto tape = router.tapeIndexOfNumber (number);
        if (! tape.has_value())
            break;
        if ((group.tapes & (1u << *tape)) != 0)
            names.add (processor.tapeDisplayName (*tape));
    }
    // An empty group shows "none" rather than a blank summary.
    tapesSummary.setText (names.isEmpty() ? "none" : names.joinIntoString (", "), juce::dontSendNotification);

    outputSelector.setSelected (group.bus);
    // Selector indexes map to flags: stop 0 is closeNow, then 1 is endInOverdub and merge 0 is
    // mergeRepeat. writeActionChoices reads the selectors back with the same mapping.
    stopSelector.setSelected (group.closeNow ? 0 : 1);
    thenSelector.setSelected (group.endInOverdub ? 1 : 0);
    mergeSelector.setSelected (group.mergeRepeat ? 0 : 1);

    // The toggle state from before the update and the slider's visibility change show whether the
    // threshold row appears or disappears, which changes the page's height.
    const auto overrideShown = overrideToggle.getToggleState();
    overrideToggle.setToggleState (group.thresholdOverride, juce::dontSendNotification);
    const auto sliderChanged = thresholdSlider.isVisible() != group.thresholdOverride;
    thresholdSlider.setVisible (group.thresholdOverride);
    // While a drag holds the slider its value is left alone, so the refresh does not pull the
    // thumb back.
    if (! thresholdHeld)
        thresholdSlider.setValue (GroupSettings::groupThresholdDb (groups, selectedGroup, globalThresholdDb()), juce::dontSendNotification);

    // selected is assigned directly, and the swatches are then repainted so the mark moves on this
    // refresh.
    swatches.selected = group.colour;
    swatches.repaint();

    // The owner is told only when the threshold row's presence changed. resized then places the
    // rows, including the slider row, which layoutGroupEditor adds only while the slider is
    // visible.
    if (overrideShown != group.thresholdOverride || sliderChanged)
        if (onLayoutChanged)
            onLayoutChanged();
    resized();
}

float ProjectsPage::globalThresholdDb() const
{
    // Reads the global parameter's current raw value from the parameter state, the same value that
    // setThresholdOverride receives.
    return processor.getParameterState().getRawParameterValue (KorvalParameters::globalParameterId ("loopThresholdDb"))->load();
}

//==============================================================================
void ProjectsPage::layoutGroupList (int w, int h)
{
    // Rows stack from contentTop, and the cursor gives zero height to anything past h, so an
    // overfull list collapses its last rows instead of drawing past the bottom.
    Cursor pageCursor { contentTop, h };
    if (groupRows.empty())
    {
        noGroupsLabel.setBounds (pageCursor.band (0, w, emptyLabelHeight));
    }
    else
    {
        for (auto& row : groupRows)
        {
            row->setBounds (pageCursor.band (0, w, rowHeight));
            pageCursor.take (rowGap);
        }
    }
    // The button follows the last row's gap, or the empty label, and is centred: at w 300 it is
    // 140 wide at x 80, and on a page narrower than 140 it takes the full width.
    pageCursor.take (newGroupGap);
    const auto width = juce::jmin (w, newGroupWidth);
    newGroupButton.setBounds (pageCursor.band ((w - width) / 2, width, buttonHeight));
}

void ProjectsPage::layoutGroupEditor (int w, int h)
{
    Cursor pageCursor { contentTop, h };
    // labelWidth shrinks on a narrow page; controlWidth is what remains right of the 76-pixel
    // label column, and it is never below 0.
    const auto labelWidth = juce::jmin (w, labelColumn);
    const auto controlWidth = juce::jmax (0, w - labelColumn);

    // One row: its field label at the left, the control beside it; the row's gap after it.
    const auto row = [&] (int label, juce::Component* control)
    {
        // Each row takes its band at the label column, and its label gets the same height at x 0.
        // A label of -1 gives a row with no label; a null control gives a row whose parts the
        // caller places.
        const auto band = pageCursor.band (labelColumn, controlWidth, editorRowHeight);
        if (label >= 0)
            fieldLabels[(std::size_t) label].setBounds (band.withX (0).withWidth (labelWidth));
        if (control != nullptr)
            control->setBounds (band);
        pageCursor.take (editorRowGap);
        return band;
    };

    row (nameLabel, &groupNameField);
    row (colourLabel, &swatches);

    // The tapes row is split by hand: with controlWidth 300 the button is 110 wide at x 266 and
    // the summary is 184 wide. When less than 1 pixel is left for the summary, it gets 0.
    const auto tapes = row (tapesLabel, nullptr);
    const auto buttonWidth = juce::jmin (controlWidth, chooseTapesWidth);
    const auto summaryWidth = controlWidth - buttonWidth - summaryGap;
    tapesSummary.setBounds (tapes.withWidth (summaryWidth < 1 ? 0 : summaryWidth));
    chooseTapesButton.setBounds (tapes.withTrimmedLeft (controlWidth - buttonWidth));

    row (outLabel, &outputSelector);
    pageCursor.take (headingExtraGap);
    // actionHeading records the band only; showHeadings paints the heading there.
    actionHeading = pageCursor.band (0, w, headingHeight);
    pageCursor.take (headingGap);

    row (stopLabel, &stopSelector);
    row (thenLabel, &thenSelector);
    row (mergeLabel, &mergeSelector);
    row (thresholdLabel, &overrideToggle);
    // The slider's row exists only while the slider is visible, so switching the override moves
    // every row below it.
    if (thresholdSlider.isVisible())
        row (-1, &thresholdSlider);

    const auto actions = row (actionsLabel, nullptr);
    // Three buttons share the width with two gaps, and mute takes what the rounding leaves. With
    // controlWidth 301, actionWidth is 96, reverse sits at x 178, and mute sits at x 280 and is 97
    // wide.
    const auto actionWidth = (controlWidth - 2 * actionGap) / 3;
    clearButton.setBounds (actions.withWidth (actionWidth));
    reverseButton.setBounds (actions.withX (labelColumn + actionWidth + actionGap).withWidth (actionWidth));
    const auto muteX = labelColumn + 2 * (actionWidth + actionGap);
    muteButton.setBounds (actions.withX (muteX).withWidth (juce::jmax (0, controlWidth - 2 * (actionWidth + actionGap))));

    // At the bottom right of what is left.
    const auto deleteTop = juce::jmax (pageCursor.y, h - buttonHeight);
    deleteButton.setBounds (juce::jmax (0, w - deleteWidth), deleteTop, juce::jmin (w, deleteWidth), juce::jmax (0, juce::jmin (buttonHeight, h - deleteTop)));
}

//==============================================================================
void ProjectsPage::addGroup()
{
    // When the store returns no index the page stays as it is; otherwise the new group opens in
    // the editor.
    if (const auto added = processor.getModel().groups.add())
    {
        selectedGroup = *added;
        showPage (groupEditorPage);
    }
}

void ProjectsPage::commitGroupName()
{
    auto& groups = processor.getModel().groups;
    if (! groups.contains (selectedGroup))
        return;
    static_cast<void> (groups.rename (selectedGroup, groupNameField.getText()));
    // A refused name gives way to the stored one; an accepted one shows trimmed.
    groupNameField.setText (groups.groups[(std::size_t) selectedGroup].name, false);
}

void ProjectsPage::restoreGroupName()
{
    auto& groups = processor.getModel().groups;
    if (groups.contains (selectedGroup))
        groupNameField.setText (groups.groups[(std::size_t) selectedGroup].name, false);
    // Clearing the fingerprint makes the next refresh rebuild the editor.
    shownFingerprint.reset();
    // The text is put back before focus leaves, so the commit that onFocusLost triggers writes the
    // stored name, not the abandoned edit.
    groupNameField.giveAwayKeyboardFocus();
}

void ProjectsPage::pickGroupColour (int colour)
{
    processor.getModel().groups.setColour (selectedGroup, colour);
}

void ProjectsPage::writeActionChoices()
{
    processor.getModel().groups.setActionChoices (selectedGroup, stopSelector.getSelected() == 0, thenSelector.getSelected() == 1,
                                                  mergeSelector.getSelected() == 0);
}

void ProjectsPage::toggleThresholdOverride()
{
    // The current global threshold is passed to the store along with the toggle's new state.
    processor.getModel().groups.setThresholdOverride (selectedGroup, overrideToggle.getToggleState(), globalThresholdDb());
}

std::optional<int> ProjectsPage::groupNamed (const juce::String& name) const
{
    const auto& groups = processor.getModel().groups.groups;
    // Matches the exact name, case-sensitive, and the first match wins.
    for (int i = 0; i < (int) groups.size(); ++i)
        if (groups[(std::size_t) i].name == name)
            return i;
    return std::nullopt;
}

// The confirmations below are answered later: meanwhile the host may restore a session that
// puts another group at the index, or none. Names are unique, so the answer acts on the group
// that has the confirmed name then, or on none.

std::function<void()> ProjectsPage::actOnGroupNamed (const juce::String& name, std::function<void (ProjectsPage&, int)> act)
{
    // The page is held by a SafePointer, so an answer that arrives after the page is destroyed
    // does nothing. The name is looked up only when the answer runs.
    return [safePage = juce::Component::SafePointer<ProjectsPage> (this), name, act]
    {
        if (auto* page = safePage.getComponent())
            if (const auto group = page->groupNamed (name))
                act (*page, *group);
    };
}

void ProjectsPage::confirmGroupClear()
{
    auto& groups = processor.getModel().groups;
    if (! groups.contains (selectedGroup))
        return;
    const auto name = groups.groups[(std::size_t) selectedGroup].name;
    // The clear goes through the action router as a group command, on the index found when the
    // answer runs.
    confirmOrRun ("Clear " + name, "Clear every tape in " + name + "?", "Clear", actOnGroupNamed (name, [] (ProjectsPage& page, int group)
                                                                                                  { page.processor.getActionRouter().applyGroupCommand ({ GroupCommand::Op::clear, group, 0.0f }); }));
}

void ProjectsPage::confirmGroupDelete()
{
    auto& groups = processor.getModel().groups;
    if (! groups.contains (selectedGroup))
        return;
    const auto name = groups.groups[(std::size_t) selectedGroup].name;
    confirmOrRun ("Delete " + name, "Delete " + name + "? Its tapes keep their own settings.", "Delete",
                  actOnGroupNamed (name, [] (ProjectsPage& page, int group)
                                   {
                                       // After the removal the old index may name no group or a
                                       // different one, so the selection is dropped and the list
                                       // page is shown.
                                       page.processor.getModel().groups.remove (group);
                                       page.selectedGroup = -1;
                                       page.showPage (groupsPage); }));
}
