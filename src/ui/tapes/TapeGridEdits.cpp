#include "ui/tapes/TapeGridEdits.h"

#include <algorithm>
#include <utility>

namespace
{
int rowsInUse (const TapeGrid& grid) noexcept
{
    return std::clamp ((int) grid.rows, 0, TapeGrid::maxRows);
}

int columnsInUse (const TapeGrid& grid) noexcept
{
    return std::clamp ((int) grid.columns, 0, TapeGrid::maxColumns);
}

/** Opens the next row of the area. Its cells are empty by the grid's rule; they are cleared all
    the same, so that a stray entry can never bring a second copy of a tape into the area. */
void openRow (TapeGrid& grid) noexcept
{
    for (int column = 0; column < TapeGrid::maxColumns; ++column)
        grid.cell (grid.rows, column) = -1;
    ++grid.rows;
    ++grid.changeCount;
}

void openColumn (TapeGrid& grid) noexcept
{
    for (int row = 0; row < TapeGrid::maxRows; ++row)
        grid.cell (row, grid.columns) = -1;
    ++grid.columns;
    ++grid.changeCount;
}

/** Shifts the cells after the nearest empty cell left of the target one step left, so that the
    target is free. False when the row has no empty cell left of the target. */
bool shiftLeftTowardsEmptyCell (TapeGrid& grid, int row, int column) noexcept
{
    int empty = column - 1;
    while (empty >= 0 && grid.cell (row, empty) >= 0)
        --empty;
    if (empty < 0)
        return false;
    for (int c = empty; c < column; ++c)
        grid.cell (row, c) = grid.cell (row, c + 1);
    grid.cell (row, column) = -1;
    return true;
}

/** Puts the tape on the target and walks the displaced tapes on in reading order until one lands
    on an empty cell, growing the grid by a row when the walk runs off its end. False when that
    would need a ninth row. */
bool ripple (TapeGrid& grid, int tape, int row, int column) noexcept
{
    int carried = std::exchange (grid.cell (row, column), tape);
    while (carried >= 0)
    {
        if (++column >= grid.columns)
        {
            column = 0;
            if (++row >= grid.rows)
            {
                if (grid.rows >= TapeGrid::maxRows)
                    return false;
                openRow (grid);
            }
        }
        carried = std::exchange (grid.cell (row, column), carried);
    }
    return true;
}
} // namespace

std::optional<GridCell> findTapeInGrid (const TapeGrid& grid, int tape) noexcept
{
    if (tape < 0)
        return std::nullopt;
    const int rows = rowsInUse (grid), columns = columnsInUse (grid);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (grid.cell (row, column) == tape)
                return GridCell { row, column };
    return std::nullopt;
}

bool isCellInUse (const TapeGrid& grid, int row, int column) noexcept
{
    return row >= 0 && column >= 0 && row < rowsInUse (grid) && column < columnsInUse (grid);
}

bool moveTapeInGrid (TapeGrid& grid, int tape, int row, int column, GridMoveMode mode) noexcept
{
    if (rowsInUse (grid) <= 0 || columnsInUse (grid) <= 0)
        return false;
    const auto from = findTapeInGrid (grid, tape);
    if (! from.has_value() || ! isCellInUse (grid, row, column))
        return false;
    if (*from == GridCell { row, column })
        return true;

    // Worked out on a copy, so that a move that fails half-way leaves the grid as it was.
    auto moved = grid;
    moved.rows = rowsInUse (grid);
    moved.columns = columnsInUse (grid);
    moved.cell (from->row, from->column) = -1;

    if (moved.cell (row, column) < 0)
        moved.cell (row, column) = tape;
    else if (mode == GridMoveMode::insert && shiftLeftTowardsEmptyCell (moved, row, column))
        moved.cell (row, column) = tape;
    else if (! ripple (moved, tape, row, column))
        return false;

    ++moved.changeCount;
    grid = moved;
    return true;
}

bool canRemoveGridRow (const TapeGrid& grid) noexcept
{
    const int rows = rowsInUse (grid), columns = columnsInUse (grid);
    if (rows < 2)
        return false;
    for (int column = 0; column < columns; ++column)
        if (grid.cell (rows - 1, column) >= 0)
            return false;
    return true;
}

bool canRemoveGridColumn (const TapeGrid& grid) noexcept
{
    const int rows = rowsInUse (grid), columns = columnsInUse (grid);
    if (columns < 2)
        return false;
    for (int row = 0; row < rows; ++row)
        if (grid.cell (row, columns - 1) >= 0)
            return false;
    return true;
}

bool addGridRow (TapeGrid& grid) noexcept
{
    if (grid.rows < 0 || grid.rows >= TapeGrid::maxRows)
        return false;
    openRow (grid);
    return true;
}

bool removeGridRow (TapeGrid& grid) noexcept
{
    if (! canRemoveGridRow (grid))
        return false;
    grid.rows = rowsInUse (grid) - 1;
    ++grid.changeCount;
    return true;
}

bool addGridColumn (TapeGrid& grid) noexcept
{
    if (grid.columns < 0 || grid.columns >= TapeGrid::maxColumns)
        return false;
    openColumn (grid);
    return true;
}

bool removeGridColumn (TapeGrid& grid) noexcept
{
    if (! canRemoveGridColumn (grid))
        return false;
    grid.columns = columnsInUse (grid) - 1;
    ++grid.changeCount;
    return true;
}
