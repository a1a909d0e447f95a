#include "ui/look/GlassPanel.h"
#include "ui/look/FollowingPart.h"
#include "ui/look/PixelPlacement.h"

#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"

#include <cstring>
#include <utility>

namespace
{
constexpr double pacingPauseMs = 500.0;    // a longer gap between frames restarts the window
constexpr double pacingWindowMs = 1000.0;  // one trace record per window
constexpr double pacedUpdateSpacing = 4.0; // wait this many mean update durations between updates
constexpr double meanUpdateWeight = 0.1;

constexpr int siblingDownscale = 4; // siblings are captured at a quarter of the resolution
constexpr float backdropRefractBand = 16.0f;
constexpr int backdropBlurRadius = 7;
constexpr float siblingCorner = glassCorner / (float) siblingDownscale;
constexpr float siblingRefractBand = backdropRefractBand / (float) siblingDownscale;
constexpr int siblingBlurRadius = 2;

/** Copies the pixels of one image into another of the same size and format. */
void copyPixels (const juce::Image& from, juce::Image& to)
{
    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData destination (to, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = (std::size_t) from.getWidth() * (std::size_t) source.pixelStride;
    for (int y = 0; y < from.getHeight(); ++y)
        std::memcpy (destination.getLinePointer (y), source.getLinePointer (y), rowBytes);
}

bool sameRows (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (std::size_t) a.getWidth() * (std::size_t) first.pixelStride;
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), rowBytes) != 0)
            return false;
    return true;
}
} // namespace

//==============================================================================
namespace
{
/** What glass panels repainted of themselves to show their captures in the vertical blank now
    being drawn: a panel painted there, by its own repaint or one in front of it, sees nothing
    new behind it. Message thread only. */
struct OwnRepaint
{
    juce::Component::SafePointer<GlassPanel> panel;
    juce::Rectangle<int> area; // in the panel's parent
};
struct FrameRepaints
{
    double frameMs = -1.0;
    std::vector<OwnRepaint> list;
};
FrameRepaints& frameRepaints()
{
    static FrameRepaints repaints;
    return repaints;
}
} // namespace

void UiTimingCounters::addBackdrop (double elapsedMs) noexcept
{
    ++backdropCount;
    backdropTotalMs += elapsedMs;
    backdropMaxMs = juce::jmax (backdropMaxMs, elapsedMs);
}

void UiTimingCounters::addWaveform (double elapsedMs) noexcept
{
    ++waveformCount;
    waveformTotalMs += elapsedMs;
    waveformMaxMs = juce::jmax (waveformMaxMs, elapsedMs);
}

UiTimingCounters& uiTimingCounters() noexcept
{
    static UiTimingCounters counters;
    return counters;
}

void traceFramePacing (double nowMs) noexcept
{
    auto& counters = uiTimingCounters();
    if (nowMs - counters.lastVblankMs > pacingPauseMs)
    {
        counters = {};
        counters.windowStartMs = nowMs;
    }
    else
    {
        ++counters.frames;
        counters.maxFrameIntervalMs = juce::jmax (counters.maxFrameIntervalMs, nowMs - counters.lastVblankMs);
    }
    counters.lastVblankMs = nowMs;

    if (nowMs - counters.windowStartMs >= pacingWindowMs)
    {
        const auto mean = [] (double total, std::int32_t count)
        { return count > 0 ? total / count : 0.0; };
        zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::framePacing, -1, 0,
                                                 counters.frames,
                                                 counters.maxFrameIntervalMs,
                                                 mean (counters.backdropTotalMs, counters.backdropCount),
                                                 counters.backdropMaxMs,
                                                 mean (counters.waveformTotalMs, counters.waveformCount),
                                                 counters.waveformMaxMs);
        const auto lastVblankMs = counters.lastVblankMs;
        counters = {};
        counters.lastVblankMs = lastVblankMs;
        counters.windowStartMs = nowMs;
    }
}

void clearSliderStateRecursively (juce::Component& component)
{
    for (auto* child : component.getChildren())
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            slider->setScrollWheelEnabled (false);
        clearSliderStateRecursively (*child);
    }
}

//==============================================================================
/** An opaque component at whole pixels just behind the panel, in the panel's parent, over the
    middle where the panel's glass is opaque. The framework then paints nothing that lies
    beneath it - the window's background, the tape views and their keys - which a panel over
    turning reels would otherwise paint again wherever its glass changes, many times a second.
    It draws nothing itself: the panel's opaque glass covers it wholly. It takes no mouse (the
    panel over it does) and shows only while the panel stands still, unfaded, and its glass is
    opaque there. */
class GlassPanel::Cover final : public FollowingPart
{
public:
    explicit Cover (GlassPanel& panelToCover) : FollowingPart (panelToCover), panel (panelToCover) {}

    void paint (juce::Graphics&) override {}

private:
    // A transform (the opening animation), a move, a hide or a new parent: follow at once.
    void follow() override { panel.placeCover(); }

    GlassPanel& panel;
};

//==============================================================================
GlassPanel::GlassPanel()
    : clock ([]
             { return zarn::platform::nowMs(); })
{
    setOpaque (false);
}

const juce::Component* GlassPanel::getCover() const noexcept
{
    return cover != nullptr && cover->isVisible() ? cover.get() : nullptr;
}

void GlassPanel::placeCover()
{
    auto* parent = getParentComponent();
    const auto& opaque = composedGlass.getOpaqueAreas();
    const bool placeable = parent != nullptr && isVisible() && getTransform().isIdentity() && getAlpha() >= 1.0f && ! opaque.empty()
                           && composedGlass.hasPictureOf (innerArea());
    if (! placeable)
    {
        if (cover != nullptr)
            cover->setVisible (false);
        return;
    }

    // The largest of the opaque parts: the band between the glass's rounded sides.
    auto middle = opaque.front();
    for (const auto& area : opaque)
        if (area.getWidth() * area.getHeight() > middle.getWidth() * middle.getHeight())
            middle = area;
    middle += innerArea().getPosition() + getPosition();

    if (cover == nullptr)
        cover = std::make_unique<Cover> (*this);
    if (cover->getParentComponent() != parent)
        parent->addChildComponent (cover.get());
    // Just behind the panel: what lay between would be drawn over the glass.
    if (parent->getIndexOfChildComponent (cover.get()) != parent->getIndexOfChildComponent (this) - 1)
        cover->toBehind (this);
    cover->setBounds (middle);
    cover->setVisible (true);
}

void GlassPanel::setClock (std::function<double()> newClock)
{
    clock = std::move (newClock);
}

GlassPanel::~GlassPanel()
{
    stopTimer();
    vblank.reset();
}

juce::Rectangle<int> GlassPanel::innerArea() const noexcept
{
    return { margin, margin, juce::jmax (0, getWidth() - 2 * margin), juce::jmax (0, getHeight() - 2 * margin) };
}

void GlassPanel::visibilityChanged()
{
    placeCover();
    if (isVisible())
    {
        refresh();
        updateBackdrop();
        startTimer (refreshIntervalMs);
        // The blank's own time (the shared, monotonic time base): the same for every panel.
        vblank = std::make_unique<juce::VBlankAttachment> (this, [this] (double timestampSec)
                                                           { vblankTick (timestampSec * 1000.0); });
    }
    else
    {
        stopTimer();
        vblank.reset();
    }
}

bool GlassPanel::hitTest (int x, int y)
{
    // Clicks in the shadow margin fall through to what lies behind.
    return x >= margin && x < getWidth() - margin && y >= margin && y < getHeight() - margin;
}

void GlassPanel::paint (juce::Graphics& g)
{
    const auto startMs = clock();
    notePaintedBands (g);
    paintGlass (g);
    if (updateAwaitingPaintMs >= 0.0)
        addUpdateDuration (std::exchange (updateAwaitingPaintMs, -1.0) + clock() - startMs);
}

void GlassPanel::paintGlass (juce::Graphics& g)
{
    const auto inner = innerArea().toFloat();
    const auto origin = innerArea().getPosition();
    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto scale = juce::jlimit (1.0f, 3.0f, physicalScale);
    // Painted into another panel's capture, at a fraction of a pixel a pixel, the picture made
    // for the display serves as it is (a change not yet composed shows at the next capture):
    // remade for the capture, it would be remade again for the display every frame.
    const auto captured = physicalScale < 1.0f && composedGlass.hasPictureOf (innerArea());
    const auto* glass = ! backdrop.isValid() ? nullptr
                        : captured           ? &composedGlass.getPicture()
                                             : &composedGlass.pictureFor (backdrop, siblingLayer, scale);

    {
        // Where the glass is opaque it hides the shadow under it: leave that part out.
        juce::Graphics::ScopedSaveState state (g);
        if (glass != nullptr)
            for (const auto& area : composedGlass.getOpaqueAreas())
                g.excludeClipRegion (area + origin);
        drawPanelShadow (g, inner, glassCorner, shadowBlurRadius, { 0, shadowOffsetY }, shadowOpacity);
    }

    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    if (glass == nullptr)
    {
        const juce::Point<int> veilSize { (int) std::ceil (inner.getWidth()), (int) std::ceil (inner.getHeight()) };
        drawImageWithinClip (g, glassImageFor (veilSize, scale), inner);
        return;
    }

    // The picture in parts that leave out the layered areas (cheaper for the renderer than a
    // clip with holes). Its pixels are the display's own when it has a part to draw at all.
    const auto& pictureAreas = composedGlass.getPictureAreas();
    if (pictureAreas.size() == 1 && pictureAreas.front().getPosition() == juce::Point<int>())
    {
        drawImageWithinClip (g, *glass, inner);
    }
    else
    {
        const auto density = juce::roundToInt (composedGlass.getPictureScale());
        for (const auto& area : pictureAreas)
        {
            if (g.clipRegionIntersects (area + origin))
                drawImageWithinClip (g, glass->getClippedImage (area * density), (area + origin).toFloat());
        }
    }

    // The few pixels where what lies under the panel shows between the layers: layer by layer,
    // from the layers as stretched for them (their pixels are the display's own).
    juce::Path shape;
    shape.addRoundedRectangle (inner, glassCorner);
    for (const auto& part : composedGlass.getLayeredParts())
    {
        const auto where = part.area + origin;
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (where);
        {
            juce::Graphics::ScopedSaveState clipped (g);
            g.reduceClipRegion (shape);
            g.drawImage (part.backdrop, where.toFloat(), juce::RectanglePlacement::stretchToFit);
            g.drawImage (part.siblings, where.toFloat(), juce::RectanglePlacement::stretchToFit);
        }
        drawImageWithinClip (g, composedGlass.getVeil(), inner);
    }
}

void GlassPanel::resized()
{
    updateBackdrop();
}

void GlassPanel::moved()
{
    updateBackdrop();
}

void GlassPanel::broughtToFront()
{
    updateBackdrop();
}

void GlassPanel::alphaChanged()
{
    juce::Component::alphaChanged();
    placeCover(); // fading, the panel shows what lies under its middle
}

void GlassPanel::timerCallback()
{
    // While an opening animation transforms the panel, polling would only slow the animation.
    if (getTransform().isIdentity())
        refresh();
}

void GlassPanel::updateBackdrop()
{
    static_cast<void> (update (nullptr));
    placeCover();
}

GlassPanel::Update GlassPanel::update (const juce::RectangleList<int>* lately)
{
    auto* parent = getParentComponent();
    if (parent == nullptr || ! isVisible() || getWidth() <= 2 * margin || getHeight() <= 2 * margin)
        return {};

    const auto startMs = clock();
    const auto x0 = getX() + margin;
    const auto y0 = getY() + margin;
    const auto innerWidth = getWidth() - 2 * margin;
    const auto innerHeight = getHeight() - 2 * margin;
    const std::array<std::int32_t, 4> key { x0, y0, juce::jmax (0, parent->getWidth() + innerWidth),
                                            juce::jmax (0, parent->getHeight() + innerHeight) };

    // The parent's own painting: expensive, and it changes only with the panel's place or sizes.
    const auto wholeCapture = ! backdrop.isValid() || key != backdropKey;
    if (wholeCapture)
    {
        backdropKey = key;
        if (fullCapture.getReferenceCount() == 1 && fullCapture.getWidth() == innerWidth && fullCapture.getHeight() == innerHeight)
        {
            if (! parent->isOpaque()) // an opaque parent paints every pixel anyway
                fullCapture.clear (fullCapture.getBounds());
        }
        else
            fullCapture = juce::Image (juce::Image::ARGB, innerWidth, innerHeight, true, juce::SoftwareImageType());
        {
            juce::Graphics g (fullCapture);
            g.setOrigin (-x0, -y0);
            parent->paint (g);
        }
        // Refracted and blurred into the backdrop's own pixels, unless someone still holds them.
        if (backdrop.getReferenceCount() > 1)
            backdrop = {};
        refractEdges (backdrop, fullCapture, { 0.0f, 0.0f, (float) innerWidth, (float) innerHeight }, glassCorner, backdropRefractBand, &backdrop);
        boxBlur (backdrop, backdrop, blurScratch, backdropBlurRadius);
        composedGlass.backdropChanged();
        siblingSnapshot = {}; // so the sibling layer below is remade for the new place
    }

    // The siblings behind the panel, at a quarter of the resolution: all of them, or only where
    // they were painted lately (the rest of the capture is still what they show).
    const auto quarterWidth = juce::jmax (1, innerWidth / siblingDownscale);
    const auto quarterHeight = juce::jmax (1, innerHeight / siblingDownscale);
    const juce::Rectangle<int> quarterBounds { quarterWidth, quarterHeight };
    const auto partial = lately != nullptr && siblingSnapshot.isValid() && siblingSnapshot.getBounds() == quarterBounds;
    juce::RectangleList<int> area (quarterBounds);
    if (partial)
    {
        // The capture's pixels that hold any of the areas' logical pixels: faces turning apart
        // under the panel are captured apart, without all that lies between them.
        area.clear();
        for (auto inInner : *lately)
        {
            inInner -= innerArea().getPosition();
            area.add (juce::Rectangle<int>::leftTopRightBottom (inInner.getX() / siblingDownscale, inInner.getY() / siblingDownscale,
                                                                (inInner.getRight() + siblingDownscale - 1) / siblingDownscale,
                                                                (inInner.getBottom() + siblingDownscale - 1) / siblingDownscale));
        }
        area.clipTo (quarterBounds);
        if (area.isEmpty())
            return {};
    }

    ++capturesBegun;
    if (! siblingCapture.isValid() || siblingCapture.getBounds() != quarterBounds || siblingCapture.getReferenceCount() > 1)
        siblingCapture = juce::Image (juce::Image::ARGB, quarterWidth, quarterHeight, true, juce::SoftwareImageType());
    if (partial)
        copyPixels (siblingSnapshot, siblingCapture);
    for (const auto& part : area)
        siblingCapture.clear (part);
    ++counts.siblingCaptures;

    {
        juce::Graphics g (siblingCapture);
        g.reduceClipRegion (area);
        g.addTransform (juce::AffineTransform::scale (1.0f / (float) siblingDownscale)
                            .translated (-(float) x0 / (float) siblingDownscale, -(float) y0 / (float) siblingDownscale));
        const auto reached = area.getBounds() * siblingDownscale + juce::Point<int> (x0, y0);
        const CaptureOrigin origin (*parent, { -(float) x0 / (float) siblingDownscale, -(float) y0 / (float) siblingDownscale },
                                    1.0f / (float) siblingDownscale);
        for (auto* child : parent->getChildren())
        {
            if (child == this)
                break;
            if (child == cover.get())
                continue; // the glass itself
            if (! child->isVisible() || child->getWidth() <= 0 || child->getHeight() <= 0 || ! child->getBounds().intersects (reached))
                continue;
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (child->getPosition());
            g.reduceClipRegion (child->getLocalBounds());
            child->paintEntireComponent (g, false);
        }
    }

    if (siblingSnapshot.isValid() && siblingSnapshot.getBounds() == siblingCapture.getBounds()
        && sameRows (siblingSnapshot, siblingCapture))
    {
        uiTimingCounters().addBackdrop (clock() - startMs);
        return { true, {} };
    }

    std::swap (siblingSnapshot, siblingCapture);
    juce::Image refracted;
    refractEdges (refracted, siblingSnapshot, { 0.0f, 0.0f, (float) quarterWidth, (float) quarterHeight },
                  siblingCorner, siblingRefractBand, &refractScratch);
    boxBlur (siblingLayer, refracted, blurScratch, siblingBlurRadius);
    ++counts.siblingChanges;

    // Only the part of the glass the new layer changes is painted again: a reel turning under
    // the panel repaints the glass around that reel, not the panel and all that lies under it.
    const auto changed = wholeCapture ? std::nullopt : composedGlass.siblingLayerChanged (siblingLayer);
    const auto repainted = changed.has_value() ? *changed + innerArea().getPosition() : getLocalBounds();
    if (! repainted.isEmpty())
        repaint (repainted);
    uiTimingCounters().addBackdrop (clock() - startMs);
    return { true, repainted };
}

void GlassPanel::vblankTick (double nowMs)
{
    traceFramePacing (nowMs);
    placeCover();
    if (auto& repaints = frameRepaints(); ! juce::exactlyEqual (repaints.frameMs, nowMs))
        repaints = { nowMs, {} };

    // An update that asked for a repaint is measured with the paint that composed its change;
    // when no paint came, with what it took itself.
    if (updateAwaitingPaintMs >= 0.0)
        addUpdateDuration (std::exchange (updateAwaitingPaintMs, -1.0));

    if (! getTransform().isIdentity())
        return;
    if (nowMs - lastBackdropMs < pacedUpdateSpacing * meanBackdropMs)
        return;

    // Only where something was painted lately can what lies behind have changed: nothing there,
    // nothing to capture.
    const auto lately = paintedLately();
    if (lately.isEmpty() && backdrop.isValid() && siblingSnapshot.isValid())
        return;

    lastBackdropMs = nowMs;
    const auto startMs = clock();
    const auto done = update (&lately);
    const auto tookMs = clock() - startMs;
    if (! done.repainted.isEmpty())
    {
        updateAwaitingPaintMs = tookMs;
        frameRepaints().list.push_back ({ this, done.repainted + getPosition() });
    }
    else if (done.captured)
        addUpdateDuration (tookMs);
}

void GlassPanel::addUpdateDuration (double ms) noexcept
{
    meanBackdropMs += meanUpdateWeight * (ms - meanBackdropMs);
}

juce::RectangleList<int> GlassPanel::paintedLately() const
{
    // Painted since the last capture began, however long a slow update kept the next one waiting.
    juce::RectangleList<int> area;
    for (int band = 0; band < (int) bandPaintedAfter.size(); ++band)
        if (bandPaintedAfter[(std::size_t) band] == capturesBegun + 1)
            area.add (bandBounds (band));
    return area;
}

juce::Rectangle<int> GlassPanel::bandBounds (int band) const noexcept
{
    const auto inner = innerArea();
    return inner.withY (inner.getY() + band * bandHeight).withHeight (bandHeight).getIntersection (inner);
}

void GlassPanel::sizeBands()
{
    const auto bands = (innerArea().getHeight() + bandHeight - 1) / bandHeight;
    if (bands != (int) bandPaintedAfter.size())
        bandPaintedAfter.assign ((std::size_t) juce::jmax (0, bands), 0);
}

void GlassPanel::changedBehind (juce::Rectangle<int> area)
{
    sizeBands();
    const auto inner = innerArea();
    area = area.getIntersection (inner);
    if (area.isEmpty())
        return;
    for (int band = (area.getY() - inner.getY()) / bandHeight; band <= (area.getBottom() - 1 - inner.getY()) / bandHeight; ++band)
        bandPaintedAfter[(std::size_t) band] = capturesBegun + 1;
}

void GlassPanel::repaintUnlessCovered (juce::Component& component, juce::Rectangle<int> area)
{
    if (area.isEmpty() || ! component.isVisible())
        return;
    const auto* child = &component;
    for (auto* parent = component.getParentComponent(); parent != nullptr; child = parent, parent = parent->getParentComponent())
    {
        const auto inParent = parent->getLocalArea (&component, area);
        const auto firstInFront = parent->getIndexOfChildComponent (child) + 1;
        bool covered = false;
        for (int i = firstInFront; i < parent->getNumChildComponents() && ! covered; ++i)
        {
            const auto* cover = dynamic_cast<const Cover*> (parent->getChildComponent (i));
            covered = cover != nullptr && cover->isVisible() && cover->getBounds().contains (inParent);
        }
        if (! covered)
            continue;

        // Hidden from the screen, but not from every glass in front: each captures it.
        for (int i = firstInFront; i < parent->getNumChildComponents(); ++i)
            if (auto* panel = dynamic_cast<GlassPanel*> (parent->getChildComponent (i)); panel != nullptr && panel->isVisible())
                panel->changedBehind (inParent - panel->getPosition());
        return;
    }
    component.repaint (area);
}

void GlassPanel::notePaintedBands (juce::Graphics& g)
{
    sizeBands();
    const auto inner = innerArea();

    // Painted into another panel's capture, at a fraction of a pixel a pixel, it is not on
    // screen: that tells nothing of what changed behind it.
    const auto clip = g.getClipBounds().getIntersection (inner);
    if (clip.isEmpty() || g.getInternalContext().getPhysicalPixelScaleFactor() < 1.0f)
        return;

    // What this panel, or one in front of it, repainted of itself to show a capture, painted in
    // the same vertical blank (where nothing but the panels' updates runs between), tells of no
    // change behind: counting it would capture again for nothing, and two panels would set
    // each other off on every frame.
    juce::RectangleList<int> own;
    auto* parent = getParentComponent();
    for (const auto& entry : frameRepaints().list)
        if (const auto* panel = entry.panel.getComponent();
            panel == this
            || (panel != nullptr && parent != nullptr && panel->getParentComponent() == parent
                && parent->getIndexOfChildComponent (panel) > parent->getIndexOfChildComponent (this)))
            own.add (entry.area - getPosition());

    for (int band = (clip.getY() - inner.getY()) / bandHeight; band <= (clip.getBottom() - 1 - inner.getY()) / bandHeight; ++band)
    {
        juce::RectangleList<int> others (bandBounds (band));
        others.subtract (own);
        for (const auto& part : others)
            if (g.clipRegionIntersects (part))
            {
                bandPaintedAfter[(std::size_t) band] = capturesBegun + 1;
                break;
            }
    }
}
