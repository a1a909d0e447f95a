#include "plugin/KorvalAudioProcessor.h"
#include "ui/FramePaint.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/Palette.h"
#include "ui/look/ZarnLookAndFeel.h"
#include "ui/tapes/LoopTape.h"
#include "ui/tapes/ReelTint.h"

#include <benchmark/benchmark.h>

// A looping tape face costs the window's message thread a poll and a paint on every 33 ms
// tick, for up to four faces. How much of the frame is one face's refresh, and one face's
// paint at pixel densities 1 and 2 while its reels turn? The first paint of a tape colour also
// tints the reel picture once for the process: measured on its own. "frame_share" is a step's
// time as a share of the 33 ms frame.

namespace
{
using uibench::reportFrameShare;

/** A face of a looping tape whose clock runs, over a processor that runs no audio: each step
    moves the engine's play offset, so the reels turn and the face repaints. */
struct TurningFace
{
    TurningFace()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        auto& tape = processor.getTapes()[0];
        tape.controls.present.store (true);
        tape.audio.state.store (TapeState::loop);
        tape.controls.lengthBeats.store (8.0);
        processor.getTransport().state.playing.store (true);
        processor.getTransport().state.hostPlaying.store (true);
        face = std::make_unique<LoopTape> (processor, 0);
        face->setBounds (0, 0, LoopTape::faceWidth, LoopTape::faceHeight);
        face->refresh();
    }

    ~TurningFace()
    {
        face.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void step()
    {
        offset += 0.01;
        processor.getTapes()[0].audio.playOffset.store (offset);
        face->refresh();
    }

    ZarnLookAndFeel look;
    KorvalAudioProcessor processor;
    std::unique_ptr<LoopTape> face;
    double offset = 0.0;
};

void tapeFaceRefresh (benchmark::State& state)
{
    TurningFace turning;
    for (auto _ : state)
        turning.step();
    reportFrameShare (state);
}
BENCHMARK (tapeFaceRefresh)->Unit (benchmark::kMicrosecond);

// The reel picture and the shadow are made by the paint before the clock starts.
void tapeFacePaint (benchmark::State& state)
{
    TurningFace turning;
    uibench::timeStepAndPaint (state, *turning.face, [&turning]
                               { turning.step(); });
}
BENCHMARK (tapeFacePaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

void tapeReelFirstTint (benchmark::State& state)
{
    const auto reel = embeddedTapeReel();
    const juce::Colour colour (tapePalette[7]);
    for (auto _ : state)
        benchmark::DoNotOptimize (tintReel (reel, colour));
    reportFrameShare (state);
}
BENCHMARK (tapeReelFirstTint)->Unit (benchmark::kMillisecond);
} // namespace
