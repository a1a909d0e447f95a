/*
 * Builds the host-visible parameter layout: the global parameters first, in the fixed order of the
 * add call, then one group per tape whose twelve children come from tapeParameterSpecs in table
 * order. Every id is spelled from the same two prefixes as globalParameterId and tapeParameterId,
 * so lookups by id elsewhere find these parameters. The tempo text reads tempoKnown and the tape
 * parameters read tapeNames, both by reference. publishTapeNames wraps updateTapeNames and
 * contacts the host only when at least one name changed.
 */
#include "params/KorvalParameters.h"

#include "core/TempoRules.h"

namespace KorvalParameters
{
namespace
{
const char* const globalIdPrefix = "krv.global.";
// There is no dot after the prefix because the tape digit follows directly, so tape 0's group id
// is "krv.eng0".
const char* const tapeIdPrefix = "krv.eng";

// With this skew 120 BPM sits at the middle of the normalised range, so a host's linear
// control spends half its travel below 120 BPM: the single-precision value nearest to
// ln 0.5 / ln (100 / 979).
constexpr float tempoSkew = 0.30383050441741943f;
// The TempoRules limits are cast to float because the tempo range is a NormalisableRange<float>.
constexpr auto tempoMinimum = static_cast<float> (TempoRules::minimum);
constexpr auto tempoMaximum = static_cast<float> (TempoRules::maximum);
constexpr auto tempoStep = static_cast<float> (TempoRules::gridStep);
constexpr auto defaultTempo = static_cast<float> (TempoRules::defaultTempo);

// The threshold's range start and its default are both -60 dB, and the mirror turns anything at or
// below -59.95 dB into gain 0, so a fresh threshold is off.
constexpr float thresholdFloorDb = -60.0f;
constexpr float thresholdStepDb = 0.1f;

constexpr float shortestSeamMs = 1.0f;
constexpr float longestSeamMs = 250.0f;
constexpr float seamStepMs = 1.0f;
// With a skew below 1, the short end of 1..250 ms gets more of a host control's travel than a
// linear range would give it.
constexpr float seamSkew = 0.5f;
constexpr float defaultSeamMs = 50.0f;

// 0.5 is the middle of the unit range; it is the default of both the global phase offset and every
// tape's phase offset.
constexpr float noPhaseOffset = 0.5f;

// The length range is linear with no interval, so a host can set any length between 1/64 and 512
// beats.
constexpr float shortestLoopBeats = 0.015625f; // 1/64 beat
constexpr float longestLoopBeats = 512.0f;
constexpr float defaultLoopBeats = 4.0f;

// In the mirror, index 1 maps to a start-all grid of one sixteenth.
constexpr int defaultStartAllQuantizeIndex = 1; // "1/16"

juce::ParameterID makeId (const juce::String& idText)
{
    // Every id carries the same version hint, parameterVersionHint (1).
    return { idText, parameterVersionHint };
}

juce::NormalisableRange<float> unitRange()
{
    // A continuous, linear 0..1 range.
    return { 0.0f, 1.0f, 0.0f, 1.0f };
}

std::unique_ptr<SteppedBool> makeGlobalBool (const char* shortName, const char* displayName)
{
    return std::make_unique<SteppedBool> (makeId (globalParameterId (shortName)), displayName, false);
}

std::unique_ptr<juce::AudioParameterFloat> makeGlobalFloat (const char* shortName,
                                                            const char* displayName,
                                                            juce::NormalisableRange<float> range,
                                                            float defaultValue,
                                                            const char* label = "")
{
    // The label defaults to empty text, so only callers that pass one show a unit.
    return std::make_unique<juce::AudioParameterFloat> (makeId (globalParameterId (shortName)),
                                                        displayName,
                                                        range,
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

/** One tape parameter of the table below: a float or an on/off switch. */
struct TapeParameterSpec
{
    const char* shortName;
    const char* displayName;
    bool isSwitch;
    float rangeStart;
    float rangeEnd;
    // The value is compared against 0.5 when the group is built, so 1 gives a switch that starts
    // on.
    float defaultValue; // a switch: 1 for on
};

// In layout order: tape parameter k of tape t has the parameter index 13 + 12 t + k.
const std::array<TapeParameterSpec, numParametersPerTape> tapeParameterSpecs { {
    { "feedback", "Feedback", false, 0.0f, 1.0f, 0.0f },
    { "inputVolume", "Input Volume", false, 0.0f, 1.0f, 1.0f },
    { "outputVolume", "Output Volume", false, 0.0f, 1.0f, 0.0f }, // an empty tape is silent
    { "mute", "Mute", true, 0.0f, 1.0f, 0.0f },
    { "lengthBeats", "Length", false, shortestLoopBeats, longestLoopBeats, defaultLoopBeats },
    { "phaseOffset", "Phase Offset", false, 0.0f, 1.0f, noPhaseOffset },
    { "quantize", "Quantize To Host", true, 0.0f, 1.0f, 1.0f },
    { "reverse", "Reverse", true, 0.0f, 1.0f, 0.0f },
    { "arm", "Arm", true, 0.0f, 1.0f, 0.0f },
    { "stop", "Stop", true, 0.0f, 1.0f, 0.0f },
    { "capture", "Capture", true, 0.0f, 1.0f, 0.0f },
    { "clear", "Clear", true, 0.0f, 1.0f, 0.0f },
} };

// The group id is 0-based ("krv.eng0") but the display name is 1-based ("Tape 1"). Children are
// added in spec order, which puts parameter k of tape t at index 13 + 12 t + k.
std::unique_ptr<juce::AudioProcessorParameterGroup> makeTapeGroup (int tapeIndex, const TapeNames& tapeNames)
{
    const auto digit = juce::String (tapeIndex);
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> (tapeIdPrefix + digit,
                                                                       "Tape " + juce::String (tapeIndex + 1),
                                                                       "|");
    for (const auto& spec : tapeParameterSpecs)
    {
        // For example, tape 2's length becomes "krv.eng2.lengthBeats", the same text
        // tapeParameterId produces, so the mirror's id lookup finds it.
        const auto id = makeId (tapeIdPrefix + digit + "." + spec.shortName);
        // Only "quantize" has a switch default of 1, so it is the only switch that starts on.
        if (spec.isSwitch)
            group->addChild (std::make_unique<TapeParameter<SteppedBool>> (tapeNames, tapeIndex, id, spec.displayName,
                                                                           spec.defaultValue >= 0.5f));
        else
            group->addChild (std::make_unique<TapeParameter<juce::AudioParameterFloat>> (
                tapeNames, tapeIndex, id, spec.displayName,
                juce::NormalisableRange<float> (spec.rangeStart, spec.rangeEnd, 0.0f, 1.0f),
                spec.defaultValue));
    }
    return group;
}
} // namespace

// The index order here must stay in step with the mirror's sixteenthsPerChoice table (0, 1, 2, 4,
// 8 sixteenths).
const juce::StringArray startAllQuantizeChoices { "off", "1/16", "1/8", "1/4", "1/2" };

juce::String globalParameterId (const char* shortName)
{
    return juce::String (globalIdPrefix) + shortName;
}

juce::String tapeParameterId (int tapeIndex, const char* shortName)
{
    return juce::String (tapeIdPrefix) + juce::String (tapeIndex) + "." + shortName;
}

juce::String tempoValueToText (const std::atomic<bool>& tempoKnown, float value, int)
{
    if (! tempoKnown.load())
        return "---";

    return juce::String (value, 1);
}

std::unique_ptr<SteppedBool> makeSteppedBool (const juce::ParameterID& id, const char* displayName)
{
    return std::make_unique<SteppedBool> (id, displayName, false);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const std::atomic<bool>& tempoKnown,
                                                                           const TapeNames& tapeNames)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The lambda adapts the free function to the two-argument string-from-value callback that
    // AudioParameterFloatAttributes takes, and captures tempoKnown by reference.
    auto tempoText = [&tempoKnown] (float value, int maximumStringLength)
    {
        return tempoValueToText (tempoKnown, value, maximumStringLength);
    };

    // The argument order here fixes the global parameters' indices 0..12. Adding or removing one
    // breaks numGlobalParameters and the 13 + 12 t + k index arithmetic of the tape groups.
    layout.add (makeGlobalBool ("abletonLink", "Enable Ableton Link"),
                std::make_unique<juce::AudioParameterFloat> (
                    makeId (globalParameterId ("tempo")),
                    "Tempo",
                    juce::NormalisableRange<float> (tempoMinimum, tempoMaximum, tempoStep, tempoSkew),
                    defaultTempo,
                    juce::AudioParameterFloatAttributes().withLabel ("bpm").withStringFromValueFunction (tempoText)),
                makeGlobalBool ("syncHostTempo", "Sync With Host Tempo"),
                makeGlobalBool ("init", "Reset (Clear All Loops)"),
                makeSteppedBool (makeId (globalParameterId ("tempoDouble")), "Tempo x2"),
                makeSteppedBool (makeId (globalParameterId ("tempoHalve")), "Tempo /2"),
                makeSteppedBool (makeId (globalParameterId ("startAllLoops")), "Start All"),
                makeSteppedBool (makeId (globalParameterId ("playing")), "Play/Stop"),
                std::make_unique<SteppedChoice> (makeId (globalParameterId ("startAllQuantize")),
                                                 "Start All: Quantize",
                                                 startAllQuantizeChoices,
                                                 defaultStartAllQuantizeIndex),
                makeGlobalBool ("freeRunWhenStopped", "Free-Run When Stopped"),
                makeGlobalFloat ("loopThresholdDb", "Loop Threshold Recording",
                                 { thresholdFloorDb, 0.0f, thresholdStepDb, 1.0f }, thresholdFloorDb, "dB"),
                makeGlobalFloat ("seamCrossfadeMs", "Loop Seam Crossfade",
                                 { shortestSeamMs, longestSeamMs, seamStepMs, seamSkew }, defaultSeamMs, "ms"),
                makeGlobalFloat ("phaseOffset", "Global Phase Offset", unitRange(), noPhaseOffset));

    // The tape groups are added after every global parameter, so their indices start at 13.
    for (int tapeIndex = 0; tapeIndex < numTapeGroups; ++tapeIndex)
        layout.add (makeTapeGroup (tapeIndex, tapeNames));

    return layout;
}

bool updateTapeNames (TapeNames& tapeNames, const std::array<juce::String, TapeNames::numNames>& displayNames)
{
    bool anyChanged = false;
    for (int tapeIndex = 0; tapeIndex < TapeNames::numNames; ++tapeIndex)
        anyChanged = tapeNames.update (tapeIndex, displayNames[(std::size_t) tapeIndex]) || anyChanged;
    return anyChanged;
}

bool publishTapeNames (juce::AudioProcessor& processor,
                       TapeNames& tapeNames,
                       const std::array<juce::String, TapeNames::numNames>& displayNames)
{
    // When no name changed the host is not contacted, so the per-tick call costs only the four
    // compares.
    if (! updateTapeNames (tapeNames, displayNames))
        return false;

    // A single notification covers any number of changed names.
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
    return true;
}
} // namespace KorvalParameters
