// The settings panel in the gallery, open in the window at 1200 × 800: its two tabs, the groups
// list empty and full, and a group's editor with and without its threshold slider.

#include "plugin/KorvalAudioProcessor.h"
#include "ui/Gallery.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

namespace
{
void settingsPanel (Gallery& gallery)
{
    {
        KorvalAudioProcessor processor;
        KorvalAudioProcessorEditor editor (processor);
        editor.closeDialog(); // the tour prompt a new user sees first
        editor.setSize (1200, 800);
        editor.setSettingsOpen (true);
        auto& panel = editor.settingsPanel;
        auto& page = panel.projectsPage;
        const auto shoot = [&] (const char* state)
        {
            panel.refreshStatus();
            gallery.shoot (juce::String ("settings-panel-") + state, panel);
        };

        shoot ("projects");
        panel.settingsTab.setToggleState (true, juce::sendNotificationSync);
        shoot ("settings");

        panel.projectsTab.setToggleState (true, juce::sendNotificationSync);
        page.groupsRow.onClick();
        shoot ("groups-empty");

        auto& groups = processor.getModel().groups;
        for (int i = 0; i < 12; ++i)
            static_cast<void> (groups.add());
        shoot ("groups-12");

        page.groupRows.front()->onClick();
        shoot ("group-editor");
        // The override starts from the global threshold: one above "off" shows the slider's line.
        auto* threshold = processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("loopThresholdDb"));
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (-24.0f));
        page.overrideToggle.setToggleState (true, juce::sendNotificationSync);
        shoot ("group-editor-slider");

        editor.setSettingsOpen (false);
    }
    // The window leaves no look and feel installed when it closes: the gallery's goes back.
    juce::LookAndFeel::setDefaultLookAndFeel (&gallery.look);
    juce::Typeface::clearTypefaceCache();
}

const GalleryScene settingsPanelScene { "settingsPanel", settingsPanel };
} // namespace
