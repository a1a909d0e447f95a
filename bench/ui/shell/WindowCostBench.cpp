#include "plugin/RealTimeRun.h"
#include "ui/XErrorTolerance.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// What the window costs the host's message thread while loops play, as a musician keeps it open
// for a whole set: the real editor at 1200 × 760 on the display, over a real processor played in
// real time at 48 kHz (noise input, a host at 120 BPM that plays) from an audio thread of its own,
// with loops recorded on one or four tapes through the processor. "message %" is the message
// thread's share of one core, from its own CPU clock over the measured seconds, and "message
// wakes/s" how often it went to sleep and was woken; "frames/s" is how often the window drew
// something. The editor closed is the floor: the processor's own timers.
//
// Needs an X display at least 2400 × 1520 (density 2 doubles the window):
//   xvfb-run -a -s "-screen 0 2560x1600x24" build/bench/zarn_bench --benchmark_filter=windowCost
// ZARN_BENCH_SECONDS sets the measured seconds (10 by default; 2 for a quick look).
namespace
{
using namespace realtime;

constexpr int blockSize = 512;
constexpr double defaultSeconds = 10.0;
constexpr double warmUpSeconds = 2.0; // the panels' opening animations and first paints
constexpr std::uint32_t oneTape = 0x1u;
constexpr std::uint32_t fourTapes = 0xfu;

enum class WindowCase
{
    closed,
    openNothingRecorded,
    oneLooping,
    fourLooping,
    settingsOverFour,
    tapePanelAndMidiLearnOverFour
};

const char* nameOf (WindowCase which)
{
    switch (which)
    {
        case WindowCase::closed:
            return "editor closed";
        case WindowCase::openNothingRecorded:
            return "editor open, nothing recorded";
        case WindowCase::oneLooping:
            return "1 tape looping";
        case WindowCase::fourLooping:
            return "4 tapes looping";
        case WindowCase::settingsOverFour:
            return "settings panel over 4 looping tapes";
        case WindowCase::tapePanelAndMidiLearnOverFour:
            return "tape panel and MIDI learn over 4 looping tapes";
    }
    return "";
}

RunLength runLength()
{
    const auto* text = std::getenv ("ZARN_BENCH_SECONDS");
    const auto seconds = text != nullptr ? std::atof (text) : 0.0;
    return { warmUpSeconds, seconds > 0.0 ? seconds : defaultSeconds };
}

/** A transparent layer over the whole window that counts the window's paints: the framework
    paints it whatever part of the window is drawn, outside what a glass panel's opaque middle
    hides. A glass panel captures it with what lies behind: those paints, drawn smaller than on
    screen, are not frames. */
class FrameCounter final : public juce::Component
{
public:
    FrameCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override
    {
        if (g.getInternalContext().getPhysicalPixelScaleFactor() >= 1.0f)
            ++frames;
    }

    int frames = 0;
};

/** The tapes of the mask on the first cells of the grid, in index order. */
void placeTapes (KorvalAudioProcessor& processor, std::uint32_t mask)
{
    auto& model = processor.getModel();
    model.presentMask.store (mask);
    int cell = 0;
    for (int tape = 0; tape < numTapes; ++tape)
        if ((mask & (1u << tape)) != 0)
            model.grid.cells[(std::size_t) cell++] = tape;
    ++model.grid.changeCount;
}

/** The loops play on as recorded: full feedback, no new input. */
void playWithoutOverdub (KorvalAudioProcessor& processor)
{
    for (auto& tape : processor.getTapes())
    {
        tape.controls.feedback.store (1.0f);
        tape.controls.outputVolume.store (1.0f);
        tape.controls.inputVolume.store (0.0f);
    }
}

void openPanels (KorvalAudioProcessorEditor& editor, WindowCase which)
{
    if (which == WindowCase::settingsOverFour)
        editor.setSettingsOpen (true);
    if (which == WindowCase::tapePanelAndMidiLearnOverFour)
    {
        editor.openLoopPanel (0);
        editor.setMidiOpen (true);
    }
}
} // namespace

static void windowCost (benchmark::State& state)
{
    const auto which = (WindowCase) state.range (0);
    const auto density = (float) state.range (1);
    if (which != WindowCase::closed && ! uitest::haveDisplay())
    {
        state.SkipWithError ("needs an X display (xvfb-run)");
        return;
    }

    for (auto _ : state)
    {
        KorvalAudioProcessor processor;
        PlayingHost host;
        const auto looping = which == WindowCase::oneLooping ? oneTape : which >= WindowCase::fourLooping ? fourTapes
                                                                                                          : 0u;
        placeTapes (processor, looping != 0 ? looping : oneTape);
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        if (looping != 0)
        {
            if (! recordLoops (processor, host, looping, blockSize))
            {
                state.SkipWithError ("the loops were not recorded");
                return;
            }
            playWithoutOverdub (processor);
        }

        juce::Desktop::getInstance().setGlobalScaleFactor (density);
        std::unique_ptr<KorvalAudioProcessorEditor> editor;
        FrameCounter frameCounter;
        if (which != WindowCase::closed)
        {
            editor = std::make_unique<KorvalAudioProcessorEditor> (processor);
            editor->closeDialog(); // the tour a new user is offered
            editor->addAndMakeVisible (frameCounter);
            frameCounter.setBounds (editor->getLocalBounds());
            editor->addToDesktop (0);
            editor->setVisible (true);
            openPanels (*editor, which);
        }

        int framesBefore = 0;
        const auto shares = runInRealTime (
            processor, host, blockSize, runLength(), [] (pid_t tid)
            { return threadName (tid); },
            [&]
            { framesBefore = frameCounter.frames; });
        const auto frames = frameCounter.frames - framesBefore;

        double total = 0.0;
        for (const auto& entry : shares.entries)
            total += entry.share;
        state.counters["message %"] = 100.0 * shares.shareOf ("message");
        for (const auto& entry : shares.entries)
            if (entry.group == "message")
                state.counters["message wakes/s"] = entry.wakesPerSecond;
        state.counters["audio %"] = 100.0 * shares.shareOf ("audio");
        state.counters["total %"] = 100.0 * total;
        state.counters["frames/s"] = editor != nullptr ? (double) frames / shares.seconds : 0.0;
        state.SetLabel (std::string (nameOf (which)) + ", density " + std::to_string ((int) density) + ", "
                        + juce::String (shares.seconds, 1).toStdString() + " s");

        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        processor.releaseResources();
    }
}
BENCHMARK (windowCost)
    ->ArgNames ({ "case", "density" })
    ->Args ({ (int) WindowCase::closed, 1 })
    ->ArgsProduct ({ { (int) WindowCase::openNothingRecorded, (int) WindowCase::oneLooping, (int) WindowCase::fourLooping,
                       (int) WindowCase::settingsOverFour, (int) WindowCase::tapePanelAndMidiLearnOverFour },
                     { 1, 2 } })
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
