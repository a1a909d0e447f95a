// The grid edits: moves in both modes, growth by a row, refusals that leave the grid untouched,
// and the row and column actions at their limits. Grids are written as GridText.h reads them.

#include "ui/tapes/TapeGridEdits.h"
#include "plugin/KorvalAudioProcessor.h"
#include "ui/tapes/GridText.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using gridtext::gridOf;
using gridtext::textOf;

// Compares the change count as well as the cells and sizes. A refused edit that only bumps the
// count, or writes a cell outside the area, still fails.
bool sameGrid (const TapeGrid& a, const TapeGrid& b)
{
    return a.cells == b.cells && a.rows == b.rows && a.columns == b.columns && a.changeCount == b.changeCount;
}

// One move and its expected outcome. `before` and `after` are grids in GridText form. `moved` is
// what `moveTapeInGrid` should return. `countRise` is how far `changeCount` should climb.
struct MoveCase
{
    const char* name;
    const char* before;
    int tape, row, column;
    GridMoveMode mode;
    bool moved;
    const char* after; // nullptr: unchanged
    // 0 when nothing changes or the tape already sits at the target, 1 for a move, and 1 more when
    // the move added a row ("ripple grows a row" expects 2).
    int countRise;
};

class GridMoves : public testing::TestWithParam<MoveCase>
{
};
} // namespace

TEST_P (GridMoves, DoWhatTheModeSaysOrNothing)
{
    const auto& c = GetParam();
    auto grid = gridOf (c.before);
    // Starts the count at 7 rather than 0, so the check is a rise from a nonzero count and would
    // catch an edit that resets it.
    for (int edit = 0; edit < 7; ++edit)
        ++grid.changeCount;
    const auto before = grid;

    EXPECT_EQ (moveTapeInGrid (grid, c.tape, c.row, c.column, c.mode), c.moved);
    EXPECT_EQ (textOf (grid), juce::String (c.after != nullptr ? c.after : c.before));
    EXPECT_EQ (grid.changeCount, 7 + c.countRise);
    // When no text change is expected, the whole grid must match, including cells outside the rows
    // and columns in use.
    if (c.after == nullptr)
    {
        EXPECT_TRUE (sameGrid (grid, before)) << "cells outside the area too";
    }
}

constexpr auto ripple = GridMoveMode::ripple;
constexpr auto insert = GridMoveMode::insert;

// Case names keep only letters, digits and spaces, then spaces become underscores, since test
// names allow no other characters. For example, "own cell, insert" becomes "own_cell_insert".
// Traced case: "ripple over the row's end" takes "0123/----" and moves tape 0 to (0,2). Tape 0
// leaves (0,0), tape 1 stays, tapes 2 and 3 shift right, and 3 wraps to the next row, giving
// "-102/3---".
INSTANTIATE_TEST_SUITE_P (
    Cases, GridMoves,
    testing::Values (
        MoveCase { "own cell", "012-/3---", 1, 0, 1, ripple, true, nullptr, 0 },
        MoveCase { "own cell, insert", "012-/3---", 1, 0, 1, insert, true, nullptr, 0 },
        MoveCase { "empty cell", "012-/3---", 0, 1, 2, ripple, true, "-12-/3-0-", 1 },
        MoveCase { "ripple to the next empty cell", "012-/3---", 3, 0, 0, ripple, true, "3012/----", 1 },
        MoveCase { "ripple over the row's end", "0123/----", 0, 0, 2, ripple, true, "-102/3---", 1 },
        MoveCase { "ripple through the freed cell", "0123/----", 3, 0, 0, ripple, true, "3012/----", 1 },
        MoveCase { "ripple grows a row", "012", 0, 0, 1, ripple, true, "-01/2--", 2 },
        MoveCase { "ripple with no room in 8 rows", "0/-/-/-/-/1/2/3", 0, 5, 0, ripple, false, nullptr, 0 },
        MoveCase { "ripple in 8 rows ends in the freed cell", "-/-/-/-/1/2/3/0", 0, 4, 0, ripple, true, "-/-/-/-/0/1/2/3", 1 },
        MoveCase { "insert shifts left", "-012/3---", 3, 0, 2, insert, true, "0132/----", 1 },
        MoveCase { "insert at column 0 ripples", "012-/3---", 3, 0, 0, insert, true, "3012/----", 1 },
        MoveCase { "insert with the left full ripples", "012-/3---", 3, 0, 2, insert, true, "0132/----", 1 },
        MoveCase { "insert through the freed cell", "012-/3---", 0, 0, 2, insert, true, "120-/3---", 1 },
        MoveCase { "insert stops at the nearest empty cell", "0-12/3---", 3, 0, 3, insert, true, "0123/----", 1 },
        MoveCase { "insert onto an empty cell", "0---", 0, 0, 3, insert, true, "---0", 1 },
        MoveCase { "target beyond the columns in use", "012-/3---", 0, 0, 4, ripple, false, nullptr, 0 },
        MoveCase { "target beyond the rows in use", "012-/3---", 0, 2, 0, ripple, false, nullptr, 0 },
        MoveCase { "negative target", "012-/3---", 0, -1, 0, insert, false, nullptr, 0 },
        MoveCase { "tape not on the grid", "012-/----", 3, 1, 0, ripple, false, nullptr, 0 },
        MoveCase { "no tape", "012-/----", -1, 1, 0, ripple, false, nullptr, 0 }),
    [] (const testing::TestParamInfo<MoveCase>& testCase)
    { return juce::String (testCase.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ").replaceCharacter (' ', '_').toStdString(); });

// A tape is found only inside the rows and columns in use. The stray 1 at (5,5) does not count, so
// the move is refused and (0,1) stays -1. Likewise, a grid set to 0 rows holds nothing, even with
// 0 written in its first cell.
TEST (GridMove, ATapeOutsideTheRowsAndColumnsInUseIsNotOnTheGrid)
{
    auto grid = gridOf ("0---/----");
    grid.cell (5, 5) = 1; // a stray entry, never written by the edits
    EXPECT_FALSE (moveTapeInGrid (grid, 1, 0, 1, ripple));
    EXPECT_EQ (grid.cell (0, 1), -1);

    TapeGrid none = gridOf ("0");
    none.rows = 0;
    EXPECT_FALSE (moveTapeInGrid (none, 0, 0, 0, ripple)) << "a grid without rows holds nothing";
}

// The command layer numbers tapes in the grid's reading order. After 3 moves to the front,
// "3012/----" gives tape 3 number 0, and 0, 1 and 2 follow.
TEST (GridMove, ARippleRenumbersTheTapesAsTheCommandLayerSeesThem)
{
    KorvalAudioProcessor processor;
    auto& model = processor.getModel();
    model.grid = gridOf ("012-/3---");
    model.presentMask.store (0xf);
    auto& router = processor.getActionRouter();
    ASSERT_EQ (router.tapeNumberOf (3), 3);

    ASSERT_TRUE (moveTapeInGrid (model.grid, 3, 0, 0, ripple));
    EXPECT_EQ (router.tapeNumberOf (3), 0);
    EXPECT_EQ (router.tapeNumberOf (0), 1);
    EXPECT_EQ (router.tapeNumberOf (1), 2);
    EXPECT_EQ (router.tapeNumberOf (2), 3);
}

TEST (GridMove, RandomMovesKeepEveryTapeOnTheGridOnceAndTheOutsideEmpty)
{
    // A fixed seed, so a failure repeats with the same trial and step printed in `where`.
    std::mt19937 random (20240611);
    const auto pick = [&random] (int low, int high)
    { return std::uniform_int_distribution<int> (low, high) (random); };

    for (int trial = 0; trial < 400; ++trial)
    {
        TapeGrid grid;
        grid.rows = pick (1, 3);
        grid.columns = pick (1, 3);
        // At most four tapes and never more than there are cells. This lets the placement loop
        // below, which retries occupied cells, always finish. Tapes are numbered 0 to `placed` −
        // 1.
        const int placed = pick (0, std::min (4, grid.rows * grid.columns));
        for (int tape = 0; tape < placed;)
        {
            auto& cell = grid.cell (pick (0, grid.rows - 1), pick (0, grid.columns - 1));
            if (cell < 0)
                cell = tape++;
        }

        for (int step = 0; step < 25; ++step)
        {
            const auto before = grid;
            // The ranges reach one past each end. This draws refusals too: tape −1, unplaced tapes
            // up to 4, negative rows and columns, and targets just beyond the area.
            const int tape = pick (-1, 4), row = pick (-1, grid.rows), column = pick (-1, grid.columns);
            const auto mode = pick (0, 1) == 1 ? insert : ripple;
            const bool moved = moveTapeInGrid (grid, tape, row, column, mode);
            const auto where = juce::String (trial) + "/" + juce::String (step) + ": " + textOf (before) + ", tape "
                               + juce::String (tape) + " to " + juce::String (row) + "," + juce::String (column);

            if (! moved)
            {
                ASSERT_TRUE (sameGrid (grid, before)) << where;
                continue;
            }
            // After any accepted move, the tape sits at the target, the columns are unchanged, and
            // at most one row was added.
            ASSERT_EQ (grid.cell (row, column), tape) << where;
            ASSERT_EQ (grid.columns, before.columns) << where;
            ASSERT_GE (grid.rows, before.rows) << where;
            ASSERT_LE (grid.rows, before.rows + 1) << where;
            const bool sameCell = findTapeInGrid (before, tape) == GridCell { row, column };
            // The count is unchanged when the tape was already at the target. Otherwise it rises
            // by 1 for the move plus 1 if a row was added.
            ASSERT_EQ (grid.changeCount - before.changeCount, sameCell ? 0 : 1 + (grid.rows - before.rows)) << where;

            // Every cell outside the area must hold −1. Each placed tape must appear exactly once,
            // and any unplaced tape never.
            std::array<int, numTapes> seen {};
            for (int r = 0; r < TapeGrid::maxRows; ++r)
                for (int c = 0; c < TapeGrid::maxColumns; ++c)
                {
                    const auto cell = grid.cell (r, c);
                    if (! isCellInUse (grid, r, c))
                    {
                        ASSERT_EQ (cell, -1) << where << " -> " << textOf (grid);
                    }
                    else if (cell >= 0)
                    {
                        ++seen[(std::size_t) cell];
                    }
                }
            for (int t = 0; t < numTapes; ++t)
                ASSERT_EQ (seen[(std::size_t) t], t < placed ? 1 : 0) << where << " -> " << textOf (grid) << ", tape " << t;
        }
    }
}

//==============================================================================
namespace
{
// `edit` is one of the add or remove functions. `changed` is its expected result. `rows` and
// `columns` are the grid's size afterwards.
struct LimitCase
{
    const char* name;
    const char* before;
    bool (*edit) (TapeGrid&) noexcept;
    bool changed;
    int rows, columns;
};

class GridLimits : public testing::TestWithParam<LimitCase>
{
};
} // namespace

TEST_P (GridLimits, AddAndRemoveChangeTheGridOnlyWithinTheirLimits)
{
    const auto& c = GetParam();
    auto grid = gridOf (c.before);
    const auto before = grid;

    EXPECT_EQ (c.edit (grid), c.changed);
    EXPECT_EQ (grid.rows, c.rows);
    EXPECT_EQ (grid.columns, c.columns);
    EXPECT_EQ (grid.changeCount, before.changeCount + (c.changed ? 1 : 0));
    // These edits only resize. No cell moves, and the count rises by one only when the grid
    // changed.
    EXPECT_EQ (grid.cells, before.cells) << "no tape moves";
    // Picks out the remove cases by comparing function pointers. For these, the matching `can`
    // check on the unedited grid must agree with the result.
    if (c.edit == removeGridRow)
    {
        EXPECT_EQ (canRemoveGridRow (before), c.changed) << "the button's enabled state says the same";
    }
    if (c.edit == removeGridColumn)
    {
        EXPECT_EQ (canRemoveGridColumn (before), c.changed) << "the button's enabled state says the same";
    }
}

// The cases hit the limit of 8 rows or columns. Removal takes the last row or column: it is
// refused in "01--/---2", where row 1 and column 3 hold tape 2, and refused when only one remains.
INSTANTIATE_TEST_SUITE_P (
    Cases, GridLimits,
    testing::Values (LimitCase { "add row", "01--/----", addGridRow, true, 3, 4 },
                     LimitCase { "add row at 8", "0/-/-/-/-/-/-/-", addGridRow, false, 8, 1 },
                     LimitCase { "add column", "01--/----", addGridColumn, true, 2, 5 },
                     LimitCase { "add column at 8", "0-------", addGridColumn, false, 1, 8 },
                     LimitCase { "remove an empty row", "01--/----", removeGridRow, true, 1, 4 },
                     LimitCase { "remove a row holding a tape", "01--/---2", removeGridRow, false, 2, 4 },
                     LimitCase { "remove the only row", "----", removeGridRow, false, 1, 4 },
                     LimitCase { "remove an empty column", "01--/----", removeGridColumn, true, 2, 3 },
                     LimitCase { "remove a column holding a tape", "01--/---2", removeGridColumn, false, 2, 4 },
                     LimitCase { "remove the only column", "-/-", removeGridColumn, false, 2, 1 }));
