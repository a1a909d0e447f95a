#pragma once

#include "params/ParameterTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

/** The host-visible parameter set: 13 global parameters, then four groups of 12 tape
    parameters, 61 in a fixed order. Every other part of the system names a parameter by its
    short name (and a tape index) and spells its id only through the two id functions below. */
namespace KorvalParameters
{
/** Number of global parameters, which come first in the layout. */
static constexpr int numGlobalParameters = 13;
/** Parameters in each tape's group. */
static constexpr int numParametersPerTape = 12;
/** Tapes, each with its own group of parameters. */
static constexpr int numTapeGroups = 4;
/** Every host parameter. */
static constexpr int numParameters = numGlobalParameters + numTapeGroups * numParametersPerTape;

/** The version hint every parameter id carries. */
static constexpr int parameterVersionHint = 1;

/** The choices of "startAllQuantize", index 0..4: "off", "1/16", "1/8", "1/4", "1/2". One
    list for the whole process, built when the module loads. */
extern const juce::StringArray startAllQuantizeChoices;

/** Any thread. "krv.global." followed by the short name, e.g. "krv.global.tempo". */
[[nodiscard]] juce::String globalParameterId (const char* shortName);

/** Any thread. "krv.eng", the tape index in decimal, "." and the short name, e.g.
    "krv.eng2.lengthBeats". An index outside 0..3 gives an id that names no parameter. */
[[nodiscard]] juce::String tapeParameterId (int tapeIndex, const char* shortName);

/** Any thread. The text of "tempo": the value with exactly one decimal while a tempo is
    known, otherwise "---". The maximum length is not used. */
[[nodiscard]] juce::String tempoValueToText (const std::atomic<bool>& tempoKnown, float value, int maximumStringLength);

/** Message thread. A two-state parameter, default off, default attributes. */
[[nodiscard]] std::unique_ptr<SteppedBool> makeSteppedBool (const juce::ParameterID& id, const char* displayName);

/** Message thread. Builds the 61 parameters. The "tempo" text reads tempoKnown and every tape
    parameter reads tapeNames when the host asks for its name: both must outlive the
    parameters. Called once, by the processor's constructor. */
[[nodiscard]] juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const std::atomic<bool>& tempoKnown,
                                                                                         const TapeNames& tapeNames);

/** Message thread. Stores each of the four display names in tapeNames when it differs from
    the stored one; returns whether any changed. Each compare-and-replace takes the spin lock
    once. */
bool updateTapeNames (TapeNames& tapeNames, const std::array<juce::String, TapeNames::numNames>& displayNames);

/** Message thread; the processor's timer calls it every tick. Updates the four names and,
    when at least one changed, tells the host once that parameter information changed, so it
    fetches the tape parameters' names again. Returns whether any name changed. */
bool publishTapeNames (juce::AudioProcessor& processor,
                       TapeNames& tapeNames,
                       const std::array<juce::String, TapeNames::numNames>& displayNames);
} // namespace KorvalParameters
