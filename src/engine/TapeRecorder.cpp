/*
 * Runs each tape's recording through its states. applyRequest decodes a request word and, by the
 * tape's state, arms, starts, stops, captures or clears the tape. A stop closes the take on its
 * line or at once; a take that sets the tempo becomes a provisional loop read from the input
 * history. Capture cuts the latest stretch of that history on a grid line. completeTake writes the
 * new take into the store's playback, posts a takeCompleted event and publishes the take's gains
 * and length, with loop lengths chosen from capture-length candidates that the input history can
 * hold.
 */
#include "engine/TapeRecorder.h"

#include "core/DiagnosticTrace.h"
#include "memory/TapeStore.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double beatTolerance = 1.0e-9; // beats: a length this close to a limit counts as inside it
// The longest candidate, in beats, that tempoDecidingBeats tries when it looks for a tempo in
// range.
constexpr double tempoDecisionMaximumBeats = 512.0;
constexpr double slowestTakeTempo = 40.0; // BPM: the range a take may decide
constexpr double fastestTakeTempo = 250.0;
constexpr double takeStartFadeSeconds = 0.005; // 5 ms fade-in where a new take starts
constexpr double shortestSeamSeconds = 0.001;  // a provisional loop's seam crossfade, 1 ms ..
constexpr double longestSeamSeconds = 0.25;    // .. 250 ms
constexpr double defaultSeamSeconds = 0.05;    // when the setting is not a number
constexpr double noPhaseOffset = 0.5;          // a phase offset control at rest
constexpr double shortestTakeBeats = 1.0e-6;   // a new take is never shorter, so nothing divides by 0

// The transport record of a take that found no tempo carries reason 11, a number it shares
// with a scheduled tape start.
constexpr auto takeFoundNoTempo = zarn::TraceReason::tapeStartScheduled;

std::int64_t samplesOf (double seconds, double sampleRate) noexcept
{
    // Rounds to the nearest sample: 0.005 s at 48000 Hz gives 240.
    return static_cast<std::int64_t> (std::llround (seconds * sampleRate));
}

/** The first candidate at least beats long, else the last. */
double firstAtLeast (const CaptureLengths& lengths, double beats) noexcept
{
    for (const auto length : lengths)
        if (length >= beats - beatTolerance)
            return length;
    // With no candidate long enough, the last one is returned; lengths.count must be at least 1,
    // which closeTake and captureLoop check with isEmpty first.
    return lengths.lengths[static_cast<std::size_t> (lengths.count - 1)];
}

/** The gains a take leaves its tape at: the playing gains, with the input left open when the
    take goes on overdubbing. */
TapeGains gainsAfterTake (bool overdub) noexcept
{
    auto gains = playingGains;
    // Overdubbing keeps the input at full gain so the loop goes on taking input; otherwise the
    // input stays as playingGains has it.
    if (overdub)
        gains.input = 1.0f;
    return gains;
}

/** Hands a finished take's gains and length to the timer, which gives them to the host's
    parameters; the audio thread holds the take's own gains until it has. */
void publishTake (Tape::Take& take, const TapeGains& gains, double lengthBeats) noexcept
{
    take.takeInputVolume.store (gains.input);
    take.takeFeedback.store (gains.feedback);
    take.takeOutputVolume.store (gains.output);
    take.takeLengthBeats.store (lengthBeats);
    // takeParamsPublished is cleared before takeReady is set, so a reader that sees the take ready
    // finds its values not yet handed on.
    take.takeParamsPublished.store (false);
    take.takeReady.store (true);
}

/** The short fade-in of a new take's start, when the store asks for one. */
TapePlayback::TakeStartFade takeStartFadeFor (const zarn::TapeStore& store, std::int64_t lengthSamples) noexcept
{
    if (! store.playback.wantsTakeStartFade)
        return {};

    // At most half the take, so the fade never passes its middle: 5 ms at 48000 Hz is 240 samples,
    // but a 300-sample take gets 150.
    const auto fade = std::min (samplesOf (takeStartFadeSeconds, store.sampleRate), lengthSamples / 2);
    // The second field is the fade held to at least 1: a one-sample take gets 0 and 1.
    return { fade, std::max<std::int64_t> (fade, 1) };
}
} // namespace

TapeRecorder::TapeRecorder (TapeArray& tapesToUse, const std::array<zarn::TapeStore*, numTapes>& storesToUse,
                            const InputHistory& historyToUse, const BlockClock& clockToUse, TransportState& transportToUse,
                            Settings settingsToUse) noexcept
    : tapes (tapesToUse),
      stores (storesToUse),
      history (historyToUse),
      clock (clockToUse),
      transport (transportToUse),
      settings (settingsToUse)
{
}

void TapeRecorder::resetEntries() noexcept
{
    entries = {};
    blockPosition = 0;
    waitingTapes = 0;

    // Every tape's shared state goes straight to empty, bypassing setState, so no state-change
    // trace is written.
    for (auto& tape : tapes)
        tape.audio.state.exchange (TapeState::empty);
}

//==============================================================================
bool TapeRecorder::applyRequest (int tape, std::int32_t word, const Position& now, Threshold threshold) noexcept
{
    using namespace TapeRequest;
    auto& e = entry (tape);

    // The reset runs before the rest of the word, so the code that follows finds the tape empty.
    if (has (word, resetFirst))
        resetTape (tape, now.beat);

    if (has (word, startFirst))
    {
        // A start folded into the word runs first as its own request, carrying only the
        // tempoFromTake flag. Both bits are then dropped, so the rest of the word acts on the
        // state that start left.
        applyRequest (tape, make (Code::start, word & tempoFromTake), now, threshold);
        word = without (word, startFirst | tempoFromTake);
    }

    const auto then = has (word, thenOverdub) ? AfterTake::overdub : AfterTake::play;

    switch (codeIn (word))
    {
        case Code::stop:
            if (e.state == TapeState::recording)
            {
                // decideTempo either makes the take a provisional loop or, when no tempo is in
                // range, closes it as an ordinary take on its line.
                if (e.tempoFromTake)
                    decideTempo (tape, then, now);
                else
                    closeTake (tape, has (word, atPress) ? StopAt::press : StopAt::line, then, now);
                return true;
            }
            if (e.state == TapeState::armed)
            {
                // An armed tape has recorded nothing yet, so a stop only disarms it.
                e.pendingLine = false;
                setState (tape, TapeState::empty, Reason::stop, now.beat);
                return true;
            }
            return false;

        case Code::capture:
            // Capture cuts from the input history, so it works alike from empty, armed or
            // recording, on the nearest grid line.
            if (e.state != TapeState::empty && e.state != TapeState::armed && e.state != TapeState::recording)
                return false;
            captureLoop (tape, then, now, CaptureLine::nearest);
            return true;

        case Code::clear:
            resetTape (tape, now.beat);
            return true;

        case Code::start:
        {
            // A tape that holds a loop or is finishing one ignores the start; any other state
            // starts a take again.
            if (e.state == TapeState::closing || e.state == TapeState::loop || e.state == TapeState::provisional)
                return false;

            e.tempoFromTake = has (word, tempoFromTake);
            // With a positive threshold under Threshold::apply, the tape waits armed instead of
            // recording at once.
            if (threshold == Threshold::apply && thresholdOf (tape) > 0.0f)
            {
                e.pendingLine = false;
                setState (tape, TapeState::armed, Reason::start, now.beat);
                return true;
            }

            // Threshold::skip starts at the exact beat; any other setting rounds to the beat when
            // quantize is on.
            startRecording (tape, now.beat, now, threshold == Threshold::skip ? Rounding::none : Rounding::toBeat);
            return true;
        }

        case Code::none:
        default:
            return false;
    }
}

void TapeRecorder::startRecording (int tape, double startBeat, const Position& now, Rounding rounding) noexcept
{
    auto& e = entry (tape);

    // Quantize rounds the start to the nearest whole beat, so 7.4 becomes 7. A take that decides
    // the tempo is never rounded.
    if (rounding == Rounding::toBeat && tapeAt (tape).controls.quantize.load() && ! e.tempoFromTake)
        startBeat = std::round (startBeat);

    e.takeStartBeat = startBeat;

    // Without a known tempo the beat grid says little; a take that decides the tempo is
    // measured from the sample where it starts.
    e.takeStartSample = e.tempoFromTake ? now.sample : sampleOfBeat (startBeat, now);

    setState (tape, TapeState::recording, Reason::start, startBeat);
}

void TapeRecorder::closeTake (int tape, StopAt stopAt, AfterTake then, const Position& now) noexcept
{
    // With no candidate lengths, the tape stays recording as it was.
    const auto lengths = candidates();
    if (lengths.isEmpty())
        return;

    auto& e = entry (tape);
    // Never negative, even when quantize rounded the start ahead of now.
    const auto elapsed = std::max (now.beat - e.takeStartBeat, 0.0);
    const auto want = firstAtLeast (lengths, elapsed);
    // The history less one second, in beats: 10 s at 48000 Hz and 24000 samples per beat is
    // (480000 − 48000) / 24000 = 18 beats.
    const auto historyBeats = static_cast<double> (history.length() - samplesOf (1.0, clock.sampleRate)) / now.samplesPerBeat;
    // The loop is the shorter of the first candidate that covers the take and the candidate
    // fittingLength picks for the history.
    const auto length = std::min (fittingLength (lengths, historyBeats), want);

    e.wantedBeats = 0.0;
    // With candidates 4, 8 and 16, a 12-beat take wants 16. If only 8 fits, the last 8 beats are
    // kept, ending now, and wantedBeats records 16.
    if (elapsed > length + beatTolerance)
    {
        // The take ran longer than the loop can be: keep its last part, ending now.
        e.wantedBeats = want;
        const auto end = tapeAt (tape).controls.quantize.load() ? std::round (now.beat) : now.beat;
        e.takeStartBeat = end - length;
    }

    e.endBeat = e.takeStartBeat + length;
    e.lengthBeats = length;
    e.thenOverdub = then == AfterTake::overdub;
    // Taken from the beat map when it finds the beat; otherwise sampleOfBeat extrapolates from
    // now.
    e.takeStartSample = sampleOfBeat (e.takeStartBeat, now);

    // A press ends the take at once; otherwise the tape waits in closing until its end beat.
    if (stopAt == StopAt::press)
    {
        completeTake (tape, takeOf (tape, sampleOfBeat (e.endBeat, now), now.sample, then, now.sample), Reason::stop);
        return;
    }

    e.pendingLine = false;
    setState (tape, TapeState::closing, Reason::stop, e.endBeat);
}

void TapeRecorder::captureLoop (int tape, AfterTake then, const Position& now, CaptureLine line) noexcept
{
    const auto lengths = candidates();
    if (lengths.isEmpty())
        return;

    auto& e = entry (tape);
    const auto want = firstAtLeast (lengths, tapeAt (tape).controls.lengthBeats.load());
    const auto historyBeats = static_cast<double> (history.length() - samplesOf (1.0, clock.sampleRate)) / now.samplesPerBeat;
    const auto fit = fittingLength (lengths, historyBeats);
    const auto length = std::min (fit, want);

    // Lines fall every bar, or every loop length when that is shorter or no bar length is known.
    // At 4 beats per bar, origin 0 and beat 9.7, lines is 2.425, which rounds to 2, so the end
    // beat is 8.
    const auto grid = clock.beatsPerBar > 0.0 ? std::min (clock.beatsPerBar, length) : length;
    const auto lines = (now.beat - clock.barOrigin) / grid;
    // Under floor, beatTolerance lets a beat a hair below a line count as on it.
    const auto n = line == CaptureLine::floor ? std::floor (lines + beatTolerance) : std::round (lines);

    e.endBeat = n * grid + clock.barOrigin;
    e.takeStartBeat = e.endBeat - length;
    e.lengthBeats = length;
    e.thenOverdub = then == AfterTake::overdub;
    // wantedBeats keeps the wanted length only when the history could not hold it.
    e.wantedBeats = fit < want ? want : 0.0;
    e.takeStartSample = sampleOfBeat (e.takeStartBeat, now);

    // A line still ahead leaves the tape closing until then; a line already passed, as in the 9.7
    // example, completes the take now.
    if (now.beat < e.endBeat)
    {
        e.pendingLine = false;
        setState (tape, TapeState::closing, Reason::capture, e.endBeat);
        return;
    }

    completeTake (tape, takeOf (tape, sampleOfBeat (e.endBeat, now), -1, then, now.sample), Reason::capture);
}

TapeRecorder::FinishedTake TapeRecorder::takeOf (int tape, std::int64_t endSample, std::int64_t nowSample, AfterTake then,
                                                 std::int64_t overdubFrom) const noexcept
{
    const auto& e = entry (tape);
    FinishedTake take;
    take.startSample = e.takeStartSample;
    take.endSample = endSample;
    take.nowSample = nowSample;
    take.startBeat = e.takeStartBeat;
    take.lengthBeats = e.lengthBeats;
    take.wantedBeats = e.wantedBeats;
    take.then = then;
    take.overdubFrom = overdubFrom;
    return take;
}

void TapeRecorder::completeTake (int tape, const FinishedTake& take, Reason reason) noexcept
{
    auto& t = tapeAt (tape);
    auto& store = storeAt (tape);
    auto& playback = store.playback;
    auto& e = entry (tape);
    const auto overdub = take.then == AfterTake::overdub;

    // The global phase offset moves the start by its distance from 0.5, in bars: 0.75 at 4 beats
    // per bar shifts it by 1 beat.
    const auto shift = (static_cast<double> (settings.globalPhaseOffset.load()) - noPhaseOffset) * clock.beatsPerBar;
    const auto start = take.startBeat + shift;

    t.audio.loopStartBeat.exchange (start);
    t.controls.lengthBeats.exchange (take.lengthBeats);

    // The store's new take. A provisional loop that was being overdubbed hands on where that
    // began and how far it had played.
    const auto lengthSamples = std::max<std::int64_t> (take.endSample - take.startSample, 1);
    auto carriedOverdubStart = std::int64_t { -1 };
    auto carriedPhase = 0.0;
    if (take.overdubStart >= 0 && playback.provisional.set)
    {
        const auto provisionalLength = std::max<std::int64_t> (playback.provisional.lengthSamples, 1);
        carriedOverdubStart = playback.provisional.overdubStart;
        // How far the provisional loop is into its current round: 250 samples played of a
        // 100-sample loop gives 0.5.
        carriedPhase = static_cast<double> (playback.provisional.playedSamples % provisionalLength)
                       / static_cast<double> (provisionalLength);
    }

    // The provisional loop and any pending re-timings go, since the new take replaces what they
    // describe.
    playback.provisional = {};
    playback.pendingRemaps.clear();

    // One generation tags both the store's new take and the event, so the two can be matched.
    const auto generation = store.newGeneration();
    playback.newTake.pending = true;
    playback.newTake.startSample = take.startSample;
    playback.newTake.lengthSamples = lengthSamples;
    playback.newTake.nowSample = take.nowSample;
    playback.newTake.startBeat = start;
    playback.newTake.lengthBeats = std::max (take.lengthBeats, shortestTakeBeats);
    playback.newTake.generation = generation;
    playback.newTake.carriedOverdubStart = carriedOverdubStart;
    playback.newTake.carriedPhase = carriedPhase;

    // A reversed loop is mirrored about its new start.
    if (playback.reversed)
        playback.reversePivot = start;

    const auto gains = gainsAfterTake (overdub);
    playback.takeOverride = { true, gains.input, gains.feedback, gains.output };
    playback.takeStartFade = takeStartFadeFor (store, lengthSamples);

    TapeEvent event;
    event.kind = TapeEvent::Kind::takeCompleted;
    event.takeStart = take.startSample;
    event.lengthSamples = lengthSamples;
    event.cutPosition = take.nowSample;
    event.takeGeneration = generation;
    // The overhang runs from where overdubbing began to overdubFrom, and is sent only when the
    // take goes on overdubbing.
    if (overdub && take.overdubStart >= 0)
    {
        event.overhangStart = take.overdubStart;
        event.overhangEnd = take.overdubFrom;
    }
    event.takeStartBeat = start;
    event.takeLengthBeats = take.lengthBeats;
    postEvent (tape, event);

    // The values the timer gives the host's parameters once the take is in.
    publishTake (t.take, gains, take.lengthBeats);

    e.silentSamples = 0;
    zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::closingTakeCompleted, tape, take.overdubFrom,
                                             static_cast<double> (take.startSample), static_cast<double> (take.endSample),
                                             take.lengthBeats, start, static_cast<double> (take.nowSample), take.wantedBeats);

    e.pendingLine = false;
    // A tape already in loop keeps its state; only its take data changed.
    if (e.state == TapeState::loop)
        return;

    // A loop made while another tape's take was to decide the tempo ends that decision.
    auto deciding = transport.takeTempoTape.load();
    // The compare-exchange clears the deciding tape only if it is still the one read. This tape's
    // own decision is left in place.
    if (deciding != tape)
        transport.takeTempoTape.compare_exchange_strong (deciding, -1);

    setState (tape, TapeState::loop, reason, start);
}

void TapeRecorder::cancelAllTakes() noexcept
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& e = entry (tape);
        // Waiting requests are dropped first, so none restarts a take after the cancel.
        tapeAt (tape).request.exchange (0);
        e.silentSamples = 0;

        // Finished loops are kept; every other state goes to empty.
        if (e.state == TapeState::loop)
            continue;

        // A provisional loop plays from the input history, which may be about to go.
        if (e.state == TapeState::provisional)
            storeAt (tape).playback.provisional = {};

        e.pendingLine = false;
        setState (tape, TapeState::empty, Reason::reset, clock.blockStartBeat);
    }
}

void TapeRecorder::clearTape (int tape, const Position& now, ClearTiming timing) noexcept
{
    auto& t = tapeAt (tape);
    // The take's values stop being ready for the timer before the tape clears.
    t.take.takeReady.store (false);

    TapeEvent event;
    event.kind = TapeEvent::Kind::clear;
    // The loop's length in samples at the current tempo: 8 beats at 24000 samples per beat is
    // 192000.
    event.lengthSamples = std::llround (t.controls.lengthBeats.load() * now.samplesPerBeat);
    postEvent (tape, event);

    // The tape parameters' defaults.
    t.controls.inputVolume.store (1.0f);
    t.controls.feedback.store (0.0f);
    t.controls.outputVolume.store (0.0f);
    t.controls.phaseOffset.store (static_cast<float> (noPhaseOffset));

    // When deferred, the clear replaces any request word already waiting. Otherwise it is applied
    // now, which resets the tape.
    if (timing == ClearTiming::deferred)
        t.request.exchange (TapeRequest::make (TapeRequest::Code::clear));
    else
        applyRequest (tape, TapeRequest::make (TapeRequest::Code::clear), now, Threshold::skip);
}

void TapeRecorder::setState (int tape, TapeState newState, Reason reason, double beat) noexcept
{
    auto& e = entry (tape);
    const auto old = e.state;
    // No change writes no trace and leaves the shared state untouched.
    if (old == newState)
        return;

    e.state = newState;
    // The entry and the tape's shared state change together, then one trace records the old and
    // new states, the reason and the beat.
    tapeAt (tape).audio.state.exchange (newState);
    zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::tapeStateChanged, tape, blockPosition,
                                             static_cast<double> (old), static_cast<double> (newState),
                                             static_cast<double> (reason), beat);
}

//==============================================================================
double TapeRecorder::tempoDecidingBeats (double beatsPerBar, double beatUnit, bool compound,
                                         std::int64_t takeSamples, double sampleRate) noexcept
{
    // An empty take decides nothing, and 0 means no tempo.
    if (takeSamples <= 0)
        return 0.0;

    const auto takeSeconds = static_cast<double> (takeSamples) / sampleRate;
    for (const auto beats : captureLengthCandidates (beatsPerBar, beatUnit, compound, tempoDecisionMaximumBeats))
    {
        // The first candidate whose tempo falls in 40..250 BPM wins. Candidates 1, 2, 4 and 8
        // beats over a 4 s take give 15, 30, 60 and 120 BPM, so 4 is chosen.
        const auto tempo = beats * 60.0 / takeSeconds;
        if (tempo >= slowestTakeTempo && tempo <= fastestTakeTempo)
            return beats;
    }
    return 0.0;
}

void TapeRecorder::decideTempo (int tape, AfterTake then, const Position& now) noexcept
{
    auto& e = entry (tape);
    auto& t = tapeAt (tape);
    const auto rate = clock.sampleRate;
    // As in closeTake, a take may use the history less one second, and a longer take keeps only
    // its latest part.
    const auto available = history.length() - samplesOf (1.0, rate);
    const auto played = now.sample - e.takeStartSample;
    const auto take = std::min (played, available);

    if (tempoDecidingBeats (clock.beatsPerBar, clock.beatUnit, clock.compound, take, rate) <= 0.0)
    {
        // No tempo in range: the transport follows the host, and the take closes on its line.
        e.tempoFromTake = false;
        transport.takeTempoTape.exchange (tape);
        transport.takeTempoFailed.exchange (true);
        zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::transport, tape, blockPosition,
                                                 static_cast<double> (zarn::codeOf (takeFoundNoTempo)), 0.0,
                                                 clock.hostTempo.load(), 0.0, static_cast<double> (take));
        closeTake (tape, StopAt::line, then, now);
        return;
    }

    // The take plays straight from the input history while the worker finds its tempo.
    const auto overdub = then == AfterTake::overdub;
    const auto startSample = played > available ? now.sample - available : e.takeStartSample;
    const auto lengthSamples = std::max<std::int64_t> (take, 1);

    auto seamSeconds = static_cast<double> (settings.seamCrossfadeSeconds.load());
    // NaN falls back to 50 ms; any other value is held to 1..250 ms.
    seamSeconds = std::isnan (seamSeconds) ? defaultSeamSeconds : std::clamp (seamSeconds, shortestSeamSeconds, longestSeamSeconds);

    auto& store = storeAt (tape);
    auto& provisional = store.playback.provisional;
    provisional.set = true;
    provisional.startSample = startSample;
    provisional.lengthSamples = lengthSamples;
    provisional.playedSamples = 0;
    // -1 marks a provisional loop that is not being overdubbed; completeTake hands a non-negative
    // start on to the new take.
    provisional.overdubStart = overdub ? now.sample : -1;
    // At most half the take: 50 ms at 48000 Hz is 2400 samples, but a 3000-sample take gets 1500.
    provisional.seamCrossfade = std::min (lengthSamples / 2, samplesOf (seamSeconds, rate));
    store.playback.takeStartFade = takeStartFadeFor (store, lengthSamples);
    const auto gains = gainsAfterTake (overdub);
    store.playback.takeOverride = { true, gains.input, gains.feedback, gains.output };

    e.thenOverdub = overdub;
    e.stopSample = now.sample;
    // The decision counters start from zero for this take.
    e.decisionStarted = false;
    e.decisionSettled = false;
    e.decisionAge = 0;
    e.decisionAgreement = 0;
    transport.takeTempoTape.exchange (tape);

    // The take's values for the timer and, published by tempoRequests, for the worker.
    publishTake (t.take, gains, t.controls.lengthBeats.load());
    t.take.takeStartSample.store (startSample);
    t.take.takeSamples.store (lengthSamples);
    t.take.takeBeatsPerBar.store (clock.beatsPerBar);
    t.take.takeBeatUnit.store (clock.beatUnit);
    t.take.takeCompound.store (clock.compound);
    // The count goes up by one with a release store, after the take's values above are stored;
    // e.takeCount remembers which request this take is.
    e.takeCount = t.take.tempoRequests.load (std::memory_order_relaxed) + 1;
    t.take.tempoRequests.store (e.takeCount, std::memory_order_release);

    setState (tape, TapeState::provisional, Reason::stop, now.beat);
}

void TapeRecorder::resetTape (int tape, double beat) noexcept
{
    auto& e = entry (tape);
    e.silentSamples = 0;
    e.tempoFromTake = false;
    e.pendingLine = false;

    auto& playback = storeAt (tape).playback;
    // The provisional loop, pending re-timings and gain override go; resetTape does not touch the
    // store's layers.
    playback.provisional = {};
    playback.pendingRemaps.clear();
    playback.takeOverride = {};

    setState (tape, TapeState::empty, Reason::reset, beat);
}

std::int64_t TapeRecorder::sampleOfBeat (double beat, const Position& now) const noexcept
{
    std::int64_t sample = 0;
    // When the beat map does not find the beat, it is extrapolated from now at the current tempo:
    // 2 beats ahead at 24000 samples per beat is now + 48000.
    if (history.beatMap.sampleOfBeat (beat, now.sample, history.length(), sample))
        return sample;
    return now.sample + std::llround ((beat - now.beat) * now.samplesPerBeat);
}

CaptureLengths TapeRecorder::candidates() const noexcept
{
    // Candidates go up to the longest capture the history's length allows.
    return captureLengthCandidates (clock.beatsPerBar, clock.beatUnit, clock.compound,
                                    longestCaptureBeats (history.length(), clock.sampleRate));
}

double TapeRecorder::fittingLength (const CaptureLengths& lengths, double historyBeats) noexcept
{
    // The first candidate is the fallback even when it does not fit. The loop keeps the last one
    // that fits, so 4, 8 and 16 against 10 history beats give 8.
    auto fit = lengths.lengths[0];
    for (const auto length : lengths)
        if (length <= historyBeats + beatTolerance)
            fit = length;
    return fit;
}

void TapeRecorder::postEvent (int tape, const TapeEvent& event) noexcept
{
    // Kept as the tape's newest before the mark goes up, so the worker that sees the mark
    // finds the event (or a newer one, which replaces it) there.
    auto& t = tapeAt (tape);
    // When postTapeEvent reports failure, the store's eventsLost mark is raised.
    if (! postTapeEvent (t.events, t.newestEvent, event, t.eventSeq))
        storeAt (tape).playback.eventsLost.raise();
}

float TapeRecorder::thresholdOf (int tape) const noexcept
{
    const auto own = tapes[static_cast<std::size_t> (tape)].controls.ownThreshold.load();
    // A negative own threshold means the tape has none of its own, so the global loop threshold
    // applies.
    return own >= 0.0f ? own : settings.loopThresholdGain.load();
}
