#pragma once

#include "core/TempoRules.h"

#include <atomic>
#include <cstdint>

/** The plain part of the block clock, which a prepare returns to these values. */
struct BlockClockValues
{
    bool valid = false; // the host play head answered this block
    bool hostPlaying = false;
    double hostBpm = TempoRules::defaultTempo; // kept when the host reports none
    double secondsPerBeat = 60.0 / TempoRules::defaultTempo;
    double hostBeat = 0.0; // quarter notes
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    double beatsPerBar = 4.0; // quarter notes per bar
    double beatUnit = 1.0;    // 4 / denominator
    bool compound = false;    // 6/8, 9/8, 12/8 ...
    double barOrigin = 0.0;   // beat from which bars are counted
    double barLength = 4.0;   // the bar length barOrigin was found for
    double hostBarStart = 0.0;
    bool hostBarStartValid = false;
    double sampleRate = 48000.0;
    std::uint32_t signature = 4 + 4 * 65536; // denominator + numerator × 65536
    double blockStartBeat = 0.0;
    double linkOffset = 0.0; // host beat minus Link beat, smoothed
    bool linkOffsetValid = false;
    std::int32_t blockLength = 0;
    bool hold = false;                   // runs on its own prediction until the host follows a tempo given to Link
    double holdSamplesPerBeat = 24000.0; // the default tempo at 48 kHz, until reset
    double samplesPerBeat = 24000.0;
    double nextBlockBeat = 0.0;
    bool ownTempoMode = false;
    double ownTempo = 0.0;
    bool following = false; // the last block followed the host
    double lastLinkTempo = 0.0;
    std::int64_t samplesSinceLinkTempoChange = std::int64_t (1) << 40;
    bool pushWindow = false;
};

/** Where the tapes' one clock stands for the current block: the beat at its first sample, the
    samples per beat during it, the effective tempo, the bar grid and the host's play head as
    last reported. The audio thread owns it; the atomics are read by other threads. */
struct BlockClock : BlockClockValues
{
    std::atomic<double> tempo { TempoRules::defaultTempo }; // effective tempo of the tapes; audio writes, any thread reads
    std::atomic<double> hostTempo { 0.0 };                  // last host tempo; audio writes, any thread reads
    std::atomic<double> linkLatency { 0.0 };                // host-to-Link offset in seconds; audio writes, timer keeps it
    std::atomic<bool> linkLatencyValid { false };
    std::int64_t samplePosition = 0; // samples of normal blocks so far (trace positions)
    std::atomic<std::int64_t> samplePositionCopy { 0 };
    std::atomic<bool> linkTempoPushed { false }; // message thread sets when it pushed a tempo to Link

    /** Back to the state of a freshly prepared engine; the Link latency and the sample position
        run on. Audio thread stopped. */
    void reset (double newSampleRate) noexcept
    {
        static_cast<BlockClockValues&> (*this) = {};
        sampleRate = newSampleRate;
        samplesPerBeat = holdSamplesPerBeat = secondsPerBeat * newSampleRate;
        tempo.store (TempoRules::defaultTempo);
        hostTempo.store (0.0);
        linkTempoPushed.store (false);
    }
};

/** The bar grid for the message thread and the window, written by the audio thread in every
    block whose play head answered. The play position is read as a sequence-locked record:
    readers extrapolate beat + min (now - timeMs, blockMs) / 1000 × beatsPerSecond. */
class MeterSnapshot final
{
public:
    struct Position
    {
        double beat = 0.0;
        double timeMs = 0.0;
        double beatsPerSecond = 0.0;
        double blockMs = 0.0;
    };

    /** Audio thread only. Wait-free. */
    void writePosition (const Position& p) noexcept
    {
        const auto v = version.load (std::memory_order_relaxed);
        version.store (v + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        beat.store (p.beat, std::memory_order_relaxed);
        timeMs.store (p.timeMs, std::memory_order_relaxed);
        beatsPerSecond.store (p.beatsPerSecond, std::memory_order_relaxed);
        blockMs.store (p.blockMs, std::memory_order_relaxed);
        version.store (v + 2, std::memory_order_release);
    }

    /** Any thread. Retries while a write is under way. */
    [[nodiscard]] Position readPosition() const noexcept
    {
        for (;;)
        {
            const auto before = version.load (std::memory_order_acquire);
            Position p { beat.load (std::memory_order_relaxed), timeMs.load (std::memory_order_relaxed),
                         beatsPerSecond.load (std::memory_order_relaxed), blockMs.load (std::memory_order_relaxed) };
            std::atomic_thread_fence (std::memory_order_acquire);
            if ((before & 1) == 0 && version.load (std::memory_order_relaxed) == before)
                return p;
        }
    }

    /** The smooth play position at nowMs (any thread). */
    [[nodiscard]] double beatAt (double nowMs) const noexcept
    {
        const auto p = readPosition();
        auto elapsed = nowMs - p.timeMs;
        elapsed = elapsed < 0.0 ? 0.0 : (elapsed > p.blockMs ? p.blockMs : elapsed);
        return p.beat + elapsed / 1000.0 * p.beatsPerSecond;
    }

    std::atomic<std::int32_t> beatInBar { 0 };
    std::atomic<std::int32_t> numerator { 4 };
    std::atomic<std::int32_t> denominator { 4 };
    std::atomic<double> beatsPerBar { 4.0 };
    std::atomic<bool> compound { false };

private:
    std::atomic<std::int32_t> version { 0 }; // odd while being written
    std::atomic<double> beat { 0.0 };
    std::atomic<double> timeMs { 0.0 };
    std::atomic<double> beatsPerSecond { 0.0 };
    std::atomic<double> blockMs { 0.0 };
};
