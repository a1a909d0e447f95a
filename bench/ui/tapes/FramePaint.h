#pragma once

// What the tape views' benches share: the frame they are measured against and painting a view
// as the window would, at a pixel density.

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tapebench
{
constexpr double framePeriodSeconds = 0.033;

/** "frame_share": a step's time as a share of the window's 33 ms frame. */
inline void reportFrameShare (benchmark::State& state)
{
    state.counters["frame_share"] = benchmark::Counter (framePeriodSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** An image the size of the component at the density. */
inline juce::Image frameFor (const juce::Component& component, float density)
{
    return { juce::Image::ARGB, (int) ((float) component.getWidth() * density), (int) ((float) component.getHeight() * density), true,
             juce::SoftwareImageType() };
}

/** Paints the component with its children into the cleared image at the density. */
inline void paintFrame (juce::Image& image, juce::Component& component, float density)
{
    image.clear (image.getBounds());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (density));
    component.paintEntireComponent (g, true);
}
} // namespace tapebench
