/*
 * Tests the action router that turns loop, group, global and parameter commands into requests on
 * the tapes, model and parameters of a processor that is never prepared. The fixture fills the
 * grid and tape records the way the audio thread and the worker would, applies commands through
 * applyLoopCommand, the global and group commands or the queue methods, and reads results back
 * from request words, the change word, the clipboard mark, pending-move records, the schedule
 * queue and plain parameter values. Each command answers done, refused or noSuchTarget, and
 * refusals are checked to leave the records as they were.
 */
#include "control/ActionRouter.h"
#include "core/TapeRequest.h"
#include "params/ParameterWrites.h"
#include "plugin/KorvalAudioProcessor.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
using Type = LoopCommand::Type;

/** A processor that is never prepared: the router's answers come from the records alone, which
    the tests set as the audio thread and the worker would. */
class RouterTest : public testing::Test
{
protected:
    ActionRouter& router() { return processor.getActionRouter(); }
    LooperModel& model() { return processor.getModel(); }
    Tape& tape (int index) { return processor.getTapes()[(std::size_t) index]; }

    /** Tapes 0..3 in the first row, in index order, each present and in the given state. */
    void fourTapes (TapeState state = TapeState::loop)
    {
        // Cell (0, t) holds tape t, so tape numbers and tape indices coincide in the tests that
        // use this helper.
        for (int t = 0; t < numTapes; ++t)
        {
            model().grid.cell (0, t) = t;
            tape (t).controls.present.store (true);
            tape (t).audio.state.store (state);
        }
    }

    static LoopCommand command (Type type, int tapeNumber, int source = -1)
    {
        LoopCommand c;
        c.type = type;
        c.tapeNumber = tapeNumber;
        c.sourceTape = source;
        return c;
    }

    CommandResult apply (Type type, int tapeNumber, int source = -1)
    {
        return router().applyLoopCommand (command (type, tapeNumber, source));
    }

    // Converts the parameter's 0..1 value back to its own range, so a switch reads 0 or 1 and
    // Length reads beats.
    float plain (int tapeIndex, const char* name)
    {
        auto* p = processor.getParameterState().getParameter (KorvalParameters::tapeParameterId (tapeIndex, name));
        return p->convertFrom0to1 (p->getValue());
    }

    float globalPlain (const char* name)
    {
        auto* p = processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
        return p->convertFrom0to1 (p->getValue());
    }

    KorvalAudioProcessor processor;
};

//==============================================================================
TEST_F (RouterTest, TapeNumbersCountOccupiedCellsInReadingOrderWithinTheCellsInUse)
{
    auto& grid = model().grid;
    // Every cell starts empty (-1) so that only the cells set below are occupied.
    grid.cells.fill (-1);
    grid.rows = 2;
    grid.columns = 4;
    // Row 0: empty, tape 3, tape 0, tape 1; row 1: tape 2 in the last column.
    grid.cell (0, 1) = 3;
    grid.cell (0, 2) = 0;
    grid.cell (0, 3) = 1;
    grid.cell (1, 3) = 2;
    grid.cell (0, 5) = 2; // outside the columns in use: never read
    for (int t = 0; t < numTapes; ++t)
        tape (t).controls.present.store (t != 2);

    // Numbers count occupied cells in reading order within 2 rows × 4 columns: number 0 is tape
    // 3's cell, 1 tape 0's, 2 tape 1's and 3 tape 2's cell in row 1. Tape 2 is absent, so number 3
    // resolves to nothing, yet its cell still takes the number, which is why tapeNumberOf (2) is
    // 3.
    const std::pair<int, std::optional<int>> cases[] = {
        { 0, 3 },
        { 1, 0 },
        { 2, 1 },
        { 3, std::nullopt }, // tape 2's cell, but tape 2 is not present
        { 4, std::nullopt }, // beyond the occupied cells
        { -1, std::nullopt },
    };
    for (const auto& [number, expected] : cases)
        EXPECT_EQ (router().tapeIndexOfNumber (number), expected) << "number " << number;

    EXPECT_EQ (router().tapeNumberOf (1), 2);
    EXPECT_EQ (router().tapeNumberOf (2), 3);

    // With no columns in use no cell is read, so even number 0 resolves to nothing and a command
    // on it answers noSuchTarget.
    grid.columns = 0;
    EXPECT_EQ (router().tapeIndexOfNumber (0), std::nullopt) << "no columns in use";
    EXPECT_EQ (apply (Type::clear, 0), CommandResult::noSuchTarget);
}

//==============================================================================
struct StartCase
{
    const char* name;
    Type type;
    TapeState state;
    bool clearPending;
    CommandResult expected;
};

class StartAcceptance : public RouterTest, public testing::WithParamInterface<StartCase>
{
};

TEST_P (StartAcceptance, DependsOnTheTakeAndAPendingClear)
{
    const auto& c = GetParam();
    fourTapes (c.state);
    processor.getGlobalControls().tempoKnown.store (true);
    // A pending clear is a request word with the clear code; 0 means no request.
    const auto before = c.clearPending ? TapeRequest::make (TapeRequest::Code::clear) : 0;
    tape (1).request.store (before);
    tape (1).controls.present.store (true);

    // A done start replaces the word with a start or capture request; a refusal leaves the earlier
    // word in place.
    EXPECT_EQ (apply (c.type, 1), c.expected) << c.name;

    const auto code = TapeRequest::codeIn (tape (1).request.load());
    if (c.expected == CommandResult::done)
        EXPECT_EQ (code, c.type == Type::capture ? TapeRequest::Code::capture : TapeRequest::Code::start) << c.name;
    else
        EXPECT_EQ (tape (1).request.load(), before) << c.name << ": a refusal posts nothing";

    // Either way the transport was asked to start.
    EXPECT_TRUE (processor.getTransport().state.playing.load()
                 || processor.getTransport().state.startPending.load()
                 || processor.getTransport().state.startAllPending.load())
        << c.name;
}

// Recording is accepted on an empty or recording tape and refused on a loop, a closing tape or a
// provisional loop; a loop with a clear pending accepts both record and capture, while capture on
// a plain loop is refused.
INSTANTIATE_TEST_SUITE_P (
    States, StartAcceptance,
    testing::Values (StartCase { "record on an empty tape", Type::startRecord, TapeState::empty, false, CommandResult::done },
                     StartCase { "record while recording", Type::startRecord, TapeState::recording, false, CommandResult::done },
                     StartCase { "record on a loop", Type::startRecord, TapeState::loop, false, CommandResult::refused },
                     StartCase { "record on a loop being cleared", Type::startRecord, TapeState::loop, true, CommandResult::done },
                     StartCase { "record while closing", Type::startRecord, TapeState::closing, false, CommandResult::refused },
                     StartCase { "record on a provisional loop", Type::startRecord, TapeState::provisional, false, CommandResult::refused },
                     StartCase { "capture on a loop", Type::capture, TapeState::loop, false, CommandResult::refused },
                     StartCase { "capture on a loop being cleared", Type::capture, TapeState::loop, true, CommandResult::done }),
    [] (const auto& testCase)
    { return juce::String (testCase.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString(); });

TEST_F (RouterTest, StopAndCaptureTakeTheGroupsChoicesUnlessTheTapeKeepsItsOwn)
{
    fourTapes (TapeState::recording);
    // A group holding tapes 0 and 1 (mask 0b0011) with all three action choices on; tape 1 keeps
    // its own choices through actionOverride.
    const auto group = model().groups.add();
    ASSERT_TRUE (group.has_value());
    model().groups.setTapes (*group, 0b0011);
    model().groups.setActionChoices (*group, true, true, true);
    model().tapeSettings[1].actionOverride = true;

    using namespace TapeRequest;
    EXPECT_EQ (apply (Type::stopRecord, 0), CommandResult::done);
    EXPECT_EQ (tape (0).request.load(), make (Code::stop, atPress | thenOverdub)) << "the group's choices";
    EXPECT_EQ (apply (Type::stopRecord, 1), CommandResult::done);
    EXPECT_EQ (tape (1).request.load(), make (Code::stop)) << "its own choices";

    // Choices carried by the command take precedence over the group's: with stopChoice and
    // thenChoice of 1 the request is a plain stop, without atPress or thenOverdub.
    auto onTheBar = command (Type::stopRecord, 0);
    onTheBar.stopChoice = 1;
    onTheBar.thenChoice = 1;
    tape (0).request.store (0);
    EXPECT_EQ (router().applyLoopCommand (onTheBar), CommandResult::done);
    EXPECT_EQ (tape (0).request.load(), make (Code::stop)) << "the command's choices win";
}

//==============================================================================
/** One step of a Copy/Move/Paste story and what follows from it. */
struct MarkStep
{
    Type type;
    int tapeNumber;
    int source;
    CommandResult expected;
    int markedTape; // after the step, -1 none
    bool markIsMove;
};

TEST_F (RouterTest, CopyAndMoveMarkAndUnmark)
{
    fourTapes();
    const MarkStep steps[] = {
        { Type::copy, 0, -1, CommandResult::done, 0, false },
        { Type::move, 0, -1, CommandResult::done, 0, true },      // Move on a Copy mark re-marks it
        { Type::move, 0, -1, CommandResult::done, -1, false },    // the same kind again unmarks
        { Type::copy, 1, -1, CommandResult::done, 1, false },     // a new mark
        { Type::copy, 2, -1, CommandResult::done, 2, false },     // replaces the earlier one
        { Type::paste, 2, -1, CommandResult::refused, 2, false }, // onto the marked tape itself
    };

    for (const auto& step : steps)
    {
        EXPECT_EQ (apply (step.type, step.tapeNumber, step.source), step.expected);
        EXPECT_EQ (model().clipboard.tape, step.markedTape);
        EXPECT_EQ (model().clipboard.move, step.markIsMove);
    }

    // A mark is taken away even when its tape is no loop any more; a tape that is no loop
    // cannot be marked.
    tape (2).audio.state.store (TapeState::empty);
    EXPECT_EQ (apply (Type::copy, 2), CommandResult::done);
    EXPECT_EQ (model().clipboard.tape, -1);
    EXPECT_EQ (apply (Type::copy, 2), CommandResult::refused);
    tape (3).audio.state.store (TapeState::provisional);
    EXPECT_EQ (apply (Type::move, 3), CommandResult::refused);
    EXPECT_EQ (model().clipboard.tape, -1);
}

TEST_F (RouterTest, PasteWithoutAMarkIsRefusedAndAPasteFromTheMarkUsesItUp)
{
    fourTapes();
    // Without a mark there is no source, so the paste is refused and no change word is written.
    EXPECT_EQ (apply (Type::paste, 1), CommandResult::refused);
    EXPECT_EQ (tape (1).changeWord.load(), 0u);

    ASSERT_EQ (apply (Type::move, 0), CommandResult::done);
    EXPECT_EQ (apply (Type::paste, 1), CommandResult::done);
    EXPECT_EQ (model().clipboard.tape, -1) << "a paste from the mark uses it up";
    // The change word packs the request for the worker: bits 0-7 hold the source tape index, 0x100
    // marks a merge, 0x200 the repeat choice, 0x400 a source from a Move, and bits from 16 up the
    // sequence number that pendingMoves records too.
    const auto word = tape (1).changeWord.load();
    EXPECT_EQ (word & 0xFFu, 0u) << "source tape index";
    EXPECT_NE (word & 0x400u, 0u) << "from a Move";
    EXPECT_EQ (word & 0x100u, 0u) << "a paste onto a loop is no merge";
    EXPECT_EQ (model().pendingMoves[1].source, 0);
    EXPECT_EQ (model().pendingMoves[1].sequence, (std::int64_t) (word >> 16));

    ASSERT_EQ (apply (Type::copy, 2), CommandResult::done);
    // Source 0 is given as a tape number, here tape 0; with an explicit source the Copy mark on
    // tape 2 stays and no pending move is recorded for tape 3, while number 9 names no tape.
    EXPECT_EQ (apply (Type::paste, 3, 0), CommandResult::done) << "source given by number";
    EXPECT_EQ (model().clipboard.tape, 2) << "an explicit source leaves the mark";
    EXPECT_EQ (model().pendingMoves[3].source, -1);
    EXPECT_EQ (apply (Type::paste, 3, 9), CommandResult::noSuchTarget);
}

TEST_F (RouterTest, PasteOntoAnEmptyTapeStartsFromTheSourcesGains)
{
    fourTapes();
    // An empty target whose take is ready; the paste gives it tape 0's three gains and clears
    // takeReady.
    tape (2).audio.state.store (TapeState::empty);
    tape (2).take.takeReady.store (true);
    setTapeParameterValue (processor.getParameterState(), 0, "inputVolume", 0.25f);
    setTapeParameterValue (processor.getParameterState(), 0, "feedback", 0.75f);
    setTapeParameterValue (processor.getParameterState(), 0, "outputVolume", 0.5f);
    // The target's own phase offset of 0.9 shows that the paste resets it: it reads 0.5
    // afterwards.
    setTapeParameterValue (processor.getParameterState(), 2, "phaseOffset", 0.9f);

    EXPECT_EQ (apply (Type::paste, 2, 0), CommandResult::done);

    EXPECT_FLOAT_EQ (plain (2, "inputVolume"), 0.25f);
    EXPECT_FLOAT_EQ (plain (2, "feedback"), 0.75f);
    EXPECT_FLOAT_EQ (plain (2, "outputVolume"), 0.5f);
    EXPECT_FLOAT_EQ (plain (2, "phaseOffset"), 0.5f);
    EXPECT_TRUE (tape (2).controls.snapGains.load());
    EXPECT_FALSE (tape (2).take.takeReady.load());
    EXPECT_NE (tape (2).changeWord.load() & 0x200u, 0u) << "the repeat choice is written for a paste too";
    // A nonzero entry records the paste as waiting for the worker's answer.
    EXPECT_NE (model().pendingEmptyPastes[2], 0);
}

struct PasteAnswerCase
{
    const char* name;
    bool carriedOut;
    float feedbackAfter;
};

class EmptyPasteAnswer : public RouterTest, public testing::WithParamInterface<PasteAnswerCase>
{
};

TEST_P (EmptyPasteAnswer, ARefusedPasteGivesTheTapeAnEmptyTapesParametersBack)
{
    fourTapes();
    tape (2).audio.state.store (TapeState::empty);
    setTapeParameterValue (processor.getParameterState(), 0, "feedback", 0.75f);
    setTapeParameterValue (processor.getParameterState(), 0, "outputVolume", 0.5f);
    ASSERT_EQ (apply (Type::paste, 2, 0), CommandResult::done);

    const auto sequence = (std::uint64_t) (tape (2).changeWord.load() >> 16);
    // The worker answers with twice the sequence plus 1 when it carried the paste out and plus 0
    // when it refused, so sequence 5 gives 11 or 10; timerTick then reads the answer.
    tape (2).worker.changeAck.store (sequence * 2 + (GetParam().carriedOut ? 1 : 0));
    processor.timerTick();

    // A refused paste sets feedback and output volume to 0, while a carried-out paste keeps the
    // source's 0.75 and 0.5; either way the pending entry is cleared.
    EXPECT_FLOAT_EQ (plain (2, "feedback"), GetParam().feedbackAfter) << GetParam().name;
    EXPECT_FLOAT_EQ (plain (2, "outputVolume"), GetParam().carriedOut ? 0.5f : 0.0f) << GetParam().name;
    EXPECT_EQ (model().pendingEmptyPastes[2], 0);
}

INSTANTIATE_TEST_SUITE_P (WorkerAnswers, EmptyPasteAnswer,
                          testing::Values (PasteAnswerCase { "carriedOut", true, 0.75f },
                                           PasteAnswerCase { "refused", false, 0.0f }),
                          [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

struct MergeCase
{
    double sourceBeats;
    double targetBeats;
    int mergeChoice; // 1 once, 2 repeat
    int sourceLayers;
    int targetLayers;
    CommandResult expected;
};

class MergeRules : public RouterTest, public testing::WithParamInterface<MergeCase>
{
};

TEST_P (MergeRules, RepeatNeedsAWholeRatioAndTheLayersMustFit)
{
    const auto& c = GetParam();
    fourTapes();
    tape (0).controls.lengthBeats.store (c.sourceBeats);
    tape (1).controls.lengthBeats.store (c.targetBeats);
    // Layer counts as the worker's stores publish them; the router judges from these whether the
    // two loops' layers fit together.
    processor.getWorker().getStore (0).publishedLayerCount.store (c.sourceLayers);
    processor.getWorker().getStore (1).publishedLayerCount.store (c.targetLayers);

    auto merge = command (Type::merge, 1, 0);
    merge.mergeChoice = c.mergeChoice;
    EXPECT_EQ (router().applyLoopCommand (merge), c.expected)
        << c.sourceBeats << " onto " << c.targetBeats << ", layers " << c.sourceLayers << " + " << c.targetLayers;

    const auto word = tape (1).changeWord.load();
    if (c.expected == CommandResult::done)
    {
        EXPECT_NE (word & 0x100u, 0u) << "a merge";
        EXPECT_EQ ((word & 0x200u) != 0, c.mergeChoice == 2);
    }
    else
    {
        EXPECT_EQ (word, 0u) << "a refusal leaves no change for the worker";
    }
}

// Repeating needs one length to divide the other: 2 onto 8 and 8 onto 2 (ratio 4) pass, 3 onto 4
// is refused, while merging once accepts 3 onto 4. The layers must fit: 64 + 64 = 128 is accepted,
// 64 + 65 = 129 refused.
INSTANTIATE_TEST_SUITE_P (Lengths, MergeRules,
                          testing::Values (MergeCase { 3.0, 4.0, 2, 1, 1, CommandResult::refused },
                                           MergeCase { 2.0, 8.0, 2, 1, 1, CommandResult::done },
                                           MergeCase { 8.0, 2.0, 2, 1, 1, CommandResult::done },
                                           MergeCase { 3.0, 4.0, 1, 1, 1, CommandResult::done },
                                           MergeCase { 4.0, 4.0, 2, 64, 64, CommandResult::done },
                                           MergeCase { 4.0, 4.0, 2, 64, 65, CommandResult::refused }),
                          [] (const auto& testCase)
                          { return "source" + zarn::test::numberName (testCase.param.sourceBeats) + "_target" + zarn::test::numberName (testCase.param.targetBeats) + (testCase.param.mergeChoice == 1 ? "_once" : "_repeat") + "_layers" + std::to_string (testCase.param.sourceLayers) + "_" + std::to_string (testCase.param.targetLayers); });

TEST_F (RouterTest, StripClearsEveryOtherPresentTape)
{
    fourTapes();
    tape (3).controls.present.store (false);
    // A Copy mark on tape 2, which the strip takes away along with the tape.
    ASSERT_EQ (apply (Type::copy, 2), CommandResult::done);

    // Strip on tape 0 posts a clear to tapes 1 and 2, leaves tape 0 and the absent tape 3 without
    // a request, and removes the mark.
    EXPECT_EQ (apply (Type::strip, 0), CommandResult::done);

    using TapeRequest::Code;
    EXPECT_EQ (TapeRequest::codeIn (tape (0).request.load()), Code::none);
    EXPECT_EQ (TapeRequest::codeIn (tape (1).request.load()), Code::clear);
    EXPECT_EQ (TapeRequest::codeIn (tape (2).request.load()), Code::clear);
    EXPECT_EQ (TapeRequest::codeIn (tape (3).request.load()), Code::none) << "not present";
    EXPECT_EQ (model().clipboard.tape, -1);
}

//==============================================================================
TEST_F (RouterTest, AFullQueueRefusesAStartWithoutAdoptingTheHostsTempo)
{
    fourTapes (TapeState::empty);
    auto& queue = processor.getTapeEngine().getSchedule().queue();
    // Fills the schedule queue until tryPush refuses, so every queued command below meets a full
    // queue.
    while (queue.tryPush (QueuedCommand {}))
    {
    }

    for (const auto type : { Type::startRecord, Type::capture })
    {
        // The two numbers after the command are the grid in bars and the request id, which a
        // queued entry carries as gridBars and requestId.
        EXPECT_EQ (router().queueLoopCommand (command (type, 0), 1.0, 7), CommandResult::refused);
        EXPECT_FALSE (processor.getGlobalControls().tempoKnown.load()) << "the host's tempo was not adopted";
        EXPECT_EQ (tape (0).request.load(), 0);
    }
    EXPECT_EQ (router().queueTapeParameter (0, "Feedback", 0.5f, 1.0, 8), CommandResult::refused);

    // With room, the same start adopts the host's tempo, as a start without a tempo must.
    QueuedCommand taken;
    // Popping one entry frees a place, so the same start is queued and adopts the host's tempo,
    // setting tempoKnown.
    ASSERT_TRUE (queue.tryPop (taken));
    EXPECT_EQ (router().queueLoopCommand (command (Type::startRecord, 0), 1.0, 9), CommandResult::done);
    EXPECT_TRUE (processor.getGlobalControls().tempoKnown.load());
}

TEST_F (RouterTest, OnlyTheSixTapeActionsCanBeQueued)
{
    fourTapes();
    auto& queue = processor.getTapeEngine().getSchedule().queue();

    // Copy cannot be queued and leaves the queue empty; reverse on tape 2 is queued as a tape
    // command with no request word and the given grid and id.
    EXPECT_EQ (router().queueLoopCommand (command (Type::copy, 0), 1.0, 1), CommandResult::refused);
    EXPECT_TRUE (queue.isEmpty());

    ASSERT_EQ (router().queueLoopCommand (command (Type::reverse, 2), 0.25, 42), CommandResult::done);
    QueuedCommand queued;
    ASSERT_TRUE (queue.tryPop (queued));
    EXPECT_EQ (queued.kind, QueuedCommand::Kind::tapeCommand);
    EXPECT_EQ (queued.type, (std::uint8_t) TapeCommand::reverse);
    EXPECT_EQ (queued.tape, 2);
    EXPECT_EQ (queued.request, 0);
    EXPECT_EQ (queued.gridBars, 0.25);
    EXPECT_EQ (queued.requestId, 42);
}

//==============================================================================
struct TempoCase
{
    float bpm;
    float glideSeconds;
    bool applied;
    float tempoAfter; // when applied without a glide
};

TEST_F (RouterTest, SetTempoIgnoresWhatIsNoTempoAndHoldsTheRest)
{
    // Rows: tempo, glide seconds, whether it is applied, and the tempo afterwards. Zero, NaN and
    // negative tempos and negative or infinite glides are ignored; 1000 is held at 999 and 10
    // raised to 20, the ends of the tempo range; 133.3 passes as it is.
    const TempoCase cases[] = {
        { 0.0f, 0.0f, false, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f, false, 0.0f },
        { 100.0f, -1.0f, false, 0.0f },
        { 100.0f, std::numeric_limits<float>::infinity(), false, 0.0f },
        { -5.0f, 0.0f, false, 0.0f },
        { 1000.0f, 0.0f, true, 999.0f },
        { 10.0f, 0.0f, true, 20.0f },
        { 133.3f, 0.0f, true, 133.3f },
    };

    int calls = 0;
    router().onGlobalAction = [&calls] (const GlobalCommand&, CommandResult)
    { ++calls; };

    for (const auto& c : cases)
    {
        // Each case starts from 120 so that an ignored command can be seen leaving the tempo
        // there.
        setGlobalParameterValue (processor.getParameterState(), "tempo", 120.0f);
        const int before = calls;
        router().applyGlobalCommand ({ GlobalCommand::Kind::setTempo, c.bpm, c.glideSeconds });

        EXPECT_EQ (calls - before, c.applied ? 1 : 0) << c.bpm << " over " << c.glideSeconds << " s";
        EXPECT_NEAR (globalPlain ("tempo"), c.applied ? c.tempoAfter : 120.0f, 0.051f) << c.bpm;
    }
    router().onGlobalAction = nullptr;
}

TEST_F (RouterTest, GroupActionsReachEveryMemberAndTellTheirListenerOnce)
{
    fourTapes();
    const auto empty = model().groups.add();
    const auto pair = model().groups.add();
    ASSERT_TRUE (empty.has_value() && pair.has_value());
    // Mask 0b1010 puts tapes 1 and 3 in the second group; the first group stays without tapes.
    model().groups.setTapes (*pair, 0b1010);

    std::vector<int> tapeActions;
    int groupActions = 0;
    router().onLoopAction = [&tapeActions] (const LoopCommand& c, CommandResult)
    { tapeActions.push_back (c.tapeNumber); };
    router().onGroupAction = [&groupActions] (const GroupCommand&, CommandResult)
    { ++groupActions; };

    EXPECT_EQ (router().tapesOfGroup (*pair), (std::vector<int> { 1, 3 }));
    EXPECT_EQ (router().tapesOfGroup (5), std::nullopt);

    // reverseEach sets each member's reverse switch and reports each to the loop listener, then
    // tells the group listener once; tape 0, outside the group, keeps reverse off.
    router().applyGroupCommand ({ GroupCommand::Op::reverseEach, *pair, 0.0f });
    EXPECT_EQ (tapeActions, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (groupActions, 1);
    EXPECT_EQ (plain (1, "reverse"), 1.0f);
    EXPECT_EQ (plain (0, "reverse"), 0.0f);

    // A mute value of 0.7 switches each member's mute fully on.
    router().applyGroupCommand ({ GroupCommand::Op::setMute, *pair, 0.7f });
    EXPECT_EQ (plain (3, "mute"), 1.0f);
    EXPECT_EQ (groupActions, 2);

    router().applyGroupCommand ({ GroupCommand::Op::clear, *empty, 0.0f });
    EXPECT_EQ (groupActions, 3) << "a group without tapes still tells its listener";

    // Group 7 does not exist: no listener is called and no tape action follows.
    router().applyGroupCommand ({ GroupCommand::Op::clear, 7, 0.0f });
    EXPECT_EQ (groupActions, 3) << "no such group: nothing at all";
    EXPECT_EQ (tapeActions.size(), 2u);

    router().onLoopAction = nullptr;
    router().onGroupAction = nullptr;
}

//==============================================================================
TEST_F (RouterTest, ExternalNamesMatchExactlyAndValuesKeepToTheirRanges)
{
    fourTapes();

    // Length is clamped to its maximum of 512 beats and reaches the tape's mirrored lengthBeats at
    // once.
    EXPECT_EQ (router().setTapeParameter (0, "Length", 1000.0f), CommandResult::done);
    EXPECT_EQ (plain (0, "lengthBeats"), 512.0f);
    EXPECT_EQ (tape (0).controls.lengthBeats.load(), 512.0) << "the mirror has it before the call returns";

    // Names match exactly: another case, a trailing space or a global-only name leave the tape
    // parameter unknown.
    const std::pair<const char*, CommandResult> names[] = {
        { "Feedback", CommandResult::done },
        { "feedback", CommandResult::noSuchTarget },
        { "FEEDBACK", CommandResult::noSuchTarget },
        { "Feedback ", CommandResult::noSuchTarget },
        { "Tempo", CommandResult::noSuchTarget }, // a global name
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ (router().setTapeParameter (1, name, 0.5f), expected) << name;

    // NaN answers noSuchTarget, as does tape 9, and neither moves feedback from the 0.5 set just
    // before.
    EXPECT_EQ (router().setTapeParameter (1, "Feedback", std::numeric_limits<float>::quiet_NaN()), CommandResult::noSuchTarget);
    EXPECT_EQ (router().setTapeParameter (9, "Feedback", 0.5f), CommandResult::noSuchTarget);
    EXPECT_FLOAT_EQ (plain (1, "feedback"), 0.5f);

    // Phase_Offset names both a global and a tape parameter: through the global alias it writes
    // only the global value, leaving tape 0 at 0.5, and through setTapeParameter only the tape's.
    EXPECT_EQ (setGlobalParameterByAlias (router(), "Phase_Offset", 0.25f), CommandResult::done);
    EXPECT_FLOAT_EQ (globalPlain ("phaseOffset"), 0.25f);
    EXPECT_FLOAT_EQ (plain (0, "phaseOffset"), 0.5f) << "the global name writes the global parameter";
    EXPECT_EQ (router().setTapeParameter (0, "Phase_Offset", 0.75f), CommandResult::done);
    EXPECT_FLOAT_EQ (plain (0, "phaseOffset"), 0.75f);
    EXPECT_EQ (setGlobalParameterByAlias (router(), "phase_offset", 0.25f), CommandResult::noSuchTarget);

    // A tape that is not present reports no value; a present tape's Length reads back the clamped
    // 512.
    tape (2).controls.present.store (false);
    EXPECT_FALSE (router().tapeParameterValue (2, "Feedback").valid) << "a tape that is not present";
    const auto length = router().tapeParameterValue (0, "Length");
    EXPECT_TRUE (length.valid);
    EXPECT_EQ (length.value, 512.0f);

    // Mute is a switch from 0 to 1 with no global counterpart; Tempo runs from 20 to 999 and is no
    // switch.
    const auto mute = router().tapeParameterRange ("Mute");
    EXPECT_TRUE (mute.valid && mute.isSwitch);
    EXPECT_EQ (mute.start, 0.0f);
    EXPECT_EQ (mute.end, 1.0f);
    const auto tempo = router().globalParameterRange ("Tempo");
    EXPECT_TRUE (tempo.valid);
    EXPECT_FALSE (tempo.isSwitch);
    EXPECT_EQ (tempo.start, 20.0f);
    EXPECT_EQ (tempo.end, 999.0f);
    EXPECT_FALSE (router().globalParameterRange ("Mute").valid);
}

TEST_F (RouterTest, QueuedParameterChangesCarryTheirIndexAndTheSnappedValue)
{
    fourTapes();
    auto& queue = processor.getTapeEngine().getSchedule().queue();

    // Quantize is refused rather than unknown, while the unknown Mutes answers noSuchTarget;
    // neither reaches the queue.
    EXPECT_EQ (router().queueTapeParameter (0, "Quantize", 1.0f, 1.0, 1), CommandResult::refused);
    EXPECT_EQ (router().queueTapeParameter (0, "Mutes", 1.0f, 1.0, 1), CommandResult::noSuchTarget);
    EXPECT_TRUE (queue.isEmpty());

    EXPECT_EQ (router().queueTapeParameter (3, "Mute", 0.7f, 2.0, 11), CommandResult::done);
    QueuedCommand queued;
    ASSERT_TRUE (queue.tryPop (queued));
    EXPECT_EQ (queued.kind, QueuedCommand::Kind::tapeParameter);
    // Mute travels as parameter index 6, its 0.7 snapped to 1.0, together with the grid of 2 bars
    // and request id 11.
    EXPECT_EQ (queued.parameter, 6);
    EXPECT_EQ (queued.tape, 3);
    EXPECT_EQ (queued.value, 1.0f) << "a switch snaps to on";
    EXPECT_EQ (queued.gridBars, 2.0);
    EXPECT_EQ (queued.requestId, 11);
    EXPECT_EQ (plain (3, "mute"), 0.0f) << "the host parameter waits for the audio thread";
}
} // namespace
