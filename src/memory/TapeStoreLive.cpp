// The live input path of a tape store: the worker's pass over the frames the render queues, the
// overdub of each frame into every layer, the write head, and the live stretcher that fits input
// to a receiving layer of another tempo.

#include "memory/TapeStore.h"

#include "core/DiagnosticTrace.h"
#include "memory/Rounding.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace zarn
{
namespace
{
constexpr float signalThreshold = 0.00316f;      // about −50 dB: a frame at or above it carries signal
constexpr double silenceReleaseSeconds = 0.5;    // the receiving layer goes after this much silence
constexpr std::int64_t catchUpReserve = 64;      // frames left queued while the render writes ...
constexpr double producerIdleFloorMs = 20.0;     // ... until it has written nothing for this long
constexpr double producerIdleBlocks = 3.0;       // ... or for three of its largest blocks
constexpr std::int64_t continuityWindow = 16;    // a head move of at most this many samples is a step, not a jump
constexpr double smallestDriftError = 0.5;       // drift correction absorbs errors above half a sample ...
constexpr double largestDriftError = 256.0;      // ... up to this many samples
constexpr double driftDecayPerStep = 0.002;      // the absorbed offset returns to 0 this fast, per sample of step
constexpr double smallestTrackedStep = 0.25;     // slower heads are not drift-corrected
constexpr double liveStretchThreshold = 0.0025;  // |step − 1| above it: the layer runs at another tempo
constexpr double smallestStretchStep = 0.1;      // a step below this is not used as a stretch rate ...
constexpr double largestStretchStep = 10.0;      // ... nor one above this
constexpr double rateChangeThreshold = 0.0025;   // relative change of step that re-rates the stretcher
constexpr double directFadeSeconds = 0.0015;     // direct writing fades out as stretched output fades in
constexpr double traceWindowMs = 1000.0;         // phase-jump events and statistics: per second
constexpr std::int32_t jumpEventsPerWindow = 16; // phase-jump events written per window
constexpr float statisticsPeakFloor = 0.0005f;   // a quieter second writes no statistics event
constexpr float unscaledFeedback = SteadySpan::unityFeedback;
constexpr std::size_t layerLimit = 128;        // signal makes no new layer beyond this many
constexpr int liveBlockFrames = 512;           // input is pushed to the live stretcher in these blocks
constexpr int liveOutputFrames = 4096;         // ... and its output pulled in up to these
constexpr double liveTargetSeconds = 4.0;      // loop positions kept for pushed frames
constexpr double stretcherRateTolerance = 0.5; // Hz the sample rate may move before a new stretcher
constexpr double crossingTolerance = 1.0e-9;   // samples: a sample at a frame's own position is that frame's, despite rounding
constexpr double smallestLengthBeats = 1.0e-6; // a loop length is never below this

std::int64_t wrapIndex (std::int64_t index, std::int64_t length) noexcept
{
    if (index >= 0 && index < length)
        return index; // nearly always: no division
    return ((index % length) + length) % length;
}

double fractionOf (double x) noexcept
{
    // A phase is nearly always in (0, 1) already, where x − floor (x) is x itself.
    return x > 0.0 && x < 1.0 ? x : x - floorOf (x);
}

/** llroundOf for a place in a loop (0 .. 2^52), by truncation and its fraction. */
std::int64_t nearestSample (double place) noexcept
{
    const auto whole = static_cast<std::int64_t> (place);
    return place - static_cast<double> (whole) >= 0.5 ? whole + 1 : whole;
}

/** From a to b in play direction, in a loop of length samples. */
std::int64_t distanceOf (std::int64_t a, std::int64_t b, std::int64_t length, std::int32_t direction) noexcept
{
    return wrapIndex (direction > 0 ? b - a : a - b, length);
}

/** The receiving head's move with a frame at phase (0..1), before anything is written: the
    drift offset after correction (a head that runs steadily absorbs a sudden phase error of 0.5
    to 256 samples into an offset and lets it return to 0 slowly, so the input lands on the beat
    without a jump), where the frame lands, and that place unwrapped next to the last position.
    Without an offset, drift / n + phase is phase itself, and where the place is the
    correction's, the unwrapping is the correction's own arithmetic: both are skipped, as they
    come out the same bit for bit. */
struct HeadStep
{
    double driftOffset = 0.0;
    double place = 0.0;
    std::int64_t index = 0;
    double unwrapped = 0.0;
};

/** roundOf (numerator / loop), where the quotient usually lies within half of last, the one
    rounded for the previous frame: a head that runs on stays in its loop, so only a wrap needs
    the rounding. While the numerator lies within a quarter loop of last × loop, the division is
    skipped as well: it rounds monotonically, so the quotient then lies within a quarter of last
    (give or take rounding far below that margin for any loop count below 2^40), and comes to
    last. */
inline double roundNear (double numerator, double loop, double& last) noexcept
{
    if (numerator > (last - 0.25) * loop && numerator < (last + 0.25) * loop && std::abs (last) < 0x1p40)
        return last;
    const double quotient = numerator / loop;
    if (! (quotient > last - 0.5 && quotient < last + 0.5))
        last = roundOf (quotient);
    return last;
}

inline HeadStep headStepOf (double lastPosition, double step, double driftOffset, std::uint8_t tracking, double phase, std::int64_t n,
                            double dir, double& loops) noexcept
{
    const auto loop = static_cast<double> (n);
    const auto placeAt = [phase, loop] (double drift)
    { return drift == 0.0 ? fractionOf (phase) * loop : fractionOf (drift / loop + phase) * loop; };

    HeadStep head;
    head.driftOffset = driftOffset;
    double expected = -1.0, wrapped = 0.0; // the correction's place, and it unwrapped next to lastPosition
    if (tracking != 0 && step >= smallestTrackedStep)
    {
        expected = placeAt (head.driftOffset);
        wrapped = roundNear (lastPosition - expected, loop, loops) * loop + expected;
        const double error = (wrapped - lastPosition) * dir - step;
        const double absolute = std::abs (error);
        const double offset = absolute > smallestDriftError && absolute <= largestDriftError ? head.driftOffset - error * dir : head.driftOffset;
        const double decay = driftDecayPerStep * step;
        head.driftOffset = offset > decay ? offset - decay : (offset < -decay ? offset + decay : 0.0);
    }

    head.place = placeAt (head.driftOffset);
    head.index = wrapIndex (head.place >= 0.0 ? nearestSample (head.place) : llroundOf (head.place), n);
    head.unwrapped = std::memcmp (&head.place, &expected, sizeof (double)) == 0 ? wrapped
                                                                                : roundOf ((lastPosition - head.place) / loop) * loop + head.place;
    return head;
}

float peakOf (const InputFrame& frame) noexcept
{
    return std::max (std::abs (frame.inL), std::abs (frame.inR));
}

bool hasInput (const InputFrame& frame) noexcept
{
    return frame.inL != 0.0f || frame.inR != 0.0f;
}

std::int64_t framesFor (double seconds, double rate) noexcept
{
    return std::max<std::int64_t> (1, std::llround (seconds * rate));
}

/** Adds the segment's input at sample i when the segment crosses it (the copy of the sample
    nearest the segment's end), interpolated to the exact place. The input is interpolated in
    double precision and rounded once, so an input that lands on a sample arrives unchanged. */
void addCrossing (Layer& layer, std::int64_t i, const InputSegment& segment) noexcept
{
    const auto n = static_cast<double> (layer.length);
    const double x = static_cast<double> (i) + layer.fraction;
    const double m = roundOf ((segment.to - x) / n) * n + x;
    // Both ends move by the same tolerance, so consecutive segments still share no sample.
    const bool crosses = segment.to > segment.from ? (segment.from + crossingTolerance < m && m <= segment.to + crossingTolerance)
                                                   : (segment.from - crossingTolerance > m && m >= segment.to - crossingTolerance);
    if (! crosses)
        return;

    const double u = std::clamp ((m - segment.from) / (segment.to - segment.from), 0.0, 1.0);
    const auto inputAt = [u] (float from, float to)
    { return static_cast<float> (from + (static_cast<double> (to) - from) * u); };
    auto& audio = *layer.audio;
    const auto at = static_cast<std::uint64_t> (i);
    audio.left[at] += inputAt (segment.inFrom[0], segment.inTo[0]);
    audio.right[at] += inputAt (segment.inFrom[1], segment.inTo[1]);
}
} // namespace

//==============================================================================
std::int64_t TapeStore::inputWriteCount() const noexcept
{
    return inputCursor.framesRead + static_cast<std::int64_t> (inputRing.size()) + spanFramesQueued.load (std::memory_order_acquire);
}

bool TapeStore::takeQueuedFrame (InputFrame& frame) noexcept
{
    if (inputCursor.holding != 0)
    {
        inputCursor.holding = 0;
        frame = inputCursor.held;
        return true;
    }

    if (! inputRing.tryPop (frame))
        return false;

    ++inputCursor.framesRead;
    return true;
}

std::int32_t TapeStore::indexOfLayer (std::int64_t id) const noexcept
{
    if (id == 0)
        return -1;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->id == id)
            return static_cast<std::int32_t> (i);
    return -1;
}

Layer* TapeStore::liveLayer() noexcept
{
    if (live.generation != generation)
        return nullptr;
    const auto index = indexOfLayer (live.layerId);
    if (index < 0 || layers[static_cast<std::size_t> (index)]->length != live.layerLength)
        return nullptr;
    return layers[static_cast<std::size_t> (index)].get();
}

void TapeStore::appendFrameHistory (const InputFrame& frame) noexcept
{
    auto& history = frameHistory;
    const auto capacity = static_cast<std::uint64_t> (history.frames.size());
    if (capacity == 0)
        return;

    // The slot is always below the capacity: no division for the wrap.
    const auto slot = history.nextSlot < capacity ? history.nextSlot : history.nextSlot % capacity;
    history.frames[static_cast<std::size_t> (slot)] = frame;
    history.nextSlot = slot + 1 < capacity ? slot + 1 : 0;
    history.fillCount = std::min (history.fillCount + 1, capacity);
}

bool TapeStore::jumpTraceAllowed() noexcept
{
    const double now = platform::nowMs();
    if (now - jumpTraceWindow >= traceWindowMs)
    {
        jumpTraceWindow = now;
        jumpTraceCount = 1;
        return true;
    }
    return jumpTraceCount++ < jumpEventsPerWindow;
}

//==============================================================================
bool TapeStore::advanceLive (double liveSamplesPerBeat, bool stopAtForeign) noexcept
{
    if (livePrepared.load (std::memory_order_acquire) == 0)
        return true;

    samplesPerBeat = liveSamplesPerBeat;
    auto& trace = DiagnosticTrace::instance();
    const auto tape = static_cast<int> (tapeIndex);

    // A frame or span held across a sample-rate change belongs to the old rate.
    if (inputCursor.holding != 0 && inputCursor.heldRate != sampleRate)
        inputCursor.holding = 0;
    if (inputCursor.spanHeld != 0 && inputCursor.spanRate != sampleRate)
    {
        inputCursor.spanFramesDone += inputCursor.span.remaining();
        inputCursor.spanHeld = 0;
    }

    // While the render writes, the pass stays a few frames behind it rather than chasing it
    // sample by sample; once it has gone quiet, everything is taken.
    const double now = platform::nowMs();
    if (const auto written = inputWriteCount(); written != lastSeenWriteCount)
    {
        lastSeenWriteCount = written;
        lastWriteChange = now;
    }
    const auto reserve = reserveAt (now, lastWriteChange);

    LivePass pass;
    pass.releaseFrames = framesFor (silenceReleaseSeconds, sampleRate);
    pass.stopAtForeign = stopAtForeign;

    for (auto waiting = queuedFrames(); waiting > reserve; waiting = queuedFrames())
    {
        if (spanIsNext())
        {
            if (! applySpan (waiting - reserve, pass))
                break;
            continue;
        }

        InputFrame frame;
        if (! takeQueuedFrame (frame))
            break;
        const auto outcome = applyFrame (frame, pass);
        if (outcome == FrameOutcome::held)
        {
            inputCursor.held = frame;
            inputCursor.holding = 1;
            inputCursor.heldRate = sampleRate;
        }
        if (outcome == FrameOutcome::held || outcome == FrameOutcome::takenAndStop)
            break;
    }

    if (live.active != 0)
    {
        if (auto* layer = liveLayer())
            feedLiveStretcher (*layer, false);
        else
            live = {}; // its layer or generation is gone
    }

    if (contentChanged != 0)
    {
        contentChanged = 0;
        changeCount.fetch_add (1);
    }

    if (trace.isEnabled())
    {
        tracePeak = std::max (tracePeak, pass.batchPeak);
        tracedFrames += pass.taken;
        if (now - lastStatsTime >= traceWindowMs)
        {
            if (tracePeak > statisticsPeakFloor)
                trace.write (TraceEvent::liveInputSecond, tape, 0, indexOfLayer (activeLayerId), static_cast<double> (tracedFrames),
                             tracePeak, layerPeak, lastFeedback, static_cast<double> (inputRing.overflowCount()));
            lastStatsTime = now;
            tracePeak = 0.0f;
            layerPeak = 0.0f;
            tracedFrames = 0;
        }
    }

    return pass.enoughMemory;
}

std::int64_t TapeStore::reserveAt (double nowMs, double lastChangeMs) const noexcept
{
    const double idleMs = std::max (producerIdleFloorMs, static_cast<double> (largestBlock) * producerIdleBlocks * 1000.0 / sampleRate);
    return nowMs - lastChangeMs < idleMs ? catchUpReserve : 0;
}

bool TapeStore::liveInputDue (double nowMs) const noexcept
{
    if (livePrepared.load (std::memory_order_acquire) == 0)
        return false;
    const auto queued = queuedFrames();
    if (queued <= 0)
        return false;
    if (! framesWaiting())
        return queued >= framesFor (quietInputSeconds, sampleRate) || spanRing.size() >= spanRingCapacity / 4;
    const double lastChange = inputWriteCount() != lastSeenWriteCount ? nowMs : lastWriteChange;
    return queued > reserveAt (nowMs, lastChange);
}

bool TapeStore::spanIsNext() noexcept
{
    if (inputCursor.holding != 0)
        return false;

    // Whether a frame waits is looked at first: a span queued before it is then in sight too.
    const bool frameWaits = inputRing.size() > 0;
    if (inputCursor.spanHeld == 0)
    {
        SteadySpan span;
        if (! spanRing.tryPop (span))
            return false;
        inputCursor.span = SteadySpanFrames (span);
        inputCursor.spanHeld = 1;
        inputCursor.spanRate = sampleRate;
    }
    return ! frameWaits || inputCursor.span.span().plainFramesBefore <= inputCursor.framesRead;
}

bool TapeStore::applySpan (std::int64_t limit, LivePass& pass) noexcept
{
    auto& cursor = inputCursor;
    while (limit > 0 && cursor.span.remaining() > 0)
    {
        const auto applied = applySteadyFrames (limit, pass);
        cursor.spanFramesDone += applied;
        limit -= applied;
        if (limit <= 0 || cursor.span.remaining() == 0)
            break;

        // One frame the ordinary way: what the steady frames stopped at.
        const auto before = cursor.span.mark();
        auto frame = cursor.span.next();
        const auto outcome = applyFrame (frame, pass);
        if (outcome == FrameOutcome::held)
        {
            cursor.span.backTo (before);
            return false;
        }
        ++cursor.spanFramesDone;
        --limit;
        if (outcome == FrameOutcome::takenAndStop)
        {
            if (cursor.span.remaining() == 0)
                cursor.spanHeld = 0;
            return false;
        }
    }

    if (cursor.span.remaining() == 0)
        cursor.spanHeld = 0;
    return true;
}

TapeStore::FrameOutcome TapeStore::applyFrame (InputFrame& frame, LivePass& pass) noexcept
{
    auto& trace = DiagnosticTrace::instance();
    const auto tape = static_cast<int> (tapeIndex);

    if (frame.generation != generation)
    {
        if (pass.stopAtForeign)
            return FrameOutcome::held; // a generation the coming synchronisation may adopt
        if (frame.generation != previousGeneration || rephaseAllowed == 0)
            return FrameOutcome::dropped;

        // Recorded just before a length change: it belongs to the new loop at its new phase.
        const double effective = frame.reverse != 0 ? 2.0 * frame.pivot - frame.time : frame.time;
        frame.phase = fractionOf ((effective - loopStartBeat) / std::max (lengthBeats, smallestLengthBeats));
        frame.generation = generation;
    }

    const float peak = peakOf (frame);
    const bool signal = peak >= signalThreshold;
    auto target = indexOfLayer (activeLayerId);

    if (target < 0 && ! layers.empty())
    {
        // The receiving layer is the one at the frame's tempo; signal makes one when none is.
        const double key = frame.samplesPerBeat > 0.0 ? frame.samplesPerBeat : samplesPerBeat;
        for (auto i = static_cast<std::int32_t> (layers.size()) - 1; i >= 0 && target < 0; --i)
            if (keyMatches (layers[static_cast<std::size_t> (i)]->samplesPerBeat, key))
                target = i;

        if (signal && key > 0.0)
        {
            if (target < 0 && layers.size() == 1 && layers.front()->blank != 0)
            {
                // The placeholder a clear left takes the tempo of the first input.
                if (! resetLayer (*layers.front(), key))
                {
                    pass.enoughMemory = false;
                    return FrameOutcome::held;
                }
                target = 0;
            }
            else if (target < 0 && layers.size() < layerLimit)
            {
                const auto length = std::llround (key * lengthBeats);
                const auto* made = addLayer (static_cast<double> (std::max<std::int64_t> (1, length)) / std::max (lengthBeats, smallestLengthBeats), length);
                if (made == nullptr)
                {
                    pass.enoughMemory = false;
                    return FrameOutcome::held;
                }
                target = static_cast<std::int32_t> (layers.size()) - 1;
                trace.write (TraceEvent::liveInputFirst, tape, 0, target, frame.phase, static_cast<double> (made->length),
                             made->samplesPerBeat, samplesPerBeat, static_cast<double> (layers.size()));
            }

            if (target >= 0)
            {
                activeLayerId = layers[static_cast<std::size_t> (target)]->id;
                silentFrames = 0;
            }
        }
    }
    else if (target >= 0)
    {
        silentFrames = signal ? 0 : silentFrames + 1;
        if (silentFrames >= pass.releaseFrames)
        {
            // Released after half a second of silence; the stretcher plays out what it holds.
            activeLayerId = 0;
            if (live.active != 0)
            {
                if (auto* layer = liveLayer())
                {
                    feedLiveStretcher (*layer, true);
                    trace.write (TraceEvent::liveStretchFirst, tape, live.pushed, 2.0, live.rate, static_cast<double> (live.produced),
                                 live.lastSourceTime, live.lastTarget, 0.0);
                }
            }
            live.active = 0;
        }
    }

    // The frame is taken from here on.
    if (lengthChangePending != 0)
    {
        lengthChangeBeat = frame.time;
        lengthChangePending = 0;
    }

    if (! overdubFrame (frame, target))
        pass.enoughMemory = false;
    overdubFramesWritten.store (overdubFramesWritten.load (std::memory_order_relaxed) + 1, std::memory_order_release);

    appendFrameHistory (frame);
    pass.batchPeak = std::max (pass.batchPeak, peak);
    ++pass.taken;

    return pass.enoughMemory ? FrameOutcome::taken : FrameOutcome::takenAndStop;
}

std::int64_t TapeStore::applySteadyFrames (std::int64_t limit, LivePass& pass) noexcept
{
    auto& frames = inputCursor.span;
    const auto& span = frames.span();
    if (span.generation != generation || live.active != 0 || ! (span.feedback >= unscaledFeedback))
        return 0;

    // Each head as overdubFrame would move it, worked on here and written back at the end. The
    // combined layer follows the others while it is of this generation.
    // Each is set in full when its layer is added: a span of a few frames pays for the heads
    // there are, not for all it could hold.
    struct Head
    {
        Layer* layer;
        std::int64_t length;
        std::int64_t from; // the first sample the head leaves
        std::int64_t writeIndex;
        std::int64_t passed; // samples left behind so far
        double lastPosition;
        double step;
        double driftOffset;
        std::uint8_t tracking;
        bool received;
        bool quietBefore; // no input came with the last frame it received
        double loops;     // its rounded place in loops at the last frame
    };
    constexpr std::size_t maxHeads = 16; // a tape with more layers goes frame by frame
    std::array<Head, maxHeads> heads;
    std::size_t headCount = 0;

    const bool combinedCurrent = combinedLayer != nullptr && combinedGeneration == generation;
    if (layers.size() + (combinedCurrent ? 1 : 0) > maxHeads)
        return 0;
    const auto addHead = [&] (Layer& layer)
    {
        // An unplaced head, a crossfade or a source still to retire: only overdubFrame knows.
        if (layer.audio == nullptr || layer.writeIndex < 0 || layer.fadeSource != nullptr || layer.fadeRemaining > 0)
            return false;
        const auto length = std::max<std::int64_t> (1, layer.length);
        const auto at = wrapIndex (layer.writeIndex, length);
        const bool quiet = layer.lastInput[0] == 0.0f && layer.lastInput[1] == 0.0f;
        heads[headCount++] = { &layer, length, at, at, 0, layer.lastPosition, layer.step, layer.driftOffset, layer.tracking, false, quiet, std::numeric_limits<double>::quiet_NaN() };
        return true;
    };
    for (auto& layer : layers)
        if (! addHead (*layer))
            return 0;
    if (combinedCurrent && ! addHead (*combinedLayer))
        return 0;

    // The receiving layer: the active one until the silence releases it, then the one at the
    // frames' tempo (no signal comes that could make one).
    const double key = span.reportedSamplesPerBeat > 0.0 ? span.reportedSamplesPerBeat : samplesPerBeat;
    std::int32_t keyTarget = -1;
    for (auto i = static_cast<std::int32_t> (layers.size()) - 1; i >= 0 && keyTarget < 0; --i)
        if (keyMatches (layers[static_cast<std::size_t> (i)]->samplesPerBeat, key))
            keyTarget = i;
    auto active = indexOfLayer (activeLayerId);

    const std::int32_t direction = span.reverse != 0 ? -1 : 1;
    const double dir = static_cast<double> (direction);
    const auto negativeZero = [] (float x)
    { return x == 0.0f && std::signbit (x); };

    // The receiving layer's sample the head stands on may be crossed again: it is looked at
    // here, the samples it moves onto as it gets to them.
    const auto crossesNegativeZero = [&] (const Head& head, std::int64_t from, std::int64_t count)
    {
        const float* left = head.layer->audio->left.data();
        const float* right = head.layer->audio->right.data();
        for (std::int64_t m = 0; m < count; ++m)
        {
            const auto at = wrapIndex (from + m * direction, head.length);
            if (negativeZero (left[at]) || negativeZero (right[at]))
                return true;
        }
        return false;
    };
    for (std::size_t h = 0; h < headCount; ++h)
        if (static_cast<std::int32_t> (h) == keyTarget || static_cast<std::int32_t> (h) == active)
            if (crossesNegativeZero (heads[h], heads[h].writeIndex, 1))
                return 0;

    // The frames of the span in pieces: frameSteps (phase) moves the heads for one frame and says
    // whether it could, steadyRun (k, count) moves them across frames k … of the piece at once
    // and says across how many; each frame they moved them for goes into the history.
    std::int64_t applied = 0;
    double lastTime = 0.0;
    auto& history = frameHistory;
    const auto historyCapacity = static_cast<std::uint64_t> (history.frames.size());
    constexpr int pieceLength = 256;                        // frames worked out at once: their clock divisions overlap
    std::array<double, pieceLength> indexes, beats, phases; // each written before it is read
    SteadySpanFrames::Mark pieceStart;                      // where the piece began: the frame before its first
    const auto takeFrames = [&] (auto&& frameSteps, auto&& steadyRun)
    {
        while (applied < limit && frames.remaining() > 0)
        {
            pieceStart = frames.mark();
            const auto count = frames.take (static_cast<int> (std::min<std::int64_t> (pieceLength, limit - applied)), indexes.data(), beats.data());
            for (int k = 0; k < count; ++k)
                phases[(std::size_t) k] = indexes[(std::size_t) k] / span.length; // each frame's phase, as next () gives it

            for (int k = 0; k < count;)
            {
                auto taken = steadyRun (k, count);
                if (taken == 0)
                {
                    if (! frameSteps (fractionOf (phases[(std::size_t) k])))
                    {
                        // The frame that stopped the run is left for overdubFrame.
                        frames.backTo ({ k == 0 ? pieceStart.index : indexes[(std::size_t) k - 1], k == 0 ? pieceStart.known : true, pieceStart.frames + k });
                        return;
                    }
                    taken = 1;
                }

                lastTime = beats[(std::size_t) (k + taken - 1)];
                if (lengthChangePending != 0)
                {
                    lengthChangeBeat = beats[(std::size_t) k];
                    lengthChangePending = 0;
                }

                // The frames into the history, as appendFrameHistory puts them.
                const auto end = k + taken;
                for (; historyCapacity > 0 && k < end; ++k)
                {
                    const auto slot = history.nextSlot < historyCapacity ? history.nextSlot : history.nextSlot % historyCapacity;
                    history.frames[static_cast<std::size_t> (slot)] = { phases[(std::size_t) k], beats[(std::size_t) k], 0.0f, 0.0f, span.feedback,
                                                                        span.reportedSamplesPerBeat, span.generation, span.reverse, span.pivot };
                    history.nextSlot = slot + 1 < historyCapacity ? slot + 1 : 0;
                    history.fillCount = std::min (history.fillCount + 1, historyCapacity);
                }
                k = end;
                applied += taken;
            }
        }
    };

    // The receiving layer's step, as receiveFrame takes it with no input; false when that frame
    // would do more than move the head.
    const auto receive = [&] (Head& r, double phase, bool isActive, std::int64_t& destination, std::int64_t& moved, HeadStep& move,
                              double& newStep, double& newPosition)
    {
        const auto n = r.length;
        const auto loop = static_cast<double> (n);
        move = headStepOf (r.lastPosition, r.step, r.driftOffset, r.tracking, phase, n, dir, r.loops);
        destination = move.index;
        moved = distanceOf (r.writeIndex, move.index, n, direction);
        // Input that came with its last frame would run on into this frame's segment.
        if (! ((r.received || r.quietBefore) && r.lastPosition >= 0.0 && moved <= continuityWindow))
            return false;
        const double end = direction > 0 ? std::max (r.lastPosition, move.unwrapped) : std::min (r.lastPosition, move.unwrapped);
        newStep = (end - r.lastPosition) * dir;
        newPosition = end >= 0.0 ? end : end + ceilOf (-end / loop) * loop;

        // Live stretching would start; and a -0 sample the head crosses turns +0.
        const double rate = newStep >= smallestStretchStep && newStep <= largestStretchStep ? newStep : 1.0;
        return ! (isActive && std::abs (rate - 1.0) > liveStretchThreshold) && ! crossesNegativeZero (r, r.writeIndex + direction, moved);
    };
    const auto received = [] (Head& r, const HeadStep& move, double newStep, double newPosition)
    {
        r.driftOffset = move.driftOffset;
        r.step = newStep;
        r.tracking = 1;
        r.lastPosition = newPosition;
        r.received = true;
    };

    // Where a head following the frames stands after a frame at phase, as overdubFrame puts it.
    const auto followAt = [] (const Head& head, double phase)
    {
        const auto n = head.length;
        return wrapIndex (nearestSample (static_cast<double> (n) * fractionOf (phase)), n);
    };

    // The frames from the piece's k on that move the heads at once: where the read index moves
    // by exactly one sample a frame without crossing the loop's end, and the frame before
    // (k − 1, or the one before the piece) left every head where that index puts it. Each frame of such a run moves the
    // receiving head (of the table's length) by about a sample, with no drift to correct and its
    // place counted in the same number of loops: its position after the run is those loops plus
    // the last frame's place, its step the last frame's move, worked out as receiveFrame works
    // them. Every head's place only grows (shrinks, reversed) across the run, by a few samples a
    // frame at most, and the run is too short for a head to go round its loop: each passes the
    // samples from its place at the frame before to that at the last. The run stops short of a
    // release, and of the receiving head crossing a -0 sample. Returns the frames moved (0: the
    // next frame goes one by one).
    constexpr double steadyPositions = 0x1p36; // far below it, rounding stays far below a sample's drift
    const auto samePosition = [] (double a, double b)
    { return std::memcmp (&a, &b, sizeof (double)) == 0; };
    const auto steadyRun = [&] (int k, int count, std::int32_t target, std::int64_t releaseIn) -> int
    {
        if (k == 0 && ! pieceStart.known)
            return 0;
        const double before = k > 0 ? indexes[(std::size_t) k - 1] : pieceStart.index;
        const double phaseBefore = k > 0 ? phases[(std::size_t) k - 1] : pieceStart.index / span.length;
        if (releaseIn <= 1 || span.length < 4.0 || ! (indexes[(std::size_t) k] == before + dir))
            return 0;

        Head* r = target >= 0 ? &heads[static_cast<std::size_t> (target)] : nullptr;
        if (r != nullptr)
        {
            // Its loops at the frame before: as the last frame found them, or worked out afresh.
            const auto loop = static_cast<double> (r->length);
            const auto placeBefore = fractionOf (fractionOf (phaseBefore)) * loop;
            const auto loops = r->loops >= 0.0 ? r->loops : roundOf ((r->lastPosition - placeBefore) / loop);
            if (! ((r->received || r->quietBefore) && r->tracking != 0 && r->driftOffset == 0.0 && std::abs (r->step - 1.0) < 0.25
                   && loop == span.length && r->length >= 64 && loops >= 0.0 && r->lastPosition < steadyPositions
                   && r->writeIndex == followAt (*r, phaseBefore) && samePosition (r->lastPosition, loops * loop + placeBefore)))
                return 0;
            r->loops = loops;
        }
        for (std::size_t h = 0; h < headCount; ++h)
        {
            const auto& head = heads[h];
            if (static_cast<std::int32_t> (h) != target
                && (head.length < 64 || static_cast<double> (head.length) > 8.0 * span.length || head.writeIndex != followAt (head, phaseBefore)))
                return 0;
        }

        // Short enough that a head goes a quarter round its loop at most.
        const auto run = std::min ({ static_cast<std::int64_t> (count - k), releaseIn - 1, static_cast<std::int64_t> (span.length / 4.0) });
        std::int64_t m = 1;
        while (m < run && indexes[(std::size_t) (k + m)] == indexes[(std::size_t) (k + m - 1)] + dir)
            ++m;

        if (r != nullptr)
        {
            // The run ends before the frame that moves the head onto a -0 sample.
            const float* left = r->layer->audio->left.data();
            const float* right = r->layer->audio->right.data();
            const auto movedBy = [&] (std::int64_t frames)
            { return distanceOf (r->writeIndex, followAt (*r, phases[(std::size_t) (k + frames - 1)]), r->length, direction); };
            for (std::int64_t j = 1, moved = movedBy (m); j <= moved; ++j)
            {
                const auto at = wrapIndex (r->writeIndex + j * direction, r->length);
                if (negativeZero (left[at]) || negativeZero (right[at]))
                {
                    while (m > 0 && movedBy (m) >= j)
                        --m;
                    break;
                }
            }
            if (m == 0)
                return 0;
        }

        const auto last = k + static_cast<int> (m) - 1;
        if (r != nullptr)
        {
            const auto loop = static_cast<double> (r->length);
            const auto place = [&] (int j)
            { return r->loops * loop + fractionOf (fractionOf (phases[(std::size_t) j])) * loop; };
            const auto positionBefore = m == 1 ? r->lastPosition : place (last - 1);
            r->lastPosition = place (last);
            r->step = (r->lastPosition - positionBefore) * dir;
            r->driftOffset = 0.0;
            r->tracking = 1;
            r->received = true;
        }
        for (std::size_t h = 0; h < headCount; ++h)
        {
            auto& head = heads[h];
            const auto destination = followAt (head, phases[(std::size_t) last]);
            head.passed += distanceOf (head.writeIndex, destination, head.length, direction);
            head.writeIndex = destination;
        }
        return static_cast<int> (m);
    };

    if (headCount == 1 && keyTarget == 0 && active < 0)
    {
        // The one layer receives the silence: nothing to release, nothing else to move.
        auto& r = heads[0];
        takeFrames (
            [&] (double phase)
            {
                std::int64_t destination = 0, moved = 0;
                HeadStep move;
                double newStep = 0.0, newPosition = 0.0;
                if (! receive (r, phase, false, destination, moved, move, newStep, newPosition))
                    return false;
                r.passed += moved;
                r.writeIndex = destination;
                received (r, move, newStep, newPosition);
                return true;
            },
            [&] (int k, int count)
            { return steadyRun (k, count, 0, std::numeric_limits<std::int64_t>::max()); });
    }
    else
    {
        std::array<std::int64_t, maxHeads> destination {};
        std::array<std::int64_t, maxHeads> moves {};
        takeFrames (
            [&] (double phase)
            {
                const bool releasing = active >= 0 && silentFrames + 1 >= pass.releaseFrames;
                const auto target = active >= 0 ? active : keyTarget;

                // Every head's move, checked before any is made: a jump goes frame by frame.
                for (std::size_t h = 0; h < headCount; ++h)
                {
                    if (static_cast<std::int32_t> (h) == target)
                        continue;
                    const auto n = heads[h].length;
                    destination[h] = wrapIndex (nearestSample (static_cast<double> (n) * phase), n);
                    moves[h] = distanceOf (heads[h].writeIndex, destination[h], n, direction);
                    if (moves[h] > continuityWindow)
                        return false;
                }
                HeadStep move;
                double newStep = 0.0, newPosition = 0.0;
                const auto t = static_cast<std::size_t> (std::max (target, 0));
                if (target >= 0 && ! receive (heads[t], phase, active >= 0 && ! releasing, destination[t], moves[t], move, newStep, newPosition))
                    return false;

                for (std::size_t h = 0; h < headCount; ++h)
                {
                    heads[h].passed += moves[h];
                    heads[h].writeIndex = destination[h];
                }
                if (target >= 0)
                    received (heads[t], move, newStep, newPosition);
                if (active >= 0)
                {
                    ++silentFrames;
                    if (releasing)
                    {
                        activeLayerId = 0;
                        active = -1;
                    }
                }
                return true;
            },
            [&] (int k, int count)
            {
                // The frame that releases the receiving layer goes one by one.
                const auto releaseIn = active >= 0 ? pass.releaseFrames - silentFrames : std::numeric_limits<std::int64_t>::max();
                const auto taken = steadyRun (k, count, active >= 0 ? active : keyTarget, releaseIn);
                if (active >= 0)
                    silentFrames += taken;
                return taken;
            });
    }

    if (applied == 0)
        return 0;

    // The heads where the last frame left them, and every sample they passed in the histories.
    for (std::size_t h = 0; h < headCount; ++h)
    {
        auto& head = heads[h];
        auto& layer = *head.layer;
        const auto n = head.length;
        layer.writeIndex = head.writeIndex;
        layer.lastWriteTime = lastTime;
        if (head.received)
        {
            layer.driftOffset = head.driftOffset;
            layer.step = head.step;
            layer.tracking = head.tracking;
            layer.lastPosition = head.lastPosition;
            layer.lastInput = { 0.0f, 0.0f }; // the frames carry no input
        }
        if (head.passed == 0)
            continue;

        layer.lastIndex = wrapIndex (head.writeIndex - direction, n);
        const float* left = layer.audio->left.data();
        const float* right = layer.audio->right.data();
        for (auto at = head.from, remaining = head.passed; remaining > 0;)
        {
            const auto run = std::min (remaining, direction > 0 ? n - at : at + 1);
            layer.history.append (left + at, right + at, run, direction);
            remaining -= run;
            at = wrapIndex (at + run * direction, n);
        }
    }

    if (! layers.empty())
    {
        lastFrameTime = lastTime;
        lastFeedback = span.feedback;
        lastReverse = span.reverse;
        lastPivot = span.pivot;
        frameSeen = 1;
    }
    overdubFramesWritten.store (overdubFramesWritten.load (std::memory_order_relaxed) + static_cast<std::uint64_t> (applied),
                                std::memory_order_release);
    pass.taken += applied;
    return applied;
}

//==============================================================================
bool TapeStore::overdubFrame (InputFrame& frame, std::int32_t target) noexcept
{
    if (layers.empty())
        return true;

    if (target >= static_cast<std::int32_t> (layers.size()))
        target = -1;

    const bool signal = peakOf (frame) >= signalThreshold;
    const bool combinedCurrent = combinedLayer != nullptr && combinedGeneration == generation;

    // The combined layer no longer matches once a layer it stands for receives input.
    if (target >= 0 && signal && combinedCurrent)
    {
        const auto id = layers[static_cast<std::size_t> (target)]->id;
        if (std::find (combinedIds.begin(), combinedIds.end(), id) != combinedIds.end())
            combinedIncomplete = 1;
    }

    const std::int32_t direction = frame.reverse != 0 ? -1 : 1;
    const double effectiveTime = frame.reverse != 0 ? 2.0 * frame.pivot - frame.time : frame.time;
    const double phase = fractionOf (frame.phase);

    // Every rendition receives the same feedback at the same phase.
    const auto follow = [&] (Layer& layer)
    {
        const auto n = std::max<std::int64_t> (1, layer.length);
        advanceHead (layer, wrapIndex (nearestSample (static_cast<double> (n) * phase), n), frame.feedback, frame.time, effectiveTime, direction, nullptr);
    };

    bool enoughMemory = true;
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        if (static_cast<std::int32_t> (i) == target)
            enoughMemory = receiveFrame (*layers[i], frame, phase, direction, effectiveTime);
        else
            follow (*layers[i]);
    }

    if (combinedCurrent)
        follow (*combinedLayer);

    lastFrameTime = frame.time;
    lastFeedback = frame.feedback;
    lastReverse = frame.reverse;
    lastPivot = frame.pivot;
    frameSeen = 1;
    return enoughMemory;
}

bool TapeStore::receiveFrame (Layer& layer, const InputFrame& frame, double phase, std::int32_t direction, double effectiveTime) noexcept
{
    auto& trace = DiagnosticTrace::instance();
    const auto tape = static_cast<int> (tapeIndex);
    const auto n = std::max<std::int64_t> (1, layer.length);
    const auto loop = static_cast<double> (n);
    const double dir = static_cast<double> (direction);
    const bool isActive = layer.id == activeLayerId;
    const bool signal = peakOf (frame) >= signalThreshold;
    bool enoughMemory = true;

    if (hasInput (frame))
        layer.blank = 0;

    // While the live stretcher takes over, direct writing fades out.
    float gain = 1.0f;
    if (live.active != 0)
    {
        const auto fade = static_cast<double> (framesFor (directFadeSeconds, sampleRate));
        gain = static_cast<float> (1.0 - std::min (static_cast<double> (live.fadeCount) / fade, 1.0));
        ++live.fadeCount;
    }
    const std::array<float, 2> direct { gain * frame.inL, gain * frame.inR };

    double loops = std::numeric_limits<double>::quiet_NaN(); // no earlier rounding to go by
    const auto head = headStepOf (layer.lastPosition, layer.step, layer.driftOffset, layer.tracking, phase, n, dir, loops);
    layer.driftOffset = head.driftOffset;
    const double place = head.place;
    const auto index = head.index;
    const bool continuous = layer.writeIndex >= 0 && layer.lastPosition >= 0.0
                            && distanceOf (layer.writeIndex, index, n, direction) <= continuityWindow;

    double position = place;
    double newStep = 0.0;
    if (continuous)
    {
        const double unwrapped = head.unwrapped;
        const double advance = (unwrapped - layer.lastPosition) * dir;
        if (isActive && hasInput (frame) && (advance <= 0.0 || advance > 2.0) && trace.isEnabled() && jumpTraceAllowed())
            trace.write (TraceEvent::liveStretchSecond, tape, 0, advance <= 0.0 ? 1.0 : 2.0, unwrapped / loop, advance,
                         frame.time, frame.samplesPerBeat, loop);

        // The input never runs backwards.
        const double end = direction > 0 ? std::max (layer.lastPosition, unwrapped) : std::min (layer.lastPosition, unwrapped);
        const InputSegment segment { layer.lastPosition, end, layer.lastInput, direct };
        advanceHead (layer, index, frame.feedback, frame.time, effectiveTime, direction, &segment);
        newStep = (end - layer.lastPosition) * dir;
        layer.step = newStep;
        layer.tracking = 1;
        position = end;
    }
    else
    {
        if (isActive && layer.lastPosition >= 0.0 && trace.isEnabled() && jumpTraceAllowed())
            trace.write (TraceEvent::liveStretchSecond, tape, 0, 0.0, place / loop, place - layer.lastPosition,
                         frame.time, frame.samplesPerBeat, loop);

        advanceHead (layer, index, frame.feedback, frame.time, effectiveTime, direction, nullptr);
        layer.fraction = place - roundOf (place);
        layer.driftOffset = 0.0;
        layer.tracking = 0;
        layer.step = 0.0;

        auto& audio = *layer.audio;
        const auto at = static_cast<std::uint64_t> (layer.writeIndex);
        audio.left[at] += direct[0];
        audio.right[at] += direct[1];
    }

    // Live stretching: the receiving layer runs at another tempo than the one played.
    const double rate = newStep >= smallestStretchStep && newStep <= largestStretchStep ? newStep
                                                                                        : (live.active != 0 ? live.rate : 1.0);
    if (isActive && std::abs (rate - 1.0) > liveStretchThreshold && live.active == 0 && continuous)
        enoughMemory = startLiveStretch (layer);

    if (live.active != 0 && live.layerId == layer.id)
    {
        if (std::abs (rate - live.rate) > rateChangeThreshold * live.rate)
        {
            feedLiveStretcher (layer, false); // what waits plays at the old rate
            const auto pushedBefore = live.pushed;
            live.rate = rate;
            trace.write (TraceEvent::liveStretchFirst, tape, live.pushed, 1.0, live.rate, static_cast<double> (live.produced),
                         live.lastSourceTime, live.lastTarget, static_cast<double> (pushedBefore));
        }

        // Positions run on across the loop's end (and below 0 reversed), so that consecutive
        // targets stay next to each other for the output's crossings.
        const auto slots = static_cast<std::int64_t> (live.targets.size());
        double targetPosition = position;
        if (live.pushed > 0)
        {
            const double previous = live.targets[static_cast<std::size_t> ((live.pushed - 1) % slots)];
            targetPosition += std::round ((previous - position) / loop) * loop;
        }
        live.targets[static_cast<std::size_t> (live.pushed % slots)] = targetPosition;
        ++live.pushed;

        live.inL[static_cast<std::size_t> (live.pending)] = frame.inL;
        live.inR[static_cast<std::size_t> (live.pending)] = frame.inR;
        if (++live.pending >= liveBlockFrames)
            feedLiveStretcher (layer, false);
    }

    if (signal && trace.isEnabled() && layer.writeIndex >= 0)
    {
        const auto at = static_cast<std::uint64_t> (layer.writeIndex);
        layerPeak = std::max ({ layerPeak, std::abs (layer.audio->left[at]), std::abs (layer.audio->right[at]) });
    }

    layer.lastInput = direct;
    // A position below 0 would read as "none": a reversed head that passes the loop's start
    // goes on from the same place one loop up.
    layer.lastPosition = position >= 0.0 ? position : position + ceilOf (-position / loop) * loop;

    if (signal && frame.feedback > 0.0f)
        contentChanged = 1;
    return enoughMemory;
}

//==============================================================================
void TapeStore::advanceHead (Layer& layer, std::int64_t target, float feedback, double frameTime, double effectiveTime,
                             std::int32_t direction, const InputSegment* segment) noexcept
{
    if (layer.audio == nullptr)
        return;

    const bool keep = feedback >= unscaledFeedback;
    const auto n = std::max<std::int64_t> (1, layer.length);
    auto& audio = *layer.audio;
    float* left = audio.left.data();
    float* right = audio.right.data();
    const auto destination = wrapIndex (target, n);
    layer.lastWriteTime = frameTime;

    const auto scaleAt = [&] (std::int64_t i)
    {
        if (! keep)
        {
            left[i] *= feedback;
            right[i] *= feedback;
        }
    };

    // What the crossfade source (or the layer's own audio when there is none) holds at p.
    const auto fadeSample = [&] (std::int64_t p, float& l, float& r)
    {
        const LayerAudio* from = layer.fadeSource != nullptr ? layer.fadeSource.get() : layer.audio.get();
        const auto size = static_cast<std::int64_t> (std::min (from->left.size(), from->right.size()));
        const auto m = std::min (std::max<std::int64_t> (1, layer.fadeSourceLength), std::max<std::int64_t> (1, size));
        const auto at = static_cast<std::uint64_t> (wrapIndex (p, m));
        l = size > 0 ? from->left[at] : 0.0f;
        r = size > 0 ? from->right[at] : 0.0f;
    };

    if (layer.writeIndex < 0)
    {
        if (layer.fadeSource != nullptr)
        {
            // The old loop's position now; the history covers what it played in the gap.
            const auto m = std::max<std::int64_t> (1, layer.fadeSourceLength);
            const double previousLength = std::max (previousLengthBeats, smallestLengthBeats);
            auto q = wrapIndex (std::llround (static_cast<double> (m) * fractionOf ((effectiveTime - previousStartBeat) / previousLength)), m);
            if (layer.pendingIndex >= 0)
            {
                const auto pending = wrapIndex (layer.pendingIndex, m);
                if (distanceOf (q, pending, m, direction) < 3)
                    q = pending;
                const auto gap = distanceOf (pending, q, m, direction);
                if (gap >= 1 && gap <= framesFor (silenceReleaseSeconds, sampleRate))
                {
                    for (std::int64_t k = 0; k < gap; ++k)
                    {
                        float l = 0.0f, r = 0.0f;
                        fadeSample (pending + k * direction, l, r);
                        layer.history.push (l * feedback, r * feedback);
                    }
                }
            }
            layer.fadePosition = static_cast<double> (q);
            layer.fadeSourceLength = m;
            layer.fadeStep = direction;
            layer.fadeRemaining = crossfadeSamples;
        }
        else if (layer.pendingIndex >= 0)
        {
            const auto pending = wrapIndex (layer.pendingIndex, n);
            const auto gap = distanceOf (pending, destination, n, direction);
            for (std::int64_t k = 0; k < gap; ++k)
            {
                const auto at = wrapIndex (pending + k * direction, n);
                layer.history.push (left[at] * feedback, right[at] * feedback);
            }
        }

        layer.pendingIndex = -1;
        layer.writeIndex = destination;
        scaleAt (destination);
        return;
    }

    // A crossfade source whose retirement failed for lack of memory is retired now.
    if (layer.fadeSource != nullptr && layer.fadeRemaining <= 0)
        (void) retireAudioAt (layer.fadeSource, layer.fadeSourceVersion);

    // The sample the head leaves, blended with the crossfade source while a crossfade runs.
    const auto leave = [&] (std::int64_t i)
    {
        float l = left[i];
        float r = right[i];
        if (const auto remaining = layer.fadeRemaining; remaining > 0)
        {
            float sl = 0.0f, sr = 0.0f;
            fadeSample (static_cast<std::int64_t> (floorOf (layer.fadePosition)), sl, sr);
            const float w = std::min (1.0f, static_cast<float> (remaining) / static_cast<float> (std::max (1, crossfadeSamples)));
            l += w * (sl * feedback - l);
            r += w * (sr * feedback - r);
            layer.fadePosition += layer.fadeStep;
            layer.fadeRemaining = remaining - 1;
            if (remaining == 1)
                (void) retireAudioAt (layer.fadeSource, layer.fadeSourceVersion); // kept for a retry when memory runs out
        }
        layer.history.push (l, r);
        layer.lastIndex = i;
    };

    auto i = wrapIndex (layer.writeIndex, n);
    const auto moves = distanceOf (i, destination, n, direction);
    const bool crossing = segment != nullptr && segment->from != segment->to;
    if (crossing)
        addCrossing (layer, i, *segment);

    if (moves == 0)
        return; // the feedback is not applied twice

    if (moves <= continuityWindow)
    {
        for (std::int64_t k = 0; k < moves; ++k)
        {
            leave (i);
            i = wrapIndex (i + direction, n);
            layer.writeIndex = i;
            scaleAt (i);
            if (crossing)
                addCrossing (layer, i, *segment);
        }
        return;
    }

    // A jump: the history goes on from where the old position would have continued.
    leave (i);
    if (layer.fadeSource == nullptr)
    {
        layer.fadePosition = static_cast<double> (wrapIndex (i + direction, n));
        layer.fadeSourceLength = n;
        layer.fadeStep = direction;
        layer.fadeRemaining = crossfadeSamples;
    }
    layer.writeIndex = destination;
    scaleAt (destination);
}

//==============================================================================
bool TapeStore::startLiveStretch (const Layer& layer) noexcept
{
    try
    {
        if (live.stretcher == nullptr || std::abs (live.stretcherRate - sampleRate) > stretcherRateTolerance)
        {
            auto stretcher = std::make_unique<LiveStretcher>();
            stretcher->prepare (sampleRate, 2, liveBlockFrames);
            std::vector<float> inL (liveBlockFrames), inR (liveBlockFrames);
            std::vector<float> outL (liveOutputFrames), outR (liveOutputFrames);
            std::vector<double> outTimes (liveOutputFrames);
            std::vector<double> targets (static_cast<std::size_t> (framesFor (liveTargetSeconds, sampleRate)));

            live.stretcher = std::move (stretcher);
            live.stretcherRate = sampleRate;
            live.inL.swap (inL);
            live.inR.swap (inR);
            live.outL.swap (outL);
            live.outR.swap (outR);
            live.outTimes.swap (outTimes);
            live.targets.swap (targets);
        }

        live.active = 1;
        live.layerId = layer.id;
        live.generation = generation;
        live.layerLength = layer.length;
        live.rate = 1.0;
        live.pending = 0;
        live.pushed = 0;
        live.produced = 0;
        live.lastSourceTime = 0.0;
        live.lastOutL = 0.0f;
        live.lastOutR = 0.0f;
        live.fadeCount = 0;
        live.lastTarget = -1.0;

        // The stretcher starts with the input just before, so it has something to look back on.
        const auto capacity = static_cast<std::uint64_t> (frameHistory.frames.size());
        const auto count = std::min<std::uint64_t> (liveOutputFrames, frameHistory.fillCount);
        for (std::uint64_t k = 0; k < count && capacity > 0; ++k)
        {
            const auto slot = (frameHistory.nextSlot + capacity - count + k) % capacity;
            live.outL[static_cast<std::size_t> (k)] = frameHistory.frames[static_cast<std::size_t> (slot)].inL;
            live.outR[static_cast<std::size_t> (k)] = frameHistory.frames[static_cast<std::size_t> (slot)].inR;
        }
        live.stretcher->prime (live.outL.data(), live.outR.data(), static_cast<std::int64_t> (count));
    }
    catch (const std::bad_alloc&)
    {
        noteAllocationFailure();
        live = {};
        return false;
    }

    DiagnosticTrace::instance().write (TraceEvent::liveStretchFirst, static_cast<int> (tapeIndex), live.pushed, 0.0, live.rate,
                                       static_cast<double> (live.produced), live.lastSourceTime, live.lastTarget,
                                       static_cast<double> (live.stretcher->latency()));
    return true;
}

void TapeStore::feedLiveStretcher (Layer& layer, bool flush) noexcept
{
    if (live.stretcher == nullptr || live.targets.empty() || layer.audio == nullptr)
        return;

    auto& stretcher = *live.stretcher;
    if (live.pending > 0)
    {
        stretcher.push (live.inL.data(), live.inR.data(), live.pending, 1.0 / live.rate);
        live.pending = 0;
    }
    if (flush)
        stretcher.markEndOfInput();

    const auto fade = static_cast<double> (framesFor (directFadeSeconds, sampleRate));
    const auto slots = static_cast<std::int64_t> (live.targets.size());
    const auto n = std::max<std::int64_t> (1, layer.length);
    auto& audio = *layer.audio;
    const auto targetAt = [&] (std::int64_t frame)
    { return live.targets[static_cast<std::size_t> (frame % slots)]; };

    for (;;)
    {
        const int produced = stretcher.pull (live.outL.data(), live.outR.data(), live.outTimes.data(), liveOutputFrames);
        if (produced <= 0)
            break;

        for (int j = 0; j < produced; ++j)
        {
            const double source = live.outTimes[static_cast<std::size_t> (j)];
            live.lastSourceTime = source;
            if (source > static_cast<double> (live.pushed - 1))
                break; // output beyond the newest pushed frame has no place yet

            // The loop position this output belongs to, between those of its input frames.
            const double at = std::max (source, static_cast<double> (std::max<std::int64_t> (0, live.pushed - slots)));
            const auto whole = static_cast<std::int64_t> (std::floor (at));
            double position = targetAt (whole);
            if (whole < live.pushed - 1)
                position += (at - static_cast<double> (whole)) * (targetAt (whole + 1) - position);

            const auto gain = static_cast<float> (std::min (std::max (source, 0.0) / fade, 1.0)); // 1.5 ms fade-in
            const float outL = gain * live.outL[static_cast<std::size_t> (j)];
            const float outR = gain * live.outR[static_cast<std::size_t> (j)];

            // Every sample between the last output's position and this one's receives the output
            // interpolated there. A gap wider than a head step is a jump and writes nothing.
            const double last = live.lastTarget;
            if (live.produced > 0 && position != last && std::abs (position - last) <= static_cast<double> (continuityWindow))
            {
                const double span = position - last;
                const auto write = [&] (std::int64_t a)
                {
                    const double x = static_cast<double> (a) + layer.fraction;
                    const double u = (x - last) / span;
                    const auto index = static_cast<std::uint64_t> (wrapIndex (a, n));
                    audio.left[index] += static_cast<float> (live.lastOutL + (static_cast<double> (outL) - live.lastOutL) * u);
                    audio.right[index] += static_cast<float> (live.lastOutR + (static_cast<double> (outR) - live.lastOutR) * u);
                };
                if (span > 0.0)
                    for (auto a = static_cast<std::int64_t> (std::floor (last - layer.fraction)) + 1; static_cast<double> (a) + layer.fraction <= position; ++a)
                        write (a);
                else
                    for (auto a = static_cast<std::int64_t> (std::ceil (last - layer.fraction)) - 1; static_cast<double> (a) + layer.fraction >= position; --a)
                        write (a);
            }

            live.lastTarget = position;
            live.lastOutL = outL;
            live.lastOutR = outR;
            ++live.produced;
        }
    }
}
} // namespace zarn
