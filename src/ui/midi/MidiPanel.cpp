/*
 * Lays out and drives the MIDI learn panel, which shows and edits the binding of the MIDI map's
 * current learn target and index. refresh compares the learn target, learn index and map revision
 * with the seen* fields, and calls refreshEditor only when one of them differs; refreshEditor then
 * writes the labels, the visibility and the four fields from the map. Edits come back through
 * applyEdits, reached from Return, from focus loss and from the message selector. It builds a
 * binding from the fields, clamps it, stores it with setBinding and refreshes at once. Setting
 * seenTarget to -2, as the mode selector and Escape do, forces the next refresh to rebuild in
 * full.
 */
#include "ui/midi/MidiPanel.h"

#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "remote/MidiMap.h"
#include "ui/look/Palette.h"
#include "ui/widgets/FineSlider.h"

#include <cstdlib>
#include <optional>

namespace
{
// Segment indexes of modeSelector, in the order of its constructor items "automatic" and "manual".
constexpr int modeAutomatic = 0;
constexpr int modeManual = 1;
// Segment indexes of messageSelector, in the order of its items "CC" and "note".
constexpr int messageController = 0;
constexpr int messageNote = 1;

// Character limits for the channel and number editors: two digits reach channel 16, and three
// reach MIDI value 127.
constexpr int channelDigits = 2;
constexpr int numberDigits = 3;
// The range fields take up to ten characters of digits, minus signs and dots.
constexpr int rangeCharacters = 10;
// Inclusive bounds that leadingInteger clamps a typed channel to; numbers are clamped to
// 0..lastMidiValue.
constexpr int firstChannel = 1;
constexpr int lastChannel = 16;
constexpr int lastMidiValue = 127;

// The content keeps 16 px inside the glass's visible edge; minimised it rises 8 px.
constexpr int contentLeft = GlassPanel::margin + 16;
constexpr int contentTop = GlassPanel::margin + 16;
constexpr int minimisedTop = GlassPanel::margin + 8;
// Width of the caption column; fields start at contentLeft plus this, and it is narrower only when
// the whole content is.
constexpr int labelColumn = 76;
constexpr int headerButton = 28;
constexpr int minimisedTitleWidth = 48;
constexpr int hintHeight = 48; // the hint may wrap to a second line below the target's row
constexpr int messageWidth = 120;
constexpr int smallFieldWidth = 60;
constexpr int rangeFieldWidth = 78;
constexpr int toWidth = 30;
constexpr int actionButtonWidth = 88;
constexpr int actionButtonGap = 10;

const juce::String hintText = "Select a control to map: click one of the marked controls.";
const juce::String minimiseTip = "Minimize the panel, mapping continues";

juce::String middleDot()
{
    // juce::String::fromUTF8 reads the escaped bytes as UTF-8; statusLine puts this text between
    // the target's description and its state.
    return juce::String::fromUTF8 (" \xc2\xb7 ");
}

juce::String ellipsis()
{
    return juce::String::fromUTF8 ("\xe2\x80\xa6");
}

juce::String enDash()
{
    return juce::String::fromUTF8 ("\xe2\x80\x93");
}

// The enum is cast to int and stored in the button's property set under
// StyleProperty::buttonStyle.
void setStyle (juce::Button& button, ButtonStyle style)
{
    button.getProperties().set (StyleProperty::buttonStyle(), (int) style);
}

void setMuted (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, Palette::textMuted);
}

/** Sets a label's text, repainting only on a change. */
void show (juce::Label& label, const juce::String& text)
{
    // No change notification is sent, so no Label listener runs for text the panel writes itself.
    label.setText (text, juce::dontSendNotification);
}

/** The leading decimal integer of a field's text held to a range, as the C library reads it. */
int leadingInteger (const juce::String& text, int lowest, int highest)
{
    // std::atoi reads the leading digits and stops at the first other character, giving 0 when
    // there are none; jlimit then clamps, so a channel of "40" becomes 16 and "0" becomes 1.
    return juce::jlimit (lowest, highest, std::atoi (text.toRawUTF8()));
}

/** Places the rows of the panel from the top of the content box down; each row and each gap
    takes its height, or what is left when less. */
class RowCursor
{
public:
    // y starts at the content top, and left holds the height still free below it.
    RowCursor (int top, int available) : y (top), left (available) {}

    // Returns the top of the row it places. With y 40 and left 30, take(28) returns 40 and leaves
    // 2; take(8) then returns 68 with lastHeight 2; later takes return 70 with height 0, so rows
    // past the bottom collapse instead of overflowing.
    int take (int height)
    {
        const auto taken = juce::jmin (height, left);
        const auto at = y;
        y += taken;
        left -= taken;
        // Lets the caller size the row it has just placed, with the clipped height rather than the
        // requested one.
        lastHeight = taken;
        return at;
    }

    int y;
    int left;
    int lastHeight = 0;
};
} // namespace

//==============================================================================
MidiPanel::MidiPanel (KorvalAudioProcessor& p)
    : modeSelector ({ "automatic", "manual" }),
      messageSelector ({ "CC", "note" }),
      processor (p)
{
    titleLabel.setText ("MIDI", juce::dontSendNotification);
    titleLabel.setFont (juce::FontOptions().withPointHeight (17.0f).withStyle ("Bold"));

    hintLabel.setText (hintText, juce::dontSendNotification);
    hintLabel.setFont (juce::FontOptions().withPointHeight (13.0f).withStyle ("Regular"));
    hintLabel.setJustificationType (juce::Justification::topLeft);
    setMuted (hintLabel);

    targetLabel.setFont (juce::FontOptions (14.0f).withStyle ("Bold"));
    statusLabel.setFont (juce::FontOptions().withPointHeight (13.0f).withStyle ("Regular"));
    setMuted (statusLabel);
    rangeHintLabel.setFont (juce::FontOptions().withPointHeight (12.5f).withStyle ("Regular"));
    rangeHintLabel.setJustificationType (juce::Justification::topLeft);
    setMuted (rangeHintLabel);
    minimisedLine.setFont (juce::FontOptions (13.0f).withStyle ("Bold"));
    // The minimised strip shares the header with the title, so its text may squeeze to 70 % of its
    // width before it is cut.
    minimisedLine.setMinimumHorizontalScale (0.7f);

    closeButton.icon = (int) Icon::close;
    closeButton.setTooltip ("Close");
    // Close goes through requestClose, so onClose runs from the message queue rather than inside
    // the click.
    closeButton.onClick = [this]
    { requestClose(); };
    minimiseButton.icon = (int) Icon::minimise;
    minimiseButton.setTooltip (minimiseTip);
    // One button toggles both ways; setMinimised swaps its icon and tooltip to match.
    minimiseButton.onClick = [this]
    { setMinimised (! minimised); };

    // The range caption starts empty; refreshEditor sets it to "Range" or "Press at" depending on
    // the target.
    const std::pair<juce::Label*, const char*> rowLabels[] = {
        { &messageLabel, "Message" }, { &channelLabel, "Channel" }, { &numberLabel, "Number" }, { &rangeLabel, "" }, { &toLabel, "to" }
    };
    for (const auto& [label, text] : rowLabels)
    {
        label->setText (text, juce::dontSendNotification);
        label->setFont (juce::FontOptions().withPointHeight (14.0f).withStyle ("Medium"));
    }
    toLabel.setJustificationType (juce::Justification::centred);

    // Channel and number accept digits only; the range fields also accept a minus and a dot for
    // signed, fractional values.
    channelEditor.setInputRestrictions (channelDigits, "0123456789");
    numberEditor.setInputRestrictions (numberDigits, "0123456789");
    lowEditor.setInputRestrictions (rangeCharacters, "-0123456789.");
    highEditor.setInputRestrictions (rangeCharacters, "-0123456789.");
    for (auto* field : { &channelEditor, &numberEditor, &lowEditor, &highEditor })
    {
        field->setJustification (juce::Justification::centredLeft);
        // Return applies all four fields, then gives the focus away. The focus loss runs
        // fieldLostFocus, which applies the same text again and rewrites this field from the map.
        field->onReturnKey = [this, field]
        {
            applyEdits();
            field->giveAwayKeyboardFocus();
        };
        field->onFocusLost = [this, field]
        { fieldLostFocus (*field); };
        // Escape asks for a full refresh on the next poll; the field being typed in keeps its
        // text all the same, since the poll never writes into a field that has the focus.
        field->onEscapeKey = [this]
        { seenTarget = -2; };
    }

    removeButton.setButtonText ("Remove");
    setStyle (removeButton, ButtonStyle::secondaryDanger);
    removeButton.setTooltip ("Remove this control's mapping");
    removeButton.onClick = [this]
    {
        // Removes the binding of the current learn target and index, then rebuilds straight away
        // instead of waiting for the next refresh.
        const auto& m = map();
        map().removeBinding (m.getLearnTarget(), m.getLearnIndex());
        refreshEditor();
    };
    relearnButton.setButtonText ("Relearn");
    setStyle (relearnButton, ButtonStyle::secondary);
    relearnButton.setTooltip ("Wait for a CC or note to replace this mapping (its range is kept)");
    relearnButton.onClick = [this]
    {
        // After relearn, refreshEditor shows the waiting status and disables Relearn until
        // learning ends.
        map().relearn();
        refreshEditor();
    };

    modeSelector.onChange = [this] (int segment)
    {
        // Any segment other than automatic selects manual mode; the -2 makes the next refresh
        // rebuild, which also updates Relearn's visibility through updateVisibility.
        map().setManual (segment != modeAutomatic);
        seenTarget = -2;
    };
    messageSelector.onChange = [this] (int)
    { applyEdits(); };

    // Every child is added visible; the refreshEditor call below runs updateVisibility, which
    // hides what the current state does not use.
    for (auto* child : std::initializer_list<juce::Component*> {
             &titleLabel, &closeButton, &hintLabel, &targetLabel, &modeSelector, &statusLabel, &messageLabel, &messageSelector,
             &channelLabel, &channelEditor, &numberLabel, &numberEditor, &rangeLabel, &lowEditor, &toLabel, &highEditor,
             &rangeHintLabel, &removeButton, &relearnButton, &minimiseButton, &minimisedLine })
        addAndMakeVisible (child);

    // The mode segment starts from the map's mode, and the refreshEditor call after it fills the
    // fields from the map's binding.
    modeSelector.setSelected (map().isManual() ? modeManual : modeAutomatic);
    refreshEditor();
}

MidiPanel::~MidiPanel() = default;

MidiMap& MidiPanel::map() const noexcept
{
    return processor.getMidiMap();
}

bool MidiPanel::isMapped() const
{
    // The selection counts as mapped when some stored binding has both its target and its index;
    // the scan stops at the first match.
    const auto& m = map();
    for (const auto& live : m.getBindings())
        if (live.binding.target == m.getLearnTarget() && live.binding.index == m.getLearnIndex())
            return true;
    return false;
}

bool MidiPanel::isTrigger() const
{
    const auto target = map().getLearnTarget();
    const auto* action = zarn::midiActionAt (target);
    // A target with no action entry, or one the map treats as a toggle, is never a trigger, even
    // when its kind is among those listed below.
    if (action == nullptr || map().isToggleAction (target))
        return false;
    // Only these three kinds count. For them the range fields hold MIDI values from 0 to
    // lastMidiValue, and applyEdits rounds those values instead of fitting them to the default
    // range.
    return action->kind == zarn::MidiActionKind::loopAction || action->kind == zarn::MidiActionKind::globalCommand
           || action->kind == zarn::MidiActionKind::groupAction;
}

juce::String MidiPanel::shownText (const juce::TextEditor& field) const
{
    const auto& m = map();
    const auto target = m.getLearnTarget();
    const auto index = m.getLearnIndex();
    std::optional<MidiMap::Binding> mapped;
    // Keeps the first stored binding for the selection, if there is one.
    for (const auto& live : m.getBindings())
        if (live.binding.target == target && live.binding.index == index)
        {
            mapped = live.binding;
            break;
        }
    // An unmapped target falls back to the map's default, so the range fields always show values.
    const auto binding = mapped.value_or (m.defaultBinding (target, index));

    // Channel and number stay empty while unmapped, so a number has to be typed before applyEdits
    // creates a binding.
    if (&field == &channelEditor)
        return mapped ? juce::String (binding.channel) : juce::String();
    if (&field == &numberEditor)
        return mapped ? juce::String (binding.number) : juce::String();
    // Any other field is the low or the high range field, shown through formatMidiNumber.
    return formatMidiNumber (&field == &lowEditor ? binding.low : binding.high);
}

juce::String MidiPanel::statusLine() const
{
    const auto& m = map();
    // A negative learn target means no control is selected.
    if (m.getLearnTarget() < 0)
        return "Select a control";

    // The description and the separator come first, followed by one state: waiting while learning,
    // the source of the first matching binding, or "not mapped".
    auto line = m.describeTarget (m.getLearnTarget(), m.getLearnIndex()) + middleDot();
    if (m.isLearning())
        return line + "waiting" + ellipsis();
    for (const auto& live : m.getBindings())
        if (live.binding.target == m.getLearnTarget() && live.binding.index == m.getLearnIndex())
            return line + describeMidiSource (live.binding);
    return line + "not mapped";
}

juce::String MidiPanel::formatMidiNumber (float value)
{
    const auto text = formatMidiValue (value);
    // A formatted result of "-0" is shown as "0".
    return text == "-0" ? juce::String ("0") : text;
}

//==============================================================================
void MidiPanel::refresh()
{
    const auto& m = map();
    // The full rebuild runs only when the target, the index or the revision differs from what the
    // last rebuild recorded.
    if (m.getLearnTarget() == seenTarget && m.getLearnIndex() == seenIndex && m.getRevision() == seenRevision)
    {
        // A tape's name or place may change without a revision.
        if (m.getLearnTarget() >= 0)
        {
            show (targetLabel, m.describeTarget (m.getLearnTarget(), m.getLearnIndex()));
            show (minimisedLine, statusLine());
        }
        return;
    }
    refreshEditor();
}

void MidiPanel::refreshEditor()
{
    const auto& m = map();
    const auto target = m.getLearnTarget();
    const auto index = m.getLearnIndex();
    // Recorded first, so the next refresh treats this state as handled even when a negative target
    // ends the method early.
    seenTarget = target;
    seenIndex = index;
    seenRevision = m.getRevision();

    // Visibility and the minimised line are set before the early return, so clearing the selection
    // hides the editor rows and shows the hint.
    updateVisibility();
    show (minimisedLine, statusLine());
    if (target < 0)
        return;

    show (targetLabel, m.describeTarget (target, index));

    const bool mapped = isMapped();
    const bool learning = m.isLearning();
    const bool manual = m.isManual();
    // Chosen from three flags: learning (with or without an old mapping to replace), mapped
    // (manual mode omits the Relearn advice), or unmapped.
    juce::String status;
    if (learning)
        status = mapped ? "Waiting for a CC or note to replace it" + ellipsis() : "Waiting for a CC or note" + ellipsis();
    else if (mapped)
        status = manual ? "Mapped." : "Mapped. Relearn to replace it.";
    else
        status = "Not mapped: set the message below.";
    show (statusLabel, status);

    // Relearn cannot be pressed again while the map waits for a message.
    relearnButton.setEnabled (! learning);

    // A stored binding for the selection replaces the default. Its type picks the message segment
    // and decides whether the number caption reads "Note" or "CC".
    auto binding = m.defaultBinding (target, index);
    for (const auto& live : m.getBindings())
        if (live.binding.target == target && live.binding.index == index)
            binding = live.binding;
    const bool note = binding.type == MidiMap::MessageType::note;
    messageSelector.setSelected (note ? messageNote : messageController);
    show (numberLabel, note ? "Note" : "CC");

    const bool trigger = isTrigger();
    show (rangeLabel, trigger ? "Press at" : "Range");
    const auto* action = zarn::midiActionAt (target);
    // Targets whose action parameter is named "Length" get their own range hint; a null action or
    // a null parameter name rules this out.
    const bool length = action != nullptr && action->parameterName != nullptr && juce::String (action->parameterName) == "Length";
    // The hint is chosen in order: trigger first, then a toggle action, then Length, and otherwise
    // the generic value range.
    if (trigger)
        show (rangeHintLabel, "MIDI values (0" + enDash() + "127) that trigger it.");
    else if (m.isToggleAction (target))
        show (rangeHintLabel, "MIDI 0 turns it off, 127 on.");
    else if (length)
        show (rangeHintLabel, "Length choices MIDI 0 and 127 select.");
    else
        show (rangeHintLabel, "Values MIDI 0 and 127 set it to.");

    // An edit under way belongs to the control it was started for: once another control is
    // selected, the fields show that control's values and a field being typed in gives its
    // focus away without applying what it held.
    const bool selectionChanged = target != fieldsTarget || index != fieldsIndex;
    // Recorded before the loop, so the next rebuild compares against the selection these fields
    // now show.
    fieldsTarget = target;
    fieldsIndex = index;
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        auto& field = *fields[i];
        if (selectionChanged)
        {
            if (field.hasKeyboardFocus (true))
            {
                droppedField = &field;
                field.giveAwayKeyboardFocus();
            }
            // forget drops the value that was last shown, so the show call below writes the new
            // control's text into the field outright.
            shownFields[i].forget();
        }
        shownFields[i].show (field, shownText (field));
    }

    // Remove is enabled only when the selection has a stored binding.
    removeButton.setEnabled (mapped);
}

void MidiPanel::updateVisibility()
{
    const auto& m = map();
    const bool selected = m.getLearnTarget() >= 0;
    // The editor rows need a selection and an unfolded panel; the title and the header buttons are
    // not listed, so they stay as they are.
    const bool shown = selected && ! minimised;
    for (auto* child : std::initializer_list<juce::Component*> {
             &targetLabel, &modeSelector, &statusLabel, &messageLabel, &channelLabel, &numberLabel, &rangeLabel, &toLabel,
             &messageSelector, &channelEditor, &numberEditor, &lowEditor, &highEditor, &rangeHintLabel, &removeButton })
        child->setVisible (shown);
    hintLabel.setVisible (! selected && ! minimised);
    // Relearn appears only in automatic mode, and only for a selection that already has a binding.
    relearnButton.setVisible (shown && ! m.isManual() && isMapped());
    minimisedLine.setVisible (minimised);
}

//==============================================================================
void MidiPanel::applyEdits()
{
    auto& m = map();
    const auto target = m.getLearnTarget();
    const auto index = m.getLearnIndex();
    // With no selection there is nothing to bind to.
    if (target < 0)
        return;

    std::optional<MidiMap::Binding> start;
    for (const auto& live : m.getBindings())
        if (live.binding.target == target && live.binding.index == index)
        {
            start = live.binding;
            break;
        }
    // A channel, kind or range alone never makes a binding: only a number does.
    if (! start.has_value())
    {
        if (numberEditor.isEmpty())
            return;
        start = m.defaultBinding (target, index);
    }

    auto binding = *start;
    // The type always follows the selector, even when no other field changed.
    binding.type = messageSelector.getSelected() == messageNote ? MidiMap::MessageType::note : MidiMap::MessageType::controller;
    // An empty channel keeps the channel of the starting binding; typing "7" sets channel 7.
    if (! channelEditor.isEmpty())
        binding.channel = leadingInteger (channelEditor.getText(), firstChannel, lastChannel);
    if (! numberEditor.isEmpty())
        binding.number = leadingInteger (numberEditor.getText(), 0, lastMidiValue);
    // When numericPrefix yields no value for the text, the starting binding's bound stays as it
    // was.
    if (const auto low = numericPrefix (lowEditor.getText()))
        binding.low = (float) *low;
    if (const auto high = numericPrefix (highEditor.getText()))
        binding.high = (float) *high;

    if (isTrigger())
    {
        // Trigger bounds are rounded and clamped to MIDI values: 130.4 becomes 127 and 3.6 becomes
        // 4.
        binding.low = (float) juce::jlimit (0, lastMidiValue, juce::roundToInt (binding.low));
        binding.high = (float) juce::jlimit (0, lastMidiValue, juce::roundToInt (binding.high));
    }
    else
    {
        // Other targets are held inside their default range whichever way round it runs. Defaults
        // of low 1 and high 0 give bounds 0..1, so a typed 5 becomes 1, and a low above the high
        // is kept.
        const auto defaults = m.defaultBinding (target, index);
        const auto lowest = juce::jmin (defaults.low, defaults.high);
        const auto highest = juce::jmax (defaults.low, defaults.high);
        binding.low = juce::jlimit (lowest, highest, binding.low);
        binding.high = juce::jlimit (lowest, highest, binding.high);
    }

    // The rebuild that follows shows the clamped values the map now holds.
    m.setBinding (binding);
    refreshEditor();
}

void MidiPanel::fieldLostFocus (juce::TextEditor& field)
{
    // A focus loss caused by refreshEditor dropping an edit applies nothing, and the marker is
    // cleared so the next focus loss applies normally.
    if (droppedField.getComponent() == &field)
    {
        droppedField = nullptr;
        return;
    }
    // A focus loss applies all four fields, not only the one that lost focus.
    applyEdits();
    // What the edit left stored shows again, also where it stored nothing (an empty channel).
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == &field && map().getLearnTarget() >= 0)
        {
            shownFields[i].forget();
            shownFields[i].show (field, shownText (field));
        }
}

void MidiPanel::requestClose()
{
    // The SafePointer turns null if the panel is deleted before the queued call runs, and the call
    // then does nothing.
    juce::MessageManager::callAsync ([safePanel = juce::Component::SafePointer<MidiPanel> (this)]
                                     {
                                         if (auto* panel = safePanel.getComponent(); panel != nullptr && panel->onClose)
                                             panel->onClose(); });
}

void MidiPanel::setMinimised (bool shouldBeMinimised)
{
    // Setting the state the panel already has triggers no callback and no layout.
    if (shouldBeMinimised == minimised)
        return;
    minimised = shouldBeMinimised;
    minimiseButton.icon = (int) (minimised ? Icon::restore : Icon::minimise);
    minimiseButton.repaint();
    minimiseButton.setTooltip (minimised ? "Restore" : minimiseTip);
    updateVisibility();
    // The owner is told first; resized then lays the children out for the new state even when the
    // owner left the size unchanged.
    if (onMinimisedChanged)
        onMinimisedChanged();
    resized();
}

//==============================================================================
void MidiPanel::resized()
{
    GlassPanel::resized();

    // The content width leaves contentLeft on both sides and never goes below zero.
    const int width = juce::jmax (0, getWidth() - 2 * contentLeft);
    const int top = minimised ? minimisedTop : contentTop;
    // Rows fit into the glass's inner height less 16 px, and 16 px more when unfolded: an inner
    // height of 300 gives 268 unfolded and 284 minimised.
    const int available = juce::jmax (0, juce::jmax (0, getHeight() - 2 * GlassPanel::margin) - 16) - (minimised ? 0 : 16);
    const int label = juce::jmin (width, labelColumn);
    const int fieldX = contentLeft + label;
    const int fieldRoom = width - label;
    RowCursor rows { top, juce::jmax (0, available) };

    // Header: close at the right, minimise before it, the title (and, minimised, the status
    // line after it) in the rest.
    auto y = rows.take (28);
    auto h = rows.lastHeight;
    juce::Rectangle<int> header { contentLeft, y, width, h };
    closeButton.setBounds (header.removeFromRight (headerButton));
    minimiseButton.setBounds (header.removeFromRight (headerButton));
    // Minimised, the title takes at most 48 px and the status strip gets the rest; unfolded, the
    // title takes the whole header and leaves the strip zero wide.
    titleLabel.setBounds (minimised ? header.removeFromLeft (juce::jmin (minimisedTitleWidth, header.getWidth())) : header.removeFromLeft (header.getWidth()));
    minimisedLine.setBounds (header);
    rows.take (8);

    y = rows.take (24);
    targetLabel.setBounds (contentLeft, y, width, rows.lastHeight);
    // The hint shares the top of the target's row and may run taller than it.
    hintLabel.setBounds (contentLeft, y, width, hintHeight);
    rows.take (6);

    y = rows.take (28);
    modeSelector.setBounds (contentLeft, y, width, rows.lastHeight);
    rows.take (4);

    y = rows.take (22);
    statusLabel.setBounds (contentLeft, y, width, rows.lastHeight);
    rows.take (6);

    // Each field row gives its caption the label column and clips the field to fieldRoom, with an
    // 8 px gap below.
    const auto fieldRow = [&] (juce::Label& rowLabel, juce::Component& field, int fieldWidth)
    {
        const auto rowY = rows.take (28);
        rowLabel.setBounds (contentLeft, rowY, label, rows.lastHeight);
        field.setBounds (fieldX, rowY, juce::jmin (fieldWidth, fieldRoom), rows.lastHeight);
        rows.take (8);
    };
    fieldRow (messageLabel, messageSelector, messageWidth);
    fieldRow (channelLabel, channelEditor, smallFieldWidth);
    fieldRow (numberLabel, numberEditor, smallFieldWidth);

    y = rows.take (28);
    h = rows.lastHeight;
    rangeLabel.setBounds (contentLeft, y, label, h);
    juce::Rectangle<int> range { fieldX, y, fieldRoom, h };
    // Low, "to" and high are placed left to right, each clipped to what remains, so a narrow panel
    // loses the high field first.
    lowEditor.setBounds (range.removeFromLeft (juce::jmin (rangeFieldWidth, range.getWidth())));
    toLabel.setBounds (range.removeFromLeft (juce::jmin (toWidth, range.getWidth())));
    highEditor.setBounds (range.removeFromLeft (juce::jmin (rangeFieldWidth, range.getWidth())));
    rows.take (8);

    y = rows.take (38);
    rangeHintLabel.setBounds (contentLeft, y, width, rows.lastHeight);
    rows.take (4);

    y = rows.take (28);
    juce::Rectangle<int> buttons { contentLeft, y, width, rows.lastHeight };
    // Buttons are placed from the right: Remove at the edge, then the gap, then Relearn to its
    // left.
    removeButton.setBounds (buttons.removeFromRight (juce::jmin (actionButtonWidth, buttons.getWidth())));
    buttons.removeFromRight (juce::jmin (actionButtonGap, buttons.getWidth()));
    relearnButton.setBounds (buttons.removeFromRight (juce::jmin (actionButtonWidth, buttons.getWidth())));
}
