#pragma once

#include "params/KorvalParameters.h"
#include "platform/Platform.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

/** One momentary action fed by a host parameter. The parameter mirror fires it on a rising
    edge (from below 0.5 to 0.5 or more) outside the ignore window; the consumer takes it with
    pending.exchange (false) and performs the action once. */
struct TriggerSlot
{
    std::atomic<bool> pending { false };          // mirror sets; consumer exchanges back to false
    std::atomic<float> value { 0.0f };            // last plain value, or 1 stored before a program pulse
    std::atomic<double> ignoreUntilMs { -1.0e9 }; // no rising edge fires before this time (platform::nowMs)
};

/** The four host-triggered actions of each tape, in their order in a tape's row. */
namespace TapeAction
{
static constexpr int arm = 0;
static constexpr int stop = 1;
static constexpr int capture = 2;
static constexpr int clear = 3;
static constexpr int count = 4;
} // namespace TapeAction

/** The tape triggers, first by tape index 0..3, then by TapeAction. */
using TapeActions = std::array<std::array<TriggerSlot, TapeAction::count>, KorvalParameters::numTapeGroups>;

/** The mirrored global values and triggers. Any thread reads; the writer of each field is
    noted beside it. */
struct GlobalControls
{
    std::atomic<bool> tempoKnown { false };  // transport and processor timer write
    std::atomic<bool> abletonLink { false }; // mirror writes
    TriggerSlot syncHostTempo;               // mirror, program pulse
    TriggerSlot init;
    TriggerSlot tempoDouble;
    TriggerSlot tempoHalve;
    TriggerSlot startAllLoops;
    std::atomic<bool> playing { false };              // mirror writes
    std::atomic<std::int32_t> startAllQuantize { 1 }; // mirror writes: grid in sixteenths, 0, 1, 2, 4 or 8
    KorvalParameters::TapeNames tapeNames;            // processor timer writes; tape parameters read

    // Global values the audio thread reads: the mirror writes all but the BPM decider, which is
    // a per-user setting.
    std::atomic<bool> freeRunWhenStopped { false };
    std::atomic<bool> useBpmDecider { false };
    std::atomic<float> loopThresholdGain { 0.0f }; // linear; 0: no threshold
    std::atomic<float> globalPhaseOffset { 0.5f }; // 0.5 means no offset
    std::atomic<float> seamCrossfadeSeconds { 0.05f };
};

/** How long a program pulse keeps the mirror from firing the same trigger: the longer of
    500 ms and six audio blocks, so a host that plays the pulse back as automation does not
    repeat the action. blockDurationMs is 0 while no sample rate is known. */
[[nodiscard]] inline double programPulseIgnoreWindowMs (double blockDurationMs) noexcept
{
    constexpr double shortestWindowMs = 500.0;
    constexpr double blocksCovered = 6.0;

    if (! std::isfinite (blockDurationMs))
        return shortestWindowMs;

    return std::max (shortestWindowMs, blocksCovered * blockDurationMs);
}

/** Message thread. Shows the host a pulse of a momentary parameter that the program itself is
    acting on, without letting the mirror fire the action a second time: stores 1 into the
    slot's value, opens the ignore window, then sets the parameter to 1 and back to 0 inside
    one gesture. The caller performs the action itself. */
inline void pulseMomentaryParameter (TriggerSlot& slot, juce::RangedAudioParameter& parameter, double blockDurationMs)
{
    slot.value.exchange (1.0f);
    slot.ignoreUntilMs.exchange (zarn::platform::nowMs() + programPulseIgnoreWindowMs (blockDurationMs));

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (1.0f);
    parameter.setValueNotifyingHost (0.0f);
    parameter.endChangeGesture();
}
