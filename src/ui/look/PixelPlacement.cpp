#include "ui/look/PixelPlacement.h"

#include <cmath>

namespace
{
// A context density within this of a whole number is that number: the density comes out of a
// square root of the context's transform, and a whole density keeps whole pixels whole.
constexpr float wholeDensityTolerance = 1.0e-4f;

/** Pixels of the context per unit of the component's top-level component, from the transforms
    as they were set (exact), not from converted points; nothing when a transform on the way
    turns, flips or stretches the component. */
std::optional<float> densityOf (const juce::Component& component, juce::Graphics& g)
{
    const auto* top = component.getTopLevelComponent();
    float unitsToTop = 1.0f;
    for (const auto* c = &component; c != nullptr && c != top; c = c->getParentComponent())
    {
        if (! c->isTransformed())
            continue;
        const auto t = c->getTransform();
        if (! juce::exactlyEqual (t.mat01, 0.0f) || ! juce::exactlyEqual (t.mat10, 0.0f) || ! juce::exactlyEqual (t.mat00, t.mat11)
            || t.mat00 <= 0.0f)
            return std::nullopt;
        unitsToTop *= t.mat00;
    }

    const auto density = g.getInternalContext().getPhysicalPixelScaleFactor() / unitsToTop;
    return std::abs (density - std::round (density)) < wholeDensityTolerance ? std::round (density) : density;
}
} // namespace

std::optional<PixelPlacement> pixelPlacementOf (const juce::Component& component, juce::Graphics& g)
{
    const auto density = densityOf (component, g);
    if (! density.has_value())
        return std::nullopt;
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto fraction = [] (juce::Point<float> p)
    { return juce::Point<float> (p.x - std::floor (p.x), p.y - std::floor (p.y)); };

    // Fewer pixels than units of the top-level component: a reduced copy, whose origin may fall
    // anywhere between pixels. Not a screen; but a glass panel's capture says where it falls.
    if (*density < 1.0f - wholeDensityTolerance)
    {
        const auto* capture = CaptureOrigin::current();
        if (capture == nullptr || ! capture->parent.isParentOf (&component))
            return std::nullopt;
        return PixelPlacement { pixelScale, fraction (capture->origin + capture->parent.getLocalPoint (&component, juce::Point<float>()) * capture->pixelsPerUnit) };
    }

    // Every ancestor sits at whole units of the top-level component, which the context draws
    // from a pixel corner: the origin lands at density × its position there.
    return PixelPlacement { pixelScale, fraction (component.getTopLevelComponent()->getLocalPoint (&component, juce::Point<float>()) * *density) };
}

namespace
{
const CaptureOrigin* currentCapture = nullptr;
} // namespace

CaptureOrigin::CaptureOrigin (const juce::Component& capturedParent, juce::Point<float> parentOriginInPixels, float pixelsPerParentUnit) noexcept
    : parent (capturedParent), origin (parentOriginInPixels), pixelsPerUnit (pixelsPerParentUnit), previous (currentCapture)
{
    currentCapture = this;
}

CaptureOrigin::~CaptureOrigin()
{
    currentCapture = previous;
}

const CaptureOrigin* CaptureOrigin::current() noexcept
{
    return currentCapture;
}

bool drawsReducedCopy (const juce::Component& component, juce::Graphics& g)
{
    const auto density = densityOf (component, g);
    return density.has_value() && *density < 1.0f - wholeDensityTolerance;
}

void drawOnPixels (juce::Graphics& g, const juce::Image& image, const PixelPlacement& placement, juce::Point<int> corner,
                   juce::Rectangle<int> leaveOut)
{
    if (! image.isValid())
        return;

    // Only the parts of the picture that the context draws into, each as a whole rectangle: the
    // renderer lays out the whole of an image's area before it clips, which for a large picture
    // and a small repaint costs more than the copy itself.
    const auto toUnits = juce::AffineTransform::translation (corner.toFloat() - placement.phase).scaled (1.0f / placement.scale);
    const auto visible = g.getClipBounds().toFloat().transformedBy (toUnits.inverted()).getSmallestIntegerContainer().getIntersection (image.getBounds());
    juce::RectangleList<int> parts (visible);
    parts.subtract (leaveOut - corner);

    const auto reduced = g.getInternalContext().getPhysicalPixelScaleFactor() < placement.scale * 0.99f;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || ! g.clipRegionIntersects (part.toFloat().transformedBy (toUnits).getSmallestIntegerContainer()))
            continue;
        juce::Graphics::ScopedSaveState saved (g);
        g.setOpacity (1.0f);
        // The transform lands each pixel on one pixel of the context, up to rounding: low quality
        // takes that as the plain copy it is. Drawn smaller, the picture is resampled, and
        // blended from its neighbours it keeps its thin lines.
        g.setImageResamplingQuality (reduced ? juce::Graphics::mediumResamplingQuality : juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed (image.getClippedImage (part), juce::AffineTransform::translation (part.getPosition().toFloat()).followedBy (toUnits));
    }
}

void drawImageWithinClip (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    if (! image.isValid() || area.isEmpty())
        return;
    const auto reached = g.getClipBounds().toFloat().getIntersection (area);
    if (reached.isEmpty())
        return;

    constexpr int resamplingReach = 2;
    const auto pixelsPerUnitX = (float) image.getWidth() / area.getWidth();
    const auto pixelsPerUnitY = (float) image.getHeight() / area.getHeight();
    const auto left = juce::jmax (0, (int) std::floor ((reached.getX() - area.getX()) * pixelsPerUnitX) - resamplingReach);
    const auto top = juce::jmax (0, (int) std::floor ((reached.getY() - area.getY()) * pixelsPerUnitY) - resamplingReach);
    const auto right = juce::jmin (image.getWidth(), (int) std::ceil ((reached.getRight() - area.getX()) * pixelsPerUnitX) + resamplingReach);
    const auto bottom = juce::jmin (image.getHeight(), (int) std::ceil ((reached.getBottom() - area.getY()) * pixelsPerUnitY) + resamplingReach);
    if (left == 0 && top == 0 && right == image.getWidth() && bottom == image.getHeight())
    {
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
        return;
    }
    if (right <= left || bottom <= top)
        return;

    // The part lands where its pixels land in the whole: the same scale, moved by whole pixels.
    const juce::Rectangle<float> part { area.getX() + (float) left / pixelsPerUnitX, area.getY() + (float) top / pixelsPerUnitY,
                                        (float) (right - left) / pixelsPerUnitX, (float) (bottom - top) / pixelsPerUnitY };
    g.drawImage (image.getClippedImage ({ left, top, right - left, bottom - top }), part, juce::RectanglePlacement::stretchToFit);
}
