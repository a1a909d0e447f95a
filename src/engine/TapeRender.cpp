#include "engine/TapeRender.h"

#include "clock/InputHistory.h"
#include "core/DiagnosticTrace.h"
#include "engine/TapeReading.h"
#include "worker/TimeStretchStrategy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
constexpr double crossfadeSeconds = 0.02;       // every switch: renditions, jumps, fade-ins
constexpr double blendSeconds = 0.2;            // varispeed: position and speed move to a new tempo over this
constexpr double lookAheadExtraSeconds = 0.012; // the attack look-ahead reaches this far past a crossfade
constexpr double holdLimitSeconds = 0.06;       // switch points held back for an attack at most this long
constexpr double keyTolerance = 5.0e-4;         // a table this close to the clock's tempo plays without a strategy
constexpr double tempoChangeTolerance = 1.0e-12;
constexpr double shortestLength = 1.0e-6; // beats
constexpr double indexTolerance = 1.0e-6; // a phase this close below a sample reads that sample
constexpr double jumpFactor = 16.0;       // an advance this many times the expected one is a jump
constexpr double resyncSeconds = 0.25;    // a jump this far from a whole number of loops re-synchronises the stream
constexpr int maxOverdubPasses = 8;
constexpr int lookAheadInterval = 32;    // samples between two attack tests
constexpr int lookAheadChunk = 96;       // samples per measured chunk
constexpr int lookAheadProbeSpacing = 8; // samples between two probes
constexpr float attackFloor = 0.02f;
constexpr float attackRatio = 2.0f;
constexpr double baselineEndSeconds = 0.015; // the baseline ends this long before the position
constexpr double baselineSeconds = 0.01;     // and lasts this long
constexpr double pi = 3.14159265358979323846;

bool isTapeIndex (int tape) noexcept
{
    return tape >= 0 && tape < numTapes;
}

double fractionOf (double x) noexcept
{
    return x - floorOf (x);
}

/** (3 − 2u) u²: 0 at u = 0, 1 at u = 1, flat at both ends. */
float smoothstep (float u) noexcept
{
    return (3.0f - 2.0f * u) * u * u;
}

std::int32_t samplesOf (double seconds, double rate) noexcept
{
    return (std::int32_t) std::max (1LL, std::llround (seconds * rate));
}

/** The input a frame hands the worker: the cleaned input times the record gain, a zero always
    +0 whatever the input's sign, so that a tape that takes no input reports the same frames
    however the input moves and its frames can go as steady spans. */
float reportedInput (float input, float gain) noexcept
{
    return input * gain + 0.0f;
}

/** The gain the tape records its input at: the finished take's while its override is on, else
    the tape's input volume. */
float recordGainOf (const TapePlayback::TakeOverride& takeOverride, const Tape::Controls& controls) noexcept
{
    return takeOverride.on ? takeOverride.input : controls.inputVolume.load (std::memory_order_relaxed);
}

/** The timeline entries of the first count frames of a span, as renderFrame() appends them frame
    by frame at one gain: appending the same gain again only moves its last position on. */
void recordSpanGain (zarn::GainTimeline& timeline, const TapeRender::FrameSpan& span, int count, float gain) noexcept
{
    timeline.append (span.blockStartSample + span.first, gain);
    timeline.append (span.blockStartSample + span.first + count - 1, gain);
}

/** Whether two spans are frames of one steady run (their first frames, counts, start indexes
    and feedback aside): compared bit for bit, as the frames they give. */
bool sameRun (const zarn::SteadySpan& a, const zarn::SteadySpan& b) noexcept
{
    const auto same = [] (double x, double y)
    { return std::memcmp (&x, &y, sizeof (double)) == 0; };
    return same (a.blockStartBeat, b.blockStartBeat) && same (a.samplesPerBeat, b.samplesPerBeat)
           && same (a.reportedSamplesPerBeat, b.reportedSamplesPerBeat) && same (a.offset, b.offset) && same (a.pivot, b.pivot)
           && same (a.startBeat, b.startBeat) && same (a.lengthBeats, b.lengthBeats) && same (a.length, b.length)
           && same (a.indexStep, b.indexStep) && a.generation == b.generation && a.reverse == b.reverse;
}
} // namespace

//==============================================================================
//==============================================================================
TapeRender::TapeRender (TapeArray& tapeRecords, const std::array<zarn::TapeStore*, numTapes>& tapeStores,
                        const InputHistory& inputHistory, const std::atomic<float>& globalPhase, Strategies streaming) noexcept
    : tapes (tapeRecords),
      stores (tapeStores),
      history (inputHistory),
      globalPhaseOffset (globalPhase),
      strategies (streaming)
{
}

void TapeRender::prepare (double rate) noexcept
{
    sampleRate = rate;
    crossfade = samplesOf (crossfadeSeconds, rate);
    blendLength = samplesOf (blendSeconds, rate);
    lookAheadSpan = crossfade + (std::int32_t) std::llround (lookAheadExtraSeconds * rate) + lookAheadInterval;
    holdLimit = samplesOf (holdLimitSeconds, rate);
    for (int tape = 0; tape < numTapes; ++tape)
    {
        servos[(std::size_t) tape].prepare (rate);
        state[(std::size_t) tape] = {};
    }
}

void TapeRender::resetTape (int tape) noexcept
{
    if (! isTapeIndex (tape))
        return;
    flushRun (state[(std::size_t) tape], *stores[(std::size_t) tape]);
    state[(std::size_t) tape] = {};
    servos[(std::size_t) tape].reset ({});
}

void TapeRender::beginBlock (const BlockContext& context) noexcept
{
    block = context;
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& store = *stores[(std::size_t) tape];
        flushRun (state[(std::size_t) tape], store);
        store.seeOverdubs();
    }
}

void TapeRender::flushRun (PlayState& s, zarn::TapeStore& store) noexcept
{
    if (! s.runOpen)
        return;
    s.runOpen = false;
    store.writeSteadySpan (s.run);
}

zarn::TimeStretchStrategy* TapeRender::activeStrategy() const noexcept
{
    switch (block.mode)
    {
        case zarn::StretchMode::timeStretch:
            return strategies.timeStretch;
        case zarn::StretchMode::cachedTimeStretch:
            return strategies.cached;
        case zarn::StretchMode::varispeed:
        default:
            return nullptr;
    }
}

//==============================================================================
TapeRender::Geometry TapeRender::geometryOf (const zarn::LayerTable& table, TapePlayback& playback, bool clearUnused) const noexcept
{
    if (playback.pendingRemaps.count == 0)
        return { table.loopStartBeat, std::max (table.lengthBeats, shortestLength), table.samplesPerBeat };
    const auto mapped = tableGeometry (table, playback.pendingRemaps);
    if (clearUnused && ! mapped.remapped)
        playback.pendingRemaps.clear();
    return { mapped.startBeat, mapped.lengthBeats, mapped.samplesPerBeat };
}

void TapeRender::chooseRendition (PlayState& s, zarn::TapeStore& store, bool held) noexcept
{
    if (s.renditionFade > 0)
        return;

    const auto* published = store.readPublishedTable();
    if (published == nullptr || published == s.playing)
        return;

    const auto& take = store.playback.newTake;
    const bool awaitedTake = take.pending && published->generation == take.generation;
    if (! awaitedTake && ! held && (s.playing != nullptr || published->reset != 0))
    {
        s.previous = s.playing;
        s.renditionFade = crossfade;
    }
    s.playing = published;
    if (s.renditionFade == 0)
        store.acknowledgeTable (published->version);
}

//==============================================================================
TapeRender::Frame TapeRender::historyAt (std::int64_t position, std::int64_t now) const noexcept
{
    const auto length = history.length();
    // Not written yet, or already overwritten by newer input.
    if (length <= 0 || position < 0 || position > now || position <= now - length)
        return {};
    const auto index = history.indexOf (position);
    return { history.left()[index], history.right()[index] };
}

TapeRender::Frame TapeRender::gainedHistoryAt (const zarn::GainTimeline& gains, std::int64_t& cursor, std::int64_t position,
                                               std::int64_t now) const noexcept
{
    const auto frame = historyAt (position, now);
    if (frame.left == 0.0f && frame.right == 0.0f)
        return {};
    const auto gain = gains.gainAt (position, &cursor);
    return { frame.left * gain, frame.right * gain };
}

TapeRender::Frame TapeRender::addOverdubPasses (Frame frame, const zarn::GainTimeline& gains, std::int64_t& cursor,
                                                std::int64_t length, std::int64_t overdubStart, std::int64_t now) const noexcept
{
    // What was played over the loop is heard one loop later, as a write head would have put it
    // into the loop at the place that was playing.
    if (overdubStart < 0)
        return frame;
    for (int pass = 1; pass <= maxOverdubPasses; ++pass)
    {
        const auto position = now - pass * length;
        if (position < overdubStart)
            break;
        const auto added = gainedHistoryAt (gains, cursor, position, now);
        frame.left += added.left;
        frame.right += added.right;
    }
    return frame;
}

TapeRender::Frame TapeRender::readProvisional (const TapePlayback::ProvisionalLoop& loop, const zarn::GainTimeline& gains,
                                               std::int64_t& cursor, std::int64_t now) const noexcept
{
    const auto length = std::max<std::int64_t> (loop.lengthSamples, 1);
    const auto offset = loop.playedSamples % length;
    auto frame = gainedHistoryAt (gains, cursor, loop.startSample + offset, now);

    // The end of each pass fades into what preceded the loop's start, which runs on into the
    // start itself: the seam does not click.
    const auto seam = std::clamp<std::int64_t> (loop.seamCrossfade, 0, length / 2);
    if (seam > 0 && offset >= length - seam)
    {
        const auto k = offset - (length - seam);
        const auto w = (float) (k + 1) / (float) (seam + 1);
        const auto before = gainedHistoryAt (gains, cursor, loop.startSample - seam + k, now);
        frame.left += (before.left - frame.left) * w;
        frame.right += (before.right - frame.right) * w;
    }
    return addOverdubPasses (frame, gains, cursor, length, loop.overdubStart, now);
}

TapeRender::Frame TapeRender::readNewTake (const TapePlayback::NewTake& take, double position, const zarn::GainTimeline& gains,
                                           std::int64_t& cursor, std::int64_t now) const noexcept
{
    const auto length = std::max<std::int64_t> (take.lengthSamples, 1);
    const auto lengthBeats = std::max (take.lengthBeats, shortestLength);
    const auto x = fractionOf ((position - take.startBeat) / lengthBeats) * (double) length;
    const auto index = std::clamp<std::int64_t> ((std::int64_t) std::floor (x + indexTolerance), 0, length - 1);
    const auto fraction = (float) std::clamp (x - (double) index, 0.0, 1.0);

    // Input after the take was completed is not part of it.
    const auto sampleAt = [&] (std::int64_t offset)
    {
        const auto p = take.startSample + offset;
        return take.nowSample >= 0 && p >= take.nowSample ? Frame {} : gainedHistoryAt (gains, cursor, p, now);
    };
    const auto a = sampleAt (index);
    const auto b = sampleAt ((index + 1) % length);
    const Frame frame { a.left + (b.left - a.left) * fraction, a.right + (b.right - a.right) * fraction };
    return addOverdubPasses (frame, gains, cursor, length, take.carriedOverdubStart, now);
}

TapeRender::Frame TapeRender::readTable (const zarn::LayerTable& table, TapePlayback& playback, double position, double speed) const noexcept
{
    const auto g = geometryOf (table, playback, false);
    Frame frame;
    readTapeFrame (table, fractionOf ((position - g.startBeat) / g.lengthBeats), speed / g.lengthBeats, frame.left, frame.right);
    return frame;
}

//==============================================================================
float TapeRender::tablePeakAt (const zarn::LayerTable& table, double phase) const noexcept
{
    float left = 0.0f, right = 0.0f;
    forEachTableLayer (table,
                       [&] (const zarn::LayerTable::Entry& layer)
                       {
                           if (layer.audio == nullptr || layer.length <= 0)
                               return;
                           auto index = (std::int64_t) std::floor (fractionOf (phase) * (double) layer.length);
                           index = std::clamp<std::int64_t> (index, 0, layer.length - 1);
                           left += layer.audio->left[(std::size_t) index];
                           right += layer.audio->right[(std::size_t) index];
                       });
    return std::max (std::abs (left), std::abs (right));
}

bool TapeRender::attackAhead (const zarn::LayerTable& table, const Geometry& g, double position, double advance) const noexcept
{
    // Phases are in loops; one output sample moves the loop by advance / length.
    const auto phase = (position - g.startBeat) / g.lengthBeats;
    const auto step = advance / g.lengthBeats;

    const auto baselineEnd = (std::int64_t) std::llround (baselineEndSeconds * sampleRate);
    const auto baselineStart = baselineEnd + (std::int64_t) std::llround (baselineSeconds * sampleRate);
    float baseline = 0.0f;
    for (auto k = baselineStart; k > baselineEnd; k -= lookAheadProbeSpacing)
        baseline = std::max (baseline, tablePeakAt (table, phase - (double) k * step));

    for (int chunk = 0; chunk < lookAheadSpan; chunk += lookAheadChunk)
    {
        float peak = 0.0f;
        for (int probe = 0; probe < lookAheadChunk; probe += lookAheadProbeSpacing)
            peak = std::max (peak, tablePeakAt (table, phase + (double) (chunk + probe) * step));
        if (peak > attackFloor && peak > attackRatio * baseline)
            return true;
        baseline = std::max (baseline, peak);
    }
    return false;
}

//==============================================================================
inline double TapeRender::advanceExactly (PlayState& s, double clockPhase, double length, double indexStep) noexcept
{
    const auto index = zarn::SteadySpan::exactIndexAfter (s.exactIndex, s.exactKnown, clockPhase * length, length, indexStep);
    s.exactIndex = index;
    s.exactKnown = true;
    return index / length;
}

inline void TapeRender::applyFadeIns (PlayState& s, TapePlayback::TakeStartFade& startFade, Frame& frame) const noexcept
{
    if (s.switchFadeIn > 0)
    {
        const auto gain = 1.0f - smoothstep ((float) s.switchFadeIn / (float) crossfade);
        frame.left *= gain;
        frame.right *= gain;
        --s.switchFadeIn;
    }
    if (startFade.count > 0)
    {
        const auto n = (double) std::max<std::int64_t> (startFade.length, 1);
        const auto gain = (float) (0.5 - 0.5 * std::cos ((n - (double) startFade.count + 1.0) * pi / (n + 1.0)));
        frame.left *= gain;
        frame.right *= gain;
        --startFade.count;
    }
}

inline void TapeRender::rampGains (PlayState& s, float feedbackTarget, float recordGain, float outputTarget, std::int32_t rampLength) noexcept
{
    s.feedback.setTarget (feedbackTarget, rampLength);
    s.input.setTarget (recordGain, rampLength);
    s.output.setTarget (outputTarget, rampLength);
    s.playbackGain.setTarget (s.feedback.target * s.output.target, rampLength);
    s.feedback.advance();
    s.input.advance();
    s.output.advance();
    s.playbackGain.advance();
    if (! s.feedback.running() && ! s.output.running() && ! s.playbackGain.running())
        s.playbackGain.jumpTo (s.feedback.current * s.output.current);
}

TapeRender::Frame TapeRender::renderFrame (int tape, double beat, std::int64_t position, float inputLeft, float inputRight,
                                           bool noReport) noexcept
{
    if (! isTapeIndex (tape))
        return {};

    auto& record = tapes[(std::size_t) tape];
    auto& controls = record.controls;
    auto& store = *stores[(std::size_t) tape];
    auto& playback = store.playback;
    auto& s = state[(std::size_t) tape];
    auto& servo = servos[(std::size_t) tape];

    // The record gain goes into the timeline, for the worker and for reading the history back;
    // an empty tape's too, since a capture or a take started on the beat before the press reads
    // the history from before the tape left the empty state.
    const auto& takeOverride = playback.takeOverride;
    const float recordGain = recordGainOf (takeOverride, controls);
    store.gainTimeline.append (position, recordGain);

    // An empty tape keeps nothing of what it played and reads no table: the one a clear left
    // counts as seen, so the worker may free the old audio (and a removed tape can retire).
    if (record.audio.state.load (std::memory_order_relaxed) == TapeState::empty)
    {
        if (s.playing != nullptr || s.positionKnown)
            resetTape (tape);
        if (const auto* published = store.readPublishedTable())
            store.acknowledgeTable (published->version);
        playback.wantsTakeStartFade = true; // silent: a first take fades in
        return {};
    }

    const bool varispeed = block.mode == zarn::StretchMode::varispeed;
    auto* strategy = activeStrategy();
    auto* stream = strategy != nullptr && strategy->stream (tape).isActive() ? &strategy->stream (tape) : nullptr;
    const bool held = stream != nullptr && stream->holdsTape();

    // What sounds.
    chooseRendition (s, store, held);
    if (playback.newTake.pending && s.playing != nullptr && s.playing->generation == playback.newTake.generation)
    {
        // The layer holds the take with its seam and declick fades, which the history does not:
        // a short crossfade keeps a hand-over inside one of them from clicking.
        s.fadingTake = playback.newTake;
        s.takeFade = crossfade;
        playback.newTake.pending = false;
    }
    const bool provisional = playback.provisional.set;
    const bool newTake = ! provisional && playback.newTake.pending;
    if (s.playing == nullptr && ! provisional && ! newTake)
        return {};

    Geometry g;
    if (newTake)
    {
        const auto& take = playback.newTake;
        g.startBeat = take.startBeat;
        g.lengthBeats = std::max (take.lengthBeats, shortestLength);
        g.samplesPerBeat = (double) std::max<std::int64_t> (take.lengthSamples, 1) / g.lengthBeats;
    }
    else if (s.playing != nullptr && ! provisional)
    {
        // Nearly always no re-timing waits: the table's own geometry, without a call.
        if (playback.pendingRemaps.count == 0)
            g = { s.playing->loopStartBeat, std::max (s.playing->lengthBeats, shortestLength), s.playing->samplesPerBeat };
        else
            g = geometryOf (*s.playing, playback, s.previous == nullptr); // the fading table may still need them
    }
    else
    {
        g.samplesPerBeat = block.samplesPerBeat;
        g.lengthBeats = std::max ((double) playback.provisional.lengthSamples / block.samplesPerBeat, shortestLength);
    }

    // The offsets.
    const auto globalValue = globalPhaseOffset.load (std::memory_order_relaxed);
    const double globalTarget = std::isfinite (globalValue) ? ((double) globalValue - 0.5) * block.beatsPerBar : 0.0;
    const auto tapeValue = controls.phaseOffset.load (std::memory_order_relaxed);
    const double tapeTarget = provisional || ! std::isfinite (tapeValue) ? 0.0 : ((double) tapeValue - 0.5) * g.lengthBeats;
    if (provisional || newTake || s.servoFresh)
    {
        servo.reset ({ globalTarget, tapeTarget, g.lengthBeats });
        s.servoFresh = false;
    }
    const OffsetServo::Inputs servoInputs { globalTarget, tapeTarget, g.lengthBeats, block.tempo, held, varispeed,
                                            controls.scratching.load (std::memory_order_relaxed),
                                            controls.scratchBeats.load (std::memory_order_relaxed) };
    const auto offset = servo.step (servoInputs);
    s.offsets = offset;
    if (offset.phaseChanged)
    {
        record.audio.phaseChangedValue.store ((float) offset.phaseValue, std::memory_order_relaxed);
        record.audio.phaseChanged.store (true, std::memory_order_release);
    }

    // The read position and its speed.
    const double spb = block.samplesPerBeat;
    // A plain load first: an exchange on every frame would cost a locked instruction.
    if (store.playbackResync.load (std::memory_order_relaxed) != 0 && store.playbackResync.exchange (0) != 0)
    {
        // The rebuilt loop is new material for the jump test; a varispeed blend under way runs
        // on, since ending it here would move the read position at once (a click).
        if (s.renditionFade == 0)
        {
            s.positionKnown = false;
            s.jumpFade = 0;
        }
    }

    const bool tempoChanged = s.lastSamplesPerBeat > 0.0 && std::abs (spb - s.lastSamplesPerBeat) > tempoChangeTolerance * spb;
    double readPosition = beat + offset.offset;
    double nominalAdvance = 1.0 / spb + offset.change;
    if (varispeed)
    {
        // Position and speed both move continuously into the new tempo: a cubic from the old
        // offset and a term that starts at the old speed and fades out.
        if (tempoChanged)
        {
            const auto currentSpeed = s.blendedKnown ? s.blendedAdvance : 1.0 / s.lastSamplesPerBeat;
            s.blendStartOffset = s.blendOffset;
            s.blendSpeedDifference = currentSpeed - 1.0 / spb;
            s.blendCount = 0;
        }
        if (s.blendCount >= 0)
        {
            const auto n = (double) s.blendCount;
            const auto l = n / (double) blendLength;
            if (l >= 1.0)
            {
                s.blendCount = -1;
                s.blendOffset = 0.0;
            }
            else
            {
                s.blendOffset = (2.0 * l * l * l - 3.0 * l * l + 1.0) * s.blendStartOffset
                                + n * s.blendSpeedDifference * (1.0 - l) * (1.0 - l);
                ++s.blendCount;
            }
        }
        const auto blended = beat + s.blendOffset;
        s.blendedAdvance = s.blendedKnown ? blended - s.lastBlended : 1.0 / spb;
        s.blendedKnown = true;
        s.lastBlended = blended;
        readPosition = blended + offset.offset;
        nominalAdvance = s.blendedAdvance + offset.change;
    }
    const bool exactAdvance = ! varispeed && s.playing != nullptr && ! newTake && ! provisional && ! offset.moving
                              && ! servoInputs.scratching && ! held && std::abs (g.samplesPerBeat - spb) < keyTolerance * spb;
    s.lastSamplesPerBeat = spb;
    s.readPosition = readPosition;
    s.readPositionKnown = true;

    // Reverse mirrors every position about where the tape was when it turned.
    const bool reverse = controls.reverse.load (std::memory_order_relaxed);
    if (reverse != playback.reversed)
    {
        playback.reversed = reverse;
        if (reverse)
            playback.reversePivot = readPosition;
        zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::playbackDirectionFlipped, tape, position, reverse ? 1.0 : 0.0,
                                                 playback.reversePivot, readPosition, (double) block.mode);
    }
    const auto direction = playback.reversed ? -1.0 : 1.0;
    const auto heard = playback.reversed ? 2.0 * playback.reversePivot - readPosition : readPosition;
    const auto expected = direction * nominalAdvance;
    auto phase = fractionOf ((heard - g.startBeat) / g.lengthBeats);

    if (exactAdvance && s.playing->length > 0)
        phase = advanceExactly (s, phase, (double) s.playing->length, direction * (1.0 + offset.change * g.samplesPerBeat));
    else
    {
        s.exactKnown = false;
    }

    // A jump keeps the old position sounding while the new one fades in.
    bool jumped = false;
    if (s.positionKnown && ! provisional)
    {
        const auto advance = heard - s.lastPosition;
        jumped = std::abs (advance - s.expectedAdvance) > jumpFactor * std::abs (s.expectedAdvance) && ! tempoChanged;
        if (jumped)
        {
            s.jumpPosition = s.lastPosition + s.expectedAdvance;
            s.jumpAdvance = s.expectedAdvance;
            s.jumpFade = crossfade;

            const auto distance = advance - s.expectedAdvance;
            const auto fromWholeLoops = distance - std::round (distance / g.lengthBeats) * g.lengthBeats;
            if (stream != nullptr && std::abs (fromWholeLoops) > resyncSeconds * block.tempo / 60.0)
                stream->requestResync (true);
        }
    }
    if (! jumped && s.jumpFade > 0)
        s.jumpPosition += s.jumpAdvance;
    s.lastPosition = heard;
    s.expectedAdvance = expected;
    s.positionKnown = true;

    // The three sources.
    Frame frame;
    const auto speed = std::abs (expected);
    auto& gains = store.gainTimeline;
    s.provisionalPlaying = provisional;
    s.plainRead = false;
    if (provisional)
    {
        auto& loop = playback.provisional;
        frame = readProvisional (loop, gains, s.gainCursor, position);
        s.provisionalIndex = loop.playedSamples % std::max<std::int64_t> (loop.lengthSamples, 1);
        ++loop.playedSamples;
    }
    else
    {
        const auto readAt = [&] (double at)
        {
            return newTake ? readNewTake (playback.newTake, at, gains, s.gainCursor, position)
                           : readTable (*s.playing, playback, at, speed);
        };
        if (newTake)
            frame = readAt (heard);
        else
            readTapeFrame (*s.playing, phase, speed / g.lengthBeats, frame.left, frame.right);
        if (! newTake)
        {
            s.plainRead = true;
            if (s.plainReadMute)
                frame = {};
            if (s.takeFade > 0)
            {
                const auto old = readNewTake (s.fadingTake, heard, gains, s.gainCursor, position);
                const auto w = smoothstep ((float) s.takeFade-- / (float) crossfade);
                frame.left += (old.left - frame.left) * w;
                frame.right += (old.right - frame.right) * w;
            }
            if (s.renditionFade > 0 && s.previous != nullptr)
            {
                const auto old = readTable (*s.previous, playback, heard, speed);
                const auto w = smoothstep ((float) s.renditionFade / (float) crossfade);
                frame.left += (old.left - frame.left) * w;
                frame.right += (old.right - frame.right) * w;
            }
        }
        if (s.jumpFade > 0)
        {
            const auto old = readAt (s.jumpPosition);
            const auto w = smoothstep ((float) s.jumpFade / (float) crossfade);
            frame.left += (old.left - frame.left) * w;
            frame.right += (old.right - frame.right) * w;
        }
    }

    // The crossfades count down; a finished rendition crossfade lets the worker free the old table.
    if (s.renditionFade > 0 && --s.renditionFade == 0)
    {
        s.previous = nullptr;
        if (s.playing != nullptr)
            store.acknowledgeTable (s.playing->version);
    }
    if (s.jumpFade > 0)
        --s.jumpFade;

    // Attacks just ahead hold a waiting stream back, so it does not switch in on one.
    bool switchHold = false;
    if (stream != nullptr && stream->asksForSwitchPoints() && s.playing != nullptr && ! newTake && ! provisional)
    {
        if (--s.lookAheadCountdown <= 0)
        {
            s.lookAheadCountdown = lookAheadInterval;
            s.attackAhead = attackAhead (*s.playing, g, heard, expected)
                            || attackAhead (*s.playing, g, playback.reversed ? 2.0 * playback.reversePivot - (beat + offset.offset) : beat + offset.offset,
                                            direction / spb);
            if (s.attackAhead && s.holdCount < holdLimit)
                s.holdCount += lookAheadInterval;
        }
        switchHold = s.attackAhead && s.holdCount < holdLimit;
    }
    else
    {
        s.holdCount = 0;
        s.attackAhead = false;
        s.lookAheadCountdown = 0;
    }

    // The streaming strategies may replace the frame: the time-stretch one first, the cached one
    // after it with its output. Varispeed has no stream.
    if (! varispeed)
    {
        const zarn::StretchPlayInput playInput { (float) phase, playback.reversed, heard, switchHold, position };
        const bool mayPlay = ! newTake && ! provisional;
        const auto playStream = [&] (zarn::TimeStretchStrategy* owner, zarn::StretchMode mode)
        {
            if (owner == nullptr || ! owner->stream (tape).isActive())
                return;
            owner->play (tape, store, playInput, mayPlay && block.mode == mode, frame.left, frame.right, &frame.left, &frame.right);
        };
        playStream (strategies.timeStretch, zarn::StretchMode::timeStretch);
        playStream (strategies.cached, zarn::StretchMode::cachedTimeStretch);
    }

    applyFadeIns (s, playback.takeStartFade, frame);

    // Gains. A table that needs a strategy stays silent until the strategy holds the tape,
    // rather than sounding at the wrong pitch first.
    const auto rampLength = (std::int32_t) store.gainTimeline.rampLength();
    const bool needsStrategy = ! varispeed && stream != nullptr && s.playing != nullptr && ! newTake && ! provisional
                               && (tableLayerCount (*s.playing) > 1 || std::abs (g.samplesPerBeat - spb) >= keyTolerance * spb);
    const float feedbackTarget = takeOverride.on ? takeOverride.feedback : controls.feedback.load (std::memory_order_relaxed);
    const float outputVolume = takeOverride.on ? takeOverride.output : controls.outputVolume.load (std::memory_order_relaxed);
    const float openTarget = controls.mute.load (std::memory_order_relaxed) ? 0.0f : outputVolume;
    if (openTarget > 0.0f && s.lastOutputTarget <= 0.0f && needsStrategy && ! held)
        s.outputHold = true;
    if (held || ! needsStrategy)
        s.outputHold = false;
    s.lastOutputTarget = openTarget;
    const float outputTarget = s.outputHold ? 0.0f : openTarget;
    s.silent = openTarget <= 0.0f;

    const bool snap = controls.snapGains.load (std::memory_order_relaxed)
                      && controls.snapGains.exchange (false, std::memory_order_acq_rel);
    if (snap || ! s.gainsStarted)
    {
        s.gainsStarted = true;
        s.feedback.jumpTo (feedbackTarget);
        s.input.jumpTo (recordGain);
        s.output.jumpTo (outputTarget);
        s.playbackGain.jumpTo (feedbackTarget * outputTarget);
        if (snap && s.playing != nullptr && s.playing->reset != 0)
            s.plainReadMute = needsStrategy && ! held;
    }
    if (s.plainReadMute && ! (needsStrategy && ! held))
    {
        s.plainReadMute = false;
        if (! held)
            s.switchFadeIn = crossfade;
    }

    rampGains (s, feedbackTarget, recordGain, outputTarget, rampLength);
    playback.wantsTakeStartFade = outputTarget <= 0.0f && s.renditionFade == 0 && s.output.current == 0.0f;

    // The worker hears the input as it goes into the loop.
    if (! noReport && store.livePrepared.load (std::memory_order_acquire) != 0)
    {
        flushRun (s, store);
        // Every field given: filling in the defaults first compiled to a slow block clear.
        const zarn::InputFrame report { phase,
                                        beat,
                                        reportedInput (inputLeft, s.input.current),
                                        reportedInput (inputRight, s.input.current),
                                        s.feedback.current,
                                        spb,
                                        s.playing != nullptr ? s.playing->generation : playback.newTake.generation,
                                        (std::uint8_t) (playback.reversed ? 1 : 0),
                                        playback.reversePivot };
        store.writeInputFrame (report);
    }

    frame.left *= s.playbackGain.current;
    frame.right *= s.playbackGain.current;

    s.phaseBefore = s.lastPhase;
    s.lastPhase = provisional ? (double) s.provisionalIndex / (double) std::max<std::int64_t> (playback.provisional.lengthSamples, 1) : phase;
    s.lastInput = inputLeft;
    s.lastOutput = frame.left;
    return frame;
}

//==============================================================================
void TapeRender::renderFrames (int tape, const FrameSpan& span, float* outLeft, float* outRight) noexcept
{
    auto done = isTapeIndex (tape) ? renderSteadyFrames (tape, span, outLeft, outRight) : 0;
    for (; done < span.count; ++done)
    {
        const auto i = span.first + done;
        const auto beat = span.blockStartBeat + i / span.samplesPerBeat;
        const bool noReport = span.edgeBeat >= 0.0 && beat < span.edgeBeat;
        const auto out = renderFrame (tape, beat, span.blockStartSample + i, span.inputLeft[i], span.inputRight[i], noReport);
        outLeft[done] = out.left;
        outRight[done] = out.right;
    }
}

bool TapeRender::streamIsQuiet (zarn::TimeStretchStrategy* owner, int tape) noexcept
{
    // Neither switched nor fading, nor ready, idle or restarting: playing it changes nothing.
    if (owner == nullptr || ! owner->stream (tape).isActive())
        return true;
    auto& stream = owner->stream (tape);
    constexpr auto acquire = std::memory_order_acquire;
    return ! stream.isSwitched() && stream.fadeRemaining() == 0 && stream.restart.load (acquire) == 0
           && stream.ready.load (acquire) == 0 && stream.idle.load (acquire) == 0;
}

int TapeRender::renderSteadyFrames (int tape, const FrameSpan& span, float* outLeft, float* outRight) noexcept
{
    // renderFrame with every branch that cannot be taken here left out, in its order; what
    // does not change from frame to frame is read or worked out once.
    auto& record = tapes[(std::size_t) tape];
    auto& controls = record.controls;
    auto& store = *stores[(std::size_t) tape];
    auto& playback = store.playback;
    auto& s = state[(std::size_t) tape];
    const auto& servo = servos[(std::size_t) tape];
    constexpr auto relaxed = std::memory_order_relaxed;

    const auto& takeOverride = playback.takeOverride;
    const float recordGain = recordGainOf (takeOverride, controls);

    if (record.audio.state.load (relaxed) == TapeState::empty)
    {
        if (s.playing != nullptr || s.positionKnown)
            resetTape (tape);
        if (const auto* published = store.readPublishedTable())
            store.acknowledgeTable (published->version);
        playback.wantsTakeStartFade = true;
        std::fill_n (outLeft, span.count, 0.0f);
        std::fill_n (outRight, span.count, 0.0f);
        recordSpanGain (store.gainTimeline, span, span.count, recordGain);
        return span.count;
    }

    // The table plays on, nothing crossfades, no take or re-timing waits.
    const auto* table = s.playing;
    if (block.mode == zarn::StretchMode::varispeed || table == nullptr || table->length <= 0 || s.servoFresh || ! s.gainsStarted
        || s.renditionFade > 0 || s.takeFade > 0 || s.jumpFade > 0 || playback.provisional.set || playback.newTake.pending
        || playback.pendingRemaps.count != 0)
        return 0;
    const auto* published = store.readPublishedTable();
    if (published != nullptr && published != table)
        return 0;

    // At the clock's tempo: the exact advance. (A tempo change only keeps a jump from
    // crossfading, and a jump goes to renderFrame anyway.)
    const double spb = block.samplesPerBeat;
    const Geometry g { table->loopStartBeat, std::max (table->lengthBeats, shortestLength), table->samplesPerBeat };
    if (! (std::abs (g.samplesPerBeat - spb) < keyTolerance * spb))
        return 0;

    // No stream holds the tape, switches or fades in: none would change a frame.
    auto* strategy = activeStrategy();
    const bool streaming = strategy != nullptr && strategy->stream (tape).isActive();
    if (! streamIsQuiet (strategies.timeStretch, tape) || ! streamIsQuiet (strategies.cached, tape))
        return 0;

    // The offsets rest, no resync, reversal or snap waits.
    const auto globalValue = globalPhaseOffset.load (relaxed);
    const double globalTarget = std::isfinite (globalValue) ? ((double) globalValue - 0.5) * block.beatsPerBar : 0.0;
    const auto tapeValue = controls.phaseOffset.load (relaxed);
    const double tapeTarget = ! std::isfinite (tapeValue) ? 0.0 : ((double) tapeValue - 0.5) * g.lengthBeats;
    const OffsetServo::Inputs servoInputs { globalTarget, tapeTarget, g.lengthBeats, block.tempo, false, false,
                                            controls.scratching.load (relaxed), controls.scratchBeats.load (relaxed) };
    if (! servo.restsAt (servoInputs) || store.playbackResync.load (relaxed) != 0
        || controls.reverse.load (relaxed) != playback.reversed || controls.snapGains.load (relaxed))
        return 0;

    const auto offset = servo.restingStep();
    const auto direction = playback.reversed ? -1.0 : 1.0;
    const auto expected = direction * (1.0 / spb + offset.change);
    const auto tableSpeed = std::abs (expected) / g.lengthBeats;
    const auto length = (double) table->length;
    const auto indexStep = direction * (1.0 + offset.change * g.samplesPerBeat);

    const auto rampLength = (std::int32_t) store.gainTimeline.rampLength();
    const bool needsStrategy = streaming && (tableLayerCount (*table) > 1 || std::abs (g.samplesPerBeat - spb) >= keyTolerance * spb);
    const float feedbackTarget = takeOverride.on ? takeOverride.feedback : controls.feedback.load (relaxed);
    const float outputVolume = takeOverride.on ? takeOverride.output : controls.outputVolume.load (relaxed);
    const float openTarget = controls.mute.load (relaxed) ? 0.0f : outputVolume;
    const bool reportFrames = store.livePrepared.load (std::memory_order_acquire) != 0;

    // Frames without input at the unity line of feedback go to the worker as steady spans.
    zarn::SteadySpan runOfBlock;
    runOfBlock.blockStartBeat = span.blockStartBeat;
    runOfBlock.samplesPerBeat = span.samplesPerBeat;
    runOfBlock.reportedSamplesPerBeat = spb;
    runOfBlock.offset = offset.offset;
    runOfBlock.pivot = playback.reversePivot;
    runOfBlock.startBeat = g.startBeat;
    runOfBlock.lengthBeats = g.lengthBeats;
    runOfBlock.length = length;
    runOfBlock.indexStep = indexStep;
    runOfBlock.generation = table->generation;
    runOfBlock.reverse = (std::uint8_t) (playback.reversed ? 1 : 0);
    if (s.runOpen && ! sameRun (s.run, runOfBlock))
        flushRun (s, store);

    const auto reportsFrame = [&] (double beat)
    { return reportFrames && ! (span.edgeBeat >= 0.0 && beat < span.edgeBeat); };
    // indexBefore and knownBefore: the read index the frame's own was worked out from.
    const auto report = [&] (int i, double phase, double beat, float inputLeft, float inputRight, double indexBefore, bool knownBefore)
    {
        const auto left = reportedInput (inputLeft, s.input.current);
        const auto right = reportedInput (inputRight, s.input.current);
        const auto feedback = s.feedback.current;
        if (left == 0.0f && right == 0.0f && feedback >= zarn::SteadySpan::unityFeedback)
        {
            if (s.runOpen && s.run.first + s.run.count == i && s.run.feedback == feedback)
            {
                ++s.run.count;
                return;
            }
            flushRun (s, store);
            s.run = runOfBlock;
            s.run.first = i;
            s.run.count = 1;
            s.run.feedback = feedback;
            s.run.startIndex = indexBefore;
            s.run.startKnown = (std::uint8_t) (knownBefore ? 1 : 0);
            s.runOpen = true;
            return;
        }
        flushRun (s, store);
        // Every field given: filling in the defaults first compiled to a slow block clear.
        store.writeInputFrame ({ phase, beat, left, right, feedback, spb, table->generation,
                                 (std::uint8_t) (playback.reversed ? 1 : 0), playback.reversePivot });
    };

    // Once no fade runs and the gains rest, a frame is the table read at the next index times
    // one gain, and all that changes from frame to frame is where the tape reads: the state
    // that records it stays in registers until the span ends. Frames after a span's first
    // are never a jump (each is 1 / samplesPerBeat on from the last, up to rounding).
    const auto renderSettled = [&] (int from)
    {
        // The layers' readers, for a table of a few layers (a larger one reads as ever).
        constexpr int fewLayers = 8;
        std::array<TapeLayerReader, fewLayers> readers;
        int readerCount = 0;
        bool fewEnough = true;
        forEachTableLayer (*table,
                           [&] (const zarn::LayerTable::Entry& layer)
                           {
                               if (layer.audio == nullptr || layer.length <= 0)
                                   return;
                               if (readerCount == fewLayers)
                                   fewEnough = false;
                               else
                                   readers[(std::size_t) readerCount++] = TapeLayerReader::of (layer, tableSpeed);
                           });

        const auto gain = s.playbackGain.current;
        const auto muted = s.plainReadMute;
        const auto mirror = 2.0 * playback.reversePivot;
        auto readPosition = s.readPosition;
        auto lastPosition = s.lastPosition;
        auto exactIndex = s.exactIndex;
        auto lastPhase = s.lastPhase;
        auto phaseBefore = s.phaseBefore;
        auto lastInput = s.lastInput;
        auto lastOutput = s.lastOutput;

        // In pieces of a few dozen frames: first where the clock puts each (frames that do not
        // wait for one another, so their divisions overlap), then the read index frame by frame.
        constexpr int pieceLength = 32;
        std::array<double, pieceLength> beats, onClock;
        for (auto piece = from; piece < span.count; piece += pieceLength)
        {
            const auto count = std::min (pieceLength, span.count - piece);
            for (int k = 0; k < count; ++k)
            {
                const auto beat = zarn::SteadySpan::beatOf (span.blockStartBeat, span.first + piece + k, span.samplesPerBeat);
                readPosition = beat + offset.offset;
                lastPosition = zarn::SteadySpan::heardAt (readPosition, playback.reversed, mirror);
                beats[(std::size_t) k] = beat;
                onClock[(std::size_t) k] = zarn::SteadySpan::clockIndexAt (lastPosition, g.startBeat, g.lengthBeats, length);
            }

            for (int k = 0; k < count; ++k)
            {
                const auto i = span.first + piece + k;
                const auto indexBefore = exactIndex;
                exactIndex = zarn::SteadySpan::exactIndexAfter (exactIndex, true, onClock[(std::size_t) k], length, indexStep);
                const auto phase = exactIndex / length;

                Frame frame;
                if (fewEnough)
                    for (int r = 0; r < readerCount; ++r)
                        readers[(std::size_t) r].addAt (phase, frame.left, frame.right);
                else
                    readTapeFrame (*table, phase, tableSpeed, frame.left, frame.right);
                if (muted)
                    frame = {};
                const auto inputLeft = span.inputLeft[i];
                if (reportsFrame (beats[(std::size_t) k]))
                    report (i, phase, beats[(std::size_t) k], inputLeft, span.inputRight[i], indexBefore, true);

                phaseBefore = lastPhase;
                lastPhase = phase;
                lastInput = inputLeft;
                lastOutput = frame.left * gain;
                outLeft[piece + k] = lastOutput;
                outRight[piece + k] = frame.right * gain;
            }
        }

        s.readPosition = readPosition;
        s.lastPosition = lastPosition;
        s.exactIndex = exactIndex;
        s.lastPhase = lastPhase;
        s.phaseBefore = phaseBefore;
        s.lastInput = lastInput;
        s.lastOutput = lastOutput;
        return span.count;
    };

    int done = 0;
    while (done < span.count)
    {
        const auto i = span.first + done;
        const auto beat = zarn::SteadySpan::beatOf (span.blockStartBeat, i, span.samplesPerBeat);
        const auto readPosition = beat + offset.offset;
        const auto heard = zarn::SteadySpan::heardAt (readPosition, playback.reversed, 2.0 * playback.reversePivot);

        // A jump crossfades: renderFrame takes this frame on, before anything moved.
        if (s.positionKnown && std::abs ((heard - s.lastPosition) - s.expectedAdvance) > jumpFactor * std::abs (s.expectedAdvance))
            break;

        s.lastSamplesPerBeat = spb;
        s.readPosition = readPosition;
        s.readPositionKnown = true;
        const auto indexBefore = s.exactIndex;
        const auto knownBefore = s.exactKnown;
        const auto phase = advanceExactly (s, zarn::SteadySpan::fractionOf ((heard - g.startBeat) / g.lengthBeats), length, indexStep);
        s.lastPosition = heard;
        s.expectedAdvance = expected;
        s.positionKnown = true;

        Frame frame;
        readTapeFrame (*table, phase, tableSpeed, frame.left, frame.right);
        s.provisionalPlaying = false;
        s.plainRead = true;
        if (s.plainReadMute)
            frame = {};
        s.holdCount = 0;
        s.attackAhead = false;
        s.lookAheadCountdown = 0;

        auto& startFade = playback.takeStartFade;
        applyFadeIns (s, startFade, frame);

        if (openTarget > 0.0f && s.lastOutputTarget <= 0.0f && needsStrategy)
            s.outputHold = true;
        if (! needsStrategy)
            s.outputHold = false;
        s.lastOutputTarget = openTarget;
        const float outputTarget = s.outputHold ? 0.0f : openTarget;
        s.silent = openTarget <= 0.0f;
        if (s.plainReadMute && ! needsStrategy)
        {
            s.plainReadMute = false;
            s.switchFadeIn = crossfade;
        }
        rampGains (s, feedbackTarget, recordGain, outputTarget, rampLength);
        playback.wantsTakeStartFade = outputTarget <= 0.0f && s.output.current == 0.0f;

        const auto inputLeft = span.inputLeft[i];
        if (reportsFrame (beat))
            report (i, phase, beat, inputLeft, span.inputRight[i], indexBefore, knownBefore);

        frame.left *= s.playbackGain.current;
        frame.right *= s.playbackGain.current;
        s.phaseBefore = s.lastPhase;
        s.lastPhase = phase;
        s.lastInput = inputLeft;
        s.lastOutput = frame.left;
        outLeft[done] = frame.left;
        outRight[done] = frame.right;
        ++done;

        // The next frames settle once this one left the fades over and no gain ramping: each
        // ramp's target is already this span's, so it stays where it is (the output hold and
        // the muting no longer change either, nor does the last output target).
        const bool gainsRest = ! s.feedback.running() && ! s.input.running() && ! s.output.running() && ! s.playbackGain.running();
        if (gainsRest && s.switchFadeIn == 0 && startFade.count <= 0)
            done = renderSettled (done);
    }

    if (done > 0)
    {
        s.offsets = offset;
        recordSpanGain (store.gainTimeline, span, done, recordGain);
    }
    return done;
}

//==============================================================================
void TapeRender::switchRendition (int tape, double beatNow, double phaseBeats) noexcept
{
    if (! isTapeIndex (tape))
        return;

    auto& store = *stores[(std::size_t) tape];
    auto& playback = store.playback;
    auto& s = state[(std::size_t) tape];
    const auto* published = store.readPublishedTable();
    if (published == nullptr)
        return;
    if (playback.newTake.pending && published->generation != playback.newTake.generation)
        return;

    playback.newTake.pending = false;
    s.switchFadeIn = crossfade;
    s.playing = published;
    s.previous = nullptr;
    s.renditionFade = 0;
    s.positionKnown = false;
    s.readPositionKnown = false;
    s.jumpFade = 0;
    store.acknowledgeTable (published->version);

    if (published->length <= 0 || ! (published->lengthBeats > 0.0))
        return;
    const auto g = geometryOf (*published, playback, false);
    double phase = 0.0;
    if (phaseBeats >= 0.0)
    {
        phase = std::fmod (phaseBeats, g.lengthBeats) / g.lengthBeats;
    }
    else
    {
        const auto applied = servos[(std::size_t) tape].appliedGlobal() + servos[(std::size_t) tape].appliedTape();
        const auto position = beatNow + applied;
        const auto heard = playback.reversed ? 2.0 * playback.reversePivot - position : position;
        phase = fractionOf ((heard - g.startBeat) / g.lengthBeats);
    }
    s.lastPhase = phase;
    s.phaseBefore = -1.0;
}

void TapeRender::publishPlayPosition (int tape) noexcept
{
    if (! isTapeIndex (tape))
        return;

    auto& s = state[(std::size_t) tape];
    flushRun (s, *stores[(std::size_t) tape]);
    auto& summary = stores[(std::size_t) tape]->playSummary;
    const auto length = std::max<std::int64_t> (s.provisionalPlaying ? stores[(std::size_t) tape]->playback.provisional.lengthSamples
                                                                     : (s.playing != nullptr ? s.playing->length : 1),
                                                1);
    const auto indexOf = [length] (double phase)
    {
        return phase < 0.0 ? std::int64_t (-1) : ((std::int64_t) std::floor (phase * (double) length + indexTolerance)) % length;
    };
    const auto index = s.provisionalPlaying ? s.provisionalIndex : indexOf (s.lastPhase);
    const auto before = indexOf (s.phaseBefore);

    constexpr auto relaxed = std::memory_order_relaxed;
    summary.phase.store (s.lastPhase, relaxed);
    summary.phaseBefore.store (s.phaseBefore, relaxed);
    summary.readIndex.store (index, relaxed);
    summary.advance.store (index >= 0 && before >= 0 ? index - before : 0, relaxed);
    summary.plainRead.store (s.plainRead, relaxed);
    summary.provisionalPlaying.store (s.provisionalPlaying, relaxed);
    summary.provisionalIndex.store (s.provisionalPlaying ? s.provisionalIndex : -1, relaxed);
    summary.lengthSamples.store (length, relaxed);
    summary.lastInput.store (s.lastInput, relaxed);
    summary.lastOutput.store (s.lastOutput, relaxed);
    summary.silent.store (s.silent, relaxed);
    summary.offsetsMoving.store (s.offsets.moving, relaxed);
    summary.offsetsSettling.store (s.offsets.settling, relaxed);
    summary.offsetsSlewing.store (s.offsets.slewing, relaxed);
    summary.offsetVelocity.store (s.offsets.relativeVelocity, relaxed);
    summary.valid.store (true, std::memory_order_release);
    tapes[(std::size_t) tape].audio.playPosition.store (s.provisionalPlaying || s.lastPhase < 0.0 ? 0.0 : s.lastPhase, relaxed);
    tapes[(std::size_t) tape].audio.playOffset.store (s.offsets.offset, relaxed);
    publishHeardLoop (tape);
}

void TapeRender::publishHeardLoop (int tape) noexcept
{
    const auto& s = state[(std::size_t) tape];
    const auto& playback = stores[(std::size_t) tape]->playback;
    auto& audio = tapes[(std::size_t) tape].audio;

    // A take that still plays from the recording buffer is the loop heard, ahead of any table.
    std::int64_t liveStart = 0;
    std::int64_t liveLength = 0;
    std::int64_t heardLength = 0;
    std::int64_t heardIndex = -1;
    if (playback.provisional.set)
    {
        liveStart = playback.provisional.startSample;
        liveLength = heardLength = std::max<std::int64_t> (playback.provisional.lengthSamples, 1);
        heardIndex = s.provisionalPlaying ? s.provisionalIndex : -1;
    }
    else
    {
        if (playback.newTake.pending)
        {
            liveStart = playback.newTake.startSample;
            liveLength = heardLength = std::max<std::int64_t> (playback.newTake.lengthSamples, 1);
        }
        else if (s.playing != nullptr)
        {
            heardLength = std::max<std::int64_t> (s.playing->length, 1);
        }
        if (heardLength > 0 && s.lastPhase >= 0.0)
            heardIndex = ((std::int64_t) std::floor (s.lastPhase * (double) heardLength + indexTolerance)) % heardLength;
    }

    audio.playSample.store (heardIndex, std::memory_order_relaxed);
    audio.loopSamples.store (heardLength, std::memory_order_relaxed);
    if (audio.liveTakeStart.load (std::memory_order_relaxed) != liveStart || audio.liveTakeLength.load (std::memory_order_relaxed) != liveLength)
    {
        audio.liveTakeLength.store (0);
        audio.liveTakeStart.store (liveStart);
        audio.liveTakeLength.store (liveLength);
    }
}
