/*
 * Tests MidiMap, which turns controller and note messages into the processor's actions through a
 * list of bindings. Messages wait in a fixed-size queue, pushed directly or by processBlock, until
 * a tick takes them. A tick first installs any list handed over by replaceBindings and then
 * matches each message against the bindings in list order. The fixture records what the action
 * router's three listeners receive as log lines such as "loop 3 tape 0", so tests compare plain
 * strings. The cases cover triggers, switches, play/stop, continuous and stepped parameters,
 * learning, editing the list, descriptions, sorting, number formatting and a flooded queue.
 */
#include "remote/MidiMap.h"

#include "clock/CaptureLengths.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace juce::detail
{
// The framework's own step of its message loop (what runDispatchLoop runs).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using Type = MidiMap::MessageType;

/** An action's index; -1, which every binding refuses, for an unknown id. */
int action (const char* id)
{
    // Unknown ids give -1, and setBinding refuses such a target without touching the list or its
    // revision.
    return zarn::findMidiAction (id);
}

/** A value as the log shows it: "1", "-1", "0.5". */
std::string text (float value)
{
    // Whole values print without decimals, so 0.0f logs as "0" and -1.0f as "-1"; this is what the
    // expected log lines rely on.
    return juce::exactlyEqual (value, std::round (value)) ? std::to_string ((int) value) : std::to_string (value);
}

// The fields are set in argument order; the target comes from the id, so a misspelt id silently
// yields a binding with target -1.
MidiMap::Binding makeBinding (const char* id, int index, Type type, int channel, int number, float low, float high)
{
    MidiMap::Binding b;
    b.target = action (id);
    b.index = index;
    b.type = type;
    b.channel = channel;
    b.number = number;
    b.low = low;
    b.high = high;
    return b;
}

// The leading 0 marks a controller message, as note below uses 1 for a note; the casts keep only
// the low 8 bits of each number.
MidiMap::Event cc (int channel, int number, int value)
{
    return { 0, (std::uint8_t) channel, (std::uint8_t) number, (std::uint8_t) value };
}

MidiMap::Event note (int channel, int number, int velocity)
{
    return { 1, (std::uint8_t) channel, (std::uint8_t) number, (std::uint8_t) velocity };
}

/** A processor that is never prepared unless a test prepares it, with tapes 0..3 in the first
    row of the grid, all present and holding loops. No worker runs here to ask the map for ticks:
    the tests call its tick themselves. What the map hands the command layer is written to a log by the
    router's three listeners. */
class MidiMapTest : public testing::Test
{
protected:
    // Each tape t is placed at column t of row 0, marked present and put in the loop state, so a
    // binding's index is also its tape number. presentMask 0xf sets the bits for tapes 0 to 3.
    MidiMapTest()
    {
        auto& model = processor.getModel();
        for (int t = 0; t < numTapes; ++t)
        {
            model.grid.cell (0, t) = t;
            auto& tape = processor.getTapes()[(std::size_t) t];
            tape.controls.present.store (true);
            tape.audio.state.store (TapeState::loop);
        }
        model.presentMask.store (0xf);
        // Group 0 is what the group bindings below address; later tests put tapes into it or
        // rename it.
        model.groups.add(); // group 0, holding no tape

        auto& router = processor.getActionRouter();
        // Each listener reduces its command to one line: "loop <type> tape <tape>", "global <kind>
        // <value1>" or "group <op> group <index> <value>". The CommandResult is ignored, so a
        // refused command is only visible by its absence.
        router.onLoopAction = [this] (const LoopCommand& c, CommandResult)
        { log.push_back ("loop " + std::to_string ((int) c.type) + " tape " + std::to_string (c.tapeNumber)); };
        router.onGlobalAction = [this] (const GlobalCommand& c, CommandResult)
        { log.push_back ("global " + std::to_string ((int) c.kind) + " " + text (c.value1)); };
        router.onGroupAction = [this] (const GroupCommand& c, CommandResult)
        {
            log.push_back ("group " + std::to_string ((int) c.op) + " group " + std::to_string (c.groupIndex) + " " + text (c.value));
        };
    }

    MidiMap& map() { return processor.getMidiMap(); }

    /** Queues the events as the audio callback would and lets one tick take them. */
    void tickWith (std::initializer_list<MidiMap::Event> events)
    {
        for (const auto& e : events)
            map().push (e);
        map().tick();
    }

    juce::RangedAudioParameter& tapeParameter (int tapeIndex, const char* name)
    {
        return *processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tapeIndex, name));
    }

    juce::RangedAudioParameter& globalParameter (const char* name)
    {
        return *processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
    }

    // Converts the stored 0..1 value back into the parameter's own range, so expectations can use
    // plain numbers.
    static float plain (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }

    /** The log since the last call. */
    std::vector<std::string> takeLog() { return std::exchange (log, {}); }

    KorvalAudioProcessor processor;
    std::vector<std::string> log;
};

//==============================================================================
/** A trigger bound to one message, fed one message per tick. */
struct TriggerCase
{
    const char* name;
    MidiMap::Binding binding;
    std::vector<MidiMap::Event> events;
    // One expected line per event, compared against the first line that event produced.
    std::vector<std::string> expected; // what each event led to; "" for nothing
};

void PrintTo (const TriggerCase& c, std::ostream* os)
{
    *os << c.name;
}

class Triggers : public MidiMapTest, public testing::WithParamInterface<TriggerCase>
{
};

// Each event gets its own tick so its effect can be checked alone. A second line from a single
// event would fail the size check.
TEST_P (Triggers, FireOncePerPressAsTheRangeSays)
{
    const auto& c = GetParam();
    map().setBinding (c.binding);
    ASSERT_EQ (c.events.size(), c.expected.size());

    for (std::size_t i = 0; i < c.events.size(); ++i)
    {
        tickWith ({ c.events[i] });
        const auto fired = takeLog();
        EXPECT_EQ (fired.empty() ? std::string() : fired.front(), c.expected[i]) << "event " << i;
        EXPECT_LE (fired.size(), 1u) << "event " << i;
    }
}

// loop.Clear's tape command is 3 (fixed in the action table test), sent to tape 0.
const std::string clearTape0 = "loop 3 tape 0";

// ControllerEntersTheRange is traced in its own comment. UpperHalfOnly fires at 100, stays at 127,
// leaves at 63, fires at 64 and leaves at 63. With the backward range 127..64, 10 is outside and
// 70 fires. A note fires on each hit in range, even without a release between (100 then 1), and
// velocity 0 never fires. Index 2 is grid place 2, which holds tape 2, and loop.Strip is command
// 10. Place 7 has no tape, so the action is refused and nothing is logged. ResetPhase logs kind 6,
// and group Clear logs op 0 on group 0.
INSTANTIATE_TEST_SUITE_P (
    MidiMap, Triggers,
    testing::Values (
        // Values 0, 64, 65, 0, 10: entering the range at 64 fires, 65 stays in it, 0 leaves it, 10 enters again.
        TriggerCase { "ControllerEntersTheRange", makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 1, 127), { cc (1, 7, 0), cc (1, 7, 64), cc (1, 7, 65), cc (1, 7, 0), cc (1, 7, 10) }, { "", clearTape0, "", "", clearTape0 } },
        TriggerCase { "FirstControllerMessageInRangeFires", makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 1, 127), { cc (1, 7, 90) }, { clearTape0 } },
        TriggerCase { "UpperHalfOnly", makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 64, 127), { cc (1, 7, 100), cc (1, 7, 127), cc (1, 7, 63), cc (1, 7, 64), cc (1, 7, 63) }, { clearTape0, "", "", clearTape0, "" } },
        TriggerCase { "ABackwardRangeIsTheSameRange", makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 127, 64), { cc (1, 7, 10), cc (1, 7, 70) }, { "", clearTape0 } },
        TriggerCase { "NoteFiresOnEveryHitNeverOnRelease", makeBinding ("loop.Clear", 0, Type::note, 1, 36, 1, 127), { note (1, 36, 100), note (1, 36, 0), note (1, 36, 100), note (1, 36, 1) }, { clearTape0, "", clearTape0, clearTape0 } },
        TriggerCase { "OtherChannelsAndNumbersAreNotHeard", makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 1, 127), { cc (2, 7, 64), cc (1, 8, 64), note (1, 7, 64) }, { "", "", "" } },
        TriggerCase { "TapeNumberIsThePlaceOnTheGrid", makeBinding ("loop.Strip", 2, Type::note, 3, 40, 1, 127), { note (3, 40, 127) }, { "loop 10 tape 2" } },
        TriggerCase { "RefusedActionIsNotEchoed", makeBinding ("loop.Clear", 7, Type::note, 1, 36, 1, 127), { note (1, 36, 100) }, { "" } },
        TriggerCase { "GlobalCommand", makeBinding ("global.ResetPhase", -1, Type::note, 10, 1, 1, 127), { note (10, 1, 64) }, { "global 6 0" } },
        TriggerCase { "GroupClear", makeBinding ("group.Clear", 0, Type::controller, 16, 127, 1, 127), { cc (16, 127, 127) }, { "group 0 group 0 0" } }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

// The transport is set playing with the host playing. The start-all action logs -1 as its value,
// and the transport then holds the settings grid as its start-all grid.
TEST_F (MidiMapTest, StartAllAsksForTheSettingsGrid)
{
    auto& transport = processor.getTransport();
    transport.state.hostPlaying.store (true);
    transport.state.playing.store (true);
    map().setBinding (makeBinding ("global.StartAll", -1, Type::note, 1, 60, 1, 127));

    tickWith ({ note (1, 60, 100) });

    EXPECT_EQ (takeLog(), std::vector<std::string> { "global 5 -1" });
    EXPECT_DOUBLE_EQ (transport.state.startAllGridBeats.load(), transport.settingGridBeats());
}

// Three bindings share cc 5 on channel 1; one message must reach all three, in the order they were
// set.
TEST_F (MidiMapTest, BindingsOnTheSameMessageAllActInListOrder)
{
    map().setBinding (makeBinding ("global.ResetPhase", -1, Type::controller, 1, 5, 1, 127));
    map().setBinding (makeBinding ("loop.Clear", 1, Type::controller, 1, 5, 1, 127));
    map().setBinding (makeBinding ("loop.Clear", 3, Type::controller, 1, 5, 1, 127));

    tickWith ({ cc (1, 5, 127) });

    EXPECT_EQ (takeLog(), (std::vector<std::string> { "global 6 0", "loop 3 tape 1", "loop 3 tape 3" }));
}

//==============================================================================
/** A switch bound to one message; after each event the parameter reads as given. */
struct ToggleCase
{
    const char* name;
    MidiMap::Binding binding;
    // Exactly one of the two names is set: a tape parameter name, always on tape 0, or the global
    // parameter's name.
    const char* tapeParameter; // on tape 0; nullptr: globalParameter
    const char* globalParameter;
    std::vector<MidiMap::Event> events;
    std::vector<float> expected;
};

void PrintTo (const ToggleCase& c, std::ostream* os)
{
    *os << c.name;
}

class Toggles : public MidiMapTest, public testing::WithParamInterface<ToggleCase>
{
};

// The case must be a switch, or the expected 0/1 values would mean nothing. The parameter's plain
// value is checked after each event's own tick.
TEST_P (Toggles, FollowEachMessage)
{
    const auto& c = GetParam();
    ASSERT_TRUE (map().isToggleAction (c.binding.target));
    map().setBinding (c.binding);
    auto& parameter = c.tapeParameter != nullptr ? tapeParameter (0, c.tapeParameter) : globalParameter (c.globalParameter);
    ASSERT_EQ (c.events.size(), c.expected.size());

    for (std::size_t i = 0; i < c.events.size(); ++i)
    {
        tickWith ({ c.events[i] });
        EXPECT_EQ (plain (parameter), c.expected[i]) << "event " << i;
    }
}

// With range 0..1 a note-on sets the switch and a release (velocity 0) clears it, while any
// velocity above 0, even 1, sets it. The range 1..0 inverts this. For a controller, 64 and above
// is on and 63 and below is off. Two 127s leave reverse at 1, so a switch is set to a state rather
// than flipped. The global switch is named by its parameter id "freeRunWhenStopped".
INSTANTIATE_TEST_SUITE_P (
    MidiMap, Toggles,
    testing::Values (
        ToggleCase { "MuteOnANote", makeBinding ("loop.Mute", 0, Type::note, 2, 36, 0, 1), "mute", nullptr, { note (2, 36, 100), note (2, 36, 0), note (2, 36, 1) }, { 1.0f, 0.0f, 1.0f } },
        ToggleCase { "MuteOnANoteTheOtherWayRound", makeBinding ("loop.Mute", 0, Type::note, 2, 36, 1, 0), "mute", nullptr, { note (2, 36, 100), note (2, 36, 0) }, { 0.0f, 1.0f } },
        ToggleCase { "ControllerIsOnFromTheMiddle", makeBinding ("loop.Mute", 0, Type::controller, 1, 20, 0, 1), "mute", nullptr, { cc (1, 20, 64), cc (1, 20, 63), cc (1, 20, 127), cc (1, 20, 0) }, { 1.0f, 0.0f, 1.0f, 0.0f } },
        ToggleCase { "ReverseIsDrivenAsASwitch", makeBinding ("loop.Reverse", 0, Type::controller, 1, 21, 0, 1), "reverse", nullptr, { cc (1, 21, 127), cc (1, 21, 127), cc (1, 21, 0) }, { 1.0f, 1.0f, 0.0f } },
        ToggleCase { "GlobalSwitch", makeBinding ("global.Free_Run_When_Stopped", -1, Type::note, 1, 50, 0, 1), nullptr, "freeRunWhenStopped", { note (1, 50, 10), note (1, 50, 0) }, { 1.0f, 0.0f } }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

// Tapes 1 and 2 (bits 1 and 2) are put into group 0. The mute note logs op 2 with value 1, reverse
// logs op 3 with 1, and the mute release logs op 2 with 0. Only the group's tapes get their
// reverse parameter set.
TEST_F (MidiMapTest, GroupSwitchesSetTheGroupsMuteAndReverse)
{
    processor.getModel().groups.setTapes (0, 0b0110);
    map().setBinding (makeBinding ("group.Mute", 0, Type::note, 1, 70, 0, 1));
    map().setBinding (makeBinding ("group.Reverse", 0, Type::note, 1, 71, 0, 1));

    tickWith ({ note (1, 70, 90), note (1, 71, 90), note (1, 70, 0) });

    EXPECT_EQ (takeLog(), (std::vector<std::string> { "group 2 group 0 1", "group 3 group 0 1", "group 2 group 0 0" }));
    EXPECT_EQ (plain (tapeParameter (1, "reverse")), 1.0f);
    EXPECT_EQ (plain (tapeParameter (2, "reverse")), 1.0f);
    EXPECT_EQ (plain (tapeParameter (0, "reverse")), 0.0f) << "not in the group";
}

//==============================================================================
struct PlayStopCase
{
    const char* name;
    bool playingBefore;
    MidiMap::Event event;
    bool commandExpected;
    bool playingAfter;
};

void PrintTo (const PlayStopCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayStop : public MidiMapTest, public testing::WithParamInterface<PlayStopCase>
{
};

// The binding's range is 0..1, so a note-on asks for play and a release asks for stop. A command
// is sent only when it would change the transport: "global 7 1" to start, "global 7 0" to stop.
TEST_P (PlayStop, StartsOnlyWhenStoppedAndStopsOnlyWhenPlaying)
{
    const auto& c = GetParam();
    auto& state = processor.getTransport().state;
    state.hostPlaying.store (true); // so that a start is accepted at once
    state.playing.store (c.playingBefore);
    map().setBinding (makeBinding ("global.PlayStop", -1, Type::note, 1, 48, 0, 1));

    tickWith ({ c.event });

    const auto commands = takeLog();
    EXPECT_EQ (commands.size(), c.commandExpected ? 1u : 0u);
    if (c.commandExpected)
    {
        EXPECT_EQ (commands.front(), c.playingAfter ? "global 7 1" : "global 7 0");
    }
    EXPECT_EQ (state.playing.load(), c.playingAfter);
}

// Each case names the transport state before the message and which message arrives; the two
// "DoesNothing" cases expect no log line and an unchanged transport.
INSTANTIATE_TEST_SUITE_P (MidiMap, PlayStop,
                          testing::Values (PlayStopCase { "OnWhileStoppedStarts", false, note (1, 48, 100), true, true },
                                           PlayStopCase { "OnWhilePlayingDoesNothing", true, note (1, 48, 100), false, true },
                                           PlayStopCase { "OffWhilePlayingStops", true, note (1, 48, 0), true, false },
                                           PlayStopCase { "OffWhileStoppedDoesNothing", false, note (1, 48, 0), false, false }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

//==============================================================================
/** Counts the writes to one parameter. */
struct WriteCounter final : juce::AudioProcessorParameter::Listener
{
    // Counts every value change notification the parameter sends, whatever its source.
    void parameterValueChanged (int, float) override { ++writes; }
    void parameterGestureChanged (int, bool) override {}
    int writes = 0;
};

// Three values arrive in one tick and only the last, 30, is written, once. Worked: 0.2 + 0.6 × 30
// / 127 = 0.2 + 0.1417 ≈ 0.3417. A tick with nothing queued writes nothing. The value 127 maps to
// the top of the range, 0.8.
TEST_F (MidiMapTest, AContinuousControlWritesItsLastValueOncePerTick)
{
    auto& feedback = tapeParameter (0, "feedback");
    WriteCounter counter;
    feedback.addListener (&counter);
    map().setBinding (makeBinding ("loop.Feedback", 0, Type::controller, 1, 1, 0.2f, 0.8f));

    tickWith ({ cc (1, 1, 10), cc (1, 1, 20), cc (1, 1, 30) });
    EXPECT_EQ (counter.writes, 1);
    EXPECT_NEAR (plain (feedback), 0.6f * 30.0f / 127.0f + 0.2f, 1.0e-5f);

    tickWith ({});
    EXPECT_EQ (counter.writes, 1) << "nothing waits after the write";

    tickWith ({ cc (1, 1, 127) });
    EXPECT_EQ (counter.writes, 2);
    EXPECT_NEAR (plain (feedback), 0.8f, 1.0e-5f);
    feedback.removeListener (&counter);
}

TEST_F (MidiMapTest, AContinuousGlobalParameterFollowsItsRange)
{
    map().setBinding (makeBinding ("global.Phase_Offset", -1, Type::controller, 4, 9, 1.0f, 0.0f));

    tickWith ({ cc (4, 9, 0) });
    EXPECT_NEAR (plain (globalParameter ("phaseOffset")), 1.0f, 1.0e-5f);
    tickWith ({ cc (4, 9, 127) });
    EXPECT_NEAR (plain (globalParameter ("phaseOffset")), 0.0f, 1.0e-5f);
}

//==============================================================================
/** "Length" picks the position'th allowed length (from 1) for a range of positions. */
struct LengthCase
{
    float low;
    float high;
    int value;
    int expectedPosition; // counting from 1; 0: the last allowed
};

// Preparing creates the input history, whose length bounds the longest capture. The allowed
// lengths are computed the same way the map must compute them, and the assertion makes sure that
// all ten exist.
TEST_F (MidiMapTest, LengthStepsThroughTheAllowedLengths)
{
    processor.prepareToPlay (48000.0, 512);
    const auto& history = processor.getTapeEngine().getInputHistory();
    ASSERT_GT (history.length(), 0);
    const auto allowed = captureLengthCandidates (4.0, 1.0, false, longestCaptureBeats (history.length(), 48000.0));
    ASSERT_EQ (allowed.count, 10) << "a full list, so every position below exists";

    const LengthCase cases[] = {
        { 1, 10, 0, 1 },
        { 1, 10, 127, 10 },
        { 1, 10, 64, 6 }, // 1 + round (64 / 127 × 9 = 4.54)
        { 1, 10, 63, 5 }, // 1 + round (4.46)
        { 10, 1, 0, 10 }, // a backward range runs the control backwards
        { 10, 1, 127, 1 },
        { 1, 20, 127, 10 },   // positions past the list are held to its end
        { -3, 0, 127, 1 },    // 0 and below count as the first
        { 2.5f, 4.4f, 0, 3 }, // halves round away from zero
        { 2.5f, 4.4f, 127, 4 },
    };
    for (const auto& c : cases)
    {
        // Same target and index each time, so the binding is rewritten in place and starts again
        // from no previous value.
        map().setBinding (makeBinding ("loop.Length", 0, Type::controller, 1, 3, c.low, c.high));
        tickWith ({ cc (1, 3, c.value) });
        // Positions count from 1, so position p is entry p - 1 of the allowed list.
        EXPECT_NEAR (plain (tapeParameter (0, "lengthBeats")), allowed.lengths[(std::size_t) c.expectedPosition - 1], 1.0e-4)
            << c.low << ".." << c.high << " at " << c.value;
    }
    processor.releaseResources();
}

//==============================================================================
TEST_F (MidiMapTest, LearnTakesTheNextControllerOrNoteOnAndKeepsTheRange)
{
    // Tape 1's feedback is bound first, so the list already holds one binding when learning
    // starts.
    const auto feedback = action ("loop.Feedback");
    map().setBinding (makeBinding ("loop.Feedback", 1, Type::controller, 1, 1, 0.25f, 0.75f));

    // Unbound: selecting it starts learning at once; releases are passed over.
    map().setLearnTarget (action ("loop.Clear"), 2);
    // loop.Clear on tape 2 has no binding, so selecting it starts learning at once.
    ASSERT_TRUE (map().isLearning());
    tickWith ({ note (3, 44, 0) });
    EXPECT_TRUE (map().isLearning()) << "a note-off does not count";
    // The controller completes the learn with the default trigger range 1..127. The message itself
    // is consumed and fires nothing.
    tickWith ({ cc (5, 11, 3) });
    EXPECT_FALSE (map().isLearning());
    EXPECT_EQ (map().getLearnTarget(), action ("loop.Clear")) << "the target stays selected";
    EXPECT_TRUE (takeLog().empty()) << "the message that completes a learn acts on nothing";
    // 0 lies outside 1..127 and 100 enters the range, so exactly one Clear on tape 2 fires.
    tickWith ({ cc (5, 11, 0), cc (5, 11, 100) });
    EXPECT_EQ (takeLog(), std::vector<std::string> { "loop 3 tape 2" }) << "the new binding acts from the next message on";

    // Bound: selecting it shows the binding; Relearn takes the next note-on in its place.
    map().setLearnTarget (feedback, 1);
    EXPECT_FALSE (map().isLearning());
    map().relearn();
    EXPECT_TRUE (map().isLearning());
    // The zero-velocity note-on is a release and is passed over; note 61 on channel 9 replaces the
    // binding's source.
    tickWith ({ note (9, 60, 0), note (9, 61, 127) });
    EXPECT_FALSE (map().isLearning());

    const auto& bindings = map().getBindings();
    ASSERT_EQ (bindings.size(), 2u);
    // The relearnt binding keeps its place at the front and its range 0.25..0.75; only type,
    // channel and number change. The newly learnt one was appended after it.
    const auto& relearnt = bindings[0].binding;
    EXPECT_EQ (relearnt.target, feedback);
    EXPECT_EQ (relearnt.index, 1);
    EXPECT_EQ (relearnt.type, Type::note);
    EXPECT_EQ (relearnt.channel, 9);
    EXPECT_EQ (relearnt.number, 61);
    EXPECT_EQ (relearnt.low, 0.25f);
    EXPECT_EQ (relearnt.high, 0.75f);

    const auto& learnt = bindings[1].binding;
    EXPECT_EQ (learnt.target, action ("loop.Clear"));
    EXPECT_EQ (learnt.index, 2);
    EXPECT_EQ (learnt.type, Type::controller);
    EXPECT_EQ (learnt.channel, 5);
    EXPECT_EQ (learnt.number, 11);
    EXPECT_EQ (learnt.low, 1.0f) << "the default range";
    EXPECT_EQ (learnt.high, 127.0f);
}

// Learning goes through processBlock here, so the audio callback's own filter is tested. Pitch
// wheel, program change, both kinds of pressure, sysex, a note-off with a release velocity and a
// zero-velocity note-on must all be skipped. Only the final controller on channel 16, number 74 is
// learnt.
TEST_F (MidiMapTest, LearningIgnoresWhatIsNotANoteOrController)
{
    processor.prepareToPlay (48000.0, 512);
    map().setLearnTarget (action ("global.TempoDouble"), 3);
    ASSERT_TRUE (map().isLearning());
    // The index 3 passed in is dropped because global actions take no index.
    EXPECT_EQ (map().getLearnIndex(), -1) << "a global action has no index";

    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = { 0x7e, 0x00, 0x06, 0x01 };
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 1);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 40), 2);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 40), 3);
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 4);
    midi.addEvent (juce::MidiMessage::noteOff (2, 36, (juce::uint8) 64), 5); // a release velocity is not a press
    midi.addEvent (juce::MidiMessage::noteOn (2, 37, (juce::uint8) 0), 6);
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 74, 3), 7);
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    buffer.clear();
    processor.processBlock (buffer, midi);
    map().tick();

    ASSERT_EQ (map().getBindings().size(), 1u);
    const auto& learnt = map().getBindings()[0].binding;
    EXPECT_EQ (learnt.type, Type::controller);
    EXPECT_EQ (learnt.channel, 16);
    EXPECT_EQ (learnt.number, 74);
    EXPECT_EQ (learnt.index, -1);
    processor.releaseResources();
}

/** Runs the message loop until the condition holds or the time is over; whether it held. */
bool runMessagesUntil (const std::function<bool()>& condition, int milliseconds = 5000)
{
    // One message is dispatched per loop; when none is waiting the loop sleeps 1 ms. The condition
    // is checked once more at the end, so one met at the deadline still counts.
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (! condition() && juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return condition();
}

// The processor is not prepared, so no worker asks for ticks. Looking with nothing waiting leaves
// no timer behind, so the event pushed afterwards stays unhandled for the 60 ms. Looking again
// while it waits makes a tick arrive through the message loop.
TEST_F (MidiMapTest, TicksComeOnlyWhenAskedWhileEventsWait)
{
    map().setBinding (makeBinding ("loop.Clear", 0, Type::note, 1, 36, 1, 127));

    // Nothing asks here (the processor is not prepared, so no worker looks): an idle map keeps
    // no timer, and an event waits.
    map().lookForWaitingEvents();
    map().push (note (1, 36, 100));
    EXPECT_FALSE (runMessagesUntil ([this]
                                    { return ! log.empty(); },
                                    60));

    map().lookForWaitingEvents();
    EXPECT_TRUE (runMessagesUntil ([this]
                                   { return ! log.empty(); }));
    EXPECT_EQ (takeLog(), std::vector<std::string> { clearTape0 });
}

// With the processor prepared, its worker sees the event that processBlock queued and asks the
// message thread for a tick. The test only runs the message loop, and the learn completes with
// channel 3, number 21.
TEST (MidiMapWithItsWorker, ALearnThroughTheAudioCallbackCompletesWithoutAnyoneTicking)
{
    KorvalAudioProcessor processor;
    HostPlayHead host;
    processor.setPlayHead (&host);
    processor.prepareToPlay (host.sampleRate, 512);
    auto& map = processor.getMidiMap();
    map.setLearnTarget (action ("loop.Clear"), 0);
    ASSERT_TRUE (map.isLearning());

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 21, 90), 0);
    processor.processBlock (buffer, midi);

    // The worker's next pass sees the event waiting and asks the message thread for a tick.
    EXPECT_TRUE (runMessagesUntil ([&map]
                                   { return ! map.isLearning(); }));
    ASSERT_EQ (map.getBindings().size(), 1u);
    EXPECT_EQ (map.getBindings().front().binding.channel, 3);
    EXPECT_EQ (map.getBindings().front().binding.number, 21);
    processor.releaseResources();
}

// Manual mode refuses learning both on selection and on relearn. Leaving it resumes learning for
// the target still selected, since that target is unbound. Selecting -1 clears the selection, and
// its index becomes -1 too.
TEST_F (MidiMapTest, ManualModeKeepsLearningOff)
{
    const auto clear = action ("loop.Clear");
    map().setManual (true);
    map().setLearnTarget (clear, 0);
    EXPECT_FALSE (map().isLearning());
    map().relearn();
    EXPECT_FALSE (map().isLearning());

    map().setManual (false);
    EXPECT_TRUE (map().isLearning()) << "the selection is unbound";
    map().setLearnTarget (-1, 5);
    EXPECT_FALSE (map().isLearning());
    EXPECT_EQ (map().getLearnIndex(), -1);
}

// Typing a binding while learning raises the revision by exactly one and leaves learning on. The
// next controller (channel 4, number 30) then overwrites that binding, so the list still holds one
// binding.
TEST_F (MidiMapTest, ABindingSetByHandLeavesTheWaitForAMessageGoingOn)
{
    // An unbound control in automatic mode: the typed binding is made, and the next message
    // still completes the learn in its place.
    map().setLearnTarget (action ("loop.Clear"), 1);
    ASSERT_TRUE (map().isLearning());
    const auto revision = map().getRevision();
    map().setBinding (makeBinding ("loop.Clear", 1, Type::controller, 1, 20, 1, 127));
    EXPECT_TRUE (map().isLearning());
    EXPECT_EQ (map().getRevision(), revision + 1) << "the binding changed, the learning flag did not";
    tickWith ({ cc (4, 30, 90) });
    EXPECT_FALSE (map().isLearning());
    ASSERT_EQ (map().getBindings().size(), 1u);
    EXPECT_EQ (map().getBindings()[0].binding.number, 30);
    EXPECT_TRUE (takeLog().empty()) << "the message completed the learn and fired nothing";
}

//==============================================================================
TEST_F (MidiMapTest, SetBindingKeepsOneBindingPerTargetAndIndex)
{
    // An equal binding changes neither the list nor the revision; a changed source rewrites the
    // binding in place; another index adds a new one. A global action's index is stored as -1, so
    // indices 3 and 0 land on the same binding. Targets outside the table are refused without a
    // revision change.
    auto& m = map();
    const auto clear = makeBinding ("loop.Clear", 1, Type::controller, 1, 7, 1, 127);

    auto revision = m.getRevision();
    m.setBinding (clear);
    EXPECT_EQ (m.getRevision(), revision + 1);

    revision = m.getRevision();
    m.setBinding (clear);
    EXPECT_EQ (m.getRevision(), revision) << "an equal binding changes nothing";

    auto moved = clear;
    moved.number = 8;
    m.setBinding (moved);
    ASSERT_EQ (m.getBindings().size(), 1u) << "rewritten in place";
    EXPECT_EQ (m.getBindings()[0].binding.number, 8);
    EXPECT_GT (m.getRevision(), revision);

    auto otherTape = clear;
    otherTape.index = 2;
    m.setBinding (otherTape);
    EXPECT_EQ (m.getBindings().size(), 2u) << "another tape is another binding";

    auto tempo = makeBinding ("global.TempoHalve", 3, Type::note, 1, 1, 1, 127);
    m.setBinding (tempo);
    tempo.index = 0;
    tempo.number = 2;
    m.setBinding (tempo);
    ASSERT_EQ (m.getBindings().size(), 3u) << "a global action has one binding whatever index it is given";
    EXPECT_EQ (m.getBindings()[2].binding.index, -1);
    EXPECT_EQ (m.getBindings()[2].binding.number, 2);

    auto invalid = clear;
    for (const auto target : { -1, zarn::midiActionCount })
    {
        invalid.target = target;
        revision = m.getRevision();
        m.setBinding (invalid);
        EXPECT_EQ (m.getBindings().size(), 3u);
        EXPECT_EQ (m.getRevision(), revision);
    }

    // Removal matches exactly: a global action's binding is removed by index -1 only.
    m.removeBinding (action ("global.TempoHalve"), 0);
    EXPECT_EQ (m.getBindings().size(), 3u);
    m.removeBinding (action ("global.TempoHalve"), -1);
    EXPECT_EQ (m.getBindings().size(), 2u);
    m.removeBinding (action ("loop.Clear"), 1);
    ASSERT_EQ (m.getBindings().size(), 1u);
    EXPECT_EQ (m.getBindings()[0].binding.index, 2);
}

// The first 64 leaves the binding's last value at 64. Rewriting the range resets that value to 0,
// so the same 64 enters the range again and fires; without the reset it would count as staying in
// range.
TEST_F (MidiMapTest, ARewrittenBindingForgetsItsLastValue)
{
    map().setBinding (makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 1, 127));
    tickWith ({ cc (1, 7, 64) });
    EXPECT_EQ (takeLog().size(), 1u);

    map().setBinding (makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 1, 100));
    tickWith ({ cc (1, 7, 64) });
    EXPECT_EQ (takeLog().size(), 1u) << "the previous value starts again from 0";
}

//==============================================================================
struct DefaultCase
{
    const char* id; // nullptr: the target below
    int target;
    int index;
    int expectedIndex;
    float low;
    float high;
};

// Each default is a controller on channel 1, number 0, with a range by class: 1..127 for triggers,
// 0..1 for switches and Feedback, 1..10 for Length, and the parameter's own range for
// global.Tempo. Global actions get index -1. A target outside the table is kept as given, with
// index -1 and the trigger range.
TEST_F (MidiMapTest, DefaultBindingsStartFromTheirClassesRange)
{
    const auto& tempo = processor.getActionRouter().globalParameterRange ("Tempo");
    ASSERT_TRUE (tempo.valid);
    const DefaultCase cases[] = {
        { "loop.Clear", 0, 2, 2, 1, 127 },
        { "loop.Mute", 0, 1, 1, 0, 1 },
        { "loop.Reverse", 0, 0, 0, 0, 1 },
        { "loop.Length", 0, 3, 3, 1, 10 },
        { "loop.Feedback", 0, 0, 0, 0, 1 },
        { "global.Tempo", 0, 3, -1, tempo.start, tempo.end },
        { "global.PlayStop", 0, 3, -1, 0, 1 },
        { "global.Ableton_Link", 0, -1, -1, 0, 1 },
        { "group.Mute", 0, 4, 4, 0, 1 },
        { "group.Clear", 0, 4, 4, 1, 127 },
        { nullptr, zarn::midiActionCount, 2, -1, 1, 127 },
        { nullptr, -1, 2, -1, 1, 127 },
    };
    for (const auto& c : cases)
    {
        const auto target = c.id != nullptr ? action (c.id) : c.target;
        const auto b = map().defaultBinding (target, c.index);
        const auto name = c.id != nullptr ? std::string (c.id) : std::to_string (c.target);
        EXPECT_EQ (b.target, target) << name;
        EXPECT_EQ (b.index, c.expectedIndex) << name;
        EXPECT_EQ (b.type, Type::controller) << name;
        EXPECT_EQ (b.channel, 1) << name;
        EXPECT_EQ (b.number, 0) << name;
        EXPECT_EQ (b.low, c.low) << name;
        EXPECT_EQ (b.high, c.high) << name;
    }
}

// Exactly the seven listed ids are switches, and targets outside the table are not.
TEST_F (MidiMapTest, SwitchesAreTheOnOffActions)
{
    const std::set<std::string> switches { "loop.Reverse", "loop.Mute", "global.PlayStop", "global.Ableton_Link",
                                           "global.Free_Run_When_Stopped", "group.Reverse", "group.Mute" };
    for (int target = 0; target < zarn::midiActionCount; ++target)
    {
        const std::string id = zarn::midiActions()[(std::size_t) target].id;
        EXPECT_EQ (map().isToggleAction (target), switches.count (id) == 1) << id;
    }
    EXPECT_FALSE (map().isToggleAction (-1));
    EXPECT_FALSE (map().isToggleAction (zarn::midiActionCount));
}

//==============================================================================
struct DescribeCase
{
    int target;
    int index;
    const char* expected; // UTF-8
};

// The presence mask 0b0101 marks tape 2 present and tape 1 absent. A present, named tape shows its
// name with the action; otherwise "Tape at" is followed by the index plus one (-1 gives 0, 5 gives
// 6). Group 0 shows its new name, while other groups show "Group" with the raw index, negative
// ones included. Target 34 and -1 give an empty description.
TEST_F (MidiMapTest, DescribesTargetsByNameOrPlace)
{
    auto& model = processor.getModel();
    // Two occupied cells: tape 2 (named) at place 0, tape 1 (not added) at place 1.
    model.grid.cells.fill (-1);
    model.grid.cell (0, 1) = 2;
    model.grid.cell (1, 0) = 1;
    model.presentMask.store (0b0101);
    model.userTapeNames[2] = "Drums";
    ASSERT_TRUE (model.groups.rename (0, "Verses"));

    const DescribeCase cases[] = {
        { 22, 3, "Play/Stop" },
        { 24, 0, "Tempo" },
        { 3, 0, "Drums \xc2\xb7 Clear" },
        { 14, 0, "Drums \xc2\xb7 Mute" },
        { 3, 1, "Tape at 2 \xc2\xb7 Clear" }, // its tape is not added
        { 4, -1, "Tape at 0 \xc2\xb7 Reverse" },
        { 6, 5, "Tape at 6 \xc2\xb7 Copy" },
        { 33, 0, "Verses \xc2\xb7 Mute" },
        { 31, 4, "Group 4 \xc2\xb7 Clear" },
        { 31, -2, "Group -2 \xc2\xb7 Clear" },
        { 19, -1, "Tempo \xc3\x97"
                  "2" },
        { 34, 0, "" },
        { -1, 0, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (map().describeTarget (c.target, c.index), juce::String::fromUTF8 (c.expected)) << c.target << " " << c.index;

    // With no columns in use, index 0 is not resolved to the named tape and falls back to "Tape at
    // 1".
    model.grid.columns = 0;
    EXPECT_EQ (map().describeTarget (3, 0), juce::String::fromUTF8 ("Tape at 1 \xc2\xb7 Clear")) << "no columns in use";
}

struct SourceCase
{
    Type type;
    int channel;
    int number;
    const char* expected;
};

// "CC" or "N", then the number, then " ch<channel>" only when the channel is not 1.
TEST (MidiSource, IsDescribedByTypeNumberAndAChannelOtherThanOne)
{
    const SourceCase cases[] = {
        { Type::controller, 1, 7, "CC 7" },
        { Type::note, 2, 36, "N 36 ch2" },
        { Type::note, 1, 0, "N 0" },
        { Type::controller, 16, 127, "CC 127 ch16" },
    };
    for (const auto& c : cases)
    {
        MidiMap::Binding b;
        b.type = c.type;
        b.channel = c.channel;
        b.number = c.number;
        EXPECT_EQ (describeMidiSource (b), c.expected);
    }
}

//==============================================================================
TEST_F (MidiMapTest, ARestoredListIsInstalledAsItIs)
{
    // When replaceBindings is called on the test's own thread the list is in place at once, with
    // duplicates kept. It also clears the learn target and index, stops learning and raises the
    // revision.
    map().setBinding (makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 1, 127));
    map().setLearnTarget (action ("loop.Copy"), 0);
    ASSERT_TRUE (map().isLearning());
    const auto revision = map().getRevision();

    const auto mute = makeBinding ("loop.Mute", 0, Type::note, 1, 40, 0, 1);
    map().replaceBindings ({ mute, mute }); // duplicates from a saved project stay duplicates

    EXPECT_EQ (map().getBindings().size(), 2u);
    EXPECT_EQ (map().getLearnTarget(), -1);
    EXPECT_EQ (map().getLearnIndex(), -1);
    EXPECT_FALSE (map().isLearning());
    EXPECT_GT (map().getRevision(), revision);
}

// Lists from other threads wait for a tick, and the later one replaces the earlier while both
// wait. The tick installs the list before handling its events, so cc 7 fires loop.Strip on tape 1
// (command 10) and not the old Clear on tape 0.
TEST_F (MidiMapTest, AListFromAnotherThreadTakesEffectBeforeTheNextTicksEvents)
{
    map().setBinding (makeBinding ("loop.Clear", 0, Type::controller, 1, 7, 1, 127));
    const auto restored = makeBinding ("loop.Strip", 1, Type::controller, 1, 7, 1, 127);

    std::thread reader ([&]
                        { map().replaceBindings ({ makeBinding ("loop.Clear", 3, Type::note, 1, 1, 1, 127) }); });
    reader.join();
    std::thread newer ([&]
                       { map().replaceBindings ({ restored }); }); // replaces the list still waiting
    newer.join();

    ASSERT_EQ (map().getBindings().size(), 1u) << "nothing changes before the tick";
    EXPECT_EQ (map().getBindings()[0].binding.target, action ("loop.Clear"));

    tickWith ({ cc (1, 7, 100) });
    ASSERT_EQ (map().getBindings().size(), 1u);
    EXPECT_EQ (map().getBindings()[0].binding.target, restored.target);
    EXPECT_EQ (takeLog(), std::vector<std::string> { "loop 10 tape 1" });
}

//==============================================================================
TEST_F (MidiMapTest, AFloodedBlockKeepsWhatTheQueueHoldsAndCountsTheRest)
{
    constexpr int sent = 2000;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    buffer.clear();
    juce::MidiBuffer silence;
    // The flood block alone is counted for allocations, and the flood is built outside the counted
    // scope.
    processor.processBlock (buffer, silence); // the first block sets up what it sets up once

    juce::MidiBuffer flood;
    flood.ensureSize ((size_t) sent * 8);
    for (int i = 0; i < sent; ++i)
        flood.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), i % 512);
    map().setBinding (makeBinding ("global.ResetPhase", -1, Type::note, 1, 36, 1, 127));
    const auto droppedBefore = map().droppedEventCount();

    {
        zarn::test::ScopedAllocationCounter counter;
        processor.processBlock (buffer, flood);
        EXPECT_EQ (counter.total(), 0) << "the audio callback allocated or freed";
    }
    map().tick();

    // The queue takes queueSize - 1 events and the rest are counted as dropped, not kept for
    // later: the second tick finds nothing.
    EXPECT_EQ ((int) takeLog().size(), MidiMap::queueSize - 1);
    EXPECT_EQ (map().droppedEventCount() - droppedBefore, (std::uint64_t) (sent - (MidiMap::queueSize - 1)));

    map().tick();
    EXPECT_TRUE (takeLog().empty()) << "the dropped events are gone";
    processor.releaseResources();
}
} // namespace

//==============================================================================
TEST (MidiBindingList, SortsGlobalsFirstThenByIndexWithTapeActionsBeforeGroupActions)
{
    // Expected order: the globals first (StartAll, target 21, before Tempo, 24), then index 0 with
    // the tape Clear before the group Mute, then index 1 with Arm (0) before Feedback (11), which
    // gives numbers 6, 3, 4, 1, 5, 2.
    std::vector<MidiMap::Binding> list {
        makeBinding ("group.Mute", 0, Type::controller, 1, 1, 0, 1),
        makeBinding ("loop.Feedback", 1, Type::controller, 1, 2, 0, 1),
        makeBinding ("global.Tempo", -1, Type::controller, 1, 3, 20, 999),
        makeBinding ("loop.Clear", 0, Type::controller, 1, 4, 1, 127),
        makeBinding ("loop.Arm", 1, Type::controller, 1, 5, 1, 127),
        makeBinding ("global.StartAll", -1, Type::controller, 1, 6, 1, 127),
    };
    sortMidiBindings (list);
    std::vector<int> numbers;
    for (const auto& b : list)
        numbers.push_back (b.number);
    EXPECT_EQ (numbers, (std::vector<int> { 6, 3, 4, 1, 5, 2 }));
}

TEST (MidiBindingList, WritesRangeValuesWithAtMostThreeDecimals)
{
    // At most three decimals with trailing zeros dropped: 0.12345 gives "0.123", and -0.0001
    // rounds to zero but keeps its sign as "-0".
    const std::pair<float, const char*> cases[] = {
        { 1.0f, "1" },
        { 0.25f, "0.25" },
        { 127.0f, "127" },
        { 0.12345f, "0.123" },
        { 10.0f, "10" },
        { -2.5f, "-2.5" },
        { -0.0001f, "-0" },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ (formatMidiValue (value), expected) << value;
}
