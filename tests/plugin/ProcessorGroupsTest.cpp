/*
 * Checks that removing a group from the processor's model reaches every part that refers to groups
 * by index: OSC feedback group masks, MIDI bindings, a pending MIDI learn, and the routing of the
 * group's tapes. The fixture adds three groups first, so removing group 1 leaves one group below
 * the removed one and one above it. Group indices above the removed one move down by one, and
 * anything that named the removed group is dropped or reset.
 */
#include "plugin/KorvalAudioProcessor.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Action ids are looked up by name once, at static initialisation. Group actions carry a group
// index in Binding::index, and loop.Clear carries a tape index.
const std::int32_t groupClear = zarn::findMidiAction ("group.Clear");
const std::int32_t groupMute = zarn::findMidiAction ("group.Mute");
const std::int32_t loopClear = zarn::findMidiAction ("loop.Clear");

// Builds a binding with only target, index and number set. Every other field keeps the default of
// Binding.
MidiMap::Binding binding (std::int32_t target, std::int32_t index, std::int32_t number)
{
    MidiMap::Binding b;
    b.target = target;
    b.index = index;
    b.number = number;
    return b;
}

class ProcessorGroups : public testing::Test
{
protected:
    ProcessorGroups()
    {
        for (int i = 0; i < 3; ++i)
            processor.getModel().groups.add();
    }

    KorvalAudioProcessor processor;
};

TEST_F (ProcessorGroups, RemovingAGroupRemapsTheOscFeedbackMasks)
{
    auto config = processor.getOscServer().getConfig();
    // The last value in each entry is the group mask. Removing group 1 turns /State's 0b110 into
    // 0b010. /Mute is left with no group and nothing else set, so its entry goes. /Reverse keeps
    // its entry with mask 0 because its middle value still names a tape. /Tempo's first value is
    // true, so it stays.
    config.feedback["/State"] = { false, 0, 0b110 };     // groups 1 and 2
    config.feedback["/Mute"] = { false, 0, 0b010 };      // group 1 alone: nothing left to follow
    config.feedback["/Reverse"] = { false, 0b1, 0b010 }; // follows a tape too: kept
    config.feedback["/Tempo"] = { true, 0, 0 };
    processor.getOscServer().applyConfig (config);

    processor.getModel().groups.remove (1);

    const auto& feedback = processor.getOscServer().getConfig().feedback;
    ASSERT_EQ (feedback.count ("/State"), 1u);
    EXPECT_EQ (feedback.at ("/State").groupMask, 0b010u) << "the former group 2 is group 1 now";
    EXPECT_EQ (feedback.count ("/Mute"), 0u);
    ASSERT_EQ (feedback.count ("/Reverse"), 1u);
    EXPECT_EQ (feedback.at ("/Reverse").groupMask, 0u);
    EXPECT_EQ (feedback.count ("/Tempo"), 1u);
}

struct MaskCase
{
    std::uint32_t mask;
    int removed;
    std::uint32_t expected;
};

// Bits below the removed index stay, the removed bit goes, and higher bits shift down by one. For
// 0b1011 without 1, bits 0, 1 and 3 become bits 0 and 2, giving 0b101. An index outside 0 to 31
// leaves the mask unchanged.
TEST (OscGroupMask, TheRemovedBitGoesAndHigherBitsMoveDown)
{
    const MaskCase cases[] = {
        { 0b1011, 1, 0b101 },
        { 0b1011, 0, 0b101 },
        { 0x80000001u, 31, 0x1u },
        { 0xFFFFFFFFu, 0, 0x7FFFFFFFu },
        { 0b1011, 32, 0b1011 }, // groups past 31 have no bit
        { 0b1011, -1, 0b1011 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OscServer::groupMaskWithout (c.mask, c.removed), c.expected) << c.mask << " without " << c.removed;
}

// Group 1's Clear binding is removed, group 2's Mute becomes group 1, and group 0 keeps its index.
// The tape action and the binding with target -1 keep index 2. The whole removal raises the
// revision by exactly one.
TEST_F (ProcessorGroups, RemovingAGroupRenumbersMidiBindings)
{
    auto& midi = processor.getMidiMap();
    midi.replaceBindings ({ binding (groupClear, 1, 10), binding (groupMute, 2, 11), binding (groupClear, 0, 12),
                            binding (loopClear, 2, 13), binding (-1, 2, 14) });
    const auto changesBefore = midi.getRevision();

    processor.getModel().groups.remove (1);

    const auto& bindings = midi.getBindings();
    ASSERT_EQ (bindings.size(), 4u) << "group 1's binding goes";
    EXPECT_EQ (bindings[0].binding.number, 11);
    EXPECT_EQ (bindings[0].binding.index, 1) << "group 2's binding follows it down";
    EXPECT_EQ (bindings[1].binding.number, 12);
    EXPECT_EQ (bindings[1].binding.index, 0);
    EXPECT_EQ (bindings[2].binding.index, 2) << "a tape action keeps its tape";
    EXPECT_EQ (bindings[3].binding.index, 2) << "a binding without a target is left alone";
    EXPECT_EQ (midi.getRevision(), changesBefore + 1);
}

struct LearnCase
{
    std::int32_t target;
    std::int32_t slot;
    bool cancelled;
};

class PendingLearn : public ProcessorGroups, public testing::WithParamInterface<LearnCase>
{
};

// A learn aimed at group 1 or group 2 is cancelled, and then target, index and isLearning all
// reset. A learn aimed at group 0 or at a tape action stays as set.
TEST_P (PendingLearn, IsCancelledWhenItsGroupIsAtOrAboveTheRemovedOne)
{
    auto& midi = processor.getMidiMap();
    midi.setLearnTarget (GetParam().target, GetParam().slot);

    processor.getModel().groups.remove (1);

    EXPECT_EQ (midi.getLearnTarget(), GetParam().cancelled ? -1 : GetParam().target);
    EXPECT_EQ (midi.getLearnIndex(), GetParam().cancelled ? -1 : GetParam().slot);
    EXPECT_EQ (midi.isLearning(), ! GetParam().cancelled) << "an unbound selection learns until it is cleared";
}

// Names look like target<id>_slot<n>, with _cancelled added for the cases expected to be
// cancelled.
INSTANTIATE_TEST_SUITE_P (Learns, PendingLearn,
                          testing::Values (LearnCase { groupClear, 2, true }, LearnCase { groupMute, 1, true },
                                           LearnCase { groupClear, 0, false }, LearnCase { loopClear, 2, false }),
                          [] (const auto& testCase)
                          { return "target" + std::to_string (testCase.param.target) + "_slot" + zarn::test::numberName (testCase.param.slot) + (testCase.param.cancelled ? "_cancelled" : ""); });

// Mask 0b0100 puts only tape 2 in group 0. The group's -20 dB threshold reaches the tape as linear
// gain 0.1, since 10^(-20/20) = 0.1. Tape 0 is outside the group, so it keeps bus 0. Removing the
// group puts tape 2 back on bus 0 with an ownThreshold of -1.
TEST_F (ProcessorGroups, AChangedGroupRoutesItsTapesAtOnce)
{
    auto& groups = processor.getModel().groups;
    groups.setTapes (0, 0b0100);
    groups.setBus (0, 6);
    groups.setThreshold (0, -20.0f);

    EXPECT_EQ (processor.getTapes()[2].controls.bus.load(), 6);
    EXPECT_NEAR (processor.getTapes()[2].controls.ownThreshold.load(), 0.1f, 1.0e-6f);
    EXPECT_EQ (processor.getTapes()[0].controls.bus.load(), 0);

    groups.remove (0);
    EXPECT_EQ (processor.getTapes()[2].controls.bus.load(), 0) << "back to its own bus";
    EXPECT_EQ (processor.getTapes()[2].controls.ownThreshold.load(), -1.0f);
}
} // namespace
