/*
 * Sits between the host buffers and the tapes on the audio thread. It copies the host input once
 * per block and replaces non-finite samples with zero. Each cleaned frame goes into the
 * InputHistory ring at the running sample counter, and published positions let other threads know
 * how far recording reached. Per tape, collectRouting() chooses the target bus (with a crossfade
 * when the bus changes), and the mix methods then add the tape's samples to it.
 * applyOutputFadesAtBlockStart() returns a start beat that applyOutputFadesAtBlockEnd() uses to
 * shape the opening, next to the transport fade; applyMuteFade() and clampOutputs() also scale or
 * limit the outputs. The mute fade is started on another thread through the atomics muteFadeState
 * and muteFadeCounter, and the audio thread advances it.
 */
#include "engine/OutputStage.h"

#include "clock/InputHistory.h"
#include "core/DiagnosticTrace.h"
#include "memory/GainTimeline.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double transportFadeSeconds = 0.02;   // the output's fade in and out, and a bus change crossfade
constexpr double relocationFadeSeconds = 0.002; // fade-in at a transport start beat
constexpr double muteFadeSeconds = 0.01;        // fade around the recording-buffer swap
constexpr double clickSpacingSeconds = 0.01;    // at most one click record per 10 ms
constexpr double clickThreshold = 0.25;         // a left sample this far off its neighbours' mean is a click
constexpr float monoBusGain = 0.5f;             // left and right summed into a one-channel bus

/** s (x) = x² (3 − 2x): starts and ends flat, so a fade has no corner to hear. */
constexpr double smoothstep (double x) noexcept
{
    // The slope 6x(1 − x) is zero at both ends; midway values follow the curve, e.g. x = 0.25
    // gives 0.0625 × 2.5 = 0.15625.
    return x * x * (3.0 - 2.0 * x);
}

int samplesFor (double seconds, double sampleRate) noexcept
{
    // At least one sample, so every fade length used as a divisor below is non-zero; 0.02 s at
    // 48000 Hz is 960 samples, 0.002 s is 96.
    return static_cast<int> (std::max<long long> (1, std::llround (seconds * sampleRate)));
}

float gainAt (int position, int length) noexcept
{
    // Position 0 gives gain 0, position equal to length gives 1; callers keep position within
    // 0..length.
    return static_cast<float> (smoothstep (static_cast<double> (position) / static_cast<double> (length)));
}

/** Scales frame i of every output channel once (a mono bus has only its left channel). */
void scaleFrame (const BlockBuffers& block, int i, float gain) noexcept
{
    // Null channels are skipped, so absent buses and a mono bus's right channel are left alone.
    for (const auto& bus : block.outputs)
    {
        if (bus.left != nullptr)
            bus.left[i] *= gain;
        if (bus.right != nullptr)
            bus.right[i] *= gain;
    }
}

/** Lowest and highest sample of a channel, four samples at a time where the processor can. */
struct SampleRange
{
    float lowest = 0.0f;
    float highest = 0.0f;
};

SampleRange findRange (const float* samples, int n) noexcept
{
    // Seeds the range with the first sample, so n must be at least 1; clampOutputs() returns early
    // for empty blocks before calling this.
    SampleRange range { samples[0], samples[0] };
    int i = 0;

#if defined(__SSE__)
    constexpr int lanes = 4;
    if (n >= lanes)
    {
        // The first four samples seed the vector minimum and maximum, so the loop starts at lane
        // 4; e.g. n = 10 covers 0..7 here and leaves 8 and 9 to the scalar tail.
        auto lowest = _mm_loadu_ps (samples);
        auto highest = lowest;
        for (i = lanes; i + lanes <= n; i += lanes)
        {
            const auto four = _mm_loadu_ps (samples + i);
            lowest = _mm_min_ps (lowest, four);
            highest = _mm_max_ps (highest, four);
        }

        float lows[lanes];
        float highs[lanes];
        _mm_storeu_ps (lows, lowest);
        _mm_storeu_ps (highs, highest);
        for (int k = 0; k < lanes; ++k)
        {
            range.lowest = std::min (range.lowest, lows[k]);
            range.highest = std::max (range.highest, highs[k]);
        }
    }
#endif

    // Scalar tail: the whole channel when n is below four or SSE is absent, where sample 0 just
    // compares with itself.
    for (; i < n; ++i)
    {
        range.lowest = std::min (range.lowest, samples[i]);
        range.highest = std::max (range.highest, samples[i]);
    }
    return range;
}

void clampChannel (float* samples, int n) noexcept
{
    constexpr auto limit = OutputStage::outputLimit;
    int i = 0;

#if defined(__SSE__)
    constexpr int lanes = 4;
    const auto low = _mm_set1_ps (-limit);
    const auto high = _mm_set1_ps (limit);
    // Four samples are clamped per step; with n = 7, samples 0..3 go here and 4..6 through the
    // scalar loop below.
    for (; i + lanes <= n; i += lanes)
        _mm_storeu_ps (samples + i, _mm_min_ps (_mm_max_ps (_mm_loadu_ps (samples + i), low), high));
#endif

    for (; i < n; ++i)
        samples[i] = std::min (std::max (samples[i], -limit), limit);
}

BlockBuffers::Bus busAt (const BlockBuffers& block, int bus) noexcept
{
    // An out-of-range bus yields an empty Bus whose null left channel makes addToBus() and
    // mixTapeFrames() add nothing.
    return bus >= 0 && bus < OutputStage::numBuses ? block.outputs[static_cast<std::size_t> (bus)] : BlockBuffers::Bus {};
}
} // namespace

//==================================================================================================
void OutputStage::prepare (double sampleRate, int maximumBlockSize)
{
    // Sizing the copy here to cover the largest block keeps copyInput() from resizing during
    // rendering; a block longer than this copies only its first inputCopyLength frames.
    inputCopyLength = std::max (minimumInputCopyLength, maximumBlockSize);
    for (auto& channel : inputCopy)
        channel.resize (static_cast<std::size_t> (inputCopyLength));

    transportFadeLength = samplesFor (transportFadeSeconds, sampleRate);
    relocationFadeLength = samplesFor (relocationFadeSeconds, sampleRate);
    muteFadeLength = samplesFor (muteFadeSeconds, sampleRate);
    clickSpacing = samplesFor (clickSpacingSeconds, sampleRate);

    // Fades in progress are clipped to the new lengths so no counter sits above its end; e.g. an
    // open transport fade at 960 becomes 882 when the rate drops from 48000 to 44100 Hz.
    transportFade = std::min (transportFade, transportFadeLength);
    relocationFade = std::min (relocationFade, relocationFadeLength);
    muteFadeCounter.store (std::min (muteFadeCounter.load(), muteFadeLength));
    for (auto& crossfade : busCrossfade)
        crossfade.remaining = std::min (crossfade.remaining, transportFadeLength);
}

void OutputStage::resetRecordingPosition() noexcept
{
    sampleCounter = 0;
    // −1 marks that no sample has been written since the reset; release matches
    // publishRecordingPosition().
    lastWrittenSample.store (-1, std::memory_order_release);
}

BlockBuffers OutputStage::pieceOf (const BlockBuffers& block, int start, int length) noexcept
{
    // A start past the block yields an empty piece; with a 512-sample block, start 500 and length
    // 100 gives length 12.
    start = std::clamp (start, 0, block.numSamples);
    length = std::clamp (length, 0, block.numSamples - start);

    // Null channels stay null, so a piece has the same channel layout as its block.
    const auto offset = [start] (auto* channel)
    { return channel != nullptr ? channel + start : channel; };

    BlockBuffers piece;
    piece.inputLeft = offset (block.inputLeft);
    piece.inputRight = offset (block.inputRight);
    for (std::size_t b = 0; b < piece.outputs.size(); ++b)
        piece.outputs[b] = { offset (block.outputs[b].left), offset (block.outputs[b].right) };
    piece.numSamples = length;
    return piece;
}

//==================================================================================================
void OutputStage::copyInput (const BlockBuffers& block, HostInput input) noexcept
{
    // Only as many frames as the copy holds are written; later readers treat frames past it as
    // silence.
    const auto m = static_cast<std::size_t> (std::clamp (block.numSamples, 0, inputCopyLength));
    const float* left = block.inputLeft;
    // A mono input feeds both copies from its left channel.
    const float* right = block.inputRight != nullptr ? block.inputRight : block.inputLeft;

    if (input == HostInput::markedSilent || left == nullptr)
    {
        std::fill_n (inputCopy[0].data(), m, 0.0f);
        std::fill_n (inputCopy[1].data(), m, 0.0f);
        return;
    }

    std::copy_n (left, m, inputCopy[0].data());
    std::copy_n (right, m, inputCopy[1].data());
}

void OutputStage::clearOutputs (const BlockBuffers& block) noexcept
{
    const auto n = static_cast<std::size_t> (std::max (block.numSamples, 0));
    for (const auto& bus : block.outputs)
        for (auto* channel : { bus.left, bus.right })
            if (channel != nullptr)
                std::fill_n (channel, n, 0.0f);
}

double OutputStage::applyOutputFadesAtBlockStart (double& transportEdgeBeat, bool engineRunning) noexcept
{
    // Cleared each block so takeFadeRenderBeat() seeds itself again from that block's predicted
    // start.
    fadeRenderBeat = -1.0;

    auto edgeBeat = transportEdgeBeat;
    // A start beat is new when it is non-negative and differs from the one already being faded in;
    // repeating the same beat on later blocks changes nothing.
    if (edgeBeat >= 0.0 && edgeBeat != relocationBeat)
    {
        if (transportFade == 0)
        {
            // Remembering the beat is what lets later blocks recognise it as already handled; the
            // relocation fade restarts from silence.
            relocationBeat = edgeBeat;
            relocationFade = 0;
        }
        else
        {
            // The output is open (or still fading out): a start beat now would cut into sound.
            transportEdgeBeat = -1.0;
            edgeBeat = -1.0;
        }
    }

    // A closed output opens at once; a start beat, if any, shapes the opening instead.
    if (engineRunning && transportFade == 0)
        transportFade = transportFadeLength;

    // −1 tells applyOutputFadesAtBlockEnd() there is no start beat to fade in from.
    return edgeBeat;
}

OutputStage::Routing OutputStage::collectRouting (int tape, const TapeRoute& route, const BlockBuffers& block, bool engineRunning) noexcept
{
    if (! isTapeIndex (tape))
        return Routing::notRendered;

    const auto t = static_cast<std::size_t> (tape);
    auto& crossfade = busCrossfade[t];
    auto& mix = tapeMix[t];
    // Cleared each block, so a tape that returns early here mixes nothing in mixTapeSample() or
    // mixTapeFrames().
    mix = {};
    // Stored for the frame bounds checks in the mix methods.
    blockLength = block.numSamples;

    // Shut means the engine stopped and the fade-down has already reached zero.
    const bool outputShut = ! engineRunning && transportFade == 0;
    const bool routed = route.bus >= 0 && route.bus < numBuses;

    if (! route.present || ! routed || outputShut)
    {
        crossfade = {};
        // Even an unrendered tape adds its input gain at the current sample counter, so the
        // timeline keeps a point for this block.
        if (route.gainTimeline != nullptr)
            route.gainTimeline->append (static_cast<std::int64_t> (sampleCounter), route.inputGain);
        // outputShut is reported only for a present tape; absent or unrouted tapes count as
        // notRendered.
        return route.present && outputShut ? Routing::outputShut : Routing::notRendered;
    }

    const auto bus = route.bus;
    // The first routed block adopts the bus directly, without a crossfade.
    if (crossfade.bus < 0)
    {
        crossfade.bus = bus;
    }
    else if (crossfade.bus != bus)
    {
        // Switching back while the crossfade runs continues it from where it stands.
        const bool switchingBack = crossfade.remaining >= 1 && bus == crossfade.previousBus;
        // With length 960, switching A→B and then back after 300 samples leaves remaining 660; the
        // new value 960 − 660 = 300 gives B 300/960 and A 660/960, the same gains as just before,
        // so the switch has no step.
        crossfade.remaining = switchingBack ? transportFadeLength - crossfade.remaining : transportFadeLength;
        crossfade.previousBus = crossfade.bus;
        crossfade.bus = bus;
    }

    mix.rendered = true;
    mix.target = busAt (block, crossfade.bus);
    // The previous bus is only looked up while a crossfade runs; otherwise it stays empty and is
    // never mixed.
    if (crossfade.remaining >= 1)
        mix.previous = busAt (block, crossfade.previousBus);

    return Routing::rendered;
}

void OutputStage::checkBusChannelCounts (const BlockBuffers& block, int hostChannelCount, std::int64_t tracePosition) noexcept
{
    for (int b = 0; b < numBuses; ++b)
    {
        const auto channels = block.outputs[static_cast<std::size_t> (b)].numChannels();
        auto& known = busChannels[static_cast<std::size_t> (b)];
        // Traces only a change, so a layout that stays the same writes one event at most when
        // first seen or changed.
        if (channels == known)
            continue;

        known = channels;
        zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::outputBusChanged, -1, tracePosition,
                                                 b, channels, hostChannelCount);
    }
}

OutputStage::CleanFrame OutputStage::scrubAndRecord (InputHistory& history, int frame, double beat, std::int64_t tracePosition) noexcept
{
    CleanFrame clean;
    // A frame outside the copy leaves clean at its defaults, matching the silence the block path
    // uses.
    if (frame >= 0 && frame < inputCopyLength)
    {
        auto& left = inputCopy[0][static_cast<std::size_t> (frame)];
        auto& right = inputCopy[1][static_cast<std::size_t> (frame)];
        // Non-finite values are zeroed in the copy itself, so cleanInput() later returns the
        // cleaned value; scrubCount counts frames, not channels.
        const bool leftBad = ! std::isfinite (left);
        const bool rightBad = ! std::isfinite (right);
        if (leftBad)
            left = 0.0f;
        if (rightBad)
            right = 0.0f;
        if (leftBad || rightBad)
            ++scrubCount;

        clean.left = left;
        clean.right = right;
    }

    // The frame takes the counter before it advances, so positions run 0, 1, 2… from the last
    // reset.
    clean.position = static_cast<std::int64_t> (sampleCounter);
    ++sampleCounter;

    if (history.length() != 0 && history.left() != nullptr && history.right() != nullptr)
    {
        const auto index = history.indexOf (clean.position);
        history.left()[index] = clean.left;
        history.right()[index] = clean.right;
    }

    auto& trace = zarn::DiagnosticTrace::instance();
    if (trace.isEnabled())
    {
        // Measures how far the previous left sample stands from the mean of its neighbours:
        // before-previous 0, previous 0.5, current 0 gives 0.5, above the threshold.
        const auto deviation = std::abs (static_cast<double> (previousLeft)
                                         - (static_cast<double> (clean.left) + static_cast<double> (leftBeforePrevious)) / 2.0);
        // The first click is always reported; later ones only when the trace position has moved at
        // least clickSpacing samples on.
        if (deviation > clickThreshold && (! clickReported || tracePosition - lastClickPosition >= clickSpacing))
        {
            trace.write (zarn::TraceEvent::clickInLeftInput, -1, tracePosition, deviation, previousLeft, beat);
            clickReported = true;
            lastClickPosition = tracePosition;
        }
    }

    leftBeforePrevious = previousLeft;
    previousLeft = clean.left;
    return clean;
}

void OutputStage::scrubAndRecordBlock (InputHistory& history, int numSamples, double blockStartBeat, double samplesPerBeat,
                                       std::int64_t firstTracePosition) noexcept
{
    if (numSamples <= 0)
        return;

    // Frames past the copy are silence, as scrubAndRecord() has them.
    const auto copied = std::min (numSamples, inputCopyLength);
    auto* copyLeft = inputCopy[0].data();
    auto* copyRight = inputCopy[1].data();
    // Same scrub as scrubAndRecord(), done once over the whole copy before anything reads it.
    for (int i = 0; i < copied; ++i)
    {
        const bool leftBad = ! std::isfinite (copyLeft[i]);
        const bool rightBad = ! std::isfinite (copyRight[i]);
        if (leftBad)
            copyLeft[i] = 0.0f;
        if (rightBad)
            copyRight[i] = 0.0f;
        if (leftBad || rightBad)
            ++scrubCount;
    }
    const auto cleanLeft = [&] (int i)
    { return i < copied ? copyLeft[i] : 0.0f; };

    // One division for the block's first position; the next ones step on around the history.
    const auto firstPosition = static_cast<std::int64_t> (sampleCounter);
    const auto historyLength = history.length();
    if (historyLength != 0 && history.left() != nullptr && history.right() != nullptr)
    {
        // One indexOf() for the first position; the index then steps and wraps at historyLength,
        // which assumes indexOf() returns a value below that length.
        auto index = history.indexOf (firstPosition);
        for (int i = 0; i < numSamples; ++i)
        {
            history.left()[index] = cleanLeft (i);
            history.right()[index] = i < copied ? copyRight[i] : 0.0f;
            if (++index == historyLength)
                index = 0;
        }
    }
    sampleCounter += static_cast<std::uint64_t> (numSamples);

    auto& trace = zarn::DiagnosticTrace::instance();
    if (trace.isEnabled())
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto left = cleanLeft (i);
            const auto deviation = std::abs (static_cast<double> (previousLeft)
                                             - (static_cast<double> (left) + static_cast<double> (leftBeforePrevious)) / 2.0);
            const auto tracePosition = firstTracePosition + i;
            // Same detection and spacing as the per-sample path; the reported beat is derived from
            // the block start, e.g. frame 240 at 480 samples per beat adds 0.5 beats.
            if (deviation > clickThreshold && (! clickReported || tracePosition - lastClickPosition >= clickSpacing))
            {
                trace.write (zarn::TraceEvent::clickInLeftInput, -1, tracePosition, deviation, previousLeft,
                             blockStartBeat + i / samplesPerBeat);
                clickReported = true;
                lastClickPosition = tracePosition;
            }
            leftBeforePrevious = previousLeft;
            previousLeft = left;
        }
        return;
    }

    // Without tracing only the last two left samples are kept, so detection in the next block
    // starts from the right neighbours; a one-sample block shifts the old previous sample back.
    leftBeforePrevious = numSamples >= 2 ? cleanLeft (numSamples - 2) : previousLeft;
    previousLeft = cleanLeft (numSamples - 1);
}

void OutputStage::mixTapeSample (int tape, int frame, float left, float right) noexcept
{
    // blockLength comes from the latest collectRouting(), so mixing must follow it within the same
    // block.
    if (! isTapeIndex (tape) || frame < 0 || frame >= blockLength)
        return;

    const auto t = static_cast<std::size_t> (tape);
    const auto& mix = tapeMix[t];
    if (! mix.rendered)
        return;

    auto& crossfade = busCrossfade[t];
    float gain = 1.0f;
    if (crossfade.remaining >= 1)
    {
        // f falls from 1 as remaining counts down, so the previous bus fades out while the target
        // fades in; remaining 480 of 960 gives both 0.5.
        const auto f = static_cast<float> (static_cast<double> (crossfade.remaining) / transportFadeLength);
        addToBus (mix.previous, frame, left, right, f);
        gain = 1.0f - f;
        // The crossfade advances once per mixed sample, so a block in which the tape mixes nothing
        // leaves it where it stands.
        --crossfade.remaining;
    }

    addToBus (mix.target, frame, left, right, gain);
}

void OutputStage::mixTapeFrames (int tape, int first, const float* left, const float* right, int count) noexcept
{
    if (! isTapeIndex (tape) || ! tapeMix[static_cast<std::size_t> (tape)].rendered)
        return;

    // Frames outside the block are left out, as mixTapeSample() leaves them.
    const auto begin = std::max (first, 0);
    const auto end = std::min (first + count, blockLength);
    auto& crossfade = busCrossfade[static_cast<std::size_t> (tape)];
    auto frame = begin;
    // The per-sample path handles frames while the crossfade still runs, then the loops below take
    // over.
    for (; frame < end && crossfade.remaining >= 1; ++frame)
        mixTapeSample (tape, frame, left[frame - first], right[frame - first]);

    // After the crossfade, the target bus alone at unity gain (a sample times 1 is itself).
    const auto& target = tapeMix[static_cast<std::size_t> (tape)].target;
    if (target.left == nullptr)
        return;
    if (target.right == nullptr)
    {
        for (; frame < end; ++frame)
            target.left[frame] += left[frame - first] * monoBusGain + right[frame - first] * monoBusGain;
        return;
    }
    for (; frame < end; ++frame)
    {
        target.left[frame] += left[frame - first];
        target.right[frame] += right[frame - first];
    }
}

OutputStage::CleanFrame OutputStage::cleanInput (int frame) const noexcept
{
    if (frame < 0 || frame >= inputCopyLength)
        return {};
    return { inputCopy[0][static_cast<std::size_t> (frame)], inputCopy[1][static_cast<std::size_t> (frame)], 0 };
}

void OutputStage::publishRecordingPosition (int numSamples, std::int64_t tracePosition) noexcept
{
    // Publishes the last position written to the history; the release store lets a reader that
    // loads it with acquire also see those history samples.
    lastWrittenSample.store (static_cast<std::int64_t> (sampleCounter) - 1, std::memory_order_release);

    // One trace per block for all replaced frames, then the count starts again.
    if (scrubCount > 0)
        zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::nonFiniteInputReplaced, -1, tracePosition,
                                                 scrubCount, numSamples);
    scrubCount = 0;
}

void OutputStage::applyOutputFadesAtBlockEnd (const BlockBuffers& block, bool engineRunning, double edgeBeat,
                                              double blockStartBeat, double samplesPerBeat, double& transportEdgeBeat) noexcept
{
    // Fades up while running and not fully open, down while stopped and not yet closed; at either
    // end neither runs.
    if (engineRunning && transportFade < transportFadeLength)
        applyTransportFadeUp (block);
    else if (! engineRunning && transportFade > 0)
        applyTransportFadeDown (block);

    if (edgeBeat >= 0.0)
        applyEdgeFadeIn (block, edgeBeat, blockStartBeat, samplesPerBeat, transportEdgeBeat);
}

void OutputStage::applyTransportFadeUp (const BlockBuffers& block) noexcept
{
    for (int i = 0; i < block.numSamples; ++i)
    {
        // The counter steps before scaling, so the first frame already takes one step of the rise.
        transportFade = std::min (transportFade + 1, transportFadeLength);
        scaleFrame (block, i, gainAt (transportFade, transportFadeLength));
    }
}

void OutputStage::applyTransportFadeDown (const BlockBuffers& block) noexcept
{
    // The first frame already takes the lowered value; once closed, the rest is silence.
    for (int i = 0; i < block.numSamples; ++i)
    {
        transportFade = std::max (transportFade - 1, 0);
        scaleFrame (block, i, gainAt (transportFade, transportFadeLength));
    }
}

void OutputStage::applyEdgeFadeIn (const BlockBuffers& block, double edgeBeat, double blockStartBeat, double samplesPerBeat,
                                   double& transportEdgeBeat) noexcept
{
    for (int i = 0; i < block.numSamples; ++i)
    {
        // Frames before the start beat are silenced; from it on the fade rises, and 1 − s(1 − x)
        // equals s(x) for this curve.
        const auto beat = blockStartBeat + i / samplesPerBeat;
        float gain = 0.0f;
        if (beat >= edgeBeat)
        {
            relocationFade = std::min (relocationFade + 1, relocationFadeLength);
            gain = static_cast<float> (1.0 - smoothstep (1.0 - static_cast<double> (relocationFade) / relocationFadeLength));
        }
        scaleFrame (block, i, gain);
    }

    // Once the fade completes, the relocation state and the caller's start beat are cleared, so
    // the next block treats the output as fully open.
    if (relocationFade >= relocationFadeLength)
    {
        relocationFade = 0;
        relocationBeat = -1.0;
        transportEdgeBeat = -1.0;
    }
}

void OutputStage::clampOutputs (const BlockBuffers& block, std::int64_t tracePosition) noexcept
{
    const auto n = block.numSamples;
    // Also guards findRange(), which reads the first sample unconditionally.
    if (n <= 0)
        return;

    for (int b = 0; b < numBuses; ++b)
    {
        const auto& bus = block.outputs[static_cast<std::size_t> (b)];
        float peak = 0.0f;
        for (auto* channel : { bus.left, bus.right })
        {
            if (channel == nullptr)
                continue;

            const auto range = findRange (channel, n);
            peak = std::max ({ peak, range.highest, -range.lowest });
            // Clamping writes only to channels found outside the limit, so channels within range
            // are left untouched.
            if (range.lowest < -outputLimit || range.highest > outputLimit)
                clampChannel (channel, n);
        }

        if (peak > outputLimit)
            zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::outputBusClamped, -1, tracePosition, b, peak);
    }
}

void OutputStage::applyMuteFade (const BlockBuffers& block) noexcept
{
    // Acquire pairs with the release store in the start functions, so the counter written before
    // it is visible here.
    const auto state = muteFadeState.load (std::memory_order_acquire);
    if (state == MuteFade::pass)
        return;

    auto counter = muteFadeCounter.load (std::memory_order_relaxed);
    for (int i = 0; i < block.numSamples; ++i)
    {
        if (state == MuteFade::fadingIn)
            counter = std::min (counter + 1, muteFadeLength);
        else if (state == MuteFade::fadingOut)
            counter = std::max (counter - 1, 0);

        // In the silent state the counter does not move; at 0 it gives gain 0, so the outputs stay
        // muted.
        scaleFrame (block, i, gainAt (counter, muteFadeLength));
    }
    muteFadeCounter.store (counter, std::memory_order_relaxed);

    // The message thread may have started another fade meanwhile: that one stands.
    auto expected = state;
    // The state moves on only if it is still the one read at the top; a fade started meanwhile by
    // the message thread is kept.
    if (state == MuteFade::fadingOut && counter == 0)
        muteFadeState.compare_exchange_strong (expected, MuteFade::silent, std::memory_order_acq_rel);
    else if (state == MuteFade::fadingIn && counter == muteFadeLength)
        muteFadeState.compare_exchange_strong (expected, MuteFade::pass, std::memory_order_acq_rel);
}

//==================================================================================================
double OutputStage::takeFadeRenderBeat (double predictedBlockStartBeat, int numSamples, double samplesPerBeat) noexcept
{
    // A closed output has no fade to render, and the beat is cleared so the next opening seeds it
    // again.
    if (transportFade == 0)
    {
        fadeRenderBeat = -1.0;
        return -1.0;
    }

    // Seeded once from the prediction, then advanced by each block's length in beats; 512 samples
    // at 24000 samples per beat adds about 0.0213.
    if (fadeRenderBeat < 0.0)
        fadeRenderBeat = predictedBlockStartBeat;

    const auto beat = fadeRenderBeat;
    // A zero or negative rate leaves the beat unchanged instead of dividing by it.
    if (samplesPerBeat > 0.0)
        fadeRenderBeat += numSamples / samplesPerBeat;
    return beat;
}

void OutputStage::addToBus (const BlockBuffers::Bus& bus, int frame, float left, float right, float gain) noexcept
{
    if (bus.left == nullptr)
        return;

    if (bus.right == nullptr)
    {
        // Both sides are summed into the one channel, halved, at the requested gain.
        const auto g = gain * monoBusGain;
        bus.left[frame] += left * g + right * g;
        return;
    }

    bus.left[frame] += left * gain;
    bus.right[frame] += right * gain;
}

//==================================================================================================
void OutputStage::startMuteFadeOut() noexcept
{
    // Counter first, then the state with release, so the audio thread that sees fadingOut also
    // sees a full counter.
    muteFadeCounter.store (muteFadeLength, std::memory_order_relaxed);
    muteFadeState.store (MuteFade::fadingOut, std::memory_order_release);
}

void OutputStage::startMuteFadeIn() noexcept
{
    muteFadeCounter.store (0, std::memory_order_relaxed);
    muteFadeState.store (MuteFade::fadingIn, std::memory_order_release);
}

OutputStage::BusCrossfade OutputStage::getBusCrossfade (int tape) const noexcept
{
    // A bad tape index returns a default crossfade rather than reading out of range.
    return isTapeIndex (tape) ? busCrossfade[static_cast<std::size_t> (tape)] : BusCrossfade {};
}
