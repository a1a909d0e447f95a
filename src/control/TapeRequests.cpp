/*
 * Writes each tape's atomic request word from the message thread, and runs the clear sequence.
 * postTapeRequest folds a new word into the waiting one with merge in a compare-and-swap loop.
 * resetTape sends the worker a clear event, puts the tape's parameters back to their defaults and
 * then stores a clear word outright. Every word is traced before it is written.
 */
#include "control/TapeRequests.h"

#include "core/DiagnosticTrace.h"
#include "params/ParameterWrites.h"

#include <cmath>

TapeRequests::TapeRequests (TapeArray& tapeRecords, const BlockClock& blockClock, Transport& clockTransport,
                            juce::AudioProcessorValueTreeState& parameterState) noexcept
    : tapes (tapeRecords), clock (blockClock), transport (clockTransport), parameters (parameterState)
{
}

std::int32_t TapeRequests::merge (std::int32_t pending, std::int32_t incoming) noexcept
{
    using namespace TapeRequest;
    const auto pendingCode = codeIn (pending);

    switch (codeIn (incoming))
    {
        case Code::stop:
            if (pendingCode == Code::start)
                return incoming | startFirst | (pending & (tempoFromTake | resetFirst));
            // A stop over a waiting clear keeps the clear, as a start or capture does: the clear
            // has already reset the tape's parameters and told the worker.
            if (pendingCode == Code::clear)
                return incoming | resetFirst;
            return incoming;

        case Code::start:
        case Code::capture:
            return pendingCode == Code::clear ? (incoming | resetFirst) : incoming;

        case Code::none:
        case Code::clear:
        default:
            return incoming;
    }
}

void TapeRequests::postTapeRequest (int tapeIndex, std::int32_t word)
{
    if (tapeIndex < 0 || tapeIndex >= numTapes)
        return;

    traceRequest (tapeIndex, word);

    auto& request = tapes[(std::size_t) tapeIndex].request;
    auto pending = request.load();
    // On failure compare_exchange_weak reloads pending, so merge runs again on the current word. A
    // change made between the load and the store is therefore merged, not lost, and a spurious
    // failure simply loops.
    while (! request.compare_exchange_weak (pending, merge (pending, word)))
    {
    }
}

void TapeRequests::resetTape (int tapeIndex)
{
    if (tapeIndex < 0 || tapeIndex >= numTapes)
        return;

    auto& tape = tapes[(std::size_t) tapeIndex];
    // The take is marked not ready before the clear event goes out.
    tape.take.takeReady.store (false);

    const auto hostTempo = clock.hostTempo.load();
    // A host tempo of zero or less falls back to the default tempo.
    const auto secondsPerBeat = hostTempo > 0.0 ? 60.0 / hostTempo : 60.0 / TempoRules::defaultTempo;
    TapeEvent clear;
    clear.kind = TapeEvent::Kind::clear;
    // Example: at 120 BPM, 0.5 s per beat × 48000 Hz × 8 beats = 192000 samples.
    clear.lengthSamples = std::llround (secondsPerBeat * clock.sampleRate * tape.controls.lengthBeats.load());
    postTapeEvent (tape.controlEvents, clear, tape.eventSeq);

    // The mirror carries these to the audio side at once, so the clear finds the defaults; a
    // tempo the tape was to decide is forgotten.
    pushTapeParameters (tapeIndex);

    const auto clearWord = TapeRequest::make (TapeRequest::Code::clear);
    traceRequest (tapeIndex, clearWord);
    // Stored last, after the event and the parameter writes. A plain store drops whatever flags
    // were waiting.
    tape.request.store (clearWord);
}

void TapeRequests::traceRequest (int tapeIndex, std::int32_t word) const
{
    using namespace TapeRequest;
    const auto& tape = tapes[(std::size_t) tapeIndex];
    // Records the clock's sample position copy, the request code, the atPress and thenOverdub
    // flags as 1 or 0, and the tape's audio state at posting time.
    zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::requestPosted, tapeIndex, clock.samplePositionCopy.load(),
                                             (double) (word & codeBits), has (word, atPress) ? 1.0 : 0.0,
                                             has (word, thenOverdub) ? 1.0 : 0.0,
                                             (double) static_cast<std::int32_t> (tape.audio.state.load()));
}

void TapeRequests::pushTapeParameters (int tapeIndex)
{
    setTapeParameterValue (parameters, tapeIndex, "inputVolume", 1.0f);
    setTapeParameterValue (parameters, tapeIndex, "feedback", 0.0f);
    setTapeParameterValue (parameters, tapeIndex, "outputVolume", 0.0f);
    setTapeParameterValue (parameters, tapeIndex, "phaseOffset", 0.5f);
    // resetTape also calls this, so a clear always forgets the tape's take tempo.
    transport.forgetTakeTempo (tapeIndex);
}
