#include "plugin/KorvalAudioProcessor.h"
#include "plugin/PlayingHost.h"
#include "ui/FramePaint.h"
#include "ui/header/PhaseOffsetControl.h"
#include "ui/header/TempoCycleDisplay.h"
#include "ui/look/ZarnLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

// The header's share of the window's 33 ms frame: the editor's timer calls both views' refresh on
// every tick, and the tempo readout repaints on each beat. "frame_share" is a step's time as a
// share of the 33 ms frame.

namespace
{
using uibench::reportFrameShare;
constexpr int blockSize = 512;

/** The header's two views over a prepared processor, with the window's look installed. */
struct Header
{
    Header()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::Typeface::clearTypefaceCache();
        processor.setPlayHead (&host);
        processor.prepareToPlay (PlayingHost::sampleRate, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
        display = std::make_unique<TempoCycleDisplay> (processor);
        display->setSize (292, 54);
        const auto bar = [this]
        { return std::max (processor.getMeter().beatsPerBar.load(), 0.25); };
        phase = std::make_unique<PhaseOffsetControl> (
            PhaseOffsetControl::Hooks { [bar]
                                        { return bar() * 0.5; },
                                        [this, bar]
                                        { return bar() * (phaseParameter() - 0.5); },
                                        [this, bar] (double beats)
                                        { static_cast<void> (setGlobalParameterByAlias (processor.getActionRouter(), "Phase_Offset",
                                                                                        (float) (beats / bar() + 0.5))); },
                                        [this]
                                        { processor.getActionRouter().applyGlobalCommand ({ GlobalCommand::Kind::resetPhase, 0.0f, 0.0f }); },
                                        [this]
                                        { return processor.getBlockClock().tempo.load(); } },
            "Global phase offset");
        phase->setSize (180, 28);
        playAt (0.0);
        tick();
    }

    ~Header()
    {
        phase.reset();
        display.reset();
        processor.releaseResources();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    double phaseParameter()
    {
        auto* parameter = processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("phaseOffset"));
        return (double) parameter->convertFrom0to1 (parameter->getValue());
    }

    /** One block of the host at a beat. */
    void playAt (double beat)
    {
        host.timeInSamples = (std::int64_t) (beat * PlayingHost::samplesPerBeat);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** What the window's timer does for the header. */
    void tick()
    {
        display->refresh();
        phase->refresh();
    }

    ZarnLookAndFeel look;
    PlayingHost host;
    KorvalAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    std::unique_ptr<TempoCycleDisplay> display;
    std::unique_ptr<PhaseOffsetControl> phase;
};
} // namespace

// Nothing changed: the tick reads the processor and repaints nothing.
static void headerTickIdle (benchmark::State& state)
{
    Header header;
    for (auto _ : state)
        header.tick();
    reportFrameShare (state, "tempo display and phase control, nothing changed");
}
BENCHMARK (headerTickIdle);

// The beat moved on since the last tick: the display takes the new values and asks for a repaint
// (the paint itself is measured below). The block that moves the beat is not timed.
static void headerTickOnBeatChange (benchmark::State& state)
{
    Header header;
    int beat = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        header.playAt ((double) (++beat % 4) + 0.5);
        state.ResumeTiming();
        header.tick();
    }
    reportFrameShare (state, "tempo display and phase control, a new beat");
}
BENCHMARK (headerTickOnBeatChange);

// The repaint that follows a change: the whole display with its buttons, at pixel density 1 or 2.
static void tempoDisplayPaint (benchmark::State& state)
{
    const auto density = (float) state.range (0);
    Header header;
    auto frame = uibench::frameFor (*header.display, density);
    for (auto _ : state)
        uibench::paintFrame (frame, *header.display, density);
    reportFrameShare (state, "292 x 54 at density " + std::to_string ((int) density));
}
BENCHMARK (tempoDisplayPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
