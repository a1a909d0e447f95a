/*
 * Turns a beat into a loop's phase. tableGeometry folds the re-timings still pending over a table
 * into its start, length and samples per beat. loopPhaseAtBeat reads the loop from that geometry,
 * mirrored while reversed.
 */
#include "engine/TapeReading.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double shortestLength = 1.0e-6; // beats
} // namespace

TableGeometry tableGeometry (const zarn::LayerTable& table, const PendingRemaps& remaps) noexcept
{
    TableGeometry g { table.loopStartBeat, table.lengthBeats, table.samplesPerBeat, false };
    for (int i = 0; i < remaps.count; ++i)
    {
        const auto& remap = remaps.entries[(std::size_t) i];
        // Ids up to the table's remapCount are already built into it, so applying them again would
        // scale it twice.
        if (remap.id <= table.remapCount)
            continue;
        g.startBeat = g.startBeat * remap.ratio + remap.offset;
        g.lengthBeats *= remap.ratio;
        g.samplesPerBeat /= remap.ratio;
        g.remapped = true;
    }
    g.lengthBeats = std::max (g.lengthBeats, shortestLength);
    return g;
}

double loopPhaseAtBeat (const zarn::LayerTable* table, const TapePlayback& playback, double beat) noexcept
{
    if (table == nullptr || table->length <= 0 || ! (table->lengthBeats > 0.0))
        return -1.0;

    // The re-timings the table has not built in yet move its start and scale its length.
    const auto g = tableGeometry (*table, playback.pendingRemaps);
    const auto position = playback.reversed ? 2.0 * playback.reversePivot - beat : beat;
    // The inner fmod keeps its argument's sign and the second pass lifts it: start 0, length 4 and
    // beat -1.5 give -1.5, then 2.5.
    return std::fmod (std::fmod (position - g.startBeat, g.lengthBeats) + g.lengthBeats, g.lengthBeats);
}
