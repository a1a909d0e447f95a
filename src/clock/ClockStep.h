#pragma once

#include "clock/BlockClock.h"
#include "clock/LinkClock.h"
#include "core/TapeRecords.h"
#include "core/TempoRules.h"
#include "core/TraceEvents.h"

#include <array>
#include <cstdint>

class InputHistory;
class LoopRetiming;
struct TransportState;

/** What the host's play head said for one block, in plain values (the plug-in's adapter
    fills it from juce::AudioPlayHead). */
struct PlayHeadInfo
{
    bool hasPlayHead = false; // the host has a play head at all
    bool hasPosition = false; // it answered this block
    bool hasBpm = false;
    double bpm = 0.0;
    bool hasPpqPosition = false;
    double ppqPosition = 0.0;
    bool hasTimeSignature = false;
    int numerator = 4;
    int denominator = 4;
    bool hasBarStart = false;
    double ppqBarStart = 0.0;
    bool isPlaying = false;
};

/** The audio thread's per-block work on the one clock of the tapes: where the block starts in
    beats and how long a beat lasts during it, following the host's play head, the plug-in's
    own tempo or an Ableton Link session; tempo ratios, own-tempo switches, Start All and the
    hold while a host catches up with a tempo given to Link; the bar grid for the window; the
    beat map. Audio thread only: never allocates, locks or blocks. */
class ClockStep final
{
public:
    ClockStep (BlockClock& clock, MeterSnapshot& meter, TransportState& transport, LinkClock& link,
               InputHistory& history, LoopRetiming& retiming, const TapeArray& tapes) noexcept;

    /** After BlockClock::reset (prepare): forgets the step's own working state. keepHostPlaying
        keeps whether the host played in the last block, so that a host that plays on through
        the reset is not taken for one that starts (which would start the engine's transport). */
    void reset (bool keepHostPlaying = false) noexcept;

    struct BlockContext
    {
        int numSamples = 0;
        bool realtime = true; // false while the host renders offline
        bool freeRunWhenStopped = false;
        bool stopRequested = false; // the processor's stop flag, taken for this block
        double nowMs = 0.0;
    };

    /** The first half of the clock step, in order: read the play head, capture Link, follow
        the clock, transport edges, host-follows-Link detection, tempo ratio, own tempo,
        publish the tempo, drive the own clock, pending warp, Start All, hold release.
        Returns the block's engineRunning (the transport's playing flag at the block start). */
    bool beginBlock (const PlayHeadInfo& playHead, const BlockContext& context) noexcept;

    /** After the worker step: bar grid for the window and the clock's trace events. */
    void clockDiagnostics (const BlockContext& context, bool tracing) noexcept;

    /** Playing blocks: carries a beat jump across a stop into the takes and the beat map, and
        appends to the beat map. sampleCounter is the input position of the block's first sample. */
    void resumeAndBeatMap (bool resumePending, double lastBlockEndBeat, std::int64_t sampleCounter) noexcept;

    /** The Link tempo this block used (0 when Link is not followed). */
    [[nodiscard]] double linkTempo() const noexcept { return working.blockLinkTempo; }

    /** Whether a tempo ratio is being applied this block. */
    [[nodiscard]] bool applyingRatio() const noexcept { return working.ratioStage != 0; }

private:
    void readPlayHead (const PlayHeadInfo& info) noexcept;
    void captureLink (bool realtime) noexcept;
    void followClock (int n, bool freeRun) noexcept;
    bool transportEdges (bool stopRequested, bool freeRun) noexcept;
    void hostFollowsLink (int n, bool realtime) noexcept;
    void applyTempoRatio() noexcept;
    void applyOwnTempo (int n) noexcept;
    void publishTempo (bool realtime) noexcept;
    void driveOwnClock (int n) noexcept;
    void applyPendingWarp() noexcept;
    void applyStartAll() noexcept;
    void releaseHold (int n) noexcept;

    void startHold (double tempo) noexcept;
    void rememberLoopPhases (double beat) noexcept;
    void markStarts() noexcept;
    void endFollowing (bool joined) noexcept;
    void traceTransport (zarn::TraceReason reason, double value) noexcept;
    [[nodiscard]] bool tempoChanging() const noexcept { return working.ratioStage != 0 || clock.hold; }
    [[nodiscard]] double spb (double tempo) const noexcept { return TempoRules::samplesPerBeat (clock.sampleRate, tempo); }

    BlockClock& clock;
    MeterSnapshot& meter;
    TransportState& transport;
    LinkClock& link;
    InputHistory& history;
    LoopRetiming& retiming;
    const TapeArray& tapes;

    /** The step's working state, back to its defaults on every prepare. */
    struct Working
    {
        // This block's Link capture.
        LinkClock::AudioState capture;
        double predictedBlockBeat = 0.0;
        bool linkFollow = false;
        double blockLinkTempo = 0.0; // the Link tempo while joined, else 0
        double sessionTempo = 0.0;   // the session tempo whether joined or not, 0 without Link
        double previousBlockStartBeat = 0.0;

        // Transport edges.
        bool lastHostPlaying = false;

        // Tempo ratio.
        int ratioStage = 0; // 0 none, 1 applied (time warp due in the next block)
        double appliedRatio = 1.0;
        double ratioNewTempo = 0.0;
        double ratioOldTempo = 0.0;

        // Hold.
        std::int64_t holdSamples = 0;
        std::int64_t holdStableSamples = 0;
        double lastBeatDifference = 0.0;
        bool lastBeatDifferenceValid = false;
        bool warpPending = false;
        double beatAtHoldEnd = 0.0;

        // Alignment measure.
        struct Alignment
        {
            bool measuring = false;
            double offset = 0.0;
            double deviation = 0.0;
            std::int64_t stableSamples = 0;
            double lockedOffset = 0.0;
            bool locked = false;
            bool aligned = false;
            bool jumped = false;
            bool drifted = false;
            double lastPhase = 0.0;
            bool lastPhaseValid = false;
        } alignment;

        // Host-follows-Link detection.
        struct Follow
        {
            double steadyTempo = 0.0;
            std::int64_t steadySamples = 0;
            std::int64_t matchSamples = 0;
            std::int64_t mismatchSamples = 0;
            std::int64_t unstableSamples = 0;
            double drift = 0.0;
            std::array<double, 8> slotMin {};
            std::array<double, 8> slotMax {};
            int slotIndex = 0;
            int slotsFilled = 0;
            std::int64_t slotSamples = 0;
        } follow;

        // Diagnostics: the play-head history and its burst.
        struct PlayHeadRecord
        {
            std::array<double, 13> values {};
        };
        std::array<PlayHeadRecord, 16> recordRing {};
        int recordWrite = 0;
        int recordCount = 0;
        std::int64_t burstSamples = 0;
        bool lastValidAndPlaying = false;
    };
    Working working;

    // Diagnostics that run on across prepares, like the sample position they are traced at.
    double lastPredictedHostBeat = 0.0;
    std::int64_t blockCount = 0;
    std::int64_t lastPeriodicPosition = 0;
    bool lastTracedHostPlaying = false;
};
