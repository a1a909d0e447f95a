#pragma once

#include "control/TapeGroups.h"
#include "core/TapeRecords.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

/** A tape's own settings, used when it is in no group or keeps its own. Message thread only. */
struct TapeSettings
{
    bool closeNow = false;       // a stop ends the take at the press instead of on the bar
    bool endInOverdub = false;   // after closing, keep overdubbing instead of playing
    bool mergeRepeat = true;     // a merge repeats the shorter loop
    bool actionOverride = false; // keeps the three choices above although in a group
    bool thresholdOverride = false;
    float thresholdDb = -60.0f;
    std::int32_t bus = 0;    // 0 Main, 1..8 auxiliary
    std::int32_t colour = 0; // index into the tape palette, 0..11
};

/** The count of a grid's edits. Every writer of the grid increments it after its edit, so the
    increment is where whatever is derived from the tape numbers is renewed: onIncrement runs
    within the edit, whoever made it. A copy takes the count, not the hook. */
class GridEditCount final
{
public:
    GridEditCount() = default;
    GridEditCount (const GridEditCount& other) noexcept : count (other.count) {}
    GridEditCount& operator= (const GridEditCount& other) noexcept
    {
        count = other.count;
        return *this;
    }

    GridEditCount& operator++()
    {
        ++count;
        if (onIncrement)
            onIncrement();
        return *this;
    }

    operator std::int32_t() const noexcept { return count; }

    std::function<void()> onIncrement;

private:
    std::int32_t count = 0;
};

/** Where the tapes sit in the window: 8 × 8 cells, row-major, -1 for empty. Message thread only. */
struct TapeGrid
{
    static constexpr int maxRows = 8;
    static constexpr int maxColumns = 8;
    static constexpr int cellCount = maxRows * maxColumns;

    std::array<std::int32_t, cellCount> cells = makeEmptyCells();
    std::int32_t rows = 2;
    std::int32_t columns = 4;
    GridEditCount changeCount; // every edit increments it; the window polls it

    std::int32_t& cell (int row, int column) noexcept { return cells[(std::size_t) (row * maxColumns + column)]; }
    std::int32_t cell (int row, int column) const noexcept { return cells[(std::size_t) (row * maxColumns + column)]; }

private:
    static constexpr std::array<std::int32_t, cellCount> makeEmptyCells() noexcept
    {
        std::array<std::int32_t, cellCount> empty {};
        for (auto& c : empty)
            c = -1;
        return empty;
    }
};

/** The looper's set-up as the window, the command layer and the saved session see it: which
    tapes exist, their names, where they sit on the grid, their own settings, the colour groups,
    the Copy/Move mark and the moves waiting for the worker.

    Message thread only, except the two masks, which the window and the timer may read from
    anywhere. */
class LooperModel final
{
public:
    LooperModel() = default;

    /** Puts tape 0 on the grid unless a cell in use already holds it: into the first empty
        cell in reading order, or into a new row when every cell is taken and fewer than 8
        rows are in use. Each change of the grid bumps its change counter. */
    void placeTapeZeroOnGrid() noexcept;

    /** The user's name of a tape, or "Tape " and its number. */
    [[nodiscard]] juce::String tapeDisplayName (int tapeIndex) const;

    /** The display names of all four tapes. */
    [[nodiscard]] std::array<juce::String, numTapes> tapeDisplayNames() const;

    /** Drops the Copy/Move mark when it marks this tape, and bumps the grid's change counter so
        the window redraws it. Returns whether it did. */
    bool dropClipboardMark (int tapeIndex) noexcept;

    /** Marks a tape for a later Paste or Merge, replacing any earlier mark, and bumps the grid's
        change counter. */
    void setClipboardMark (int tapeIndex, bool move) noexcept;

    /** Drops the mark, whichever tape it marks; returns whether there was one. */
    bool clearClipboardMark() noexcept;

    std::atomic<std::uint32_t> presentMask { 1 };   // bit t: tape index t exists
    std::atomic<std::uint8_t> pendingRemoval { 0 }; // tapes the window asked to remove
    std::array<juce::String, numTapes> userTapeNames;
    TapeGrid grid;
    std::array<TapeSettings, numTapes> tapeSettings;
    TapeGroups groups;

    /** A paste or merge into a tape that waits for the worker to take the source's layers. */
    struct PendingMove
    {
        std::int32_t source = -1;
        std::int64_t sequence = 0;
    };
    std::array<PendingMove, numTapes> pendingMoves;

    /** Per target tape, the change sequence of a paste onto it while it was empty, 0 none: should
        the worker turn the paste down, the tape gets an empty tape's parameters back. */
    std::array<std::int64_t, numTapes> pendingEmptyPastes {};

    /** The tape marked by Copy or Move, for a later Paste or Merge. */
    struct Clipboard
    {
        std::int32_t tape = -1;
        bool move = false;
    };
    Clipboard clipboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperModel)
};
