/*
 * Runs each audio callback of the looper and owns the parts it shares: the recording buffer
 * (inputHistory), the output stage, the clock step, recorder, per-block steps, render and command
 * schedule, wired to the worker's per-tape stores. prepare() sizes or resets everything. process()
 * cuts the host block into pieces no longer than the output stage's copy of the input. Each piece
 * advances the clock, waits for the worker when rendering offline, and then runs either a playing
 * block (record, run due commands, render, shape the output) or a stopped block (fade out, or park
 * each tape). Queued commands reach executeQueuedCommand() through the schedule, and every one is
 * acknowledged.
 */
#include "engine/TapeEngine.h"

#include "core/DiagnosticTrace.h"
#include "core/TapeRequest.h"
#include "memory/TapeStore.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Both wait phases in waitForWorker() share one deadline this far ahead, so an offline block waits
// at most this long in total.
constexpr double offlineWaitMs = 2000.0; // the longest an offline block waits for the worker
// A block that starts more than this many beats before the last block ended counts as a backward
// jump; rounding of the beat does not.
constexpr double beatTolerance = 1.0e-9;
// Example: a stored length of 4.0 and a queued 4.00005 differ by 5e-5, so nothing is stored and no
// event sequence is taken.
constexpr double lengthChangeThreshold = 1.0e-4; // beats: a queued length closer than this changes nothing

/** The play head as it stands a number of seconds into the block. */
PlayHeadInfo advancedBy (PlayHeadInfo info, double seconds) noexcept
{
    // The position moves only when both position and tempo are known, at bpm / 60 beats a second:
    // at 120 bpm, 0.5 s adds 1 beat. Otherwise the play head comes back unchanged.
    if (info.hasPpqPosition && info.hasBpm)
        info.ppqPosition += seconds * info.bpm / 60.0;
    return info;
}
} // namespace

TapeEngine::TapeEngine (TapeArray& tapeRecords, BlockClock& blockClock, MeterSnapshot& meter, Transport& transport,
                        TimeStretchWorker& stretchWorker, GlobalControls& globalControls)
    : tapes (tapeRecords),
      clock (blockClock),
      meterSnapshot (meter),
      transportState (transport.state),
      worker (stretchWorker),
      controls (globalControls),
      retiming (tapeRecords, inputHistory.beatMap, transport.state),
      clockStep (blockClock, meter, transport.state, transport.link, inputHistory, retiming, tapeRecords),
      recorder (tapeRecords, storesOf (stretchWorker), inputHistory, blockClock, transport.state,
                { globalControls.loopThresholdGain, globalControls.globalPhaseOffset, globalControls.seamCrossfadeSeconds }),
      steps (tapeRecords, recorder, storesOf (stretchWorker), inputHistory, blockClock, transport.state, transport.link,
             { globalControls.loopThresholdGain, globalControls.seamCrossfadeSeconds }),
      render (tapeRecords, storesOf (stretchWorker), inputHistory, globalControls.globalPhaseOffset,
              { &stretchWorker.timeStretchStrategy, &stretchWorker.cachedStrategy }),
      timingSeam (render, recorder, storesOf (stretchWorker))
{
    // The timing seam is built from render and recorder, so retiming gets it only here, once all
    // members exist.
    retiming.setTiming (&timingSeam);
}

std::array<zarn::TapeStore*, numTapes> TapeEngine::storesOf (TimeStretchWorker& owner) noexcept
{
    // Each entry holds the address of the worker's own store for that tape, so the recorder,
    // steps, render and timing seam all work on the same stores.
    std::array<zarn::TapeStore*, numTapes> stores {};
    for (int tape = 0; tape < numTapes; ++tape)
        stores[(std::size_t) tape] = &owner.getStore (tape);
    return stores;
}

//==============================================================================
bool TapeEngine::prepare (double sampleRate, int maximumBlockSize, bool fullReset, std::uint32_t presentMask, bool hostPlaysOn)
{
    // The output stage and both streaming strategies are resized on every call, even when the
    // early return below keeps everything else.
    preparedBlockSize = maximumBlockSize;
    outputStage.prepare (sampleRate, maximumBlockSize);
    // The worker is stopped here: the streaming strategies render in pieces of the host's block.
    worker.timeStretchStrategy.setBlockSize (maximumBlockSize);
    worker.cachedStrategy.setBlockSize (maximumBlockSize);

    // Rates within half a hertz count as the same: 48000 and 48000.3 are the same, 44100 and 48000
    // are not.
    const bool sameRate = std::abs (sampleRate - preparedSampleRate) < 0.5;
    // The first prepare has preparedSampleRate 0 and never returns here. A repeat at the same rate
    // without a full reset only reports whether a recording buffer already exists.
    if (preparedSampleRate > 0.0 && ! fullReset && sameRate)
        return inputHistory.length() > 0;

    // Reached with an earlier prepare and no full reset, so the rate has changed. The first
    // prepare and a full reset go to the else branch and start from nothing.
    const bool newRate = preparedSampleRate > 0.0 && ! fullReset;
    if (newRate)
    {
        // The loops are taken over at the old rate and resampled; the worker then stays stopped
        // while the recording buffer is replaced below.
        worker.changeSampleRate (sampleRate);
        worker.stop();
    }
    else
    {
        // The worker gets the shared records, including the output stage's last-written position,
        // which it reads for its sync.
        worker.bind ({ &tapes, &inputHistory, &clock, &controls.seamCrossfadeSeconds, &meterSnapshot,
                       &outputStage.lastWrittenSampleAtomic() },
                     sampleRate);
        clock.reset (sampleRate);
        clockStep.reset (hostPlaysOn);
        block = {};
        recorder.resetEntries();
        for (int tape = 0; tape < numTapes; ++tape)
        {
            auto& record = tapes[(std::size_t) tape];
            // Bit n of presentMask marks tape n present: 0b0101 makes tapes 0 and 2 present and
            // tapes 1 and 3 absent.
            record.controls.present.store ((presentMask & (1u << tape)) != 0);
            record.audio.state.store (TapeState::empty);
            record.request.store (0);
            record.audio.loopStartBeat.store (0.0);
            record.audio.playSample.store (-1);
            record.audio.loopSamples.store (0);
            record.audio.liveTakeLength.store (0);

            auto& store = worker.getStore (tape);
            store.prepare (tape, sampleRate);
            store.gainTimeline.reset (sampleRate);

            // The worker starts every tape from nothing.
            postTapeEvent (record.controlEvents, TapeEvent {}, record.eventSeq);
        }
    }

    // Both paths prepare render and the worker's strategies for the rate. clock.sampleRate is set
    // after them, because on the new-rate path clock.reset() did not run.
    render.prepare (sampleRate);
    worker.prepareStrategies (sampleRate);
    preparedSampleRate = sampleRate;
    clock.sampleRate = sampleRate;

    // One second more than the recording buffer holds, so a capture of its whole length
    // still finds the block being written.
    const bool allocated = inputHistory.allocate (recordingBufferSeconds.load() + 1.0, sampleRate);
    inputHistory.beatMap.reset();
    // A new buffer starts with an empty beat map and the next input sample at position 0.
    outputStage.resetRecordingPosition();
    if (newRate)
        recorder.cancelAllTakes();
    return allocated;
}

bool TapeEngine::canReplaceRecordingBuffer() const noexcept
{
    using namespace TapeRequest;
    // Any one present tape can forbid the swap. A tape qualifies when it is empty or looping, has
    // no start, stop or capture request word, has no unread events and has no pending new take or
    // provisional playback. With no tapes present, the answer is true.
    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto& record = tapes[(std::size_t) tape];
        if (! record.controls.present.load())
            continue;

        const auto state = record.audio.state.load();
        const auto code = codeIn (record.request.load());
        if ((state != TapeState::empty && state != TapeState::loop)
            || code == Code::start || code == Code::stop || code == Code::capture
            || ! record.events.isEmpty())
            return false;

        const auto& playback = worker.getStore (tape).playback;
        if (playback.newTake.pending || playback.provisional.set)
            return false;
    }
    return true;
}

void TapeEngine::replaceRecordingBuffer (InputHistory& fresh, int seconds) noexcept
{
    // The fresh arrays come in, and the old ones go out in fresh. The seconds are kept for the
    // next prepare's allocation. The output stage documents resetRecordingPosition() for a time
    // when no audio runs.
    inputHistory.swapArrays (fresh);
    recordingBufferSeconds.store (seconds);
    inputHistory.beatMap.reset();
    outputStage.resetRecordingPosition();
    recorder.cancelAllTakes();
}

double TapeEngine::blockDurationMs() const noexcept
{
    // Example: 512 frames at 48 kHz gives about 10.67 ms. Before the first prepare the result is
    // 0.
    return preparedSampleRate > 0.0 ? 1000.0 * preparedBlockSize / preparedSampleRate : 0.0;
}

//==============================================================================
void TapeEngine::process (const BlockBuffers& buffers, const PlayHeadInfo& playHead, const BlockSettings& settings) noexcept
{
    // A host block longer than the prepared maximum runs as several blocks, each with the
    // play head as it stands at its first sample.
    const int pieceLength = std::max (1, outputStage.maxBlockLength());
    // The max with 1 keeps the loop finite before prepare, when maxBlockLength() is 0. Example:
    // with 16384-frame pieces, 40000 frames run as 16384, 16384 and 7232. The second piece starts
    // 16384 / 48000 ≈ 0.341 s in.
    for (int start = 0; start < buffers.numSamples; start += pieceLength)
    {
        const auto piece = OutputStage::pieceOf (buffers, start, std::min (pieceLength, buffers.numSamples - start));
        const auto seconds = preparedSampleRate > 0.0 ? start / preparedSampleRate : 0.0;
        // The first piece takes the host's play head exactly; later ones take it advanced to their
        // first frame.
        processPiece (piece, start == 0 ? playHead : advancedBy (playHead, seconds), settings);
    }
}

void TapeEngine::processPiece (const BlockBuffers& buffers, const PlayHeadInfo& playHead, const BlockSettings& settings) noexcept
{
    // Without input or a recording buffer nothing can advance: the block is silent.
    if (buffers.inputLeft == nullptr || inputHistory.length() <= 0)
    {
        transportState.hostPlaying.store (false);
        OutputStage::clearOutputs (buffers);
        return;
    }

    // The input is copied before the outputs are cleared, because the main output shares its
    // channels with the input.
    outputStage.copyInput (buffers);
    OutputStage::clearOutputs (buffers);

    auto& view = worker.block;
    // A high-water mark of block lengths for the worker. Only a longer block rewrites it.
    if (buffers.numSamples > view.largestBlock.load (std::memory_order_relaxed))
        view.largestBlock.store (buffers.numSamples);

    // stopRequested is set by a stopTransport command and is consumed here, by exactly one block.
    const ClockStep::BlockContext context { buffers.numSamples, settings.realtime, settings.freeRunWhenStopped,
                                            std::exchange (block.stopRequested, false), settings.nowMs };
    const bool engineRunning = clockStep.beginBlock (playHead, context);

    // A stop that is still pending cancels every take once, after the clock step.
    if (transportState.stopPending.exchange (false))
        recorder.cancelAllTakes();

    if (! settings.realtime)
        waitForWorker (buffers.numSamples);

    // The worker's view is published after beginBlock(), so the tempo and samples per beat it gets
    // are this block's.
    view.stretchMode.store (worker.stretchMode.load());
    view.tempo.store (clock.tempo.load());
    view.samplesPerBeat.store (TempoRules::samplesPerBeat (preparedSampleRate, clock.tempo.load()));

    clockStep.clockDiagnostics (context, zarn::DiagnosticTrace::instance().isEnabled());

    // Free-running while stopped plays the block just as a playing host does.
    if (clock.hostPlaying || settings.freeRunWhenStopped)
        playingBlock (buffers, engineRunning, settings);
    else
        stoppedBlock (buffers, engineRunning);
}

void TapeEngine::waitForWorker (int numSamples) noexcept
{
    bool anyPresent = false;
    for (const auto& tape : tapes)
        anyPresent = anyPresent || tape.controls.present.load();
    // Nothing is waited for without a present tape or a running worker thread.
    if (! anyPresent || ! worker.isThreadRunning())
        return;

    // A worker that got nothing done in a whole wait is not waited for again until it does:
    // a bounce must not take two seconds a block.
    if (block.workerStalled)
    {
        // While no new pass has completed since the stall, offline blocks skip the wait entirely.
        if (worker.completedPasses() == block.passesWhenStalled)
            return;
        block.workerStalled = false;
    }

    const auto deadline = zarn::platform::nowMs() + offlineWaitMs;
    // Waits on the worker's event for its next step (never spins); says whether time is left.
    const auto awaitProgress = [this, deadline]
    {
        // Each wait is given only the time left before the shared deadline; false means the
        // deadline has passed.
        worker.waitForProgress (deadline - zarn::platform::nowMs());
        return zarn::platform::nowMs() < deadline;
    };
    const auto passesBefore = worker.completedPasses();
    bool timedOut = false;

    // Each present tape gets one service that starts after this block's input is in.
    for (int tape = 0; tape < numTapes && ! timedOut; ++tape)
    {
        if (! tapes[(std::size_t) tape].controls.present.load())
            continue;
        auto& store = worker.getStore (tape);
        // The target is one service beyond those already started. Example: with 7 started and 7
        // finished, the wait lasts until 8 have finished.
        const auto target = store.servicesStarted.load() + 1;
        while (store.servicesFinished.load() < target && ! timedOut)
            timedOut = ! awaitProgress();
    }

    // A stream that is being rendered holds at least this block before the block plays.
    const auto mode = static_cast<zarn::StretchMode> (worker.block.stretchMode.load());
    // Only the two streaming modes have a second phase; any other mode leaves strategy null and
    // skips it.
    auto* strategy = mode == zarn::StretchMode::timeStretch         ? &worker.timeStretchStrategy
                     : mode == zarn::StretchMode::cachedTimeStretch ? static_cast<zarn::TimeStretchStrategy*> (&worker.cachedStrategy)
                                                                    : nullptr;
    for (int tape = 0; strategy != nullptr && tape < numTapes && ! timedOut; ++tape)
    {
        if (! tapes[(std::size_t) tape].controls.present.load())
            continue;
        const auto& state = strategy->tapeState (tape);
        const auto& stream = state.stream;
        const auto waiting = [&]
        {
            // Example: a lead of 300, 800 frames queued and a 512-frame block give 300 ready, so
            // an active, busy, non-idle stream is waited for.
            const auto ready = std::min<std::int64_t> (state.lead.load(), stream.queued());
            return stream.isActive() && state.jobCount.load() >= 1 && stream.idle.load() == 0 && ready < numSamples;
        };
        auto& store = worker.getStore (tape);
        while (waiting() && ! timedOut)
        {
            // Each round waits for at least one more finished service and then checks again.
            const auto finished = store.servicesFinished.load();
            while (store.servicesFinished.load() <= finished && ! timedOut)
                timedOut = ! awaitProgress();
        }
    }

    // Only a timeout with no pass completed during the whole wait counts as a stall. A slow but
    // working worker is waited for again next block.
    if (timedOut && worker.completedPasses() == passesBefore)
    {
        block.workerStalled = true;
        block.passesWhenStalled = passesBefore;
    }
}

//==============================================================================
void TapeEngine::stoppedBlock (const BlockBuffers& buffers, bool engineRunning) noexcept
{
    // The end of the last playing block, so the recorder steps know where playing stopped.
    const TapeRecorder::Position lastBlockEnd { block.lastBlockEndSample, block.lastBlockEndBeat, block.lastSamplesPerBeat };
    steps.stoppedBlock (lastBlockEnd, block.hasPlayed);

    // While the output still fades out, the loops play on from where they were, without
    // recording; once it is closed, each tape stands ready on its newest rendition.
    const auto samplesPerBeat = clock.samplesPerBeat;
    // A beat of 0 or more means the output is still fading out this block, and the beat is where
    // this block's first frame renders.
    const auto fadeBeat = outputStage.takeFadeRenderBeat (clock.blockStartBeat, buffers.numSamples, samplesPerBeat);
    beginRender();
    if (fadeBeat >= 0.0)
    {
        // No input is recorded while stopped, so the render is given the newest written position
        // (the next position minus 1).
        const auto position = outputStage.getSampleCounter() - 1;
        for (int tape = 0; tape < numTapes; ++tape)
        {
            const auto& tapeControls = tapes[(std::size_t) tape].controls;
            const auto bus = tapeControls.bus.load();
            // An absent tape, or a bus outside 0 .. numBuses - 1, renders nothing during the fade.
            if (! tapeControls.present.load() || bus < 0 || bus >= OutputStage::numBuses)
                continue;
            const auto& target = buffers.outputs[(std::size_t) bus];
            for (int i = 0; i < buffers.numSamples; ++i)
            {
                // Rendered with silent input and reporting off, so the worker takes no input from
                // the fade.
                const auto out = render.renderFrame (tape, fadeBeat + i / samplesPerBeat, position, 0.0f, 0.0f, true);
                OutputStage::addToBus (target, i, out.left, out.right, 1.0f);
            }
            render.publishPlayPosition (tape);
        }
        // The tapes are mixed at full gain, then the whole output is faded and clamped. The mute
        // fade is not advanced in stopped blocks.
        outputStage.applyTransportFadeDown (buffers);
        OutputStage::clampOutputs (buffers, clock.samplePosition);
    }
    else
    {
        for (int tape = 0; tape < numTapes; ++tape)
            if (tapes[(std::size_t) tape].controls.present.load())
            {
                // Stopped, the head shows where the loop will resume: at its remembered phase.
                render.switchRendition (tape, clock.blockStartBeat, engineRunning ? -1.0 : retiming.anchoredPhase (tape));
                render.publishPlayPosition (tape);
            }
    }

    // All queued commands run at once, since no sample position advances in a stopped block.
    schedule.runEverything (samplesPerBeat, *this);
    // Only after some playing block does the next playing block resume; resumeAndBeatMap()
    // consumes this flag.
    block.resumePending = block.hasPlayed;
}

void TapeEngine::playingBlock (const BlockBuffers& buffers, bool engineRunning, const BlockSettings& settings) noexcept
{
    const int n = buffers.numSamples;
    const auto blockStartBeat = clock.blockStartBeat;
    const auto samplesPerBeat = clock.samplesPerBeat;
    // Frame i is traced at tracePosition - n + i, so this position is taken as the one just past
    // the block's last frame.
    const auto tracePosition = clock.samplePosition;

    // Must come before collectRouting(), which relies on the transport fade state it sets.
    const auto edgeBeat = outputStage.applyOutputFadesAtBlockStart (transportState.transportEdgeBeat, engineRunning);

    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto& record = tapes[(std::size_t) tape];
        auto& store = worker.getStore (tape);
        const auto& takeOverride = store.playback.takeOverride;
        // While a take override is on, its input gain replaces the tape's input volume. That gain
        // goes into the tape's gain timeline if the tape is not rendered.
        const OutputStage::TapeRoute route { record.controls.present.load(), record.controls.bus.load(),
                                             takeOverride.on ? takeOverride.input : record.controls.inputVolume.load(),
                                             &store.gainTimeline };
        routing[(std::size_t) tape] = outputStage.collectRouting (tape, route, buffers, engineRunning);
    }
    beginRender();
    for (int tape = 0; tape < numTapes; ++tape)
        if (routing[(std::size_t) tape] == OutputStage::Routing::outputShut)
            render.switchRendition (tape, blockStartBeat, retiming.anchoredPhase (tape));
    outputStage.checkBusChannelCounts (buffers, settings.hostChannels, tracePosition);

    // A backward jump of the clock would strand commands on lines it never reaches again.
    if (block.hasPlayed && blockStartBeat < block.lastBlockEndBeat - beatTolerance)
        schedule.followBackwardJump (blockStartBeat, clock.barOrigin, clock.beatsPerBar);

    // Read before recording advances the counter, so it is the position of this block's first
    // input frame.
    const auto blockStartSample = outputStage.getSampleCounter();
    clockStep.resumeAndBeatMap (std::exchange (block.resumePending, false), block.lastBlockEndBeat, blockStartSample);

    const int busyTapes = steps.playingBlock ({ blockStartSample, blockStartBeat, samplesPerBeat }, n);

    // Kept for the next block's backward-jump check, for resuming, and for the stopped block's
    // lastBlockEnd.
    block.lastBlockEndBeat = clock.nextBlockBeat;
    block.lastBlockEndSample = blockStartSample + n;
    block.lastSamplesPerBeat = samplesPerBeat;
    block.hasPlayed = true;

    // Drained before the sample-by-sample decision, so fallsDueBy() sees commands queued this
    // block.
    schedule.drainIntoSchedule (blockStartBeat, clock.barOrigin, clock.beatsPerBar);

    // Commands due inside the block, armed or closing tapes and takes waiting for their layer
    // need every sample; otherwise the block runs in one piece.
    if (needsSampleBySample (busyTapes, n))
    {
        for (int i = 0; i < n; ++i)
        {
            const auto beat = blockStartBeat + i / samplesPerBeat;
            // Scrubs and records frame i first, so the commands, the threshold check and the
            // render below all see this frame's position.
            const auto input = outputStage.scrubAndRecord (inputHistory, i, beat, tracePosition - n + i);
            const TapeRecorder::Position now { input.position, beat, samplesPerBeat };
            recorder.setBlockPosition (input.position);
            // Due commands run before the tape check and render of the same frame, so what they
            // start or stop takes effect on that frame.
            schedule.runDue (beat, input.position, samplesPerBeat, *this);
            // The threshold check takes the louder channel's magnitude.
            steps.checkSample (now, std::max (std::abs (input.left), std::abs (input.right)));
            renderSample (i, beat, input, edgeBeat);
        }
    }
    else
    {
        // The whole block is recorded first; renderWholeBlock() then reads the cleaned input
        // through the output stage's channel arrays.
        outputStage.scrubAndRecordBlock (inputHistory, n, blockStartBeat, samplesPerBeat, tracePosition - n);
        renderWholeBlock (n, blockStartBeat, blockStartSample, edgeBeat);
    }
    for (int tape = 0; tape < numTapes; ++tape)
        if (routing[(std::size_t) tape] == OutputStage::Routing::rendered)
            render.publishPlayPosition (tape);

    // The remaining steps follow the output stage's required order: publish, fades, clamp, then
    // the mute fade last.
    outputStage.publishRecordingPosition (n, tracePosition);
    outputStage.applyOutputFadesAtBlockEnd (buffers, engineRunning, edgeBeat, blockStartBeat, samplesPerBeat,
                                            transportState.transportEdgeBeat);
    OutputStage::clampOutputs (buffers, tracePosition);
    outputStage.applyMuteFade (buffers);
}

void TapeEngine::beginRender() noexcept
{
    // Both playing and stopped blocks call this before any render or rendition switch, so the
    // render works at this block's clock and stretch mode.
    render.beginBlock ({ clock.samplesPerBeat, clock.tempo.load(), clock.beatsPerBar,
                         static_cast<zarn::StretchMode> (worker.block.stretchMode.load()), clock.samplePosition });
}

void TapeEngine::renderSample (int frame, double beat, const OutputStage::CleanFrame& input, double edgeBeat) noexcept
{
    // Until the edge beat the output is still shut: the worker must not take that input.
    const bool noReport = edgeBeat >= 0.0 && beat < edgeBeat;
    for (int tape = 0; tape < numTapes; ++tape)
    {
        if (routing[(std::size_t) tape] != OutputStage::Routing::rendered)
            continue;
        const auto out = render.renderFrame (tape, beat, input.position, input.left, input.right, noReport);
        outputStage.mixTapeSample (tape, frame, out.left, out.right);
    }
}

void TapeEngine::renderWholeBlock (int numSamples, double blockStartBeat, std::int64_t blockStartSample, double edgeBeat) noexcept
{
    // One tape at a time through the whole block, a span of frames per call: the common case,
    // and the cheap one.
    constexpr int spanLength = 256;
    // Stack buffers, so the audio thread does not allocate. Example: 600 frames render as spans of
    // 256, 256 and 88.
    float left[spanLength];
    float right[spanLength];
    // The clean input pointers cover maxBlockLength() frames, and process() never passes a longer
    // piece.
    TapeRender::FrameSpan span { blockStartBeat, clock.samplesPerBeat, blockStartSample, outputStage.cleanInputChannel (0),
                                 outputStage.cleanInputChannel (1), edgeBeat };
    for (int tape = 0; tape < numTapes; ++tape)
    {
        if (routing[(std::size_t) tape] != OutputStage::Routing::rendered)
            continue;
        for (span.first = 0; span.first < numSamples; span.first += spanLength)
        {
            span.count = std::min (spanLength, numSamples - span.first);
            render.renderFrames (tape, span, left, right);
            outputStage.mixTapeFrames (tape, span.first, left, right, span.count);
        }
    }
}

bool TapeEngine::needsSampleBySample (int busyTapes, int numSamples) const noexcept
{
    if (busyTapes > 0)
        return true;

    // Example: block start beat 8.0, 512 frames at 24000 samples a beat gives a last beat of 8 +
    // 511 / 24000 ≈ 8.0213.
    const auto lastBeat = clock.blockStartBeat + (numSamples - 1) / clock.samplesPerBeat;
    if (schedule.fallsDueBy (lastBeat))
        return true;

    for (int tape = 0; tape < numTapes; ++tape)
    {
        if (routing[(std::size_t) tape] != OutputStage::Routing::rendered)
            continue;
        // A rendered tape with a pending new take or provisional playback forces per-sample work.
        const auto& playback = worker.getStore (tape).playback;
        if (playback.newTake.pending || playback.provisional.set)
            return true;
    }
    return false;
}

//==============================================================================
void TapeEngine::executeQueuedCommand (const QueuedCommand& command, std::int64_t sampleNow, double dueBeat,
                                       double samplesPerBeat, bool deferToRequestWord) noexcept
{
    // Every command starts as done with no value and no cleared tapes. Only the branches below
    // change that.
    CommandAck ack { command, AckResult::done, 0.0f, 0 };
    const TapeRecorder::Position now { sampleNow, dueBeat, samplesPerBeat };
    const bool tapeInRange = command.tape >= 0 && command.tape < numTapes;

    switch (command.kind)
    {
        case QueuedCommand::Kind::tapeCommand:
        {
            if (! tapeInRange)
            {
                ack.result = AckResult::refused;
                break;
            }

            auto& record = tapes[(std::size_t) command.tape];
            switch (static_cast<TapeCommand> (command.type))
            {
                case TapeCommand::clear:
                    // Deferred when the command goes through the request word, otherwise the clear
                    // happens at this sample.
                    recorder.clearTape (command.tape, now, deferToRequestWord ? TapeRecorder::ClearTiming::deferred : TapeRecorder::ClearTiming::now);
                    break;

                case TapeCommand::reverse:
                {
                    // Toggles reverse. The ack carries the new state, 1 for reversed and 0 for
                    // forward.
                    const bool reversed = ! record.controls.reverse.load();
                    record.controls.reverse.store (reversed);
                    ack.value = reversed ? 1.0f : 0.0f;
                    break;
                }

                case TapeCommand::resetPhase:
                    record.controls.phaseOffset.store (0.5f);
                    ack.value = 0.5f;
                    break;

                case TapeCommand::startRecord:
                case TapeCommand::stopRecord:
                case TapeCommand::capture:
                {
                    if (deferToRequestWord)
                    {
                        // The request word is stored for later handling, and the ack stays done
                        // whatever then happens to it.
                        record.request.store (command.request);
                    }
                    else
                    {
                        // Applied at this sample, skipping the threshold; a refusal is acked as
                        // refused.
                        const bool applied = recorder.applyRequest (command.tape, command.request, now, TapeRecorder::Threshold::skip);
                        ack.result = applied ? AckResult::done : AckResult::refused;
                        const auto state = recorder.entry (command.tape).state;
                        // A tape left armed or closing is noted as waiting with the recorder.
                        if (state == TapeState::armed || state == TapeState::closing)
                            recorder.noteWaitingTape();
                    }
                    // A start of recording that went through resets the tape's input volume to 1.
                    if (ack.result == AckResult::done && static_cast<TapeCommand> (command.type) == TapeCommand::startRecord)
                        record.controls.inputVolume.store (1.0f);
                    break;
                }

                default:
                    break; // the other tape commands run on the message thread
            }
            break;
        }

        case QueuedCommand::Kind::tapeParameter:
        {
            if (! tapeInRange)
            {
                ack.result = AckResult::refused;
                break;
            }

            auto& record = tapes[(std::size_t) command.tape];
            auto& tapeControls = record.controls;
            const auto value = command.value;
            switch (static_cast<TapeParameterKind> (command.parameter))
            {
                case TapeParameterKind::inputVolume:
                    tapeControls.inputVolume.store (value);
                    break;
                case TapeParameterKind::outputVolume:
                    tapeControls.outputVolume.store (value);
                    break;
                case TapeParameterKind::feedback:
                    tapeControls.feedback.store (value);
                    break;
                case TapeParameterKind::reverse:
                    tapeControls.reverse.store (value >= 0.5f);
                    break;
                case TapeParameterKind::phaseOffset:
                    tapeControls.phaseOffset.store (value);
                    break;
                case TapeParameterKind::mute:
                    tapeControls.mute.store (value >= 0.5f);
                    break;
                case TapeParameterKind::lengthBeats:
                    // The length and the event sequence change only when the new length differs by
                    // at least lengthChangeThreshold.
                    if (std::abs (tapeControls.lengthBeats.load() - value) >= lengthChangeThreshold)
                    {
                        tapeControls.lengthBeats.store (value);
                        // fetch_add returns the old sequence, so both end on the new one: 41
                        // becomes 42, and the last length event is 42.
                        record.lastLengthEventSeq.store (record.eventSeq.fetch_add (1) + 1);
                    }
                    break;
                default:
                    break;
            }
            // The ack echoes the value, even for a parameter kind that stores nothing.
            ack.value = value;
            break;
        }

        case QueuedCommand::Kind::globalPhaseOffset:
            controls.globalPhaseOffset.store (command.value);
            ack.value = command.value;
            break;

        case QueuedCommand::Kind::clearAll:
            // Scheduled commands are cancelled before any clear. Each cleared tape sets its bit in
            // the ack: tapes 0 and 3 give 0b1001.
            schedule.cancelAllScheduled();
            for (int tape = 0; tape < numTapes; ++tape)
            {
                if (! tapes[(std::size_t) tape].controls.present.load())
                    continue;
                recorder.clearTape (tape, now, deferToRequestWord ? TapeRecorder::ClearTiming::deferred : TapeRecorder::ClearTiming::now);
                ack.tapesCleared |= 1 << tape;
            }
            break;

        case QueuedCommand::Kind::stopTransport:
            // Picked up by the next processPiece() as the clock step's stop request.
            block.stopRequested = true;
            break;

        case QueuedCommand::Kind::cancelScheduled:
        default:
            break;
    }

    // Each command is acknowledged once, refused ones included.
    schedule.acknowledge (ack);
}
