/*
 * Re-times everything held in beats by mapping beat to beat × ratio + offset, or by a pure shift.
 * That covers the beat map, transport anchors, take timing, and each looping tape's length and
 * loop start. Each tape's mapping then goes to the worker through that tape's remaps ring. post
 * writes straight to the ring when it has room and nothing is held. Otherwise it keeps one
 * composed entry per tape in outboxes, which flushRemaps writes once room appears. timeWarp
 * scales; reAnchor shifts each loop so its anchored phase falls at beatNow.
 */
#include "clock/LoopRetiming.h"

#include "clock/BeatMap.h"
#include "clock/TransportState.h"
#include "core/TempoRules.h"

#include <cmath>

namespace
{
// compare_exchange_weak reloads current on failure, so the add is retried on the latest value
// until it lands.
void addTo (std::atomic<double>& value, double delta) noexcept
{
    auto current = value.load();
    while (! value.compare_exchange_weak (current, current + delta))
    {
    }
}

// Atomically replaces the value with value × ratio + offset. For example, 8 with ratio 0.5 and
// offset 2 becomes 6.
void warpValue (std::atomic<double>& value, double ratio, double offset) noexcept
{
    auto current = value.load();
    while (! value.compare_exchange_weak (current, current * ratio + offset))
    {
    }
}
} // namespace

LoopRetiming::LoopRetiming (TapeArray& t, BeatMap& map, TransportState& state) noexcept
    : tapes (t), beatMap (map), transport (state)
{
}

void LoopRetiming::setTiming (TapeTiming* newTiming) noexcept
{
    // A null argument restores defaultTiming, so tapeTiming is never null.
    tapeTiming = newTiming != nullptr ? newTiming : &defaultTiming;
}

void LoopRetiming::timeWarp (double ratio, double offset, double appliedTempo, double sampleRate) noexcept
{
    // A zero, negative or NaN ratio changes nothing.
    if (! (ratio > 0.0))
        return;

    beatMap.warp (ratio, offset);

    // Anchor beats are scaled by ratio only; the offset is not added to them.
    for (auto& phase : transport.tapeAnchorBeats)
        phase *= ratio;

    tapeTiming->warpTakes (ratio, offset);

    for (int t = 0; t < numTapes; ++t)
    {
        auto& tape = tapes[static_cast<std::size_t> (t)];
        if (! tape.controls.present.load() || tape.audio.state.load() != TapeState::loop)
            continue;

        auto* playback = tapeTiming->playback (t);
        auto shift = offset;
        std::int32_t generation = 0;

        if (playback != nullptr)
        {
            // For example, applied offset 2, ratio 0.5 and offset 1 give shift 2 × 0.5 + 1 = 2.
            shift = playback->appliedOffset() * (1.0 - ratio) + offset;
            auto& pending = playback->pendingRemaps();
            // When the pending list is full nothing is recorded there, but the tape's length and
            // start are still warped and posted.
            if (! pending.isFull())
            {
                pending.append (ratio, shift, pending.nextId (playback->hasTable(), playback->tableRemapCount()));
                playback->warpPivots (ratio, shift);
                playback->clearPhaseMoveAndGlide();
            }
            // The id is the pending new take's generation when there is one, else the table's.
            generation = playback->newTakePending() ? playback->newTakeGeneration() : playback->tableGeneration();
        }

        double warpSamplesPerBeat = 0.0;
        // A ratio of 1 leaves the length alone and posts a warp tempo of 0.
        if (ratio != 1.0)
        {
            warpValue (tape.controls.lengthBeats, ratio, 0.0);
            tape.audio.lengthChanged.store (true);
            warpSamplesPerBeat = TempoRules::samplesPerBeat (sampleRate, appliedTempo);
            tape.audio.warpSamplesPerBeat.store (warpSamplesPerBeat);
        }

        warpValue (tape.audio.loopStartBeat, ratio, shift);
        post (t, ratio, shift, generation, false, warpSamplesPerBeat);
    }
}

double LoopRetiming::anchoredPhase (int tape) noexcept
{
    if (tape < 0 || tape >= numTapes)
        return 0.0;
    const auto* playback = tapeTiming->playback (tape);
    const auto i = static_cast<std::size_t> (tape);
    return playback != nullptr && playback->hasTable() && transport.tapeAnchorLayer[i] == playback->tableGeneration()
               ? transport.tapeAnchorBeats[i]
               : 0.0;
}

void LoopRetiming::reAnchor (double beatNow) noexcept
{
    for (int t = 0; t < numTapes; ++t)
    {
        auto& tape = tapes[static_cast<std::size_t> (t)];
        const auto length = tape.controls.lengthBeats.load();
        if (! tape.controls.present.load() || tape.audio.state.load() != TapeState::loop || ! (length > 0.0))
            continue;

        auto* playback = tapeTiming->playback (t);
        if (playback == nullptr || ! playback->hasTable() || playback->newTakePending() || playback->provisionalLoopSet())
            continue;

        auto& pending = playback->pendingRemaps();
        if (pending.isFull())
            continue;

        // The phase is brought into [0, length). An anchor of -1 with length 4 gives 3.
        auto phase = std::fmod (anchoredPhase (t), length);
        if (phase < 0.0)
            phase += length;

        // The table start is mapped through pending remaps not yet applied, so delta is measured
        // against where the start will be.
        const auto start = pending.mapBeat (playback->tableStartBeat(), playback->tableRemapCount());
        auto newStart = beatNow - phase;
        // Reversed playback mirrors around the pivot: pivot 10 turns 6 into 14.
        if (playback->reversed())
            newStart = 2.0 * playback->reversePivot() - newStart;

        const auto delta = newStart - start;
        pending.append (1.0, delta, pending.nextId (true, playback->tableRemapCount()));
        playback->shiftPhaseMoveTarget (delta);
        post (t, 1.0, delta, playback->tableGeneration(), true, 0.0);
        addTo (tape.audio.loopStartBeat, delta);
    }
}

void LoopRetiming::flushRemaps() noexcept
{
    for (int t = 0; t < numTapes; ++t)
    {
        auto& box = outboxes[static_cast<std::size_t> (t)];
        // Empty outboxes and tapes whose ring is still full are left for a later flush.
        if (! box.held || ! hasRoom (t))
            continue;

        // The worker clears the warp tempo once it has handled what it saw; give it back for
        // the scaling it has not seen yet.
        if (box.warpSamplesPerBeat > 0.0)
            tapes[static_cast<std::size_t> (t)].audio.warpSamplesPerBeat.store (box.warpSamplesPerBeat);

        write (t, box);
        box = {};
    }
}

bool LoopRetiming::hasRoom (int tape) const noexcept
{
    // This is the ring's one producer, so a ring that is not full takes the next entry.
    return ! tapes[static_cast<std::size_t> (tape)].remaps.isFull();
}

void LoopRetiming::write (int tape, const Outbox& entry) noexcept
{
    tapes[static_cast<std::size_t> (tape)].remaps.tryPush ({ entry.ratio, entry.offset, entry.id, entry.shiftOnly });
}

void LoopRetiming::post (int tape, double ratio, double offset, std::int32_t id, bool shiftOnly, double warpSamplesPerBeat) noexcept
{
    auto& box = outboxes[static_cast<std::size_t> (tape)];
    const Outbox entry { true, ratio, offset, id, shiftOnly, warpSamplesPerBeat };

    // A held entry must go out first, so a new one may only bypass the outbox when nothing is
    // held.
    if (! box.held && hasRoom (tape))
    {
        write (tape, entry);
        return;
    }

    // The ring is full: the worker has not read eight entries yet. Published entries are never
    // touched (the worker may be reading them); the new re-timing waits here instead, composed
    // with any other that waits for the same loop, so no re-timing is lost. An entry for an
    // older generation is superseded: the worker drops those anyway.
    if (box.held && box.id == id)
    {
        // Composes the held (r1, o1) with the new (r2, o2) as ratio r1 × r2 and offset o1 × r2 +
        // o2. For example, held (2, 1) then (0.5, 3) gives (1, 3.5). The result is shift-only only
        // if both were.
        box.offset = box.offset * ratio + offset;
        box.ratio *= ratio;
        box.shiftOnly = box.shiftOnly && shiftOnly;
        if (warpSamplesPerBeat > 0.0)
            box.warpSamplesPerBeat = warpSamplesPerBeat;
    }
    else
    {
        // A different id replaces the held entry.
        box = entry;
    }

    // Tries at once, in case the worker has made room meanwhile.
    flushRemaps();
}
