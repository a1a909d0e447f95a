/*
 * Helpers behind the window's header. They map the phase control to the normalised phase
 * parameter, where 0.5 means no offset, and they place the lowest free tape slot in the first
 * empty grid cell in reading order, a negative cell value meaning empty. They also turn a waiting
 * Link start into whole beats left. The bar length is read again at every hook call.
 */
#include "ui/shell/HeaderActions.h"

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"

#include <cmath>

namespace
{
constexpr double shortestBarBeats = 0.25;
constexpr double noPhaseOffset = 0.5; // the parameter's value for no offset
// One bit per tape slot; a present mask equal to this means every slot is taken.
constexpr std::uint32_t allTapes = (1u << numTapes) - 1;

/** The first empty cell of the used area in reading order, as (row, column), or row -1. */
std::pair<int, int> firstEmptyCell (const TapeGrid& grid) noexcept
{
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (grid.cell (row, column) < 0)
                return { row, column };
    return { -1, -1 };
}

bool standsOnGrid (const TapeGrid& grid, int tape) noexcept
{
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (grid.cell (row, column) == tape)
                return true;
    return false;
}
} // namespace

PhaseOffsetControl::Hooks globalPhaseHooks (KorvalAudioProcessor& processor)
{
    auto* const phaseOffset = processor.getParameterState().getRawParameterValue (KorvalParameters::globalParameterId ("phaseOffset"));
    const auto barBeats = [&processor]
    { return juce::jmax (processor.getMeter().beatsPerBar.load(), shortestBarBeats); };

    PhaseOffsetControl::Hooks hooks;
    hooks.range = [barBeats]
    { return barBeats() * 0.5; };
    hooks.value = [barBeats, phaseOffset]
    { return barBeats() * ((double) phaseOffset->load() - noPhaseOffset); };
    hooks.setValue = [barBeats, &processor] (double beats)
    { static_cast<void> (setGlobalParameterByAlias (processor.getActionRouter(), "Phase_Offset", (float) (beats / barBeats() + noPhaseOffset))); };
    hooks.reset = [&processor]
    { processor.getActionRouter().applyGlobalCommand ({ GlobalCommand::Kind::resetPhase, 0.0f, 0.0f }); };
    hooks.tempo = [&processor]
    { return processor.getBlockClock().tempo.load(); };
    return hooks;
}

bool gridHasRoom (const TapeGrid& grid) noexcept
{
    // A grid below the row limit can always grow a row, even with every cell taken.
    return grid.rows < TapeGrid::maxRows || firstEmptyCell (grid).first >= 0;
}

int addLowestFreeTape (LooperModel& model, TapeArray& tapes)
{
    const auto present = model.presentMask.load();
    if ((present & allTapes) == allTapes || ! gridHasRoom (model.grid))
        return -1;

    int tape = 0;
    // Ends before running past the slots, because the check above ruled out a full mask.
    while ((present & (1u << tape)) != 0)
        ++tape;

    auto& grid = model.grid;
    // A slot missing from the mask but still on the grid is refused, so it never stands twice.
    if (standsOnGrid (grid, tape))
        return -1;

    auto [row, column] = firstEmptyCell (grid);
    if (row < 0)
    {
        // No empty cell, yet gridHasRoom passed, so the grid gets a new row starting at column 0.
        row = grid.rows++;
        column = 0;
        ++grid.changeCount;
    }

    grid.cell (row, column) = tape;
    model.presentMask.fetch_or (1u << tape);
    // Cancels a removal the engine has not finished, so the re-added tape stays.
    model.pendingRemoval.fetch_and ((std::uint8_t) ~(1u << tape));
    tapes[(std::size_t) tape].controls.present.exchange (true);
    ++grid.changeCount; // after the tape is present, so the renewed addressing holds its alias
    return tape;
}

int countdownBeats (std::int64_t startMicros, std::int64_t nowMicros, double bpm) noexcept
{
    constexpr double microsPerSecond = 1.0e6;
    constexpr double secondsPerMinute = 60.0;
    const auto beats = (double) (startMicros - nowMicros) / microsPerSecond * bpm / secondsPerMinute;
    // A start 1.2 s ahead at 120 BPM is 2.4 beats and shows 3; a start due now or past shows 0.
    return beats > 0.0 ? (int) std::ceil (beats) : 0;
}
