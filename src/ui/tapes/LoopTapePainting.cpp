// How a tape face draws itself: shadow, cassette, outlines, group bar, reels, belt, length and
// state tag, all from what the last refresh polled.

#include "ui/tapes/LoopTape.h"

#include "clock/CaptureLengths.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/GlassImages.h"
#include "ui/look/Palette.h"
#include "ui/tapes/ReelTint.h"

#include <cmath>
#include <numeric>
#include <vector>

using namespace ColourMaths;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

const juce::Rectangle<float> cassetteArea { 25.0f, 25.0f, 264.0f, 178.0f };
const juce::Rectangle<float> shadowArea { 28.0f, 28.0f, 258.0f, 172.0f };
const juce::Rectangle<float> selectionOutline { 27.0f, 27.0f, 260.0f, 174.0f };
const juce::Rectangle<float> markOutline { 22.5f, 22.5f, 269.0f, 183.0f };
const juce::Rectangle<float> lengthBox { 225.0f, 204.0f, 60.0f, 22.0f };

constexpr float reelPictureScale = 0.28887537f; // the reel picture's radius of 155.6 px fills the clip
constexpr float glossRadius = 35.948936f;
constexpr float glossFrom = -1.9477875f;
constexpr float glossTo = -0.31415927f;
constexpr float beltRadius = 47.43617f;
constexpr int beltPointsPerArc = 41;
constexpr float markSpacing = 13.0f;
constexpr float marksPerReelTurnUnit = 22.0f; // belt units the marks travel per reelAngle unit
constexpr float marchStepMs = 40.0f;          // the mark outline's dashes move a unit this often

constexpr float tagX = 20.0f;
constexpr float tagY = 97.901f;
constexpr float tagHeight = 16.0f;
constexpr float smallFontHeight = 9.5f;
constexpr float lengthFontHeight = 16.0f;

const juce::Colour beltDarkForColourZero { 0xff57385e };
const juce::Colour beltLightForColourZero { 0xffb68bec };
const juce::Colour beltMark { 0xffcdaecb };
const juce::Colour reelRim { 0xff3a1d40 };

/** The belt as a polyline with its cumulative lengths: the same for every face, built once. */
struct Belt
{
    juce::Path path;
    std::vector<juce::Point<float>> points;
    std::vector<float> distances; // from the start to each point
    float length = 0.0f;

    [[nodiscard]] juce::Point<float> pointAt (float distance) const
    {
        for (size_t i = 1; i < points.size(); ++i)
            if (distances[i] > distance)
            {
                const auto span = distances[i] - distances[i - 1];
                const auto t = span > 0.0f ? (distance - distances[i - 1]) / span : 0.0f;
                return points[i - 1] + (points[i] - points[i - 1]) * t;
            }
        return points.empty() ? juce::Point<float>() : points.back();
    }
};

const Belt& belt()
{
    static const Belt shared = []
    {
        Belt b;
        const juce::Point<float> left { LoopTape::leftReelX, LoopTape::reelY };
        const juce::Point<float> right { LoopTape::rightReelX, LoopTape::reelY };
        const auto distance = left.getDistanceFrom (right);
        // Where the straight pieces leave each reel, so that they cross between the two.
        const auto a = std::acos (2.0f * beltRadius / distance);
        const auto around = [] (juce::Point<float> c, float t)
        { return juce::Point<float> (c.x + beltRadius * std::cos (t), c.y + beltRadius * std::sin (t)); };
        const auto sweep = 2.0f * pi - 2.0f * a;

        b.path.startNewSubPath (around (left, a));
        for (int k = 0; k < beltPointsPerArc; ++k)
            b.path.lineTo (around (right, pi + a + (float) k * sweep / (float) (beltPointsPerArc - 1)));
        for (int k = 0; k < beltPointsPerArc; ++k)
            b.path.lineTo (around (left, -a - (float) k * sweep / (float) (beltPointsPerArc - 1)));
        b.path.closeSubPath();

        juce::PathFlatteningIterator it (b.path, {}, 0.36f);
        bool first = true;
        while (it.next())
        {
            if (first)
            {
                b.points.emplace_back (it.x1, it.y1);
                b.distances.push_back (0.0f);
                first = false;
            }
            const juce::Point<float> p { it.x2, it.y2 };
            b.distances.push_back (b.distances.back() + b.points.back().getDistanceFrom (p));
            b.points.push_back (p);
        }
        b.length = b.distances.empty() ? 0.0f : b.distances.back();
        return b;
    }();
    return shared;
}

juce::Font boldFont (float height)
{
    return juce::FontOptions (height, juce::Font::bold);
}
} // namespace

//==============================================================================
juce::String formatBarFraction (double beats)
{
    constexpr int wholeNoteParts = 256;
    auto n = (int) std::nearbyint (beats * 0.25 * wholeNoteParts);
    if (n < 2)
        n = 1;
    const auto g = std::gcd (n, wholeNoteParts);
    return juce::String (n / g) + "/" + juce::String (wholeNoteParts / g);
}

juce::String formatBeats (double beats)
{
    if (std::abs (beats - std::round (beats)) <= 1.0e-6)
        return juce::String ((juce::int64) std::llround (beats)) + " bt";
    auto text = juce::String (beats, 2);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text + " bt";
}

//==============================================================================
juce::String LoopTape::getTagWord() const
{
    if (marked)
        return moveMarked ? "MOVE" : "COPY";
    switch (state)
    {
        case TapeState::armed:
            return "WAIT";
        case TapeState::recording:
            return "REC";
        case TapeState::closing:
            return "CLOSING";
        case TapeState::loop:
            return animating ? "LOOP" : "STOPPED";
        case TapeState::provisional:
            return "TEMPO";
        case TapeState::empty:
            break;
    }
    return {};
}

juce::String LoopTape::getLengthText() const
{
    const auto denominator = processor.getMeter().denominator.load();
    const auto beatUnit = 4.0 / (double) (denominator < 2 ? 1 : denominator);
    const auto engineRate = processor.getTapeEngine().getSampleRate();
    const auto longest = longestCaptureBeats (processor.getTapeEngine().getInputHistory().length(),
                                              engineRate > 0.0 ? engineRate : 48000.0);
    for (const auto candidate : captureLengthCandidates (beatsPerBar, beatUnit, compound, longest))
        if (std::abs (lengthBeats - candidate) <= 1.0e-6)
        {
            if (candidate >= beatsPerBar - 1.0e-9)
                return juce::String ((juce::int64) std::lround (candidate / beatsPerBar));
            return formatBarFraction (candidate);
        }
    return formatBeats (lengthBeats);
}

void LoopTape::paint (juce::Graphics& g)
{
    drawPanelShadow (g, shadowArea, 10.0f, 8, { 0, 4 }, 0.2f);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The pictures are drawn from copies at the size they land on in pixels.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto shell = resampledPicture (embeddedTapeShell(), juce::roundToInt (cassetteArea.getWidth() * pixelScale),
                                         juce::roundToInt (cassetteArea.getHeight() * pixelScale));
    if (shell.isValid())
        g.drawImage (shell, cassetteArea, juce::RectanglePlacement::stretchToFit);

    if (selected)
    {
        g.setColour (withAlphaByte (Palette::accent, 0xb2));
        g.drawRoundedRectangle (selectionOutline, 10.0f, 1.5f);
    }

    if (groupColour != 0)
    {
        const auto label = nameLabel.getBounds().toFloat();
        g.setColour (juce::Colour (groupColour));
        g.fillRoundedRectangle (label.getX() - 7.0f, label.getCentreY() - 6.0f, 4.0f, 12.0f, 2.0f);
    }

    if (marked)
        drawMarkOutline (g);

    const auto angle = animating ? juce::MathConstants<float>::twoPi * (float) (reelAngle * 0.5 - std::floor (reelAngle * 0.5)) : 0.0f;
    drawReel (g, { leftReelX, reelY }, angle);
    drawReel (g, { rightReelX, reelY }, angle);
    drawBelt (g);

    g.setColour (Palette::accent);
    g.setFont (boldFont (lengthFontHeight));
    g.drawText (getLengthText(), lengthBox, juce::Justification::centredRight, true);

    drawStateTag (g);
}

void LoopTape::drawMarkOutline (juce::Graphics& g) const
{
    // Six units on, four off, moving on by one unit every 40 ms.
    const auto t = std::fmod ((float) (environment.nowMs() / (double) marchStepMs), 10.0f);
    float dashes[4];
    if (t < 5.999999761581421f)
    {
        dashes[0] = 6.0f - t;
        dashes[1] = 4.0f;
        dashes[2] = std::max (t, 0.01f);
        dashes[3] = 0.01f;
    }
    else
    {
        dashes[0] = 0.01f;
        dashes[1] = 10.0f - t;
        dashes[2] = 6.0f;
        dashes[3] = std::max (t - 6.0f, 0.01f);
    }

    juce::Path outline;
    outline.addRoundedRectangle (markOutline, 12.5f);
    juce::Path dashed;
    juce::PathStrokeType (2.0f).createDashedStroke (dashed, outline, dashes, 4);
    g.setColour (withAlphaByte (moveMarked ? Palette::plum : Palette::accent, 0xe6));
    g.fillPath (dashed);
}

void LoopTape::drawReel (juce::Graphics& g, juce::Point<float> centre, float angle) const
{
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

void LoopTape::drawBelt (juce::Graphics& g) const
{
    const auto& b = belt();
    const auto colour = juce::Colour (tapePalette[(std::size_t) juce::jlimit (0, 11, colourIndex)]);
    const auto dark = colourIndex == 0 ? beltDarkForColourZero : colour.darker (0.9f);
    const auto light = colourIndex == 0 ? beltLightForColourZero : colour.brighter (0.3f);

    g.setColour (withAlphaByte (dark, 0xd9));
    g.strokePath (b.path, juce::PathStrokeType (2.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    g.setColour (withAlphaByte (light, 0x99));
    g.strokePath (b.path, juce::PathStrokeType (0.9f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The marks travel with the reels: they stand still exactly when the reels do.
    const auto count = std::max (1, (int) std::lround (b.length / markSpacing));
    const auto spacing = b.length / (float) count;
    auto offset = std::fmod ((float) reelAngle * marksPerReelTurnUnit, spacing);
    if (offset < 0.0f)
        offset += spacing;
    g.setColour (withAlphaByte (beltMark, animating ? 0xf2 : 0x8c));
    constexpr float markDiameter = 2.4f;
    for (int i = 0; i < count; ++i)
        g.fillEllipse (juce::Rectangle<float> (markDiameter, markDiameter).withCentre (b.pointAt ((float) i * spacing + offset)));

    if (state == TapeState::loop)
    {
        const auto dot = b.pointAt (b.length * (float) playPhase);
        g.setColour (withAlphaByte (Palette::accent, 0x59));
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (dot));
        g.setColour (Palette::accentLight);
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (dot));
    }
}

void LoopTape::drawStateTag (juce::Graphics& g) const
{
    const auto word = getTagWord();
    if (word.isEmpty())
        return;

    const auto font = boldFont (smallFontHeight);
    const auto w = juce::GlyphArrangement::getStringWidth (font, word);

    // A fold under the tag's left end: the tag wraps around the cassette's edge.
    g.setColour (Palette::plum);
    g.fillPath ([]
                {
                    juce::Path fold;
                    fold.addTriangle (tagX, tagY + tagHeight, tagX + 5.0f, tagY + tagHeight, tagX + 5.0f, tagY + tagHeight + 5.0f);
                    return fold; }());

    juce::Path tag;
    tag.addRoundedRectangle (tagX, tagY, w + 21.0f, tagHeight, 3.0f, 3.0f, true, true, false, true);
    g.setGradientFill (juce::ColourGradient::vertical (Palette::accentLight, tagY, Palette::accent, tagY + tagHeight));
    g.fillPath (tag);

    g.setColour (Palette::white);
    g.setFont (font);
    g.drawText (word, juce::Rectangle<float> (tagX + 5.0f, tagY, w + 16.0f, tagHeight), juce::Justification::centred, true);
}
