#pragma once

#include "ui/look/GlassPanel.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/PolledText.h"
#include "ui/widgets/SegmentedSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class KorvalAudioProcessor;
class MidiMap;

/** The small glass panel of MIDI learn. It names the control selected for learning (the MIDI
    map's learn target), says whether and how it is mapped, and edits its binding by hand: kind,
    channel, number and value range. It switches the map between learning automatically and
    mapping by hand, relearns or removes a mapping, and folds to a one-line strip while mapping
    goes on.

    It keeps no binding of its own: it shows what the MIDI map holds, polled every 33 ms (a full
    rebuild only when the selection or the map's revision changed), and writes every edit there.
    A field being typed in is never overwritten by the poll; an edit under way belongs to the
    control it was started for and is dropped when another control is selected.

    Message thread only. */
class MidiPanel final : public GlassPanel
{
public:
    explicit MidiPanel (KorvalAudioProcessor& processor);
    ~MidiPanel() override;

    /** Asked for by the close button, after the click has returned; the window closes MIDI learn. */
    std::function<void()> onClose;
    /** After minimising or restoring; the window places the panel again. */
    std::function<void()> onMinimisedChanged;

    /** Shows the selection and its binding as the MIDI map holds them now. */
    void refreshEditor();

    /** Folds the panel to its header with the status line, or unfolds it; the selection and
        learning carry on either way. */
    void setMinimised (bool shouldBeMinimised);
    [[nodiscard]] bool isMinimised() const noexcept { return minimised; }

    /** A range value as the fields show it: three decimals at most, no trailing zeros, never "-0". */
    [[nodiscard]] static juce::String formatMidiNumber (float value);

    void refresh() override;
    void resized() override;

    //==============================================================================
    // The children, in the order they are added. Public for tests.
    juce::Label titleLabel;
    juce::Label hintLabel;
    juce::Label targetLabel;
    juce::Label statusLabel;
    juce::Label rangeHintLabel;
    juce::Label minimisedLine;
    IconButton closeButton { "Close" };
    IconButton minimiseButton { "Minimize" };
    SegmentedSelector modeSelector;
    SegmentedSelector messageSelector;
    juce::Label messageLabel, channelLabel, numberLabel, rangeLabel, toLabel;
    juce::TextEditor channelEditor, numberEditor, lowEditor, highEditor;
    juce::TextButton removeButton;
    juce::TextButton relearnButton;

private:
    [[nodiscard]] MidiMap& map() const noexcept;
    [[nodiscard]] bool isMapped() const;
    [[nodiscard]] bool isTrigger() const;
    /** The binding the fields stand for: the mapped one, else the target's default. */
    [[nodiscard]] juce::String shownText (const juce::TextEditor& field) const;
    [[nodiscard]] juce::String statusLine() const;
    void updateVisibility();
    void applyEdits();
    void fieldLostFocus (juce::TextEditor& field);
    void requestClose();

    KorvalAudioProcessor& processor;
    bool minimised = false;

    // The learn target, learn index and map revision at the last full refresh; a target of -2
    // makes the next poll refresh in full.
    int seenTarget = -2;
    int seenIndex = -2;
    int seenRevision = 0;

    // The selection whose values the four fields were last written for. When it changes, an
    // edit under way in a field belongs to the old control and is dropped.
    int fieldsTarget = -2;
    int fieldsIndex = -2;
    // A field whose focus this panel took away to drop its edit: that focus loss applies nothing.
    juce::Component::SafePointer<juce::TextEditor> droppedField;

    // The four fields, and the values the refreshes last showed in them: a refresh writes only
    // what changed in the map, so what was typed stays until the field's commit has read it.
    const std::array<juce::TextEditor*, 4> fields { &channelEditor, &numberEditor, &lowEditor, &highEditor };
    std::array<PolledText, 4> shownFields;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiPanel)
};
