#pragma once

#include "ui/look/ComposedGlass.h"
#include "ui/look/GlassImages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** Frame-pacing figures of the current one-second window, shared by every glass panel and by
    the tape views' waveform, written to the diagnostic trace once a second. Message thread only. */
struct UiTimingCounters
{
    std::int32_t frames = 0;         // vertical-blank callbacks in the window
    double maxFrameIntervalMs = 0.0; // largest gap between two callbacks
    std::int32_t backdropCount = 0;  // glass backdrop updates
    double backdropTotalMs = 0.0;
    double backdropMaxMs = 0.0;
    std::int32_t waveformCount = 0; // timed waveform-view paints and refreshes
    double waveformTotalMs = 0.0;
    double waveformMaxMs = 0.0;
    double lastVblankMs = 0.0;  // time of the last callback
    double windowStartMs = 0.0; // start of the current window

    /** Adds one timed backdrop update. */
    void addBackdrop (double elapsedMs) noexcept;

    /** Adds one timed waveform-view operation. */
    void addWaveform (double elapsedMs) noexcept;
};

/** The process-wide counters. Message thread only. */
[[nodiscard]] UiTimingCounters& uiTimingCounters() noexcept;

/** One vertical-blank callback of a visible panel at nowMs (shared time base): counts the frame,
    restarts the window after a pause of more than 500 ms (a minimised window), and once a second
    writes the window's figures to the diagnostic trace (TraceEvent::framePacing) and starts a new
    window. Message thread only. */
void traceFramePacing (double nowMs) noexcept;

/** Switches off the mouse wheel of every slider inside the component, to any depth, so that the
    wheel scrolls the content rather than the value under the pointer. */
void clearSliderStateRecursively (juce::Component& component);

//==============================================================================
/** The frosted-glass base of every overlay panel. Its bounds include a 40 px margin on each side
    for the drop shadow; the visible panel is the inner area with corners of 18 px. It shows a
    refracted, blurred copy of what lies behind it in its parent under a translucent veil, keeps
    that copy current while visible (paced by the display's vertical blank), and calls refresh()
    every 33 ms so that derived panels can poll the processor.

    What lies behind comes in two layers: the parent's own painting, captured at full resolution
    only when the panel's place or a size changes, and the parent's other children behind the
    panel (the tape views that change often), captured at a quarter of the resolution where the
    glass was painted lately (as anything behind it is when it changes) and skipped when
    unchanged. Painting draws the two layers and the veil as one picture at the display's density
    (ComposedGlass), remade and repainted only where a layer changed. Message thread only. */
class GlassPanel : public juce::Component,
                   public juce::Timer
{
public:
    static constexpr int margin = 40; // shadow room on every side of the inner area
    static constexpr int shadowBlurRadius = 30;
    static constexpr int shadowOffsetY = 10;
    static constexpr float shadowOpacity = 0.24f;
    static constexpr int refreshIntervalMs = 33;

    GlassPanel();
    ~GlassPanel() override;

    /** The visible panel in the component's own coordinates: the bounds less the margin. */
    [[nodiscard]] juce::Rectangle<int> innerArea() const noexcept;

    //==============================================================================
    void visibilityChanged() override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void broughtToFront() override;
    void alphaChanged() override;

    /** Called every 33 ms while visible and not animating; derived panels poll their model here. */
    virtual void refresh() {}

    void timerCallback() override;

    /** Re-captures what lies behind the panel: the parent's own painting when the panel moved or
        a size changed, the siblings behind it always (cheap when they did not change). Repaints
        only the part of the panel whose glass changed. No effect without a parent, while hidden,
        or when the panel is 80 px or less either way. */
    void updateBackdrop();

    /** Asks for a repaint of an area of a component (in its own coordinates), unless the cover
        of a glass panel in front of it hides all of it: the glass panels in front that it lies
        behind are then told that what lies behind them changed there, and capture it at their
        next update. A reel turning under a panel asked many times a second for a repaint that
        painted the panel's glass and all that lies in it over again, to show the same pixels. */
    static void repaintUnlessCovered (juce::Component& component, juce::Rectangle<int> area);

    /** One vertical-blank callback at nowMs: the pacing trace, then a backdrop update unless the
        panel is animating, the last updates were slow (it waits at least four mean update
        durations between updates, keeping the backdrop near a fifth of the frame or less), or
        nothing was painted over the glass since the last capture. An update captures the
        siblings only where the glass was painted since then: what lies behind changes only
        where it is painted again, so a reel turning under the panel is captured once for each
        of its frames, a frame after it is shown; what the glass repaints of itself to show a
        capture does not count. An update's duration counts with the paint that composes the
        glass it changed. */
    void vblankTick (double nowMs);

    /** The clock the paced updates and paints read, in milliseconds of the shared time base
        unless a test steps its own. */
    void setClock (std::function<double()> newClock);

    /** The captured layers, for inspection; empty until the first capture. */
    [[nodiscard]] const juce::Image& getBackdrop() const noexcept { return backdrop; }
    [[nodiscard]] const juce::Image& getSiblingLayer() const noexcept { return siblingLayer; }

    /** What the updates did so far, and the paced updates' mean duration: for tests and
        benchmarks. */
    struct UpdateCounts
    {
        std::int64_t siblingCaptures = 0; // the siblings captured, whole or in part
        std::int64_t siblingChanges = 0;  // captures that found the siblings changed
    };
    [[nodiscard]] const UpdateCounts& getUpdateCounts() const noexcept { return counts; }
    [[nodiscard]] double getMeanUpdateMs() const noexcept { return meanBackdropMs; }
    /** How many times the glass's picture was made whole (ComposedGlass): for tests. */
    [[nodiscard]] std::int64_t getPictureRemakes() const noexcept { return composedGlass.getWholeCompositions(); }

    /** While the glass is opaque in the middle: the opaque component just behind the panel, in
        its parent, under that middle (see Cover); null otherwise. */
    [[nodiscard]] const juce::Component* getCover() const noexcept;

private:
    class Cover;

    /** Shows, places or hides the cover as the glass and the panel's place stand. */
    void placeCover();

    /** What an update did: whether it captured, and the part of the panel it repainted because
        the glass changed (empty when it did not). */
    struct Update
    {
        bool captured = false;
        juce::Rectangle<int> repainted;
    };

    /** The update; the siblings captured only within `lately` (the panel's coordinates) when
        given and a capture exists to patch, else whole. */
    Update update (const juce::RectangleList<int>* lately);
    void paintGlass (juce::Graphics& g);
    void addUpdateDuration (double ms) noexcept;

    // Where the inner area was painted, in bands of bandHeight logical pixels as wide as it: a
    // capture takes whole bands, as what the renderer draws resampled comes out a little
    // different where a span starts elsewhere, and a capture of part of a band would then find
    // a change behind the glass where nothing changed.
    static constexpr int bandHeight = 32; // a multiple of the siblings' downscale
    void notePaintedBands (juce::Graphics& g);
    /** Notes that what lies behind changed in an area (the panel's coordinates) no paint reached. */
    void changedBehind (juce::Rectangle<int> area);
    void sizeBands();
    /** The bands painted since the last capture; empty when none. */
    [[nodiscard]] juce::RectangleList<int> paintedLately() const;
    [[nodiscard]] juce::Rectangle<int> bandBounds (int band) const noexcept;

    std::unique_ptr<juce::VBlankAttachment> vblank; // exists only while visible
    juce::Image fullCapture;                        // the parent's painting as captured, reused
    juce::Image backdrop;                           // the parent's painting, refracted and blurred
    juce::Image siblingLayer;                       // the siblings behind, quarter size, refracted and blurred
    juce::Image siblingSnapshot;                    // the raw capture siblingLayer was made from
    juce::Image siblingCapture;                     // the next capture; swapped with the snapshot
    juce::Image refractScratch;                     // reused output of refractEdges for the sibling layer
    std::array<std::int32_t, 4> backdropKey {};     // inner x, y, parent w + inner w, parent h + inner h
    BlurScratch blurScratch;
    double meanBackdropMs = 0.0;         // moving average of a paced update's duration
    double lastBackdropMs = 0.0;         // start of the last paced update
    double updateAwaitingPaintMs = -1.0; // a paced update's own duration, until its paint is timed
    ComposedGlass composedGlass;         // backdrop, sibling layer and veil as one picture for painting
    std::function<double()> clock;
    std::int64_t capturesBegun = 0;             // sibling captures begun so far
    std::vector<std::int64_t> bandPaintedAfter; // for each band: 1 + the captures begun when a paint last reached it (0: never)
    UpdateCounts counts;
    std::unique_ptr<Cover> cover; // last: it refers to the panel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassPanel)
};
