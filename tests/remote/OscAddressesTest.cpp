/*
 * Tests the OSC address table and the two helpers built on it. The first tests check each entry's
 * pattern, placeholders, kind and parameter name against one another, and pin the commands and
 * chosen entries to fixed places. The next test checks that expandOscAddress fills in an index or
 * an alias. The parameterized suite feeds OscExampleArgs through buildOscExamples and compares the
 * address and typed arguments. Every lookup goes through entry(), so a wrong place fails the test
 * instead of reading past the table.
 */
#include "remote/OscAddresses.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
using zarn::buildOscExamples;
using zarn::expandOscAddress;
using zarn::OscAddressKind;
using zarn::oscAddressTable;
using zarn::OscExampleArgs;

// at() throws std::out_of_range for a place beyond the table, and gtest reports that as a failure
// of the running test.
const zarn::OscAddress& entry (std::size_t place)
{
    return oscAddressTable().at (place);
}

// A plain substring test with std::strstr, so an empty part always matches.
bool contains (const char* text, const char* part)
{
    return std::strstr (text, part) != nullptr;
}

TEST (OscAddressTable, EveryEntryIsConsistentWithItsKind)
{
    const auto& table = oscAddressTable();
    std::set<std::string> patterns;
    for (std::size_t place = 0; place < table.size(); ++place)
    {
        const auto& e = table[place];
        SCOPED_TRACE (e.pattern);
        // insert returns false in second when the pattern is already in the set, which catches
        // duplicates across the whole table.
        EXPECT_TRUE (patterns.insert (e.pattern).second) << "the pattern is in the table twice";
        EXPECT_EQ (e.pattern[0], '/');
        EXPECT_GT (std::strlen (e.help), 0u);

        // A placeholder must appear exactly when the kind needs it: "<n>" for per-tape kinds and
        // "<g>" for both group kinds.
        const bool tapePlaceholder = contains (e.pattern, "<n>");
        const bool groupPlaceholder = contains (e.pattern, "<g>");
        const bool groupKind = e.kind == OscAddressKind::groupCommand || e.kind == OscAddressKind::groupParameter;
        EXPECT_EQ (tapePlaceholder, zarn::isPerTapeKind (e.kind));
        EXPECT_EQ (groupPlaceholder, groupKind);

        const bool parameterKind = e.kind == OscAddressKind::tapeParameter || e.kind == OscAddressKind::globalParameter;
        // Only tape and global parameters carry a parameterName, so group parameters must leave it
        // null.
        EXPECT_EQ (e.parameterName != nullptr, parameterKind);
        if (e.kind == OscAddressKind::tapeParameter)
        {
            // This is only a substring test, so the name may sit anywhere in the pattern.
            EXPECT_TRUE (contains (e.pattern, e.parameterName)) << "a tape parameter's address ends in its name";
        }
    }
}

TEST (OscAddressTable, CommandsSitAtTheirFixedPlaces)
{
    // Requests, echoes and saved feedback settings refer to entries by place and pattern:
    // every tape command, global command and group op appears once, in the order of its number.
    const auto& table = oscAddressTable();
    std::vector<int> tapeCommands, globalCommands, groupOps;
    for (std::size_t place = 0; place < table.size(); ++place)
    {
        const auto& e = table[place];
        if (e.kind == OscAddressKind::tapeCommand)
        {
            // Each tape command's number equals its place, which puts tape commands at the head of
            // the table, from place 0 up.
            EXPECT_EQ (static_cast<int> (e.tapeCommand), static_cast<int> (place));
            tapeCommands.push_back (static_cast<int> (e.tapeCommand));
        }
        if (e.kind == OscAddressKind::globalCommand)
            globalCommands.push_back (static_cast<int> (e.globalCommand));
        if (e.kind == OscAddressKind::groupCommand || e.kind == OscAddressKind::groupParameter)
            groupOps.push_back (static_cast<int> (e.groupOp));
    }
    // Values are pushed in table order, so these lists also prove the order and uniqueness: 11
    // tape commands, 9 global commands and 4 group ops.
    EXPECT_EQ (tapeCommands, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
    EXPECT_EQ (globalCommands, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    EXPECT_EQ (groupOps, (std::vector<int> { 0, 1, 2, 3 }));

    struct Place
    {
        std::size_t place;
        const char* pattern;
        OscAddressKind kind;
    };
    // Spot checks across the table. For example, place 29 is "/Link", whose parameter name differs
    // from its pattern and is checked separately below.
    const Place places[] = {
        { 0, "/StartRecord/<n>", OscAddressKind::tapeCommand },
        { 11, "/SetParameter/<n>/Input_Volume", OscAddressKind::tapeParameter },
        { 14, "/SetParameter/<n>/Feedback", OscAddressKind::tapeParameter },
        { 18, "/SyncHostTempo", OscAddressKind::globalCommand },
        { 27, "/SetParameter/Tempo", OscAddressKind::globalParameter },
        { 29, "/Link", OscAddressKind::globalParameter },
        { 30, "/Group/<g>/Clear", OscAddressKind::groupCommand },
        { 33, "/Group/<g>/SetParameter/Reverse", OscAddressKind::groupParameter },
        { 34, "/Refresh", OscAddressKind::refresh },
        { 35, "/State/<n>", OscAddressKind::tapeState },
        { 36, "/PlayHead/<n>", OscAddressKind::playHead },
        { 37, "/Clipboard", OscAddressKind::clipboard },
    };
    for (const auto& p : places)
    {
        EXPECT_STREQ (entry (p.place).pattern, p.pattern) << p.place;
        EXPECT_EQ (entry (p.place).kind, p.kind) << p.place;
    }
    EXPECT_STREQ (entry (29).parameterName, "Ableton_Link");
}

TEST (OscAddressTable, ExpandFillsThePlaceholder)
{
    struct Case
    {
        std::size_t place;
        int index;
        const char* alias;
        const char* address;
    };
    // A non-empty alias replaces the index. Place 1 with index 2 gives "/StopRecord/2", or
    // "/StopRecord/drums" with an alias. A pattern without a placeholder, such as place 19,
    // ignores both.
    const Case cases[] = {
        { 1, 2, "", "/StopRecord/2" },
        { 1, 2, "drums", "/StopRecord/drums" },
        { 30, 0, "", "/Group/0/Clear" },
        { 19, 0, "", "/Init" },
        { 19, 7, "drums", "/Init" },
        { 11, 3, "", "/SetParameter/3/Input_Volume" },
        { 35, 12, "", "/State/12" },
        { 32, 11, "", "/Group/11/SetParameter/Mute" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (expandOscAddress (entry (c.place), c.index, c.alias), c.address) << c.place;
}

/** An expected argument: its tag and its text or number. */
struct ExpectedArgument
{
    // The cases below use 's' for a string held in text, and 'f' or 'i' for a number held in
    // number.
    char tag;
    std::string text;
    double number = 0.0;
};

struct ExampleCase
{
    const char* name;
    std::size_t place;
    OscExampleArgs args;
    std::string address;
    std::vector<ExpectedArgument> arguments;
};

// Lets gtest print a case by its name instead of its raw bytes.
std::ostream& operator<< (std::ostream& stream, const ExampleCase& c)
{
    return stream << c.name;
}

// Only the target is set; every other field keeps its default, so each case changes only what it
// tests.
OscExampleArgs exampleArgs (std::string target)
{
    OscExampleArgs args;
    args.target = std::move (target);
    return args;
}

class OscExamples : public testing::TestWithParam<ExampleCase>
{
};

TEST_P (OscExamples, BuildTheMessageAClientWouldSend)
{
    const auto& c = GetParam();
    const auto message = buildOscExamples (entry (c.place), c.args);
    EXPECT_EQ (message.address, c.address);
    // ASSERT stops the test here, so the loop never indexes past a shorter message.
    ASSERT_EQ (message.arguments.size(), c.arguments.size());
    for (std::size_t i = 0; i < c.arguments.size(); ++i)
    {
        EXPECT_EQ (message.arguments[i].tag, c.arguments[i].tag) << i;
        EXPECT_EQ (message.arguments[i].text, c.arguments[i].text) << i;
        // An exact comparison works because every expected value (0.5, 2, 120, 0, 1) is exact in
        // both float and double.
        EXPECT_EQ (message.arguments[i].number, c.arguments[i].number) << i;
    }
}

std::vector<ExampleCase> exampleCases()
{
    std::vector<ExampleCase> cases;

    // stopChoice 2 yields "press" and thenChoice 1 yields "play". The grid becomes an address
    // suffix: 0.25 gives "/~0.25".
    auto stop = exampleArgs ("0");
    stop.stopChoice = 2;
    stop.thenChoice = 1;
    stop.grid = 0.25;
    cases.push_back ({ "stop at the press, then play, on a quarter bar", 1, stop, "/StopRecord/0/~0.25", { { 's', "press" }, { 's', "play" } } });

    auto barOnly = exampleArgs ("drums");
    barOnly.stopChoice = 1;
    cases.push_back ({ "stop on the bar", 1, barOnly, "/StopRecord/drums", { { 's', "bar" } } });

    auto capture = exampleArgs ("1");
    capture.stopChoice = 2; // Capture takes no stop word
    capture.thenChoice = 2;
    // Place 2 with thenChoice 2 yields the single word "overdub".
    cases.push_back ({ "capture, then overdub", 2, capture, "/Capture/1", { { 's', "overdub" } } });

    auto clear = exampleArgs ("*");
    clear.stopChoice = 1;
    clear.value = 1.0f;
    // Clear ignores both stopChoice and value.
    cases.push_back ({ "clear takes no argument", 3, clear, "/Clear/*", {} });

    auto grids = exampleArgs ("3");
    grids.grid = 1.0;
    // The grid is printed without trailing zeros: 1.0 gives "~1" and 0.0625 gives "~0.0625".
    cases.push_back ({ "a whole bar", 0, grids, "/StartRecord/3/~1", {} });
    grids.grid = 0.0625;
    cases.push_back ({ "a sixteenth of a bar", 0, grids, "/StartRecord/3/~0.0625", {} });

    auto tempo = exampleArgs ("");
    tempo.value = 120.0f;
    // With glide left at its default there is one float. Setting glide appends it as a second
    // float.
    cases.push_back ({ "tempo without glide", 20, tempo, "/SetTempo", { { 'f', "", 120.0 } } });
    tempo.glide = 2.0f;
    cases.push_back ({ "tempo with glide", 20, tempo, "/SetTempo", { { 'f', "", 120.0 }, { 'f', "", 2.0 } } });

    auto startAll = exampleArgs ("");
    startAll.value = -1.0f;
    // A value of -1 asks for "setting" and a value of 0 sends no argument. Adding a grid then only
    // adds the "/~0.5" suffix.
    cases.push_back ({ "start all by the settings", 23, startAll, "/StartAll", { { 's', "setting" } } });
    startAll.value = 0.0f;
    cases.push_back ({ "start all at the press", 23, startAll, "/StartAll", {} });
    startAll.grid = 0.5;
    cases.push_back ({ "start all on half a bar", 23, startAll, "/StartAll/~0.5", {} });

    auto start = exampleArgs ("");
    start.value = 0.4f;
    // The float is turned into an int at a threshold of one half: 0.4 gives 0 and 0.5 gives 1.
    cases.push_back ({ "start below one half is stop", 25, start, "/Start", { { 'i', "", 0.0 } } });
    start.value = 0.5f;
    cases.push_back ({ "start from one half is play", 25, start, "/Start", { { 'i', "", 1.0 } } });

    auto groupMute = exampleArgs ("1");
    groupMute.value = 1.0f;
    cases.push_back ({ "a group parameter is a float", 32, groupMute, "/Group/1/SetParameter/Mute", { { 'f', "", 1.0 } } });
    // The same args sent to a group command produce no argument.
    cases.push_back ({ "a group command has no argument", 30, groupMute, "/Group/1/Clear", {} });

    auto feedback = exampleArgs ("2");
    feedback.value = 0.5f;
    cases.push_back ({ "a tape parameter", 14, feedback, "/SetParameter/2/Feedback", { { 'f', "", 0.5 } } });
    // The same value goes to a global parameter, whose address has no target.
    cases.push_back ({ "a global parameter", 27, feedback, "/SetParameter/Tempo", { { 'f', "", 0.5 } } });

    auto repeat = exampleArgs ("0");
    repeat.mergeChoice = 2;
    // mergeChoice 2 yields "repeat", and an empty source is left out.
    cases.push_back ({ "merge, repeat, no source", 9, repeat, "/Merge/0", { { 's', "repeat" } } });

    auto mergeOnce = exampleArgs ("0");
    mergeOnce.source = "2";
    mergeOnce.mergeChoice = 1;
    // A source comes first, followed by the merge word.
    cases.push_back ({ "merge from a tape, once", 9, mergeOnce, "/Merge/0", { { 's', "2" }, { 's', "once" } } });
    cases.push_back ({ "paste from a tape ignores the merge choice", 8, mergeOnce, "/Paste/0", { { 's', "2" } } });
    cases.push_back ({ "copy ignores the source", 6, mergeOnce, "/Copy/0", {} });

    cases.push_back ({ "a state has no argument of its own", 35, exampleArgs ("drums"), "/State/drums", {} });
    // Refresh has no placeholder, so the target "x" is dropped.
    cases.push_back ({ "refresh", 34, exampleArgs ("x"), "/Refresh", {} });
    return cases;
}

// exampleCases() runs once when the suite is registered. The last argument gives each instantiated
// case its test name.
INSTANTIATE_TEST_SUITE_P (Entries, OscExamples, testing::ValuesIn (exampleCases()), zarn::test::NamedCases {});
} // namespace
