#pragma once

#include "clock/BlockClock.h"
#include "clock/ClockStep.h"
#include "clock/InputHistory.h"
#include "clock/LinkClock.h"
#include "clock/LoopRetiming.h"
#include "clock/TransportState.h"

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
    LoopRetiming retiming{tapes, history.beatMap, transport};
    ClockStep step{clock, meter, transport, link, history, retiming, tapes};

    std::function<void()> beforeDiagnostics;
    std::int64_t sampleCounter = 0;
    double lastBlockEndBeat = 0.0;
    bool resumePending = false;
    bool hasPlayed = false;
    double nowMs = 1000.0;
};
