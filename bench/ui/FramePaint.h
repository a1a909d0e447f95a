#pragma once

// What the window's benches share: the frame they are measured against, and painting a view as
// the window would, at a pixel density.

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace uibench
{
/** The window's frame: its timer and repaints run 30 times a second. */
constexpr double framePeriodSeconds = 0.033;

/** "frame_share": a step's time as a share of the window's 33 ms frame; the label, when given,
    names what was measured. */
inline void reportFrameShare (benchmark::State& state, const std::string& label = {})
{
    state.counters["frame_share"] = benchmark::Counter (framePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (! label.empty())
        state.SetLabel (label);
}

/** An image the size of the component at the density. */
inline juce::Image frameFor (const juce::Component& component, float density)
{
    return { juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * density),
             juce::roundToInt ((float) component.getHeight() * density), true, juce::SoftwareImageType() };
}

/** Paints the component with its children into the image at the density, as its parent's paint
    would: over what the image holds, with the component's own alpha. */
inline void paintFrame (juce::Image& image, juce::Component& component, float density)
{
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (density));
    component.paintEntireComponent (g, false);
    benchmark::DoNotOptimize (image.getPixelData());
}
/** Times a step of a scene and the paint of its view that follows, at the pixel density the
    benchmark's argument names, and reports the frame share. The view is painted once before the
    clock starts: pictures it makes once for the process are not the frame's cost. */
template <typename Step>
void timeStepAndPaint (benchmark::State& state, juce::Component& view, Step&& step)
{
    const auto density = (float) state.range (0);
    auto frame = frameFor (view, density);
    paintFrame (frame, view, density);
    for (auto _ : state)
    {
        step();
        paintFrame (frame, view, density);
    }
    reportFrameShare (state);
}
} // namespace uibench
