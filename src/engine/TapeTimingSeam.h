#pragma once

#include "clock/LoopRetiming.h"
#include "engine/TapeRecorder.h"
#include "engine/TapeRender.h"

#include <array>

/** The clock's view of the tapes in a running engine: the re-timing of loops and takes at a
    tempo ratio, a host start or a jump across a stop reads and moves the render's playing
    tables, the stores' playback fields and the recorder's takes through it. Without it the
    clock would re-time the tapes' records but not what actually plays.

    Audio thread only; never allocates. */
class TapeTimingSeam final : public TapeTiming
{
public:
    TapeTimingSeam (TapeRender& render, TapeRecorder& recorder, const std::array<zarn::TapeStore*, numTapes>& stores) noexcept;

    LoopPlayback* playback (int tape) noexcept override;
    void warpTakes (double ratio, double offset) noexcept override;
    double loopPhaseAtBeat (int tape, double beat) noexcept override;
    void markStart (int tape) noexcept override;

private:
    /** One tape's playback as the re-timing sees it: the table the render plays, over the
        playback fields of the tape's store. */
    class StorePlayback final : public LoopPlayback
    {
    public:
        StorePlayback() noexcept = default;
        void bind (TapeRender& renderToUse, zarn::TapeStore& storeToUse, int tapeIndex) noexcept;

        bool hasTable() const noexcept override { return table() != nullptr; }
        std::int32_t tableGeneration() const noexcept override;
        std::int32_t tableRemapCount() const noexcept override;
        double tableStartBeat() const noexcept override;
        bool newTakePending() const noexcept override { return fields().newTake.pending; }
        std::int32_t newTakeGeneration() const noexcept override { return fields().newTake.generation; }
        bool provisionalLoopSet() const noexcept override { return fields().provisional.set; }
        double appliedOffset() const noexcept override { return render->appliedOffset (tape); }
        bool reversed() const noexcept override { return fields().reversed; }
        double reversePivot() const noexcept override { return fields().reversePivot; }
        PendingRemaps& pendingRemaps() noexcept override { return store->playback.pendingRemaps; }
        void warpPivots (double ratio, double offset) noexcept override;
        // The render keeps no phase move or tempo glide of its own: a re-timing has none to
        // clear or move.
        void clearPhaseMoveAndGlide() noexcept override {}
        void shiftPhaseMoveTarget (double) noexcept override {}

    private:
        [[nodiscard]] const zarn::LayerTable* table() const noexcept { return render->playingTable (tape); }
        [[nodiscard]] const TapePlayback& fields() const noexcept { return store->playback; }

        TapeRender* render = nullptr;
        zarn::TapeStore* store = nullptr;
        int tape = 0;
    };

    TapeRender& render;
    TapeRecorder& recorder;
    std::array<zarn::TapeStore*, numTapes> stores;
    std::array<StorePlayback, numTapes> playbacks {};
};
