/*
 * Lets the clock's re-timing reach what actually plays. Each tape gets a StorePlayback, bound in
 * the constructor to the render and that tape's store, which reads the render's playing table and
 * the store's playback fields. Beat moves use one linear map, beat × ratio + offset, for recorded
 * takes and reverse pivots alike. Any tape index outside the range gives a null playback, a phase
 * of -1 or no action.
 */
#include "engine/TapeTimingSeam.h"

#include "engine/TapeReading.h"

TapeTimingSeam::TapeTimingSeam (TapeRender& renderToUse, TapeRecorder& recorderToUse,
                                const std::array<zarn::TapeStore*, numTapes>& storesToUse) noexcept
    : render (renderToUse), recorder (recorderToUse), stores (storesToUse)
{
    // Each store pointer is dereferenced here, so all of them must be set before construction.
    for (int t = 0; t < numTapes; ++t)
        playbacks[(std::size_t) t].bind (render, *stores[(std::size_t) t], t);
}

LoopPlayback* TapeTimingSeam::playback (int tape) noexcept
{
    return tape >= 0 && tape < numTapes ? &playbacks[(std::size_t) tape] : nullptr;
}

void TapeTimingSeam::warpTakes (double ratio, double offset) noexcept
{
    for (int t = 0; t < numTapes; ++t)
    {
        auto& take = recorder.entry (t);
        if (take.state != TapeState::recording && take.state != TapeState::closing)
            continue;
        // Only takes still being recorded or closing move. Example: ratio 0.5 and offset 2 map
        // start 8 to 6 and end 16 to 10, and the length of 8 beats becomes 4.
        take.takeStartBeat = take.takeStartBeat * ratio + offset;
        take.endBeat = take.endBeat * ratio + offset;
        take.lengthBeats *= ratio;
    }
}

double TapeTimingSeam::loopPhaseAtBeat (int tape, double beat) noexcept
{
    if (tape < 0 || tape >= numTapes)
        return -1.0;
    return ::loopPhaseAtBeat (render.playingTable (tape), stores[(std::size_t) tape]->playback, beat);
}

void TapeTimingSeam::markStart (int tape) noexcept
{
    if (tape >= 0 && tape < numTapes)
        render.forgetPosition (tape);
}

//==============================================================================
void TapeTimingSeam::StorePlayback::bind (TapeRender& renderToUse, zarn::TapeStore& storeToUse, int tapeIndex) noexcept
{
    render = &renderToUse;
    store = &storeToUse;
    tape = tapeIndex;
}

std::int32_t TapeTimingSeam::StorePlayback::tableGeneration() const noexcept
{
    const auto* playing = table();
    // Generation, remap count and start beat all read as zero while the render has no playing
    // table.
    return playing != nullptr ? playing->generation : 0;
}

std::int32_t TapeTimingSeam::StorePlayback::tableRemapCount() const noexcept
{
    const auto* playing = table();
    return playing != nullptr ? playing->remapCount : 0;
}

double TapeTimingSeam::StorePlayback::tableStartBeat() const noexcept
{
    const auto* playing = table();
    return playing != nullptr ? playing->loopStartBeat : 0.0;
}

void TapeTimingSeam::StorePlayback::warpPivots (double ratio, double offset) noexcept
{
    auto& pivot = store->playback.reversePivot;
    // The same linear map that warpTakes applies to takes.
    pivot = pivot * ratio + offset;
}
