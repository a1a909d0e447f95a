/*
 * Runs each tape's control step on the audio thread, once per block and, when needed, once per
 * sample. stoppedBlock and playingBlock read each tape's atomic request word and pass its action
 * to the recorder. stoppedBlock clears a word only when it can act at once; playingBlock takes
 * whatever is left. playingBlock also applies the feedback rule and moves a provisional tape's
 * tempo decision forward, then returns how many tapes need checkSample. checkSample starts an
 * armed take at the threshold, closes a closing take at its end beat and completes a provisional
 * take once its decision has settled. The recorder's per-tape entry carries the state between
 * these steps, in particular pendingLine and the decision fields.
 */
#include "engine/TapeSteps.h"

#include "core/DiagnosticTrace.h"
#include "core/TapeRequest.h"
#include "memory/TapeStore.h"

#include <algorithm>
#include <cmath>

namespace
{
using Position = TapeRecorder::Position;
using Reason = TapeRecorder::Reason;

constexpr double lineTolerance = 1.0e-9; // beats: a line this close counts as reached
// The lower bound for a loop length taken from the take's own samples when the worker gave no
// usable tempo.
constexpr double shortestLoopBeats = 1.0 / 64.0;
constexpr double decisionAgreementShare = 0.002; // the clock's tempo agrees within 0.2 %
constexpr double decisionLongestSeconds = 3.0;   // a decision settles after this at the latest
constexpr double decisionAgreeSeconds = 0.3;     // or after the clock agreed this long in a row
constexpr double silenceFloorDb = -100.0;
// Range and default for the seam fade setting: a finite value is clamped into 0.001 to 0.25 s, and
// a NaN or infinite value gives 0.05 s.
constexpr double defaultSeamSeconds = 0.05;
constexpr double shortestSeamSeconds = 0.001;
constexpr double longestSeamSeconds = 0.25;

double decibels (double gain) noexcept
{
    return gain > 0.0 ? std::max (silenceFloorDb, 20.0 * std::log10 (gain)) : silenceFloorDb;
}
} // namespace

// Keeps references to the shared engine parts and copies the array of store pointers. Settings
// holds references to atomics, so their current values are read at each use.
TapeSteps::TapeSteps (TapeArray& tapeRecords, TapeRecorder& tapeRecorder, const std::array<zarn::TapeStore*, numTapes>& tapeStores,
                      const InputHistory& inputHistory, const BlockClock& blockClock, TransportState& transportState,
                      LinkClock& linkClock, Settings values) noexcept
    : tapes (tapeRecords),
      recorder (tapeRecorder),
      stores (tapeStores),
      history (inputHistory),
      clock (blockClock),
      transport (transportState),
      link (linkClock),
      settings (values)
{
}

//==============================================================================
void TapeSteps::stoppedBlock (const Position& lastBlockEnd, bool hasPlayed) noexcept
{
    recorder.setBlockPosition (lastBlockEnd.sample);
    for (int tape = 0; tape < numTapes; ++tape)
        stoppedTape (tape, lastBlockEnd, hasPlayed);
}

void TapeSteps::stoppedTape (int tape, const Position& lastBlockEnd, bool hasPlayed) noexcept
{
    using namespace TapeRequest;
    // The word is loaded once, and every compare-and-swap below compares against this snapshot.
    auto& request = tapeAt (tape).request;
    auto& entry = recorder.entry (tape);
    auto word = request.load();

    // A word that changes under a compare-and-swap is left for the next block: nothing is lost.
    if (has (word, resetFirst))
    {
        // resetFirst is removed on its own. If the swap fails, the whole tape waits, and the reset
        // runs on the next block.
        const auto rest = without (word, resetFirst);
        if (! request.compare_exchange_strong (word, rest))
            return;

        recorder.resetTape (tape, lastBlockEnd.beat);
        // After the reset, the snapshot must equal what is now stored, or the next swap would
        // fail.
        word = rest;
    }

    // startFirst clears the whole word, code included. Only an armed tape drops back to empty; for
    // any other state the word is simply dropped.
    if (has (word, startFirst))
    {
        if (request.compare_exchange_strong (word, 0) && entry.state == TapeState::armed)
        {
            entry.pendingLine = false;
            recorder.setState (tape, TapeState::empty, Reason::stop, lastBlockEnd.beat);
        }
        return;
    }

    // Example: a capture before any playing block has run (hasPlayed false) does not act and stays
    // in the word. A stop acts at once when it cancels a start that is still waiting for the
    // transport.
    const auto code = codeIn (word);
    const bool actsNow = code == Code::start || code == Code::clear
                         || (code == Code::stop && entry.pendingLine)
                         || ((code == Code::stop || code == Code::capture) && hasPlayed);
    // A word that does not act is left untouched, so playingBlock's exchange applies it at the
    // first playing block.
    if (! actsNow || ! request.compare_exchange_strong (word, 0))
        return;

    const auto then = has (word, thenOverdub) ? TapeRecorder::AfterTake::overdub : TapeRecorder::AfterTake::play;
    switch (code)
    {
        case Code::capture:
            // Relies on the order of TapeState: a capture applies only to states declared before
            // closing.
            if (entry.state < TapeState::closing)
                recorder.captureLoop (tape, then, lastBlockEnd, TapeRecorder::CaptureLine::floor);
            break;

        case Code::start:
            if (entry.state != TapeState::empty && entry.state != TapeState::armed)
                break; // a take or loop is already there
            entry.tempoFromTake = has (word, tempoFromTake);
            // A positive threshold arms the tape and waits for checkSample. With no threshold,
            // pendingLine makes playingBlock start the take at the start of the first playing
            // block.
            if (thresholdOf (tape) > 0.0f)
            {
                entry.pendingLine = false;
                recorder.setState (tape, TapeState::armed, Reason::start, lastBlockEnd.beat);
            }
            else
            {
                // Shown as recording at once; the take starts at the first playing block.
                entry.pendingLine = true;
                recorder.setState (tape, TapeState::recording, Reason::start, lastBlockEnd.beat);
            }
            break;

        case Code::stop:
            // A stop of a pending start returns the tape to empty. Any other stop goes on to the
            // same request path as a clear.
            if (entry.pendingLine)
            {
                entry.pendingLine = false;
                recorder.setState (tape, TapeState::empty, Reason::stop, lastBlockEnd.beat);
                break;
            }
            [[fallthrough]];

        // atPress is added, and only the bits in actionBits are passed to the recorder.
        case Code::clear:
            // A stop while stopped always stops at the press: no line will come.
            recorder.applyRequest (tape, (word | atPress) & actionBits, lastBlockEnd, TapeRecorder::Threshold::apply);
            break;

        case Code::none:
        default:
            break;
    }
}

//==============================================================================
int TapeSteps::playingBlock (const Position& blockStart, int numSamples) noexcept
{
    recorder.setBlockPosition (blockStart.sample);
    // Counts the tapes that checkSample has work for in this block.
    int busy = 0;

    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& record = tapeAt (tape);
        auto& entry = recorder.entry (tape);
        auto& takeOverride = storeAt (tape).playback.takeOverride;

        // The timer has put the take's values into the parameters: they take over from here.
        if (takeOverride.on && record.take.takeParamsPublished.load())
        {
            record.take.takeParamsPublished.store (false);
            takeOverride.on = false;
        }

        // This is the start left waiting by a stopped block without a threshold; it begins at this
        // block's first beat, rounded to the beat.
        if (entry.pendingLine)
        {
            entry.pendingLine = false;
            recorder.startRecording (tape, blockStart.beat, blockStart, TapeRecorder::Rounding::toBeat);
        }

        // Unlike stoppedTape, this takes the whole word unconditionally. Anything that waited
        // through stopped blocks is applied here, and only its actionBits are passed on.
        if (const auto word = record.request.exchange (0); word != 0)
            recorder.applyRequest (tape, word & TapeRequest::actionBits, blockStart, TapeRecorder::Threshold::apply);

        // Runs after the request, so it sees any state the request set.
        feedbackRule (tape, blockStart, numSamples);

        if (entry.state == TapeState::provisional)
            advanceTempoDecision (tape, numSamples);

        // A provisional tape needs the per-sample check only once its decision has settled.
        if (entry.state == TapeState::armed || entry.state == TapeState::closing
            || (entry.state == TapeState::provisional && entry.decisionSettled))
            ++busy;
    }
    return busy;
}

void TapeSteps::feedbackRule (int tape, const Position& blockStart, int numSamples) noexcept
{
    auto& entry = recorder.entry (tape);
    const auto state = entry.state;
    // Only empty, armed, recording and loop tapes follow the rule, and none of them does while the
    // take override is on.
    if (storeAt (tape).playback.takeOverride.on
        || ! (state == TapeState::empty || state == TapeState::armed || state == TapeState::recording || state == TapeState::loop))
        return;

    const auto& controls = tapeAt (tape).controls;
    // Any positive feedback turns the tape into a loop and clears its silence count, pending start
    // and take-tempo flag.
    if (controls.feedback.load() > 0.0f)
    {
        entry.silentSamples = 0;
        entry.tempoFromTake = false;
        entry.pendingLine = false;
        recorder.setState (tape, TapeState::loop, Reason::feedbackRule, blockStart.beat);

        // Another tape's take can no longer set the tempo once this one plays.
        auto deciding = transport.takeTempoTape.load();
        if (deciding >= 0 && deciding != tape)
            transport.takeTempoTape.compare_exchange_strong (deciding, -1);
        return;
    }

    if (state != TapeState::loop)
        return;

    // With feedback at zero, a loop counts its block lengths. Example: 4 beats at 24000 samples
    // per beat is 96000 samples; with 512-sample blocks (187.5 blocks' worth) the tape empties in
    // the 188th block. The count is reset only when feedback turns positive again.
    entry.silentSamples += numSamples;
    if ((double) entry.silentSamples >= controls.lengthBeats.load() * blockStart.samplesPerBeat)
    {
        entry.pendingLine = false;
        recorder.setState (tape, TapeState::empty, Reason::feedbackRule, blockStart.beat);
    }
}

void TapeSteps::advanceTempoDecision (int tape, int numSamples) noexcept
{
    auto& entry = recorder.entry (tape);
    // The decision starts only once the worker's answer count equals the take count. Until then
    // nothing else happens.
    if (! entry.decisionStarted)
    {
        if (tapeAt (tape).worker.tempoAnswers.load() == entry.takeCount)
            startTempoDecision (tape);
        return;
    }

    entry.decisionAge += numSamples;
    // Agreement is within 0.2 % of the decided tempo, so 120 BPM agrees within 0.24 BPM. Agreeing
    // samples add up across blocks and fall back to zero on any block that disagrees.
    const auto agrees = std::abs (clockTempo() - entry.decisionTempo) <= decisionAgreementShare * entry.decisionTempo;
    entry.decisionAgreement = agrees ? entry.decisionAgreement + numSamples : 0;
    // At 48 kHz the decision settles after 144000 samples of age or 14400 samples of unbroken
    // agreement. It stays unsettled while the sample rate is 0.
    entry.decisionSettled = (double) entry.decisionAge >= decisionLongestSeconds * clock.sampleRate
                            || (double) entry.decisionAgreement >= decisionAgreeSeconds * clock.sampleRate;
}

void TapeSteps::startTempoDecision (int tape) noexcept
{
    auto& record = tapeAt (tape);
    auto& entry = recorder.entry (tape);
    entry.decisionStarted = true;
    entry.decisionAge = 0;
    entry.decisionAgreement = 0;

    const auto tempo = record.worker.decidedTempo.load();
    const auto samples = record.worker.decidedSamples.load();
    // This test also rejects a NaN tempo. The fallback updates no store, take, link or transport;
    // for example, 96000 samples at 0.5 s per beat and 48 kHz give 4 beats.
    if (! (tempo > 0.0) || samples <= 0)
    {
        // No usable answer: the clock's tempo and the take's own length.
        entry.decisionTempo = clock.hostBpm;
        entry.decisionSamples = std::max<std::int64_t> (1, record.take.takeSamples.load());
        entry.decisionBeats = std::max (shortestLoopBeats, (double) entry.decisionSamples / (clock.secondsPerBeat * clock.sampleRate));
        return;
    }

    entry.decisionTempo = tempo;
    entry.decisionSamples = samples;
    entry.decisionBeats = record.worker.decidedBeats.load();

    auto& provisional = storeAt (tape).playback.provisional;
    auto seamSeconds = (double) settings.seamCrossfadeSeconds.load();
    seamSeconds = std::isfinite (seamSeconds) ? std::clamp (seamSeconds, shortestSeamSeconds, longestSeamSeconds) : defaultSeamSeconds;
    provisional.lengthSamples = samples;
    // The fade is at most half the loop. Example: 0.05 s at 48 kHz is 2400 samples, which is
    // capped at 1500 for a 3000-sample loop.
    provisional.seamCrossfade = std::min<std::int64_t> (std::llround (seamSeconds * clock.sampleRate), samples / 2);

    // The decided length goes to both the controls and the take. takeParamsPublished is reset
    // before takeReady is set, so playingBlock releases the override only after a new publish.
    record.controls.lengthBeats.store (entry.decisionBeats);
    record.take.takeLengthBeats.store (entry.decisionBeats);
    record.take.takeParamsPublished.store (false);
    record.take.takeReady.store (true);

    // The session's beat lines up with the loop as it plays now, seen from the host's side.
    const auto blockSeconds = clock.sampleRate > 0.0 ? clock.blockLength / clock.sampleRate : 0.0;
    // A valid link offset is used as it is, in beats. Otherwise the latency, or a block's length
    // in seconds, is turned into beats: 512 samples at 48 kHz and 0.5 s per beat give about 0.0213
    // beats.
    const auto hostToLinkBeats = clock.linkOffsetValid ? clock.linkOffset
                                                       : (clock.linkLatencyValid.load() ? clock.linkLatency.load() : blockSeconds)
                                                             / clock.secondsPerBeat;
    link.alignAudio (tempo, provisionalPhaseBeats (tape) - hostToLinkBeats, clock.beatsPerBar);
    transport.takeTempo.store (tempo);
}

//==============================================================================
void TapeSteps::checkSample (const Position& sample, float inputPeak) noexcept
{
    recorder.setBlockPosition (sample.sample);

    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& entry = recorder.entry (tape);
        switch (entry.state)
        {
            case TapeState::closing:
                // The end beat counts as reached within 1e-9 beats, so rounding cannot delay the
                // close by a sample.
                if (sample.beat >= entry.endBeat - lineTolerance)
                    completeClosingTake (tape, sample);
                break;

            case TapeState::armed:
            {
                const auto threshold = thresholdOf (tape);
                // With no threshold, an armed tape starts at the first checked sample.
                if (threshold <= 0.0f || inputPeak >= threshold)
                {
                    recorder.startRecording (tape, sample.beat, sample, TapeRecorder::Rounding::toBeat);
                    zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::armedTapeStartedOnThreshold, tape, sample.sample,
                                                             decibels (inputPeak), decibels (threshold), sample.beat,
                                                             entry.takeStartBeat);
                }
                break;
            }

            case TapeState::provisional:
                // Only a settled decision completes, and it does so at the first sample checked in
                // the block.
                if (entry.decisionSettled)
                    completeDecidedTake (tape, sample);
                break;

            case TapeState::empty:
            case TapeState::recording:
            case TapeState::loop:
            default:
                break;
        }
    }
}

void TapeSteps::completeClosingTake (int tape, const Position& sample) noexcept
{
    const auto& entry = recorder.entry (tape);

    std::int64_t lineSample = 0;
    // If the beat map cannot place the end beat, the line is extrapolated from the current sample.
    // For example, end beat 8.0 at beat 7.99 with 24000 samples per beat gives 240 samples ahead.
    // The min then keeps the take from ending after the current sample.
    if (! history.beatMap.sampleOfBeat (entry.endBeat, sample.sample, history.length(), lineSample))
        lineSample = sample.sample + std::llround ((entry.endBeat - sample.beat) * sample.samplesPerBeat);

    const auto then = entry.thenOverdub ? TapeRecorder::AfterTake::overdub : TapeRecorder::AfterTake::play;
    const auto take = recorder.takeOf (tape, std::min (lineSample, sample.sample), sample.sample, then, sample.sample);
    recorder.completeTake (tape, take, Reason::stop);
}

void TapeSteps::completeDecidedTake (int tape, const Position& sample) noexcept
{
    auto& entry = recorder.entry (tape);
    // Clearing decisionSettled stops checkSample and playingBlock from acting on this decision
    // again, unless advanceTempoDecision settles it anew.
    entry.tempoFromTake = false;
    entry.decisionSettled = false;

    TapeRecorder::FinishedTake take;
    take.startSample = entry.takeStartSample;
    // The take's length is the decided sample count, not what was recorded.
    take.endSample = entry.takeStartSample + entry.decisionSamples;
    take.nowSample = sample.sample;
    // The start is moved back by the phase already played. Example: 4 beats over 96000 samples
    // with 24000 played is 1 beat, so beat 17 gives a start at beat 16.
    take.startBeat = sample.beat - provisionalPhaseBeats (tape);
    take.lengthBeats = entry.decisionBeats;
    take.then = entry.thenOverdub ? TapeRecorder::AfterTake::overdub : TapeRecorder::AfterTake::play;
    take.overdubFrom = sample.sample;
    // -1 marks that there is no overdub.
    take.overdubStart = entry.thenOverdub ? sample.sample : -1;
    recorder.completeTake (tape, take, Reason::stop);
}

//==============================================================================
float TapeSteps::thresholdOf (int tape) const noexcept
{
    // A negative own threshold defers to the shared setting, while an own threshold of 0 means no
    // threshold for this tape.
    const auto own = tapes[static_cast<std::size_t> (tape)].controls.ownThreshold.load();
    return own >= 0.0f ? own : settings.loopThresholdGain.load();
}

double TapeSteps::provisionalPhaseBeats (int tape) const noexcept
{
    const auto& entry = recorder.entry (tape);
    const auto& provisional = storeAt (tape).playback.provisional;
    if (! provisional.set || provisional.lengthSamples <= 0 || entry.decisionSamples <= 0)
        return 0.0;

    // The played count wraps to the loop's length and is scaled to beats. Example: 120000 played
    // of 96000 leaves 24000, which is 1 beat of a 4-beat loop. It is 0 while there is no
    // provisional loop or no length.
    const auto played = (double) (provisional.playedSamples % provisional.lengthSamples);
    return played * entry.decisionBeats / (double) entry.decisionSamples;
}

double TapeSteps::clockTempo() const noexcept
{
    // The tempo the decision must agree with: the engine's own tempo when that mode is on,
    // otherwise the host's.
    return clock.ownTempoMode ? clock.ownTempo : clock.hostBpm;
}
