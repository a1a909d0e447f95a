#pragma once

#include "clock/BlockClock.h"
#include "clock/ClockStep.h"
#include "clock/InputHistory.h"
#include "clock/LinkClock.h"
#include "clock/LoopRetiming.h"
#include "clock/TransportState.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <functional>

/** A host transport that moves its play head by the blocks it hands out. */
struct FakeHostTransport
{
    double sampleRate = 48000.0;
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = true;
    int numerator = 4;
    int denominator = 4;
    bool reportsBarStart = false;
    double barStart = 0.0;

    [[nodiscard]] PlayHeadInfo info() const
    {
        PlayHeadInfo i;
        i.hasPlayHead = i.hasPosition = i.hasBpm = i.hasPpqPosition = i.hasTimeSignature = true;
        i.bpm = bpm;
        i.ppqPosition = ppq;
        i.numerator = numerator;
        i.denominator = denominator;
        i.hasBarStart = reportsBarStart;
        i.ppqBarStart = barStart;
        i.isPlaying = playing;
        return i;
    }

    void advance (int n)
    {
        if (playing)
            ppq += n / (sampleRate * 60.0 / bpm);
    }
};

/** The clock step with everything it works on, driven the way the audio callback drives it:
    clock step, diagnostics, and in playing blocks the beat map, with the input position
    advancing only in playing blocks. */
struct ClockRig
{
    explicit ClockRig (double rate = 48000.0, double historySeconds = 10.0)
    {
        host.sampleRate = rate;
        clock.reset (rate);
        history.allocate (historySeconds, rate);
        history.beatMap.reset();
        step.reset();
    }

    /** One block of n samples; returns the block's engineRunning. */
    bool runBlock (int n, bool freeRun = false, bool tracing = false)
    {
        ClockStep::BlockContext context;
        context.numSamples = n;
        context.freeRunWhenStopped = freeRun;
        context.nowMs = nowMs;
        const auto running = step.beginBlock (host.info(), context);
        if (beforeDiagnostics)
            beforeDiagnostics();
        step.clockDiagnostics (context, tracing);

        if (clock.hostPlaying || freeRun)
        {
            step.resumeAndBeatMap (resumePending, lastBlockEndBeat, sampleCounter);
            resumePending = false;
            sampleCounter += n;
            lastBlockEndBeat = clock.blockStartBeat + n / clock.samplesPerBeat;
            hasPlayed = true;
        }
        else
        {
            resumePending = hasPlayed;
        }

        host.advance (n);
        nowMs += n / host.sampleRate * 1000.0;
        return running;
    }

    FakeHostTransport host;
    TapeArray tapes;
    BlockClock clock;
    MeterSnapshot meter;
    TransportState transport;
    LinkClock link;
    InputHistory history;
    LoopRetiming retiming { tapes, history.beatMap, transport };
    ClockStep step { clock, meter, transport, link, history, retiming, tapes };

    std::function<void()> beforeDiagnostics;
    std::int64_t sampleCounter = 0;
    double lastBlockEndBeat = 0.0;
    bool resumePending = false;
    bool hasPlayed = false;
    double nowMs = 1000.0;
};

/** An Ableton Link session, alone in the test's private network namespace, whose beat moves
    by the samples the blocks play instead of by the wall clock: just before each block the
    session is put at the tempo and beat the blocks have brought it to, so the clock step
    reads a session in step with its blocks however fast the test runs or however long the
    machine pauses between blocks. A tempo or phase the clock step gives the session during a
    block is taken over just after it. Only a pause between place() and the clock step's own
    reading of the session moves what it reads; longestElapsedMs tells how long that was. */
class BlockDrivenLinkSession
{
public:
    explicit BlockDrivenLinkSession (LinkClock& linkToDrive, double quantumBeats = 4.0)
        : link (linkToDrive), quantum (quantumBeats)
    {
    }

    /** Switches Link on and starts the session at bpm on the bar line nearest Link's own
        beat. Returns whether Link answered. */
    bool start (double bpm)
    {
        link.create (false);
        link.setEnabled (true);
        tempo = bpm;
        const auto own = link.captureAudioState (quantum);
        beat = std::round (own.beat / quantum) * quantum;
        return own.valid;
    }

    /** Just before a block: the session stands at tempo and beat now. */
    void place()
    {
        placedMs = zarn::platform::nowMs();
        link.alignAudio (tempo, beat, quantum);
        placeUncertaintyMs = zarn::platform::nowMs() - placedMs;
    }

    /** Just after a block of n samples: takes over a tempo or phase the clock step gave the
        session, then moves on by the block at the tempo the block started with. */
    void advance (int n, double sampleRate)
    {
        const auto beforeCapture = zarn::platform::nowMs();
        const auto state = link.captureAudioState (quantum);
        const auto afterCapture = zarn::platform::nowMs();
        const auto elapsedMs = afterCapture - placedMs;
        longestElapsedMs = std::max (longestElapsedMs, elapsedMs);

        // Link's clock and ours are read one after the other: a slow machine (a sanitizer, a
        // preemption) can put up to the time each pair of reads took between them.
        const auto readingUncertaintyMs = placeUncertaintyMs + (afterCapture - beforeCapture);

        // Where the session would stand had nobody touched it. A tempo changed during the
        // block leaves an error of at most the time elapsed times the change.
        lastShift = state.beat - (beat + elapsedMs / 60000.0 * state.tempo);
        lastShiftTolerance = shiftResolution + elapsedMs / 60000.0 * std::abs (state.tempo - tempo)
                             + readingUncertaintyMs / 60000.0 * state.tempo;
        // A shift within what the clock reads could have made up is no shift at all.
        const auto touched = std::abs (state.tempo - tempo) > tempoResolution || std::abs (lastShift) > lastShiftTolerance;
        if (! touched)
            lastShift = 0.0;

        beat += lastShift + n * tempo / (60.0 * sampleRate);
        tempo = state.tempo;
    }

    /** Beats that the wall clock, Link's microsecond grid and the clocks' reading jitter can
        make a placed beat seem to move by. */
    static constexpr double shiftResolution = 1.0e-4;
    /** BPM: Link hands back the tempo it was given; any change is the clock step's. */
    static constexpr double tempoResolution = 1.0e-9;

    LinkClock& link;
    double quantum;
    double tempo = 120.0;
    double beat = 0.0;      // the session's beat at the next block's first sample
    double lastShift = 0.0; // phase the clock step gave the session in the last block, beats
    double lastShiftTolerance = shiftResolution;
    double longestElapsedMs = 0.0;

private:
    double placedMs = 0.0;
    double placeUncertaintyMs = 0.0;
};
