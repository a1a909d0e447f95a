// The waveform view in the gallery, 436 × 72 as the tape settings panel places it: without
// content, with input only, with a looping 4-beat loop, with its feedback at 0 just after the head
// moved on, and reversed with its fading copies. Each at the pixel density it is written at.

#include "ui/Gallery.h"
#include "ui/tapes/WaveformRig.h"

#include <chrono>
#include <memory>
#include <thread>

namespace
{
using namespace waveformtest;

/** Draws the view as the display of each density would show it. */
void shootView (Gallery& gallery, const juce::String& name, View& view)
{
    gallery.draw (name, view.display.getWidth(), view.display.getHeight(), [&view] (juce::Graphics& g)
                  {
                      view.display.setDisplayScale (g.getInternalContext().getPhysicalPixelScaleFactor());
                      view.display.paintEntireComponent (g, true); });
}

/** A rig whose tape 0 holds a 4-beat loop with a click a beat, played on for a moment. */
void recordLoop (Rig& rig)
{
    rig.prepare();
    rig.input = sineWithClicks (0.3f, 0.9f, 24000);
    rig.recordLoop (4.0);
    rig.input = [] (std::int64_t)
    { return 0.0f; };
}

/** A view of the rig's looping tape whose first refresh found the loop copied whole. A refresh
    that finds the worker busy on the tape leaves the copy for the next one, and the history it
    starts then shows nothing of the loop as it played; on a loaded machine that would change the
    picture from run to run. No block runs between the tries, so the audio stays the same. */
std::unique_ptr<View> viewOfItsLoop (Rig& rig)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    for (;;)
    {
        auto view = std::make_unique<View> (rig.processor);
        view->step();
        if (! view->display.getSource().loop().empty() || std::chrono::steady_clock::now() > deadline)
            return view;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void play (Rig& rig, View& view, double seconds)
{
    for (double t = 0.0; t < seconds; t += 0.033)
    {
        rig.runSeconds (0.033);
        view.step();
    }
}

void waveforms (Gallery& gallery)
{
    {
        Rig rig;
        View view (rig.processor);
        view.step();
        shootView (gallery, "waveform-no-content", view);
    }
    {
        Rig rig;
        rig.prepare();
        rig.input = sineWithClicks (0.4f, 0.9f, 12000);
        View view (rig.processor);
        play (rig, view, 1.2);
        shootView (gallery, "waveform-input-only", view);
    }
    {
        Rig rig;
        recordLoop (rig);
        auto view = viewOfItsLoop (rig);
        play (rig, *view, 0.6);
        shootView (gallery, "waveform-looping", *view);

        // The head 24 px past the picture's phase, with nothing of the loop kept where it passes.
        rig.runSeconds (0.25);
        view->step (250.0);
        rig.setTapeParameter (0, "feedback", 0.0f);
        view->nowMs += 200.0;
        view->display.tick();
        shootView (gallery, "waveform-feedback-zero", *view);
    }
    {
        Rig rig;
        recordLoop (rig);
        rig.setTapeParameter (0, "reverse", 1.0f);
        rig.setTapeParameter (0, "feedback", 0.5f);
        auto view = viewOfItsLoop (rig);
        play (rig, *view, 0.6);
        shootView (gallery, "waveform-reversed", *view);
    }
}

const GalleryScene scene ("tapes-waveform", waveforms);
} // namespace
