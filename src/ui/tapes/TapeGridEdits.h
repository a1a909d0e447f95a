#pragma once

#include "control/LooperModel.h"

#include <optional>

/** The window's edits of the tape grid. A tape's place on the grid is its number for the command
    layer, OSC and MIDI, so every edit here may renumber several tapes at once.

    Plain functions on a TapeGrid value: the strip runs a move on a throw-away copy to learn
    whether a drop would succeed and what it would give, and commits the same call on the model's
    grid. Only the rows and columns in use count; every edit keeps the cells outside them empty,
    and an edit that changes the grid increments its changeCount. Message thread only (the grid
    has no lock). */

/** How a move treats a target cell that holds another tape. */
enum class GridMoveMode
{
    /** The moved tape takes the cell; its occupant moves to the next cell in reading order,
        displacing that one's in turn, until a displaced tape lands on an empty cell. Running off
        the last row adds a row (up to 8). */
    ripple = 0,
    /** The occupant and the tapes left of it shift one cell left, into the nearest empty cell of
        the row, and the moved tape takes the target. Without an empty cell on the left: ripple. */
    insert = 1
};

/** A cell of the grid. */
struct GridCell
{
    int row = 0;
    int column = 0;

    bool operator== (const GridCell& other) const noexcept { return row == other.row && column == other.column; }
    bool operator!= (const GridCell& other) const noexcept { return ! operator== (other); }
};

/** The cell in use that holds the tape, searched in reading order; nothing when none does. */
[[nodiscard]] std::optional<GridCell> findTapeInGrid (const TapeGrid& grid, int tape) noexcept;

/** Whether the cell lies within the rows and columns in use. */
[[nodiscard]] bool isCellInUse (const TapeGrid& grid, int row, int column) noexcept;

/** Moves the tape to the target cell. True when the tape stands there afterwards (moved, or it
    was there already, which changes nothing, changeCount included); false, with the grid
    untouched, when the tape is not on the grid, the target lies outside the rows and columns in
    use, or a ripple would need a ninth row. A move that added a row raises changeCount by 2. */
bool moveTapeInGrid (TapeGrid& grid, int tape, int row, int column, GridMoveMode mode) noexcept;

/** Whether the last row or column may go: at least two in use and every cell of it empty. */
[[nodiscard]] bool canRemoveGridRow (const TapeGrid& grid) noexcept;
[[nodiscard]] bool canRemoveGridColumn (const TapeGrid& grid) noexcept;

/** Adds a row or column at the end (up to 8), or removes the last one when it may go. Each
    returns whether the grid changed; at a limit nothing changes. */
bool addGridRow (TapeGrid& grid) noexcept;
bool removeGridRow (TapeGrid& grid) noexcept;
bool addGridColumn (TapeGrid& grid) noexcept;
bool removeGridColumn (TapeGrid& grid) noexcept;
