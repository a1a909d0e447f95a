/*
 * Tests of the window's life and make-up. They cover the look and feel shared by all open windows
 * and its reset when the last closes, fonts served from that look's faces, the stored tape size, a
 * MIDI learn ended by closing, the header buttons' names, tooltips and MIDI marks, the click-away
 * layer, and which components may take the keyboard. Several tests walk the whole component tree
 * recursively from the window.
 */
#include "platform/Platform.h"
#include "remote/MidiActions.h"
#include "ui/shell/EditorRig.h"
#include "ui/widgets/MidiTargetMarks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

using editortest::EditorRig;

namespace
{
// A null result means the default look is no longer a ZarnLookAndFeel.
ZarnLookAndFeel* defaultLook()
{
    return dynamic_cast<ZarnLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}
} // namespace

TEST (EditorLifecycle, WindowsShareOneLookAndFeelAndTheLastToCloseResetsTheDefault)
{
    // Held by pointer so each window can be closed at a chosen point.
    auto first = std::make_unique<EditorRig>();
    auto second = std::make_unique<EditorRig>();
    auto* shared = dynamic_cast<ZarnLookAndFeel*> (&first->editor->getLookAndFeel());
    ASSERT_NE (shared, nullptr);
    EXPECT_EQ (&second->editor->getLookAndFeel(), shared);
    EXPECT_EQ (defaultLook(), shared);
    EXPECT_EQ (&first->editor->resetButton.getLookAndFeel(), shared) << "children draw with it";

    first.reset();
    EXPECT_EQ (&second->editor->getLookAndFeel(), shared);
    EXPECT_EQ (defaultLook(), shared);

    // Once the last window is gone, the default is no longer a ZarnLookAndFeel.
    second.reset();
    EXPECT_EQ (defaultLook(), nullptr);

    EditorRig third;
    auto* fresh = dynamic_cast<ZarnLookAndFeel*> (&third.editor->getLookAndFeel());
    ASSERT_NE (fresh, nullptr);
    // Comparing with a freshly built look shows that the new default has its colours set.
    EXPECT_EQ (fresh->findColour (juce::ResizableWindow::backgroundColourId),
               ZarnLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId))
        << "a new one, coloured";
}

TEST (EditorLifecycle, EveryLabelAndTextFieldDrawsInTheFacesOfTheWindowsLook)
{
    // As in a host: nothing resolved through the window's look before the window opens.
    juce::Typeface::clearTypefaceCache();
    EditorRig rig;
    auto& look = *rig.editor->lookAndFeel;

    int checked = 0;
    // Only labels and text fields are checked; every other component is just descended through.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
    {
        std::optional<juce::Font> font;
        if (auto* label = dynamic_cast<juce::Label*> (&component))
            font = label->getFont();
        else if (auto* field = dynamic_cast<juce::TextEditor*> (&component))
            font = field->getFont();
        // The families the look serves from its embedded faces.
        if (font.has_value() && (font->getTypefaceName() == juce::Font::getDefaultSansSerifFontName() || font->getTypefaceName() == "Mona Sans"))
        {
            ++checked;
            // The font must hold the very typeface the look serves for it, not one resolved
            // elsewhere.
            EXPECT_EQ (font->getTypefacePtr(), look.getTypefaceForFont (*font))
                << typeid (component).name() << " \"" << component.getName() << "\" draws in " << font->getTypefacePtr()->getName();
        }
        for (auto* child : component.getChildren())
            visit (*child);
    };
    visit (*rig.editor);
    // Over twenty fields checked shows the walk reached the settings panel.
    EXPECT_GT (checked, 20) << "the settings panel's rows and fields among them";
}

TEST (EditorLifecycle, TheStoredTapeSizeIsANumberHeldToFitMediumOrLarge)
{
    const struct
    {
        const char* text;
        int size;
    } cases[] = { { "7", 2 }, { "1", 1 }, { "-1", 0 }, { "large", 0 }, { "", 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (KorvalAudioProcessorEditor::tapeSizeFromSetting (c.text), c.size) << c.text;

    // The setting is read when the window is built, so it is stored before each window opens.
    ASSERT_TRUE (zarn::GlobalSettings::set ("tapeSize", 7));
    EditorRig rig;
    EXPECT_EQ (rig.editor->tapeSize, 2);
    EXPECT_TRUE (zarn::GlobalSettings::set ("tapeSize", juce::String ("x")));
    EditorRig other;
    EXPECT_EQ (other.editor->tapeSize, 0);
}

TEST (EditorLifecycle, ClosingTheWindowEndsAWaitingMidiLearn)
{
    EditorRig rig;
    auto& map = rig.processor.getMidiMap();
    const auto target = zarn::findMidiAction ("global.StartAll");
    // A slot of -1 is used for the pick.
    map.setLearnTarget (target, -1);
    ASSERT_TRUE (map.isLearning());
    const auto revision = map.getRevision();

    rig.editor.reset();
    EXPECT_FALSE (map.isLearning());
    EXPECT_EQ (map.getLearnTarget(), -1);
    EXPECT_EQ (map.getLearnIndex(), -1);
    // Closing during a learn bumps the map's revision once.
    EXPECT_EQ (map.getRevision(), revision + 1) << "the MIDI panels see the change";

    // Without a pick, closing changes nothing the panels would see.
    rig.editor = std::make_unique<KorvalAudioProcessorEditor> (rig.processor);
    rig.editor.reset();
    // A window closed without a pick leaves the revision where it was.
    EXPECT_EQ (map.getRevision(), revision + 1);
}

TEST (EditorLifecycle, HeaderButtonsCarryTheirNamesTooltipsAndMidiMarks)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    const struct
    {
        IconButton& button;
        const char* name;
        Icon icon;
        const char* tooltip;
        const char* action;
    } buttons[] = {
        { editor.settingsButton, "Settings", Icon::settings, "Settings", nullptr },
        { editor.startAllButton, "Start all", Icon::startAll, "Start all tapes (Enable: Free-run when stopped)", "global.StartAll" },
        { editor.playStopButton, "Play/Stop", Icon::play, "", "global.PlayStop" },
        { editor.resetButton, "Reset", Icon::reset, "Reset: clear every loop and unset the tempo", "global.Init" },
        { editor.addLoopButton, "Add loop", Icon::add, "Add a tape", nullptr },
        { editor.midiButton, "MIDI", Icon::midi, "MIDI learn", nullptr },
    };
    for (const auto& b : buttons)
    {
        EXPECT_EQ (b.button.getName(), b.name);
        EXPECT_EQ (b.button.icon, (int) b.icon) << b.name;
        EXPECT_EQ (b.button.getTooltip(), b.tooltip) << b.name;
        const auto mark = MidiTargetMarks::read (b.button);
        // Buttons without an action carry no MIDI mark. Those with one mark it with slot -1.
        EXPECT_EQ (mark.marked, b.action != nullptr) << b.name;
        if (b.action != nullptr)
        {
            EXPECT_EQ (mark.target, zarn::findMidiAction (b.action)) << b.name;
            EXPECT_EQ (mark.slot, -1) << b.name;
        }
        // The window need not be on screen, so a visible button counts as well as a showing one.
        EXPECT_TRUE (b.button.isShowing() || b.button.isVisible()) << b.name;
    }
    EXPECT_EQ (editor.phaseLabel.getText(), "PHASE");

    EXPECT_TRUE (editor.settingsButton.isEnabled());
    EXPECT_TRUE (editor.midiButton.isEnabled());
    EXPECT_TRUE (editor.resetButton.isEnabled());
}

TEST (EditorLifecycle, AVisibleClickAwayLayerTakesEveryClickAbove)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    // Hit-testing finds nothing inside a hidden component, so the window is made visible first.
    editor.setVisible (true);
    const auto onReset = editor.resetButton.getBounds().getCentre();
    EXPECT_EQ (editor.getComponentAt (onReset), &editor.resetButton);

    editor.resetClicked();
    ASSERT_NE (editor.dialog, nullptr);
    // Reset opens a dialog, and its layer now covers the button.
    EXPECT_EQ (editor.getComponentAt (onReset), &editor.dialogScrim) << "the layer, not the button under it";
}

//==============================================================================
namespace
{
/** The components under the window, itself included, that would take the keyboard focus and
    are not allowed to: only the window, text fields, editable labels and the panels whose keys
    answer them (dialog, About, the tour's card) may. */
std::vector<std::string> wantingTheKeyboardWithoutReason (juce::Component& window)
{
    std::vector<std::string> offenders;
    const std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        const auto* label = dynamic_cast<juce::Label*> (&c);
        // Editable labels take keys for editing. Labels that cannot be edited must not take them.
        const auto allowed = &c == &window || dynamic_cast<juce::TextEditor*> (&c) != nullptr || (label != nullptr && label->isEditable())
                             || dynamic_cast<ConfirmPanel*> (&c) != nullptr || dynamic_cast<AboutPanel*> (&c) != nullptr
                             || dynamic_cast<Tour::Card*> (&c) != nullptr;
        if (c.getWantsKeyboardFocus() && ! allowed)
            offenders.push_back (c.getName().isNotEmpty() ? c.getName().toStdString() : typeid (c).name());
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (window);
    return offenders;
}
} // namespace

TEST (EditorKeyboard, OnlyTheWindowTextFieldsAndThePanelsThatAnswerKeysWantTheKeyboard)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    // Rows of the projects page and its lists, which come and go with the groups and bindings.
    rig.processor.getModel().groups.add();
    MidiMap::Binding binding;
    binding.target = 0;
    binding.number = 1;
    rig.processor.getMidiMap().setBinding (binding);
    rig.tick (zarn::platform::nowMs());
    EXPECT_TRUE (editor.getWantsKeyboardFocus()) << "a click on no text field leaves the keyboard to the window";

    // Every panel and dialog there can be, in turn.
    editor.setSettingsOpen (true);
    for (const auto tab : { SettingsPanel::settingsTabIndex, SettingsPanel::connectionsTabIndex, SettingsPanel::projectsTabIndex })
    {
        editor.settingsPanel.showTab (tab);
        rig.tick (zarn::platform::nowMs());
        EXPECT_EQ (wantingTheKeyboardWithoutReason (editor), std::vector<std::string> {}) << "settings tab " << tab;
    }
    for (const auto page : { ProjectsPage::groupsPage, ProjectsPage::groupEditorPage, ProjectsPage::mappingsPage, ProjectsPage::openProjectPage })
    {
        editor.settingsPanel.projectsPage.showPage (page);
        rig.tick (zarn::platform::nowMs());
        EXPECT_EQ (wantingTheKeyboardWithoutReason (editor), std::vector<std::string> {}) << "projects page " << page;
    }

    editor.openOscDirectory();
    editor.openFeedbackTapePicker (0);
    editor.setMidiOpen (true);
    editor.showAbout();
    editor.resetClicked();
    rig.tick (zarn::platform::nowMs());
    // Each of these opens on top of the others, and one check covers them all.
    EXPECT_EQ (wantingTheKeyboardWithoutReason (editor), std::vector<std::string> {}) << "the OSC reference, a picker, MIDI, About, a dialog";

    editor.openLoopPanel (0);
    rig.tick (zarn::platform::nowMs());
    EXPECT_EQ (wantingTheKeyboardWithoutReason (editor), std::vector<std::string> {}) << "a tape panel";

    // Started directly; having the tour marked as done only stops a new window from offering it.
    editor.startTour();
    ASSERT_NE (editor.tour, nullptr);
    EXPECT_EQ (wantingTheKeyboardWithoutReason (editor), std::vector<std::string> {}) << "the tour";
}
