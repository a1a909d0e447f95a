#pragma once

#include "memory/TapePlayback.h"
#include "memory/TapeStore.h"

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

/** How many layers a table shows, the combined one included. */
[[nodiscard]] inline int tableLayerCount (const zarn::LayerTable& table) noexcept
{
    return table.count + (table.entries[(std::size_t) zarn::LayerTable::combinedEntry].audio != nullptr ? 1 : 0);
}

/** The frame of a rendition at phase (0..1 of the loop) read at speed (the loop's lengths per
    output sample): every layer summed, each read at floor (phase × its length + 1e-6) with the
    remaining fraction, its step speed × its length (held to (0, 16], else 1). */
void readTapeFrame (const zarn::LayerTable& table, double phase, double speed, float& outLeft, float& outRight) noexcept;

/** The loop's phase in beats at beat: the table's start and length mapped through the
    re-timings it has not built in yet, mirrored about the pivot while reversed, then
    ((beat − start) mod length + length) mod length, with the length at least 1e-6. -1 when
    there is no table or its length is not positive. */
[[nodiscard]] double loopPhaseAtBeat (const zarn::LayerTable* table, const TapePlayback& playback, double beat) noexcept;
