#include "ui/tapes/ReelFrames.h"

#include "ui/look/Palette.h"
#include "ui/tapes/LoopTape.h"
#include "ui/tapes/ReelTint.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <vector>

using namespace ColourMaths;

namespace
{
constexpr float reelPictureScale = 0.28887537f; // the reel picture's radius of 155.6 px fills the clip
constexpr float glossRadius = 35.948936f;
constexpr float glossFrom = -1.9477875f;
constexpr float glossTo = -0.31415927f;
const juce::Colour reelRim { 0xff3a1d40 };

constexpr float frameReach = LoopTape::reelRadius + 0.5f; // the rim's outer edge, with its soft edge
constexpr int framePadding = 2;                           // pixels round the reach

/** The frames of one pixel scale and colour, made as they are asked for. */
struct FrameSet
{
    float scale = 0.0f;
    int colourIndex = 0;
    std::vector<juce::Image> frames = std::vector<juce::Image> ((std::size_t) ReelFrames::turnSteps);
    std::size_t bytes = 0;
};

/** Most recently used first. */
std::list<FrameSet>& frameSets()
{
    static std::list<FrameSet> sets;
    return sets;
}

std::size_t imageBytes (const juce::Image& image)
{
    return (std::size_t) image.getWidth() * (std::size_t) image.getHeight() * 4;
}

/** The side, in pixels, of the square frames made for a pixel scale: the reel with its rim and
    soft edge. The reel's centre is the frame's centre. */
int frameSize (float scale) noexcept
{
    return (int) std::ceil (2.0f * frameReach * scale) + 2 * framePadding;
}

std::size_t bytesHeld() noexcept
{
    std::size_t total = 0;
    for (const auto& set : frameSets())
        total += set.bytes;
    return total;
}
} // namespace

void paintReel (juce::Graphics& g, juce::Point<float> centre, float angle, int colourIndex)
{
    constexpr auto reelRadius = LoopTape::reelRadius;
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addEllipse (juce::Rectangle<float> (2.0f * reelRadius, 2.0f * reelRadius).withCentre (centre));
        g.reduceClipRegion (clip);

        const auto original = reelPictureFor (colourIndex);
        const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor() * reelPictureScale;
        const auto picture = resampledPicture (original, juce::roundToInt ((float) original.getWidth() * pixelScale),
                                               juce::roundToInt ((float) original.getHeight() * pixelScale));
        g.setOpacity (1.0f); // images take the current colour's alpha
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        if (picture.isValid())
        {
            // The copy's pixels are the original's scaled: the same size on the face.
            const auto toFace = (float) original.getWidth() * reelPictureScale / (float) picture.getWidth();
            g.drawImageTransformed (picture, juce::AffineTransform::translation ((float) -picture.getWidth() / 2.0f,
                                                                                 (float) -picture.getHeight() / 2.0f)
                                                 .rotated (angle)
                                                 .scaled (toFace)
                                                 .translated (centre));
        }
    }

    juce::Path gloss;
    gloss.addCentredArc (centre.x, centre.y, glossRadius, glossRadius, 0.0f, glossFrom, glossTo, true);
    g.setColour (withAlphaByte (Palette::white, 0x52));
    g.strokePath (gloss, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const auto rimDiameter = 2.0f * reelRadius - 1.0f;
    g.setColour (withAlphaByte (reelRim, 0x8c));
    g.drawEllipse (juce::Rectangle<float> (rimDiameter, rimDiameter).withCentre (centre), 1.0f);
}

namespace ReelFrames
{
int stepNearest (double angle) noexcept
{
    const auto steps = std::lround (angle / juce::MathConstants<double>::twoPi * turnSteps);
    return (int) (((steps % turnSteps) + turnSteps) % turnSteps);
}

float angleOfStep (int step) noexcept
{
    return juce::MathConstants<float>::twoPi * (float) step / (float) turnSteps;
}

juce::Image frame (float scale, int colourIndex, int step)
{
    auto& sets = frameSets();
    auto set = std::find_if (sets.begin(), sets.end(), [&] (const FrameSet& s)
                             { return juce::exactlyEqual (s.scale, scale) && s.colourIndex == colourIndex; });
    if (set == sets.end())
        set = sets.insert (sets.begin(), FrameSet { scale, colourIndex });
    else if (set != sets.begin())
        sets.splice (sets.begin(), sets, set);

    auto& image = set->frames[(std::size_t) juce::jlimit (0, turnSteps - 1, step)];
    if (image.isValid())
        return image;

    const auto side = frameSize (scale);
    image = juce::Image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale).translated ((float) side / 2.0f, (float) side / 2.0f));
        paintReel (g, {}, angleOfStep (step), colourIndex);
    }
    set->bytes += imageBytes (image);

    // The sets used least recently go first; the one in use stays whatever its size.
    while (bytesHeld() > frameBudgetBytes && sets.size() > 1)
        sets.pop_back();
    return image;
}

} // namespace ReelFrames
