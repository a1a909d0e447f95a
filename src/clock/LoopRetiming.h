#pragma once

#include "core/TapeRecords.h"
#include "memory/TapePlayback.h"

#include <array>
#include <atomic>
#include <cstdint>

class BeatMap;
struct TransportState;

/** What re-timing needs of one tape's playback state, which the tape render keeps in the
    tape's store. Implemented over the render's state; audio thread only, never allocates. */
class LoopPlayback
{
public:
    virtual ~LoopPlayback() = default;

    [[nodiscard]] virtual bool hasTable() const noexcept = 0;
    [[nodiscard]] virtual std::int32_t tableGeneration() const noexcept = 0;
    [[nodiscard]] virtual std::int32_t tableRemapCount() const noexcept = 0;
    [[nodiscard]] virtual double tableStartBeat() const noexcept = 0;
    [[nodiscard]] virtual bool newTakePending() const noexcept = 0;
    [[nodiscard]] virtual std::int32_t newTakeGeneration() const noexcept = 0;
    [[nodiscard]] virtual bool provisionalLoopSet() const noexcept = 0;
    /** The sum of the applied global and tape phase offsets, in beats. */
    [[nodiscard]] virtual double appliedOffset() const noexcept = 0;
    [[nodiscard]] virtual bool reversed() const noexcept = 0;
    [[nodiscard]] virtual double reversePivot() const noexcept = 0;
    virtual PendingRemaps& pendingRemaps() noexcept = 0;
    /** Maps the reverse pivots through x → x × ratio + offset. */
    virtual void warpPivots (double ratio, double offset) noexcept = 0;
    virtual void clearPhaseMoveAndGlide() noexcept = 0;
    /** Moves the target of a running phase move by beats; nothing when none runs. */
    virtual void shiftPhaseMoveTarget (double beats) noexcept = 0;
};

/** The clock's seam to the tape recorder and the tape stores. Audio thread only; none of the
    calls may allocate or block. The default does nothing, for an engine without tapes. */
class TapeTiming
{
public:
    virtual ~TapeTiming() = default;

    /** The playback state of a tape's store, or null when it has none. */
    virtual LoopPlayback* playback (int /*tape*/) noexcept { return nullptr; }

    /** Maps the start and end beats of every take in progress (tapes recording or closing)
        through x → x × ratio + offset and multiplies their lengths in beats by ratio. */
    virtual void warpTakes (double /*ratio*/, double /*offset*/) noexcept {}

    /** A tape's loop phase in beats at beat, -1 when it has no table. */
    virtual double loopPhaseAtBeat (int /*tape*/, double /*beat*/) noexcept { return -1.0; }

    /** The tape's store marks the start of the transport. */
    virtual void markStart (int /*tape*/) noexcept {}
};

/** Re-times everything held in beats when the tempo changes by a ratio or the host transport
    starts again: the beat map, the remembered loop phases, the takes in progress and every
    loop, which also gets a remap entry for the worker so that its layer tables stay in place
    until the worker has applied the change. Audio thread only; never allocates. */
class LoopRetiming final
{
public:
    LoopRetiming (TapeArray& tapes, BeatMap& beatMap, TransportState& transport) noexcept;

    /** The seam to the recorder and the stores; null restores the default. Set before audio runs. */
    void setTiming (TapeTiming* timing) noexcept;

    /** The seam in use. Audio thread. */
    [[nodiscard]] TapeTiming& timing() noexcept { return *tapeTiming; }

    /** Maps every stored beat x to x × ratio + offset; appliedTempo (the tempo after the
        change, BPM) and the sample rate give the worker the new samples per beat. */
    void timeWarp (double ratio, double offset, double appliedTempo, double sampleRate) noexcept;

    /** The loop phase in beats that a tape remembered when the loops were last re-timed while
        running, or 0 when the tape has since moved on to another rendition (its remembered
        phase then belongs to audio it no longer plays). Audio thread. */
    [[nodiscard]] double anchoredPhase (int tape) noexcept;

    /** Moves every loop so that it plays from its remembered phase at beatNow. */
    void reAnchor (double beatNow) noexcept;

    /** Hands re-timings that waited for room in a tape's ring (Tape::remaps, which the worker
        empties) to the worker. Call once per block. */
    void flushRemaps() noexcept;

    /** Entries of a tape waiting for room in its ring (0 or 1: further ones are folded in). */
    [[nodiscard]] int heldRemaps (int tape) const noexcept { return outboxes[static_cast<std::size_t> (tape)].held ? 1 : 0; }

private:
    struct Outbox
    {
        bool held = false;
        double ratio = 1.0;
        double offset = 0.0;
        std::int32_t id = 0;
        bool shiftOnly = true;
        double warpSamplesPerBeat = 0.0; // of the last warp folded in, 0 none
    };

    void post (int tape, double ratio, double offset, std::int32_t id, bool shiftOnly, double warpSamplesPerBeat) noexcept;
    bool hasRoom (int tape) const noexcept;
    void write (int tape, const Outbox& entry) noexcept;

    TapeArray& tapes;
    BeatMap& beatMap;
    TransportState& transport;
    TapeTiming defaultTiming;
    TapeTiming* tapeTiming = &defaultTiming;
    std::array<Outbox, numTapes> outboxes {};
};
