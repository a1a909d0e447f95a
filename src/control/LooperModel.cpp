/*
 * Keeps tape 0 on the grid, gives tapes their display names and sets or drops the Copy/Move mark.
 * Every change to the grid or the mark increments grid.changeCount, whose hook renews what depends
 * on the tape numbers.
 */
#include "control/LooperModel.h"

void LooperModel::placeTapeZeroOnGrid() noexcept
{
    // The first pass only looks: when tape 0 is already in a cell in use, nothing changes and the
    // count is not bumped.
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (grid.cell (row, column) == 0)
                return;

    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (grid.cell (row, column) < 0)
            {
                grid.cell (row, column) = 0;
                ++grid.changeCount;
                return;
            }

    if (grid.rows < TapeGrid::maxRows)
    {
        ++grid.rows;
        ++grid.changeCount;
        // Two bumps, one for the added row and one for the filled cell, each running the hook;
        // with all 8 rows in use tape 0 stays off the grid.
        grid.cell (grid.rows - 1, 0) = 0;
        ++grid.changeCount;
    }
}

juce::String LooperModel::tapeDisplayName (int tapeIndex) const
{
    if (tapeIndex < 0 || tapeIndex >= numTapes)
        return {};

    const auto& name = userTapeNames[(std::size_t) tapeIndex];
    // An unnamed tape at index 2 reads "Tape 3".
    return name.isNotEmpty() ? name : "Tape " + juce::String (tapeIndex + 1);
}

std::array<juce::String, numTapes> LooperModel::tapeDisplayNames() const
{
    std::array<juce::String, numTapes> names;
    for (int tape = 0; tape < numTapes; ++tape)
        names[(std::size_t) tape] = tapeDisplayName (tape);
    return names;
}

bool LooperModel::dropClipboardMark (int tapeIndex) noexcept
{
    if (clipboard.tape != tapeIndex)
        return false;

    clipboard = {};
    ++grid.changeCount;
    return true;
}

void LooperModel::setClipboardMark (int tapeIndex, bool move) noexcept
{
    clipboard = { tapeIndex, move };
    ++grid.changeCount;
}

bool LooperModel::clearClipboardMark() noexcept
{
    // With no mark (tape -1) this returns false and leaves the count alone.
    return clipboard.tape >= 0 && dropClipboardMark (clipboard.tape);
}
