#pragma once

#include "clock/BlockClock.h"
#include "clock/InstanceBeacon.h"
#include "clock/LinkClock.h"
#include "clock/TransportState.h"
#include "core/TapeRecords.h"
#include "core/TraceEvents.h"
#include "params/GlobalControls.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

/** What Transport::checkTempoRatio decided about a tempo ratio. */
enum class RatioVerdict : std::int32_t
{
    accepted = 0, // the audio thread applies it
    deferred = 1, // a tape's store is still busy with an earlier change: ask again later
    refused = 2
};

/** The one clock every tape plays against, on the message thread: the tempo and whether it is
    known, the plug-in's own tempo, tempo glides and ratios (double, halve), the tempo taken
    from a take, the transport's playing state with its quantised starts, the Ableton Link
    session and the instance beacon. Its public face is the host parameters "tempo" and
    "playing": it publishes into them and takes genuine changes back, telling its own echoes
    apart by a short history of what it published.

    update() runs every 33 ms from the processor's timer; the command layer calls the other
    operations. The audio thread's side is the ClockStep, which shares `state` and `link`.
    Message thread only, unless a member says otherwise. */
class Transport final
{
public:
    /** How the transport reads and writes its host parameters ("tempo", "playing") by name.
        bindParameters routes them to a value-tree state; tests route them to plain values. */
    struct ParameterAccess
    {
        /** Writes a global host parameter from a plain value (as one gesture). */
        std::function<void (const char* name, float plainValue)> setGlobalParameter;
        /** Reads a global host parameter's plain value. */
        std::function<float (const char* name)> globalParameterValue;
    };

    /** What one update decided that its caller carries out. */
    struct Decisions
    {
        std::uint32_t tapesToClear = 0; // bit t: the global Init clears tape t (drop its copy mark first)
    };

    Transport (GlobalControls& controls, BlockClock& clock, const TapeArray& tapes,
               const std::atomic<bool>& freeRunWhenStopped, std::string instanceId = InstanceBeacon::makeInstanceId(),
               std::uint16_t beaconPort = InstanceBeacon::defaultPort);
    ~Transport();

    Transport (const Transport&) = delete;
    Transport& operator= (const Transport&) = delete;

    /** Routes the parameter access to a value-tree state's "tempo" and "playing" (and any other
        global parameter named). */
    void bindParameters (juce::AudioProcessorValueTreeState& state);

    ParameterAccess parameterAccess;

    /** The duration of one audio block, which widens the echo window of the two parameters.
        0 while no sample rate is known. Any thread. */
    void setBlockDurationMs (double ms) noexcept { blockDurationMs.store (ms); }

    //==============================================================================
    /** The periodic step, once per timer tick. tapesWithPendingRemaps has bit t set while tape
        t's store holds re-timings the worker has not built in yet (a tempo ratio waits for it). */
    Decisions update (std::uint32_t tapesWithPendingRemaps = 0);
    Decisions update (double nowMs, std::uint32_t tapesWithPendingRemaps = 0);

    /** Drops the own tempo and follows the host, or the Link session while joined. */
    void followHostTempo (zarn::TraceReason reason);

    /** The global Init: the tempo becomes unknown; returns the present tapes, which the caller
        clears. */
    [[nodiscard]] std::uint32_t clearAll();

    /** When tape decides the tempo, forgets that and returns 0; else the deciding tape (or -1). */
    int forgetTakeTempo (int tape);

    /** Accepts a tempo ratio (hands it to the audio thread), defers it while a tape's store is
        still busy with an earlier change, or refuses it (tempo unknown, a tape busy, the tempo
        or a loop length out of range). tapesWithPendingRemaps as for update(). */
    RatioVerdict checkTempoRatio (double ratio, std::uint32_t tapesWithPendingRemaps = 0);

    /** Starts the transport. gridBeats below 0 means the "startAllQuantize" setting. */
    bool startPlayback (int source, int shownPlaying, bool allowOwnClock, int sourceSlot, double gridBeats);

    /** Start All; gridBeats below 0 means the setting. */
    bool startAll (double gridBeats);

    /** Stops the transport (the Stop command, the window's stop): clears a waiting start; when
        it was playing, flags the stop for the audio thread, stops a joined Link session with
        start/stop sync and traces the stop with the given value. */
    void stopPlayback (int traceValue);

    /** Starts a glide of the published tempo to target over seconds, or, without a length or
        a current tempo, publishes target at once. */
    void setTempoTarget (double target, double seconds);

    /** Writes a TraceEvent::transport record (any thread). */
    void traceTempoEvent (zarn::TraceReason reason, double value) const;

    /** The actual tempo: own tempo, else the host's while not joined, else the session's. */
    [[nodiscard]] double actualTempo() const;

    /** The quantised start grid of the setting, in beats. */
    [[nodiscard]] double settingGridBeats() const noexcept { return controls.startAllQuantize.load() * 0.25; }

    //==============================================================================
    TransportState state; // shared with the audio thread's clock step
    LinkClock link;
    InstanceBeacon beacon;

    struct TempoEntry
    {
        double bpm = 0.0;
        double timeMs = -1.0e9;
    };

    double tempo = -1.0; // last published into "tempo", on the 0.1 grid; -1 none
    std::array<TempoEntry, 32> tempoHistory {};
    std::uint64_t tempoHistoryCount = 0;
    double pendingTempo = 0.0; // a project's tempo for the next update
    bool linkAsked = false;    // the user settled the tempo conflict
    bool linkKeepOwn = false;
    bool linkAlignedSeen = false;
    double lastPeerTraceMs = 0.0;
    double lastLinkTempoPushMs = -1.0e9;
    bool glideActive = false;
    double glideFrom = 0.0, glideTo = 0.0;
    double glideStartMs = 0.0, glideDurationMs = 0.0;
    std::atomic<bool> tempoParamResync { false };
    double ratioDeferred = 0.0;
    double ratioDeferredSinceMs = 0.0;
    bool linkStartStopSync = false;   // the setting "linkStartStopSync"
    std::int64_t linkStartMicros = 0; // Link time of a quantised start waiting for the session
    bool startWasPending = false;
    /** Raised by a project load once it has stopped the transport: the next update records the
        "playing" parameter's present value as already published instead of taking it as a
        start or a stop, so a playing host does not restart what the load stopped and a stopped
        one does not stop it again. Any thread raises it; update() takes it by exchange. */
    std::atomic<bool> adoptHostPlaying { false };
    int startShownPlaying = 0;
    bool playingPublished = false;
    double playingChangedMs = -1.0e9;

private:
    /** Asks the Link session for the next quantised start; false when it has none. */
    bool scheduleLinkStart (double gridBeats);
    void publishTempo (double bpm, double nowMs);
    void appendHistory (double bpm, double nowMs);
    void setTempoKnown (bool known);
    [[nodiscard]] double echoWindowMs() const;
    [[nodiscard]] bool joined() const noexcept { return isJoined (state.linkMode.load()); }
    [[nodiscard]] double hostTempo() const noexcept { return clock.hostTempo.load(); }
    [[nodiscard]] double traceTempo() const;
    void updateLinkMode (double nowMs);
    void takePlayingParameter (double nowMs);
    void takeTempoParameter (double nowMs);
    void updateTempoRatios (double nowMs, std::uint32_t tapesWithPendingRemaps);

    GlobalControls& controls;
    BlockClock& clock;
    const TapeArray& tapes;
    const std::atomic<bool>& freeRun;
    double nowMsOfUpdate = 0.0;
    std::atomic<double> blockDurationMs { 0.0 };
};
