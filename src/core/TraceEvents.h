#pragma once

#include <cstdint>

namespace zarn
{
/** What a diagnostic trace record is about. The numbers are what a saved diagnostic report
    shows, so each keeps its value for good: a new event takes a new number, and a number that
    is no longer written is never given to anything else (18 and 25 are such numbers). */
enum class TraceEvent : std::int32_t
{
    hostTempoChanged = 0,
    heartbeat = 1, // the clock's periodic record
    processorPrepared = 2,
    hostPlayingChanged = 3,       // the host's transport started or stopped
    storeChangesAppliedFirst = 4, // the worker's sync applied tape store changes (two records)
    storeChangesAppliedSecond = 5,
    clickInLeftInput = 6,
    requestPosted = 7, // a request word was posted to a tape
    tapeStateChanged = 8,
    closingTakeCompleted = 9,
    storeUpdatedByPoolJob = 10,
    transport = 11, // values[0] is the TraceReason
    reStretchStrategySet = 12,
    armedTapeStartedOnThreshold = 13,
    tapePreparedByStrategy = 14, // a tape prepared by the time-stretch strategy
    poolJobLate = 15,            // a pool job started 9 ms or more after it was due
    backgroundRenderFirst = 16,  // background re-render (two kinds of record)
    playbackRanShort = 17,       // playback ran short of rendered material
    liveInputFirst = 19,         // live input (two kinds of record)
    liveInputSecond = 20,
    layersDropped = 21,
    renderedPlaybackSwitched = 22, // playback switched onto or off rendered material
    renderJobsHandedOverOrCancelled = 23,
    backgroundRenderSecond = 24,
    cachedStrategy = 26,
    playbackDirectionFlipped = 27,
    stateChunkProduced = 28,
    outputBusChanged = 29, // a tape's output bus place changed
    tapeParameterChanged = 30,
    layerInspected = 31,
    playHeadSnapshotFirstHalf = 32,  // values 0..5 of a play-head snapshot
    playHeadSnapshotSecondHalf = 33, // values 6..11 of the same snapshot
    tapeSnapshot = 34,               // one tape beside a play-head snapshot
    liveStretchFirst = 35,           // live stretch (two kinds of record)
    liveStretchSecond = 36,
    nonFiniteInputReplaced = 37,
    outputBusClamped = 38,
    inputWrittenToLayer = 39,
    oscQueueFull = 40, // the OSC request queue was full
    framePacing = 41,
    memoryTrimmed = 42,
    linkStatus = 43,
    slowPoolJob = 44,
    workerThreadStarted = 45,
    allocationFailure = 46
};

/** Why the transport wrote a TraceEvent::transport record (its values[0]). Stable numbers,
    as for TraceEvent. */
enum class TraceReason : std::int32_t
{
    followHostAgain = 1,               // sync with the host tempo, a state load, a tempo posted after prepare
    followHostForTapeCommandFirst = 2, // the host tempo taken because of a tape command (two call sites)
    followHostForTapeCommandSecond = 3,
    followHostAfterTakeTempoFailed = 4, // a take could not decide the tempo
    followHostForListeningTape = 5,     // no tempo known while a tape listens to its input
    clearAll = 6,
    takeTempoForgotten = 7,        // the tape that was to decide the tempo no longer does
    takeTempoAdopted = 8,          // a take decided the tempo
    tempoParameterToSession = 9,   // a user change of "tempo" given to the Link session
    tapeStartScheduled = 11,       // a tape's start request scheduled a transport start
    tempoParameterToOwnTempo = 12, // a user change of "tempo" became the own tempo
    ownTempoGivenToSession = 13,   // on joining a session, the own tempo became the session's
    projectTempo = 14,             // a loaded project's tempo was applied
    sessionTempoTaken = 16,        // joined a crowded session: its tempo replaces the own one
    quantisedStartScheduled = 17,  // a start waits for the Link session's next bar
    quantisedStartExpired = 18,    // that start was dropped (Link off or too late)
    hostFollowsLinkChanged = 19,   // values[4]: 1 the host now follows the session, 0 no longer
    linkModeChanged = 20,          // values[4]: the new LinkMode
    startOrStop = 21,              // the transport started or stopped (a waiting start included); values[4] says how
    startAllWhileRunning = 22      // Start All on a running transport re-took the loops' phases
};

/** The number a trace record stores, and a report shows, for an event. */
[[nodiscard]] constexpr std::int32_t codeOf (TraceEvent event) noexcept
{
    return static_cast<std::int32_t> (event);
}

/** The number a transport record carries in values[0] for a reason. */
[[nodiscard]] constexpr std::int32_t codeOf (TraceReason reason) noexcept
{
    return static_cast<std::int32_t> (reason);
}
} // namespace zarn
