/*
 * Decides the tempo and play state from the host, Link, the tempo and playing parameters, trigger
 * controls and takes, and shares the results with other threads through atomics in state, controls
 * and clock. update runs its numbered steps in a fixed order on each call and returns the tapes to
 * clear. Tempos it writes go through parameterAccess, which bindParameters fills, and into a
 * history ring. That ring lets takeTempoParameter tell late echoes of its own writes from user
 * changes. An own tempo above 0 overrides both the host tempo and the session tempo.
 */
#include "clock/Transport.h"

#include "core/DiagnosticTrace.h"
#include "core/TempoRules.h"
#include "params/KorvalParameters.h"
#include "platform/Platform.h"

#include <cmath>

namespace
{
using zarn::TraceReason;

constexpr double tempoEqual = 0.05;     // BPM: two tempos closer than this are the same
constexpr double tempoOutOfLine = 0.07; // BPM: the "tempo" parameter is put back beyond this
constexpr double shortestEchoWindowMs = 500.0;
constexpr double echoWindowBlocks = 6.0;
constexpr double deferredRatioMs = 2000.0;
constexpr double linkReportMs = 3000.0;
constexpr double peerTraceMs = 1000.0;
constexpr std::int64_t lateLinkStartMicros = 1000000; // a scheduled Link start 1 s in the past is dropped
// These sit just below 1/64 beat and just above 512 beats, so a loop that lands exactly on either
// end after a ratio is not refused through rounding.
constexpr double shortestLoopBeats = 0.015624999;
constexpr double longestLoopBeats = 512.000000001;

// Source codes reach only the trace: startPlayback traces source × 10 + 1, so a start from the
// parameter gives 21 and one from Start All gives 71.
constexpr int sourceParameter = 2;
constexpr int sourceStartAll = 7;
constexpr int stopFromParameter = 20;
} // namespace

Transport::Transport (GlobalControls& c, BlockClock& bc, const TapeArray& t, const std::atomic<bool>& freeRunWhenStopped,
                      std::string instanceId, std::uint16_t beaconPort)
    : beacon (std::move (instanceId), beaconPort), controls (c), clock (bc), tapes (t), freeRun (freeRunWhenStopped)
{
}

Transport::~Transport()
{
    link.reset();
}

void Transport::bindParameters (juce::AudioProcessorValueTreeState& parameters)
{
    // Each write is its own change gesture. The lambdas hold the tree by reference, so it must
    // outlive this Transport. Until they are bound, every parameter read and write in this class
    // is skipped.
    parameterAccess.setGlobalParameter = [&parameters] (const char* name, float plainValue)
    {
        if (auto* p = parameters.getParameter (KorvalParameters::globalParameterId (name)))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
            p->endChangeGesture();
        }
    };

    parameterAccess.globalParameterValue = [&parameters] (const char* name)
    {
        if (auto* p = parameters.getParameter (KorvalParameters::globalParameterId (name)))
            return p->convertFrom0to1 (p->getValue());
        return 0.0f;
    };
}

double Transport::actualTempo() const
{
    const auto own = state.ownTempo.load();
    if (own > 0.0)
        return own;
    if (! joined())
        return hostTempo();
    return link.sessionTempo();
}

double Transport::traceTempo() const
{
    return TempoRules::clampToGrid (actualTempo());
}

void Transport::traceTempoEvent (TraceReason reason, double value) const
{
    zarn::DiagnosticTrace::instance().writeTransport (reason, clock.samplePositionCopy.load(),
                                                      controls.tempoKnown.load() ? 1.0 : 0.0, traceTempo(),
                                                      state.linkPeers.load(), value);
}

double Transport::echoWindowMs() const
{
    // The window is six blocks but at least 500 ms: 10 ms blocks give 500 ms, and 100 ms blocks
    // give 600 ms.
    return std::max (shortestEchoWindowMs, echoWindowBlocks * blockDurationMs.load());
}

void Transport::appendHistory (double bpm, double nowMs)
{
    // The count only grows and the modulo picks the slot, so a full ring overwrites its oldest
    // entry. Values are rounded to the grid, as the parameter reads are.
    tempoHistory[static_cast<std::size_t> (tempoHistoryCount % tempoHistory.size())] = { TempoRules::roundToGrid (bpm), nowMs };
    ++tempoHistoryCount;
}

void Transport::publishTempo (double bpm, double nowMs)
{
    // The history is written before the parameter, so takeTempoParameter accepts this value as the
    // newest entry and treats older values that arrive late as echoes.
    tempo = TempoRules::clampToGrid (bpm);
    appendHistory (tempo, nowMs);
    if (parameterAccess.setGlobalParameter)
        parameterAccess.setGlobalParameter ("tempo", static_cast<float> (tempo));
}

void Transport::setTempoKnown (bool known)
{
    controls.tempoKnown.exchange (known);
}

//==============================================================================
void Transport::followHostTempo (TraceReason reason)
{
    // Dropping the own tempo, the glide, any waiting project tempo and any deferred ratio leaves
    // actualTempo on the host or session tempo. That tempo is published only once it is above 0.
    glideActive = false;
    pendingTempo = 0.0;
    ratioDeferred = 0.0;
    state.ownTempo.exchange (0.0);
    setTempoKnown (true);
    traceTempoEvent (reason, 0.0);

    const auto t = actualTempo();
    if (t > 0.0)
        publishTempo (t, zarn::platform::nowMs());
}

std::uint32_t Transport::clearAll()
{
    pendingTempo = 0.0;
    ratioDeferred = 0.0;
    state.takeTempoTape.store (-1);

    // Bit t marks present tape t; for example, tapes 0 and 2 give 5. update returns the mask as
    // tapesToClear and leaves the clearing to the caller.
    std::uint32_t present = 0;
    for (int t = 0; t < numTapes; ++t)
        if (tapes[static_cast<std::size_t> (t)].controls.present.load())
            present |= 1u << t;

    state.ownTempo.exchange (0.0);
    setTempoKnown (false);
    traceTempoEvent (TraceReason::clearAll, 0.0);
    return present;
}

int Transport::forgetTakeTempo (int tape)
{
    // Only the tape that holds the take tempo can forget it. On a mismatch the holder is returned
    // (-1 when there is none) and nothing changes.
    auto expected = tape;
    if (! state.takeTempoTape.compare_exchange_strong (expected, -1))
        return expected;

    state.takeTempo.store (0.0);
    state.ownTempo.store (0.0);
    setTempoKnown (false);
    traceTempoEvent (TraceReason::takeTempoForgotten, 0.0);
    return 0;
}

RatioVerdict Transport::checkTempoRatio (double ratio, std::uint32_t tapesWithPendingRemaps)
{
    // The ratio is refused when the tempo is unknown, the target leaves the ratio range, a present
    // tape is neither empty nor looping, or a loop would fall outside the length bounds. For
    // example, 120 BPM doubled is checked as 240.
    if (! controls.tempoKnown.load())
        return RatioVerdict::refused;

    const auto target = clock.tempo.load() * ratio;
    if (target < TempoRules::lowestRatioTarget || target > TempoRules::highestRatioTarget)
        return RatioVerdict::refused;

    // A ratio accepted earlier and still held in ratioNow makes this one wait. The tape loop still
    // runs, so a refusal from any tape beats deferral, and only looping tapes with pending remaps
    // defer.
    bool deferred = state.ratioNow.load() > 0.0;

    for (int t = 0; t < numTapes; ++t)
    {
        const auto& tape = tapes[static_cast<std::size_t> (t)];
        if (! tape.controls.present.load())
            continue;

        const auto s = tape.audio.state.load();
        if (s != TapeState::empty && s != TapeState::loop)
            return RatioVerdict::refused;

        if (s == TapeState::loop)
        {
            const auto length = tape.controls.lengthBeats.load() * ratio;
            if (length < shortestLoopBeats || length > longestLoopBeats)
                return RatioVerdict::refused;
            if ((tapesWithPendingRemaps & (1u << t)) != 0)
                deferred = true;
        }
    }

    if (deferred)
        return RatioVerdict::deferred;

    state.ratioNow.exchange (ratio);
    return RatioVerdict::accepted;
}

bool Transport::startPlayback (int source, int shownPlaying, bool allowOwnClock, int sourceSlot, double gridBeats)
{
    if (state.playing.load())
        return true;

    if (gridBeats < 0.0)
        gridBeats = settingGridBeats();

    const auto hostPlays = state.hostPlaying.load();
    // Without Link start/stop sync, when not joined, or while the host already plays, the start
    // happens at once instead of at a quantised Link time.
    if (! linkStartStopSync || ! joined() || hostPlays)
    {
        // With the host playing or free-run on, a Start All is queued and the source slot, masked
        // to 0 or 1, is marked. Otherwise only a caller that allows the own clock may start, and
        // any other caller gets false.
        if (hostPlays || freeRun.load())
        {
            state.startAllGridBeats.store (gridBeats);
            state.startSources[static_cast<std::size_t> (sourceSlot & 1)].store (true);
            state.startAllPending.store (true);
        }
        else
        {
            if (! allowOwnClock)
                return false;
            state.startAllGridBeats.store (gridBeats);
            state.startPending.store (true);
        }

        state.playing.store (true);
        traceTempoEvent (TraceReason::startOrStop, source * 10 + 1);
        return true;
    }

    // A Link start that is already waiting is kept, and a start time of 0 from Link fails the
    // call. startShownPlaying decides whether the playing parameter shows on while the start
    // waits.
    if (linkStartMicros == 0 && ! scheduleLinkStart (gridBeats))
        return false;

    startShownPlaying = shownPlaying;
    return true;
}

bool Transport::scheduleLinkStart (double gridBeats)
{
    linkStartMicros = link.quantizedStartTime (clock.beatsPerBar);
    if (linkStartMicros == 0)
        return false;
    state.startAllGridBeats.store (gridBeats);
    state.startPending.store (true);
    traceTempoEvent (TraceReason::quantisedStartScheduled, 0.0);
    return true;
}

bool Transport::startAll (double gridBeats)
{
    if (! state.playing.load())
        return startPlayback (sourceStartAll, 1, false, 1, -1.0);

    if (gridBeats < 0.0)
        gridBeats = settingGridBeats();

    const auto hostPlays = state.hostPlaying.load();
    if (linkStartStopSync && joined() && ! hostPlays)
    {
        if (linkStartMicros != 0)
            return true;
        startShownPlaying = 1;
        return scheduleLinkStart (gridBeats);
    }

    if (! joined() && ! hostPlays && ! freeRun.load())
        return false;

    state.startAllGridBeats.store (gridBeats);
    state.startAllPending.store (true);
    return true;
}

void Transport::stopPlayback (int traceValue)
{
    // A waiting Link start is cancelled even when not playing. The stop request, the Link stop
    // commit and the trace happen only when playing actually turns off.
    linkStartMicros = 0;
    state.startPending.store (false);
    startShownPlaying = 0;

    if (state.playing.exchange (false))
    {
        state.stopPending.store (true);
        if (linkStartStopSync && joined() && state.hostPlaying.load())
            link.commitStop();
        traceTempoEvent (TraceReason::startOrStop, traceValue);
    }
}

void Transport::setTempoTarget (double target, double seconds)
{
    if (! std::isfinite (target) || ! (target > 0.0) || ! std::isfinite (seconds) || seconds < 0.0)
        return;

    target = TempoRules::clampToRange (target);
    const auto nowMs = zarn::platform::nowMs();

    double current = 0.0;
    // The glide starts from the published tempo when it is known, else from the own tempo, else
    // from the followed session or host tempo. When none of these exists, the target is set at
    // once.
    if (controls.tempoKnown.load() && tempo > 0.0)
        current = tempo;
    else if (state.ownTempo.load() > 0.0)
        current = TempoRules::clampToGrid (state.ownTempo.load());
    else if (const auto t = joined() ? link.sessionTempo() : hostTempo(); t > 0.0)
        current = TempoRules::clampToGrid (t);

    // Step 17 of update moves the parameter along the glide. For example, 120 to 100 over 2 s
    // writes 110 at 1000 ms and 100 from 2000 ms on.
    if (seconds > 0.0 && current > 0.0)
    {
        glideActive = true;
        glideFrom = current;
        glideTo = target;
        glideStartMs = nowMs;
        glideDurationMs = seconds * 1000.0;
        return;
    }

    glideActive = false;
    appendHistory (target, nowMs);
    if (parameterAccess.setGlobalParameter)
        parameterAccess.setGlobalParameter ("tempo", static_cast<float> (target));
}

//==============================================================================
Transport::Decisions Transport::update (std::uint32_t tapesWithPendingRemaps)
{
    return update (zarn::platform::nowMs(), tapesWithPendingRemaps);
}

Transport::Decisions Transport::update (double nowMs, std::uint32_t tapesWithPendingRemaps)
{
    Decisions decisions;
    nowMsOfUpdate = nowMs;

    // 1. Link on or off.
    const auto wantLink = controls.abletonLink.load();
    if (wantLink != link.isEnabled())
    {
        if (link.exists())
            link.setEnabled (wantLink);
        else if (wantLink)
            link.create (linkStartStopSync);
    }

    // 2. Start/stop sync.
    if (linkStartStopSync != link.startStopSync())
        link.setStartStopSync (linkStartStopSync);

    // 3. A quantised Link start that waits.
    if (linkStartMicros != 0)
    {
        // The host starting to play supersedes a waiting Link start. Otherwise the start expires
        // once Link is off or it lies more than 1 s in the past, and startWasPending records
        // whether it was still pending.
        if (state.hostPlaying.load())
        {
            linkStartMicros = 0;
            startShownPlaying = 0;
        }
        else if (! link.isEnabled() || link.nowMicros() - linkStartMicros > lateLinkStartMicros)
        {
            linkStartMicros = 0;
            startWasPending = state.startPending.exchange (false);
            startShownPlaying = 0;
            traceTempoEvent (TraceReason::quantisedStartExpired, 0.0);
        }
    }

    // 4, 5. Peers, the beacon and the split into instances and other applications.
    const auto linkEnabled = link.isEnabled();
    const auto peers = linkEnabled ? link.numPeers() : 0;
    state.linkPeers.store (peers);
    if (linkEnabled || beacon.lastAnnouncedPresent())
        beacon.step (linkEnabled, peers, nowMs);
    // Instances are capped at the Link peer count. For example, 3 peers with 5 seen by the beacon
    // give 3 instances and 0 other peers.
    const auto instances = std::min (beacon.peerCount(), peers);
    state.instancePeers.store (instances);
    state.hasPeers.store (peers > 0);
    state.otherLinkPeers.store (peers - instances);

    // 6. The session tempo the audio thread aligned to.
    if (state.linkTempoArrived.exchange (false) && (nowMs - lastLinkTempoPushMs <= linkReportMs || state.linkTempoFresh.load()))
    {
        const auto reported = TempoRules::roundToGrid (state.linkTempoSeen.load());
        if (std::abs (reported - hostTempo()) >= tempoEqual)
        {
            state.ownTempo.store (TempoRules::clampToGrid (reported));
            publishTempo (reported, nowMs);
        }
    }

    // 7. Periodic alignment trace.
    if (peers > 0 && nowMs - lastPeerTraceMs >= peerTraceMs)
    {
        lastPeerTraceMs = nowMs;
        zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::linkStatus, -1, clock.samplePositionCopy.load(),
                                                 state.linkAlignment[0].load() * 1000.0, state.linkAlignment[1].load() * 1000.0,
                                                 state.linkAlignment[2].load(), peers, instances, linkAlignedSeen ? 1.0 : 0.0);
    }

    // 8. Link mode.
    linkAlignedSeen = state.linkAligned.load();
    updateLinkMode (nowMs);

    // 9. A project's tempo.
    if (pendingTempo > 0.0)
    {
        // A project tempo waits until the followed tempo is known. If the two are within 0.05 BPM,
        // the host is followed again. Otherwise the project tempo becomes the own tempo; a crowded
        // session drops it again, and while joined it is kept by re-arming the conflict check in
        // updateLinkMode.
        const auto followed = joined() ? link.sessionTempo() : hostTempo();
        if (followed > 0.0)
        {
            const auto wanted = pendingTempo;
            pendingTempo = 0.0;
            if (std::abs (wanted - followed) < tempoEqual)
            {
                followHostTempo (TraceReason::projectTempo);
            }
            else
            {
                glideActive = false;
                state.ownTempo.store (TempoRules::clampToRange (wanted));
                setTempoKnown (true);
                traceTempoEvent (TraceReason::projectTempo, 0.0);
                publishTempo (wanted, nowMs);

                const auto mode = state.linkMode.load();
                if (mode == LinkMode::crowded)
                {
                    followHostTempo (TraceReason::projectTempo);
                }
                else if (mode == LinkMode::joined)
                {
                    linkAsked = false;
                    linkKeepOwn = true;
                }
            }
        }
    }

    // 10. Init and sync-to-host triggers.
    if (controls.init.pending.exchange (false))
        decisions.tapesToClear = clearAll();
    if (controls.syncHostTempo.pending.exchange (false))
        followHostTempo (TraceReason::followHostAgain);

    // 11, 12. Tempo ratios.
    updateTempoRatios (nowMs, tapesWithPendingRemaps);

    // 13. Start All.
    if (controls.startAllLoops.pending.exchange (false))
        startAll (-1.0);

    // 14, 15. The "playing" parameter, both ways.
    takePlayingParameter (nowMs);

    // The parameter also shows playing while a quantised Link start waits with startShownPlaying
    // set. playingChangedMs opens the echo window in which takePlayingParameter ignores the
    // parameter.
    const auto shown = state.playing.load() || (linkStartMicros != 0 && startShownPlaying != 0);
    if (shown != playingPublished)
    {
        playingPublished = shown;
        playingChangedMs = nowMs;
        if (parameterAccess.setGlobalParameter)
            parameterAccess.setGlobalParameter ("playing", shown ? 1.0f : 0.0f);
    }

    // 16. A tempo decided from a take.
    const auto taken = state.takeTempo.exchange (0.0);
    // A take tempo counts only while its tape still holds it, since forgetTakeTempo may have
    // released it. While joined, no own tempo is set; the push time instead opens the window in
    // which step 6 accepts the session's reported tempo.
    if (taken > 0.0 && state.takeTempoTape.load() >= 0)
    {
        glideActive = false;
        if (joined())
            lastLinkTempoPushMs = nowMs;
        else
            state.ownTempo.store (TempoRules::clampToGrid (taken));
        setTempoKnown (true);
        traceTempoEvent (TraceReason::takeTempoAdopted, 0.0);
        publishTempo (taken, nowMs);
    }
    if (state.takeTempoFailed.exchange (false))
        followHostTempo (TraceReason::followHostAfterTakeTempoFailed);

    // 17. Glide.
    if (glideActive)
    {
        // The glide is linear from glideFrom to glideTo, and a zero duration writes the target at
        // once. It runs before step 18, so its write is already the newest history entry when the
        // parameter is read.
        const auto t = glideDurationMs > 0.0 ? (nowMs - glideStartMs) / glideDurationMs : 1.0;
        const auto value = glideFrom + (glideTo - glideFrom) * std::min (t, 1.0);
        appendHistory (value, nowMs);
        if (parameterAccess.setGlobalParameter)
            parameterAccess.setGlobalParameter ("tempo", static_cast<float> (value));
        glideActive = t < 1.0;
    }

    // 18. The "tempo" parameter.
    takeTempoParameter (nowMs);
    return decisions;
}

void Transport::updateLinkMode (double nowMs)
{
    const auto peers = state.linkPeers.load();
    const auto enabled = link.isEnabled();
    const auto aligned = linkAlignedSeen && peers > 0;
    const auto crowded = peers - state.instancePeers.load() > 1;
    const auto mode = state.linkMode.load();
    const auto own = state.ownTempo.load();

    // A conflict needs alignment with peers, no crowd, no earlier ask, an own tempo at least 0.05
    // BPM off the session tempo, and either a mode isJoined rejects or the keep-own flag. For
    // example, 4 peers with 2 instances leave 2 other applications, which counts as crowded.
    const auto conflict = aligned && ! crowded && (! isJoined (mode) || linkKeepOwn) && own > 0.0 && ! linkAsked && std::abs (own - link.sessionTempo()) >= tempoEqual;

    if (mode != LinkMode::conflict && ! conflict)
        linkKeepOwn = false;
    if (! aligned)
        linkAsked = false;

    auto newMode = LinkMode::off;
    if (enabled)
    {
        if (aligned)
            newMode = conflict ? LinkMode::conflict : (crowded ? LinkMode::crowded : LinkMode::joined);
        else
            newMode = peers == 0 ? LinkMode::alone : LinkMode::notAligned;
    }

    if (newMode == mode)
        return;

    state.linkMode.store (newMode);
    traceTempoEvent (TraceReason::linkModeChanged, static_cast<double> (static_cast<std::int32_t> (newMode)));

    // When the mode becomes joined while an own tempo exists, a crowded session's tempo is
    // followed. Otherwise the own tempo is pushed to the session and dropped, so actualTempo reads
    // the session tempo from then on.
    if (isJoined (newMode) && ! isJoined (mode) && own > 0.0)
    {
        if (crowded)
        {
            followHostTempo (TraceReason::sessionTempoTaken);
        }
        else
        {
            lastLinkTempoPushMs = nowMs;
            clock.linkTempoPushed.store (true);
            link.setTempo (own);
            state.ownTempoPushed.store (true);
            state.ownTempo.exchange (0.0);
            traceTempoEvent (TraceReason::ownTempoGivenToSession, own);
        }
    }
}

void Transport::updateTempoRatios (double nowMs, std::uint32_t tapesWithPendingRemaps)
{
    // A deferred ratio is retried on each update and dropped once it is accepted or refused, or
    // after 2 s.
    if (ratioDeferred > 0.0)
    {
        const auto answer = checkTempoRatio (ratioDeferred, tapesWithPendingRemaps);
        if (answer != RatioVerdict::deferred || nowMs - ratioDeferredSinceMs >= deferredRatioMs)
            ratioDeferred = 0.0;
    }

    if (ratioDeferred > 0.0)
        return;

    const std::pair<TriggerSlot*, double> ratios[] { { &controls.tempoDouble, 2.0 }, { &controls.tempoHalve, 0.5 } };
    for (const auto& [slot, ratio] : ratios)
    {
        // While a ratio waits, the double and halve triggers stay pending instead of being
        // consumed, so they act later. For example, a deferred double also holds back a halve
        // pressed in the same update.
        if (ratioDeferred > 0.0 || ! slot->pending.exchange (false))
            continue;

        if (joined())
            lastLinkTempoPushMs = nowMs;
        if (checkTempoRatio (ratio, tapesWithPendingRemaps) == RatioVerdict::deferred)
        {
            ratioDeferred = ratio;
            ratioDeferredSinceMs = nowMs;
        }
    }
}

void Transport::takePlayingParameter (double nowMs)
{
    if (adoptHostPlaying.exchange (false))
        playingPublished = controls.playing.load();

    const auto parameter = controls.playing.load();
    // A parameter change counts only after the echo window since the last publish. A refused start
    // publishes nothing, so a parameter left on is tried again on every update.
    if (parameter == playingPublished || nowMs - playingChangedMs < echoWindowMs())
        return;

    if (parameter)
    {
        startPlayback (sourceParameter, 2, false, 0, -1.0);
        return;
    }

    stopPlayback (stopFromParameter);
}

void Transport::takeTempoParameter (double nowMs)
{
    if (! parameterAccess.globalParameterValue)
        return;

    const auto value = TempoRules::roundToGrid (parameterAccess.globalParameterValue ("tempo"));
    if (tempo < 0.0 || tempoParamResync.exchange (false))
        tempo = value;

    // A value matching the newest history entry is taken as a real change. One matching only an
    // older entry written inside the echo window is a late echo and is ignored; for example, after
    // writes of 120 then 125, a parameter reading 120 is an echo.
    if (std::abs (value - tempo) >= tempoEqual)
    {
        bool echo = false;
        if (tempoHistoryCount > 0)
        {
            const auto& newest = tempoHistory[static_cast<std::size_t> ((tempoHistoryCount - 1) % tempoHistory.size())];
            if (std::abs (value - newest.bpm) >= tempoEqual)
            {
                const auto window = echoWindowMs();
                for (const auto& entry : tempoHistory)
                    if (nowMs - entry.timeMs < window && std::abs (entry.bpm - value) < tempoEqual)
                        echo = true;
            }
        }

        if (! echo)
        {
            tempo = value;
            appendHistory (value, nowMs);
            if (! joined())
            {
                state.ownTempo.store (value);
            }
            else
            {
                lastLinkTempoPushMs = nowMs;
                link.setTempo (value);
            }
            setTempoKnown (true);
            traceTempoEvent (joined() ? TraceReason::tempoParameterToSession : TraceReason::tempoParameterToOwnTempo, 0.0);
            return;
        }
    }

    // While the tempo is known, the parameter is put back to the own or actual tempo when it is
    // 0.07 BPM or more away; smaller drift is just tracked.
    if (controls.tempoKnown.load())
    {
        const auto own = state.ownTempo.load();
        const auto reference = own > 0.0 ? own : actualTempo();
        if (! (reference > 0.0))
            return;
        if (std::abs (value - reference) >= tempoOutOfLine)
            publishTempo (reference, nowMs);
        else
            tempo = value;
        return;
    }

    // With the tempo unknown and no take tempo pending, any present tape with both feedback and
    // input volume above 0 makes the host tempo followed.
    tempo = value;
    if (state.takeTempoTape.load() >= 0)
        return;

    for (const auto& tape : tapes)
    {
        if (tape.controls.present.load() && tape.controls.feedback.load() > 0.0f && tape.controls.inputVolume.load() > 0.0f)
        {
            followHostTempo (TraceReason::followHostForListeningTape);
            return;
        }
    }
}
