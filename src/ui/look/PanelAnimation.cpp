/*
 * Draws a component through a cached snapshot while PanelAnimation moves it. SettledImage renders
 * the owner into an image at the display's density, repaints only areas its owner invalidated, and
 * draws the image back scaled down with the owner's alpha. PanelAnimation installs one as the
 * component's cached image, then on each vertical blank sets an eased transform and alpha. It
 * raises the image's transforming flag around those calls so they leave the snapshot valid. stop
 * restores identity and alpha 1 and removes the image.
 */
#include "ui/look/PanelAnimation.h"

#include "platform/Platform.h"

#include <cmath>

//==============================================================================
SettledImage::SettledImage (juce::Component& componentToCache)
    : owner (componentToCache)
{
}

// Example: physical scale 1.5 under a 0.75 transform gives 4 × 2 − 0.01 = 7.99, ceil 8, density 2;
// the 0.01 keeps exact quarter steps from rounding up.
float SettledImage::densityFor (float physicalScale, float transformScale) noexcept
{
    // The context's scale includes the owner's transform: dividing it out leaves the display's
    // density, so the snapshot is not remade at every step of a scaling animation.
    return std::ceil (4.0f * physicalScale / juce::jmax (transformScale, 0.01f) - 0.01f) / 4.0f;
}

void SettledImage::paint (juce::Graphics& g)
{
    const auto transform = owner.getTransform();
    // The square root of the determinant's magnitude is the uniform scale: scale s gives s², root
    // s.
    const auto transformScale = std::sqrt (std::abs (transform.mat00 * transform.mat11 - transform.mat01 * transform.mat10));
    const auto density = densityFor (g.getInternalContext().getPhysicalPixelScaleFactor(), transformScale);
    const auto bounds = owner.getLocalBounds();

    // A new or rescaled image starts cleared and entirely stale.
    if (! snapshot.isValid() || ! juce::exactlyEqual (density, imageScale))
    {
        snapshot = juce::Image (juce::Image::ARGB,
                                juce::jmax (1, (int) std::lround ((float) bounds.getWidth() * density)),
                                juce::jmax (1, (int) std::lround ((float) bounds.getHeight() * density)),
                                true,
                                juce::NativeImageType());
        imageScale = density;
        validArea.clear();
    }

    // Only stale parts of the bounds are repainted: valid rectangles are excluded from the clip,
    // stale pixels are replaced with transparent black, then the owner paints into what remains.
    if (! validArea.containsRectangle (bounds))
    {
        juce::Graphics imageGraphics (snapshot);
        auto& context = imageGraphics.getInternalContext();
        context.addTransform (juce::AffineTransform::scale (density));
        for (const auto& valid : validArea)
            context.excludeClipRectangle (valid);
        context.setFill (juce::Colours::transparentBlack);
        context.fillRect (bounds, true);
        // true ignores the owner's alpha here, since it is applied once when the snapshot is
        // drawn.
        owner.paintEntireComponent (imageGraphics, true);
        validArea = bounds;
    }

    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (owner.getAlpha());
    // Scaling by 1 / density maps image pixels back to component units.
    g.drawImageTransformed (snapshot, juce::AffineTransform::scale (1.0f / density));
}

bool SettledImage::invalidateAll()
{
    // While transforming, transform and alpha changes leave the snapshot as it is.
    if (! transforming)
        validArea.clear();
    return true;
}

bool SettledImage::invalidate (const juce::Rectangle<int>& area)
{
    if (! transforming)
        validArea.subtract (area);
    return true;
}

void SettledImage::releaseResources()
{
    snapshot = {};
}

//==============================================================================
PanelAnimation::~PanelAnimation()
{
    vblank.reset();
}

void PanelAnimation::start (juce::Component& target, float newStartScale, juce::Point<float> newPivot, juce::Point<float> newOffset)
{
    stop();

    // An off-screen component gets no animation; stop has already cleared any earlier state.
    if (target.getPeer() == nullptr)
        return;

    component = &target;
    startScale = newStartScale;
    pivot = newPivot;
    offset = newOffset;
    startMs = zarn::platform::nowMs();

    auto settled = std::make_unique<SettledImage> (target);
    image = settled.get();
    target.setCachedComponentImage (settled.release()); // the component owns it from here
    target.repaint();

    // The first step runs now, so the first frame shows startScale at alpha 0.
    tickAt (startMs);
    vblank = std::make_unique<juce::VBlankAttachment> (&target, [this]
                                                       { tickAt (zarn::platform::nowMs()); });
}

void PanelAnimation::stop()
{
    vblank.reset();

    if (auto* target = component.getComponent())
    {
        // The image is touched only if the component still holds this animation's image.
        const auto ownsImage = image != nullptr && target->getCachedComponentImage() == image;
        if (ownsImage)
            image->transforming = true;
        target->setTransform ({});
        target->setAlpha (1.0f);
        if (ownsImage)
        {
            image->transforming = false;
            target->setCachedComponentImage (nullptr);
        }
        target->repaint();
    }

    component = nullptr;
    image = nullptr;
}

void PanelAnimation::tickAt (double nowMs)
{
    auto* target = component.getComponent();
    if (target == nullptr)
        return;

    // t is the elapsed fraction of 220 ms; an earlier nowMs is clamped to 0 below.
    const auto t = (nowMs - startMs) / durationMs;
    if (t >= 1.0)
    {
        stop();
        return;
    }

    // Cubic ease-out e = 1 − (1 − t)³: t = 0.5 gives 0.875, so with startScale 0.9 the scale is
    // 0.9875.
    const auto eased = (float) (1.0 - std::pow (1.0 - juce::jmax (t, 0.0), 3.0));
    const auto scale = startScale + (1.0f - startScale) * eased;
    // The translation pivot × (1 − scale) keeps the pivot fixed, and the offset fades out as the
    // ease reaches 1.
    const juce::AffineTransform transform { scale, 0.0f, pivot.x * (1.0f - scale) + offset.x * (1.0f - eased),
                                            0.0f, scale, pivot.y * (1.0f - scale) + offset.y * (1.0f - eased) };

    const auto ownsImage = image != nullptr && target->getCachedComponentImage() == image;
    if (ownsImage)
        image->transforming = true;
    target->setTransform (transform);
    target->setAlpha (eased); // the framework stores 255 - round (e × 255) and repaints on change
    if (ownsImage)
        image->transforming = false;
}
