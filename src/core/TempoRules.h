#pragma once

#include <algorithm>
#include <cmath>

/** The tempo range the plug-in keeps to everywhere (the "tempo" parameter, the transport, the
    Link session, the block clock) and the 0.1 BPM grid its stored tempos sit on. Pure
    functions: any thread, never allocate. */
namespace TempoRules
{
/** BPM: the slowest and the fastest tempo the plug-in plays at, publishes or gives to Link. */
static constexpr double minimum = 20.0;
static constexpr double maximum = 999.0;

/** Stored and published tempos are whole multiples of 1 / gridStepsPerBpm BPM. */
static constexpr double gridStepsPerBpm = 10.0;
static constexpr double gridStep = 1.0 / gridStepsPerBpm; // 0.1 BPM, the "tempo" parameter's interval

/** BPM: the tempo until the host, Link or a take gives one. */
static constexpr double defaultTempo = 120.0;

/** BPM: a doubled or halved tempo may miss the range by this little (the rounding of
    tempo × ratio) and still be taken as inside it. */
static constexpr double lowestRatioTarget = 19.999999999;
static constexpr double highestRatioTarget = 999.000000001;

/** Rounds to the nearest point of the 0.1 BPM grid, without clamping. */
[[nodiscard]] inline double roundToGrid (double bpm) noexcept
{
    return std::round (bpm * gridStepsPerBpm) / gridStepsPerBpm;
}

/** Clamps to minimum..maximum and rounds to the 0.1 BPM grid, as every stored or published
    tempo. NaN gives the minimum. */
[[nodiscard]] inline double clampToGrid (double bpm) noexcept
{
    if (! (bpm >= minimum))
        return minimum;
    return roundToGrid (std::min (bpm, maximum));
}

/** Clamps to minimum..maximum without rounding (what the Link session is given). NaN gives
    the minimum. */
[[nodiscard]] inline double clampToRange (double bpm) noexcept
{
    if (! (bpm >= minimum))
        return minimum;
    return std::min (bpm, maximum);
}

/** Samples per beat at a tempo: sampleRate × 60 / min (tempo, maximum). Below 1 BPM, and for
    NaN, one beat per minute: sampleRate × 60, so a clock never divides by zero. */
[[nodiscard]] inline double samplesPerBeat (double sampleRate, double tempo) noexcept
{
    if (! (tempo >= 1.0))
        return sampleRate * 60.0;
    return sampleRate * 60.0 / (tempo < maximum ? tempo : maximum);
}
} // namespace TempoRules
