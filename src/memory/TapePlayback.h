#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** The render's list of re-timings that the worker has not yet built into a published table.
    A beat of a table maps through every entry whose id is above the table's remap count, in
    order: b → b × ratio + offset. Audio thread only. */
struct PendingRemaps
{
    static constexpr int capacity = 8;

    struct Entry
    {
        double ratio = 1.0;
        double offset = 0.0;
        std::int32_t id = 0;
    };

    std::array<Entry, capacity> entries {};
    int count = 0;

    [[nodiscard]] bool isFull() const noexcept { return count >= capacity; }

    /** The id the next entry gets: one above the last, or above the table's remap count. */
    [[nodiscard]] std::int32_t nextId (bool hasTable, std::int32_t tableRemapCount) const noexcept
    {
        if (count > 0)
            return entries[static_cast<std::size_t> (count - 1)].id + 1;
        return hasTable ? tableRemapCount + 1 : 1;
    }

    /** Returns false, changing nothing, when the list is full. */
    bool append (double ratio, double offset, std::int32_t id) noexcept
    {
        if (isFull())
            return false;
        entries[static_cast<std::size_t> (count++)] = { ratio, offset, id };
        return true;
    }

    [[nodiscard]] double mapBeat (double beat, std::int32_t tableRemapCount) const noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const auto& e = entries[static_cast<std::size_t> (i)];
            if (e.id > tableRemapCount)
                beat = beat * e.ratio + e.offset;
        }
        return beat;
    }

    void clear() noexcept { count = 0; }
};

/** Raised by the audio thread when the tape's event ring was full and a clear or a completed
    take could not be queued (after it kept the event as the tape's newest, Tape::newestEvent):
    the worker's events then lack one, so it applies that newest event in place of what came
    before it instead of trusting the ring alone (a lost clear would keep old audio, a lost
    take leave a loop without its layer). The worker takes it by exchange, before it reads the
    newest event. Copying and assigning carry the value over, so the playback state still
    resets with `= {}` (only while neither side runs). */
struct EventsLostMark
{
    EventsLostMark() noexcept = default;
    EventsLostMark (const EventsLostMark& other) noexcept : raised (other.raised.load()) {}

    EventsLostMark& operator= (const EventsLostMark& other) noexcept
    {
        raised.store (other.raised.load());
        return *this;
    }

    /** Audio thread. */
    void raise() noexcept { raised.store (true, std::memory_order_release); }

    /** Worker. Whether it was raised since the last take; lowers it. */
    [[nodiscard]] bool take() noexcept { return raised.exchange (false, std::memory_order_acq_rel); }

    /** Any thread. */
    [[nodiscard]] bool isRaised() const noexcept { return raised.load (std::memory_order_acquire); }

private:
    std::atomic<bool> raised { false };
};

/** Where the render stood at the end of the last block, for the worker and the strategies.
    The audio thread stores each field, then raises valid; readers take the fields one by one
    (relaxed) and may see two neighbouring blocks mixed, which none of them minds. */
struct PlaySummary
{
    std::atomic<bool> valid { false };
    std::atomic<double> phase { -1.0 };       // the last frame's loop phase 0..1, -1 unknown
    std::atomic<double> phaseBefore { -1.0 }; // the frame's before
    std::atomic<std::int64_t> readIndex { -1 };
    std::atomic<std::int64_t> advance { 0 }; // read index minus the one before, 0 when unknown
    std::atomic<bool> plainRead { false };   // the layers were read, not a strategy's stream
    std::atomic<bool> provisionalPlaying { false };
    std::atomic<std::int64_t> provisionalIndex { -1 };
    std::atomic<std::int64_t> lengthSamples { 1 };
    std::atomic<float> lastInput { 0.0f };
    std::atomic<float> lastOutput { 0.0f };

    // What the time-stretch strategies need of the render's output gain and offset servo.
    std::atomic<bool> silent { false };          // output target 0 without an output hold
    std::atomic<bool> offsetsMoving { false };   // a phase offset changes or follows
    std::atomic<bool> offsetsSettling { false }; // just after a slow follow ended
    std::atomic<bool> offsetsSlewing { false };  // a fast slew runs
    std::atomic<double> offsetVelocity { 0.0 };  // the global offset's speed relative to the beat rate
};

/** The playback state of one tape that the audio thread owns: the take fields the recorder
    hands to the render (a provisional loop that plays from the input history while a take's
    tempo is being decided, a new take that waits for its layer, the take override of the
    input, feedback and output gains until the timer has published the take's values), the
    re-timings the worker has not built in yet, and the reverse state. Audio thread only,
    except eventsLost, which the worker takes. */
struct TapePlayback
{
    /** A take that decides the tempo plays straight from the input history until it is decided. */
    struct ProvisionalLoop
    {
        bool set = false;
        std::int64_t startSample = 0; // input-history position of its first sample
        std::int64_t lengthSamples = 1;
        std::int64_t playedSamples = 0; // samples played since it was set
        std::int64_t overdubStart = -1; // input-history position overdubbing began, -1 none
        std::int64_t seamCrossfade = 0; // samples over which each pass fades into what precedes its start
    };

    /** A completed take that waits for the worker to turn it into a layer. */
    struct NewTake
    {
        bool pending = false;
        std::int64_t startSample = 0;
        std::int64_t lengthSamples = 1;
        std::int64_t nowSample = -1; // where the take was completed, -1 on a line ahead
        double startBeat = 0.0;
        double lengthBeats = 4.0;
        std::int32_t generation = 0;
        std::int64_t carriedOverdubStart = -1; // a provisional loop's overdub carries over
        double carriedPhase = 0.0;
    };

    /** While on, the render takes these gains instead of the tape's parameters. */
    struct TakeOverride
    {
        bool on = false;
        float input = 0.0f;
        float feedback = 1.0f;
        float output = 1.0f;
    };

    /** The short fade at a new take's start, in samples. */
    struct TakeStartFade
    {
        std::int64_t count = 0;
        std::int64_t length = 1;
    };

    ProvisionalLoop provisional;
    NewTake newTake;
    TakeOverride takeOverride;
    TakeStartFade takeStartFade;
    bool wantsTakeStartFade = false; // the rendition asks for a fade-in at a new take's start
    PendingRemaps pendingRemaps;
    bool reversed = false;
    double reversePivot = 0.0;
    EventsLostMark eventsLost; // audio thread raises, worker takes
};
