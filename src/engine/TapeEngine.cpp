#include "engine/TapeEngine.h"

#include "core/DiagnosticTrace.h"

#include <algorithm>
#include <utility>

TapeEngine::TapeEngine (TapeArray& tapeRecords, BlockClock& blockClock, MeterSnapshot& meter, Transport& clockTransport)
    : clock (blockClock),
      retiming (tapeRecords, inputHistory.beatMap, clockTransport.state),
      clockStep (blockClock, meter, clockTransport.state, clockTransport.link, inputHistory, retiming, tapeRecords)
{
}

bool TapeEngine::prepare (double sampleRate, int maximumBlockSize)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumBlockSize;

    clock.reset (sampleRate);
    clockStep.reset();
    audio = {};

    // One second more than the recording buffer holds, so a capture of its whole length
    // still finds the block being written.
    const bool allocated = inputHistory.allocate (recordingBufferSeconds + 1.0, sampleRate);
    inputHistory.beatMap.reset();
    return allocated;
}

double TapeEngine::blockDurationMs() const noexcept
{
    return preparedSampleRate > 0.0 ? 1000.0 * preparedBlockSize / preparedSampleRate : 0.0;
}

void TapeEngine::process (const BlockBuffers& buffers, const PlayHeadInfo& playHead, const BlockSettings& settings) noexcept
{
    const ClockStep::BlockContext context { buffers.numSamples, settings.realtime, settings.freeRunWhenStopped, false,
                                            settings.nowMs };
    const bool engineRunning = clockStep.beginBlock (playHead, context);
    clockStep.clockDiagnostics (context, zarn::DiagnosticTrace::instance().isEnabled());

    if (engineRunning)
    {
        clockStep.resumeAndBeatMap (std::exchange (audio.resumePending, false), audio.lastBlockEndBeat, audio.sampleCounter);
        writeInputHistory (buffers);
        audio.sampleCounter += buffers.numSamples;
        audio.lastBlockEndBeat = clock.nextBlockBeat;
    }
    else
    {
        audio.resumePending = true;
    }

    clearOutputs (buffers);
}

void TapeEngine::writeInputHistory (const BlockBuffers& buffers) noexcept
{
    if (inputHistory.length() <= 0 || buffers.inputLeft == nullptr)
        return;

    const float* left = buffers.inputLeft;
    const float* right = buffers.inputRight != nullptr ? buffers.inputRight : buffers.inputLeft;
    for (int i = 0; i < buffers.numSamples; ++i)
    {
        const auto index = inputHistory.indexOf (audio.sampleCounter + i);
        inputHistory.left()[index] = left[i];
        inputHistory.right()[index] = right[i];
    }
}

void TapeEngine::clearOutputs (const BlockBuffers& buffers) noexcept
{
    for (const auto& bus : buffers.outputs)
        for (auto* channel : { bus.left, bus.right })
            if (channel != nullptr)
                std::fill_n (channel, buffers.numSamples, 0.0f);
}
