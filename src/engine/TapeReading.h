#pragma once

#include "memory/Rounding.h"
#include "memory/TapePlayback.h"
#include "memory/TapeStore.h"
#include "stretch/SampleInterpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

/** What the playback render reads a rendition with: the frame of every layer summed at one
    phase, and the loop's phase at a beat. Audio thread; pure reads, never allocate. */

/** A table's start, length and samples per beat after the re-timings it has not built in yet
    (each: start × ratio + offset, length × ratio, samples per beat / ratio); the length is at
    least 1e-6 beats. remapped says whether any re-timing applied. */
struct TableGeometry
{
    double startBeat = 0.0;
    double lengthBeats = 1.0;
    double samplesPerBeat = 1.0;
    bool remapped = false;
};

[[nodiscard]] TableGeometry tableGeometry (const zarn::LayerTable& table, const PendingRemaps& remaps) noexcept;

/** Calls fn (entry) for every layer a table shows: its entries in use, then the combined layer
    when the table holds one (it stands in for the layers it covers). */
template <typename Fn>
void forEachTableLayer (const zarn::LayerTable& table, Fn&& fn) noexcept
{
    for (int entry = 0; entry < table.count; ++entry)
        fn (table.entries[(std::size_t) entry]);
    const auto& combined = table.entries[(std::size_t) zarn::LayerTable::combinedEntry];
    if (combined.audio != nullptr)
        fn (combined);
}

// std::floor without its library call (see memory/Rounding.h).
using zarn::floorOf;

/** How many layers a table shows, the combined one included. */
[[nodiscard]] inline int tableLayerCount (const zarn::LayerTable& table) noexcept
{
    return table.count + (table.entries[(std::size_t) zarn::LayerTable::combinedEntry].audio != nullptr ? 1 : 0);
}

namespace TapeReading
{
static constexpr double indexTolerance = 1.0e-6; // a phase this close below a sample reads that sample
static constexpr double largestStep = 16.0;      // samples per output sample; a step beyond (or not positive) counts as 1
} // namespace TapeReading

/** One layer of a rendition read at one speed: what reading it takes that does not change from
    frame to frame, so a run of frames at that speed works it out once. */
struct TapeLayerReader
{
    const float* left = nullptr;
    const float* right = nullptr;
    std::int64_t length = 0; // 0: the layer has nothing to read
    double step = 1.0;       // samples per output sample

    /** The layer read at speed (the loop's lengths per output sample): its step is speed × its
        length, held to (0, 16], else 1. */
    [[nodiscard]] static TapeLayerReader of (const zarn::LayerTable::Entry& layer, double speed) noexcept
    {
        if (layer.audio == nullptr || layer.length <= 0)
            return {};
        double step = speed * (double) layer.length;
        if (! (step > 0.0 && step <= TapeReading::largestStep))
            step = 1.0;
        return { layer.audio->left.data(), layer.audio->right.data(), layer.length, step };
    }

    /** Adds the layer's frame at phase (0..1 of the loop): read at floor (phase × length +
        1e-6) with the remaining fraction. */
    void addAt (double phase, float& sumLeft, float& sumRight) const noexcept
    {
        // The tolerance keeps a phase that lands a hair below a sample on that sample; the
        // fraction, measured from the exact position, then comes out slightly negative: held at 0.
        const double position = phase * (double) length;
        const auto index = std::clamp<std::int64_t> ((std::int64_t) floorOf (position + TapeReading::indexTolerance), 0, length - 1);
        const double fraction = std::clamp (position - (double) index, 0.0, 1.0);

        // Right on a sample, read at about one sample per output sample, the interpolation gives
        // the sample itself: a loop at its own tempo reads every frame this way, so it skips the
        // call.
        if (fraction == 0.0 && step <= SampleInterpolation::cubicStepLimit)
        {
            sumLeft += left[index];
            sumRight += right[index];
            return;
        }
        float frameLeft = 0.0f, frameRight = 0.0f;
        interpolateSample (left, right, length, index, fraction, step, frameLeft, frameRight);
        sumLeft += frameLeft;
        sumRight += frameRight;
    }
};

/** The frame of a rendition at phase (0..1 of the loop) read at speed (the loop's lengths per
    output sample): every layer summed, each as TapeLayerReader reads it. Inline: the render
    reads one every frame. */
inline void readTapeFrame (const zarn::LayerTable& table, double phase, double speed, float& outLeft, float& outRight) noexcept
{
    float sumLeft = 0.0f, sumRight = 0.0f;
    forEachTableLayer (table,
                       [&] (const zarn::LayerTable::Entry& layer)
                       {
                           if (layer.audio != nullptr && layer.length > 0)
                               TapeLayerReader::of (layer, speed).addAt (phase, sumLeft, sumRight);
                       });
    outLeft = sumLeft;
    outRight = sumRight;
}

/** The loop's phase in beats at beat: the table's start and length mapped through the
    re-timings it has not built in yet, mirrored about the pivot while reversed, then
    ((beat − start) mod length + length) mod length, with the length at least 1e-6. -1 when
    there is no table or its length is not positive. */
[[nodiscard]] double loopPhaseAtBeat (const zarn::LayerTable* table, const TapePlayback& playback, double beat) noexcept;
