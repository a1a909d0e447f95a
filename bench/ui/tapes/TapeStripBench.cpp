#include "plugin/KorvalAudioProcessor.h"
#include "ui/FramePaint.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/tapes/LoopStrip.h"

#include <benchmark/benchmark.h>

// The tape strip in the 1200 × 760 window (1176 × 668) with four looping faces whose reels turn:
// what one 33 ms frame of the window costs it, the tick's poll (every face's refresh), the frame
// callback's easing and the paint of the whole strip at pixel densities 1 and 2. The faces stand
// at their cells, as they do between drags. "frame_share" is a frame's time as a share of 33 ms.

namespace
{
using uibench::reportFrameShare;
constexpr double frameMs = 33.0;

/** Four looping tapes on a running clock, over a processor that runs no audio; each frame
    moves the engine's play offsets, so every face's reels turn and it repaints. */
struct TurningStrip
{
    TurningStrip()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        auto& model = processor.getModel();
        model.presentMask.store (0xf);
        for (int t = 0; t < numTapes; ++t)
        {
            auto& tape = processor.getTapes()[(std::size_t) t];
            tape.controls.present.store (true);
            tape.audio.state.store (TapeState::loop);
            tape.controls.lengthBeats.store (8.0);
            model.tapeSettings[(std::size_t) t].colour = 3 * t;
            model.grid.cell (0, t) = t;
        }
        ++model.grid.changeCount;
        processor.getTransport().state.playing.store (true);
        processor.getTransport().state.hostPlaying.store (true);

        strip = std::make_unique<LoopStrip> (processor, FaceEnvironment { [this]
                                                                          { return nowMs; },
                                                                          [] (int, std::function<void()>) {},
                                                                          []
                                                                          { return false; } });
        strip->setBounds (0, 0, 1176, 668);
        frame();
    }

    ~TurningStrip()
    {
        strip.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** The tick's poll and the display frame's easing, a frame later. */
    void frame()
    {
        nowMs += frameMs;
        offset += 0.01;
        for (auto& tape : processor.getTapes())
            tape.audio.playOffset.store (offset);
        strip->refresh();
        strip->animate (nowMs);
    }

    ZarnLookAndFeel look;
    KorvalAudioProcessor processor;
    std::unique_ptr<LoopStrip> strip;
    double nowMs = 1000.0;
    double offset = 0.0;
};

void tapeStripPoll (benchmark::State& state)
{
    TurningStrip turning;
    for (auto _ : state)
        turning.frame();
    reportFrameShare (state);
}
BENCHMARK (tapeStripPoll)->Unit (benchmark::kMicrosecond);

// The reel pictures of the four colours are made by the paint before the clock starts.
void tapeStripFrame (benchmark::State& state)
{
    TurningStrip turning;
    uibench::timeStepAndPaint (state, *turning.strip, [&turning]
                               { turning.frame(); });
}
BENCHMARK (tapeStripFrame)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
} // namespace
