// The reference's texts that depend only on their inputs: the quantise readouts, the alias rules
// and the send-back summaries, each as a table.

#include "ui/osc/OscReferenceTexts.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using namespace OscReferenceTexts;

// One table row: a quantise length in sixteenths, whether start-all mode is on, the bar length in
// beats, and the expected readout.
struct ReadoutCase
{
    int sixteenths;
    bool startAllMode;
    double beatsPerBar;
    const char* expected; // with "|" for the middle dot
};

// Names a row by its inputs, so a failing case in the table can be found.
void PrintTo (const ReadoutCase& c, std::ostream* os)
{
    *os << c.sixteenths << (c.startAllMode ? " (Start all)" : "") << " at " << c.beatsPerBar;
}

class QuantizeReadout : public testing::TestWithParam<ReadoutCase>
{
};

TEST_P (QuantizeReadout, ReadsBarsAndBeats)
{
    const auto& c = GetParam();
    // The table writes a plain bar; it is turned into the UTF-8 middle dot that the readout uses.
    const auto expected = juce::String (c.expected).replace ("|", juce::String::fromUTF8 ("\xc2\xb7"));
    EXPECT_EQ (quantizeReadout (c.sixteenths, c.startAllMode, c.beatsPerBar), expected);
}

// Worked rows: 17 sixteenths at 4 beats is 1 1/16 bars and 17 × 4 / 16 = 4.25 beats; 1 sixteenth
// at 3.5 beats is 0.21875 beats, shown as 0.22. Zero reads differently in each mode, and in
// start-all mode 16 names the settings' choice while 8 is read out as usual.
INSTANTIATE_TEST_SUITE_P (Table, QuantizeReadout,
                          testing::Values (ReadoutCase { 1, false, 4.0, "1/16 bar | 0.25 beats" },
                                           ReadoutCase { 4, false, 4.0, "1/4 bar | 1 beat" },
                                           ReadoutCase { 16, false, 4.0, "1 bar | 4 beats" },
                                           ReadoutCase { 17, false, 4.0, "1 1/16 bars | 4.25 beats" },
                                           ReadoutCase { 24, false, 4.0, "1 1/2 bars | 6 beats" },
                                           ReadoutCase { 128, false, 4.0, "8 bars | 32 beats" },
                                           ReadoutCase { 1, false, 3.5, "1/16 bar | 0.22 beats" },
                                           ReadoutCase { 0, false, 4.0, "off: at once" },
                                           ReadoutCase { 0, true, 4.0, "off: exactly at the press" },
                                           ReadoutCase { 16, true, 4.0, "the settings' choice" },
                                           ReadoutCase { 8, true, 4.0, "1/2 bar | 2 beats" }));

struct AliasCase
{
    const char* alias;
    int tape;
    const char* refusal;
};

void PrintTo (const AliasCase& c, std::ostream* os)
{
    *os << "\"" << c.alias << "\" for tape " << c.tape;
}

class AliasRules : public testing::TestWithParam<AliasCase>
{
};

TEST_P (AliasRules, RefuseWhatAnAddressCannotCarryAndAnotherTapesAlias)
{
    // Four slots indexed by tape: tape 0 has Drums, tape 2 has Keys, and tapes 1 and 3 have none.
    const std::array<juce::String, 4> aliases { "Drums", "", "Keys", "" };
    const auto& c = GetParam();
    EXPECT_EQ (aliasRefusal (juce::String::fromUTF8 (c.alias), c.tape, aliases), juce::String (c.refusal)) << c.alias;
}

// An empty alias is refused only for a tape outside 0 to 3; keys passes beside Keys, so the clash
// test is case sensitive; a tape may keep its own alias; digits alone, a blank and each listed
// pattern character are refused.
INSTANTIATE_TEST_SUITE_P (Table, AliasRules,
                          testing::Values (AliasCase { "Bass", 1, "" }, AliasCase { "Bass2", 1, "" }, AliasCase { "", 1, "" },
                                           AliasCase { "", 3, "" }, AliasCase { "keys", 1, "" }, AliasCase { "Drums", 0, "" },
                                           AliasCase { "12", 1, "not allowed" }, AliasCase { "0", 1, "not allowed" },
                                           AliasCase { "Bass line", 1, "not allowed" }, AliasCase { "a#", 1, "not allowed" },
                                           AliasCase { "a*", 1, "not allowed" }, AliasCase { "a,b", 1, "not allowed" },
                                           AliasCase { "a/b", 1, "not allowed" }, AliasCase { "a?", 1, "not allowed" },
                                           AliasCase { "[a]", 1, "not allowed" }, AliasCase { "{a}", 1, "not allowed" },
                                           AliasCase { "~a", 1, "not allowed" }, AliasCase { "Bass", -1, "not allowed" },
                                           AliasCase { "", 4, "not allowed" }, AliasCase { "Keys", 1, "another tape has it" },
                                           AliasCase { "Drums", 3, "another tape has it" }));

// Tapes come before groups, an alias follows its tape number in parentheses, a lone tape is
// singular, and the every-tape flag overrides both lists.
TEST (FeedbackSummary, NamesTapesByNumberWithAliasesAndGroupsByName)
{
    const std::vector<SummaryTape> twoTapes { { 0, {} }, { 2, "Bass" } };
    EXPECT_EQ (feedbackSummary (false, twoTapes, { "Drums", "Keys" }), "Sent back for tapes 0, 2 (Bass) and the tapes in Drums, Keys.");
    EXPECT_EQ (feedbackSummary (false, { { 0, {} } }, {}), "Sent back for tape 0.");
    EXPECT_EQ (feedbackSummary (false, {}, { "Drums" }), "Sent back for the tapes in Drums.");
    EXPECT_EQ (feedbackSummary (false, {}, {}), "Nothing is sent back.");
    EXPECT_EQ (feedbackSummary (true, twoTapes, { "Drums" }), "Sent back for every tape.");
}

TEST (MessageText, PrintsNumbersShortAndTextsQuoted)
{
    zarn::OscMessage message;
    message.address = "/SetTempo";
    // The blob argument adds nothing to the text, the string is quoted, and floats drop a trailing
    // fraction of zero, so 120 and not 120.0.
    message.arguments = { { 'f', 120.0, {}, {} }, { 'i', 2.0, {}, {} }, { 's', 0.0, "bar", {} }, { 'b', 0.0, {}, { 1, 2 } }, { 'f', 0.1, {}, {} } };
    EXPECT_EQ (messageText (message), "/SetTempo 120 2 \"bar\" 0.1");
    EXPECT_EQ (valueText (0.5f), "0.5");
    EXPECT_EQ (valueText (120.0f), "120");
    EXPECT_EQ (valueText (0.0f), "0");
}
} // namespace
