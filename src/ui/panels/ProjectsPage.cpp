/*
 * Runs the project side panel as a set of pages: page 0 manages the project (name field, action
 * rows, note and tour link), and the other pages show groups, one group's editor, the MIDI
 * mappings and an open-project list under a back link and title. showPage switches the page by
 * setting every child's visibility, clearing the stored fingerprint and calling rebuildRows, then
 * tells the owner through onLayoutChanged. rebuildRows keeps the name field and the row counts in
 * step with the session and model, and rebuilds the current page's list only when
 * computeFingerprint gives a new value. Renaming goes read-only to editable through
 * setNameEditing, and commitRename writes a cleaned name to the session. Confirmations and errors
 * go out through onConfirmRequested; without that callback, a confirmed action runs at once and an
 * error is not shown.
 */
#include "ui/panels/ProjectsPage.h"

#include "plugin/KorvalAudioProcessor.h"
#include "session/ProjectFile.h"
#include "ui/look/Palette.h"
#include "ui/panels/ProjectsPageMidiList.h"
#include "ui/widgets/MouseOnly.h"

namespace
{
// Page 0's column: heading, name, then the rows.
constexpr int headingHeight = 22;
constexpr int headingGap = 6;
constexpr int nameRowHeight = 28;
constexpr int nameGap = 8;
constexpr int rowHeight = 32;
constexpr int rowGap = 4;
constexpr int noteStripHeight = 40;
constexpr int tourLinkWidth = 90;
constexpr int tourLinkHeight = 18;

// The header of pages 1 to 4.
constexpr int backLinkWidth = 96;
constexpr int titleGap = 10;
constexpr int headerHeight = 28;
// Sits 8 pixels below the 28-pixel header, so every page's content starts at y 36.
constexpr int pageContentTop = 36;
constexpr int searchGap = 8;
constexpr int emptyLabelHeight = 48;

// The fixed height contentHeight reports for page 0; the note strip is pinned to the bottom of
// whatever height the page gets.
constexpr int manageContentHeight = 392;
constexpr int newGroupGap = 8;
constexpr int newGroupHeight = 28;
constexpr int groupEditorHeight = 418;           // nine rows of 28 + 8, the heading, the delete button
constexpr int groupEditorHeightWithSlider = 454; // and the threshold slider's row
constexpr int searchShownAbove = 15;             // the mapping search shows for more bindings than this

constexpr float nameFontHeight = 15.0f;
constexpr int nameIndent = 2;
constexpr float titleFontHeight = 15.0f;
constexpr float titleMinimumScale = 0.8f;

// A row's look.
constexpr float rowCorner = 8.0f;
constexpr int rowPadding = 10;
constexpr int dotSize = 12;
constexpr int dotGap = 8;
constexpr int chevronSlot = 12;
constexpr int chevronGap = 10;
constexpr int detailWidth = 110;
constexpr float rowTextHeight = 14.0f;
constexpr float disabledRowOpacity = 0.4f;
constexpr float linkFontHeight = 13.0f;
// Alpha bytes of ink for the row fill: pressed, then hovered, then resting.
constexpr int downAlpha = 0x24;
constexpr int highlightAlpha = 0x17;
constexpr int restAlpha = 0x0d;
constexpr int disabledLinkAlpha = 0x24; // the faded glyph alpha 0x59 at the rows' 0.4

// The fingerprint's mixing factors (primes), as 32-bit arithmetic that wraps.
constexpr std::uint32_t groupsFactor = 7919;
constexpr std::uint32_t gridFactor = 31;
constexpr std::uint32_t midiFactor = 104729;
constexpr std::uint32_t tapeFactor = 131;
constexpr std::uint32_t mutedTerm = 7;

const juce::String savedWithHostTip { "Saved with the host's project: use the host's Save and Open" };

/** Text height of one line of a font, as a row's texts need it. */
juce::Font rowFont (const char* style)
{
    // Each call builds a fresh font at the row text height with the given style name, "Regular" or
    // "Bold".
    return juce::Font (juce::FontOptions (rowTextHeight).withStyle (style));
}

} // namespace

//==============================================================================
ProjectsPage::NavRow::NavRow (const juce::String& rowTitle) : juce::Button (rowTitle), title (rowTitle)
{
    actOnMouseOnly (*this);
}

// Space is handed out from the outside in: padding, the colour dot on the left, the chevron at the
// right end, the detail box left of it, and the title gets what is left. For width 300 with a dot:
// remaining 280, the dot takes 12 plus a gap of 8 so x is 30 and remaining 260, the chevron slot
// takes 12 (remaining 248), then the gap of 10 (238), the detail box spans x 158 to 268, and the
// title gets x 30 to 158.
void ProjectsPage::NavRow::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto disabled = ! isEnabled(); // this row or an ancestor
    // A transparency layer fades the fill, dot, chevron and texts together, rather than each
    // colour on its own.
    if (disabled)
        g.beginTransparencyLayer (disabledRowOpacity);

    g.setColour (ColourMaths::withAlphaByte (Palette::ink, down ? downAlpha : (highlighted ? highlightAlpha : restAlpha)));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), rowCorner);

    auto x = rowPadding;
    // The clamps keep every width at zero or above, so a row narrower than its padding draws
    // nothing rather than boxes with negative sizes.
    auto remaining = juce::jmax (w - 2 * rowPadding, 0);
    const auto slot = juce::jmin (remaining, dotSize);
    // A fully transparent colour means no dot: the title then starts right at the padding.
    if (juce::Colour (colour).getAlpha() != 0)
    {
        g.setColour (juce::Colour (colour));
        // When the slot is narrower than the dot, the negative offset keeps the dot centred on the
        // slot.
        g.fillEllipse ((float) x + (float) (slot - dotSize) / 2.0f, (float) (h - dotSize) / 2.0f, (float) dotSize, (float) dotSize);
        const auto skip = slot + juce::jmin (remaining - slot, dotGap);
        x += skip;
        remaining -= skip;
    }

    const auto chevron = juce::jmin (remaining, chevronSlot);
    // The chevron's centre is the middle of its slot at the right end of the remaining space.
    const auto cx = (float) (x + remaining - chevron) + (float) chevron / 2.0f;
    const auto cy = (float) h / 2.0f;
    juce::Path path;
    path.startNewSubPath (cx - 3.0f, cy - 5.0f);
    path.lineTo (cx + 2.0f, cy);
    path.lineTo (cx - 3.0f, cy + 5.0f);
    g.setColour (Palette::textMuted);
    g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    remaining -= chevron;
    remaining -= juce::jmin (remaining, chevronGap);

    const auto detailBox = juce::jmin (remaining, detailWidth);
    g.setFont (rowFont ("Regular"));
    g.drawText (detail, x + remaining - detailBox, 0, detailBox, h, juce::Justification::centredRight, true);
    // The detail box is taken from the title only when there is detail text, so rows without one
    // give the title the full width.
    remaining -= detail.isEmpty() ? 0 : detailBox;

    g.setFont (rowFont ("Bold"));
    g.setColour (Palette::text);
    g.drawText (title, x, 0, remaining, h, juce::Justification::centredLeft, true);

    if (disabled)
        g.endTransparencyLayer();
}

ProjectsPage::TextLink::TextLink (const juce::String& linkText) : juce::Button (linkText)
{
    actOnMouseOnly (*this);
}

void ProjectsPage::TextLink::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Disabled wins over everything, then pressed or toggled on, then hover, then the resting ink
    // colour.
    if (! isEnabled())
        g.setColour (ColourMaths::withAlphaByte (Palette::ink, disabledLinkAlpha));
    else if (down || getToggleState())
        g.setColour (Palette::accent);
    else if (highlighted)
        g.setColour (Palette::accentLight);
    else
        g.setColour (Palette::ink);

    g.setFont (juce::FontOptions (linkFontHeight).withStyle ("Bold"));
    g.drawText (getButtonText(), getLocalBounds(), justification, true);
}

//==============================================================================
ProjectsPage::ProjectsPage (KorvalAudioProcessor& processorToUse) : processor (processorToUse)
{
    nameField.setFont (juce::FontOptions (nameFontHeight).withStyle ("Bold"));
    nameField.setColour (juce::TextEditor::textColourId, Palette::ink);
    // Transparent background, outlines and shadow make the field read as plain text on the page.
    for (const auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                           juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId })
        nameField.setColour (id, juce::Colours::transparentBlack);
    nameField.setIndents (nameIndent, nameField.getTopIndent());
    nameField.setInputRestrictions (maxNameLength);
    // Only text typed while the field is editable marks the name as edited; commitRename relies on
    // this flag.
    nameField.onTextChange = [this]
    {
        if (! nameField.isReadOnly() && nameField.isEnabled())
            nameEdited = true;
    };
    nameField.onReturnKey = [this]
    {
        commitRename();
        setNameEditing (false);
    };
    // Losing focus commits the name just as Return does.
    nameField.onFocusLost = nameField.onReturnKey;
    nameField.onEscapeKey = [this]
    {
        // Escape drops the typed text and puts back the session's title.
        nameEdited = false;
        nameField.setText (processor.getSession().getProjectTitle(), false);
        setNameEditing (false);
    };
    // The field starts read-only; the pencil or nothing else makes it editable.
    setNameEditing (false);

    renameButton.icon = (int) Icon::rename;
    renameButton.setTooltip ("Rename the project");
    // The pencil starts the name's edit: a click on it while renaming leaves the edit with the
    // field, where the click selects the whole name again.
    renameButton.setMouseClickGrabsKeyboardFocus (false);
    renameButton.onClick = [this]
    { setNameEditing (true); };

    newProjectRow.onClick = [this]
    { newProjectClicked(); };
    // The project lives in the host's saved state: these rows have nothing of their own to do.
    for (auto* row : { &saveRow, &saveAsRow, &openRow, &foldersRow })
    {
        row->setEnabled (false);
        row->setTooltip (savedWithHostTip);
    }
    // Clearing selectedGroup first means the groups page opens with no group chosen.
    groupsRow.onClick = [this]
    {
        selectedGroup = -1;
        showPage (groupsPage);
    };
    mappingsRow.onClick = [this]
    {
        selectedGroup = -1;
        showPage (mappingsPage);
    };

    openProjectEmpty.setText ("Projects are saved with the host's project.", juce::dontSendNotification);
    noMappingsLabel.setText ("No MIDI mappings found. Use the MIDI learn control to begin.", juce::dontSendNotification);
    for (auto* label : { &noteLabel, &openProjectEmpty, &noGroupsLabel, &noMappingsLabel })
    {
        label->setColour (juce::Label::textColourId, Palette::textMuted);
        label->setJustificationType (juce::Justification::topLeft);
    }

    titleLabel.setFont (juce::FontOptions (titleFontHeight).withStyle ("Bold"));
    titleLabel.setJustificationType (juce::Justification::centredRight);
    titleLabel.setMinimumHorizontalScale (titleMinimumScale);

    tourLink.justification = juce::Justification::centredRight;
    tourLink.onClick = [this]
    {
        if (onTourRequested)
            onTourRequested();
    };

    // From the group editor the back link returns to the groups list; from every other page it
    // returns to page 0.
    backLink.onClick = [this]
    {
        if (currentPage == groupEditorPage)
        {
            selectedGroup = -1;
            showPage (groupsPage);
        }
        else
        {
            showPage (managePage);
        }
    };

    mappingSearch.setTextToShowWhenEmpty ("Search: control, CC, note or channel", Palette::textMuted);
    // Escape empties the filter and rebuilds the list unfiltered.
    mappingSearch.onEscapeKey = [this]
    {
        mappingSearch.clear();
        rebuildMappings();
    };
    mappingSearch.onTextChange = [this]
    { rebuildMappings(); };
    mappingList = std::make_unique<MidiList> (*this);
    // The viewport does not own the list; mappingList keeps it alive.
    mappingView.setViewedComponent (mappingList.get(), false);

    for (auto* view : { &openProjectView, &mappingView })
        view->setScrollBarsShown (true, false);
    openProjectView.setViewedComponent (&openProjectList, false);

    buildGroupControls();

    // Children are added hidden; showPage then makes visible only those of the current page.
    for (auto* child : std::initializer_list<juce::Component*> { &renameButton, &nameField, &newProjectRow, &saveRow, &saveAsRow, &openRow,
                                                                 &foldersRow, &groupsRow, &mappingsRow, &noteLabel, &tourLink,
                                                                 &openProjectView, &openProjectEmpty, &backLink, &titleLabel,
                                                                 &mappingView, &noMappingsLabel, &mappingSearch })
        addChildComponent (child);

    // Page 0 is shown first, which also runs rebuildRows and lays out the headings.
    showPage (managePage);
}

ProjectsPage::~ProjectsPage() = default;

//==============================================================================
void ProjectsPage::showPage (int page)
{
    currentPage = page;

    // The search field shows only on the mappings page and only for more than 15 bindings.
    mappingSearch.setVisible (page == mappingsPage && bindingCount() > searchShownAbove);
    for (auto* child : std::initializer_list<juce::Component*> { &newProjectRow, &saveRow, &saveAsRow, &openRow, &foldersRow, &groupsRow,
                                                                 &mappingsRow, &renameButton, &nameField, &noteLabel, &tourLink })
        child->setVisible (page == managePage);
    openProjectView.setVisible (page == openProjectPage);
    openProjectEmpty.setVisible (page == openProjectPage && openProjectList.getNumChildComponents() == 0);
    mappingView.setVisible (page == mappingsPage);
    // Hidden here on every page; rebuildMappings shows it when the mappings page has no bindings.
    noMappingsLabel.setVisible (false);
    backLink.setVisible (page != managePage);
    titleLabel.setVisible (page != managePage);
    showGroupControls();

    const auto backText = juce::String (juce::CharPointer_UTF8 (page == groupEditorPage ? "\xe2\x80\xb9 Groups" : "\xe2\x80\xb9 Projects"));
    // Compared first so the link repaints only when its text actually changes.
    if (backLink.getButtonText() != backText)
    {
        backLink.setButtonText (backText);
        backLink.repaint();
    }

    if (page == mappingsPage)
        titleLabel.setText ("MIDI mappings", juce::dontSendNotification);
    else if (page == openProjectPage)
        titleLabel.setText ("Open project", juce::dontSendNotification);

    // Clearing the fingerprint makes the next rebuildRows rebuild the new page's list even when
    // the model has not changed.
    shownFingerprint.reset();
    rebuildRows();
    showHeadings();
    if (onLayoutChanged)
        onLayoutChanged();
}

// Folds the groups and grid change counters, the mask of present tapes and the MIDI map revision
// into one 32-bit value, then for each present tape multiplies by 131 and adds its name's hash and
// 7 if muted. With counters 1 and 2, revision 0 and no tapes, v is 7919 + 0 + 62 + 0 = 7981; any
// differing input almost always gives a different value.
std::uint32_t ProjectsPage::computeFingerprint() const
{
    const auto& model = processor.getModel();
    const auto present = model.presentMask.load();

    // Unsigned, so the sums and products wrap instead of overflowing.
    auto v = (std::uint32_t) model.groups.changeCount * groupsFactor + present + (std::uint32_t) model.grid.changeCount * gridFactor
             + (std::uint32_t) processor.getMidiMap().getRevision() * midiFactor;
    for (int tape = 0; tape < numTapes; ++tape)
        if ((present & (1u << tape)) != 0)
        {
            const auto name = (std::uint32_t) model.tapeDisplayName (tape).hashCode();
            const auto muted = processor.getTapes()[(std::size_t) tape].controls.mute.load() ? mutedTerm : 0u;
            v = v * tapeFactor + name + muted;
        }
    return v;
}

void ProjectsPage::rebuildRows()
{
    const auto title = processor.getSession().getProjectTitle();
    if (title != shownTitle)
    {
        shownTitle = title;
        nameAtEditStart = title;
        nameEdited = false;
        nameField.setText (title, false);
    }
    else if (! nameEdited && (nameField.isReadOnly() || ! nameField.isEnabled()) && nameField.getText() != title)
    {
        nameField.setText (title, false);
    }

    // The counts are refreshed every call, before the fingerprint test; the rows are repainted
    // only when the fingerprint changed.
    groupsRow.detail = juce::String ((int) processor.getModel().groups.groups.size());
    mappingsRow.detail = juce::String (bindingCount());

    const auto v = computeFingerprint();

    // If the group being edited is gone, fall back to the groups list; showPage runs rebuildRows
    // again on that page, so this call stops here.
    if (currentPage == groupEditorPage && ! processor.getModel().groups.contains (selectedGroup))
    {
        selectedGroup = -1;
        showPage (groupsPage);
        return;
    }

    if (shownFingerprint == v)
        return;
    shownFingerprint = v;

    if (currentPage == groupsPage)
        rebuildGroupList();
    else if (currentPage == groupEditorPage)
        rebuildGroupEditor();
    else if (currentPage == mappingsPage)
        rebuildMappings();

    for (auto* row : { &newProjectRow, &saveRow, &saveAsRow, &openRow, &foldersRow, &groupsRow, &mappingsRow })
        row->repaint();
}

// For the groups page with 3 groups: 36 + 3 × 36 + 8 + 28 = 180; with none, the empty label's 48
// stands in for the list, giving 120.
int ProjectsPage::contentHeight() const
{
    switch (currentPage)
    {
        case managePage:
            return manageContentHeight;
        case groupsPage:
        {
            const auto count = (int) groupRows.size();
            const auto list = count == 0 ? emptyLabelHeight : count * (rowHeight + rowGap);
            return pageContentTop + list + newGroupGap + newGroupHeight;
        }
        case groupEditorPage:
            return thresholdSlider.isVisible() ? groupEditorHeightWithSlider : groupEditorHeight;
        // The mappings and open-project pages report 0: their viewports scroll their own content.
        default:
            return 0;
    }
}

int ProjectsPage::bindingCount() const
{
    return (int) processor.getMidiMap().getBindings().size();
}

void ProjectsPage::rebuildMappings()
{
    const auto count = bindingCount();
    noMappingsLabel.setVisible (count == 0);
    mappingSearch.setVisible (count > searchShownAbove);
    // resized places the list view below the search field, or at the top when it is hidden, before
    // the list is rebuilt at that width.
    resized();
    // A filter typed while the field showed no longer hides rows once the field is gone.
    mappingList->rebuild (mappingSearch.isVisible() ? mappingSearch.getText() : juce::String());
}

//==============================================================================
void ProjectsPage::paint (juce::Graphics& g)
{
    // Only the section headings are painted; rows and links paint themselves.
    headings.paint (g);
}

void ProjectsPage::showHeadings()
{
    if (currentPage == managePage)
        headings.show ({ { "MANAGE", manageHeading }, { "MAPPINGS", mappingsHeading } });
    else if (currentPage == groupEditorPage)
        headings.show ({ { "ACTION SETTINGS", actionHeading } });
    else
        headings.show ({});
}

// Every page is laid out on each resize, visible or not, so a page switch finds its children
// already placed.
void ProjectsPage::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    layoutManagePage (w, h);
    layoutHeader (w);
    layoutGroupList (w, h);
    layoutGroupEditor (w, h);

    // Page 3: the search field above the mapping list when it shows.
    Cursor pageCursor { pageContentTop, h };
    if (mappingSearch.isVisible())
    {
        mappingSearch.setBounds (pageCursor.band (0, w, headerHeight));
        pageCursor.take (searchGap);
    }
    // The mapping view takes all height below the cursor, clamped at zero.
    mappingView.setBounds (0, pageCursor.y, w, juce::jmax (0, h - pageCursor.y));
    if (mappingList != nullptr)
        mappingList->setSize (mappingView.getMaximumVisibleWidth(), mappingList->getHeight());
    noMappingsLabel.setBounds (0, pageCursor.y, w, emptyLabelHeight);

    // Page 4.
    openProjectView.setBounds (0, pageContentTop, w, juce::jmax (0, h - pageContentTop));
    // The list's width leaves room for the vertical scroll bar.
    openProjectList.setSize (juce::jmax (0, w - openProjectView.getScrollBarThickness()), 0);
    openProjectEmpty.setBounds (0, pageContentTop, w, emptyLabelHeight);

    showHeadings();
}

void ProjectsPage::layoutManagePage (int w, int h)
{
    Cursor pageCursor { 0, h };
    manageHeading = pageCursor.band (0, w, headingHeight);
    pageCursor.take (headingGap);
    const auto nameRow = pageCursor.band (0, w, nameRowHeight);
    renameButton.setBounds (nameRow.withWidth (juce::jmin (w, nameRowHeight)));
    nameField.setBounds (nameRow.withTrimmedLeft (nameRowHeight));
    pageCursor.take (nameGap);

    for (auto* row : { &newProjectRow, &saveRow, &saveAsRow, &openRow, &foldersRow, &groupsRow, &mappingsRow })
    {
        // The mappings heading goes between the folders row and the groups row, after an extra row
        // gap.
        if (row == &groupsRow)
        {
            pageCursor.take (rowGap);
            mappingsHeading = pageCursor.band (0, w, headingHeight);
            pageCursor.take (headingGap);
        }
        row->setBounds (pageCursor.band (0, w, rowHeight));
        pageCursor.take (rowGap);
    }

    // The note strip sits at the bottom but never above the last row. With height 392 the rows end
    // at 348, so the strip starts at 352 with height 40; with height 360 it starts at 348 with
    // only 12.
    const auto stripTop = juce::jmax (pageCursor.y, h - noteStripHeight);
    const auto strip = juce::jmin (noteStripHeight, h - stripTop);
    noteLabel.setBounds (0, stripTop, juce::jmax (0, w - tourLinkWidth), strip);
    tourLink.setBounds (juce::jmax (0, w - tourLinkWidth), stripTop, juce::jmin (w, tourLinkWidth), juce::jmin (strip, tourLinkHeight));
}

void ProjectsPage::layoutHeader (int w)
{
    backLink.setBounds (0, 0, juce::jmin (w, backLinkWidth), headerHeight);
    // The title starts at x 106 whatever the width, and its width is clamped at zero on narrow
    // pages.
    const auto titleX = backLinkWidth + titleGap;
    titleLabel.setBounds (titleX, 0, juce::jmax (0, w - titleX), headerHeight);
}

//==============================================================================
void ProjectsPage::setNameEditing (bool editing)
{
    nameField.setReadOnly (! editing);
    nameField.setCaretVisible (editing);
    // While read-only the field ignores clicks, so they reach the page behind it.
    nameField.setInterceptsMouseClicks (editing, editing);
    nameField.setMouseCursor (editing ? juce::MouseCursor::IBeamCursor : juce::MouseCursor::NormalCursor);
    renameButton.setToggleState (editing, juce::dontSendNotification);

    if (editing)
    {
        // The text at the start of the edit lets commitRename tell an untouched name from a
        // changed one.
        nameAtEditStart = nameField.getText();
        // Focus is only requested while the field is on screen; the whole name is selected either
        // way.
        if (nameField.isShowing())
            nameField.grabKeyboardFocus();
        nameField.selectAll();
        return;
    }

    // Leaving the edit clears the flag, then drops focus, or, without focus, the selection.
    nameEdited = false;
    if (nameField.hasKeyboardFocus (true))
        nameField.giveAwayKeyboardFocus();
    else
        nameField.setHighlightedRegion ({});
}

void ProjectsPage::commitRename()
{
    // The flag is read and cleared in one step, so whatever path follows, the next call starts
    // from a clear flag.
    const auto wasEdited = std::exchange (nameEdited, false);
    const auto text = nameField.getText();
    if (! wasEdited && (nameField.isReadOnly() || ! nameField.isEnabled() || text == nameAtEditStart))
        return;

    auto& session = processor.getSession();
    // A text equal to the session's title changes nothing and leaves the field as it is.
    if (text == session.getProjectTitle())
        return;

    // The name is trimmed, stripped of characters not allowed in file names, cut to maxNameLength
    // and trimmed again, since the cut can leave a trailing space; a name that empties out is
    // refused with an error.
    const auto cleaned = juce::File::createLegalFileName (text.trim()).substring (0, maxNameLength).trim();
    if (cleaned.isNotEmpty())
        session.setProjectTitle (cleaned);
    else
        showError ("Couldn't rename the project", juce::Result::fail ("A project needs a name."));

    // The field always ends showing the session's title, so a refused name shows the old title
    // again.
    shownTitle = session.getProjectTitle();
    nameAtEditStart = shownTitle;
    nameField.setText (shownTitle, false);
}

void ProjectsPage::showError (const juce::String& title, const juce::Result& result)
{
    // The error goes through the confirm callback with a do-nothing action; without the callback
    // nothing is shown.
    if (onConfirmRequested)
        onConfirmRequested (
            title, result.getErrorMessage(), "OK", [] {}, false);
}

void ProjectsPage::confirmOrRun (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                                 std::function<void()> action)
{
    // Without a confirm callback the action runs at once, unasked.
    if (onConfirmRequested)
        onConfirmRequested (title, message, acceptText, std::move (action), true);
    else if (action)
        action();
}

void ProjectsPage::newProjectClicked()
{
    commitRename();
    // The confirmation may run start later, so a SafePointer skips it if the page has been deleted
    // by then.
    const auto safePage = juce::Component::SafePointer<ProjectsPage> (this);
    const auto start = [safePage]
    {
        if (auto* page = safePage.getComponent())
            page->startNewProject();
    };
    // Only unsaved changes call for a confirmation; otherwise the new project starts at once.
    if (processor.getSession().unsavedChanges.load())
        confirmOrRun ("New project", "Your changes to " + processor.getSession().getProjectTitle() + " are lost.", "New project", start);
    else
        start();
}

void ProjectsPage::startNewProject()
{
    // An empty project whose sample rate is the engine's present rate; tempo 0 leaves the tempo
    // unset.
    ProjectFile::Data empty;
    empty.fileFormat = 1;
    empty.sampleRate = processor.getTapeEngine().getSampleRate();
    empty.tempo = 0.0;
    empty.ownTempo = 0.0;
    auto& session = processor.getSession();
    session.loadProject (empty);

    // What the global Init does: every tape cleared, the mark dropped, the tempo unset.
    processor.getActionRouter().applyGlobalCommand ({ GlobalCommand::Kind::init, 0.0f, 0.0f });

    // The untitled project begins after the load and the Init, and rebuildRows then shows its
    // title in the name field.
    session.beginUntitledProject();
    rebuildRows();
}
