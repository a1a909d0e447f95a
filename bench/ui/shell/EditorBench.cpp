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
//   cached, and when a new window size must render its background first;
// - a frame while four tapes turn: the tick, then a paint of only what it invalidated.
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

/** Collects what the window's views invalidate, in the window's coordinates, as the display's
    peer would before it paints a frame. */
class DirtyRegion final : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return false; }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        region.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::RectangleList<int> region;
};

/** Four looping tapes whose reels turn, staged over a processor that runs no audio. */
void turnFourTapes (KorvalAudioProcessor& processor, double offset)
{
    for (int tape = 0; tape < 4; ++tape)
    {
        auto& record = processor.getTapes()[(std::size_t) tape];
        record.controls.present.store (true);
        record.controls.lengthBeats.store (8.0);
        record.audio.state.store (TapeState::loop);
        record.audio.playOffset.store (offset);
    }
    processor.getTransport().state.playing.store (true);
    processor.getTransport().state.hostPlaying.store (true);
}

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
// One frame of the window while four tapes turn, as the display draws it: the tick's poll, then
// a paint of only what the tick invalidated (the display's copy to the screen is not counted).
void BM_EditorTurningFrame (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    Rig rig;
    auto& dirty = *new DirtyRegion();
    rig.editor->setCachedComponentImage (&dirty); // the editor owns it from here
    rig.editor->setVisible (true);                // a hidden window passes no repaint on
    auto frame = uibench::frameFor (*rig.editor, density);
    auto now = zarn::platform::nowMs();
    double offset = 0.0;
    const auto step = [&]
    {
        now += 33.0;
        offset += 0.05;
        turnFourTapes (rig.processor, offset);
        dirty.region.clear();
        rig.editor->tick (now);
        // As the display's peer does: the invalidated area in pixels first, then the density.
        auto pixels = dirty.region;
        pixels.transformAll (juce::AffineTransform::scale (density));
        juce::Graphics g (frame);
        g.reduceClipRegion (pixels);
        g.addTransform (juce::AffineTransform::scale (density));
        rig.editor->paintEntireComponent (g, false);
    };
    for (int i = 0; i < 200; ++i) // every angle of the turning reels drawn once
        step();
    for (auto _ : state)
        step();
    reportFrameShare (state);
}
} // namespace

BENCHMARK (BM_BackgroundRender)->ArgName ("density")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorTurningFrame)->ArgName ("density")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorPaint)->ArgNames ({ "density", "newSize" })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 1, 1 })->Args ({ 2, 1 })->Unit (benchmark::kMillisecond);
