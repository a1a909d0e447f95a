#pragma once

#include <juce_graphics/juce_graphics.h>

/** Recolouring the reel picture to a tape's colour. Message thread only (the cache is
    process-wide and unsynchronised). */

/** A new ARGB image of the reel in the target colour's hue: each pixel keeps its alpha and its
    shading, takes the target's hue, and a saturation scaled so that the reel's coloured parts
    (saturation above 0.2) come out about as saturated as the target; grey parts stay grey.
    Transparent and black pixels count as unsaturated. */
[[nodiscard]] juce::Image tintReel (const juce::Image& reel, juce::Colour target);

/** The reel as a face of this colour index draws it: the embedded picture itself for 0 (and any
    index outside 1..11), else a tinted copy made on the first request for that index and kept
    for the life of the process. Invalid when the picture could not be decoded. */
[[nodiscard]] juce::Image reelPictureFor (int colourIndex);

/** The picture resampled (high quality) to width × height pixels, made on the first request for
    that picture and size and kept: a face draws its cassette and reels at the size they land on
    the screen, which a straight or merely rotated copy serves at a fraction of the cost of
    resampling the large original on every frame. At most 32 copies; the oldest goes first. */
[[nodiscard]] juce::Image resampledPicture (const juce::Image& source, int width, int height);

/** How many tinted copies the cache holds; emptying it is for benchmarks. */
[[nodiscard]] int tintedReelCount();
void clearTintedReels();
