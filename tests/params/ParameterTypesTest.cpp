/*
 * Checks the parameter classes. A stepped boolean and a stepped choice must read back only valid
 * positions for any stored normalised value, including NaN and values outside 0 to 1. A tape
 * parameter must put the current tape name before its own name and cut the result to the requested
 * length. Values go in through the base class's setValue and come out through getValue, so each
 * case tests the class's own rounding.
 */
#include "params/ParameterTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** The classes keep setValue private; hosts reach it through the base. */
void store (juce::AudioProcessorParameter& parameter, float normalised)
{
    parameter.setValue (normalised);
}

juce::String withMiddleDot (const char* tapeName, const char* ownName)
{
    return juce::String (tapeName) + " " + juce::String::charToString ((juce::juce_wchar) 0x00b7) + " " + ownName;
}
} // namespace

TEST (SteppedBool, ReadsExactlyZeroOrOne)
{
    // Any stored value rounds to 0 or 1, and 0.5 is the lowest value that reads 1. NaN reads 0,
    // and values outside 0 to 1 clamp to the nearer end.
    SteppedBool parameter ({ "krv.global.init", 1 }, "Reset", false);

    const struct
    {
        float stored;
        float reads;
    } cases[] { { 0.0f, 0.0f }, { 0.49f, 0.0f }, { 0.5f, 1.0f }, { 0.7f, 1.0f }, { 1.0f, 1.0f }, { notANumber, 0.0f }, { -3.0f, 0.0f }, { 7.0f, 1.0f } };

    for (const auto& c : cases)
    {
        store (parameter, c.stored);
        EXPECT_EQ (parameter.getValue(), c.reads) << c.stored;
    }
}

TEST (SteppedChoice, AlwaysSitsOnAChoice)
{
    SteppedChoice parameter ({ "krv.global.startAllQuantize", 1 }, "Start All: Quantize",
                             juce::StringArray { "off", "1/16", "1/8", "1/4", "1/2" }, 1);

    const struct
    {
        float stored;
        float reads;
    } cases[] { { 0.0f, 0.0f }, { 0.3f, 0.25f }, { 0.6f, 0.5f }, { 0.74f, 0.75f }, { 0.9f, 1.0f }, { 1.5f, 1.0f }, { -0.5f, 0.0f } };

    // The five choices sit at multiples of 0.25, and a stored value goes to the nearest one. For
    // example, 0.3 times 4 is 1.2, which rounds to choice 1 and reads 0.25; 0.74 gives 2.96, which
    // is choice 3 and reads 0.75.
    for (const auto& c : cases)
    {
        store (parameter, c.stored);
        EXPECT_EQ (parameter.getValue(), c.reads) << c.stored;
    }

    // A value that is not a number still reads as one of the five choices.
    store (parameter, notANumber);
    const auto reads = parameter.getValue();
    const std::vector<float> choicePoints { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    EXPECT_NE (std::find (choicePoints.begin(), choicePoints.end(), reads), choicePoints.end()) << reads;
}

TEST (TapeParameter, NameCarriesTheTapeNameAndIsCut)
{
    // Default names are one-based, so index 0 shows "Tape 1" and index 2 shows "Tape 3". A later
    // update to these names shows up in getName, as the last check proves.
    KorvalParameters::TapeNames names;
    TapeParameter<juce::AudioParameterFloat> feedback (names, 0, juce::ParameterID { "krv.eng0.feedback", 1 }, "Feedback",
                                                       juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f);
    TapeParameter<SteppedBool> mute (names, 2, juce::ParameterID { "krv.eng2.mute", 1 }, "Mute", false);

    EXPECT_EQ (feedback.getName (100), withMiddleDot ("Tape 1", "Feedback"));
    EXPECT_EQ (mute.getName (100), withMiddleDot ("Tape 3", "Mute"));

    // The middle dot counts as one character: eight characters end on it.
    EXPECT_EQ (feedback.getName (8), juce::String ("Tape 1 ") + juce::String::charToString ((juce::juce_wchar) 0x00b7));
    EXPECT_EQ (feedback.getName (8).length(), 8);
    EXPECT_EQ (feedback.getName (0), juce::String());
    EXPECT_EQ (feedback.getName (-5), juce::String());

    // A tape parameter still reads like its base class.
    store (mute, 0.7f);
    EXPECT_EQ (mute.getValue(), 1.0f);

    // update returns true only when a name actually changes; repeating the same name, or using
    // index 4, returns false.
    EXPECT_TRUE (names.update (0, "Loop A"));
    EXPECT_FALSE (names.update (0, "Loop A"));
    EXPECT_FALSE (names.update (4, "nowhere"));
    EXPECT_EQ (feedback.getName (100), withMiddleDot ("Loop A", "Feedback"));
}

TEST (TapeParameter, LongOwnNameContributesAtMost1024Characters)
{
    KorvalParameters::TapeNames names;
    const auto longName = juce::String::repeatedString ("x", 1500);
    TapeParameter<juce::AudioParameterFloat> parameter (names, 1, juce::ParameterID { "krv.eng1.feedback", 1 }, longName,
                                                        juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f);

    // The prefix is the tape name, a space, one character and a space, which makes nine
    // characters. So 1500 x's give 9 + 1024 = 1033 characters, even though 5000 are allowed.
    const auto prefixLength = juce::String ("Tape 2 . ").length();
    EXPECT_EQ (parameter.getName (5000).length(), prefixLength + 1024);
}
