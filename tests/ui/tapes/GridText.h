#pragma once

// Tape grids written as text, row by row with "/" between rows, a digit for a tape and "-" for
// an empty cell: "012-/3---" is two rows of four columns with tape 3 below tape 0.

#include "control/LooperModel.h"

#include <juce_core/juce_core.h>

namespace gridtext
{
/** A grid of that many rows and columns in use; every other cell empty, change count 0. */
inline TapeGrid gridOf (const juce::String& text)
{
    TapeGrid grid;
    const auto rows = juce::StringArray::fromTokens (text, "/", "");
    grid.rows = rows.size();
    grid.columns = rows[0].length();
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].length(); ++c)
            grid.cell (r, c) = rows[r][c] == '-' ? -1 : (int) (rows[r][c] - '0');
    return grid;
}

/** The rows and columns in use, as gridOf reads them. */
inline juce::String textOf (const TapeGrid& grid)
{
    juce::StringArray rows;
    for (int r = 0; r < grid.rows; ++r)
    {
        juce::String row;
        for (int c = 0; c < grid.columns; ++c)
            row << (grid.cell (r, c) < 0 ? juce::String ("-") : juce::String (grid.cell (r, c)));
        rows.add (row);
    }
    return rows.joinIntoString ("/");
}

/** Gives the model this arrangement, as a loaded session would: the change count moves on. */
inline void setGrid (TapeGrid& grid, const juce::String& text)
{
    const auto count = grid.changeCount;
    grid = gridOf (text);
    grid.changeCount = count;
    ++grid.changeCount;
}
} // namespace gridtext
