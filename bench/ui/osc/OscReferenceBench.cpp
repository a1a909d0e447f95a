#include "plugin/KorvalAudioProcessor.h"
#include "remote/OscServer.h"
#include "ui/FramePaint.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/osc/OscDirectoryPanel.h"
#include "ui/shell/HeaderActions.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

// The OSC reference's share of the window's 33 ms frame: while it is open its own timer calls
// refresh on every tick (the status line, the target choices, the alias rows, the send-back
// controls). "frame_share" is a step's time as a share of the 33 ms frame.

namespace
{
using uibench::reportFrameShare;

/** The panel at its default size over a processor with four tapes, two groups, aliases and
    send-back settings. */
struct Reference
{
    Reference()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::Typeface::clearTypefaceCache();
        for (int i = 0; i < 3; ++i)
            addLowestFreeTape (processor.getModel(), processor.getTapes());
        auto config = processor.getOscServer().getConfig();
        config.aliases = { "Drums", "Bass", "", "Keys" };
        config.feedback["/Clear/<n>"] = { false, 0b1010, 0b1 };
        processor.getOscServer().applyConfig (config);
        processor.getModel().groups.add();
        processor.getModel().groups.add();
        panel = std::make_unique<OscDirectoryPanel> (processor);
        panel->setSize (860, 754);
    }

    ~Reference()
    {
        panel.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void show (const char* pattern)
    {
        const auto& table = zarn::oscAddressTable();
        for (int i = 0; i < (int) table.size(); ++i)
            if (std::strcmp (table[(std::size_t) i].pattern, pattern) == 0)
                panel->showMessage (i);
    }

    ZarnLookAndFeel look;
    KorvalAudioProcessor processor;
    std::unique_ptr<OscDirectoryPanel> panel;
};
} // namespace

// Nothing changed since the last tick: texts compared, nothing rebuilt, nothing repainted.
static void oscReferenceRefreshIdle (benchmark::State& state)
{
    Reference reference;
    reference.show ("/Clear/<n>");
    reference.panel->refresh();
    for (auto _ : state)
        reference.panel->refresh();
    reportFrameShare (state, "detail of /Clear/<n>, four tapes, two groups");
}
BENCHMARK (oscReferenceRefreshIdle)->Unit (benchmark::kMicrosecond);

// The alias page shown instead.
static void oscReferenceRefreshIdleAliases (benchmark::State& state)
{
    Reference reference;
    reference.panel->showMessage (-1);
    reference.panel->refresh();
    for (auto _ : state)
        reference.panel->refresh();
    reportFrameShare (state, "alias page, four rows");
}
BENCHMARK (oscReferenceRefreshIdleAliases)->Unit (benchmark::kMicrosecond);

// A tape renamed between ticks: the alias rows and the target choices are built again.
static void oscReferenceRefreshAfterRename (benchmark::State& state)
{
    Reference reference;
    reference.show ("/Clear/<n>");
    int n = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        reference.processor.getModel().userTapeNames[0] = "Tape " + juce::String (++n % 2 == 0 ? "A" : "B");
        state.ResumeTiming();
        reference.panel->refresh();
    }
    reportFrameShare (state, "rows and choices rebuilt after a rename");
}
BENCHMARK (oscReferenceRefreshAfterRename)->Unit (benchmark::kMicrosecond);
