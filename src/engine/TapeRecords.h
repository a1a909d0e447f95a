#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** The per-tape records that the parameter mirror, the command layer, the timer, the audio
    thread, the time-stretch worker and the window share. None of them takes a lock: atomic
    fields carry single values across threads, and the plain fields of event slots and remap
    entries are published by a counter that their one writer stores with release order. */

/** A tape's state as the audio thread publishes it. */
namespace TapeState
{
static constexpr int empty = 0;
static constexpr int armed = 1;     // waits for the input to cross the loop threshold
static constexpr int recording = 2;
static constexpr int closing = 3;   // a stop or capture waits for its line
static constexpr int loop = 4;
static constexpr int provisional = 5; // plays from the input history until the tempo is decided
} // namespace TapeState

/** One event for the time-stretch worker. */
struct TapeEvent
{
    static constexpr std::int32_t clear = 0;
    static constexpr std::int32_t lengthChange = 1; // never queued: only its sequence is stored
    static constexpr std::int32_t takeCompleted = 2;
    static constexpr std::int32_t paste = 3;         // made by the worker from the change word
    static constexpr std::int32_t merge = 4;         // likewise

    std::int32_t kind = clear;
    std::int64_t sequence = 0;
    std::int64_t takeStart = 0;       // first recording-buffer sample of the take
    std::int64_t lengthSamples = 0;   // loop length (a clear carries the length to keep, or 0)
    std::int64_t cutPosition = -1;    // recording-buffer position from which the take is silent
    std::int32_t takeGeneration = 0;
    std::int64_t overhangStart = -1;  // input recorded past the loop end, -1 none
    std::int64_t overhangEnd = -1;
    double takeStartBeat = 0.0;
    double takeLengthBeats = 0.0;     // not above 0: the tape's own values are used
    std::int32_t partner = -1;        // other tape of a paste or merge
    bool repeat = true;               // a merge repeats the shorter loop
    bool move = false;                // the source was marked by Move
};

/** Sixteen events from one producer thread to the worker. */
struct TapeEventRing
{
    static constexpr std::uint32_t size = 16;

    std::array<TapeEvent, size> slots {};
    std::atomic<std::uint32_t> written { 0 }; // producer stores with release order after filling a slot
    std::atomic<std::uint32_t> read { 0 };    // the worker stores with release order after copying one
    std::atomic<std::int32_t> overflow { 0 }; // events dropped because the ring was full

    /** Producer thread only. Takes the next sequence number from sequenceCounter into the
        event and queues it; a full ring drops it and counts the overflow. Returns whether it
        was queued. Wait-free. */
    bool post (TapeEvent event, std::atomic<std::int64_t>& sequenceCounter) noexcept
    {
        event.sequence = sequenceCounter.fetch_add (1) + 1;
        const auto w = written.load (std::memory_order_relaxed);
        if (w - read.load (std::memory_order_acquire) > size - 1)
        {
            overflow.fetch_add (1);
            return false;
        }
        slots[w % size] = event;
        written.store (w + 1, std::memory_order_release);
        return true;
    }
};

/** Re-timings of a tape's loop (tempo warps and re-anchors) for the worker, eight at a time. */
struct RemapRing
{
    static constexpr int size = 8;

    std::array<double, size> ratio {};     // 1 from a re-anchor, the tempo ratio from a time warp
    std::array<double, size> offset {};    // beats
    std::array<std::int32_t, size> id {};  // store generation the entry applies to
    std::array<bool, size> shiftOnly {};   // true from a re-anchor
};

/** Everything the threads share about one tape slot. The four records are contiguous. */
struct Tape
{
    std::atomic<bool> present { false };
    std::atomic<std::int32_t> state { TapeState::empty };
    std::atomic<std::int32_t> request { 0 };          // message thread posts by CAS, audio thread takes
    std::atomic<double> loopStartBeat { 0.0 };
    std::atomic<double> lengthBeats { 4.0 };
    std::atomic<float> feedback { 0.0f };
    std::atomic<float> inputVolume { 1.0f };
    std::atomic<float> outputVolume { 0.0f };
    std::atomic<bool> mute { false };
    std::atomic<std::int32_t> bus { 0 };              // effective output bus: 0 Main, 1..8 auxiliary
    std::atomic<float> ownThreshold { -1.0f };        // linear gain; -1: the global threshold
    std::atomic<bool> quantize { true };
    std::atomic<bool> reverse { false };
    std::atomic<float> phaseOffset { 0.5f };          // 0.5 means no offset
    std::atomic<bool> scratching { false };           // window sets while a reel is held
    std::atomic<double> scratchBeats { 0.0 };
    std::atomic<bool> phaseChanged { false };         // render → timer
    std::atomic<float> phaseChangedValue { 0.5f };
    TapeEventRing controlEvents;                      // message thread → worker
    TapeEventRing events;                             // audio thread → worker
    std::atomic<std::int64_t> eventSeq { 0 };
    std::atomic<std::int64_t> lastLengthEventSeq { 0 };
    std::atomic<std::uint64_t> changeWord { 0 };      // paste or merge request for the worker
    std::atomic<std::uint64_t> changeAck { 0 };
    std::atomic<bool> snapGains { false };
    std::atomic<bool> takeReady { false };
    std::atomic<bool> takeParamsPublished { false };
    std::atomic<float> takeInputVolume { 0.0f };
    std::atomic<float> takeFeedback { 1.0f };
    std::atomic<float> takeOutputVolume { 1.0f };
    std::atomic<double> takeLengthBeats { 4.0 };
    std::atomic<bool> lengthChanged { false };
    RemapRing remaps;
    std::atomic<std::int32_t> remapsWritten { 0 };    // stored with release order after an entry
    std::atomic<std::int32_t> remapsHandled { 0 };    // worker stores with release order after copying one
    std::atomic<double> warpSamplesPerBeat { 0.0 };
    std::atomic<std::int64_t> takeStartSample { 0 };
    std::atomic<std::int64_t> takeSamples { 0 };
    std::atomic<double> takeBeatsPerBar { 4.0 };
    std::atomic<double> takeBeatUnit { 1.0 };
    std::atomic<bool> takeCompound { false };
    std::atomic<std::int32_t> tempoRequests { 0 };    // audio thread only; release order
    std::int32_t tempoAnswers = 0;                    // worker only
    std::atomic<double> decidedTempo { 0.0 };
    std::atomic<double> decidedBeats { 0.0 };
    std::atomic<std::int64_t> decidedSamples { 0 };
};

/** A tape's own settings, used when it is in no group or keeps its own. Message thread only. */
struct TapeSettings
{
    bool closeNow = false;         // a stop ends the take at the press instead of on the bar
    bool endInOverdub = false;     // after closing, keep overdubbing instead of playing
    bool mergeRepeat = true;       // a merge repeats the shorter loop
    bool actionOverride = false;   // keeps the three choices above although in a group
    bool thresholdOverride = false;
    float thresholdDb = -60.0f;
    std::int32_t bus = 0;          // 0 Main, 1..8 auxiliary
    std::int32_t colour = 0;       // index into the tape palette, 0..11
};

/** Where the tapes sit in the window: 8 × 8 cells, row-major, -1 for empty. Message thread only. */
struct TapeGrid
{
    static constexpr int maxRows = 8;
    static constexpr int maxColumns = 8;

    std::array<std::int32_t, maxRows * maxColumns> cells = makeEmptyCells();
    std::int32_t rows = 2;
    std::int32_t columns = 4;
    std::int32_t changeCount = 0;  // every edit increments it; the window polls it

    std::int32_t& cell (int row, int column) noexcept { return cells[(std::size_t) (row * maxColumns + column)]; }
    std::int32_t cell (int row, int column) const noexcept { return cells[(std::size_t) (row * maxColumns + column)]; }

private:
    static constexpr std::array<std::int32_t, maxRows * maxColumns> makeEmptyCells() noexcept
    {
        std::array<std::int32_t, maxRows * maxColumns> empty {};
        for (auto& c : empty)
            c = -1;
        return empty;
    }
};

static constexpr int numTapes = 4;
using TapeArray = std::array<Tape, numTapes>;
