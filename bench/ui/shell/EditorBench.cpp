#include "platform/Platform.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/FramePaint.h"
#include "ui/shell/EditorBackground.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <memory>

// The window shares the host's message thread. Two of its costs, against the 33 ms frame:
// - one tick of its poll with four tapes and nothing changing, which runs 30 times a second;
// - a full paint of the window at 1200 × 760, at pixel densities 1 and 2, with the background
//   cached, and when a new window size must render its background first.
// "frame_share" is the step's time as a share of the 33 ms frame.

namespace
{
using uibench::reportFrameShare;

/** A prepared processor with four tapes on the grid, and its window. */
struct Rig
{
    Rig()
    {
        processor.prepareToPlay (48000.0, 512);
        auto& model = processor.getModel();
        model.presentMask.store (0b1111);
        for (int tape = 0; tape < 4; ++tape)
            model.grid.cells[(std::size_t) tape] = tape;
        editor = std::make_unique<KorvalAudioProcessorEditor> (processor);
        editor->closeDialog(); // the tour prompt of a new user
    }

    ~Rig()
    {
        editor.reset();
        processor.releaseResources();
    }

    KorvalAudioProcessor processor;
    std::unique_ptr<KorvalAudioProcessorEditor> editor;
};

void BM_BackgroundRender (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (BackgroundCache::render (1200, 760, density));
    reportFrameShare (state);
}

void BM_EditorIdleTick (benchmark::State& state)
{
    Rig rig;
    auto now = zarn::platform::nowMs();
    rig.editor->tick (now);
    for (auto _ : state)
    {
        now += 33.0;
        rig.editor->tick (now);
    }
    reportFrameShare (state);
}

void BM_EditorPaint (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    const bool newSize = state.range (1) != 0;
    Rig rig;
    auto frame = uibench::frameFor (*rig.editor, density);
    uibench::paintFrame (frame, *rig.editor, density); // the background cached, the fonts loaded
    for (auto _ : state)
    {
        if (newSize)
        {
            state.PauseTiming();
            BackgroundCache::shared().clear();
            state.ResumeTiming();
        }
        uibench::paintFrame (frame, *rig.editor, density);
    }
    reportFrameShare (state);
}
} // namespace

BENCHMARK (BM_BackgroundRender)->ArgName ("density")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorPaint)->ArgNames ({ "density", "newSize" })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 1, 1 })->Args ({ 2, 1 })->Unit (benchmark::kMillisecond);
