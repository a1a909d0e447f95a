#include "engine/TapeReading.h"

#include "stretch/SampleInterpolation.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double indexTolerance = 1.0e-6; // a phase this close below a sample reads that sample
constexpr double largestStep = 16.0;
constexpr double shortestLength = 1.0e-6; // beats
} // namespace

void readTapeFrame (const zarn::LayerTable& table, double phase, double speed, float& outLeft, float& outRight) noexcept
{
    float sumLeft = 0.0f, sumRight = 0.0f;
    forEachTableLayer (table,
                       [&] (const zarn::LayerTable::Entry& layer)
                       {
                           if (layer.audio == nullptr || layer.length <= 0)
                               return;

                           const auto length = layer.length;
                           // The tolerance keeps a phase that lands a hair below a sample on that
                           // sample; the fraction, measured from the exact position, then comes out
                           // slightly negative: held at 0.
                           const double position = phase * (double) length;
                           const auto index = std::clamp<std::int64_t> ((std::int64_t) std::floor (position + indexTolerance), 0, length - 1);
                           const double fraction = std::clamp (position - (double) index, 0.0, 1.0);
                           double step = speed * (double) length;
                           if (! (step > 0.0 && step <= largestStep))
                               step = 1.0;

                           float left = 0.0f, right = 0.0f;
                           interpolateSample (layer.audio->left.data(), layer.audio->right.data(), length, index, fraction,
                                              step, left, right);
                           sumLeft += left;
                           sumRight += right;
                       });
    outLeft = sumLeft;
    outRight = sumRight;
}

TableGeometry tableGeometry (const zarn::LayerTable& table, const PendingRemaps& remaps) noexcept
{
    TableGeometry g { table.loopStartBeat, table.lengthBeats, table.samplesPerBeat, false };
    for (int i = 0; i < remaps.count; ++i)
    {
        const auto& remap = remaps.entries[(std::size_t) i];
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
    return std::fmod (std::fmod (position - g.startBeat, g.lengthBeats) + g.lengthBeats, g.lengthBeats);
}
