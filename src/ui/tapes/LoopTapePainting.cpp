// How a tape face draws itself: shadow, cassette, outlines, group bar, reels, belt, length and
// state tag, all from what the last refresh polled.

#include "ui/tapes/LoopTape.h"

#include "clock/CaptureLengths.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/look/EmbeddedAssets.h"
#include "ui/look/GlassImages.h"
#include "ui/look/Palette.h"
#include "ui/tapes/ReelFrames.h"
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
constexpr float opaqueEdge = 2.0f;        // in from the cassette's edges, all of it is opaque
constexpr float opaqueCornerReach = 8.0f; // below its top and above its bottom, beside its corners

constexpr float beltRadius = 47.43617f;
constexpr int beltPointsPerArc = 41;
constexpr float markSpacing = 13.0f;
constexpr float marksPerReelTurnUnit = 22.0f; // belt units the marks travel per reelAngle unit
constexpr float marchStepMs = 40.0f;          // the mark outline's dashes move a unit this often
constexpr float markDiameter = 2.4f;
constexpr float playDotHalo = 9.0f; // diameter of the play dot's halo; the dot itself is 5
constexpr float markOutlineWidth = 2.0f;
constexpr float smallestPlacedScale = 0.05f; // the strip never scales a face below this

constexpr float tagX = 20.0f;
constexpr float tagY = 97.901f;
constexpr float tagHeight = 16.0f;
constexpr float smallFontHeight = 9.5f;
constexpr float lengthFontHeight = 16.0f;

const juce::Colour beltDarkForColourZero { 0xff57385e };
const juce::Colour beltLightForColourZero { 0xffb68bec };
const juce::Colour beltMark { 0xffcdaecb };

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

float LoopTape::getShownReelAngle() const noexcept
{
    return animating ? ReelFrames::angleOfStep (ReelFrames::stepNearest (reelTurn())) : 0.0f;
}

double LoopTape::reelTurn() const noexcept
{
    return juce::MathConstants<double>::twoPi * (reelAngle * 0.5 - std::floor (reelAngle * 0.5));
}

juce::Rectangle<float> LoopTape::opaqueArea()
{
    // The cassette picture is opaque but for its rounded corners: clear of those, and of the
    // soft edge it gets where it lands between pixels.
    if (! embeddedTapeShell().isValid())
        return {};
    return cassetteArea.reduced (opaqueEdge, opaqueCornerReach);
}

juce::Rectangle<int> LoopTape::turningArea() const
{
    // What moves while a face turns: the marks and the play dot on the belt, and the reels,
    // drawn on the whole pixel nearest where their centres land (half a pixel off at most, and a
    // pixel is at most a unit over the face's own scale). Only pixels the shapes reach change.
    static const auto beltReach = belt().path.getBounds().expanded (playDotHalo / 2.0f);
    const auto reelReach = reelRadius + 0.5f / juce::jmax (smallestPlacedScale, std::sqrt (std::abs (getTransform().getDeterminant())));
    const juce::Rectangle<float> reels { leftReelX - reelReach, reelY - reelReach, rightReelX - leftReelX + 2.0f * reelReach, 2.0f * reelReach };
    return reels.getUnion (beltReach).getSmallestIntegerContainer();
}

juce::RectangleList<int> LoopTape::markOutlineArea()
{
    // The ring the marching dashes are drawn on, with a pixel of soft edge each side.
    const auto reach = markOutlineWidth / 2.0f + 1.0f;
    juce::RectangleList<int> ring (markOutline.expanded (reach).getSmallestIntegerContainer());
    ring.subtract (markOutline.reduced (reach).getSmallestIntegerContainer());
    return ring;
}

void LoopTape::paint (juce::Graphics& g)
{
    // The turning middle is drawn by the part over it: what lies there is left to it.
    if (const auto* part = getTurningPart())
        drawFace (g, part->getBounds().toFloat().transformedBy (getTransform().inverted()), FaceRegion::aroundTurningPart);
    else
        drawFace (g, std::nullopt, FaceRegion::whole);
}

std::size_t LoopTape::pictureSlot (bool inCapture, const std::optional<PixelPlacement>& placement) noexcept
{
    if (! inCapture || ! placement.has_value())
        return 0;
    std::size_t chosen = 1;
    for (std::size_t slot = 1; slot < stillPictures.size(); ++slot)
    {
        if (stillPictures[slot].picture.image.isValid() && stillPictures[slot].key.placement == *placement)
        {
            chosen = slot;
            break;
        }
        if (slotLastUsed[slot] < slotLastUsed[chosen])
            chosen = slot;
    }
    slotLastUsed[chosen] = ++slotUses;
    return chosen;
}

void LoopTape::drawFace (juce::Graphics& g, std::optional<juce::Rectangle<float>> partArea, FaceRegion region)
{
    // A glass panel's capture of what lies behind it, taken many times a second while the reels
    // turn under the panel, says where the face lands on its pixels: the face keeps pictures for
    // those pixels too, and copies them.
    auto placement = pixelPlacementOf (*this, g);
    const auto slot = pictureSlot (placement.has_value() && drawsReducedCopy (*this, g), placement);
    auto& stillPicture = stillPictures[slot];
    if (! placement.has_value() && stillPicture.picture.image.isValid()
        && g.getInternalContext().getPhysicalPixelScaleFactor() < stillPicture.key.placement.scale)
    {
        // Drawn smaller than on screen into some other copy: the pictures made for the screen
        // serve, resampled, at a fraction of the cost of drawing it all.
        placement = stillPicture.key.placement;
    }
    if (! placement.has_value())
    {
        // Turned or stretched on the way to the screen: everything is drawn as it is.
        drawStill (g);
        drawMoving (g, nullptr, {}, slot);
        return;
    }

    // The part's area on the pixels: its edges lie on whole pixels, as the part does.
    const auto partPixels = partArea.has_value() ? juce::Rectangle<int>::leftTopRightBottom (
                                juce::roundToInt (placement->toPixels (partArea->getTopLeft()).x),
                                juce::roundToInt (placement->toPixels (partArea->getTopLeft()).y),
                                juce::roundToInt (placement->toPixels (partArea->getBottomRight()).x),
                                juce::roundToInt (placement->toPixels (partArea->getBottomRight()).y))
                                                 : juce::Rectangle<int>();

    // What stands still is one picture, made for the pixels it lands on; what moves is drawn
    // over it.
    const StillKey key { *placement, colourIndex, groupColour, selected, animating,
                         animating ? 0.0 : reelAngle, animating ? 0.0 : playPhase, state, getLengthText() };
    if (! stillPicture.picture.image.isValid() || ! (stillPicture.key == key))
        stillPicture = { key, renderPlaced (*placement, getLocalBounds().toFloat(), [this] (juce::Graphics& still)
                                            { drawStill (still); }),
                         {} };

    if (region == FaceRegion::turningPart && ! partPixels.isEmpty())
    {
        // The still picture is opaque over the turning part: from a copy without alpha, each
        // frame sets the pixels instead of blending them.
        const auto crop = (partPixels - stillPicture.picture.corner).getIntersection (stillPicture.picture.image.getBounds());
        if (stillPicture.opaqueCrop.corner != partPixels.getPosition() || stillPicture.opaqueCrop.image.getBounds() != crop.withZeroOrigin())
            stillPicture.opaqueCrop = { stillPicture.picture.image.getClippedImage (crop).convertedToFormat (juce::Image::RGB),
                                        crop.getPosition() + stillPicture.picture.corner };
        drawOnPixels (g, stillPicture.opaqueCrop.image, *placement, stillPicture.opaqueCrop.corner);
        drawMoving (g, &*placement, {}, slot);
        return;
    }

    const auto leaveOut = region == FaceRegion::aroundTurningPart ? partPixels : juce::Rectangle<int>();
    drawOnPixels (g, stillPicture.picture.image, *placement, stillPicture.picture.corner, leaveOut);
    drawMoving (g, &*placement, leaveOut, slot);
}

void LoopTape::drawStill (juce::Graphics& g) const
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

    // A face that stands still shows its reels and marks where they stopped.
    if (! animating)
        for (const auto x : { leftReelX, rightReelX })
            paintReel (g, { x, reelY }, 0.0f, colourIndex);

    drawBelt (g);

    if (! animating)
    {
        drawBeltMarks (g);
        drawPlayDot (g);
    }

    g.setColour (Palette::accent);
    g.setFont (boldFont (lengthFontHeight));
    g.drawText (getLengthText(), lengthBox, juce::Justification::centredRight, true);
}

void LoopTape::drawMoving (juce::Graphics& g, const PixelPlacement* placement, juce::Rectangle<int> leaveOut, std::size_t slot)
{
    if (marked)
        drawMarkOutline (g);

    // All that turns lies inside the turning part, when there is one.
    if (animating && leaveOut.isEmpty())
    {
        if (placement != nullptr)
        {
            // The reels from their pictures already turned: one plain copy each, on the pixel
            // nearest where their centres land.
            const auto frame = ReelFrames::frame (placement->scale, colourIndex, ReelFrames::stepNearest (reelTurn()));
            const auto half = (float) frame.getWidth() / 2.0f;
            for (const auto x : { leftReelX, rightReelX })
                drawOnPixels (g, frame, *placement, (placement->toPixels ({ x, reelY }) - juce::Point<float> (half, half)).roundToInt());
        }
        else
        {
            for (const auto x : { leftReelX, rightReelX })
                paintReel (g, { x, reelY }, (float) reelTurn(), colourIndex);
        }
        drawBeltMarks (g);
        drawPlayDot (g);
    }

    // The tag lies over a turning reel: it is drawn from a picture of it too.
    const auto word = getTagWord();
    if (placement == nullptr)
    {
        drawStateTag (g);
    }
    else if (word.isNotEmpty())
    {
        auto& tagPicture = tagPictures[slot];
        if (tagPicture.placement != *placement || tagPicture.word != word || ! tagPicture.picture.image.isValid())
            tagPicture = { *placement, word, renderPlaced (*placement, tagArea (word), [this] (juce::Graphics& tag)
                                                           { drawStateTag (tag); }) };
        drawOnPixels (g, tagPicture.picture.image, *placement, tagPicture.picture.corner, leaveOut);
    }
}

juce::Rectangle<float> LoopTape::tagArea (const juce::String& word)
{
    // The tag and the fold below it.
    const auto w = juce::GlyphArrangement::getStringWidth (boldFont (smallFontHeight), word);
    return { tagX, tagY, w + 21.0f, tagHeight + 5.0f };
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
    juce::PathStrokeType (markOutlineWidth).createDashedStroke (dashed, outline, dashes, 4);
    g.setColour (withAlphaByte (moveMarked ? Palette::plum : Palette::accent, 0xe6));
    g.fillPath (dashed);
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
}

void LoopTape::drawBeltMarks (juce::Graphics& g) const
{
    // The marks travel with the reels: they stand still exactly when the reels do.
    const auto& b = belt();
    const auto count = std::max (1, (int) std::lround (b.length / markSpacing));
    const auto spacing = b.length / (float) count;
    auto offset = std::fmod ((float) reelAngle * marksPerReelTurnUnit, spacing);
    if (offset < 0.0f)
        offset += spacing;
    g.setColour (withAlphaByte (beltMark, animating ? 0xf2 : 0x8c));

    // Marks that lie apart are filled as one path, which covers each pixel as filling them one
    // by one would; two that meet where the belt crosses itself are filled apart, so that each
    // shades the other as it would alone.
    juce::Path marks;
    juce::RectangleList<float> covered;
    for (int i = 0; i < count; ++i)
    {
        const auto mark = juce::Rectangle<float> (markDiameter, markDiameter).withCentre (b.pointAt ((float) i * spacing + offset));
        if (! g.clipRegionIntersects (mark.getSmallestIntegerContainer()))
            continue; // outside what is being drawn: not worth laying out
        const auto reach = mark.expanded (1.0f);
        if (covered.intersects (reach))
        {
            g.fillPath (marks);
            marks.clear();
            covered.clear();
        }
        marks.addEllipse (mark);
        covered.addWithoutMerging (reach);
    }
    g.fillPath (marks);
}

void LoopTape::drawPlayDot (juce::Graphics& g) const
{
    if (state != TapeState::loop)
        return;
    const auto& b = belt();
    const auto dot = b.pointAt (b.length * (float) playPhase);
    g.setColour (withAlphaByte (Palette::accent, 0x59));
    g.fillEllipse (juce::Rectangle<float> (playDotHalo, playDotHalo).withCentre (dot));
    g.setColour (Palette::accentLight);
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (dot));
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
