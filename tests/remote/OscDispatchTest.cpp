// Received addresses and arguments turned into requests, and the queue that carries them to
// the message thread.

#include "remote/OscDispatch.h"

#include "remote/OscAddresses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using zarn::OscArgument;
using zarn::OscMessage;
using zarn::OscRequest;
using zarn::OscTargets;
namespace Dispatch = zarn::OscDispatch;

// Finds an entry in the shared address table by exact pattern text, so tests name entries and stay
// correct if the table is reordered; a missing pattern fails the test and yields -1, which matches
// no request.
int entryIndexOf (const std::string& pattern)
{
    const auto& table = zarn::oscAddressTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (pattern == table[i].pattern)
            return static_cast<int> (i);
    ADD_FAILURE() << "no entry " << pattern;
    return -1;
}

// Sets only the tag and number, so the same helper builds 'i', 'f', 'd' and 'T' arguments.
OscArgument numberArgument (char tag, double value)
{
    OscArgument argument;
    argument.tag = tag;
    argument.number = value;
    return argument;
}

// A string argument; the dispatcher reads these as choice words or tape aliases.
OscArgument word (const char* text)
{
    return zarn::makeStringArgument (text);
}

// The number of aliases is the tape count the dispatcher sees (tapes(3) gives no request for
// "/Clear/3"); every alias here is empty, so tapes are reached only by number.
OscTargets tapes (int count, int groups = 0)
{
    OscTargets targets;
    targets.aliases.assign ((std::size_t) count, std::string());
    targets.groupCount = groups;
    return targets;
}

// Client id 3 is passed through unchanged and checked on every request; out starts empty, so the
// result holds only this message's requests.
std::vector<OscRequest> dispatch (const OscTargets& targets, const std::string& address, std::vector<OscArgument> arguments = {})
{
    OscMessage message;
    message.address = address;
    message.arguments = std::move (arguments);
    std::vector<OscRequest> out;
    Dispatch::makeRequests (targets, message, 3, out);
    return out;
}

/** A message and the (entry, target, accepted) triples it must make, in order. */
struct MatchCase
{
    const char* name;
    OscTargets targets;
    std::string address;
    std::vector<OscArgument> arguments;
    // Each pattern is turned into a table index through entryIndexOf; a target of -1 marks an
    // entry that takes no tape or group.
    std::vector<std::tuple<const char*, int, bool>> expected;
};

class OscDispatchMatching : public testing::TestWithParam<MatchCase>
{
};

// Requests come in table order and, within one entry, in target order, which is why expected lists
// are compared by position.
TEST_P (OscDispatchMatching, MakesTheExpectedRequestsInTableAndTargetOrder)
{
    const auto& c = GetParam();
    const auto requests = dispatch (c.targets, c.address, c.arguments);
    ASSERT_EQ (requests.size(), c.expected.size()) << c.address;
    for (std::size_t i = 0; i < requests.size(); ++i)
    {
        const auto& [pattern, target, accepted] = c.expected[i];
        EXPECT_EQ (requests[i].entryIndex, entryIndexOf (pattern)) << c.address << " #" << i;
        EXPECT_EQ (requests[i].target, target) << c.address << " #" << i;
        EXPECT_EQ (requests[i].accepted, accepted) << c.address << " #" << i;
        EXPECT_EQ (requests[i].client, 3);
    }
}

// Names one tape and leaves the others with empty aliases, so the numeric address still reaches
// every tape.
OscTargets withAlias (int count, int tape, const char* alias)
{
    auto targets = tapes (count);
    targets.aliases[(std::size_t) tape] = alias;
    return targets;
}

// Tape numbers take up to three digits with leading zeros, and aliases match case-sensitively. A
// wildcard on Copy, an unknown word or a grid on Refresh yields requests marked refused rather
// than none, while an 'i' of 0 yields no request at all. "[10-12]" with 12 groups stops at 11, and
// "[0-999]" is read as a one-byte class, so it matches tapes 0 to 3. Too many parts or an overlong
// part yields nothing.
INSTANTIATE_TEST_SUITE_P (
    Cases, OscDispatchMatching,
    testing::Values (
        MatchCase { "PlainTape", tapes (4), "/StartRecord/0", {}, { { "/StartRecord/<n>", 0, true } } },
        MatchCase { "TapeBeyondTheGrid", tapes (3), "/Clear/3", {}, {} },
        MatchCase { "ThreeDigits", tapes (4), "/Clear/003", {}, { { "/Clear/<n>", 3, true } } },
        MatchCase { "FourDigits", tapes (4), "/Clear/0003", {}, {} },
        MatchCase { "Alias", withAlias (4, 2, "drums"), "/Clear/drums", {}, { { "/Clear/<n>", 2, true } } },
        MatchCase { "AliasIsCaseSensitive", withAlias (4, 2, "drums"), "/Clear/Drums", {}, {} },
        MatchCase { "StarTakesEveryTape", tapes (3), "/Clear/*", {}, { { "/Clear/<n>", 0, true }, { "/Clear/<n>", 1, true }, { "/Clear/<n>", 2, true } } },
        MatchCase { "CopyThroughWildcardsIsRefused", tapes (2), "/Copy/*", {}, { { "/Copy/<n>", 0, false }, { "/Copy/<n>", 1, false } } },
        MatchCase { "Range", tapes (4), "/Clear/[0-1]", {}, { { "/Clear/<n>", 0, true }, { "/Clear/<n>", 1, true } } },
        MatchCase { "NegatedRange", tapes (4), "/Clear/[!1-2]", {}, { { "/Clear/<n>", 0, true }, { "/Clear/<n>", 3, true } } },
        MatchCase { "MultiDigitGroupRange", tapes (0, 12), "/Group/[10-12]/Clear", {}, { { "/Group/<g>/Clear", 10, true }, { "/Group/<g>/Clear", 11, true } } },
        MatchCase { "TooWideARangeStaysACharacterClass", tapes (4), "/Clear/[0-999]", {}, { { "/Clear/<n>", 0, true }, { "/Clear/<n>", 1, true }, { "/Clear/<n>", 2, true }, { "/Clear/<n>", 3, true } } },
        MatchCase { "ZeroArgumentIsAButtonRelease", tapes (1), "/StopRecord/0", { numberArgument ('i', 0) }, {} },
        MatchCase { "NonZeroArgumentIsAPress", tapes (1), "/StopRecord/0", { numberArgument ('i', 1) }, { { "/StopRecord/<n>", 0, true } } },
        MatchCase { "UnknownWordIsRefused", tapes (1), "/StopRecord/0", { word ("later") }, { { "/StopRecord/<n>", 0, false } } },
        MatchCase { "RefreshWithAGridIsRefused", tapes (1), "/Refresh/~1", {}, { { "/Refresh", -1, false } } },
        MatchCase { "Refresh", tapes (1), "/Refresh", {}, { { "/Refresh", -1, true } } },
        MatchCase { "OnlySlash", tapes (1), "/", {}, {} },
        MatchCase { "OnlyAGrid", tapes (1), "/~1", {}, {} },
        MatchCase { "TrailingSlash", tapes (1), "/Init/", {}, { { "/Init", -1, true } } },
        MatchCase { "MuteWithTrue", tapes (1), "/SetParameter/0/Mute", { numberArgument ('T', 1) }, { { "/SetParameter/<n>/Mute", 0, true } } },
        MatchCase { "MuteWithTwoValues", tapes (1), "/SetParameter/0/Mute", { numberArgument ('f', 1), numberArgument ('f', 0) }, { { "/SetParameter/<n>/Mute", 0, false } } },
        MatchCase { "MuteWithAString", tapes (1), "/SetParameter/0/Mute", { word ("1") }, { { "/SetParameter/<n>/Mute", 0, false } } },
        MatchCase { "OverlongPart", tapes (1), "/Clear/" + std::string (Dispatch::maxPartBytes + 1, '*'), {}, {} },
        MatchCase { "TooManyParts", tapes (1), "/Clear/0/a/b/c/d/e/f/g/h", {}, {} },
        MatchCase { "OnePartStar", tapes (1), "/*", {}, { { "/SyncHostTempo", -1, true }, { "/Init", -1, true }, { "/SetTempo", -1, false }, { "/TempoDouble", -1, true }, { "/TempoHalve", -1, true }, { "/StartAll", -1, true }, { "/ResetPhase", -1, true }, { "/Start", -1, false }, { "/Stop", -1, true }, { "/Link", -1, false }, { "/Refresh", -1, true } } }),
    [] (const testing::TestParamInfo<MatchCase>& info)
    { return std::string (info.param.name); });

TEST (OscDispatch, ChoiceWordsFillTheCommandAndALaterWordWins)
{
    // "press" gives stopChoice 2 and "play" thenChoice 1; the second call shows that "bar", coming
    // after "press", replaces stopChoice with 1.
    const auto requests = dispatch (tapes (1), "/StopRecord/0", { word ("press"), word ("play") });
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_TRUE (requests[0].accepted);
    EXPECT_EQ (requests[0].loop.stopChoice, 2);
    EXPECT_EQ (requests[0].loop.thenChoice, 1);

    const auto later = dispatch (tapes (1), "/StopRecord/0", { word ("press"), word ("bar") });
    ASSERT_EQ (later.size(), 1u);
    EXPECT_EQ (later[0].loop.stopChoice, 1);
}

TEST (OscDispatch, MergeTakesOneSourceTapeAndItsChoice)
{
    auto targets = withAlias (3, 2, "keys");
    // The alias "keys" resolves to tape 2 as the source and "once" gives mergeChoice 1; a bare
    // number as the first word also names a tape, but a second one is refused.
    const auto requests = dispatch (targets, "/Merge/0", { word ("keys"), word ("once") });
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_TRUE (requests[0].accepted);
    EXPECT_EQ (requests[0].loop.sourceTape, 2);
    EXPECT_EQ (requests[0].loop.mergeChoice, 1);

    const auto twoSources = dispatch (targets, "/Merge/0", { word ("1"), word ("2") });
    ASSERT_EQ (twoSources.size(), 1u);
    EXPECT_FALSE (twoSources[0].accepted) << "a second tape name is not a word Merge knows";
}

TEST (OscDispatch, ParameterAndTempoArgumentsBecomeValues)
{
    // The two floats become value1 and value2; a string in the second place refuses the whole
    // request rather than leaving value2 unset.
    const auto tempo = dispatch (tapes (1), "/SetTempo", { numberArgument ('f', 120), numberArgument ('f', 2) });
    ASSERT_EQ (tempo.size(), 1u);
    EXPECT_TRUE (tempo[0].accepted);
    EXPECT_EQ (tempo[0].global.value1, 120.0f);
    EXPECT_EQ (tempo[0].global.value2, 2.0f);

    const auto tempoWithText = dispatch (tapes (1), "/SetTempo", { numberArgument ('f', 120), word ("x") });
    ASSERT_EQ (tempoWithText.size(), 1u);
    EXPECT_FALSE (tempoWithText[0].accepted);

    // A 'd' argument is accepted and narrowed to float, while a NaN in any numeric tag refuses the
    // request.
    const auto feedback = dispatch (tapes (1), "/SetParameter/0/Feedback", { numberArgument ('d', 0.25) });
    ASSERT_EQ (feedback.size(), 1u);
    EXPECT_TRUE (feedback[0].accepted);
    EXPECT_EQ (feedback[0].parameterValue, 0.25f);

    const auto notFinite = dispatch (tapes (1), "/SetParameter/0/Feedback", { numberArgument ('f', std::nan ("")) });
    ASSERT_EQ (notFinite.size(), 1u);
    EXPECT_FALSE (notFinite[0].accepted);
}

TEST (OscDispatch, WildcardRequestsAreMarkedAsSuch)
{
    // The flag is set on each request made from a pattern with wildcards, even when the pattern
    // names a single entry.
    EXPECT_TRUE (dispatch (tapes (2), "/SetParameter/*/Feedback", { numberArgument ('f', 0.5) })[0].addressHasWildcards);
    EXPECT_FALSE (dispatch (tapes (2), "/SetParameter/0/Feedback", { numberArgument ('f', 0.5) })[0].addressHasWildcards);
}

TEST (OscDispatch, GridSuffixTextsGiveMultiplesOfASixteenthUpToEightBars)
{
    // Only exact multiples of 0.0625 from 0.0625 to 8 are returned; 0 means the text is refused,
    // whether it is out of range (0, 9, -1), not on the step (0.3, 0.03), not a finite number, or
    // has trailing text.
    const std::pair<const char*, double> cases[] = {
        { "0.25", 0.25 }, { "1", 1.0 }, { "8", 8.0 }, { "0.0625", 0.0625 }, { "0.3", 0.0 }, { "0", 0.0 }, { "9", 0.0 }, { "abc", 0.0 }, { "", 0.0 }, { "1x", 0.0 }, { "-1", 0.0 }, { "inf", 0.0 }, { "nan", 0.0 }, { "0.03", 0.0 }
    };
    for (const auto& [text, grid] : cases)
        EXPECT_EQ (Dispatch::gridOfSuffix (text), grid) << text;
}

TEST (OscDispatch, AGridReachesTheRequestAndABadOneRefusesIt)
{
    // The grid comes from a final part that starts with "~" and is stored on the request as the
    // number that gridOfSuffix returns.
    const auto timed = dispatch (tapes (1), "/StopRecord/0/~0.25");
    ASSERT_EQ (timed.size(), 1u);
    EXPECT_TRUE (timed[0].accepted);
    EXPECT_EQ (timed[0].grid, 0.25);

    const auto bad = dispatch (tapes (1), "/StopRecord/0/~0.3");
    ASSERT_EQ (bad.size(), 1u);
    EXPECT_FALSE (bad[0].accepted);
}

TEST (OscDispatch, StartAllAndStartTakeTheGridIntoTheirValues)
{
    // For StartAll the grid moves into value1 and request.grid stays 0, so the audio side does not
    // wait a second time.
    const auto startAll = dispatch (tapes (1), "/StartAll/~0.5");
    ASSERT_EQ (startAll.size(), 1u);
    EXPECT_TRUE (startAll[0].accepted);
    EXPECT_EQ (startAll[0].global.value1, 0.5f);
    EXPECT_EQ (startAll[0].grid, 0.0);

    // A grid of 1 is refused for StartAll though 1 is a valid suffix elsewhere, and so is any word
    // argument.
    EXPECT_FALSE (dispatch (tapes (1), "/StartAll/~1")[0].accepted);
    EXPECT_FALSE (dispatch (tapes (1), "/StartAll/~0.5", { word ("setting") })[0].accepted);

    // Start with a nonzero value moves the grid into value2, like StartAll, but with 0 the grid
    // stays in request.grid.
    const auto play = dispatch (tapes (1), "/Start/~2", { numberArgument ('f', 1) });
    ASSERT_EQ (play.size(), 1u);
    EXPECT_EQ (play[0].global.value1, 1.0f);
    EXPECT_EQ (play[0].global.value2, 2.0f);
    EXPECT_EQ (play[0].grid, 0.0);

    const auto stop = dispatch (tapes (1), "/Start/~2", { numberArgument ('f', 0) });
    ASSERT_EQ (stop.size(), 1u);
    EXPECT_EQ (stop[0].grid, 2.0) << "a stop waits for its line on the audio thread";
}

TEST (OscDispatch, NumericRangesBecomeBraceListsOnlyWhenTheyFit)
{
    // Reversed bounds are swapped, and a negated range expands against 0 to count - 1 ([!1-2] with
    // 4 gives {0,3}, [!0-9] gives {}). A count of 0 still expands a plain range fully, and 257
    // numbers still fit while [0-999] and [1234-1] stay unchanged, as do forms without a dash,
    // letters or brackets.
    const std::tuple<const char*, int, const char*> cases[] = {
        { "[0-2]", 4, "{0,1,2}" },
        { "[2-0]", 4, "{0,1,2}" },
        { "[!1-2]", 4, "{0,3}" },
        { "[!0-9]", 4, "{}" },
        { "[10-12]", 0, "{10,11,12}" },
        { "[0-999]", 4, "[0-999]" },
        { "[0-256]", 0, nullptr },
        { "[1234-1]", 4, "[1234-1]" },
        { "[02]", 4, "[02]" },
        { "[a-c]", 4, "[a-c]" },
        { "0-2", 4, "0-2" },
    };
    for (const auto& [part, count, expected] : cases)
    {
        const auto expanded = Dispatch::expandNumericRange (part, count);
        // A null expectation stands for a list too long to write out; it is checked by counting
        // commas instead.
        if (expected != nullptr)
            EXPECT_EQ (expanded, expected) << part;
        else
            EXPECT_EQ (std::count (expanded.begin(), expanded.end(), ','), 256) << part << ": 257 numbers";
    }
}

TEST (OscDispatch, APathologicalPatternIsAnsweredWithoutBlowingUp)
{
    std::string pattern = "/";
    // Keeps the first part shorter than maxPartBytes, so it passes the length check that
    // OverlongPart trips and must actually be matched against every entry.
    for (std::size_t i = 0; i + 2 < Dispatch::maxPartBytes; i += 2)
        pattern += "*a";
    pattern += "/*";
    EXPECT_TRUE (dispatch (tapes (4), pattern).empty());
}

//==============================================================================
OscRequest parameterRequest (const char* pattern, int target, float value, double grid = 0.0)
{
    // An accepted request for one entry and target; a nonzero grid makes it a timed value, which
    // the queue treats differently.
    OscRequest request;
    request.entryIndex = entryIndexOf (pattern);
    request.target = target;
    request.parameterValue = value;
    request.grid = grid;
    request.accepted = true;
    return request;
}

TEST (OscRequestQueue, AFasterValueOfOneParameterReplacesTheWaitingOne)
{
    zarn::OscRequestQueue queue;
    // A later untimed value for the same entry and target replaces the waiting one in place, as
    // 0.4 does for 0.3 here; the timed 0.5 and both group values are queued as new requests.
    queue.push ({ parameterRequest ("/SetParameter/<n>/Feedback", 0, 0.3f) });
    queue.push ({ parameterRequest ("/SetParameter/<n>/Feedback", 1, 0.1f) });
    queue.push ({ parameterRequest ("/SetParameter/<n>/Feedback", 0, 0.4f) });
    queue.push ({ parameterRequest ("/SetParameter/<n>/Feedback", 0, 0.5f, 1.0) });
    queue.push ({ parameterRequest ("/Group/<g>/SetParameter/Mute", 0, 1.0f), parameterRequest ("/Group/<g>/SetParameter/Mute", 0, 0.0f) });

    std::vector<OscRequest> taken;
    queue.takeAll (taken);
    ASSERT_EQ (taken.size(), 5u);
    EXPECT_EQ (taken[0].parameterValue, 0.4f) << "replaced in place, keeping its place";
    EXPECT_EQ (taken[1].target, 1);
    EXPECT_EQ (taken[2].grid, 1.0) << "a timed value is never merged";
    EXPECT_EQ (taken[3].parameterValue, 1.0f) << "group values are never merged";
    EXPECT_EQ (taken[4].parameterValue, 0.0f);
    // takeAll empties the queue as it hands the requests over.
    EXPECT_EQ (queue.size(), 0u);
}

TEST (OscRequestQueue, AFullQueueDropsAndCountsTheNewestRequests)
{
    zarn::OscRequestQueue queue;
    OscRequest clear;
    clear.entryIndex = entryIndexOf ("/Clear/<n>");
    clear.accepted = true;
    // Identical Clear requests are not merged, so the first maxRequests are kept and the last 10
    // are dropped and counted.
    const std::vector<OscRequest> many (zarn::OscRequestQueue::maxRequests + 10, clear);
    queue.push (many);

    EXPECT_EQ (queue.size(), zarn::OscRequestQueue::maxRequests);
    EXPECT_EQ (queue.droppedCount(), 10u);

    // A parameter value that already waits still replaces it when the queue is full.
    std::vector<OscRequest> taken;
    queue.takeAll (taken);
    // Fills the queue to one below its limit, so the next push takes the last free place.
    queue.push (std::vector<OscRequest> (zarn::OscRequestQueue::maxRequests - 1, clear));
    queue.push ({ parameterRequest ("/SetParameter/<n>/Feedback", 0, 0.1f) });
    // Arrives with the queue full but replaces the waiting Feedback value for tape 0, so nothing
    // is dropped and the count stays at 10.
    queue.push ({ parameterRequest ("/SetParameter/<n>/Feedback", 0, 0.2f) });
    // taken still held maxRequests from the first call, yet the size check below is exactly
    // maxRequests, so takeAll replaces the vector's contents rather than appending.
    queue.takeAll (taken);
    ASSERT_EQ (taken.size(), zarn::OscRequestQueue::maxRequests);
    EXPECT_EQ (taken.back().parameterValue, 0.2f);
    EXPECT_EQ (queue.droppedCount(), 10u);
}
} // namespace
