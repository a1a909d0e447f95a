/*
 * Builds the OSC reference panel. On the left is a list box of address patterns grouped under
 * section headings. The right column holds either the tape alias page in a viewport or a scrolling
 * detail of the chosen address, with argument controls, an example message and its feedback
 * settings. The panel is its own list model: the rows vector maps each list row to a heading, to
 * the alias page (entry -1) or to an index into zarn::oscAddressTable. Alias edits and feedback
 * toggles write a changed copy of the OSC server's configuration back through the server. refresh
 * rewrites the server status, rebuilds the alias rows when the tape places or names change, and
 * syncs the feedback controls.
 */
#include "ui/osc/OscDirectoryPanel.h"

#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscServer.h"
#include "ui/look/Palette.h"
#include "ui/look/PanelDrawing.h"
#include "ui/osc/OscReferenceTexts.h"
#include "ui/widgets/MouseOnly.h"

#include <cmath>

namespace
{
const juce::Colour secondaryText { 0xff655d66 };
const juce::Colour accent { 0xff9b5de5 };
const juce::Colour rowText { 0xff373039 };
const juce::Colour editorText { 0xff574e4f };
const juce::Colour placeholderText { 0xffa39e9f };

constexpr int contentInset = GlassPanel::margin + 16;
// The message list is at most this wide; the right column gets what is left after columnGap.
constexpr int listWidth = 250;
constexpr int listRowHeight = 24;
constexpr int columnGap = 18;
constexpr int titleWidth = 180;
constexpr int headerHeight = 28;
constexpr int headerGap = 10;
// The alias editor accepts at most this many characters.
constexpr int aliasEditorLimit = 32;

// Text of the single list row that opens the alias page.
const char* const aliasesRowText = "Tape indexes and aliases";
} // namespace

OscFeedbackSetting lookupFeedbackSetting (KorvalAudioProcessor& processor, const char* pattern)
{
    const auto& feedback = processor.getOscServer().getConfig().feedback;
    // A pattern with no entry in the server's feedback map reads as a default-constructed setting.
    const auto found = feedback.find (pattern);
    return found == feedback.end() ? OscFeedbackSetting {} : found->second;
}

//==============================================================================
void OscDirectoryPanel::MessageDisplay::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff1e1022).withAlpha ((juce::uint8) 0xeb));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (juce::Colour (0xffe5e1e0));
    g.setFont (juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain)));
    // The text is inset 12 px at the sides and 6 px at top and bottom, and fitted to at most two
    // lines; jmax keeps a tiny display from getting negative sizes.
    g.drawFittedText (text, 12, 6, juce::jmax (0, getWidth() - 24), juce::jmax (0, getHeight() - 12), juce::Justification::centredLeft, 2);
}

//==============================================================================
OscDirectoryPanel::TapeAliases::TapeAliases (KorvalAudioProcessor& p) : processor (p)
{
    introLabel.setText ("A tape answers to its index, its place on the grid in reading order (moving tapes changes it), and to its alias "
                        "if it has one: /StopRecord/0 or /StopRecord/Bass.",
                        juce::dontSendNotification);
    introLabel.setJustificationType (juce::Justification::topLeft);
    introLabel.setColour (juce::Label::textColourId, secondaryText);
    noticeLabel.setColour (juce::Label::textColourId, accent);
    emptyLabel.setText ("There are no tapes in the template to apply alias to", juce::dontSendNotification);
    emptyLabel.setColour (juce::Label::textColourId, secondaryText);
    addAndMakeVisible (introLabel);
    addAndMakeVisible (noticeLabel);
    // Added hidden; refresh shows it only when there are no places to list.
    addChildComponent (emptyLabel);
}

OscDirectoryPanel::TapeAliases::~TapeAliases() = default;

void OscDirectoryPanel::TapeAliases::resized()
{
    const int w = getWidth();
    // Fixed offsets: the intro text is 40 px tall and the refusal notice sits 44 px down.
    introLabel.setBounds (0, 0, w, 40);
    noticeLabel.setBounds (0, 44, w, 20);
    emptyLabel.setBounds (0, rowTop, w, 28);
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        auto& row = *rows[k];
        // Rows are stacked from rowTop at rowPitch, so row k starts at rowTop + k * rowPitch.
        const int y = rowTop + rowPitch * (int) k;
        // Index column 36 px, name up to 140 px, and the editor up to 200 px of what is left, 2 px
        // down so that 24 px sits inside the 28 px row.
        const int indexWidth = juce::jmin (w, 36);
        const int nameWidth = juce::jmin (w - indexWidth, 140);
        row.indexLabel.setBounds (0, y, indexWidth, 28);
        row.nameLabel.setBounds (indexWidth, y, nameWidth, 28);
        row.aliasEditor.setBounds (indexWidth + nameWidth, y + 2, juce::jmin (w - indexWidth - nameWidth, 200), 24);
    }
}

void OscDirectoryPanel::TapeAliases::addRow (int place, int tape)
{
    auto row = std::make_unique<AliasRow>();
    row->tape = tape;
    row->indexLabel.setText (juce::String (place), juce::dontSendNotification);
    row->indexLabel.setFont (juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain)));
    // A place with no tape, where tape is negative, shows no name.
    row->nameLabel.setText (tape >= 0 ? processor.tapeDisplayName (tape) : juce::String(), juce::dontSendNotification);
    row->nameLabel.setColour (juce::Label::textColourId, secondaryText);

    auto& editor = row->aliasEditor;
    editor.setColour (juce::TextEditor::textColourId, editorText);
    editor.setTextToShowWhenEmpty ("alias (optional)", placeholderText);
    editor.setInputRestrictions (aliasEditorLimit);
    editor.setTooltip ("Address this tape by name too: /StopRecord/<alias>. Unique; not just digits; no spaces or # * , / ? [ ] { } ~");
    // The callbacks hold a raw pointer to the row. The row lives in a unique_ptr, so its address
    // survives growth of rows, and clearing rows destroys the editor together with the callbacks
    // that hold it.
    auto* raw = row.get();
    editor.onReturnKey = [this, raw]
    {
        // After this commit the text equals the stored alias, or has been reset to it, so the
        // focus loss that follows returns early.
        commitAlias (*raw);
        raw->aliasEditor.giveAwayKeyboardFocus();
    };
    editor.onFocusLost = [this, raw]
    { commitAlias (*raw); };

    addAndMakeVisible (row->indexLabel);
    addAndMakeVisible (row->nameLabel);
    addAndMakeVisible (editor);
    rows.push_back (std::move (row));
}

void OscDirectoryPanel::TapeAliases::commitAlias (AliasRow& row)
{
    auto& server = processor.getOscServer();
    // Leading and trailing whitespace is trimmed before comparing or storing.
    const auto text = row.aliasEditor.getText().trim();
    const bool validTape = row.tape >= 0 && row.tape < numTapes;
    const auto stored = validTape ? server.getConfig().aliases[(std::size_t) row.tape] : juce::String();
    // An unchanged alias returns without touching the server or the notice.
    if (validTape && text.toStdString() == stored.toStdString())
        return;

    // aliasRefusal returns a non-empty reason for text it rejects. The notice then quotes the text
    // with the reason, and the editor goes back to the stored alias.
    if (const auto reason = OscReferenceTexts::aliasRefusal (text, row.tape, server.getConfig().aliases); reason.isNotEmpty())
    {
        noticeLabel.setText ("\"" + text + "\": " + reason, juce::dontSendNotification);
        row.aliasEditor.setText (stored, juce::dontSendNotification);
        return;
    }

    // The whole configuration goes to the server, which republishes the addressing at once:
    // the next message may use the alias.
    auto config = server.getConfig();
    config.aliases[(std::size_t) row.tape] = text;
    server.applyConfig (config);
    // A successful commit clears any earlier refusal notice.
    noticeLabel.setText ({}, juce::dontSendNotification);
}

//==============================================================================
OscDirectoryPanel::Chip::Chip (const juce::String& groupName) : juce::Button (groupName)
{
    setButtonText (groupName);
    // Each click flips the chip's toggle state, which paintButton draws as filled or outlined.
    setClickingTogglesState (true);
    actOnMouseOnly (*this);
}

OscDirectoryPanel::Chip::~Chip() = default;

void OscDirectoryPanel::Chip::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // The area shrinks by 1 px on each side, or by half the size for a chip under 2 px; a radius
    // of half the height gives round ends.
    const auto area = getLocalBounds().toFloat().reduced (juce::jmin (1.0f, getWidth() / 2.0f), juce::jmin (1.0f, getHeight() / 2.0f));
    const float radius = area.getHeight() / 2.0f;
    const bool enabled = isEnabled();
    // A disabled chip multiplies every colour's alpha by 0.45.
    const float opacity = enabled ? 1.0f : 0.45f;
    const bool on = getToggleState();

    if (on)
    {
        g.setColour (accent.withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (area, radius);
        g.setColour (juce::Colours::white.withMultipliedAlpha (opacity));
        g.setFont (juce::Font (juce::FontOptions (12.5f).withStyle ("Bold")));
    }
    else
    {
        // An off chip fills more opaquely under the mouse and draws a faint outline.
        g.setColour (juce::Colour (0xfffbfbfd).withAlpha ((juce::uint8) (highlighted ? 0xcc : 0x80)).withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (area, radius);
        g.setColour (editorText.withAlpha ((juce::uint8) 0x47).withMultipliedAlpha (opacity));
        g.drawRoundedRectangle (area, radius, 1.0f);
        g.setColour (editorText.withMultipliedAlpha (opacity));
        g.setFont (juce::Font (juce::FontOptions (12.5f).withStyle ("Regular")));
    }
    // The label is centred over the full bounds and gets an ellipsis when it does not fit.
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
OscDirectoryPanel::OscDirectoryPanel (KorvalAudioProcessor& p)
    : processor (p),
      messageDisplay (std::make_unique<MessageDisplay>()),
      sendBackToggle (std::make_unique<juce::ToggleButton> ("Send back to clients")),
      allTapesToggle (std::make_unique<juce::ToggleButton> ("All tapes")),
      tapeAliases (std::make_unique<TapeAliases> (p))
{
    titleLabel.setText ("OSC reference", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (juce::FontOptions().withPointHeight (17.0f).withStyle ("Bold")));
    statusLabel.setColour (juce::Label::textColourId, secondaryText);
    statusLabel.setJustificationType (juce::Justification::centredRight);
    closeButton.icon = (int) Icon::close;
    closeButton.setTooltip ("Close");
    closeButton.onClick = [this]
    { postCloseRequest(); };

    // The rows: the tapes' own section first (with the alias page), then the table in order,
    // a header wherever the section changes.
    const auto& table = zarn::oscAddressTable();
    // Play head, tape state and clipboard entries form the tapes' own section.
    const auto isTapeSection = [] (zarn::OscAddressKind kind)
    { return kind == zarn::OscAddressKind::playHead || kind == zarn::OscAddressKind::tapeState || kind == zarn::OscAddressKind::clipboard; };
    // A "TAPES" heading, then the alias row (no heading, entry -1), then each tape-section entry
    // in table order.
    rows.push_back ({ "TAPES", -1 });
    rows.push_back ({ {}, -1 });
    for (int i = 0; i < (int) table.size(); ++i)
        if (isTapeSection (table[(std::size_t) i].kind))
            rows.push_back ({ {}, i });
    // Because this starts at "TAPES", a later section with that name gets no heading of its own.
    // Entries whose sections read A, A, B give heading A, two rows, heading B, one row; a section
    // that returns after another gets a second heading.
    juce::String lastHeading ("TAPES");
    for (int i = 0; i < (int) table.size(); ++i)
    {
        const auto kind = table[(std::size_t) i].kind;
        if (isTapeSection (kind))
            continue;
        if (const auto section = OscReferenceTexts::sectionName (kind); section != lastHeading)
        {
            rows.push_back ({ section, -1 });
            lastHeading = section;
        }
        rows.push_back ({ {}, i });
    }

    // The panel is the list's model, so getNumRows and paintListBoxItem supply its rows.
    messageList.setModel (this);
    messageList.setRowHeight (listRowHeight);
    messageList.updateContent();
    messageList.setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    messageList.setOutlineThickness (0);

    configureDetail();

    // The viewport does not take ownership (false); tapeAliases keeps it. Only the vertical scroll
    // bar is shown.
    aliasesViewport.setViewedComponent (tapeAliases.get(), false);
    aliasesViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (statusLabel);
    addAndMakeVisible (closeButton);
    addAndMakeVisible (messageList);
    // The alias viewport starts hidden.
    addChildComponent (aliasesViewport);
    detail.attach (*this);
    // The detail controls are added hidden to detail.content; which of them show depends on the
    // address on display.
    for (auto* control : std::initializer_list<juce::Component*> {
             &addressLabel, &helpLabel, &argumentsLabel, &tapeCaption, &tapeChoice, &tapeNote, &stopCaption, &stopChoice,
             &thenCaption, &thenChoice, &valueCaption, &valueEditor, &glideCaption, &glideEditor, &quantizeCaption,
             &quantizeSlider, &quantizeNote, &messageHeading, messageDisplay.get(), &copyButton, &feedbackHeading,
             sendBackToggle.get(), allTapesToggle.get(), &selectTapesButton, &feedbackSummary, &groupsCaption })
        detail.content.addChildComponent (control);

    // refresh fills the status and the alias page before showMessage(0) shows the first table
    // entry.
    refresh();
    showMessage (0);
}

OscDirectoryPanel::~OscDirectoryPanel()
{
    // Detaching the model keeps the list box from calling back into this panel while its members
    // are destroyed.
    messageList.setModel (nullptr);
}

void OscDirectoryPanel::postCloseRequest()
{
    // Closing is deferred to the message queue; the SafePointer skips the call if the panel is
    // gone by then.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<OscDirectoryPanel> (this)]
                                     {
                                         if (safe != nullptr && safe->onClose)
                                             safe->onClose(); });
}

//==============================================================================
void OscDirectoryPanel::configureDetail()
{
    const auto caption = [] (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (juce::FontOptions().withPointHeight (14.0f).withStyle ("Medium")));
    };
    const auto note = [] (juce::Label& label, float height)
    {
        label.setFont (juce::Font (juce::FontOptions (height)));
        label.setColour (juce::Label::textColourId, secondaryText);
        label.setJustificationType (juce::Justification::topLeft);
    };
    const auto heading = [] (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (sectionHeadingFont()));
        label.setColour (juce::Label::textColourId, secondaryText);
    };
    // Number fields take up to 12 characters of digits, dot and minus, and every change rebuilds
    // the example message.
    const auto numberField = [this] (juce::TextEditor& editor)
    {
        editor.setInputRestrictions (12, "0123456789.-");
        editor.onTextChange = [this]
        { buildExample(); };
    };

    addressLabel.setFont (juce::Font (juce::FontOptions (17.0f)));
    helpLabel.setFont (juce::Font (juce::FontOptions ("Mona Sans", 13.0f, juce::Font::plain)));
    helpLabel.setColour (juce::Label::textColourId, rowText);
    helpLabel.setJustificationType (juce::Justification::topLeft);
    argumentsLabel.setFont (juce::Font (juce::FontOptions (13.0f)));
    argumentsLabel.setColour (juce::Label::textColourId, secondaryText);

    caption (tapeCaption, "Tape");
    tapeChoice.onChange = [this]
    { buildExample(); };
    note (tapeNote, 12.5f);

    caption (stopCaption, "Stop ends");
    stopChoice.setItems ({ "tape's setting", "at the press", "on the bar" });
    stopChoice.setSelected (0);
    stopChoice.onChange = [this] (int)
    { buildExample(); };
    caption (thenCaption, "Then");
    thenChoice.setItems ({ "tape's setting", "play", "keep overdubbing" });
    thenChoice.setSelected (0);
    thenChoice.onChange = [this] (int)
    { buildExample(); };

    caption (valueCaption, "Value");
    numberField (valueEditor);
    caption (glideCaption, "Glide");
    numberField (glideEditor);
    glideEditor.setTextToShowWhenEmpty ("seconds (empty: a jump)", placeholderText);

    caption (quantizeCaption, "Quantize");
    quantizeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    quantizeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    quantizeSlider.getProperties().set (StyleProperty::tickStep(), 4.0); // a tick every quarter bar
    quantizeSlider.onValueChange = [this]
    {
        // The readout uses the slider value as an int, startAllMode, and beatsPerBar loaded from
        // the meter at that moment.
        quantizeNote.setText (OscReferenceTexts::quantizeReadout ((int) quantizeSlider.getValue(), startAllMode,
                                                                  processor.getMeter().beatsPerBar.load()),
                              juce::dontSendNotification);
        buildExample();
    };
    note (quantizeNote, 12.5f);
    quantizeHelp (false);

    heading (messageHeading, "MESSAGE");
    copyButton.setButtonText ("Copy");
    copyButton.setTooltip ("Copy the message");
    copyButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondary);
    // Copies exampleMessage, the text buildExample last made, to the system clipboard.
    copyButton.onClick = [this]
    { juce::SystemClipboard::copyTextToClipboard (exampleMessage); };

    heading (feedbackHeading, "FEEDBACK");
    sendBackToggle->onClick = [this]
    {
        // shownAddress is null while the alias page is on show, and the toggle then changes
        // nothing.
        if (const auto* entry = shownAddress())
            applyFeedback (*entry, { sendBackToggle->getToggleState(), 0, 0 });
    };
    allTapesToggle->setTooltip ("Send back for every tape, the ones added later too");
    allTapesToggle->onClick = [this]
    {
        if (const auto* entry = shownAddress())
        {
            // Reads the stored setting and changes only its all flag, keeping the chosen tapes and
            // groups.
            auto setting = lookupFeedbackSetting (processor, entry->pattern);
            setting.all = allTapesToggle->getToggleState();
            applyFeedback (*entry, setting);
        }
    };
    selectTapesButton.setButtonText ("Select tapes");
    selectTapesButton.setTooltip ("The tapes it sends back for, on the grid");
    selectTapesButton.getProperties().set (StyleProperty::buttonStyle(), (int) ButtonStyle::secondary);
    selectTapesButton.onClick = [this]
    {
        // Needs both a shown address and a handler; the handler receives the table index on show.
        if (shownAddress() != nullptr && onPickTapes)
            onPickTapes (shownEntry);
    };
    feedbackSummary.setColour (juce::Label::textColourId, secondaryText);
    groupsCaption.setText ("Groups:", juce::dontSendNotification);
    groupsCaption.setColour (juce::Label::textColourId, secondaryText);
}

const zarn::OscAddress* OscDirectoryPanel::shownAddress() const noexcept
{
    const auto& table = zarn::oscAddressTable();
    // A shownEntry of -1, as for the alias page, or any index past the table gives null.
    return shownEntry >= 0 && shownEntry < (int) table.size() ? &table[(std::size_t) shownEntry] : nullptr;
}

//==============================================================================
void OscDirectoryPanel::resized()
{
    updateBackdrop();

    const int w = getWidth(), h = getHeight();
    // The content is the inner size less 16 px on each side; raising the inner size to 32 first
    // keeps the result at zero or above.
    const int width = juce::jmax (w - 2 * GlassPanel::margin, 32) - 32;
    int height = juce::jmax (h - 2 * GlassPanel::margin, 32) - 32;

    // The header is at most 28 px tall, with a square close button at the right.
    const int hh = juce::jmin (height, headerHeight);
    const int closeWidth = juce::jmin (width, headerHeight);
    closeButton.setBounds (contentInset + width - closeWidth, contentInset, closeWidth, hh);
    const int titleW = juce::jmin (width - closeWidth, titleWidth);
    titleLabel.setBounds (contentInset, contentInset, titleW, hh);
    // The status takes the room between the title and the close button, less 8 px.
    statusLabel.setBounds (contentInset + titleW, contentInset, juce::jmax (0, width - closeWidth - titleW - 8), hh);
    height -= hh;

    const int gap = juce::jmin (height, headerGap);
    const int bodyY = contentInset + hh + gap;
    const int body = height - gap;

    const int listW = juce::jmin (width, listWidth);
    messageList.setBounds (contentInset, bodyY, listW, body);
    const int columnGapUsed = juce::jmin (width - listW, columnGap);
    // The alias viewport and the detail are both placed in this area.
    rightColumnArea = { contentInset + listW + columnGapUsed, bodyY, width - listW - columnGapUsed, body };

    aliasesViewport.setBounds (rightColumnArea);
    // The alias page keeps its position and the height refresh gave it, and is narrowed by the
    // scroll bar's thickness.
    tapeAliases->setBounds (tapeAliases->getX(), tapeAliases->getY(), rightColumnArea.getWidth() - aliasesViewport.getScrollBarThickness(),
                            tapeAliases->getHeight());
    // layoutDetail lays the detail out for a given content width and returns the height it used.
    layoutScrollingContent (detail, rightColumnArea, [this] (int contentWidth)
                            { return layoutDetail (contentWidth); });
}

int OscDirectoryPanel::measureTextHeight (const juce::Label& label, int width)
{
    juce::AttributedString text;
    text.setText (label.getText());
    text.setFont (label.getFont());
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // The layout width is at least 1; the height is rounded up and 4 px added, so text 31.2 px
    // tall measures 36.
    layout.createLayout (text, (float) juce::jmax (1, width));
    return (int) std::ceil (layout.getHeight()) + 4;
}

int OscDirectoryPanel::layoutDetail (int width)
{
    constexpr int budget = 9972;
    constexpr int captionWidth = 80;
    int used = 0;
    int y = 0;
    const auto take = [&] (int nominal)
    {
        // Each nominal height is clamped to what is left of budget; once used reaches it, every
        // later take returns 0 and the remaining controls get zero height.
        const int height = juce::jmax (0, juce::jmin (nominal, budget - used));
        used += height;
        return height;
    };
    const auto gap = [&] (int nominal)
    { y += take (nominal); };
    // The caption gets up to 80 px and the control the rest of the width, followed by an 8 px gap.
    const auto fieldRow = [&] (juce::Component& label, juce::Component& control)
    {
        const int height = take (28);
        const int labelWidth = juce::jmin (width, captionWidth);
        label.setBounds (0, y, labelWidth, height);
        control.setBounds (labelWidth, y, width - labelWidth, height);
        y += height;
        gap (8);
    };

    addressLabel.setBounds (0, y, width, take (28));
    y = addressLabel.getBottom();
    helpLabel.setBounds (0, y, width, take (measureTextHeight (helpLabel, width)));
    y = helpLabel.getBottom();
    argumentsLabel.setBounds (0, y, width, take (22));
    y = argumentsLabel.getBottom();
    gap (6);

    // Only visible controls get a row; hidden ones keep their old bounds and take no height.
    if (tapeChoice.isVisible())
        fieldRow (tapeCaption, tapeChoice);
    if (tapeNote.isVisible())
    {
        const int noteWidth = juce::jmax (width - captionWidth, 0);
        // The note sits under the control column and is measured at that narrower width.
        tapeNote.setBounds (captionWidth, y, noteWidth, take (measureTextHeight (tapeNote, width - captionWidth)));
        y = tapeNote.getBottom();
        gap (8);
    }
    if (stopChoice.isVisible())
        fieldRow (stopCaption, stopChoice);
    if (thenChoice.isVisible())
        fieldRow (thenCaption, thenChoice);
    if (valueEditor.isVisible())
        fieldRow (valueCaption, valueEditor);
    if (glideEditor.isVisible())
        fieldRow (glideCaption, glideEditor);
    if (quantizeCaption.isVisible())
    {
        const int height = take (28);
        const int labelWidth = juce::jmin (width, captionWidth);
        quantizeCaption.setBounds (0, y, labelWidth, height);
        quantizeSlider.setBounds (labelWidth, y, width - labelWidth, height);
        y += height;
        quantizeNote.setBounds (captionWidth, y, juce::jmax (width - captionWidth, 0), take (18));
        y = quantizeNote.getBottom();
        gap (8);
    }

    messageHeading.setBounds (0, y, width, take (22));
    y = messageHeading.getBottom();
    const int messageHeight = take (52);
    constexpr int copyWidth = 64;
    // Copy sits at the right edge, 12 px below the display's top, and the display stops 72 px
    // short of the right edge to leave it room.
    copyButton.setBounds (width >= copyWidth ? width - copyWidth : (width - copyWidth) / 2, y + 12, copyWidth, 28);
    messageDisplay->setBounds (0, y, juce::jmax (width - 72, 0), messageHeight);
    y += messageHeight;
    gap (14);

    feedbackHeading.setBounds (0, y, width, take (22));
    y = feedbackHeading.getBottom();
    const int toggleHeight = take (28);
    sendBackToggle->setBounds (0, y, width, toggleHeight);
    // Both toggles get the same bounds in a single row.
    allTapesToggle->setBounds (0, y, width, toggleHeight);
    y += toggleHeight;
    if (selectTapesButton.isVisible())
    {
        gap (6);
        selectTapesButton.setBounds (0, y, 130, take (28));
        y = selectTapesButton.getBottom();
    }
    if (! groupChips.empty())
    {
        gap (6);
        groupsCaption.setBounds (0, y, width, take (20));
        y = groupsCaption.getBottom();
        const int rowHeight = take (28);
        int x = 0;
        const juce::Font chipFont (juce::FontOptions (12.5f));
        for (auto& chip : groupChips)
        {
            // A chip wants its text width plus 24 px and is clipped to what is left of the row. At
            // width 200, chips wanting 120 and 100 get 120 and 76; any chip after that gets 0.
            const int wanted = juce::roundToInt (juce::GlyphArrangement::getStringWidth (chipFont, chip->getButtonText())) + 24;
            const int chipWidth = juce::jlimit (0, juce::jmax (0, width - x), wanted);
            chip->setBounds (x, y + 2, chipWidth, juce::jmin (24, rowHeight));
            x += chipWidth + 4;
        }
        y += rowHeight;
    }
    gap (4);
    feedbackSummary.setBounds (0, y, width, take (22));
    // The bottom of the summary is the content height returned to the scrolling layout.
    return feedbackSummary.getBottom();
}

//==============================================================================
int OscDirectoryPanel::getNumRows()
{
    return (int) rows.size();
}

void OscDirectoryPanel::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool selected)
{
    // Rows outside the list are ignored.
    if (rowNumber < 0 || rowNumber >= (int) rows.size())
        return;
    const auto& row = rows[(std::size_t) rowNumber];

    // Heading rows are drawn at the bottom left in the section font, with no selection highlight.
    if (row.heading.isNotEmpty())
    {
        g.setColour (secondaryText);
        g.setFont (juce::Font (sectionHeadingFont()));
        g.drawText (row.heading, 4, 0, width - 8, height, juce::Justification::bottomLeft, true);
        return;
    }

    if (selected)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x29));
        g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 1.0f, (float) width, (float) height - 2.0f), 6.0f);
    }
    auto textColour = selected ? accent : rowText;

    // Only the alias row has no heading and a negative entry.
    if (row.entry < 0)
    {
        g.setColour (textColour);
        g.setFont (juce::Font (juce::FontOptions().withPointHeight (13.0f).withStyle ("Regular")));
        g.drawText (aliasesRowText, 10, 0, width - 20, height, juce::Justification::centredLeft, true);
        return;
    }

    const auto& entry = zarn::oscAddressTable()[(std::size_t) row.entry];
    const auto setting = lookupFeedbackSetting (processor, entry.pattern);
    // An entry counts as on when feedback goes to all tapes or to any tape or group; its pattern
    // then turns the accent colour and is cut 46 px short to leave room for the mark.
    const bool on = setting.all || setting.tapeMask != 0 || setting.groupMask != 0;
    if (on)
        textColour = accent;

    g.setColour (textColour);
    g.setFont (juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(), 12.5f, juce::Font::plain)));
    g.drawText (entry.pattern, 10, 0, width - (on ? 46 : 14), height, juce::Justification::centredLeft, true);
    if (! on)
        return;

    if (zarn::isPerTapeKind (entry.kind))
    {
        juce::String badge ("all");
        if (! setting.all)
        {
            // Counts tapes that are both chosen and present: a tapeMask of 0b1011 with a present
            // mask of 0b0011 gives 2.
            const auto present = processor.getModel().presentMask.load();
            int count = 0;
            for (int tape = 0; tape < numTapes; ++tape)
                if ((setting.tapeMask & present & (1u << tape)) != 0)
                    ++count;
            badge = juce::String (count);
        }
        g.setFont (juce::Font (juce::FontOptions().withPointHeight (11.0f).withStyle ("Bold")));
        g.drawText (badge, width - 40, 0, 34, height, juce::Justification::centredRight, true);
    }
    else
    {
        // Addresses that are not per tape get a 7 px dot at the right, centred vertically.
        g.fillEllipse ((float) width - 16.0f, (float) height / 2.0f - 3.5f, 7.0f, 7.0f);
    }
}

void OscDirectoryPanel::selectedRowsChanged (int lastRowSelected)
{
    if (lastRowSelected < 0 || lastRowSelected >= (int) rows.size())
        return;
    const auto& row = rows[(std::size_t) lastRowSelected];
    // A row with no heading is either an address or the alias row.
    if (row.heading.isEmpty())
    {
        if (row.entry != shownEntry) // showMessage selects the row it shows
            showMessage (row.entry);
        return;
    }

    // A header cannot stay selected: the row on show is selected again.
    for (int i = 0; i < (int) rows.size(); ++i)
        if (rows[(std::size_t) i].heading.isEmpty() && rows[(std::size_t) i].entry == shownEntry)
            messageList.selectRow (i, true, true);
}

//==============================================================================
void OscDirectoryPanel::refresh()
{
    auto& server = processor.getOscServer();
    const auto& config = server.getConfig();

    // The status reads the local IPv4 addresses and the port, then the server's state.
    juce::String status = listLocalIpv4Addresses (config.allowNetwork).joinIntoString (", ") + "  port " + juce::String (config.port)
                          + juce::String::fromUTF8 ("  \xc2\xb7  ");
    switch (server.status())
    {
        case OscServerStatus::off:
            status << juce::String::fromUTF8 ("server off (Settings \xe2\x80\xba Connections)");
            break;
        case OscServerStatus::listening:
        {
            const int clients = server.liveClientCount();
            // One client reads "client" and any other count reads "clients".
            status << clients << (clients == 1 ? " client" : " clients");
            break;
        }
        case OscServerStatus::portUnavailable:
            status << "port in use";
            break;
    }
    statusLabel.setText (status, juce::dontSendNotification);

    exampleAddress();

    // The alias page, rebuilt only when the places on the grid or the names changed.
    const auto placeTapes = tapesByNumber();
    juce::String signature;
    // One part per place, such as "3:Bass;" for tape 3 named Bass or "-1:;" for an empty place;
    // any change in order, tape or name changes the signature.
    for (const int tape : placeTapes)
        signature << tape << ":" << (tape >= 0 ? processor.tapeDisplayName (tape) : juce::String()) << ";";

    auto& aliases = *tapeAliases;
    if (signature != aliases.signature)
    {
        aliases.signature = signature;
        // The rows are replaced wholesale, one per place in order.
        aliases.rows.clear();
        for (int place = 0; place < (int) placeTapes.size(); ++place)
            aliases.addRow (place, placeTapes[(std::size_t) place]);
        aliases.emptyLabel.setVisible (placeTapes.empty());
        // The height fits at least one row, so the empty label has room when there are no places.
        aliases.setBounds (aliases.getX(), aliases.getY(), aliases.getWidth(),
                           TapeAliases::rowTop + TapeAliases::rowPitch * juce::jmax ((int) placeTapes.size(), 1));
        // setBounds calls resized only when the size changes, and the new rows need bounds even
        // when the row count, and so the height, stayed the same.
        aliases.resized();
    }

    // Every refresh passes each row's stored alias through its PolledText; a row with no tape gets
    // an empty string.
    for (auto& row : aliases.rows)
        row->shownAlias.show (row->aliasEditor, row->tape >= 0 ? config.aliases[(std::size_t) row->tape] : juce::String());

    // Runs last, after the status, the example address and the alias page are up to date.
    syncFeedback();
}
