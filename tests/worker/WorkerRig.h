#pragma once

#include "clock/BlockClock.h"
#include "clock/InputHistory.h"
#include "core/TapeRecords.h"
#include "worker/TapeServices.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace zarn::testing
{
/** The worker's tapes side bound to its own tape records, input history and clock, as the
    engine's prepare binds it: 48 kHz, 120 BPM (24,000 samples per beat), all four tapes present. */
struct WorkerRig
{
    static constexpr double rate = 48000.0;
    static constexpr double samplesPerBeat = 24000.0;
    static constexpr double historySeconds = 60.0;

    explicit WorkerRig (bool withHistory = true)
    {
        if (withHistory)
            history.allocate (historySeconds, rate);
        for (int tape = 0; tape < numTapes; ++tape)
        {
            (*tapes)[(std::size_t) tape].controls.present.store (true);
            services->stores[(std::size_t) tape].prepare (tape, rate);
            services->stores[(std::size_t) tape].gainTimeline.reset (rate);
        }
        services->bind ({ tapes.get(), withHistory ? &history : nullptr, &clock, &seamSeconds }, rate);
        services->prepareStrategies (rate);
    }

    ~WorkerRig() { services->releaseHistoryShare(); }

    Tape& tape (int index) { return (*tapes)[(std::size_t) index]; }
    TapeStore& store (int index) { return services->stores[(std::size_t) index]; }

    /** Writes the input history from first to last - 1 with the value of signal at each position. */
    void writeHistory (std::int64_t first, std::int64_t last, const std::function<float (std::int64_t)>& signal)
    {
        for (auto p = first; p < last; ++p)
        {
            const auto index = history.indexOf (p);
            history.left()[index] = signal (p);
            history.right()[index] = signal (p);
        }
    }

    /** Queues a finished take on the tape's engine ring. */
    TapeEvent postTake (int index, std::int64_t start, std::int64_t length, double lengthBeats)
    {
        TapeEvent take;
        take.kind = TapeEvent::Kind::takeCompleted;
        take.takeStart = start;
        take.lengthSamples = length;
        take.cutPosition = start + length;
        take.takeGeneration = store (index).newGeneration();
        take.takeStartBeat = 0.0;
        take.takeLengthBeats = lengthBeats;
        tape (index).controls.lengthBeats.store (lengthBeats);
        postTapeEvent (tape (index).events, take, tape (index).eventSeq);
        return take;
    }

    void postClear (int index, std::int64_t lengthSamples = 0)
    {
        TapeEvent clear;
        clear.lengthSamples = lengthSamples;
        postTapeEvent (tape (index).controlEvents, clear, tape (index).eventSeq);
    }

    /** Gives the tape a loop of one layer per entry of levels (each filled with its level),
        lengthBeats long from beat 0. */
    void makeLoop (int index, double lengthBeats, std::initializer_list<float> levels)
    {
        auto& s = store (index);
        (void) s.prepareLive();
        (void) s.dropLayers();
        s.loopStartBeat = 0.0;
        s.lengthBeats = lengthBeats;
        tape (index).controls.lengthBeats.store (lengthBeats);
        for (const auto level : levels)
        {
            auto* layer = s.addLayer (samplesPerBeat, std::llround (samplesPerBeat * lengthBeats));
            for (std::int64_t i = 0; i < layer->length; ++i)
            {
                layer->audio->left[(std::size_t) i] = level;
                layer->audio->right[(std::size_t) i] = level;
            }
        }
        (void) s.publishLayers (false);
    }

    enum ChangeFlags : std::uint64_t
    {
        merge = 0x100,
        repeat = 0x200,
        move = 0x400
    };

    /** Posts a paste or merge from source onto target as the command layer does; returns its sequence. */
    std::int64_t postChange (int target, int source, std::uint64_t flags)
    {
        const auto sequence = tape (target).eventSeq.fetch_add (1) + 1;
        tape (target).changeWord.store (((std::uint64_t) sequence << 16) | flags | (std::uint64_t) source);
        return sequence;
    }

    std::unique_ptr<TapeArray> tapes = std::make_unique<TapeArray>();
    InputHistory history;
    BlockClock clock;
    std::atomic<float> seamSeconds { 0.05f };
    std::unique_ptr<TapeServices> services = std::make_unique<TapeServices>();
};
} // namespace zarn::testing
