#include "engine/OffsetServo.h"

#include <algorithm>
#include <cmath>

namespace
{
// Thresholds are times at the current tempo, turned into beats with rate x beats per sample.
constexpr double slewThresholdSeconds = 0.02;     // errors above 20 ms are audible as a shift
constexpr double fastSlewSeconds = 0.075;         // above 75 ms only a fast slew catches up in time
constexpr double settledSeconds = 2e-5;           // below 20 us a slew or follow has arrived
constexpr double snapSeconds = 1e-6;              // below 1 us the target is applied as it is
constexpr double fastSlewTimeSeconds = 0.04;      // a fast slew aims to close the error in 40 ms
constexpr double slowFollowTimeSeconds = 0.1;     // a held follow in 100 ms
constexpr double smallErrorTimeSeconds = 0.5;     // a small error in 500 ms
constexpr double fastSlewLimit = 8.0;             // at most 8 beats per beat played
constexpr double slowFollowLimit = 0.05;          // 5 % speed change, which a held tape stretches to
constexpr double smallErrorLimit = 0.01;          // 1 % speed change, inaudible as pitch
constexpr double fastHoldOffSeconds = 0.3;        // after a fast slew, the next error slews at once
constexpr double slowHoldOffSeconds = 0.8;        // after a slow follow; its first half is settling
constexpr double slowFollowWaitSeconds = 0.5;     // time a strategy gets to take hold of the tape
constexpr double fastSlewHoldWaitSeconds = 0.1;   // time a holding strategy gets before a fast slew
constexpr double maximumTempo = 999.0;            // BPM
constexpr double minimumTempo = 1.0;              // BPM
constexpr double minimumLoopLength = 1e-6;        // beats
constexpr double phaseParameterTolerance = 0.001; // beats: the parameter shows the reached offset

double nearestEquivalent (double error, double loopLength) noexcept
{
    // Nearly always already the nearest (at rest it is 0): skip the division.
    if (std::abs (error) <= 0.5 * loopLength)
        return error;
    return std::remainder (error, loopLength);
}

double limited (double value, double limit) noexcept
{
    return std::clamp (value, -limit, limit);
}

/** The velocity step that reaches, but never passes, the error. */
double withoutOvershoot (double velocity, double error) noexcept
{
    if (velocity * error > 0.0 && std::abs (velocity) > std::abs (error))
        return error;

    return velocity;
}

double phaseValueFor (double tapeOffset, double loopLength) noexcept
{
    return nearestEquivalent (tapeOffset, loopLength) / loopLength + 0.5;
}

std::int64_t samplesFor (double seconds, double sampleRate) noexcept
{
    return static_cast<std::int64_t> (std::llround (seconds * sampleRate));
}
} // namespace

void OffsetServo::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    smoothing10ms = 1.0 - std::exp (-1.0 / (sampleRate * 0.01));
    smoothing5ms = 1.0 - std::exp (-1.0 / (sampleRate * 0.005));
    fastHoldOffLength = samplesFor (fastHoldOffSeconds, sampleRate);
    slowHoldOffLength = samplesFor (slowHoldOffSeconds, sampleRate);
    slowFollowWaitLength = samplesFor (slowFollowWaitSeconds, sampleRate);
    fastSlewHoldWaitLength = samplesFor (fastSlewHoldWaitSeconds, sampleRate);
    state = {};
}

void OffsetServo::reset (const Targets& targets) noexcept
{
    state = {};
    state.appliedGlobal = targets.globalTarget;
    state.appliedTape = targets.tapeTarget;
    state.loopLengthBeats = std::max (targets.loopLengthBeats, minimumLoopLength);
    state.lastTapeTarget = targets.tapeTarget;
}

bool OffsetServo::restsAt (const Inputs& in) const noexcept
{
    const auto& st = state;
    return ! in.scratching && ! st.scratching && ! st.pendingTapeOffset && ! st.fastSlew && ! st.slowFollow && ! st.tapeSlew
           && st.globalVelocity == 0.0 && st.tapeVelocity == 0.0 && st.fastHoldOff == 0 && st.slowHoldOff == 0
           && st.appliedGlobal == in.globalTarget && st.appliedTape == in.tapeTarget
           && std::max (in.loopLengthBeats, minimumLoopLength) == st.loopLengthBeats;
}

OffsetServo::Step OffsetServo::restingStep() const noexcept
{
    Step atRest;
    atRest.offset = state.appliedGlobal + state.appliedTape;
    return atRest;
}

OffsetServo::Step OffsetServo::step (const Inputs& in) noexcept
{
    // At rest nothing moves: the common case, every sample of a loop that plays on.
    if (restsAt (in))
        return restingStep();

    Step result;
    const auto before = state.appliedGlobal + state.appliedTape;
    const auto appliedTapeBefore = state.appliedTape;
    const auto tempo = std::clamp (in.tempo, minimumTempo, maximumTempo);
    const auto beatsPerSample = tempo / (60.0 * sampleRate);
    const auto loopLength = std::max (in.loopLengthBeats, minimumLoopLength);

    // A new loop length keeps the tape's offset in beats: the phase parameter, which is relative
    // to the length, is rewritten, and the old offset stays the target until it has been.
    if (state.loopLengthBeats > 0.0 && loopLength != state.loopLengthBeats)
    {
        state.pendingTapeOffset = true;
        state.pendingTapeOffsetValue = nearestEquivalent (state.lastTapeTarget, loopLength);
        result.phaseChanged = true;
        result.phaseValue = phaseValueFor (state.pendingTapeOffsetValue, loopLength);
    }
    state.loopLengthBeats = loopLength;

    if (in.scratching && ! state.scratching)
    {
        state.scratching = true;
        state.scratchStartOffset = state.appliedTape;
        state.scratchBeatsElapsed = 0.0;
        state.pendingTapeOffset = false;
    }
    else if (! in.scratching && state.scratching)
    {
        state.scratching = false;
        state.pendingTapeOffset = true;
        state.pendingTapeOffsetValue = nearestEquivalent (state.appliedTape, loopLength);
        result.phaseChanged = true;
        result.phaseValue = phaseValueFor (state.pendingTapeOffsetValue, loopLength);
    }

    if (state.pendingTapeOffset && ! result.phaseChanged
        && std::abs (nearestEquivalent (in.tapeTarget - state.pendingTapeOffsetValue, loopLength)) <= phaseParameterTolerance)
        state.pendingTapeOffset = false;

    auto tapeTarget = in.tapeTarget;

    if (state.scratching)
    {
        // The loop stands still under the finger: the offset takes back what the clock plays.
        tapeTarget = in.scratchBeats + state.scratchStartOffset - state.scratchBeatsElapsed;
        state.scratchBeatsElapsed += beatsPerSample;
    }
    else if (state.pendingTapeOffset)
    {
        tapeTarget = state.pendingTapeOffsetValue;
    }

    state.lastTapeTarget = state.pendingTapeOffset ? state.pendingTapeOffsetValue : tapeTarget;

    followGlobal (in, beatsPerSample, loopLength);
    followTape (in, tapeTarget, beatsPerSample, loopLength);

    const auto after = state.appliedGlobal + state.appliedTape;
    result.offset = after;
    result.change = after - before;
    result.slewing = state.fastSlew || state.tapeSlew;
    result.settling = state.slowHoldOff > slowHoldOffLength / 2;
    result.moving = result.slewing || state.slowFollow || result.change != 0.0
                    || state.appliedTape != appliedTapeBefore || state.globalVelocity != 0.0
                    || state.tapeVelocity != 0.0;
    result.relativeVelocity = state.globalVelocity / beatsPerSample;
    return result;
}

void OffsetServo::followGlobal (const Inputs& in, double beatsPerSample, double loopLength) noexcept
{
    const auto beatsPerSecond = sampleRate * beatsPerSample;
    const auto error = nearestEquivalent (in.globalTarget - state.appliedGlobal, loopLength);
    const auto size = std::abs (error);

    if (state.fastHoldOff > 0)
        --state.fastHoldOff;

    if (state.slowHoldOff > 0)
        --state.slowHoldOff;

    if (size < snapSeconds * beatsPerSecond)
    {
        state.appliedGlobal += error; // the target's nearest equivalent: no jump by a whole loop
        state.globalVelocity = 0.0;
        state.fastSlew = false;
        state.slowFollow = false;
        return;
    }

    const auto slewThreshold = slewThresholdSeconds * beatsPerSecond;

    if (! state.fastSlew && size > slewThreshold
        && (size > fastSlewSeconds * beatsPerSecond || state.fastHoldOff > 0))
    {
        state.fastSlew = true;
        state.slowFollow = false;
        state.fastSlewHoldWait = in.holding ? fastSlewHoldWaitLength : 0;
    }
    else if (! state.fastSlew && ! state.slowFollow && size > slewThreshold)
    {
        state.slowFollow = true;
        state.slowFollowWait = slowFollowWaitLength;
    }

    const auto settled = size < settledSeconds * beatsPerSecond;

    if (state.fastSlew && settled)
    {
        state.fastSlew = false;
        state.fastHoldOff = fastHoldOffLength;
    }
    else if (state.slowFollow && settled)
    {
        state.slowFollow = false;
        state.slowHoldOff = slowHoldOffLength;
    }

    if (state.fastSlew)
    {
        // A holding strategy gets a moment to let go before the offset runs.
        if (state.fastSlewHoldWait > 0 && in.holding)
        {
            --state.fastSlewHoldWait;
            state.globalVelocity = 0.0;
            return;
        }

        state.fastSlewHoldWait = 0;
        const auto aim = limited (error / (fastSlewTimeSeconds * sampleRate), fastSlewLimit * beatsPerSample);
        state.globalVelocity += (aim - state.globalVelocity) * smoothing5ms;
    }
    else if (state.slowFollow)
    {
        if (! in.holding && ! in.varispeed)
        {
            // A follow this slow is only clean while a strategy stretches the tape.
            if (state.slowFollowWait > 0)
                --state.slowFollowWait;

            if (state.slowFollowWait == 0)
            {
                state.slowFollow = false;
                state.fastSlew = true;
                state.fastSlewHoldWait = 0;
            }

            state.globalVelocity = 0.0;
            return;
        }

        const auto aim = limited (error / (slowFollowTimeSeconds * sampleRate), slowFollowLimit * beatsPerSample);
        state.globalVelocity += (aim - state.globalVelocity) * smoothing10ms;
    }
    else
    {
        const auto aim = limited (error / (smallErrorTimeSeconds * sampleRate), smallErrorLimit * beatsPerSample);
        state.globalVelocity += (aim - state.globalVelocity) * smoothing10ms;
    }

    state.appliedGlobal += withoutOvershoot (state.globalVelocity, error);
}

void OffsetServo::followTape (const Inputs& in, double target, double beatsPerSample, double loopLength) noexcept
{
    const auto beatsPerSecond = sampleRate * beatsPerSample;
    const auto error = nearestEquivalent (target - state.appliedTape, loopLength);
    const auto size = std::abs (error);

    if (state.scratching || size > slewThresholdSeconds * beatsPerSecond)
        state.tapeSlew = true;
    else if (size < settledSeconds * beatsPerSecond)
        state.tapeSlew = false;

    if ((in.holding && ! state.tapeSlew) || size < snapSeconds * beatsPerSecond)
    {
        state.appliedTape += error;
        state.tapeVelocity = 0.0;
        return;
    }

    if (state.tapeSlew)
    {
        const auto aim = limited (error / (fastSlewTimeSeconds * sampleRate), fastSlewLimit * beatsPerSample);
        state.tapeVelocity += (aim - state.tapeVelocity) * smoothing5ms;
    }
    else
    {
        const auto aim = limited (error / (smallErrorTimeSeconds * sampleRate), smallErrorLimit * beatsPerSample);
        state.tapeVelocity += (aim - state.tapeVelocity) * smoothing10ms;
    }

    state.appliedTape += withoutOvershoot (state.tapeVelocity, error);
}
