/*
 * Verifies the plugin's parameter layout against fixed tables: 13 globals followed by four tapes
 * of 12 parameters each, 61 in all. Each parameter's ID, display name, range, default, label and
 * concrete class is checked from its table row by one shared helper. Further tests cover the tape
 * groups in the parameter tree, the ID builders, the tempo range and its text before and after a
 * tempo is known, and notable fresh normalised values. The last test covers how renaming tapes
 * reaches the host as a single change that flags only parameter info.
 */
#include "params/KorvalParameters.h"
#include "params/ParameterTestHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Which parameter class a table row expects; tape on/off and float rows are expected inside the
// TapeParameter wrapper.
enum class Kind
{
    floatValue,
    onOff,
    choice
};

// One expected parameter. The range fields follow the normalisable range, where an interval of 0
// means continuous, and label is the unit text checked against getLabel.
struct ExpectedParameter
{
    const char* shortName;
    Kind kind;
    const char* displayName;
    float start;
    float end;
    float interval;
    float skew;
    float defaultValue; // plain; an on/off parameter 0 or 1, a choice its index
    const char* label;
};

// Row order must match parameter indices 0 to 12, because the layout test reads row i for
// parameter i. The tempo skew is what puts 120 bpm at normalised 0.5, as the tempo test checks.
const ExpectedParameter expectedGlobals[] {
    { "abletonLink", Kind::onOff, "Enable Ableton Link", 0, 1, 1, 1, 0, "" },
    { "tempo", Kind::floatValue, "Tempo", 20, 999, 0.1f, 0.30383050441741943f, 120, "bpm" },
    { "syncHostTempo", Kind::onOff, "Sync With Host Tempo", 0, 1, 1, 1, 0, "" },
    { "init", Kind::onOff, "Reset (Clear All Loops)", 0, 1, 1, 1, 0, "" },
    { "tempoDouble", Kind::onOff, "Tempo x2", 0, 1, 1, 1, 0, "" },
    { "tempoHalve", Kind::onOff, "Tempo /2", 0, 1, 1, 1, 0, "" },
    { "startAllLoops", Kind::onOff, "Start All", 0, 1, 1, 1, 0, "" },
    { "playing", Kind::onOff, "Play/Stop", 0, 1, 1, 1, 0, "" },
    { "startAllQuantize", Kind::choice, "Start All: Quantize", 0, 4, 1, 1, 1, "" },
    { "freeRunWhenStopped", Kind::onOff, "Free-Run When Stopped", 0, 1, 1, 1, 0, "" },
    { "loopThresholdDb", Kind::floatValue, "Loop Threshold Recording", -60, 0, 0.1f, 1, -60, "dB" },
    { "seamCrossfadeMs", Kind::floatValue, "Loop Seam Crossfade", 1, 250, 1, 0.5f, 50, "ms" },
    { "phaseOffset", Kind::floatValue, "Global Phase Offset", 0, 1, 0, 1, 0.5f, "" },
};

// Row k describes the k-th parameter of every tape, found at index 13 + 12 × tape + k; for
// example, tape 2's lengthBeats sits at 13 + 24 + 4 = 41.
const ExpectedParameter expectedTapeParameters[] {
    { "feedback", Kind::floatValue, "Feedback", 0, 1, 0, 1, 0, "" },
    { "inputVolume", Kind::floatValue, "Input Volume", 0, 1, 0, 1, 1, "" },
    { "outputVolume", Kind::floatValue, "Output Volume", 0, 1, 0, 1, 0, "" },
    { "mute", Kind::onOff, "Mute", 0, 1, 1, 1, 0, "" },
    { "lengthBeats", Kind::floatValue, "Length", 0.015625f, 512, 0, 1, 4, "" },
    { "phaseOffset", Kind::floatValue, "Phase Offset", 0, 1, 0, 1, 0.5f, "" },
    { "quantize", Kind::onOff, "Quantize To Host", 0, 1, 1, 1, 1, "" },
    { "reverse", Kind::onOff, "Reverse", 0, 1, 1, 1, 0, "" },
    { "arm", Kind::onOff, "Arm", 0, 1, 1, 1, 0, "" },
    { "stop", Kind::onOff, "Stop", 0, 1, 1, 1, 0, "" },
    { "capture", Kind::onOff, "Capture", 0, 1, 1, 1, 0, "" },
    { "clear", Kind::onOff, "Clear", 0, 1, 1, 1, 0, "" },
};

// Builds a tape parameter's display name: the tape name, a middle dot with a space on each side,
// then the parameter's own name.
juce::String middleDotJoin (const juce::String& tapeName, const juce::String& ownName)
{
    return tapeName + " " + juce::String::charToString ((juce::juce_wchar) 0x00b7) + " " + ownName;
}

void checkParameter (juce::AudioProcessorParameter* raw, const ExpectedParameter& expected, const juce::String& expectedId,
                     const juce::String& expectedName, bool isTapeParameter)
{
    // Tags each failure below with the parameter ID, since this one helper runs for all 61
    // parameters.
    SCOPED_TRACE (expectedId.toStdString());

    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (raw);
    // ASSERT returns only from this helper, so a parameter of the wrong base type skips its
    // remaining checks while the calling loop carries on.
    ASSERT_NE (parameter, nullptr);
    EXPECT_EQ (parameter->getParameterID(), expectedId);
    EXPECT_EQ (parameter->getVersionHint(), 1);
    EXPECT_EQ (parameter->getName (1024), expectedName);
    EXPECT_EQ (parameter->getLabel(), juce::String (expected.label));
    EXPECT_TRUE (parameter->isAutomatable());
    EXPECT_FALSE (parameter->isMetaParameter());
    EXPECT_FALSE (parameter->isOrientationInverted());
    EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);

    const auto& range = parameter->getNormalisableRange();
    EXPECT_FLOAT_EQ (range.start, expected.start);
    EXPECT_FLOAT_EQ (range.end, expected.end);
    EXPECT_FLOAT_EQ (range.interval, expected.interval);
    // Skew is compared exactly rather than with a float tolerance, so the table must hold the very
    // float the layout uses.
    EXPECT_EQ (range.skew, expected.skew);
    EXPECT_FALSE (range.symmetricSkew);
    // Defaults are compared in plain units, so an on/off row expects 0 or 1 and a choice row
    // expects its index. The second check also requires a fresh parameter to still sit at its
    // default.
    EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
    EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()), expected.defaultValue);

    switch (expected.kind)
    {
        // Tape parameters must be wrapped in TapeParameter, while globals are the bare classes;
        // only globals have a choice, so that case has no tape branch.
        case Kind::onOff:
            if (isTapeParameter)
                EXPECT_NE (dynamic_cast<TapeParameter<SteppedBool>*> (parameter), nullptr);
            else
                EXPECT_NE (dynamic_cast<SteppedBool*> (parameter), nullptr);
            break;
        case Kind::choice:
            EXPECT_NE (dynamic_cast<SteppedChoice*> (parameter), nullptr);
            break;
        case Kind::floatValue:
            if (isTapeParameter)
                EXPECT_NE (dynamic_cast<TapeParameter<juce::AudioParameterFloat>*> (parameter), nullptr);
            else
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
            break;
    }
}
} // namespace

TEST (KorvalParameters, LayoutHoldsEveryParameterInOrder)
{
    ParameterTestHost host;
    const auto& parameters = host.getParameters();
    // The first assertion ties the list to the layout's own count, and the second pins that count
    // to 13 + 4 × 12 = 61.
    ASSERT_EQ (parameters.size(), KorvalParameters::numParameters);
    ASSERT_EQ (parameters.size(), 61);

    for (int index = 0; index < KorvalParameters::numGlobalParameters; ++index)
    {
        const auto& expected = expectedGlobals[index];
        EXPECT_EQ (parameters[index]->getParameterIndex(), index);
        checkParameter (parameters[index], expected, juce::String ("krv.global.") + expected.shortName,
                        expected.displayName, false);
    }

    for (int tapeIndex = 0; tapeIndex < 4; ++tapeIndex)
    {
        for (int k = 0; k < 12; ++k)
        {
            // Tape IDs count from 0 but display names count from 1, so tapeIndex 0 has the prefix
            // "krv.eng0" and is named "Tape 1".
            const auto index = 13 + 12 * tapeIndex + k;
            const auto& expected = expectedTapeParameters[k];
            EXPECT_EQ (parameters[index]->getParameterIndex(), index);
            checkParameter (parameters[index], expected,
                            "krv.eng" + juce::String (tapeIndex) + "." + expected.shortName,
                            middleDotJoin ("Tape " + juce::String (tapeIndex + 1), expected.displayName), true);
        }
    }
}

TEST (KorvalParameters, TapeGroupsFollowTheGlobals)
{
    ParameterTestHost host;
    const auto& tree = host.getParameterTree();
    // A non-recursive listing yields exactly the four tape groups, so the globals are not in a
    // top-level group of their own.
    const auto groups = tree.getSubgroups (false);
    ASSERT_EQ (groups.size(), 4);

    for (int tapeIndex = 0; tapeIndex < 4; ++tapeIndex)
    {
        const auto* group = groups[tapeIndex];
        EXPECT_EQ (group->getID(), "krv.eng" + juce::String (tapeIndex));
        EXPECT_EQ (group->getName(), "Tape " + juce::String (tapeIndex + 1));
        EXPECT_EQ (group->getSeparator(), "|");
        EXPECT_EQ (group->getParameters (false).size(), 12);
    }
}

TEST (KorvalParameters, IdFunctions)
{
    // The ID builders only concatenate. A tape index of -1 still yields an ID, but no parameter
    // carries it, as the lookup below shows.
    EXPECT_EQ (KorvalParameters::tapeParameterId (2, "lengthBeats"), "krv.eng2.lengthBeats");
    EXPECT_EQ (KorvalParameters::tapeParameterId (-1, "mute"), "krv.eng-1.mute");
    EXPECT_EQ (KorvalParameters::globalParameterId ("phaseOffset"), "krv.global.phaseOffset");

    ParameterTestHost host;
    EXPECT_EQ (host.state.getParameter (KorvalParameters::tapeParameterId (-1, "mute")), nullptr);
    // The global and tape phaseOffset share a short name but not a prefix, so they resolve to
    // different parameters.
    EXPECT_NE (host.state.getParameter (KorvalParameters::globalParameterId ("phaseOffset")),
               host.state.getParameter (KorvalParameters::tapeParameterId (0, "phaseOffset")));
}

TEST (KorvalParameters, TempoCentresOn120AndSnapsToTenths)
{
    ParameterTestHost host;
    auto& tempo = host.global ("tempo");

    // The skewed range puts 120 bpm at normalised 0.5, while the two ends map exactly to 20 and
    // 999.
    EXPECT_NEAR (tempo.convertFrom0to1 (0.5f), 120.0f, 1.0e-3f);
    EXPECT_NEAR (tempo.getDefaultValue(), 0.5f, 1.0e-6f);
    EXPECT_FLOAT_EQ (tempo.convertFrom0to1 (0.0f), 20.0f);
    EXPECT_FLOAT_EQ (tempo.convertFrom0to1 (1.0f), 999.0f);

    // Interval 0.1 snaps every converted tempo to a tenth, so ten times the tempo lands within
    // 1e-3 of a whole number for any normalised input.
    for (const auto normalised : { 0.1234f, 0.377f, 0.61f, 0.9f })
    {
        const auto tenths = tempo.convertFrom0to1 (normalised) * 10.0f;
        EXPECT_NEAR (tenths, std::round (tenths), 1.0e-3f) << normalised;
    }
}

TEST (KorvalParameters, TempoTextWaitsForAKnownTempo)
{
    ParameterTestHost host;
    auto& tempo = host.global ("tempo");

    // Until controls.tempoKnown is set, every tempo shows as "---", whatever its value.
    EXPECT_EQ (tempo.getText (tempo.convertTo0to1 (120.0f), 0), "---");
    EXPECT_EQ (tempo.getText (tempo.convertTo0to1 (87.5f), 0), "---");

    host.controls.tempoKnown = true;
    EXPECT_EQ (tempo.getText (tempo.convertTo0to1 (120.0f), 0), "120.0");
    EXPECT_EQ (tempo.getText (tempo.convertTo0to1 (87.5f), 0), "87.5");
    // The length argument does not cut the text short: 999 with a maximum of 2 still reads
    // "999.0".
    EXPECT_EQ (KorvalParameters::tempoValueToText (host.controls.tempoKnown, 999.0f, 2), "999.0");
}

TEST (KorvalParameters, FreshValuesOfNote)
{
    ParameterTestHost host;
    auto& quantise = host.global ("startAllQuantize");
    // The default choice index 1, out of indices 0 to 4, normalises to 1/4 = 0.25, which reads as
    // "1/16".
    EXPECT_FLOAT_EQ (quantise.getValue(), 0.25f);
    EXPECT_EQ (quantise.getCurrentValueAsText(), "1/16");
    EXPECT_EQ (KorvalParameters::startAllQuantizeChoices,
               juce::StringArray ({ "off", "1/16", "1/8", "1/4", "1/2" }));

    // The default of 50 ms sits in a range of 1 to 250 with skew 0.5: (50 − 1) / 249 ≈ 0.1968, and
    // its square root is about 0.4436.
    EXPECT_NEAR (host.global ("seamCrossfadeMs").getValue(), 0.4436f, 1.0e-4f);

    for (int tapeIndex = 0; tapeIndex < 4; ++tapeIndex)
    {
        // Fresh tapes quantize to the host and start with an output volume of 0.
        EXPECT_EQ (host.tape (tapeIndex, "quantize").getValue(), 1.0f);
        EXPECT_EQ (host.tape (tapeIndex, "outputVolume").getValue(), 0.0f);
    }
}

TEST (KorvalParameters, MakeSteppedBoolIsOffWithGivenId)
{
    auto parameter = KorvalParameters::makeSteppedBool ({ "krv.global.playing", 1 }, "Play/Stop");
    EXPECT_EQ (parameter->getParameterID(), "krv.global.playing");
    EXPECT_EQ (parameter->getVersionHint(), 1);
    EXPECT_EQ (parameter->getName (100), "Play/Stop");
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (*parameter).getDefaultValue(), 0.0f);
    EXPECT_FALSE (parameter->get());
}

namespace
{
// A host-side listener that counts every processor change notification and, separately, those that
// flag only parameter info; value changes are ignored.
struct ChangeCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        ++notifications;
        if (details.parameterInfoChanged && ! details.latencyChanged && ! details.programChanged
            && ! details.nonParameterStateChanged)
            ++parameterInfoOnly;
    }

    int notifications = 0;
    int parameterInfoOnly = 0;
};
} // namespace

TEST (KorvalParameters, RenamedTapesReachTheHostOncePerTick)
{
    ParameterTestHost host;
    ChangeCounter counter;
    host.addListener (&counter);

    std::array<juce::String, 4> names { "Tape 1", "Tape 2", "Tape 3", "Tape 4" };
    // Publishing the names the tapes already have returns false and sends nothing.
    EXPECT_FALSE (KorvalParameters::publishTapeNames (host, host.controls.tapeNames, names));
    EXPECT_EQ (counter.notifications, 0);

    names[0] = "Drums";
    names[3] = "Bass";
    // Renaming two tapes in one call is reported as one notification that flags only parameter
    // info, and the untouched tapes keep their default names.
    EXPECT_TRUE (KorvalParameters::publishTapeNames (host, host.controls.tapeNames, names));
    EXPECT_EQ (counter.notifications, 1);
    EXPECT_EQ (counter.parameterInfoOnly, 1);
    EXPECT_EQ (host.tape (0, "feedback").getName (1024), middleDotJoin ("Drums", "Feedback"));
    EXPECT_EQ (host.tape (3, "clear").getName (1024), middleDotJoin ("Bass", "Clear"));
    EXPECT_EQ (host.tape (1, "mute").getName (1024), middleDotJoin ("Tape 2", "Mute"));

    // Publishing the same names again changes nothing, so no second notification follows.
    EXPECT_FALSE (KorvalParameters::publishTapeNames (host, host.controls.tapeNames, names));
    EXPECT_EQ (counter.notifications, 1);

    // The counter is a local that is destroyed before the host, so it is removed first to leave
    // the host no pointer to it.
    host.removeListener (&counter);
}
