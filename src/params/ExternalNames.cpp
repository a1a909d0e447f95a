/*
 * Maps the external names that OSC, MIDI and window controls use onto parameter short names, by a
 * linear scan over two constant tables: one for tape parameters, which also carry a queue index,
 * and one for global parameters. tapeParameterForQueueIndex scans the tape table in the other
 * direction, from a queued change's index to a short name. A name matches only when juce::String's
 * == finds the whole text equal, and a miss gives nullopt or nullptr rather than a default
 * parameter.
 */
#include "params/ExternalNames.h"

#include <array>

namespace ExternalNames
{
namespace
{
// A tape alias marked with this can never be returned by tapeParameterForQueueIndex, so passing -1
// as an index finds nothing.
constexpr std::int32_t notQueueable = -1;

// The queue indexes are the engine's numbering of a tape's fields (TapeParameterKind).
constexpr std::array<TapeAlias, 8> tapeAliases { {
    { "Input_Volume", "inputVolume", 0 },
    { "Output_Volume", "outputVolume", 1 },
    { "Feedback", "feedback", 2 },
    { "Length", "lengthBeats", 3 },
    { "Quantize", "quantize", notQueueable },
    { "Reverse", "reverse", 4 },
    { "Phase_Offset", "phaseOffset", 5 },
    { "Mute", "mute", 6 },
} };

constexpr std::array<GlobalAlias, 7> globalAliases { {
    { "Tempo", "tempo" },
    { "Ableton_Link", "abletonLink" },
    { "Free_Run_When_Stopped", "freeRunWhenStopped" },
    { "Start_All_Quantize", "startAllQuantize" },
    { "Loop_Threshold", "loopThresholdDb" },
    { "Seam_Crossfade", "seamCrossfadeMs" },
    { "Phase_Offset", "phaseOffset" },
} };
} // namespace

std::optional<TapeAlias> tapeAlias (const juce::String& externalName) noexcept
{
    // The first match is returned; every external name appears only once in the tape table, so the
    // table's order does not change the result.
    for (const auto& alias : tapeAliases)
        if (externalName == alias.externalName)
            return alias;
    return std::nullopt;
}

const char* tapeParameterIdForAlias (const juce::String& externalName) noexcept
{
    const auto alias = tapeAlias (externalName);
    return alias.has_value() ? alias->parameterName : nullptr;
}

const char* globalParameterIdForAlias (const juce::String& externalName) noexcept
{
    for (const auto& alias : globalAliases)
        if (externalName == alias.externalName)
            return alias.parameterName;
    return nullptr;
}

const char* tapeParameterForQueueIndex (std::int32_t queueIndex) noexcept
{
    for (const auto& alias : tapeAliases)
        if (alias.queueIndex != notQueueable && alias.queueIndex == queueIndex)
            return alias.parameterName;
    return nullptr;
}
} // namespace ExternalNames
