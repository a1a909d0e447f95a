#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A cached picture of a component that survives changes of its transform and alpha, so that an
    animation step costs one image draw. It is painted at the display's own density (rounded up to
    a quarter step), whatever scale the animation gives the component, and repaints only the parts
    the component itself invalidates. Owned by the component (juce::Component::setCachedComponentImage).
    Message thread only. */
class SettledImage final : public juce::CachedComponentImage
{
public:
    explicit SettledImage (juce::Component& componentToCache);

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    /** The density a context of physical pixel scale p needs for an owner whose transform
        scales by k: the display's own density rounded up to a multiple of 0.25. */
    [[nodiscard]] static float densityFor (float physicalScale, float transformScale) noexcept;

    [[nodiscard]] float getImageScale() const noexcept { return imageScale; }
    [[nodiscard]] const juce::Image& getSnapshot() const noexcept { return snapshot; }

    /** True only while PanelAnimation changes the owner's transform or alpha: those changes must
        not invalidate the snapshot. */
    bool transforming = false;

private:
    juce::Component& owner;
    juce::Image snapshot;
    float imageScale = 1.0f;
    juce::RectangleList<int> validArea; // up-to-date parts of the snapshot, in the owner's coordinates

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettledImage)
};

/** Opens an overlay panel with a short grow-and-fade: over 220 ms the panel's alpha rises from 0
    to 1 while it scales from a start scale to 1 about a pivot and slides in from an offset, on a
    cubic ease-out, one step per vertical blank. Meanwhile the panel is shown through a
    SettledImage. The editor keeps one per kind of overlay. Message thread only. */
class PanelAnimation final
{
public:
    static constexpr double durationMs = 220.0;

    PanelAnimation() = default;
    ~PanelAnimation();

    /** Starts the animation on a component that is on screen (inside a window with a native
        peer); stops any running one first. A component not on screen is left as it is. The pivot
        is in the component's parent's coordinates. */
    void start (juce::Component& component, float startScale, juce::Point<float> pivot, juce::Point<float> offset);

    /** Ends the animation: the component, if it still exists, gets the identity transform, alpha 1
        and no cached image. Safe when idle. */
    void stop();

    /** One step at nowMs (shared time base); stops after 220 ms. The vertical blank calls it. */
    void tickAt (double nowMs);

    [[nodiscard]] bool isRunning() const noexcept { return component != nullptr; }
    [[nodiscard]] double getStartMs() const noexcept { return startMs; }

private:
    juce::Component::SafePointer<juce::Component> component;
    SettledImage* image = nullptr; // owned by the component while running
    std::unique_ptr<juce::VBlankAttachment> vblank;
    float startScale = 1.0f;
    juce::Point<float> pivot;
    juce::Point<float> offset;
    double startMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelAnimation)
};
