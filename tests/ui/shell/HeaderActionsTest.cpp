/*
 * Tests of the header's actions. Adding a tape places the lowest free tape in the first empty
 * cell, play/stop and Start all act on the transport, Start all shows a hint when nothing can
 * start, and the global phase hooks map beats onto the phaseOffset parameter. Presses are
 * simulated by calling a button's onClick directly. Before each press, the diagnostic trace's
 * write count is taken as a mark, so the search covers only what that press wrote. AddLoop runs
 * once per AddLoopCase row, named by the row's name.
 */
#include "params/KorvalParameters.h"
#include "support/TraceSearch.h"
#include "ui/shell/EditorRig.h"

#include <gtest/gtest.h>

using editortest::EditorRig;

namespace
{
// A cell index steps by eight per row whatever the column count, as the cases show: row 1 starts
// at 8 in a two-column grid. countIncrease is 1 for a placement and 2 when a row is also added.
struct AddLoopCase
{
    const char* name;
    int rows, columns;
    std::vector<std::pair<int, int>> cells; // (cell index, tape)
    std::uint32_t present;
    int expectedCell; // -1: nothing changes
    int expectedTape;
    int expectedRows;
    int countIncrease;
};

class AddLoop : public testing::TestWithParam<AddLoopCase>
{
};

// Turns the parameter's 0..1 value back into its plain range, looked up by the global name.
float plainValue (KorvalAudioProcessor& processor, const char* name)
{
    auto* parameter = processor.getParameterState().getParameter (KorvalParameters::globalParameterId (name));
    return parameter->convertFrom0to1 (parameter->getValue());
}
} // namespace

TEST_P (AddLoop, PutsTheLowestFreeTapeIntoTheFirstEmptyCell)
{
    const auto& c = GetParam();
    EditorRig rig;
    auto& model = rig.processor.getModel();
    auto& grid = model.grid;
    // Reset before shaping, so no cell from the rig's default grid remains.
    grid = {};
    grid.rows = c.rows;
    grid.columns = c.columns;
    for (const auto& [cell, tape] : c.cells)
        grid.cells[(std::size_t) cell] = tape;
    model.presentMask.store (c.present);
    // All four removal bits are set; only the added tape's bit has to clear.
    model.pendingRemoval.store (0xf); // a removal the engine has not finished is cancelled
    const auto before = grid;

    rig.editor->addLoopButton.onClick();

    // When nothing can be added, the cells, the change count and the present mask all stay exactly
    // as before.
    if (c.expectedCell < 0)
    {
        EXPECT_EQ (grid.cells, before.cells);
        EXPECT_EQ (grid.changeCount, before.changeCount);
        EXPECT_EQ (model.presentMask.load(), c.present);
        return;
    }
    EXPECT_EQ (grid.cells[(std::size_t) c.expectedCell], c.expectedTape);
    EXPECT_EQ (grid.rows, c.expectedRows);
    EXPECT_EQ (grid.changeCount, before.changeCount + c.countIncrease);
    // The mask gains the new tape's bit and nothing else.
    EXPECT_EQ (model.presentMask.load(), c.present | (1u << c.expectedTape));
    EXPECT_EQ (model.pendingRemoval.load() & (1u << c.expectedTape), 0u);
    // The tape's own present control follows the model's mask.
    EXPECT_TRUE (rig.processor.getTapes()[(std::size_t) c.expectedTape].controls.present.load());
}

// Tape 1 at cell 9 is the lowest free tape yet already on the grid, so nothing is added. In a full
// eight-row grid no ninth row is added.
INSTANTIATE_TEST_SUITE_P (
    Grids, AddLoop,
    testing::Values (AddLoopCase { "FirstEmptyCellInReadingOrder", 2, 4, { { 0, 0 }, { 2, 2 } }, 0b0101, 1, 1, 2, 1 },
                     AddLoopCase { "ANewRowWhenEveryCellIsTaken", 1, 2, { { 0, 0 }, { 1, 1 } }, 0b0011, 8, 2, 2, 2 },
                     AddLoopCase { "AllFourInUse", 2, 4, { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } }, 0b1111, -1, 0, 0, 0 },
                     AddLoopCase { "TheLowestFreeTapeStandsOnTheGridAlready", 2, 4, { { 0, 0 }, { 9, 1 } }, 0b0001, -1, 0, 0, 0 },
                     AddLoopCase { "AFullGridOfEightRows", 8, 1, { { 0, 0 }, { 8, 0 }, { 16, 0 }, { 24, 0 }, { 32, 0 }, { 40, 0 }, { 48, 0 }, { 56, 0 } }, 0b0001, -1, 0, 0, 0 }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

//==============================================================================
TEST (PlayStop, APlayThatCannotStartDoesNothingAndNeitherWayIsEchoedToOsc)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    auto& router = rig.processor.getActionRouter();
    auto& transport = rig.processor.getTransport();
    int echoes = 0;
    // The original handler is kept and still called, so only the count is added. The test expects
    // no window press to reach it at all.
    const auto echo = router.onGlobalAction;
    router.onGlobalAction = [&] (const GlobalCommand& command, CommandResult result)
    {
        ++echoes;
        echo (command, result);
    };

    // Only trace entries written after this mark are searched.
    auto mark = zarn::DiagnosticTrace::instance().writeCount();
    editor.playStopButton.onClick();
    EXPECT_FALSE (transport.state.playing.load());
    EXPECT_FALSE (traced (mark, zarn::TraceEvent::transport)) << "host stopped, free run off, Link off: nothing";

    rig.processor.getGlobalControls().freeRunWhenStopped.store (true);
    mark = zarn::DiagnosticTrace::instance().writeCount();
    editor.playStopButton.onClick();
    EXPECT_TRUE (transport.state.playing.load());
    EXPECT_TRUE (tracedTransport (mark, zarn::TraceReason::startOrStop, 11)) << "started from the window";

    mark = zarn::DiagnosticTrace::instance().writeCount();
    editor.playStopButton.onClick();
    EXPECT_FALSE (transport.state.playing.load());
    EXPECT_TRUE (tracedTransport (mark, zarn::TraceReason::startOrStop, 10)) << "stopped from the window";
    EXPECT_EQ (echoes, 0);
}

TEST (StartAll, WithoutAWayToStartShowsTheHintBelowTheButtonOnClickAndHover)
{
    EditorRig rig;
    auto& editor = *rig.editor;
    // The window is moved off the origin, so a hint placed in screen rather than window
    // coordinates would miss the expected bounds.
    editor.setTopLeftPosition (30, 40); // screen and window coordinates differ
    const auto hint = juce::String ("Start all tapes (Enable: Free-run when stopped)");
    const auto button = editor.startAllButton.getBounds();
    // The hint sits at the point 18 below the button's centre, kept within the window's bounds.
    const auto expected = editor.getLookAndFeel().getTooltipBounds (hint, { button.getCentreX(), button.getCentreY() + 18 }, editor.getLocalBounds());

    editor.startAllButton.onClick();
    EXPECT_TRUE (editor.tooltipWindow.isVisible());
    EXPECT_EQ (editor.tooltipWindow.getBounds(), expected);
    EXPECT_FALSE (rig.processor.getTransport().state.playing.load());

    editor.tooltipWindow.hideTip();
    // A synthetic mouse event whose event and original component are the button is handed to the
    // hover listener directly.
    editor.startAllHover.mouseEnter ({ juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor.startAllButton, &editor.startAllButton, juce::Time(), {}, juce::Time(), 0, false });
    EXPECT_TRUE (editor.tooltipWindow.isVisible());
    EXPECT_EQ (editor.tooltipWindow.getBounds(), expected);

    // With free run on the press starts every tape and shows the host its pulse.
    editor.tooltipWindow.hideTip();
    rig.processor.getGlobalControls().freeRunWhenStopped.store (true);
    // Records the host-facing gestures of the startAllLoops parameter.
    editortest::GestureLog log (*rig.processor.getParameterState().getParameter (KorvalParameters::globalParameterId ("startAllLoops")));
    std::vector<GlobalCommand::Kind> applied;
    rig.processor.getActionRouter().onGlobalAction = [&] (const GlobalCommand& command, CommandResult)
    { applied.push_back (command.kind); };
    // With a way to start, hovering shows no hint.
    editor.startAllHovered();
    EXPECT_FALSE (editor.tooltipWindow.isVisible());
    editor.startAllButton.onClick();
    // The press is a pulse on the parameter: up to 1, back to 0, inside one gesture.
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin", "1.00", "0.00", "end" }));
    EXPECT_EQ (applied, std::vector<GlobalCommand::Kind> { GlobalCommand::Kind::startAll });
    EXPECT_TRUE (rig.processor.getTransport().state.playing.load());
}

//==============================================================================
TEST (GlobalPhaseHooks, SpanHalfABarEitherWayAndSetTheParameterByItsExternalName)
{
    // A processor alone: the hooks need no window.
    editortest::ProcessorRig rig;
    const auto hooks = globalPhaseHooks (rig.processor);

    // One block lets the meter see the host's 4/4. The range is half a bar of four beats, so 2
    // beats either way.
    rig.blocks (1);
    EXPECT_DOUBLE_EQ (hooks.range(), 2.0) << "4/4";
    EXPECT_DOUBLE_EQ (hooks.value(), 0.0);

    hooks.setValue (1.0);
    // Plus or minus 2 beats map onto 0..1 with zero at the middle: 0.5 + 1 / (2 × 2) = 0.75.
    EXPECT_NEAR (plainValue (rig.processor, "phaseOffset"), 0.75f, 1.0e-6f);
    EXPECT_NEAR (hooks.value(), 1.0, 1.0e-5);
    hooks.reset();
    EXPECT_FLOAT_EQ (plainValue (rig.processor, "phaseOffset"), 0.5f);

    rig.host.changeTempo (96.0);
    rig.blocks (2);
    EXPECT_NEAR (hooks.tempo(), 96.0, 1.0e-6);

    // A bar shorter than a quarter beat counts as a quarter beat; the range follows at once.
    rig.host.numerator = 1;
    // One sixty-fourth note is 4/64 = 0.0625 beat, under a quarter beat. It counts as 0.25, and
    // half of that gives 0.125.
    rig.host.denominator = 64;
    rig.blocks (1);
    ASSERT_LT (rig.processor.getMeter().beatsPerBar.load(), 0.25);
    EXPECT_DOUBLE_EQ (hooks.range(), 0.125);
}
