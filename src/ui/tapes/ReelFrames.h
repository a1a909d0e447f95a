#pragma once

#include <juce_graphics/juce_graphics.h>

/** A tape face's reel, and the pictures of it already turned that a turning reel is drawn from.
    Message thread only (the frames are process-wide and unsynchronised). */

/** Paints one reel as a face shows it, in face units: the reel picture in the colour of the
    colour index, clipped to the reel's circle and turned by angle radians clockwise, then the
    gloss and the rim. The picture is taken at the size it lands on in
    pixels, so only the turn resamples it. */
void paintReel (juce::Graphics& g, juce::Point<float> centre, float angle, int colourIndex);

/** Pictures of a turning reel: for a pixel scale and a colour index, the reel as paintReel draws
    it at turnSteps angles of a turn, each made on its first request and kept, so that a reel
    turning on screen costs one plain copy a frame instead of a resampling through a rotation.
    A turning reel is drawn at the step nearest its angle. The frames of the scales and colours
    used least recently go when they would hold more than frameBudgetBytes. */
namespace ReelFrames
{
inline constexpr int turnSteps = 120;
inline constexpr std::size_t frameBudgetBytes = (std::size_t) 64 << 20;

/** The step nearest an angle in radians (any angle; steps count clockwise from 0). */
[[nodiscard]] int stepNearest (double angle) noexcept;

/** The angle in radians at which a step's frame shows the reel. */
[[nodiscard]] float angleOfStep (int step) noexcept;

/** The frame of a step at a pixel scale for a colour index; made now when it is the first
    request. */
[[nodiscard]] juce::Image frame (float scale, int colourIndex, int step);
} // namespace ReelFrames
