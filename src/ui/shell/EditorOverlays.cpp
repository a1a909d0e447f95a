/*
 * Opens and closes the editor's overlay panels: settings, MIDI learn, a tape's loop panel, the OSC
 * reference and the tape picker. It also wires their callbacks back to the editor. Opening goes
 * through openOverlay, which adopts the panel as a child, places it at bounds from EditorLayout,
 * raises it and starts its PanelAnimation. Closing goes through fadeOut or closeOverlay. Settings,
 * the loop panel and the OSC reference share panelScrim, which is hidden only once none of the
 * three is open. Every opening ends with raiseMidiPanel, so the MIDI learn panel stays above
 * whatever just opened.
 */
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscAddresses.h"
#include "state/GlobalSettings.h"
#include "ui/osc/OscDirectoryPanel.h"
#include "ui/panels/LoopPanel.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/TemplateEdits.h"
#include "ui/tapes/TapePicker.h"

namespace
{
constexpr float settingsSlide = -40.0f; // the settings panel slides in from the left by this much
} // namespace

//==============================================================================
void KorvalAudioProcessorEditor::openOverlay (juce::Component& panel, juce::Rectangle<int> bounds, PanelAnimation& animation,
                                              float startScale, juce::Point<float> pivot, juce::Point<float> offset)
{
    // A panel is adopted only on its first opening. addChildComponent leaves it hidden, and
    // sendLookAndFeelChange makes it and its children refresh against the editor's look and feel
    // now that it has a parent.
    if (panel.getParentComponent() != this)
    {
        addChildComponent (panel);
        panel.sendLookAndFeelChange();
    }
    actOnMouseOnlyWithin (panel);
    // Bounds are set before the panel becomes visible, so it never shows at old bounds. The
    // animation starts last, from those final bounds.
    panel.setBounds (bounds);
    panel.toFront (false);
    panel.setVisible (true);
    animation.start (panel, startScale, pivot, offset);
}

void KorvalAudioProcessorEditor::fadeOut (juce::Component& panel, PanelAnimation& animation)
{
    // The animation is stopped first so it no longer drives the panel. Only a panel that is
    // showing gets the fading proxy; a hidden one has nothing to fade.
    animation.stop();
    // A picture of the panel fades in its place while the panel itself is already gone.
    if (panel.isShowing())
        juce::Desktop::getInstance().getAnimator().animateComponent (&panel, panel.getBounds(), 0.0f, closeFadeMs, true, 1.0, 1.0);
    panel.setVisible (false);
}

void KorvalAudioProcessorEditor::hidePanelScrimUnlessNeeded()
{
    // Only the three panels that show the scrim are counted. An open tape picker or MIDI panel
    // does not keep it visible.
    if (! settingsOpen && loopPanel == nullptr && oscDirectory == nullptr)
        panelScrim.setVisible (false);
}

//==============================================================================
// The panels, as the window builds them when they open.

std::unique_ptr<GlassPanel> KorvalAudioProcessorEditor::makeLoopPanel (int tape)
{
    auto panel = std::make_unique<LoopPanel> (audioProcessor, tape);
    // Ejecting goes through askRemoveTape, so the tape is removed only after the user confirms.
    panel->onClose = [this]
    { closeLoopPanel(); };
    panel->onEject = [this] (int ejected)
    { askRemoveTape (ejected); };
    return panel;
}

std::unique_ptr<GlassPanel> KorvalAudioProcessorEditor::makeOscDirectory()
{
    auto panel = std::make_unique<OscDirectoryPanel> (audioProcessor);
    panel->onClose = [this]
    { closeOscDirectory(); };
    // The entry is an index into the OSC address table; openFeedbackTapePicker ignores one that is
    // out of range.
    panel->onPickTapes = [this] (int entry)
    { openFeedbackTapePicker (entry); };
    return panel;
}

std::unique_ptr<GlassPanel> KorvalAudioProcessorEditor::makeTapePicker (const juce::String& title, std::uint32_t selectedMask,
                                                                        std::function<void (std::uint32_t)> onPick,
                                                                        std::function<juce::Colour (int)> colourOf, const juce::String& note)
{
    auto picker = std::make_unique<TapePicker> (audioProcessor, title, selectedMask);
    picker->onPick = std::move (onPick);
    picker->colourOf = std::move (colourOf);
    picker->note = note;
    picker->onClose = [this]
    { closeTapePicker(); };
    // This runs after the callbacks, colours and note are set on the picker.
    picker->updateSummary();
    return picker;
}

std::unique_ptr<MidiMapOverlay> KorvalAudioProcessorEditor::makeMidiOverlay()
{
    auto overlay = std::make_unique<MidiMapOverlay> (audioProcessor, *this, &panelScrim);
    // The overlay and the panel are separate objects that are created and destroyed together. The
    // check covers a pick that arrives while no panel exists.
    overlay->onPicked = [this]
    {
        if (midiPanel != nullptr)
            midiPanel->refreshEditor();
    };
    return overlay;
}

std::unique_ptr<MidiPanel> KorvalAudioProcessorEditor::makeMidiPanel()
{
    auto panel = std::make_unique<MidiPanel> (audioProcessor);
    panel->onClose = [this]
    { setMidiOpen (false); };
    panel->onMinimisedChanged = [this]
    {
        // Minimising moves the panel between its full and bottom-right bounds, so it is placed
        // again and the overlay re-reads its targets.
        placeMidiLearn();
        if (midiOverlay != nullptr)
            midiOverlay->refreshTargets();
    };
    return panel;
}

//==============================================================================
void KorvalAudioProcessorEditor::setSettingsOpen (bool open)
{
    if (open == settingsOpen)
        return;
    // settingsOpen is updated before the scrim check below, because hidePanelScrimUnlessNeeded
    // reads it and must see the panel as closed.
    settingsOpen = open;
    settingsButton.setToggleState (open, juce::dontSendNotification);

    if (! open)
    {
        hidePanelScrimUnlessNeeded();
        fadeOut (settingsPanel, settingsAnimation);
        return;
    }

    // Closing the loop panel and OSC reference may hide the scrim, so the scrim is shown only
    // after both are closed.
    closeLoopPanel();
    closeOscDirectory();
    panelScrim.setVisible (true);
    panelScrim.toFront (false);
    // The height depends on the tab: at most 660 with Projects showing and 760 otherwise, never
    // more than the window height minus 6. Scale 1 with an x offset of -40 makes the panel slide
    // in rather than grow.
    openOverlay (settingsPanel, EditorLayout::settingsPanel (getWidth(), getHeight(), settingsShowsProjectsTab()), settingsAnimation,
                 1.0f, {}, { settingsSlide, 0.0f });
    // The settings button is raised above the scrim and panel so it can still be clicked to close
    // them.
    settingsButton.toFront (false);
    raiseMidiPanel();
}

void KorvalAudioProcessorEditor::wireSettingsPanel()
{
    settingsPanel.onTabChanged = [this]
    { settingsHeightChanged(); };
    settingsPanel.onTapeSizeChanged = [this] (int size)
    { tapeSizeChanged (size); };
    settingsPanel.onOpenOscReference = [this]
    { openOscDirectory(); };
    // The selector starts at the editor's current tapeSize.
    settingsPanel.tapeSizeSelector.setSelected (tapeSize);

    auto& page = settingsPanel.projectsPage;
    // Requests from the Projects page are routed to the editor's own pickers, dialogs and MIDI
    // learn.
    page.onGroupTapesRequested = [this] (int group)
    { openGroupTapePicker (group); };
    page.onConfirmRequested = [this] (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                                      std::function<void()> action, bool destructive)
    { panelConfirm (title, message, acceptText, std::move (action), destructive); };
    page.onChoiceRequested = [this] (const juce::String& title, const juce::String& message, const juce::String& firstText,
                                     std::function<void()> first, const juce::String& secondText, std::function<void()> second)
    { panelChoose (title, message, firstText, std::move (first), secondText, std::move (second)); };
    page.onMappingEditRequested = [this] (int target, int slot)
    { midiLearnPicked (target, slot); };
    page.onTourRequested = [this]
    { startTour(); };
}

void KorvalAudioProcessorEditor::settingsHeightChanged()
{
    // A closed panel is not moved; it gets fresh bounds when it next opens.
    if (settingsOpen)
        placeSettingsPanel();
}

void KorvalAudioProcessorEditor::tapeSizeChanged (int index)
{
    // The result of saving is ignored, so the size is applied even if it was not stored.
    static_cast<void> (zarn::GlobalSettings::set ("tapeSize", index));
    applyTapeSize (index);
}

void KorvalAudioProcessorEditor::setMidiOpen (bool open)
{
    // Whatever was picked for learning is dropped, so no learn outlives the panel or starts
    // from an old pick.
    audioProcessor.getMidiMap().setLearnTarget (-1, -1);
    // dontSendNotification keeps this from running the button's handlers a second time.
    midiButton.setToggleState (open, juce::dontSendNotification);

    if (! open)
    {
        // Closing when already closed only clears the learn target and the toggle.
        if (midiPanel == nullptr)
            return;
        fadeOut (*midiPanel, midiPanelAnimation);
        // Both children are removed from the editor before their owners are reset.
        removeChildComponent (midiPanel.get());
        removeChildComponent (midiOverlay.get());
        midiPanel.reset();
        midiOverlay.reset();
        return;
    }

    // Opening again while open changes nothing beyond the cleared target and the toggle.
    if (midiPanel != nullptr)
        return;

    // The overlay covers the whole editor, and the panel grows out of the MIDI button's centre.
    midiOverlay = makeMidiOverlay();
    midiPanel = makeMidiPanel();
    midiOverlay->setBounds (getLocalBounds());
    addAndMakeVisible (*midiOverlay);
    const auto pivot = midiButton.getBounds().getCentre().toFloat();
    openOverlay (*midiPanel, EditorLayout::midiPanel (getWidth(), getHeight(), midiPanelMinimised()), midiPanelAnimation,
                 panelStartScale, pivot, {});
    raiseMidiPanel();
    midiOverlay->refreshTargets();
}

// The wanted order from the top down is panel, overlay, button. This runs on every tick while the
// panel is open, so it reorders only when that order is broken.
void KorvalAudioProcessorEditor::raiseMidiPanel()
{
    if (midiPanel == nullptr)
        return;

    // The three topmost children, leaving out those kept above everything (tooltips, the
    // resize corner) and the glass the panel keeps just behind itself.
    std::vector<juce::Component*> topmost;
    // The scan runs from the topmost child downward and stops after three eligible children.
    for (int i = getNumChildComponents(); --i >= 0 && topmost.size() < 3;)
        if (auto* child = getChildComponent (i); ! child->isAlwaysOnTop() && child != midiPanel->getCover())
            topmost.push_back (child);

    const std::vector<juce::Component*> wanted { midiPanel.get(), midiOverlay.get(), &midiButton };
    if (topmost == wanted)
        return;

    // toFront is called in reverse order, button first, so that the panel ends on top.
    midiButton.toFront (false);
    if (midiOverlay != nullptr)
        midiOverlay->toFront (false);
    midiPanel->toFront (false);
}

void KorvalAudioProcessorEditor::midiLearnPicked (int target, int index)
{
    // The panel is opened first because setMidiOpen clears the learn target. Setting the target
    // afterwards keeps it.
    setMidiOpen (true);
    audioProcessor.getMidiMap().setLearnTarget (target, index);
    midiPanel->setMinimised (false);
    midiPanel->refreshEditor();
    midiOverlay->refreshTargets();
}

//==============================================================================
void KorvalAudioProcessorEditor::openLoopPanel (int tape)
{
    // Only one of settings, the OSC reference and a loop panel is shown at a time. A loop panel
    // that is already open is replaced, even for the same tape.
    if (settingsOpen)
        setSettingsOpen (false);
    closeOscDirectory();
    closeLoopPanel();

    loopPanel = makeLoopPanel (tape);
    panelScrim.setVisible (true);
    panelScrim.toFront (false);

    // The face is measured only after scrolling, so its bounds are its in-view position.
    loopStrip.scrollToTape (tape); // the panel opens beside the face, which must be in view
    const auto face = tapeFaceBounds (tape);
    const auto bounds = EditorLayout::tapePanel (getWidth(), getHeight(), face);
    // The panel grows out of the face's centre. For a face at (100, 200) sized 160 by 240, the
    // pivot is (180, 320). Without a face it grows from its own centre.
    const auto pivot = face.has_value() ? juce::Point<int> (face->getX() + face->getWidth() / 2, face->getY() + face->getHeight() / 2)
                                        : bounds.getCentre();
    openOverlay (*loopPanel, bounds, loopPanelAnimation, panelStartScale, pivot.toFloat(), {});
    // This is paired with showLoopPanelCarets (-1) in closeLoopPanel.
    showLoopPanelCarets (tape);
    raiseMidiPanel();
}

void KorvalAudioProcessorEditor::closeLoopPanel()
{
    if (loopPanel == nullptr)
        return;
    closeOverlay (loopPanel, loopPanelAnimation);
    showLoopPanelCarets (-1);
    // This runs after the panel is closed, so the check sees the loop panel gone.
    hidePanelScrimUnlessNeeded();
}

void KorvalAudioProcessorEditor::askRemoveTape (int tape)
{
    // The name is read when asking and is used in both the title and the message.
    const auto name = audioProcessor.tapeDisplayName (tape);
    confirm (
        "Remove " + name, "Remove " + name + " from the template?", "Remove", [this, tape]
        { removeTape (tape); },
        "Cancel", true);
}

void KorvalAudioProcessorEditor::removeTape (int tape)
{
    // The panel is closed before the template edit, so it never stays open on a removed tape.
    closeLoopPanel();
    TemplateEdits::removeTape (audioProcessor, tape);
}

//==============================================================================
void KorvalAudioProcessorEditor::openTapePicker (const juce::String& title, std::uint32_t selectedMask, std::function<void (std::uint32_t)> onPick,
                                                 std::function<juce::Colour (int)> colourOf, const juce::String& note)
{
    // Only one picker exists at a time; a new request replaces the old one. Unlike the other
    // panels, the scrim is shown here without being raised.
    closeTapePicker();
    tapePicker = makeTapePicker (title, selectedMask, std::move (onPick), std::move (colourOf), note);
    panelScrim.setVisible (true);

    const auto bounds = EditorLayout::tapePicker (getWidth(), getHeight());
    openOverlay (*tapePicker, bounds, tapePickerAnimation, panelStartScale, bounds.getCentre().toFloat(), {});
    raiseMidiPanel();
}

void KorvalAudioProcessorEditor::closeTapePicker()
{
    closeOverlay (tapePicker, tapePickerAnimation);
}

void KorvalAudioProcessorEditor::openGroupTapePicker (int group)
{
    auto& groups = audioProcessor.getModel().groups;
    // An unknown group opens nothing.
    if (! groups.contains (group))
        return;

    const auto& picked = groups.groups[(std::size_t) group];
    // Both callbacks hold the model's groups by reference along with the group index, and read
    // them when the user picks.
    openTapePicker (
        "Tapes in " + picked.name, picked.tapes, [&groups, group] (std::uint32_t mask)
        { TemplateEdits::groupTapesPicked (groups, group, mask); },
        [&groups, group] (int slot)
        { return TemplateEdits::groupTapeTint (groups, group, slot); },
        "Tinted: belongs to another group, selecting it moves it here");
}

void KorvalAudioProcessorEditor::openOscDirectory()
{
    // A second request acts as a toggle and closes the reference.
    if (oscDirectory != nullptr)
    {
        closeOscDirectory();
        return;
    }

    closeLoopPanel();
    oscDirectory = makeOscDirectory();
    panelScrim.setVisible (true);
    panelScrim.toFront (false);
    // Settings may stay open under the reference. It is raised above the scrim, and openOverlay
    // then puts the reference above it.
    if (settingsOpen)
    {
        settingsPanel.toFront (false);
        settingsButton.toFront (false);
    }

    const auto bounds = EditorLayout::oscReference (getWidth(), getHeight());
    openOverlay (*oscDirectory, bounds, oscDirectoryAnimation, panelStartScale, bounds.getCentre().toFloat(), {});
    raiseMidiPanel();
}

void KorvalAudioProcessorEditor::closeOscDirectory()
{
    if (oscDirectory == nullptr)
        return;
    // Any tape picker is closed first, including one opened for feedback from this reference.
    closeTapePicker();
    closeOverlay (oscDirectory, oscDirectoryAnimation);
    hidePanelScrimUnlessNeeded();
}

void KorvalAudioProcessorEditor::openFeedbackTapePicker (int entry)
{
    const auto& table = zarn::oscAddressTable();
    if (entry < 0 || entry >= (int) table.size())
        return;

    // The pattern is copied, so the callback keeps its own copy. The server is held by reference.
    const std::string pattern = table[(std::size_t) entry].pattern;
    auto& server = audioProcessor.getOscServer();
    openTapePicker (
        "Sent back for: " + juce::String (pattern), TemplateEdits::feedbackTapes (server.getConfig(), pattern), [&server, pattern] (std::uint32_t mask)
        { server.applyConfig (TemplateEdits::feedbackTapesPicked (server.getConfig(), pattern, mask)); },
        {}, {});
}

void KorvalAudioProcessorEditor::closePanels()
{
    // The MIDI panel and any dialog are left as they are.
    closeTapePicker();
    if (settingsOpen)
        setSettingsOpen (false);
    closeLoopPanel();
    closeOscDirectory();
}

void KorvalAudioProcessorEditor::panelConfirm (const juce::String& title, const juce::String& message, const juce::String& acceptText,
                                               std::function<void()> action, bool destructive)
{
    // Confirmations from the panels always use "Cancel" as the second button.
    confirm (title, message, acceptText, std::move (action), "Cancel", destructive);
}

void KorvalAudioProcessorEditor::panelChoose (const juce::String& title, const juce::String& message, const juce::String& firstText,
                                              std::function<void()> firstAction, const juce::String& secondText,
                                              std::function<void()> secondAction)
{
    choose (title, message, firstText, std::move (firstAction), secondText, std::move (secondAction));
}
