/*
 * Advances the shared block clock once per audio block and keeps the transport, the Link session,
 * loop retiming and the bar meter in step with it. beginBlock runs a fixed sequence: it reads the
 * host play head, captures the Link session, and works out this block's start beat and samples per
 * beat. It then finds host start and stop edges, watches whether the host follows Link, and
 * applies pending tempo ratios, own-tempo changes, warps and start-all requests before it flushes
 * remaps. Per-block memory outside BlockClock lives in working, which reset clears except for the
 * last host-playing flag. clockDiagnostics and resumeAndBeatMap are separate entry points: the
 * first publishes the meter position and traces, the second extends the beat map.
 */
#include "clock/ClockStep.h"

#include "clock/InputHistory.h"
#include "clock/LoopRetiming.h"
#include "clock/TransportState.h"
#include "core/DiagnosticTrace.h"

#include <algorithm>
#include <cmath>

namespace
{
// Following the host while a Link tempo change settles.
constexpr double hostTolerance = 0.02; // s: larger errors jump to the host beat
constexpr double pushTolerance = 0.05; // s: inside the window after a tempo push
constexpr double pushWindowSeconds = 0.5;
constexpr double recentSmoothing = 0.05;      // s: correction time soon after a Link tempo change
constexpr double steadySmoothing = 0.5;       // s: otherwise
constexpr double recentCorrectionLimit = 0.1; // of the block's beats
constexpr double steadyCorrectionLimit = 0.01;
constexpr double linkOffsetJump = 0.05;  // s
constexpr double latencyLimit = 0.05;    // s: offsets below this count as latency
constexpr double freeRunJump = 0.05;     // s
constexpr double freeRunSmoothing = 0.5; // s
constexpr double freeRunCorrectionLimit = 0.002;
constexpr double gridEpsilon = 1.0e-6;

// Alignment measure and host-follows-Link detection.
constexpr double restartDifference = 0.02; // s
constexpr double stableDeviation = 0.004;  // s
constexpr double lockSeconds = 0.5;
constexpr double alignedWindow = 0.1; // s
constexpr double tempoMatch = 0.05;   // BPM
constexpr double matchSeconds = 0.5;
constexpr double followStableSeconds = 2.0;
constexpr double lockedOffsetLow = -0.02;  // s
constexpr double lockedOffsetSlack = 0.05; // s
constexpr double steadySeconds = 1.0;
constexpr double freshSeconds = 3.0;
constexpr double slotSeconds = 1.0 / 16.0;
constexpr double driftLimit = 0.01; // s
constexpr double shortMismatchSeconds = 0.15;
constexpr double longMismatchSeconds = 1.5;

// Tempo ratios and the hold.
constexpr double holdMinimumSeconds = 0.2;
constexpr double holdStableSeconds = 0.1;
constexpr double holdLongestSeconds = 3.0;
constexpr double holdTempoTolerance = 0.002; // of the tempo
constexpr double holdBeatTolerance = 0.001;  // beats between blocks

// Diagnostics.
constexpr double anomalyBeats = 0.02;
constexpr double burstSeconds = 0.5;
constexpr double periodicSeconds = 0.1;

// The value a transport start by the host carries: source 3, "started" (source × 10 + 1).
constexpr int valueHostStart = 31;

// Wraps value into range through LinkClock::foldPhase; used for bar phases.
double foldInto (double value, double range) noexcept
{
    return LinkClock::foldPhase (value, range);
}

// Shortcut to the process-wide trace instance.
auto& trace() noexcept
{
    return zarn::DiagnosticTrace::instance();
}
} // namespace

// Holds references only, so every object passed in must outlive the step.
ClockStep::ClockStep (BlockClock& c, MeterSnapshot& m, TransportState& t, LinkClock& l,
                      InputHistory& h, LoopRetiming& r, const TapeArray& tp) noexcept
    : clock (c), meter (m), transport (t), link (l), history (h), retiming (r), tapes (tp)
{
}

// Clears all per-block memory. The last host-playing flag survives only with keepHostPlaying, so a
// host that was already playing is not reported as a new start edge.
void ClockStep::reset (bool keepHostPlaying) noexcept
{
    const auto hostPlayed = working.lastHostPlaying;
    working = {};
    working.lastHostPlaying = keepHostPlaying && hostPlayed;
}

bool ClockStep::beginBlock (const PlayHeadInfo& playHead, const BlockContext& context) noexcept
{
    // Negative block lengths count as zero.
    const auto n = std::max (context.numSamples, 0);
    // Kept before followClock moves blockStartBeat, so applyTempoRatio can tell whether this block
    // crossed a line.
    working.previousBlockStartBeat = clock.blockStartBeat;

    readPlayHead (playHead);
    // Must come before followClock: it stores the previous block's prediction and the Link tempo
    // that followClock uses.
    captureLink (context.realtime);
    followClock (n, context.freeRunWhenStopped);
    const auto engineRunning = transportEdges (context.stopRequested, context.freeRunWhenStopped);
    if (context.realtime)
        hostFollowsLink (n, context.realtime);
    // Comes before publishTempo so that, during a ratio's first block, the old tempo is published.
    applyTempoRatio();
    applyOwnTempo (n);
    publishTempo (context.realtime);
    driveOwnClock (n);
    // Runs before releaseHold, so a hold that ends in this block has its warp applied at the next
    // block's start.
    applyPendingWarp();
    applyStartAll();
    releaseHold (n);
    retiming.flushRemaps();

    transport.tempoChanging.store (tempoChanging());
    return engineRunning;
}

//==============================================================================
void ClockStep::readPlayHead (const PlayHeadInfo& info) noexcept
{
    // Without a play head every value from the previous block stands, valid included.
    if (! info.hasPlayHead)
        return;

    // A play head without a position marks the block invalid but keeps every other value.
    if (! info.hasPosition)
    {
        clock.valid = false;
        return;
    }

    if (info.hasBpm && info.bpm > 0.0)
    {
        // Exact comparison: every change in the reported BPM is traced and recomputes
        // secondsPerBeat.
        if (info.bpm != clock.hostBpm)
        {
            trace().write (zarn::TraceEvent::hostTempoChanged, -1, clock.samplePosition, clock.hostBpm, info.bpm, clock.hostBeat);
            clock.hostBpm = info.bpm;
            clock.secondsPerBeat = 60.0 / info.bpm;
        }

        // Published whenever it differs from what other threads see, not only on a change of
        // hostBpm: a host that plays at the 120 BPM hostBpm starts from would never show.
        if (clock.hostTempo.load() != info.bpm)
            clock.hostTempo.store (info.bpm);
    }

    if (info.hasPpqPosition)
        clock.hostBeat = info.ppqPosition;

    if (info.hasTimeSignature)
    {
        // Signature parts below 1 become 1, which keeps the divisions below finite.
        clock.numerator = std::max (1, info.numerator);
        clock.denominator = std::max (1, info.denominator);
        // 6/8 gives 3 quarter notes per bar and a beatUnit of 0.5.
        clock.beatsPerBar = clock.numerator * 4.0 / clock.denominator;
        clock.beatUnit = 4.0 / clock.denominator;
        // Compound only for x/8 with a numerator that is a multiple of 3 from 6 up, so 3/8 stays
        // simple.
        clock.compound = clock.denominator == 8 && clock.numerator >= 6 && clock.numerator % 3 == 0;
        clock.signature = static_cast<std::uint32_t> (clock.denominator + clock.numerator * 65536);
    }

    // The flag follows every answered block, so a host that stops reporting bar starts drops it.
    clock.hostBarStartValid = info.hasBarStart;
    if (info.hasBarStart)
        clock.hostBarStart = info.ppqBarStart;

    clock.hostPlaying = info.isPlaying;
    clock.valid = true;
}

void ClockStep::captureLink (bool realtime) noexcept
{
    // The beat the previous block predicted for this one, read before followClock overwrites
    // nextBlockBeat.
    working.predictedBlockBeat = clock.nextBlockBeat;
    // Non-realtime processing reads no Link state: the capture is default and the session tempo is
    // 0.
    working.capture = realtime ? link.captureAudioState (clock.beatsPerBar) : LinkClock::AudioState {};
    // Tempo from the capture when it is valid, else from the audio-thread tempo query.
    working.sessionTempo = realtime ? (working.capture.valid ? working.capture.tempo : link.tempoAudio()) : 0.0;

    const auto joined = isJoined (transport.linkMode.load());
    // Following Link needs a joined mode, realtime processing and a valid capture.
    working.linkFollow = joined && realtime && working.capture.valid;
    working.blockLinkTempo = joined && realtime ? working.sessionTempo : 0.0;
}

void ClockStep::followClock (int n, bool freeRun) noexcept
{
    const auto sr = clock.sampleRate;
    const auto blockSamples = static_cast<double> (n);
    clock.blockLength = n;
    // Host rate by default; the branches below may replace it.
    clock.samplesPerBeat = clock.secondsPerBeat * sr;
    // When false, nextBlockBeat stays at this block's start, so the clock does not move.
    bool advance = true;

    // Own tempo runs on from the prediction at its own rate and moves only while the host plays or
    // free-running is on.
    if (clock.ownTempoMode)
    {
        clock.following = false;
        clock.samplesPerBeat = spb (clock.ownTempo);
        clock.blockStartBeat = clock.nextBlockBeat;
        advance = clock.hostPlaying || freeRun;
    }
    else if (clock.hostPlaying && clock.hold)
    {
        // During a hold the clock runs on its prediction at the hold rate and ignores the host
        // beat.
        clock.following = false;
        clock.blockStartBeat = clock.nextBlockBeat;
        clock.samplesPerBeat = clock.holdSamplesPerBeat;
    }
    else if (clock.hostPlaying)
    {
        const auto wasFollowing = clock.following;
        clock.following = true;

        // Link correction needs a block that already followed and a joined realtime Link tempo;
        // otherwise the block starts at the host beat.
        if (wasFollowing && working.blockLinkTempo > 0.0)
        {
            // A new Link tempo restarts the change counter and opens the push window if the
            // message thread flagged a push; exchange clears that flag.
            if (clock.lastLinkTempo > 0.0 && working.blockLinkTempo != clock.lastLinkTempo)
            {
                clock.samplesSinceLinkTempoChange = 0;
                clock.pushWindow = clock.linkTempoPushed.exchange (false);
            }
            clock.lastLinkTempo = working.blockLinkTempo;
            clock.samplesSinceLinkTempoChange += n;
            // The push window closes half a second after the change.
            if (clock.samplesSinceLinkTempoChange >= pushWindowSeconds * sr)
                clock.pushWindow = false;

            const auto linkSamplesPerBeat = spb (working.blockLinkTempo);
            const auto secondsPerLinkBeat = 60.0 / working.blockLinkTempo;
            // Beats this block spans at the Link tempo: 512 samples at 24000 samples per beat give
            // about 0.0213.
            const auto blockBeats = blockSamples / linkSamplesPerBeat;

            // In the push window without a usable Link offset, the clock runs on at the Link rate
            // with no correction.
            if (clock.pushWindow && ! (working.linkFollow && clock.linkOffsetValid))
            {
                clock.blockStartBeat = clock.nextBlockBeat;
                clock.samplesPerBeat = linkSamplesPerBeat;
            }
            else
            {
                // In the push window the target is the session beat moved into host terms by the
                // smoothed offset; otherwise it is the host's own beat.
                const auto target = clock.pushWindow ? working.capture.beat + clock.linkOffset : clock.hostBeat;
                const auto tolerance = clock.pushWindow ? pushTolerance : hostTolerance;
                const auto error = target - clock.nextBlockBeat;

                // Errors are judged in seconds: at 120 BPM a 0.05-beat error is 0.025 s, over the
                // host tolerance, so the clock jumps.
                if (std::abs (error) * secondsPerLinkBeat > tolerance)
                {
                    clock.blockStartBeat = target;
                }
                else
                {
                    clock.blockStartBeat = clock.nextBlockBeat;
                    const auto recent = static_cast<double> (clock.samplesSinceLinkTempoChange) < pushWindowSeconds * sr;
                    const auto smoothing = recent ? recentSmoothing : steadySmoothing;
                    const auto limit = (recent ? recentCorrectionLimit : steadyCorrectionLimit) * blockBeats;
                    // Proportional pull, weighted by the block's share of the smoothing time and
                    // clamped to part of the block's beats: 512 samples at 48 kHz with 0.5 s take
                    // about 2.1% of the error, limited to 1% of the block's beats.
                    const auto correction = std::clamp (error * std::min (blockSamples / (sr * smoothing), 1.0), -limit, limit);
                    const auto beats = blockBeats + correction;
                    // The rate is stretched so the block spans blockBeats + correction; a
                    // non-positive total keeps the host rate set above.
                    if (beats > 0.0)
                        clock.samplesPerBeat = blockSamples / beats;
                }
            }
        }
        else
        {
            clock.blockStartBeat = clock.hostBeat;
        }

        // Bar grid: follow the host's bar starts when they leave our bar lines.
        if (clock.hostBarStartValid)
        {
            const auto bpb = clock.beatsPerBar;
            // The bar line at or below the host's bar start on the current grid; the 1e-9 stops a
            // start that lies exactly on a line from flooring one bar down.
            const auto line = clock.barOrigin + bpb * std::floor ((clock.hostBarStart - clock.barOrigin) / bpb + 1.0e-9);
            const auto offGrid = std::abs (clock.hostBarStart - line) > gridEpsilon;
            if (offGrid || std::abs (clock.barLength - bpb) > gridEpsilon)
            {
                // The origin becomes 0 when the host's bar start is a whole number of bars from
                // beat 0, else the bar start itself.
                clock.barOrigin = std::abs (std::remainder (clock.hostBarStart, bpb)) <= gridEpsilon ? 0.0 : clock.hostBarStart;
                clock.barLength = bpb;
            }
        }
        else if (std::abs (clock.barLength - clock.beatsPerBar) > gridEpsilon)
        {
            // Without host bar starts, only the bar length follows a meter change.
            clock.barLength = clock.beatsPerBar;
        }

        // Link offset: the host's beat against the session's, smoothed.
        if (working.linkFollow && ! clock.pushWindow && working.blockLinkTempo > 0.0)
        {
            const auto secondsPerLinkBeat = 60.0 / working.blockLinkTempo;
            const auto d = clock.hostBeat - working.capture.beat;
            if (! clock.linkOffsetValid)
            {
                // The first measurement is taken as it is.
                clock.linkOffset = d;
                clock.linkOffsetValid = true;
            }
            else if (std::abs (d - clock.linkOffset) * secondsPerLinkBeat > linkOffsetJump)
            {
                // A change of more than 50 ms is taken whole.
                clock.linkOffset = d;
            }
            else
            {
                // Otherwise it moves toward d by the block's length in seconds, capped at 1: 512
                // samples at 48 kHz move it about 1.07% of the way.
                clock.linkOffset += (d - clock.linkOffset) * std::min (blockSamples / sr, 1.0);
            }

            // Part of the offset nearest a whole beat, in seconds; whole beats are phase, not
            // latency.
            const auto latency = std::remainder (clock.linkOffset, 1.0) * secondsPerLinkBeat;
            // Only small offsets are published as latency.
            if (std::abs (latency) < latencyLimit)
            {
                clock.linkLatency.store (latency);
                clock.linkLatencyValid.store (true);
            }
        }
    }
    else if (freeRun)
    {
        clock.following = false;
        const auto hostSamplesPerBeat = clock.secondsPerBeat * sr;
        // Runs on from where the last block ended, whatever the block sizes.
        clock.blockStartBeat = clock.nextBlockBeat;
        clock.samplesPerBeat = hostSamplesPerBeat;

        if (working.linkFollow && working.blockLinkTempo > 0.0)
        {
            const auto beatsPerSecond = working.blockLinkTempo / 60.0;
            // Falls back to one block's beats ahead when no measured offset or latency exists.
            double offsetBeats = blockSamples / sr * beatsPerSecond;
            // The measured Link offset comes first, then the stored latency converted to beats.
            if (clock.linkOffsetValid)
                offsetBeats = clock.linkOffset;
            else if (clock.linkLatencyValid.load())
                offsetBeats = clock.linkLatency.load() * beatsPerSecond;

            const auto target = working.capture.beat + offsetBeats;
            const auto error = target - clock.blockStartBeat;
            // Errors within 50 ms are pulled in gently; larger ones jump to the target.
            if (std::abs (error) / beatsPerSecond <= freeRunJump)
            {
                // Limit of 0.2% of this block's beats at the host rate.
                const auto limit = freeRunCorrectionLimit * blockSamples / hostSamplesPerBeat;
                clock.blockStartBeat += std::clamp (error * std::min (blockSamples / (freeRunSmoothing * sr), 1.0), -limit, limit);
            }
            else
            {
                clock.blockStartBeat = target;
            }
        }
    }
    else
    {
        // A stopped host without free-run pins the block to the host beat; nextBlockBeat still
        // predicts from there.
        clock.following = false;
        clock.blockStartBeat = clock.hostBeat;
    }

    // A start of 8.0 with 512 samples at 24000 samples per beat gives a next start of about
    // 8.0213.
    clock.nextBlockBeat = clock.blockStartBeat + (advance ? blockSamples / clock.samplesPerBeat : 0.0);
    clock.samplePosition += n;
    // Copy for threads that cannot read samplePosition.
    clock.samplePositionCopy.store (clock.samplePosition);
}

bool ClockStep::transportEdges (bool stopRequested, bool freeRun) noexcept
{
    // A stop cancels any pending start; only a real play-to-stop change sets stopPending and
    // remembers loop phases.
    if (stopRequested)
    {
        transport.startPending.store (false);
        if (transport.playing.exchange (false))
        {
            transport.stopPending.store (true);
            rememberLoopPhases (working.predictedBlockBeat);
        }
    }

    // Read after a stop request but before a host start, so the block in which the host starts
    // returns the value from before the start.
    const auto engineRunning = transport.playing.load();

    if (clock.hostPlaying && ! working.lastHostPlaying)
    {
        transport.startPending.store (false);
        const auto wasPlaying = transport.playing.exchange (true);
        if (! wasPlaying)
            traceTransport (zarn::TraceReason::startOrStop, valueHostStart);

        // Loops re-anchor at the host beat on every host start.
        retiming.reAnchor (clock.hostBeat);

        // Starts are marked and the edge beat moved unless the engine was already free-running,
        // which keeps its loops going.
        if (! (wasPlaying && freeRun))
        {
            markStarts();
            transport.transportEdgeBeat = clock.hostBeat;
        }
    }
    else if (! clock.hostPlaying && working.lastHostPlaying)
    {
        // The loops remember where they stood, so the next start resumes them in phase.
        rememberLoopPhases (working.predictedBlockBeat);
    }

    // Edges are found against this flag, so each host start or stop is seen once.
    working.lastHostPlaying = clock.hostPlaying;
    transport.hostPlaying.store (clock.hostPlaying);
    transport.tempoChanging.store (tempoChanging());
    return engineRunning;
}

//==============================================================================
void ClockStep::hostFollowsLink (int n, bool realtime) noexcept
{
    if (! realtime)
        return;

    const auto sr = clock.sampleRate;
    const auto blockSamples = static_cast<double> (n);
    const auto linkT = working.sessionTempo;
    const auto hostT = clock.hostTempo.load();
    const auto hasPeers = transport.hasPeers.load();
    const auto otherApps = transport.otherLinkPeers.load() >= 1;
    const auto changing = tempoChanging();
    // Bar length in seconds at the Link tempo, or 0 without a tempo.
    const auto barSeconds = linkT > 0.0 ? clock.beatsPerBar * 60.0 / linkT : 0.0;

    // 1. Alignment measure.
    if (hasPeers && clock.hostPlaying && ! changing && working.capture.valid && linkT > 0.0)
    {
        // Host-to-Link bar phase in seconds, wrapped to the nearest bar: in 4/4 at 120 BPM a
        // difference of 4.1 beats gives 0.1 beat, which is 0.05 s.
        const auto p = std::remainder (clock.hostBeat - working.capture.beat, clock.beatsPerBar) * 60.0 / linkT;
        auto& a = working.alignment;

        // A first measure, or a step beyond 20 ms from the average, restarts the averaging.
        if (! a.measuring || std::abs (p - a.offset) > restartDifference)
        {
            a.measuring = true;
            a.offset = p;
            a.deviation = 0.0;
            a.stableSamples = 0;
        }
        else
        {
            // Weight of the block's share of half a second, capped at 1.
            const auto k = std::min (blockSamples / (0.5 * sr), 1.0);
            a.offset += (p - a.offset) * k;
            a.deviation += (std::abs (p - a.offset) - a.deviation) * k;
            // Stable time grows only while the deviation stays within 4 ms; any larger deviation
            // resets it.
            a.stableSamples = a.deviation <= stableDeviation ? a.stableSamples + n : 0;
        }

        // A phase step beyond 20 ms, or half a block if that is longer, flags a jump until the
        // next lock.
        if (a.lastPhaseValid && std::abs (p - a.lastPhase) > std::max (restartDifference, 0.5 * blockSamples / sr))
            a.jumped = true;
        a.lastPhase = p;
        a.lastPhaseValid = true;

        // Half a second of stability locks the current offset.
        if (static_cast<double> (a.stableSamples) >= lockSeconds * sr)
        {
            a.lockedOffset = a.offset;
            a.locked = true;
            a.jumped = false;
        }

        // Aligned when the phase lies within 0.1 s of the locked offset, folded by bar.
        a.aligned = a.locked && std::abs (foldInto (p - a.lockedOffset, barSeconds)) <= alignedWindow;
        a.drifted = a.locked && ! a.aligned && ! a.jumped;

        // Offset, deviation and seconds of stability are published for other threads.
        transport.linkAlignment[0].store (a.offset);
        transport.linkAlignment[1].store (a.deviation);
        transport.linkAlignment[2].store (static_cast<double> (a.stableSamples) / sr);
    }
    else
    {
        // With conditions lost, the next valid block starts a fresh measure.
        working.alignment.measuring = false;
        working.alignment.lastPhaseValid = false;
    }

    const auto measureStable = working.alignment.measuring && static_cast<double> (working.alignment.stableSamples) >= lockSeconds * sr && working.alignment.deviation <= stableDeviation;

    // 2. Link tempo history: eight slots of 1/16 s, and how long the tempo has stayed put.
    auto& f = working.follow;
    if (linkT > 0.0)
    {
        // A new slot opens every 1/16 s, and the first tempo also opens one.
        if (f.slotsFilled == 0 || static_cast<double> (f.slotSamples) >= slotSeconds * sr)
        {
            f.slotIndex = (f.slotIndex + 1) % static_cast<int> (f.slotMin.size());
            f.slotMin[static_cast<std::size_t> (f.slotIndex)] = linkT;
            f.slotMax[static_cast<std::size_t> (f.slotIndex)] = linkT;
            f.slotsFilled = std::min (f.slotsFilled + 1, static_cast<int> (f.slotMin.size()));
            f.slotSamples = 0;
        }
        auto& lo = f.slotMin[static_cast<std::size_t> (f.slotIndex)];
        auto& hi = f.slotMax[static_cast<std::size_t> (f.slotIndex)];
        lo = std::min (lo, linkT);
        hi = std::max (hi, linkT);
        f.slotSamples += n;

        // A tempo within 0.05 BPM of the steady reference extends steady time; otherwise the
        // reference moves to the new tempo.
        if (std::abs (linkT - f.steadyTempo) <= tempoMatch)
        {
            f.steadySamples += n;
        }
        else
        {
            f.steadyTempo = linkT;
            f.steadySamples = 0;
        }
    }

    const auto match = hostT > 0.0 && linkT > 0.0 && std::abs (hostT - linkT) <= tempoMatch;
    f.matchSamples = match ? f.matchSamples + n : 0;
    const auto steady = static_cast<double> (f.steadySamples) > steadySeconds * sr;
    const auto joined = isJoined (transport.linkMode.load());

    // While not following, the counters for ending stay cleared and only the start test runs.
    if (! transport.linkAligned.load())
    {
        f.mismatchSamples = 0;
        f.unstableSamples = 0;
        f.drift = 0.0;

        // 3. Following starts (only with another Link application in the session).
        const auto& a = working.alignment;
        // Starting needs another Link application, matching tempos for 0.5 s, two seconds of
        // stable phase, a lock, and a locked offset between −20 ms and two blocks plus 50 ms.
        if (otherApps && hasPeers && match && static_cast<double> (f.matchSamples) >= matchSeconds * sr && static_cast<double> (a.stableSamples) >= followStableSeconds * sr && a.measuring && a.deviation <= stableDeviation && a.locked && a.lockedOffset >= lockedOffsetLow && a.lockedOffset <= 2.0 * blockSamples / sr + lockedOffsetSlack)
        {
            transport.linkAligned.store (true);
            traceTransport (zarn::TraceReason::hostFollowsLinkChanged, 1.0);
        }
        return;
    }

    // 4. Following ends.
    f.unstableSamples = measureStable ? 0 : f.unstableSamples + n;

    // No peers at all, or no other application and an unstable measure, ends following at once.
    if (! hasPeers || (! otherApps && ! measureStable))
    {
        endFollowing (joined);
        return;
    }

    // With matching tempos the mismatch clears; following ends only if a playing host at steady
    // tempo has had an unstable phase for a second.
    if (match)
    {
        f.mismatchSamples = 0;
        f.drift = 0.0;
        if (clock.hostPlaying && steady && ! changing && static_cast<double> (f.unstableSamples) >= steadySeconds * sr)
            endFollowing (joined);
        return;
    }

    // A Link tempo change in progress excuses the mismatch.
    bool excused = changing;
    if (! excused && ! steady)
    {
        if (! clock.hostPlaying)
        {
            // A stopped host is excused while its tempo lies within the range the Link tempo
            // covered over the filled slots, with 0.05 BPM of slack.
            double lo = linkT, hi = linkT;
            for (int i = 0; i < f.slotsFilled; ++i)
            {
                lo = std::min (lo, f.slotMin[static_cast<std::size_t> (i)]);
                hi = std::max (hi, f.slotMax[static_cast<std::size_t> (i)]);
            }
            excused = hostT >= lo - tempoMatch && hostT <= hi + tempoMatch;
        }
        else
        {
            // A playing host is excused while the phase is stable or aligned.
            excused = measureStable || working.alignment.aligned;
        }
    }

    if (excused)
        return;

    f.mismatchSamples += n;
    // Adds seconds of relative drift: host 121 against Link 120 over 512 samples at 48 kHz adds
    // about 8.9e-5 s.
    if (linkT > 0.0)
        f.drift += (hostT / linkT - 1.0) * blockSamples / sr;

    // A short limit (0.15 s, at least two blocks) when steady or drifted, else 1.5 s.
    const auto limit = (steady || working.alignment.drifted) ? std::max (2.0 * blockSamples, shortMismatchSeconds * sr)
                                                             : longMismatchSeconds * sr;
    // A playing host at steady tempo with under 10 ms of drift keeps following past the limit.
    if (static_cast<double> (f.mismatchSamples) > limit && ! (clock.hostPlaying && steady && std::abs (f.drift) < driftLimit))
        endFollowing (joined);
}

void ClockStep::endFollowing (bool joined) noexcept
{
    transport.linkAligned.store (false);
    traceTransport (zarn::TraceReason::hostFollowsLinkChanged, 0.0);
    working.follow.mismatchSamples = 0;
    working.follow.unstableSamples = 0;
    working.follow.drift = 0.0;

    // When joined, the hold ends and the current tempo is handed on as the Link tempo seen, marked
    // fresh when steady for under three seconds.
    if (joined)
    {
        clock.hold = false;
        transport.linkTempoSeen.store (clock.tempo.load());
        transport.linkTempoFresh.store (static_cast<double> (working.follow.steadySamples) < freshSeconds * clock.sampleRate);
        transport.linkTempoArrived.store (true);
    }
}

//==============================================================================
void ClockStep::applyTempoRatio() noexcept
{
    // The offset blockStartBeat × (1 − ratio) keeps this block's start fixed under x × ratio +
    // offset: a start of 8 with ratio 2 gives 16 − 8 = 8.
    if (working.ratioStage == 1)
    {
        // The block after: every stored beat follows the new tempo, keeping this block's start.
        retiming.timeWarp (working.appliedRatio, clock.blockStartBeat * (1.0 - working.appliedRatio), working.ratioNewTempo, clock.sampleRate);
        transport.ratioNow.store (0.0);
        working.ratioStage = 0;
        return;
    }

    const auto r = transport.ratioNow.load();
    // No request when 0 or NaN.
    if (! (r > 0.0))
        return;

    const auto oldTempo = clock.tempo.load();
    const auto newTempo = r * oldTempo;
    // Targets outside the allowed range drop the request.
    if (newTempo < TempoRules::lowestRatioTarget || newTempo > TempoRules::highestRatioTarget)
    {
        transport.ratioNow.store (0.0);
        return;
    }

    const auto mode = transport.linkMode.load();
    const auto bpb = clock.beatsPerBar;
    if (mode == LinkMode::crowded && clock.hostPlaying)
    {
        // Other applications hear the change on a line: wait for the block that reaches it.
        const auto line = r < 1.0 ? 2.0 * bpb : bpb;
        // The line is one bar when speeding up and two when slowing down; the ratio waits for the
        // block whose start crossed a line since the previous one.
        const auto before = std::floor ((working.previousBlockStartBeat - clock.barOrigin) / line);
        const auto now = std::floor ((clock.blockStartBeat - clock.barOrigin) / line);
        if (now == before)
            return;
    }

    const auto reference = clock.hostPlaying ? clock.hostBeat : clock.blockStartBeat;
    // Phase of the scaled start against the reference, folded into a bar.
    const auto phase = foldInto (clock.blockStartBeat * r - reference, bpb);

    working.ratioOldTempo = oldTempo;
    working.ratioNewTempo = newTempo;
    working.appliedRatio = r;
    // Stage 1 makes the next block warp the stored beats.
    working.ratioStage = 1;

    if (mode == LinkMode::joined)
    {
        link.setTempoAudio (newTempo, reference, reference + phase, bpb);
        startHold (newTempo);
    }
    else if (mode == LinkMode::crowded)
    {
        link.commitTempoAudio (newTempo);
        startHold (newTempo);
    }
    else
    {
        // Without Link, the new tempo becomes the own tempo.
        transport.ownTempo.store (newTempo);
        clock.ownTempoMode = true;
        clock.ownTempo = newTempo;
    }
}

void ClockStep::applyOwnTempo (int n) noexcept
{
    // A positive own tempo from the transport keeps own-tempo mode on in every block.
    const auto own = transport.ownTempo.load();
    if (own > 0.0)
    {
        clock.ownTempoMode = true;
        clock.ownTempo = own;
        return;
    }

    if (! clock.ownTempoMode)
        return;

    // When leaving own tempo after the message thread pushed it to Link, the session is aligned to
    // the loops at the old own tempo.
    clock.ownTempoMode = false;
    const auto oldOwn = clock.ownTempo;
    if (! transport.ownTempoPushed.exchange (false))
        return;

    // Give the session the phase of the first loop, so the loops stay where they were heard.
    double loopPhase = 0.0;
    // Only the first present looping tape sets the phase; with none it stays 0.
    for (int t = 0; t < numTapes; ++t)
    {
        const auto& tape = tapes[static_cast<std::size_t> (t)];
        if (! tape.controls.present.load() || tape.audio.state.load() != TapeState::loop)
            continue;
        loopPhase = tape.audio.loopStartBeat.load() + retiming.anchoredPhase (t);
        break;
    }

    // Without a measured latency, one block's length stands in.
    const auto latencySeconds = clock.linkLatencyValid.load() ? clock.linkLatency.load()
                                                              : static_cast<double> (n) / clock.sampleRate;
    // The beat handed to Link backs off the loop phase and the latency converted to beats at the
    // old tempo.
    const auto beat = clock.blockStartBeat - loopPhase - latencySeconds * oldOwn / 60.0;
    link.alignAudio (oldOwn, beat, clock.beatsPerBar);
    startHold (oldOwn);
}

void ClockStep::publishTempo (bool realtime) noexcept
{
    // Priority: a ratio in its first block, then own tempo, then a joined realtime Link tempo,
    // else the host BPM.
    double t = clock.hostBpm;
    if (working.ratioStage != 0)
        t = working.ratioOldTempo;
    else if (clock.ownTempoMode)
        t = clock.ownTempo;
    else if (isJoined (transport.linkMode.load()) && realtime && working.blockLinkTempo > 0.0)
        t = working.blockLinkTempo;
    clock.tempo.store (t);
}

void ClockStep::driveOwnClock (int n) noexcept
{
    // Outside a joined session, the Link clock is forced each block to the plug-in's beat.
    if (isJoined (transport.linkMode.load()))
        return;

    const auto secondsAhead = static_cast<double> (n) / clock.sampleRate;
    // In own-tempo mode the host's tempo and beat are passed; otherwise the effective tempo at
    // this block's start, counted as playing when the clock advanced.
    if (clock.ownTempoMode)
        link.forceBeatAudio (clock.hostBpm, clock.hostBeat, clock.hostPlaying, secondsAhead, clock.beatsPerBar);
    else
        link.forceBeatAudio (clock.tempo.load(), clock.blockStartBeat, clock.nextBlockBeat != clock.blockStartBeat,
                             secondsAhead, clock.beatsPerBar);
}

void ClockStep::applyPendingWarp() noexcept
{
    // Waits until the hold is over.
    if (! working.warpPending || clock.hold)
        return;

    working.warpPending = false;
    // Shift between where the clock stands now and where it was predicted when the hold ended;
    // only shifts over 1e-6 beats are applied.
    const auto d = clock.blockStartBeat - working.beatAtHoldEnd;
    if (std::abs (d) > 1.0e-6)
        retiming.timeWarp (1.0, d, clock.tempo.load(), clock.sampleRate);
}

void ClockStep::applyStartAll() noexcept
{
    // exchange consumes the request, so each request is handled once.
    if (! transport.startAllPending.exchange (false))
        return;

    const auto g = transport.startAllGridBeats.load();
    const auto fromParameter = transport.startSources[0].exchange (false);
    const auto fromCommand = transport.startSources[1].exchange (false);
    const auto origin = clock.barOrigin;
    double beat = clock.blockStartBeat;

    if (fromParameter || fromCommand)
    {
        // A parameter or command start rounds up to the next grid line from the origin: origin 0,
        // grid 4 and start 9.3 give 12.
        if (g > 0.0)
            beat = origin + std::ceil ((beat - origin) / g - 1.0e-9) * g;
        retiming.reAnchor (beat);
        markStarts();
        transport.transportEdgeBeat = beat;
    }
    else
    {
        // A start while running takes the nearest grid line: 9.3 gives 8, and loop phases are
        // remembered there.
        if (g > 0.0)
            beat = origin + std::round ((beat - origin) / g) * g;
        traceTransport (zarn::TraceReason::startAllWhileRunning, beat);
        rememberLoopPhases (beat);
    }

    // A joined session re-takes the bar phase unless a parameter started it.
    if (transport.linkMode.load() == LinkMode::joined && ! fromParameter)
    {
        // The session takes the loops' bar phase again.
        const auto reference = clock.hostPlaying ? clock.hostBeat : clock.blockStartBeat;
        auto phase = foldInto (beat - origin, clock.beatsPerBar);
        // Without a command, the phase is also snapped to the grid.
        if (! fromCommand && g > 0.0)
            phase = std::round (phase / g) * g;
        const auto tempo = clock.tempo.load();
        link.setTempoAudio (tempo, reference, reference + phase, clock.beatsPerBar);
        startHold (tempo);
    }
}

void ClockStep::releaseHold (int n) noexcept
{
    if (! clock.hold)
        return;

    // A stopped host ends the hold without a pending warp.
    if (! clock.hostPlaying)
    {
        clock.hold = false;
        return;
    }

    const auto sr = clock.sampleRate;
    const auto tempo = clock.tempo.load();
    working.holdSamples += n;
    // The hold rate follows the published tempo except during a ratio's first block.
    if (working.ratioStage == 0)
        clock.holdSamplesPerBeat = spb (tempo);

    const auto difference = clock.hostBeat - clock.blockStartBeat;
    // Stable when the host BPM lies within 0.2% of the tempo and the host-to-clock beat gap moved
    // under 0.001 beat since the last block.
    const auto stable = std::abs (clock.hostBpm - tempo) <= holdTempoTolerance * tempo && working.lastBeatDifferenceValid && std::abs (difference - working.lastBeatDifference) < holdBeatTolerance;
    working.lastBeatDifference = difference;
    working.lastBeatDifferenceValid = true;
    working.holdStableSamples = stable ? working.holdStableSamples + n : 0;

    const auto blockSamples = static_cast<double> (n);
    // Settled after at least 0.2 s (and three blocks) of hold and 0.1 s (and two blocks) of
    // stability; three seconds end the hold in any case.
    const auto settled = static_cast<double> (working.holdSamples) >= std::max (3.0 * blockSamples, holdMinimumSeconds * sr) && static_cast<double> (working.holdStableSamples) >= std::max (2.0 * blockSamples, holdStableSeconds * sr);
    if (settled || static_cast<double> (working.holdSamples) >= holdLongestSeconds * sr)
    {
        clock.hold = false;
        working.warpPending = true;
        // The predicted beat is kept so applyPendingWarp can shift stored beats by how far the
        // clock moves from it.
        working.beatAtHoldEnd = clock.nextBlockBeat;
    }
}

void ClockStep::startHold (double tempo) noexcept
{
    clock.hold = true;
    // Resets the settle counters, so every hold is timed from its own start.
    clock.holdSamplesPerBeat = spb (tempo);
    working.holdSamples = 0;
    working.holdStableSamples = 0;
    working.lastBeatDifferenceValid = false;
}

void ClockStep::rememberLoopPhases (double beat) noexcept
{
    auto& timing = retiming.timing();
    for (int t = 0; t < numTapes; ++t)
    {
        const auto& tape = tapes[static_cast<std::size_t> (t)];
        if (! tape.controls.present.load() || tape.audio.state.load() != TapeState::loop)
            continue;

        auto* playback = timing.playback (t);
        // Each present looping tape stores its loop phase at beat, never below 0, and its playback
        // table generation, 0 without playback.
        transport.tapeAnchorBeats[static_cast<std::size_t> (t)] = std::max (0.0, timing.loopPhaseAtBeat (t, beat));
        transport.tapeAnchorLayer[static_cast<std::size_t> (t)] = playback != nullptr ? playback->tableGeneration() : 0;
    }
}

void ClockStep::markStarts() noexcept
{
    auto& timing = retiming.timing();
    // Every present tape is marked, whatever its state.
    for (int t = 0; t < numTapes; ++t)
        if (tapes[static_cast<std::size_t> (t)].controls.present.load())
            timing.markStart (t);
}

void ClockStep::traceTransport (zarn::TraceReason reason, double value) noexcept
{
    trace().writeTransport (reason, clock.samplePosition, 0.0, clock.tempo.load(), transport.linkPeers.load(), value);
}

//==============================================================================
void ClockStep::clockDiagnostics (const BlockContext& context, bool tracing) noexcept
{
    const auto n = context.numSamples;
    const auto sr = clock.sampleRate;
    // At least one sample, so an empty block divides by a nonzero length.
    const auto blockSeconds = std::max (1, n) / sr;

    // Bar index from the origin: origin 0 in 4/4 with a start of 9.5 gives bar 2, u 1.5 and beat
    // in bar 1.
    const auto k = std::floor ((clock.blockStartBeat - clock.barOrigin) / clock.beatsPerBar + 1.0e-9);
    const auto u = (clock.blockStartBeat - (clock.barOrigin + k * clock.beatsPerBar)) / clock.beatUnit;
    // Meters under two beats report 0; others are clamped to 0 up to numerator − 1.
    auto beatInBar = clock.numerator < 2 ? 0 : std::clamp (static_cast<int> (std::floor (u + 1.0e-9)), 0, clock.numerator - 1);

    if (clock.valid)
    {
        // Beats per second come from this block's advance.
        meter.writePosition ({ clock.blockStartBeat, context.nowMs,
                               (clock.nextBlockBeat - clock.blockStartBeat) / blockSeconds, blockSeconds * 1000.0 });
        meter.numerator.store (std::max (1, clock.numerator));
        meter.denominator.store (clock.denominator);
        meter.beatsPerBar.store (clock.beatsPerBar);
        meter.compound.store (clock.compound);
        meter.beatInBar.store (beatInBar);
    }

    const auto validAndPlaying = clock.valid && clock.hostPlaying;
    const auto hostSamplesPerBeat = clock.secondsPerBeat * sr;

    if (tracing)
    {
        // Anomalous when two valid playing blocks in a row miss their predictions by more than
        // 0.02 beat.
        const auto anomalous = working.lastValidAndPlaying && validAndPlaying && (std::abs (clock.hostBeat - lastPredictedHostBeat) > anomalyBeats || std::abs (clock.blockStartBeat - working.predictedBlockBeat) > anomalyBeats);
        const auto joined = isJoined (transport.linkMode.load());
        // Bit flags packed into a double; the beat in the bar sits from the value 64 up.
        const double flags = (validAndPlaying ? 1 : 0) + (clock.hold ? 2 : 0) + (clock.ownTempoMode ? 4 : 0) + (working.capture.valid ? 8 : 0) + (joined ? 16 : 0) + (anomalous ? 32 : 0) + (beatInBar >= 1 ? 64 * beatInBar : 0);
        const Working::PlayHeadRecord record { { static_cast<double> (clock.samplePosition), clock.hostBeat, clock.blockStartBeat,
                                                 lastPredictedHostBeat, working.predictedBlockBeat, clock.hostBpm, flags, working.capture.beat,
                                                 working.sessionTempo, clock.linkOffset, clock.linkOffsetValid ? 1.0 : 0.0,
                                                 static_cast<double> (clock.numerator), clock.samplesPerBeat } };

        const auto writeRecord = [this] (const Working::PlayHeadRecord& r)
        {
            const auto& v = r.values;
            trace().write (zarn::TraceEvent::playHeadSnapshotFirstHalf, -1, clock.samplePosition, v[0], v[1], v[2], v[3], v[4], v[5]);
            trace().write (zarn::TraceEvent::playHeadSnapshotSecondHalf, -1, clock.samplePosition, v[6], v[7], v[8], v[9], v[10], v[11]);
        };

        // During a burst every block is written out, with its present non-empty tapes, until
        // burstSamples runs out.
        if (working.burstSamples > 0)
        {
            writeRecord (record);
            for (int t = 0; t < numTapes; ++t)
            {
                const auto& tape = tapes[static_cast<std::size_t> (t)];
                const auto state = tape.audio.state.load();
                if (tape.controls.present.load() && state != TapeState::empty)
                    trace().write (zarn::TraceEvent::tapeSnapshot, t, clock.samplePosition, 0.0, 0.0, tape.audio.loopStartBeat.load(),
                                   tape.controls.lengthBeats.load(), 0.0, static_cast<double> (static_cast<std::int32_t> (state)));
            }
            working.burstSamples -= n;
        }
        else
        {
            // Outside a burst, records go to a ring; an anomaly writes it out oldest first and
            // starts a half-second burst.
            working.recordRing[static_cast<std::size_t> (working.recordWrite)] = record;
            working.recordWrite = (working.recordWrite + 1) % static_cast<int> (working.recordRing.size());
            working.recordCount = std::min (working.recordCount + 1, static_cast<int> (working.recordRing.size()));

            if (anomalous)
            {
                const auto first = (working.recordWrite - working.recordCount + static_cast<int> (working.recordRing.size())) % static_cast<int> (working.recordRing.size());
                for (int i = 0; i < working.recordCount; ++i)
                    writeRecord (working.recordRing[static_cast<std::size_t> ((first + i) % static_cast<int> (working.recordRing.size()))]);
                working.recordCount = 0;
                working.burstSamples = static_cast<std::int64_t> (burstSeconds * sr);
            }
        }
    }

    working.lastValidAndPlaying = validAndPlaying;
    // The host beat predicted for the next block at the host rate; the next call checks it.
    lastPredictedHostBeat = clock.hostBeat + static_cast<double> (n) / hostSamplesPerBeat;

    // A heartbeat every 0.1 s of samples.
    if (static_cast<double> (clock.samplePosition - lastPeriodicPosition) >= periodicSeconds * sr)
    {
        lastPeriodicPosition = clock.samplePosition;
        trace().write (zarn::TraceEvent::heartbeat, -1, clock.samplePosition, clock.hostBpm, clock.hostBeat, clock.hostPlaying ? 1.0 : 0.0,
                       n, static_cast<double> (blockCount), clock.blockStartBeat);
    }

    if (clock.hostPlaying != lastTracedHostPlaying)
    {
        lastTracedHostPlaying = clock.hostPlaying;
        trace().write (zarn::TraceEvent::hostPlayingChanged, -1, clock.samplePosition, clock.hostPlaying ? 1.0 : 0.0, clock.hostBeat, clock.hostBpm);
    }

    ++blockCount;
}

void ClockStep::resumeAndBeatMap (bool resumePending, double lastBlockEndBeat, std::int64_t sampleCounter) noexcept
{
    if (resumePending)
    {
        // After a resume, the beat map and the takes shift by the jump from where the previous
        // block ended to this block's start.
        const auto d = clock.blockStartBeat - lastBlockEndBeat;
        if (std::abs (d) > 1.0e-9)
        {
            history.beatMap.warp (1.0, d);
            retiming.timing().warpTakes (1.0, d);
        }
    }

    // Extends the map only when the rate changed or the newest segment is off by half a sample or
    // more.
    history.beatMap.appendIfChanged (sampleCounter, clock.blockStartBeat, clock.samplesPerBeat);
}
