// The settings panel in the gallery, open in the window at 1200 × 800: its three tabs, the groups
// list empty and full, a group's editor with and without its threshold slider, the MIDI mapping
// list empty, with rows and with its search field, and the OSC server's tab off, with its port
// held by another program and listening.

#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "ui/Gallery.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <thread>

namespace
{
/** Waits a few seconds at most for the server to reach a state. */
bool waitForServer (OscServer& server, OscServerStatus wanted)
{
    for (int i = 0; i < 400 && server.status() != wanted; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return server.status() == wanted;
}

/** The OSC server switched on while another program holds its port, then once it has let go. */
template <typename Shoot>
void connectionsServing (KorvalAudioProcessor& processor, SettingsPanel& panel, const Shoot& shoot)
{
    auto& server = processor.getOscServer();
    {
        juce::StreamingSocket holder; // when the port is taken already, it is in use all the same
        static_cast<void> (holder.createListener (OscConfig::defaultPort, "127.0.0.1"));
        panel.oscToggle.setToggleState (true, juce::sendNotificationSync);
        static_cast<void> (waitForServer (server, OscServerStatus::portUnavailable));
        // The switch slides from the paint that first sees it on: painted once, then left to settle.
        panel.refreshStatus();
        static_cast<void> (panel.createComponentSnapshot (panel.getLocalBounds()));
        std::this_thread::sleep_for (std::chrono::milliseconds (400));
        shoot ("connections-port-in-use");
    }
    static_cast<void> (waitForServer (server, OscServerStatus::listening));
    shoot ("connections-listening");
    server.stop();
}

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

        // The MIDI mappings: none, a few, and enough for the search field.
        page.showPage (ProjectsPage::mappingsPage);
        shoot ("mappings-empty");
        auto& map = processor.getMidiMap();
        const auto bind = [&] (const char* action, int index, int number)
        { map.setBinding ({ zarn::findMidiAction (action), index, MidiMap::MessageType::controller, 1, number, 1.0f, 127.0f }); };
        bind ("global.PlayStop", -1, 20);
        bind ("loop.Arm", 0, 21);
        bind ("loop.Clear", 1, 22);
        page.rebuildRows();
        shoot ("mappings");
        for (int index = 2; index < 15; ++index)
            bind ("loop.Arm", index, 30 + index);
        page.rebuildRows();
        shoot ("mappings-search");

        panel.connectionsTab.setToggleState (true, juce::sendNotificationSync);
        shoot ("connections-off");
        connectionsServing (processor, panel, shoot);

        editor.setSettingsOpen (false);
    }
    // The window leaves no look and feel installed when it closes: the gallery's goes back.
    juce::LookAndFeel::setDefaultLookAndFeel (&gallery.look);
    juce::Typeface::clearTypefaceCache();
}

const GalleryScene settingsPanelScene { "settingsPanel", settingsPanel };
} // namespace
