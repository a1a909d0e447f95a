#include "plugin/KorvalAudioProcessor.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/panels/SettingsPanel.h"

#include <benchmark/benchmark.h>

#include <memory>

// The settings panel's share of the window's 33 ms frame. The window refreshes the panel on every
// tick, shown or hidden, so that its rows follow the host and the engine; a refresh rebuilds the
// current page only when what it shows changed. "frame_share" is a step's time as a share of the
// 33 ms frame.

namespace
{
constexpr double framePeriodSeconds = 0.033;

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

void reportFrameShare (benchmark::State& state)
{
    state.counters["frame_share"] = benchmark::Counter (framePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** A refresh with nothing changed: hidden (0), or shown on the Projects (1) or the Settings tab (2). */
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
} // namespace

BENCHMARK (BM_SettingsRefresh)->ArgName ("tab")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GroupEditorRebuild)->Unit (benchmark::kMicrosecond);
