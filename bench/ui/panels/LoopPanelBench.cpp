#include "ui/FramePaint.h"
#include "ui/panels/PanelRig.h"

#include <benchmark/benchmark.h>

#include <memory>

// An open tape settings panel polls the looper every 33 ms: its name, waveform, selectors, action
// rows and phase. How much of that frame does one refresh take when nothing changes, and while
// the tape's loop plays under its waveform? A real processor at 48 kHz, 120 BPM, buffer 192 s,
// tape 2 standing first on the grid; the audio between refreshes is not timed. "frame_share" is
// a refresh's time as a share of the 33 ms frame.

namespace
{
using uibench::reportFrameShare;
constexpr int blocksPerFrame = 3; // 3 × 512 samples at 48 kHz, about a frame

/** The panel of tape 2 over the rig, with the window's look, refreshed once as it opens. */
struct OpenPanel
{
    OpenPanel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::Typeface::clearTypefaceCache();
        rig = std::make_unique<paneltest::PanelRig>();
    }

    ~OpenPanel()
    {
        rig.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    LoopPanel& panel() { return *rig->panel; }

    ZarnLookAndFeel look;
    std::unique_ptr<paneltest::PanelRig> rig;
};
} // namespace

// The host stopped and nothing changing: every control is compared and left alone.
static void loopPanelRefreshIdle (benchmark::State& state)
{
    OpenPanel open;
    open.rig->host.playing = false;
    open.rig->runBlocks (blocksPerFrame);
    open.panel().refresh();
    for (auto _ : state)
        open.panel().refresh();
    reportFrameShare (state);
    state.SetLabel ("nothing changes");
}
BENCHMARK (loopPanelRefreshIdle)->Unit (benchmark::kMicrosecond);

// Every tape loops four beats and the host plays on: each refresh the waveform reads where the
// play head went.
static void loopPanelRefreshPlaying (benchmark::State& state)
{
    OpenPanel open;
    open.rig->recordLoops();
    open.panel().refresh();
    for (auto _ : state)
    {
        state.PauseTiming();
        open.rig->runBlocks (blocksPerFrame);
        state.ResumeTiming();
        open.panel().refresh();
    }
    reportFrameShare (state);
    state.SetLabel ("4-beat loop playing");
}
BENCHMARK (loopPanelRefreshPlaying)->Unit (benchmark::kMicrosecond);
