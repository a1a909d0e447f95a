/*
 * Tests for tape groups: how they are added, renamed, recoloured, filled with tapes and removed,
 * and how group and tape settings combine into each tape's bus and threshold. TapeGroups keeps an
 * ordered list of groups, a change counter and two callbacks. Every accepted edit raises the
 * counter before onChanged runs, and every refused edit leaves it alone. LooperModel holds the
 * groups beside the per-tape settings. GroupSettings reads both to fill the tape controls, to pick
 * a group's threshold and to decide whether a group is silent.
 */
#include "control/TapeGroups.h"
#include "control/GroupSettings.h"
#include "control/LooperModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Counts the two callbacks, and the change counter as each callback saw it. */
struct CallbackLog
{
    // Installing the callbacks takes over any that were set on the groups before, so a test builds
    // the log only once the setup it does not want logged is done.
    explicit CallbackLog (TapeGroups& g) : groups (g)
    {
        // Reads the counter inside the callback, so the log shows whether it was raised before or
        // after onChanged fired.
        groups.onChanged = [this]
        { changeCountsSeen.push_back (groups.changeCount); };
        groups.onRemoved = [this] (int index)
        { removed.push_back (index); };
    }

    TapeGroups& groups;
    std::vector<int> changeCountsSeen;
    std::vector<int> removed;
};

// New groups take the lowest free name number and the lowest colour not used by another group, not
// the next number in the list.
TEST (TapeGroups, NewGroupsFillTheGapsInNamesAndColours)
{
    TapeGroups groups;
    CallbackLog log (groups);

    ASSERT_EQ (groups.add(), 0);
    ASSERT_EQ (groups.add(), 1);
    ASSERT_EQ (groups.add(), 2);
    EXPECT_EQ (groups.groups[1].name, "Tape group 2");
    EXPECT_EQ (groups.groups[2].colour, 2);
    EXPECT_TRUE (groups.groups[2].mergeRepeat);
    EXPECT_EQ (groups.groups[2].thresholdDb, -60.0f);
    EXPECT_EQ (log.changeCountsSeen, (std::vector<int> { 1, 2, 3 })) << "counted before the callback";

    // Names 1 and 3, colours 1 then 0 in list order: the new group is number 2 with colour 2.
    groups.remove (1);
    // Moving group 0 to colour 5 first frees colour 0 for group 1, since a colour already held by
    // another group is refused; then group 0 takes colour 1.
    groups.setColour (0, 5);
    groups.setColour (1, 0);
    groups.setColour (0, 1);
    ASSERT_EQ (groups.add(), 2);
    EXPECT_EQ (groups.groups[2].name, "Tape group 2");
    EXPECT_EQ (groups.groups[2].colour, 2);
}

TEST (TapeGroups, TheThirteenthGroupIsRefusedAndColoursStayUnique)
{
    TapeGroups groups;
    for (int i = 0; i < TapeGroups::maxGroups; ++i)
        ASSERT_EQ (groups.add(), i);

    const auto countBefore = groups.changeCount;
    EXPECT_EQ (groups.add(), std::nullopt);
    EXPECT_EQ (groups.groups.size(), 12u);
    EXPECT_EQ (groups.changeCount, countBefore) << "a refused edit changes nothing";

    std::vector<int> colours;
    for (const auto& g : groups.groups)
        colours.push_back (g.colour);
    std::sort (colours.begin(), colours.end());
    EXPECT_EQ (std::unique (colours.begin(), colours.end()), colours.end());

    groups.setColour (0, 11); // group 11 has it
    groups.setColour (0, 12); // outside the palette
    groups.setColour (0, -1);
    EXPECT_EQ (groups.groups[0].colour, 0);
    EXPECT_EQ (groups.changeCount, countBefore);
}

// One rename attempt: the target index, the raw text, whether rename should return true, and the
// name expected afterwards when the index exists.
struct RenameCase
{
    int index;
    const char* name;
    bool accepted;
    const char* nameAfter;
};

TEST (TapeGroups, RenamesAreTrimmedAndNeverDuplicate)
{
    TapeGroups groups;
    groups.add();
    groups.add();

    // The steps run in order on the same two groups, so each row depends on the names the rows
    // above it left behind.
    const RenameCase steps[] = {
        { 0, "  Drums \t", true, "Drums" },
        { 1, "Drums", false, "Tape group 2" },
        { 1, " Drums ", false, "Tape group 2" },
        { 1, "   ", false, "Tape group 2" },
        { 1, "drums", true, "drums" }, // names compare exactly
        { 0, "Drums", true, "Drums" }, // its own name: accepted, no change
        { 2, "Bass", false, "" },
        { -1, "Bass", false, "" },
    };

    for (const auto& step : steps)
    {
        const auto countBefore = groups.changeCount;
        const auto before = groups.contains (step.index) ? groups.groups[(std::size_t) step.index].name : juce::String();
        EXPECT_EQ (groups.rename (step.index, step.name), step.accepted) << "\"" << step.name << "\"";
        if (groups.contains (step.index))
        {
            EXPECT_EQ (groups.groups[(std::size_t) step.index].name, step.nameAfter);
        }
        // The counter must rise by exactly one only when the rename is accepted and the name
        // really differs; renaming group 0 to its own name is accepted but counts nothing.
        const bool changed = before != juce::String (step.nameAfter) && step.accepted;
        EXPECT_EQ (groups.changeCount, countBefore + (changed ? 1 : 0)) << "\"" << step.name << "\"";
    }
}

TEST (TapeGroups, MembersAreTakenFromOtherGroups)
{
    TapeGroups groups;
    groups.add();
    groups.add();
    // Masks are bit per tape, bit 0 being tape 0; 0b0011 puts tapes 0 and 1 in group 0.
    groups.setTapes (0, 0b0011);
    // Tape 0 moves into group 1, so group 0 is left with 0b0010: a tape belongs to at most one
    // group.
    groups.setTapes (1, 0b0101);

    EXPECT_EQ (groups.groups[0].tapes, 0b0010u);
    EXPECT_EQ (groups.groups[1].tapes, 0b0101u);
    // groupOf finds the group that holds a tape and returns null for a tape in no group, here tape
    // 3.
    EXPECT_EQ (groups.groupOf (0), &groups.groups[1]);
    EXPECT_EQ (groups.groupOf (3), nullptr);

    const auto countBefore = groups.changeCount;
    groups.setTapes (1, 0b0101);
    EXPECT_EQ (groups.changeCount, countBefore + 1) << "always counted as a change";
}

TEST (TapeGroups, ThresholdsAndTheirOverride)
{
    TapeGroups groups;
    groups.add();

    // The third argument is the global threshold, which the group copies when its override
    // switches on.
    groups.setThresholdOverride (0, true, -24.0f);
    EXPECT_TRUE (groups.groups[0].thresholdOverride);
    EXPECT_EQ (groups.groups[0].thresholdDb, -24.0f) << "switching it on takes the global threshold";

    groups.setThreshold (0, -30.0f);
    const auto countBefore = groups.changeCount;
    groups.setThreshold (0, -30.0f);
    EXPECT_EQ (groups.changeCount, countBefore) << "the same value again changes nothing";

    // Switching the override off takes a global value too, but the test only checks the flag.
    groups.setThresholdOverride (0, false, -10.0f);
    EXPECT_FALSE (groups.groups[0].thresholdOverride);
    groups.setThreshold (0, -12.0f);
    EXPECT_TRUE (groups.groups[0].thresholdOverride) << "setting a threshold switches the override on";
}

TEST (TapeGroups, RemovalShiftsTheRestAndTellsBothCallbacks)
{
    TapeGroups groups;
    for (int i = 0; i < 3; ++i)
        groups.add();
    CallbackLog log (groups);

    // Index 3 is one past the end of three groups, and -1 is before the start; both must be
    // ignored.
    groups.remove (3);
    groups.remove (-1);
    EXPECT_TRUE (log.removed.empty() && log.changeCountsSeen.empty()) << "an index past the end calls nothing";

    // Groups after the removed one move down by one, so the former third group is now at index 1.
    groups.remove (1);
    ASSERT_EQ (groups.groups.size(), 2u);
    EXPECT_EQ (groups.groups[1].name, "Tape group 3");
    EXPECT_EQ (log.removed, (std::vector<int> { 1 }));
    EXPECT_EQ (log.changeCountsSeen.size(), 1u);
    EXPECT_EQ (groups.add(), 2);
    EXPECT_EQ (groups.groups[2].name, "Tape group 2") << "the removed name is free again";
}

//==============================================================================
struct RoutingCase
{
    // One routing setup: tape 0's membership and settings in two groups, its own threshold
    // override, threshold and bus, and the bus and linear threshold expected on its controls.
    const char* name;
    std::uint32_t firstGroupTapes;
    int firstGroupBus;
    bool firstGroupOverride;
    float firstGroupDb;
    std::uint32_t secondGroupTapes;
    int secondGroupBus;
    bool tapeOverride;
    float tapeDb;
    int tapeBus;
    int expectedBus;
    float expectedThreshold;
};

class EffectiveRouting : public testing::TestWithParam<RoutingCase>
{
};

// Each case checks that the first group holding tape 0 decides its bus, that the tape's own
// override beats the group's threshold, and that bus numbers end up between 0 and 8.
TEST_P (EffectiveRouting, ComesFromTheFirstGroupOrTheTapesOwnSettings)
{
    const auto& c = GetParam();
    LooperModel model;
    TapeArray tapes;
    model.groups.add();
    model.groups.add();
    // Fields are written directly, not through the setters, so overlapping masks can be set up to
    // reach the two-group case.
    model.groups.groups[0].tapes = c.firstGroupTapes;
    model.groups.groups[0].bus = c.firstGroupBus;
    model.groups.groups[0].thresholdOverride = c.firstGroupOverride;
    model.groups.groups[0].thresholdDb = c.firstGroupDb;
    model.groups.groups[1].tapes = c.secondGroupTapes;
    model.groups.groups[1].bus = c.secondGroupBus;
    model.tapeSettings[0].thresholdOverride = c.tapeOverride;
    model.tapeSettings[0].thresholdDb = c.tapeDb;
    model.tapeSettings[0].bus = c.tapeBus;
    model.tapeSettings[0].actionOverride = true; // plays no part in routing

    // Fills each tape's controls from the model; the expected thresholds are linear gains from
    // decibels, for example -20 dB gives 0.1 and -40 dB gives 0.01, while -60 dB gives 0.
    GroupSettings::applyGroupSettingsToTapes (model, tapes);

    EXPECT_EQ (tapes[0].controls.bus.load(), c.expectedBus) << c.name;
    // Where no override applies the cases expect -1 rather than a gain.
    EXPECT_NEAR (tapes[0].controls.ownThreshold.load(), c.expectedThreshold, 1.0e-6f) << c.name;
}

// Test names are the case names with only lower-case letters and digits left, since a
// parameterised test name may not hold spaces or punctuation.
INSTANTIATE_TEST_SUITE_P (
    Tapes, EffectiveRouting,
    testing::Values (
        RoutingCase { "no group", 0, 0, false, 0.0f, 0, 0, false, -60.0f, 3, 3, -1.0f },
        RoutingCase { "no group, own threshold", 0, 0, false, 0.0f, 0, 0, true, -20.0f, 3, 3, 0.1f },
        RoutingCase { "in two groups: the first one's bus", 1, 2, false, 0.0f, 1, 5, false, -60.0f, 3, 2, -1.0f },
        RoutingCase { "own threshold beats the group's", 1, 2, true, -40.0f, 0, 0, true, -20.0f, 3, 2, 0.1f },
        RoutingCase { "the group's threshold", 1, 2, true, -40.0f, 0, 0, false, -20.0f, 3, 2, 0.01f },
        RoutingCase { "-60 dB is no threshold at all", 1, 2, true, -60.0f, 0, 0, false, 0.0f, 0, 2, 0.0f },
        RoutingCase { "a group bus of 12 gives 8", 1, 12, false, 0.0f, 0, 0, false, 0.0f, 0, 8, -1.0f },
        RoutingCase { "a negative own bus gives 0", 0, 0, false, 0.0f, 0, 0, false, 0.0f, -4, 0, -1.0f }),
    [] (const auto& testCase)
    { return juce::String (testCase.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789").toStdString(); });

TEST (GroupSettings, GroupThresholdAndSilence)
{
    LooperModel model;
    TapeArray tapes;
    model.groups.add();
    model.groups.add();
    // setThreshold also switches the override on, which is why group 1's -30 wins below while
    // group 0 gets the global -45.
    model.groups.setThreshold (1, -30.0f);

    EXPECT_EQ (GroupSettings::groupThresholdDb (model.groups, 0, -45.0f), -45.0f);
    EXPECT_EQ (GroupSettings::groupThresholdDb (model.groups, 1, -45.0f), -30.0f);
    // An index with no group falls back to the global threshold.
    EXPECT_EQ (GroupSettings::groupThresholdDb (model.groups, 5, -45.0f), -45.0f);

    EXPECT_FALSE (GroupSettings::isGroupSilent (model.groups, tapes, 0)) << "no members";
    EXPECT_FALSE (GroupSettings::isGroupSilent (model.groups, tapes, 9)) << "no such group";

    // 0b0110 makes tapes 1 and 2 the members; no tape is present yet, so the group counts as
    // silent.
    model.groups.setTapes (0, 0b0110);
    EXPECT_TRUE (GroupSettings::isGroupSilent (model.groups, tapes, 0)) << "no member present";
    tapes[1].controls.present.store (true);
    EXPECT_FALSE (GroupSettings::isGroupSilent (model.groups, tapes, 0));
    tapes[1].controls.mute.store (true);
    // Tape 2 is absent and so plays no part: the only present member, tape 1, is muted, which
    // makes the group silent.
    EXPECT_TRUE (GroupSettings::isGroupSilent (model.groups, tapes, 0)) << "every present member muted";
}

TEST (TapeNames, DefaultNamesCarryTheTapesNumber)
{
    LooperModel model;
    model.userTapeNames[1] = "Bass";
    // A tape with no user name shows its number counted from one, so index 2 reads "Tape 3".
    EXPECT_EQ (model.tapeDisplayName (2), "Tape 3");
    EXPECT_EQ (model.tapeDisplayName (1), "Bass");
    // Indices outside the tapes give an empty name.
    EXPECT_EQ (model.tapeDisplayName (4), "");
    EXPECT_EQ (model.tapeDisplayName (-1), "");
}
} // namespace
