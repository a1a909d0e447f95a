#include "ui/tapes/WaveformDisplay.h"

#include "platform/Platform.h"
#include "ui/look/GlassPanel.h"
#include "ui/look/Palette.h"

#include <algorithm>
#include <cmath>

using namespace waveformmaths;

namespace
{
constexpr float cornerRadius = 8.0f;
constexpr juce::uint8 backgroundAlpha = 0xb8;
constexpr juce::uint8 outlineAlpha = 0x40;
constexpr double lateTickMs = 100.0;        // a refresh ticks itself when no frame came for this long
constexpr double longestIntervalMs = 250.0; // the raw targets' update interval is measured up to this
constexpr double longestStepSeconds = 0.25;
constexpr double settleSeconds = 0.1;       // the smoothing's time constant
constexpr double shortestJumpWindow = 0.05; // seconds of motion an error may reach before it is a jump
constexpr double quietWriteMs = 100.0;      // the history stands once no input came for this long
constexpr float minimumScale = 1.0f;
constexpr float maximumScale = 3.0f;

// The picture's drawing.
constexpr float amplitudeShare = 0.88f; // of half the height
constexpr int glowRadius = 7;
// Columns a changed column reaches into the picture: two rounds of the glow's box, and the
// outline's line to the next column.
constexpr std::int64_t glowReach = 2 * glowRadius + 1;
constexpr std::int64_t tileColumns = 64; // columns a picture is drawn in at a time
constexpr float glowOpacity = 0.55f;
constexpr juce::uint8 centreLineAlpha = 0x99;
constexpr float edgeDarkening = 0.15f;
constexpr float middleBrightening = 0.35f;
constexpr float rmsBrightening = 0.7f;
constexpr juce::uint8 rmsAlpha = 0x80;
constexpr float faintestCopy = 1.0f / 255.0f;

juce::uint8 darkenedChannel (juce::uint8 v, float a) noexcept
{
    return (juce::uint8) ((float) v / (1.0f + a));
}

juce::uint8 brightenedChannel (juce::uint8 v, float a) noexcept
{
    return (juce::uint8) (255.0f - (255.0f - (float) v) / (1.0f + a));
}

juce::Colour darkened (juce::Colour c, float a) noexcept
{
    return juce::Colour (darkenedChannel (c.getRed(), a), darkenedChannel (c.getGreen(), a), darkenedChannel (c.getBlue(), a), c.getAlpha());
}

juce::Colour brightened (juce::Colour c, float a) noexcept
{
    return juce::Colour (brightenedChannel (c.getRed(), a), brightenedChannel (c.getGreen(), a), brightenedChannel (c.getBlue(), a), c.getAlpha());
}

juce::Colour tapeColour (int index) noexcept
{
    return juce::Colour (tapePalette[(std::size_t) juce::jlimit (0, (int) tapePalette.size() - 1, index)]);
}

/** The closed outline, mirrored about the centre line, of column values over columns
    [first, last) of a picture of values.size() columns, taken round its ends; column c is drawn
    at c + offset. */
void makeOutline (juce::Path& path, const std::vector<float>& values, std::int64_t first, std::int64_t last, double offset, float centre,
                  float amplitude)
{
    const auto n = (std::int64_t) values.size();
    const auto at = [&] (std::int64_t c)
    { return values[(std::size_t) (((c % n) + n) % n)] * amplitude; };
    const auto x = [offset] (std::int64_t c)
    { return (float) ((double) c + offset + 0.5); };

    path.clear();
    path.startNewSubPath (x (first), centre - at (first));
    for (auto c = first + 1; c < last; ++c)
        path.lineTo (x (c), centre - at (c));
    for (auto c = last - 1; c >= first; --c)
        path.lineTo (x (c), centre + at (c));
    path.closeSubPath();
}

/** A logical position moved to the nearest whole physical pixel. */
double onPixelGrid (double x, float scale) noexcept
{
    return std::round (x * (double) scale) / (double) scale;
}

/** A whole number of physical pixels of a position in its period. */
double pixelsIntoPeriod (double x, double period, float scale) noexcept
{
    return (double) nearest (wrapInto (x, period) * (double) scale);
}
} // namespace

//==============================================================================
WaveformDisplay::WaveformDisplay (KorvalAudioProcessor& processor, int tapeIndex)
    : source (processor, tapeIndex),
      clock ([]
             { return zarn::platform::nowMs(); }),
      frameAttachment (this, [this]
                       { tick(); })
{
    setOpaque (false);
}

WaveformDisplay::~WaveformDisplay() = default;

void WaveformDisplay::setClock (std::function<double()> newClock)
{
    clock = std::move (newClock);
}

void WaveformDisplay::setDisplayScale (float scale)
{
    scaleOverride = scale;
}

float WaveformDisplay::displayScale() const
{
    auto scale = scaleOverride;
    if (scale <= 0.0f)
    {
        scale = 1.0f;
        if (getPeer() != nullptr)
            if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
                scale = (float) display->scale;
    }
    return juce::jlimit (minimumScale, maximumScale, scale);
}

//==============================================================================
void WaveformDisplay::refresh()
{
    const auto startedMs = zarn::platform::nowMs();
    const auto now = clock();
    source.refresh (getWidth(), now);
    followCopyLength();
    if (now - lastTickTime > lateTickMs)
        tickAt (now);
    uiTimingCounters().addWaveform (zarn::platform::nowMs() - startedMs);
}

void WaveformDisplay::tick()
{
    tickAt (clock());
}

void WaveformDisplay::followCopyLength() noexcept
{
    // A copy of another length: the positions in it keep their place in the loop.
    const auto n = (std::int64_t) source.loop().size();
    if (n == knownCopyLength)
        return;
    if (knownCopyLength > 0 && n > 0)
    {
        const auto ratio = (double) n / (double) knownCopyLength;
        for (auto* position : { &smoothLoopPosition, &lastRawLoopPosition })
            if (*position >= 0.0)
                *position = std::min (*position * ratio, (double) (n - 1));
    }
    knownCopyLength = n;
}

void WaveformDisplay::tickAt (double now)
{
    const auto dt = lastTickTime > 0.0 ? juce::jlimit (0.0, longestStepSeconds, (now - lastTickTime) / 1000.0) : 0.0;
    lastTickTime = now;

    if (source.holdsLoop())
    {
        source.followLoopLength (now);
        followCopyLength();
    }

    const auto rate = source.sampleRate();
    const auto loopLength = source.getLoopLength();
    const auto n = (std::int64_t) source.loop().size();
    const auto reversed = source.isReversed();
    const auto runs = source.clockRuns();
    const auto u = source.loopPositionInCopy();

    // The history: the newest ring position, moving with the input.
    const auto ringSize = (double) source.ring().size();
    const auto wp = source.writePosition();
    if (ringSize > 0.0 && wp >= 0 && source.getHistoryFilledTo() >= 0)
    {
        if (wp != lastSeenWrite)
        {
            lastSeenWrite = wp;
            writeChangeTime = now;
        }
        const bool running = ! source.holdsLoop() || runs;
        auto target = wrapInto (running ? (double) (wp + source.getHistoryOffset()) : (double) (source.getHistoryFilledTo() - 1), ringSize);
        auto speed = running && now - writeChangeTime <= std::max (2.0 * updateInterval, quietWriteMs) ? rate : 0.0;
        if (reversed)
            speed = -speed;
        if ((reversed || source.wasReversed()) && u >= 0.0 && source.getLastPlayPosition() >= 0 && n == source.getLastCopyCount()
            && loopLength > 1.0)
        {
            // A reversed loop's strip follows the loop's head rather than the input.
            const auto moved = shortestWrapped (u - (double) source.getLastPlayPosition(), (double) n) * loopLength / (double) n;
            target = wrapInto (moved + (double) source.getHistoryBase(), ringSize);
        }
        smoothHistoryPosition = smoothed (smoothHistoryPosition, target, speed, ringSize, rate, lastRawHistoryPosition,
                                          rawHistoryChangeTime, dt, now);
    }
    else
    {
        smoothHistoryPosition = -1.0;
    }

    // The loop: the head in the copy.
    if (source.holdsLoop() && u >= 0.0 && n > 0)
    {
        auto speed = runs ? (loopLength > 1.0 ? (double) n / loopLength : 1.0) * rate : 0.0;
        if (reversed)
            speed = -speed;
        const auto restTolerance = rate * (double) n / std::max (loopLength, 1.0);
        smoothLoopPosition = smoothed (smoothLoopPosition, u, speed, (double) n, restTolerance, lastRawLoopPosition,
                                       rawLoopChangeTime, dt, now);
    }
    else
    {
        smoothLoopPosition = -1.0;
    }

    // Only the columns whose picture moved are painted again: the head's side of the window and
    // the background behind the pictures stand.
    const auto frame = frameNow();
    const auto key = frame.key (source);
    const auto columns = painted ? changedColumns (frame, paintedKey, key) : juce::Range<int> (0, getWidth());
    paintedKey = key;
    painted = true;
    if (! columns.isEmpty())
    {
        ++repaintCount;
        repaint (columns.getStart(), 0, columns.getLength(), getHeight());
    }
}

juce::Range<int> WaveformDisplay::changedColumns (const Frame& f, const Frame::Key& before, const Frame::Key& after) const
{
    if (before == after)
        return {};
    const juce::Range<int> whole { 0, f.width };
    for (std::size_t part = 0; part < after.size(); ++part)
        if (part != Frame::loopTileKey && part != Frame::splitKey && part != Frame::historyTileKey && part != Frame::loopRevisionKey
            && part != Frame::historyRevisionKey && ! juce::exactlyEqual (before[part], after[part]))
            return whole;

    const auto differs = [&] (std::size_t part)
    { return ! juce::exactlyEqual (before[part], after[part]); };
    const auto q = f.geometry.loopStart;
    const auto v = f.geometry.head;
    juce::Range<int> changed;
    const auto add = [&changed] (int from, int to)
    {
        const juce::Range<int> span { juce::jmin (from, to), juce::jmax (from, to) };
        changed = changed.isEmpty() ? span : changed.getUnionWith (span);
    };

    if (f.showLoop)
    {
        // A reversed loop's fading copies run left of the window, drawn from the same picture.
        if (differs (Frame::loopTileKey) || differs (Frame::loopRevisionKey))
            add (f.reversed ? 0 : q, v);
        if (differs (Frame::splitKey))
            add ((int) before[Frame::splitKey], (int) after[Frame::splitKey]);
    }
    if (f.showHistory && ! (f.reversed && f.showLoop) && (differs (Frame::historyTileKey) || differs (Frame::historyRevisionKey)))
        add (0, f.showLoop ? q : v);
    return changed.getIntersectionWith (whole);
}

double WaveformDisplay::smoothed (double previous, double rawTarget, double speed, double period, double restTolerance,
                                  double& lastRaw, double& rawChangeTime, double dt, double now) noexcept
{
    if (! juce::exactlyEqual (rawTarget, lastRaw))
    {
        if (lastRaw >= 0.0)
            updateInterval = std::min (now - rawChangeTime, longestIntervalMs);
        lastRaw = rawTarget;
        rawChangeTime = now;
    }

    // Between two raw targets the position runs on at its speed.
    const auto target = wrapInto (rawTarget + std::min (updateInterval, now - rawChangeTime) / 1000.0 * speed, period);
    if (previous < 0.0 || previous >= period)
        return target;

    const auto advanced = wrapInto (previous + speed * dt, period);
    const auto error = shortestWrapped (target - advanced, period);
    const auto tolerance = std::max (! juce::exactlyEqual (speed, 0.0) ? std::abs (speed) : restTolerance, 1.0)
                           * std::max (2.0 * updateInterval / 1000.0, shortestJumpWindow);
    if (std::abs (error) > tolerance)
        return target;
    return wrapInto (advanced + error * (1.0 - std::exp (-dt / settleSeconds)), period);
}

//==============================================================================
WaveformDisplay::Frame WaveformDisplay::frameNow() const
{
    Frame f;
    f.width = getWidth();
    f.height = getHeight();
    f.scale = displayScale();
    f.geometry = source.geometryFor (f.width);
    f.reversed = source.isReversed();
    f.feedback = juce::jlimit (0.0f, 1.0f, source.feedback());
    f.colour = source.colourIndex();

    const auto n = (std::int64_t) source.loop().size();
    const auto t = (double) f.scale;
    const auto head = f.geometry.head;
    f.showLoop = n > 0 && source.holdsLoop() && smoothLoopPosition >= 0.0;
    f.showHistory = smoothHistoryPosition >= 0.0 && ! source.ring().empty();

    if (f.showLoop)
    {
        const auto loopLength = source.getLoopLength();
        const auto shown = loopLength > 1.0 ? loopLength : (double) n;
        const auto perColumn = f.geometry.samplesPerPixel * (double) n / std::max (shown, 1.0) / t;
        f.columns = std::max<std::int64_t> (nearest ((double) n / std::max (perColumn, 1.0)), 1);
        f.samplesPerColumn = (double) n / (double) f.columns;
        const auto p = source.getLoopPlayPosition();
        f.phase = p >= 0 ? ((std::int64_t) std::floor ((double) p / f.samplesPerColumn) + (f.reversed ? 1 : 0)) % f.columns : 0;
        f.loopOffset = wrapInto (smoothLoopPosition / f.samplesPerColumn - (double) f.phase, (double) f.columns) / t;
        f.loopPeriod = (double) f.columns / t;

        // The picture starts with the loop's first column: drawn so that column J starts a tile
        // that ends at the head.
        f.loopTileStart = onPixelGrid ((double) head - f.loopOffset - (double) f.phase / t, f.scale);
        f.split = head;
        if (! f.reversed && f.loopOffset < f.loopPeriod / 2.0)
            f.split = std::max ((int) nearest ((double) head - f.loopOffset), f.geometry.loopStart);
    }
    if (f.showHistory)
    {
        // As many whole columns as the ring holds at about the loop's scale, so that the ring's
        // picture tiles at whole pixels.
        const auto ringSize = (double) source.ring().size();
        f.historyColumns = std::max<std::int64_t> (nearest (ringSize / std::max (f.geometry.samplesPerPixel / t, 1.0)), 1);
        f.historySamplesPerColumn = ringSize / (double) f.historyColumns;
        f.historyPeriod = (double) f.historyColumns / t;
        f.historyTileStart = onPixelGrid ((double) head - smoothHistoryPosition / f.historySamplesPerColumn / t, f.scale);
    }
    return f;
}

WaveformDisplay::Frame::Key WaveformDisplay::Frame::key (const WaveformSource& s) const
{
    return { pixelsIntoPeriod (loopTileStart, loopPeriod, scale),
             (double) split,
             pixelsIntoPeriod (historyTileStart, historyPeriod, scale),
             (double) width,
             (double) height,
             (double) scale,
             showLoop ? 1.0 : 0.0,
             showHistory ? 1.0 : 0.0,
             reversed ? 1.0 : 0.0,
             (double) feedback,
             (double) colour,
             (double) geometry.loopStart,
             (double) geometry.head,
             (double) columns,
             (double) s.getLoopSummary().revision,
             (double) s.getHistorySummary().revision,
             (double) historyColumns,
             historySamplesPerColumn };
}

//==============================================================================
void WaveformDisplay::paint (juce::Graphics& g)
{
    const auto startedMs = zarn::platform::nowMs();
    paintWaveform (g);
    uiTimingCounters().addWaveform (zarn::platform::nowMs() - startedMs);
}

void WaveformDisplay::paintWaveform (juce::Graphics& g)
{
    const auto f = frameNow();
    const auto w = (float) f.width;
    const auto h = (float) f.height;

    g.setColour (Palette::night.withAlpha (backgroundAlpha));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerRadius);
    g.setColour (Palette::white.withAlpha (outlineAlpha));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, cornerRadius, 1.0f);

    if (! f.showLoop && ! f.showHistory)
    {
        g.setColour (Palette::mauve);
        g.drawText ("(no content)", getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    const auto t = f.scale;
    const auto q = f.geometry.loopStart;
    const auto v = f.geometry.head;
    const bool historyShown = f.showHistory && ! (f.reversed && f.showLoop);
    if (f.showLoop)
        renderImage (loopPicture, source.loop(), source.getLoopSummary(), f.samplesPerColumn, t, f.colour, source.takeLoopChanges());
    if (historyShown)
        renderImage (historyPicture, source.ring(), source.getHistorySummary(), f.historySamplesPerColumn, t, f.colour,
                     source.takeRingChanges());

    const auto drawContent = [&]
    {
        if (f.showLoop)
        {
            // What the head passed since the picture's phase is drawn at the feedback it keeps.
            drawWaveform (g, loopPicture, f.loopPeriod, f.loopTileStart, q, f.split, 1.0f, t);
            drawWaveform (g, loopPicture, f.loopPeriod, f.loopTileStart, f.split, v, f.feedback, t);

            // A reversed loop fades out in copies of itself to the left.
            if (f.reversed)
            {
                auto opacity = 1.0f;
                for (int k = 1;; ++k)
                {
                    opacity *= f.feedback;
                    const auto right = (int) nearest ((double) v - k * f.geometry.loopWidth);
                    const auto left = (int) nearest ((double) v - (k + 1) * f.geometry.loopWidth);
                    if (right < 1 || opacity <= faintestCopy)
                        break;
                    drawWaveform (g, loopPicture, f.loopPeriod, f.loopTileStart, left, right, opacity, t);
                }
            }
        }

        if (historyShown)
            drawWaveform (g, historyPicture, f.historyPeriod, f.historyTileStart, 0, f.showLoop ? q : v, 1.0f, t);

        g.setColour (Palette::nightText);
        for (const auto x : { v, q })
            if (f.height > 0 && x >= 0 && x < f.width)
                g.fillRect (x, 0, 1, f.height);
    };

    // Clipped to the rounded outline. Between its rounded ends the outline is a plain rectangle,
    // which the renderer clips to far more cheaply than to the outline's shape, on every frame:
    // only the strips at the ends are clipped to the shape.
    juce::Path outline;
    outline.addRoundedRectangle (0.0f, 0.0f, w, h, cornerRadius);
    const auto end = (int) std::ceil (cornerRadius);
    if (f.width <= 2 * end)
    {
        g.reduceClipRegion (outline);
        drawContent();
        return;
    }
    {
        const juce::Graphics::ScopedSaveState middle (g);
        g.reduceClipRegion (end, 0, f.width - 2 * end, f.height);
        drawContent();
    }
    for (const auto strip : { juce::Rectangle<int> (0, 0, end, f.height), juce::Rectangle<int> (f.width - end, 0, end, f.height) })
    {
        if (! g.clipRegionIntersects (strip))
            continue;
        const juce::Graphics::ScopedSaveState atTheEnd (g);
        g.reduceClipRegion (outline);
        g.reduceClipRegion (strip);
        drawContent();
    }
}

void WaveformDisplay::drawWaveform (juce::Graphics& g, const Picture& picture, double period, double tileStart, int from, int to,
                                    float opacity, float scale) const
{
    if (period <= 0.0 || from >= to || opacity <= 0.0f || ! picture.image.isValid())
        return;

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (from, 0, to - from, getHeight());
    g.setOpacity (opacity);

    // Tiles of a whole number of physical pixels, from a tile start on the pixel grid: every
    // tile is a plain copy of the picture's pixels.
    const auto transform = juce::AffineTransform::scale (1.0f / scale);
    auto x = tileStart;
    while (x > (double) to)
        x -= period;
    while (x + period <= (double) to)
        x += period;
    for (; x + period > (double) from; x -= period)
        g.drawImageTransformed (picture.image, transform.translated ((float) x, 0.0f));
}

void WaveformDisplay::renderImage (Picture& picture, const std::vector<float>& samples, const BlockSummary& summary, double samplesPerColumn,
                                   float scale, int colour, const WaveformSource::Changes& changes)
{
    const auto count = (std::int64_t) samples.size();
    const auto height = getHeight();
    const bool keysHold = picture.rendered && picture.count == count && juce::exactlyEqual (picture.samplesPerColumn, samplesPerColumn)
                          && picture.height == height && picture.colour == colour && juce::exactlyEqual (picture.scale, scale);
    if (keysHold && ! changes.whole && changes.count == 0)
        return;

    const auto columns = std::max<std::int64_t> ((std::int64_t) std::ceil ((double) count / samplesPerColumn - 1.0e-9), 1);

    // The peak and rms of columns [from, to), from whole summary blocks where they fit.
    const auto blocks = (std::int64_t) summary.peak.size();
    const auto measure = [&] (std::int64_t from, std::int64_t to)
    {
        for (auto k = from; k < to; ++k)
        {
            const auto start = std::min ((std::int64_t) std::floor ((double) k * samplesPerColumn), count);
            const auto end = std::min (std::max ((std::int64_t) std::floor ((double) (k + 1) * samplesPerColumn), start + 1), count);
            float peak = 0.0f;
            double energy = 0.0;
            for (auto s = start; s < end;)
            {
                const auto block = s / BlockSummary::blockLength;
                if (s % BlockSummary::blockLength == 0 && s + BlockSummary::blockLength <= end && block < blocks)
                {
                    peak = std::max (peak, summary.peak[(std::size_t) block]);
                    energy += summary.energy[(std::size_t) block];
                    s += BlockSummary::blockLength;
                }
                else
                {
                    const auto value = samples[(std::size_t) s];
                    peak = std::max (peak, std::abs (value));
                    energy += (double) value * (double) value;
                    ++s;
                }
            }
            peak = std::isfinite (peak) ? std::min (peak, 1.0f) : 0.0f;
            auto rms = end > start ? (float) std::sqrt (energy / (double) (end - start)) : 0.0f;
            rms = std::isfinite (rms) ? std::min (rms, peak) : 0.0f;
            picture.peaks[(std::size_t) k] = peak;
            picture.rms[(std::size_t) k] = rms;
        }
    };

    if (! keysHold || changes.whole)
    {
        const auto imageHeight = std::max ((int) nearest ((double) height * scale), 1);
        picture.peaks.resize ((std::size_t) columns);
        picture.rms.resize ((std::size_t) columns);
        if (! picture.image.isValid() || picture.image.getWidth() != (int) columns || picture.image.getHeight() != imageHeight)
            picture.image = juce::Image (juce::Image::ARGB, (int) columns, imageHeight, true, juce::SoftwareImageType());
        const auto glowWidth = (int) (columns + 2 * glowReach);
        if (! picture.glow.isValid() || picture.glow.getWidth() != glowWidth || picture.glow.getHeight() != imageHeight)
            picture.glow = juce::Image (juce::Image::ARGB, glowWidth, imageHeight, true, juce::SoftwareImageType());

        picture.rendered = true;
        picture.count = count;
        picture.samplesPerColumn = samplesPerColumn;
        picture.height = height;
        picture.colour = colour;
        picture.scale = scale;
        measure (0, columns);
        drawColumns (picture, 0, columns, scale);
        ++picture.renders;
        return;
    }

    // Only the columns whose samples changed, and as far round them as they reach.
    for (int r = 0; r < changes.count; ++r)
    {
        const auto& range = changes.ranges[(std::size_t) r];
        const auto first = std::clamp<std::int64_t> ((std::int64_t) std::floor ((double) range.from / samplesPerColumn) - 1, 0, columns);
        const auto last = std::clamp<std::int64_t> ((std::int64_t) std::ceil ((double) range.to / samplesPerColumn) + 1, first, columns);
        measure (first, last);
        if (last - first + 2 * glowReach >= columns)
            drawColumns (picture, 0, columns, scale);
        else
            drawColumns (picture, first - glowReach, last + glowReach, scale);
    }
    ++picture.partRenders;
}

void WaveformDisplay::drawColumns (Picture& picture, std::int64_t from, std::int64_t to, float scale)
{
    // Columns [from, to) may run round the picture's ends: one or two pieces of it. Each is
    // drawn again in whole tiles of columns, the tiles a whole render draws, so that a picture
    // kept up piece by piece has the pixels of a whole render (a path's edge past a clip rounds
    // into the clip's last column).
    const auto columns = (std::int64_t) picture.peaks.size();
    for (const auto shift : { -columns, std::int64_t (0), columns })
    {
        const auto first = std::max<std::int64_t> (from + shift, 0);
        const auto last = std::min<std::int64_t> (to + shift, columns);
        if (first < last)
            drawTiles (picture, first / tileColumns * tileColumns, std::min ((last + tileColumns - 1) / tileColumns * tileColumns, columns), scale);
    }
}

void WaveformDisplay::drawTiles (Picture& picture, std::int64_t first, std::int64_t last, float scale)
{
    const auto imageHeight = picture.image.getHeight();
    const auto centre = (float) imageHeight / 2.0f;
    const auto amplitude = amplitudeShare * (float) imageHeight / 2.0f;
    const auto colour = tapeColour (picture.colour);

    // The glow of columns [first, last): the peak outline over them and as far round as the
    // blur reaches, blurred. Its column c lies at c - glowStart.
    const auto glowStart = first - glowReach;
    auto glow = picture.glow.getClippedImage ({ 0, 0, (int) (last - first + 2 * glowReach), imageHeight });
    glow.clear (glow.getBounds());
    {
        juce::Graphics g (glow);
        makeOutline (peakOutline, picture.peaks, glowStart - 1, last + glowReach + 1, (double) -glowStart, centre, amplitude);
        g.setColour (colour);
        g.fillPath (peakOutline);
    }
    boxBlur (glow, glow, blurScratch, glowRadius); // in place: nothing else holds the glow

    juce::ColourGradient fill (darkened (colour, edgeDarkening), 0.0f, 0.0f, darkened (colour, edgeDarkening), 0.0f, (float) imageHeight, false);
    fill.addColour (0.5, brightened (colour, middleBrightening));

    for (auto tile = first; tile < last; tile += tileColumns)
    {
        const auto end = std::min (tile + tileColumns, last);
        const juce::Rectangle<int> area { (int) tile, 0, (int) (end - tile), imageHeight };
        picture.image.clear (area);
        juce::Graphics g (picture.image);
        g.reduceClipRegion (area);

        g.setOpacity (glowOpacity);
        g.drawImageAt (glow, (int) glowStart, 0);
        g.setOpacity (1.0f);

        g.setColour (colour.withAlpha (centreLineAlpha));
        g.fillRect (juce::Rectangle<float> ((float) tile, centre - scale / 2.0f, (float) (end - tile), scale));

        g.setGradientFill (fill);
        makeOutline (peakOutline, picture.peaks, tile - 1, end + 1, 0.0, centre, amplitude);
        g.fillPath (peakOutline);

        g.setColour (brightened (colour, rmsBrightening).withAlpha (rmsAlpha));
        makeOutline (rmsOutline, picture.rms, tile - 1, end + 1, 0.0, centre, amplitude);
        g.fillPath (rmsOutline);
    }
}
