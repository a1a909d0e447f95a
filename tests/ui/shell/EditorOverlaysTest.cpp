/*
 * Drives the editor's overlays through an EditorRig: the loop panel, the settings panel, the OSC
 * reference, the tape pickers, the MIDI panel and the dialogs. The checks cover which overlays are
 * open, their bounds, their stacking order, and whether the shared panelScrim shows. Further
 * checks cover the TemplateEdits helpers that apply group and feedback picks. One check follows a
 * tape's removal through the model, the OSC config, the parameters and the audio side. The
 * OverlaysOnScreen fixture puts the window on a display, so opening and closing animations and
 * real mouse clicks can be stepped and timed.
 */
#include "params/KorvalParameters.h"
#include "remote/MidiActions.h"
#include "remote/OscAddresses.h"
#include "ui/UiTestSupport.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/EditorRig.h"
#include "ui/shell/TemplateEdits.h"
#include "ui/tapes/TapePicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using editortest::EditorRig;

namespace
{
using Rect = juce::Rectangle<int>;

// A SafePointer goes null when its component is deleted, so a caller can tell whether a panel was
// destroyed after the editor's unique_ptr has been reset or replaced.
template <typename Panel>
juce::Component::SafePointer<juce::Component> watch (const std::unique_ptr<Panel>& panel)
{
    return juce::Component::SafePointer<juce::Component> (panel.get());
}

/** The editor's children from the bottom up, leaving out those always on top. */
std::vector<juce::Component*> stacking (juce::Component& editor)
{
    std::vector<juce::Component*> order;
    // JUCE keeps children in z-order with the lowest first, so the last entry is the topmost child
    // that is not always on top.
    for (auto* child : editor.getChildren())
        if (! child->isAlwaysOnTop())
            order.push_back (child);
    return order;
}
} // namespace

//==============================================================================
TEST (Overlays, TheLayerUnderThePanelsShowsWhileOneOfThemIsOpen)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& scrim = editor.panelScrim;
    EXPECT_FALSE (scrim.isVisible());

    editor.loopSettingsClicked (0);
    ASSERT_NE (editor.loopPanel, nullptr);
    EXPECT_EQ (editor.loopPanelTape, 0);
    EXPECT_EQ (editor.loopPanel->getBounds(), Rect (293, 34, 560, 754)) << "beside tape 0's face, 4 px right of it";
    EXPECT_TRUE (scrim.isVisible());

    // Taken before the second click, so the null check below shows the first panel was deleted
    // rather than reused for tape 1.
    const auto first = watch (editor.loopPanel);
    editor.loopSettingsClicked (1);
    EXPECT_EQ (first.getComponent(), nullptr) << "another tape's caret replaces the panel";
    EXPECT_EQ (editor.loopPanelTape, 1);
    editor.loopSettingsClicked (1);
    EXPECT_EQ (editor.loopPanel, nullptr) << "the same caret closes it";
    EXPECT_EQ (editor.loopPanelTape, -1);
    EXPECT_FALSE (scrim.isVisible());

    editor.setSettingsOpen (true);
    EXPECT_TRUE (editor.settingsButton.getToggleState());
    EXPECT_TRUE (editor.settingsPanel.isVisible());
    EXPECT_EQ (editor.settingsPanel.getBounds(), Rect (-28, 34, 480, 660));
    EXPECT_TRUE (scrim.isVisible());

    // The OSC reference opens over the settings panel, which stays; its picker opens over both.
    editor.openOscDirectory();
    ASSERT_NE (editor.oscDirectory, nullptr);
    EXPECT_EQ (editor.oscDirectory->getBounds(), Rect (170, 34, 860, 754));
    EXPECT_TRUE (editor.settingsOpen);
    editor.openFeedbackTapePicker (0);
    ASSERT_NE (editor.tapePicker, nullptr);
    EXPECT_EQ (editor.tapePicker->getBounds(), Rect (200, 34, 800, 520));
    // Read after both openings. The picker must be topmost, and the scrim must sit below the
    // settings panel so that panel stays visible and clickable above it.
    const auto order = stacking (editor);
    EXPECT_EQ (order.back(), editor.tapePicker.get());
    EXPECT_LT (std::find (order.begin(), order.end(), &scrim), std::find (order.begin(), order.end(), &editor.settingsPanel));

    editor.openOscDirectory(); // the button toggles: closes the reference and its picker
    EXPECT_EQ (editor.oscDirectory, nullptr);
    EXPECT_EQ (editor.tapePicker, nullptr);
    EXPECT_TRUE (scrim.isVisible()) << "the settings panel is still open";

    // A tape panel closes the settings panel; a click on the layer closes everything.
    editor.openLoopPanel (0);
    EXPECT_FALSE (editor.settingsOpen);
    EXPECT_FALSE (editor.settingsPanel.isVisible());
    EXPECT_FALSE (editor.settingsButton.getToggleState());
    editor.openOscDirectory();
    EXPECT_EQ (editor.loopPanel, nullptr) << "the OSC reference closes the tape panel";
    editor.setSettingsOpen (true);
    editor.openOscDirectory();
    editor.openFeedbackTapePicker (0);
    // Calling an empty std::function would throw, so the callback is asserted first.
    ASSERT_TRUE (scrim.onClick != nullptr);
    scrim.onClick();
    EXPECT_FALSE (editor.settingsOpen);
    EXPECT_EQ (editor.oscDirectory, nullptr);
    EXPECT_EQ (editor.tapePicker, nullptr);
    EXPECT_FALSE (scrim.isVisible());
    // The settings panel is a member component that is only hidden, unlike the panels held in
    // unique_ptrs.
    EXPECT_EQ (editor.settingsPanel.getParentComponent(), &editor) << "the settings panel is kept";
}

TEST (Overlays, ATapePanelWhoseTapeIsGoneClosesOnTheNextTick)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    editor.openLoopPanel (0);
    // While tape 0 is present, a tick leaves its panel open.
    editor.tick (zarn::platform::nowMs());
    EXPECT_NE (editor.loopPanel, nullptr);

    // Clearing bit 0 of presentMask marks tape 0 as gone, so the next tick must close its panel
    // and hide the scrim.
    rig.processor.getModel().presentMask.fetch_and (~1u);
    editor.tick (zarn::platform::nowMs());
    EXPECT_EQ (editor.loopPanel, nullptr);
    EXPECT_FALSE (editor.panelScrim.isVisible());
}

TEST (Overlays, MidiLearnStaysOnTopAndEveryOpeningOrClosingDropsTheLearnPick)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& map = rig.processor.getMidiMap();
    const auto startAll = zarn::findMidiAction ("global.StartAll");

    // Picking a learn target opens the MIDI panel with an overlay over the whole window, and the
    // map starts learning that action.
    editor.midiLearnPicked (startAll, -1);
    ASSERT_NE (editor.midiPanel, nullptr);
    EXPECT_EQ (editor.midiPanel->getBounds(), Rect (848, 34, 380, 454));
    EXPECT_EQ (editor.midiOverlay->getBounds(), Rect (0, 0, 1200, 760));
    EXPECT_TRUE (editor.midiButton.getToggleState());
    EXPECT_EQ (map.getLearnTarget(), startAll);
    EXPECT_TRUE (map.isLearning());

    // Opening while already open keeps the panel but clears the learn target.
    editor.setMidiOpen (true);
    EXPECT_NE (editor.midiPanel, nullptr);
    EXPECT_EQ (map.getLearnTarget(), -1) << "open again: only the pick is dropped";
    EXPECT_FALSE (map.isLearning());
    EXPECT_TRUE (editor.midiButton.getToggleState());

    // Panels opened later stay under it; a dialog stays above it.
    editor.openLoopPanel (0);
    editor.tick (zarn::platform::nowMs());
    auto order = stacking (editor);
    ASSERT_GE (order.size(), 3u);
    // The three topmost children must be the MIDI button, its overlay and the MIDI panel in that
    // order, so the loop panel opened after them stays underneath.
    EXPECT_EQ ((std::vector<juce::Component*> (order.end() - 3, order.end())),
               (std::vector<juce::Component*> { &editor.midiButton, editor.midiOverlay.get(), editor.midiPanel.get() }));
    // resetClicked opens a dialog, and after a tick it must stand above the MIDI panel.
    editor.resetClicked();
    editor.tick (zarn::platform::nowMs());
    EXPECT_EQ (stacking (editor).back(), editor.dialog.get());
    editor.closeDialog();

    editor.midiClicked();
    EXPECT_EQ (editor.midiPanel, nullptr);
    EXPECT_EQ (editor.midiOverlay, nullptr);
    EXPECT_FALSE (editor.midiButton.getToggleState());

    // Closing with no panel open still clears a learn target set directly on the map.
    map.setLearnTarget (startAll, -1);
    editor.setMidiOpen (false);
    EXPECT_EQ (map.getLearnTarget(), -1) << "closed without a panel: the pick is dropped all the same";
}

TEST (Overlays, TheGlassTheMidiPanelKeepsJustBehindItLeavesTheOrderAsItIs)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    editor.setMidiOpen (true);
    editor.openLoopPanel (0);
    editor.tick (zarn::platform::nowMs());
    (void) uitest::render (editor); // the glass's picture
    // After the render, a vblank tick gives the MIDI panel its cover component, which is checked
    // just below.
    editor.midiPanel->vblankTick (zarn::platform::nowMs());
    const auto* cover = editor.midiPanel->getCover();
    ASSERT_NE (cover, nullptr);

    // The editor's ticks keep the MIDI panel on top; its glass just behind it is no reason to
    // raise it again, and so to capture what lies behind it anew, on every tick.
    const auto order = stacking (editor);
    // The cover sits second from the top, directly under the MIDI panel.
    EXPECT_EQ (order[order.size() - 2], cover);
    // Three rounds of editor tick followed by panel vblank must leave the stacking unchanged. If
    // any tick raised the panel above its cover again, the order would change.
    for (int tick = 0; tick < 3; ++tick)
    {
        editor.tick (zarn::platform::nowMs());
        EXPECT_EQ (stacking (editor), order);
        editor.midiPanel->vblankTick (zarn::platform::nowMs());
    }
}

TEST (Overlays, PickersOfGroupsAndSettingsFollowTheirCallbacks)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    // No group exists yet, so asking for group 0's picker opens nothing.
    editor.openGroupTapePicker (0);
    EXPECT_EQ (editor.tapePicker, nullptr) << "no such group";

    auto& groups = rig.processor.getModel().groups;
    ASSERT_TRUE (groups.add().has_value());
    editor.openGroupTapePicker (0);
    EXPECT_NE (editor.tapePicker, nullptr);
    editor.closeTapePicker();
    EXPECT_EQ (editor.tapePicker, nullptr);

    // The new size is stored in GlobalSettings as the string "1" and in the editor's own field.
    editor.tapeSizeChanged (1);
    EXPECT_EQ (zarn::GlobalSettings::get ("tapeSize"), "1");
    EXPECT_EQ (editor.tapeSize, 1);

    editor.settingsHeightChanged();
    EXPECT_FALSE (editor.settingsPanel.isVisible()) << "placed again only while open";
    // 440 + 120 = 560, and the settings panel's height of 554 is that less 6.
    editor.setSize (900, 440 + 120);
    editor.setSettingsOpen (true);
    EXPECT_EQ (editor.settingsPanel.getBounds(), Rect (-28, 34, 480, 554)) << "never taller than the window less 6";
}

TEST (Overlays, TheSendBackPickerNamesItsAddressShowsItsTapesAndAPickChangesTheServersMap)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& server = rig.processor.getOscServer();
    const auto& table = zarn::oscAddressTable();
    // openFeedbackTapePicker takes an index into oscAddressTable, so the entry for "/State/<n>" is
    // looked up and its offset from begin() is passed.
    const auto entry = std::find_if (table.begin(), table.end(), [] (const auto& a)
                                     { return std::string (a.pattern) == "/State/<n>"; });
    ASSERT_NE (entry, table.end());
    // Tapes 0 and 2 (0b0101) are set beforehand, so the picker must open with that selection.
    server.applyConfig (TemplateEdits::feedbackTapesPicked (server.getConfig(), "/State/<n>", 0b0101u));

    editor.openFeedbackTapePicker ((int) (entry - table.begin()));
    auto* picker = dynamic_cast<TapePicker*> (editor.tapePicker.get());
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->titleLabel.getText(), "Sent back for: /State/<n>");
    EXPECT_EQ (picker->getSelected(), 0b0101u);

    ASSERT_TRUE (picker->onPick != nullptr);
    // Each pick is written back into the server's config. A pick of nothing erases the entry, and
    // feedbackTapes then reads 0.
    picker->onPick (0b0010u);
    EXPECT_EQ (TemplateEdits::feedbackTapes (server.getConfig(), "/State/<n>"), 0b0010u);
    picker->onPick (0u);
    EXPECT_EQ (TemplateEdits::feedbackTapes (server.getConfig(), "/State/<n>"), 0u) << "an empty entry goes";
}

//==============================================================================
TEST (GroupPicker, APickedTapeLeavesItsOtherGroupAndTintsShowWhereTapesBelong)
{
    TapeGroups groups;
    ASSERT_TRUE (groups.add().has_value());
    ASSERT_TRUE (groups.add().has_value());
    // Two groups: group 1 gets colour 4 and tapes 1 and 2 (0b0110).
    groups.setColour (1, 4);
    groups.setTapes (1, 0b0110);
    int changes = 0;
    groups.onChanged = [&]
    { ++changes; };

    // The tint comes from the tape's own group, not the group being edited. Tape 1 belongs to
    // group 1, so seen from group 0 it shows palette colour 4.
    EXPECT_EQ (TemplateEdits::groupTapeTint (groups, 0, 1), juce::Colour (tapePalette[4])) << "tinted: in the other group";
    EXPECT_EQ (TemplateEdits::groupTapeTint (groups, 1, 1), juce::Colours::transparentBlack) << "in this group";
    EXPECT_EQ (TemplateEdits::groupTapeTint (groups, 0, 0), juce::Colours::transparentBlack) << "in no group";
    EXPECT_EQ (TemplateEdits::groupTapeTint (groups, 0, 4), juce::Colours::transparentBlack) << "no such slot";

    // Group 0 takes tapes 0 and 1, and group 1 keeps 0b0110 without 0b0011, which is 0b0100. Both
    // changes fire onChanged once.
    TemplateEdits::groupTapesPicked (groups, 0, 0b0011);
    EXPECT_EQ (groups.groups[0].tapes, 0b0011u);
    EXPECT_EQ (groups.groups[1].tapes, 0b0100u) << "tape 1 moved here";
    EXPECT_EQ (changes, 1);

    // Group index 5 does not exist, so nothing changes and onChanged stays at 1.
    TemplateEdits::groupTapesPicked (groups, 5, 0b1000);
    EXPECT_EQ (changes, 1) << "a group no longer in the list";
}

TEST (FeedbackPicker, AnAddressLeftWithNothingToSendBackIsErased)
{
    OscConfig config;
    // The first field sends for all tapes, the second is the tape mask, and the third is a group
    // mask. The erase rule below depends on all three.
    config.feedback["/State/<n>"] = { false, 0b0011, 0 };
    config.feedback["/Play"] = { true, 0b0001, 0 };
    config.feedback["/Group/<g>"] = { false, 0b0001, 0b10 };

    // A pick replaces only the tape mask and keeps the other two fields.
    config = TemplateEdits::feedbackTapesPicked (config, "/State/<n>", 0b0100);
    EXPECT_EQ (config.feedback.at ("/State/<n>"), (OscFeedbackSetting { false, 0b0100, 0 }));
    config = TemplateEdits::feedbackTapesPicked (config, "/State/<n>", 0);
    EXPECT_EQ (config.feedback.count ("/State/<n>"), 0u);
    config = TemplateEdits::feedbackTapesPicked (config, "/Play", 0);
    EXPECT_EQ (config.feedback.at ("/Play"), (OscFeedbackSetting { true, 0, 0 })) << "kept: sent for all";
    config = TemplateEdits::feedbackTapesPicked (config, "/Group/<g>", 0);
    EXPECT_EQ (config.feedback.at ("/Group/<g>"), (OscFeedbackSetting { false, 0, 0b10 })) << "kept: sent for a group";
    // A pick for an unknown address adds an entry, and reading an unknown address yields 0.
    config = TemplateEdits::feedbackTapesPicked (config, "/New", 0b1000);
    EXPECT_EQ (config.feedback.at ("/New"), (OscFeedbackSetting { false, 0b1000, 0 }));
    EXPECT_EQ (TemplateEdits::feedbackTapes (config, "/New"), 0b1000u);
    EXPECT_EQ (TemplateEdits::feedbackTapes (config, "/Missing"), 0u);
}

//==============================================================================
TEST (RemoveTape, TakesTheTapeOutOfEverythingAndItsWaitingCommandNeverRuns)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& processor = rig.processor;
    auto& model = processor.getModel();
    auto& tape = processor.getTapes()[1];
    rig.host.playing = true;

    // Tape 1 beside tape 0, in a group with tape 2, named, with an alias and feedback, marked by Copy.
    editor.addLoopButton.onClick();
    ASSERT_EQ (model.presentMask.load(), 0b0011u);
    ASSERT_EQ (model.grid.cells[1], 1);
    model.userTapeNames[1] = "Bass";
    // Settings set away from their defaults, so the reset after removal can be seen.
    model.tapeSettings[1] = { true, true, false, true, true, -20.0f, 3, 7 };
    ASSERT_TRUE (model.groups.add().has_value());
    model.groups.setTapes (0, 0b0110);
    auto config = processor.getOscServer().getConfig();
    config.aliases[1] = "bass";
    config.feedback["/State/<n>"] = { false, 0b0010, 0 };
    // "/State/<n>" sends only for tape 1 and must be erased. "/Play/<n>" also covers tape 0 and
    // must keep 0b0001.
    config.feedback["/Play/<n>"] = { false, 0b0011, 0 };
    processor.getOscServer().applyConfig (config);
    model.setClipboardMark (1, false);
    auto* feedback = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (1, "feedback"));
    // The feedback parameter is moved off its default so its reset can be checked. convertTo0to1
    // maps 0.7 into the parameter's normalised range.
    feedback->setValueNotifyingHost (feedback->convertTo0to1 (0.7f));

    // A feedback change that waits for a line four bars ahead.
    rig.blocks (2);
    ASSERT_EQ (processor.getActionRouter().queueTapeParameter (1, "Feedback", 0.9f, 4.0, 77), CommandResult::done);
    rig.blocks (2);

    // Records the gestures sent to the host for this parameter. A non-empty log later shows the
    // host was told of the reset.
    editortest::GestureLog log (*feedback);
    editor.openLoopPanel (1);
    // The confirmation dialog uses the user name "Bass". Accepting it removes the tape, and
    // pending messages are then dispatched so anything posted asynchronously has run.
    editor.askRemoveTape (1);
    ASSERT_NE (editor.dialog, nullptr);
    EXPECT_EQ (editor.dialog->titleLabel.getText(), "Remove Bass");
    EXPECT_EQ (editor.dialog->messageLabel.getText(), "Remove Bass from the template?");
    EXPECT_EQ (editor.dialog->acceptButton.getButtonText(), "Remove");
    editor.dialog->acceptButton.onClick();
    uitest::dispatchPendingMessages();

    EXPECT_EQ (editor.loopPanel, nullptr);
    EXPECT_EQ (model.presentMask.load(), 0b0001u) << "out of the present mask at once";
    // The pendingRemoval bit for tape 1 stays set until the audio side retires the tape.
    EXPECT_NE (model.pendingRemoval.load() & 0b0010, 0);
    EXPECT_FALSE (log.events.empty()) << "the host was told";
    EXPECT_FLOAT_EQ (feedback->getValue(), feedback->getDefaultValue());
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr) << parameter->getName (64);
        // Every parameter whose ID starts with "krv.eng1." must be back at its default, not only
        // feedback.
        if (ranged->getParameterID().startsWith ("krv.eng1."))
        {
            EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->getParameterID();
        }
    }

    const TapeSettings defaults;
    const auto& settings = model.tapeSettings[1];
    // std::tie compares these settings fields with a default TapeSettings in one check.
    EXPECT_EQ (std::tie (settings.closeNow, settings.endInOverdub, settings.mergeRepeat, settings.actionOverride, settings.thresholdOverride,
                         settings.thresholdDb, settings.bus, settings.colour),
               std::tie (defaults.closeNow, defaults.endInOverdub, defaults.mergeRepeat, defaults.actionOverride, defaults.thresholdOverride,
                         defaults.thresholdDb, defaults.bus, defaults.colour));
    EXPECT_EQ (model.groups.groups[0].tapes, 0b0100u);
    EXPECT_EQ (model.grid.cells[1], -1);
    EXPECT_TRUE (model.userTapeNames[1].isEmpty());
    const auto& after = processor.getOscServer().getConfig();
    EXPECT_TRUE (after.aliases[1].isEmpty());
    EXPECT_EQ (after.feedback.count ("/State/<n>"), 0u) << "left with nothing to send back";
    EXPECT_EQ (after.feedback.at ("/Play/<n>").tapeMask, 0b0001u);
    EXPECT_EQ (model.clipboard.tape, -1);

    // The engine lets go; the processor's timer then retires the tape on the audio side.
    EXPECT_TRUE (tape.controls.present.load());
    // A 10 s deadline makes a stuck removal fail instead of hanging. Each round runs a block, the
    // processor's timer and a short sleep.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (tape.controls.present.load() && std::chrono::steady_clock::now() < giveUp)
    {
        rig.blocks (1);
        processor.timerTick();
        std::this_thread::sleep_for (std::chrono::milliseconds (5)); // the worker's turn
    }
    EXPECT_FALSE (tape.controls.present.load());
    EXPECT_EQ (model.pendingRemoval.load() & 0b0010, 0);

    // Past the line the change waited for (four bars at 120 BPM: 8 s).
    rig.blocks ((int) (9.0 * editortest::sampleRate / editortest::blockSize));
    processor.timerTick();
    EXPECT_FLOAT_EQ (tape.controls.feedback.load(), 0.0f) << "the waiting change never ran";
    EXPECT_FLOAT_EQ (feedback->getValue(), feedback->getDefaultValue());

    // A tape that is not in use, or no tape at all, is left alone.
    const auto grid = model.grid;
    editor.removeTape (1);
    editor.removeTape (4);
    EXPECT_EQ (model.grid.changeCount, grid.changeCount);
    EXPECT_EQ (model.presentMask.load(), 0b0001u);
}

//==============================================================================
namespace
{
/** The window on the (virtual) display, where panels animate. */
class OverlaysOnScreen : public uitest::RigOnDisplayTest<EditorRig>
{
protected:
    std::unique_ptr<EditorRig> makeRig() override { return std::make_unique<EditorRig>(); }

    // Pumps the message loop until the condition holds or 5 s pass, and returns whether it held.
    static bool runUntil (const std::function<bool()>& condition) { return editortest::runMessagesUntil (condition, std::chrono::seconds (5)); }
};
} // namespace

TEST_F (OverlaysOnScreen, APanelGrowsFromItsPivotToItsPlaceInTwoHundredTwentyMilliseconds)
{
    auto& editor = *rig->editor;
    editor.openLoopPanel (0);
    auto& animation = editor.loopPanelAnimation;
    ASSERT_TRUE (animation.isRunning());
    // The panel grows out of its tape's face.
    const auto* face = editor.loopStrip.getFace (0);
    ASSERT_NE (face, nullptr);
    const auto faceArea = editor.getLocalArea (face, face->getLocalBounds());
    // The face's centre in editor coordinates. Width and height are halved in integers before the
    // cast.
    const juce::Point<float> pivot { (float) (faceArea.getX() + faceArea.getWidth() / 2), (float) (faceArea.getY() + faceArea.getHeight() / 2) };

    // At the start the scale is 0.12 about the pivot, so the translation is pivot × (1 − 0.12) =
    // pivot × 0.88, and the alpha is 0.
    animation.tickAt (animation.getStartMs());
    auto transform = editor.loopPanel->getTransform();
    EXPECT_NEAR (transform.mat00, 0.12f, 1.0e-5f);
    EXPECT_NEAR (transform.mat02, pivot.x * 0.88f, 1.0e-2f);
    EXPECT_NEAR (transform.mat12, pivot.y * 0.88f, 1.0e-2f);
    EXPECT_NEAR (editor.loopPanel->getAlpha(), 0.0f, 1.0e-3f);

    animation.tickAt (animation.getStartMs() + 110.0);
    EXPECT_GT (editor.loopPanel->getTransform().mat00, 0.12f);
    EXPECT_LT (editor.loopPanel->getTransform().mat00, 1.0f);

    // At 220 ms the animation has stopped, leaving an identity transform and full alpha.
    animation.tickAt (animation.getStartMs() + 220.0);
    EXPECT_FALSE (animation.isRunning());
    EXPECT_TRUE (editor.loopPanel->getTransform().isIdentity());
    EXPECT_FLOAT_EQ (editor.loopPanel->getAlpha(), 1.0f);

    // The settings panel slides in from the left at full size.
    editor.setSettingsOpen (true);
    // Halfway in, the settings panel is unscaled and offset by −40 × 0.125 = −5 px.
    editor.settingsAnimation.tickAt (editor.settingsAnimation.getStartMs() + 110.0);
    transform = editor.settingsPanel.getTransform();
    EXPECT_FLOAT_EQ (transform.mat00, 1.0f);
    EXPECT_NEAR (transform.mat02, -40.0f * 0.125f, 1.0e-3f);
}

TEST_F (OverlaysOnScreen, AResizeWhileAPanelOpensPutsItAtItsFinalPlace)
{
    auto& editor = *rig->editor;
    editor.resetClicked();
    auto& dialog = *editor.dialog;
    // 50 ms into the dialog's animation its transform is not yet identity, so the resize below
    // must snap it.
    editor.dialogAnimation.tickAt (editor.dialogAnimation.getStartMs() + 50.0);
    ASSERT_FALSE (dialog.getTransform().isIdentity());

    editor.setSize (900, 560);
    EXPECT_FALSE (editor.dialogAnimation.isRunning());
    EXPECT_TRUE (dialog.getTransform().isIdentity());
    EXPECT_FLOAT_EQ (dialog.getAlpha(), 1.0f);
    EXPECT_EQ (dialog.getBounds(), EditorLayout::dialog (900, 560));
}

TEST_F (OverlaysOnScreen, AfterAResizeATapePanelStandsBesideItsFacesPlaceNotTheSlidingFace)
{
    auto& editor = *rig->editor;
    auto& model = rig->processor.getModel();
    model.presentMask.store (0b11u);
    model.grid.cell (0, 1) = 1; // tape 1 in the first row's second cell
    ++model.grid.changeCount;
    editor.loopStrip.refresh();
    const auto* face = editor.loopStrip.getFace (1);
    ASSERT_NE (face, nullptr);

    // At 1600 px wide the faces are at full size: tape 1's face spans x 340 to 638 from y 110.
    const struct
    {
        juce::Point<int> from, to;
        Rect panel;
    } cases[] = {
        { { 1000, 640 }, { 1600, 1000 }, { 602, 70, 560, 860 } },
        { { 1200, 760 }, { 1600, 760 }, { 602, 34, 560, 754 } },
    };
    for (const auto& c : cases)
    {
        editor.setSize (c.from.x, c.from.y);
        auto frameMs = zarn::platform::nowMs();
        // Sixty frames 50 ms apart give the faces 3 s to settle before the panel opens.
        for (int frame = 0; frame < 60; ++frame)
            editor.loopStrip.animate (frameMs += 50.0); // the faces settle in their cells
        editor.openLoopPanel (1);

        editor.setSize (c.to.x, c.to.y);
        // The face is still sliding after the resize, so the panel must be placed from the face's
        // final place, not from its current one.
        ASSERT_NE (editor.getLocalArea (face, face->getLocalBounds()).getRight(), 638) << "the face has only begun to slide";
        ASSERT_NE (editor.loopPanel, nullptr);
        EXPECT_EQ (editor.loopPanel->getBounds(), c.panel) << "from " << c.from.toString() << " to " << c.to.toString();
        EXPECT_EQ (editor.loopPanel->getX() + GlassPanel::margin, 638 + 4) << "the body 4 px right of the face's place";
        editor.closeLoopPanel();
    }
}

TEST_F (OverlaysOnScreen, AClosedPanelIsDeletedAtOnceWhileItsPictureFadesOut)
{
    auto& editor = *rig->editor;
    editor.openOscDirectory();
    // Stopping the animation leaves the panel at its final bounds, which are used to find its
    // picture.
    editor.oscDirectoryAnimation.stop();
    const auto bounds = editor.oscDirectory->getBounds();
    const auto children = editor.getNumChildComponents();
    const auto started = juce::Time::getMillisecondCounterHiRes();

    editor.closeOscDirectory();
    EXPECT_EQ (editor.oscDirectory, nullptr);
    // The child count stays the same: the panel was removed and a picture of it was added.
    EXPECT_EQ (editor.getNumChildComponents(), children) << "the panel left, its picture came";
    juce::Component* picture = nullptr;
    // The picture is found as the visible child with the panel's bounds.
    for (auto* child : editor.getChildren())
        if (child->getBounds() == bounds && child->isVisible())
            picture = child;
    ASSERT_NE (picture, nullptr);
    bool clicks = true, childClicks = true;
    picture->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks) << "clicks pass through the fading picture";
    const juce::Component::SafePointer<juce::Component> fading (picture);

    // First waits until the picture fades below 0.9 alpha or is deleted, then waits for the
    // deletion. The elapsed time must be at least 100 ms.
    ASSERT_TRUE (runUntil ([&]
                           { return fading == nullptr || fading->getAlpha() < 0.9f; }));
    ASSERT_TRUE (runUntil ([&]
                           { return fading == nullptr; }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 100.0) << "it fades, it does not vanish";
    EXPECT_FALSE (editor.panelScrim.isVisible());
}

TEST_F (OverlaysOnScreen, AClickOnTheLayerNeverReachesTheButtonUnderIt)
{
    auto& editor = *rig->editor;
    int resets = 0;
    editor.resetButton.onClick = [&]
    { ++resets; };
    editor.openLoopPanel (0);
    editor.loopPanelAnimation.stop();

    const auto at = editor.resetButton.getBounds().getCentre();
    // A real click through the window's peer lands on the scrim. That closes the panel, and the
    // reset button is not pressed.
    uitest::clickThroughPeer (editor, at);
    uitest::dispatchPendingMessages();

    EXPECT_EQ (resets, 0);
    EXPECT_EQ (editor.loopPanel, nullptr) << "the click closed the panel instead";
    EXPECT_FALSE (editor.panelScrim.isVisible());

    // With the scrim hidden, the same point presses the reset button.
    uitest::clickThroughPeer (editor, at);
    EXPECT_EQ (resets, 1) << "without the layer the same click presses the button";
}
