#include "plugin/KorvalAudioProcessor.h"
#include "support/LoopbackConnection.h"
#include "ui/FramePaint.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/panels/SettingsPanel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// The settings panel's share of the window's 33 ms frame. The window refreshes the panel on every
// tick, shown or hidden, so that its rows follow the host and the engine; a refresh rebuilds the
// current page only when what it shows changed. "frame_share" is a step's time as a share of the
// 33 ms frame.

namespace
{
using uibench::reportFrameShare;

/** The panel at its place in a 1200 × 800 window, over a prepared processor with four tapes and
    four groups, with the window's look installed. */
struct Panel
{
    Panel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::Typeface::clearTypefaceCache();
        processor.prepareToPlay (48000.0, 512);
        auto& model = processor.getModel();
        model.presentMask.store (0b1111);
        for (int tape = 0; tape < 4; ++tape)
            model.grid.cells[(std::size_t) tape] = tape;
        for (int group = 0; group < 4; ++group)
            static_cast<void> (model.groups.add());
        model.groups.setTapes (0, 0b0101);
        model.groups.setTapes (1, 0b1010);
        panel = std::make_unique<SettingsPanel> (processor);
        panel->setBounds (-28, 34, 480, 660);
        panel->refreshStatus();
    }

    ~Panel()
    {
        panel.reset();
        processor.releaseResources();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    ZarnLookAndFeel look;
    KorvalAudioProcessor processor;
    std::unique_ptr<SettingsPanel> panel;
};

/** A refresh with nothing changed: hidden (0), or shown on the Projects (1), the Settings (2) or
    the Connections tab (3). */
void BM_SettingsRefresh (benchmark::State& state)
{
    Panel rig;
    const auto shownTab = (int) state.range (0) - 1;
    rig.panel->setVisible (shownTab >= 0);
    if (shownTab >= 0)
        rig.panel->showTab (shownTab);
    rig.panel->refreshStatus();
    for (auto _ : state)
        rig.panel->refreshStatus();
    reportFrameShare (state);
}

/** A refresh that finds the edited group's name changed, so the group's editor is built again. */
void BM_GroupEditorRebuild (benchmark::State& state)
{
    Panel rig;
    rig.panel->setVisible (true);
    auto& page = rig.panel->projectsPage;
    page.showPage (ProjectsPage::groupsPage);
    page.groupRows.front()->onClick();
    auto& groups = rig.processor.getModel().groups;
    bool flip = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        static_cast<void> (groups.rename (0, (flip = ! flip) ? "Drums" : "Keys"));
        state.ResumeTiming();
        rig.panel->refreshStatus();
    }
    if (page.getCurrentPage() != ProjectsPage::groupEditorPage || page.groupNameField.getText() != (flip ? "Drums" : "Keys"))
        state.SkipWithError ("the refresh did not rebuild the group's editor");
    reportFrameShare (state);
}

/** The Connections tab's steps of a refresh, with the server off (0) or listening on the loopback
    with two clients, one of them a device waiting for approval, and three approved devices (1). */
void BM_ConnectionsRefresh (benchmark::State& state)
{
    Panel rig;
    auto& server = rig.processor.getOscServer();
    std::vector<std::unique_ptr<LoopbackConnection>> clients;
    if (state.range (0) == 1)
    {
        auto config = server.getConfig();
        config.enabled = true;
        config.port = 0; // the system's pick: no clash with anything else listening
        server.applyConfig (config);
        server.setApprovedDevices ({ "10.0.0.7", "10.0.0.8", "10.0.0.9" });
        for (int i = 0; i < 400 && server.listeningPort() == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        for (const auto* from : { "127.0.0.1", "127.0.0.2" })
            clients.push_back (std::make_unique<LoopbackConnection> (server.listeningPort(), from));
        for (int i = 0; i < 400 && server.liveClientCount() < 2; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            server.tick();
        }
        if (server.liveClientCount() != 2)
            state.SkipWithError ("the clients did not connect");
    }
    rig.panel->showTab (SettingsPanel::connectionsTabIndex);
    rig.panel->refreshConnections();
    for (auto _ : state)
        rig.panel->refreshConnections();
    if (state.range (0) == 1 && rig.panel->oscStatus.getText() != "2 clients (1 waiting)")
        state.SkipWithError (("the status line did not follow the server: " + rig.panel->oscStatus.getText()).toRawUTF8());
    server.stop();
    reportFrameShare (state);
}
} // namespace

BENCHMARK (BM_SettingsRefresh)->ArgName ("tab")->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ConnectionsRefresh)->ArgName ("serving")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GroupEditorRebuild)->Unit (benchmark::kMicrosecond);
