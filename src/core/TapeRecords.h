#pragma once

#include "core/SpscRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

/** The per-tape records that the parameter mirror, the command layer, the timer, the audio
    thread, the time-stretch worker and the window share. None of them takes a lock: atomic
    fields carry single values across threads, and events and re-timings for the worker go
    through single-producer single-consumer rings (zarn::SpscRing). */

/** A tape's state as the audio thread publishes it. The numbers appear in diagnostic traces
    and saved data: each keeps its value. */
enum class TapeState : std::int32_t
{
    empty = 0,
    armed = 1, // waits for the input to cross the loop threshold
    recording = 2,
    closing = 3, // a stop or capture waits for its line
    loop = 4,
    provisional = 5 // plays from the input history until the tempo is decided
};

static_assert (std::atomic<TapeState>::is_always_lock_free, "a tape's state crosses to the audio thread");

/** One event for the time-stretch worker. */
struct TapeEvent
{
    enum class Kind : std::int32_t
    {
        clear = 0,
        lengthChange = 1, // never queued: only its sequence is stored
        takeCompleted = 2,
        paste = 3, // made by the worker from the change word
        merge = 4  // likewise
    };

    Kind kind = Kind::clear;
    std::int64_t sequence = 0;
    std::int64_t takeStart = 0;     // first recording-buffer sample of the take
    std::int64_t lengthSamples = 0; // loop length (a clear carries the length to keep, or 0)
    std::int64_t cutPosition = -1;  // recording-buffer position from which the take is silent
    std::int32_t takeGeneration = 0;
    std::int64_t overhangStart = -1; // input recorded past the loop end, -1 none
    std::int64_t overhangEnd = -1;
    double takeStartBeat = 0.0;
    double takeLengthBeats = 0.0; // not above 0: the tape's own values are used
    std::int32_t partner = -1;    // other tape of a paste or merge
    bool repeat = true;           // a merge repeats the shorter loop
    bool move = false;            // the source was marked by Move
};

// Copied byte for byte: through the rings, and as words by NewestTapeEvent.
static_assert (std::is_trivially_copyable_v<TapeEvent>, "a tape event is copied byte for byte between threads");

/** Sixteen events from one producer thread to the worker; a full ring counts what it drops. */
using TapeEventRing = zarn::SpscRing<TapeEvent, 16>;

/** Producer thread of that ring only. Takes the next sequence number from sequenceCounter into
    the event, even when the ring then turns out full (the number is used up either way), and
    queues it; a full ring drops it and counts the overflow. Returns whether it was queued.
    Wait-free. */
inline bool postTapeEvent (TapeEventRing& ring, TapeEvent event, std::atomic<std::int64_t>& sequenceCounter) noexcept
{
    event.sequence = sequenceCounter.fetch_add (1) + 1;
    return ring.tryPush (event);
}

/** The newest clear or completed take the audio thread posted for a tape, kept beside its event
    ring whether the ring took it or not. Each such event replaces everything the tape held, so
    when the ring had no room for one, this one stands for it and for everything before it: the
    worker applies it instead of trusting the ring (a lost clear would keep old audio, a lost
    take leave a loop without its layer).

    A sequence lock: one writer (the ring's producer), which never waits; readers copy the words
    and retry while a write is under way. Every word is an atomic, so a reader that raced a
    write merely retries and never reads torn memory. Never allocates. */
class NewestTapeEvent final
{
public:
    /** Producer thread of the tape's event ring only. Wait-free. */
    void store (const TapeEvent& event) noexcept
    {
        Bytes bytes {};
        std::memcpy (bytes.data(), &event, sizeof (TapeEvent));

        const auto v = version.load (std::memory_order_relaxed);
        version.store (v + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        for (std::size_t i = 0; i < numWords; ++i)
        {
            std::uint64_t word = 0;
            std::memcpy (&word, bytes.data() + i * sizeof (word), sizeof (word));
            words[i].store (word, std::memory_order_relaxed);
        }
        version.store (v + 2, std::memory_order_release);
    }

    /** Any thread. The newest event stored (sequence 0 before the first); retries while the
        producer writes. */
    [[nodiscard]] TapeEvent load() const noexcept
    {
        Bytes bytes {};
        for (;;)
        {
            const auto before = version.load (std::memory_order_acquire);
            for (std::size_t i = 0; i < numWords; ++i)
            {
                const auto word = words[i].load (std::memory_order_relaxed);
                std::memcpy (bytes.data() + i * sizeof (word), &word, sizeof (word));
            }
            std::atomic_thread_fence (std::memory_order_acquire);
            if ((before & 1) == 0 && version.load (std::memory_order_relaxed) == before)
                break;
        }

        TapeEvent event;
        std::memcpy (&event, bytes.data(), sizeof (TapeEvent));
        return event;
    }

private:
    static constexpr std::size_t numWords = (sizeof (TapeEvent) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t);

    /** An event as an array of bytes: a trivially copyable object copied into one and back keeps
        its value (the language promises that for bytes, not for wider words). The words hold
        these bytes. */
    using Bytes = std::array<unsigned char, numWords * sizeof (std::uint64_t)>;

    std::atomic<std::uint32_t> version { 0 }; // odd while a write is under way

    /** The event's bytes; all zero until the first store: a clear of sequence 0. */
    std::array<std::atomic<std::uint64_t>, numWords> words {};
};

/** The audio thread's clears and completed takes: posted as above, and then kept as the tape's
    newest (queued or not, and after the push, so a reader that sees it there also finds the
    queued copy in the ring). Returns whether the ring took it. Wait-free. */
inline bool postTapeEvent (TapeEventRing& ring, NewestTapeEvent& newest, TapeEvent event,
                           std::atomic<std::int64_t>& sequenceCounter) noexcept
{
    event.sequence = sequenceCounter.fetch_add (1) + 1;
    const bool queued = ring.tryPush (event);
    newest.store (event);
    return queued;
}

/** One re-timing of a tape's loop (a tempo warp or a re-anchor) for the worker: every beat b
    of the loop's layers becomes b × ratio + offset. */
struct RemapEntry
{
    double ratio = 1.0;    // 1 from a re-anchor, the tempo ratio from a time warp
    double offset = 0.0;   // beats
    std::int32_t id = 0;   // store generation the entry applies to
    bool shiftOnly = true; // true from a re-anchor
};

/** Re-timings from the audio thread to the worker, eight at a time. */
using RemapRing = zarn::SpscRing<RemapEntry, 8>;

/** A tape's three gains, each from 0 to 1. */
struct TapeGains
{
    float feedback = 0.0f;
    float input = 0.0f;
    float output = 0.0f;
};

/** Where a finished take leaves its tape's gains: the loop plays on as it was recorded, kept
    whole on every pass and heard at full level, and takes in no more input (a take that goes on
    overdubbing keeps its input open). The window's gain sliders return here on a double-click. */
inline constexpr TapeGains playingGains { 1.0f, 0.0f, 1.0f };

/** Everything the threads share about one tape slot, grouped by who writes it. The four
    records are contiguous. */
struct Tape
{
    /** The tape's controls. The host parameters (through the mirror), the command layer and the
        window write them; the audio thread also writes some when it runs a queued command or
        completes a take (length, volumes, reverse, phase offset). Every thread reads them. */
    struct Controls
    {
        std::atomic<bool> present { false };
        std::atomic<double> lengthBeats { 4.0 };
        std::atomic<float> feedback { 0.0f };
        std::atomic<float> inputVolume { 1.0f };
        std::atomic<float> outputVolume { 0.0f };
        std::atomic<bool> mute { false };
        std::atomic<std::int32_t> bus { 0 };       // effective output bus: 0 Main, 1..8 auxiliary
        std::atomic<float> ownThreshold { -1.0f }; // linear gain; -1: the global threshold
        std::atomic<bool> quantize { true };
        std::atomic<bool> reverse { false };
        std::atomic<float> phaseOffset { 0.5f }; // 0.5 means no offset
        std::atomic<bool> scratching { false };  // window sets while a reel is held
        std::atomic<double> scratchBeats { 0.0 };
        std::atomic<bool> snapGains { false }; // the render takes the gains without a ramp once
    };

    /** What the audio thread publishes about the tape's loop (the worker also writes the loop's
        start and length after a rebuild); the timer and the window read it. */
    struct Audio
    {
        std::atomic<TapeState> state { TapeState::empty };
        std::atomic<double> loopStartBeat { 0.0 };
        std::atomic<bool> phaseChanged { false }; // render → timer
        std::atomic<float> phaseChangedValue { 0.5f };
        std::atomic<bool> lengthChanged { false };      // the engine side changed lengthBeats; the timer takes it
        std::atomic<double> warpSamplesPerBeat { 0.0 }; // the last time warp's; the worker sets it back to 0
        std::atomic<double> playPosition { 0.0 };       // where the head is heard in the loop, 0..1, at the last block's end
        std::atomic<double> playOffset { 0.0 };         // beats the render adds to the clock's beat (phase offsets, scratch), same block

        // The same for the window, in samples of the loop heard, where a take still played from
        // the recording buffer counts as its own loop. Render writes, window reads.
        std::atomic<std::int64_t> playSample { -1 }; // -1: nothing plays
        std::atomic<std::int64_t> loopSamples { 0 }; // length of the loop heard, 0 none

        // The take the render plays straight from the recording buffer: a provisional loop, or a
        // finished take whose layer is not published yet (length 0: none). The render sets the
        // length to 0 before it changes the start, so a reader that finds one length before and
        // after it reads the start holds the start of that take.
        std::atomic<std::int64_t> liveTakeStart { 0 };
        std::atomic<std::int64_t> liveTakeLength { 0 };
    };

    /** A finished take's values, which the audio thread hands to the timer (the host parameters
        after the take) and to the worker (a take whose tempo is to be decided). The writer stores
        the values, then clears takeParamsPublished, then sets takeReady; tempoRequests is stored
        with release order after the take fields. */
    struct Take
    {
        std::atomic<bool> takeReady { false };
        std::atomic<bool> takeParamsPublished { false }; // the timer sets it; the audio thread takes it back
        std::atomic<float> takeInputVolume { playingGains.input };
        std::atomic<float> takeFeedback { playingGains.feedback };
        std::atomic<float> takeOutputVolume { playingGains.output };
        std::atomic<double> takeLengthBeats { 4.0 };
        std::atomic<std::int64_t> takeStartSample { 0 };
        std::atomic<std::int64_t> takeSamples { 0 };
        std::atomic<double> takeBeatsPerBar { 4.0 };
        std::atomic<double> takeBeatUnit { 1.0 };
        std::atomic<bool> takeCompound { false };
        std::atomic<std::int32_t> tempoRequests { 0 };
    };

    /** The worker's answers. */
    struct WorkerAnswers
    {
        std::atomic<std::uint64_t> changeAck { 0 };   // to the change word; the timer reads
        std::atomic<std::int32_t> tempoAnswers { 0 }; // the tempo request last answered: worker writes, audio thread compares
        std::atomic<double> decidedTempo { 0.0 };
        std::atomic<double> decidedBeats { 0.0 };
        std::atomic<std::int64_t> decidedSamples { 0 };
    };

    Controls controls;
    Audio audio;
    Take take;
    WorkerAnswers worker;

    // Hand-overs, each with one producer and one consumer.
    std::atomic<std::int32_t> request { 0 };     // message thread posts by CAS, audio thread takes
    std::atomic<std::uint64_t> changeWord { 0 }; // paste or merge request: message thread → worker
    TapeEventRing controlEvents;                 // message thread → worker
    TapeEventRing events;                        // audio thread → worker; its overflowCount is the events it lost
    NewestTapeEvent newestEvent;                 // audio thread keeps each event it posts on events; worker reads after a loss
    std::atomic<std::uint64_t> takesGone { 0 };  // worker counts takes whose audio the recording buffer no longer held
    RemapRing remaps;                            // audio thread (loop re-timing) → worker
    std::atomic<std::int64_t> eventSeq { 0 };    // both event producers and the length changes draw from it
    std::atomic<std::int64_t> lastLengthEventSeq { 0 };
};

static constexpr int numTapes = 4;
using TapeArray = std::array<Tape, numTapes>;
