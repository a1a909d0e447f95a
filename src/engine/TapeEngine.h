#pragma once

#include "clock/BlockClock.h"
#include "clock/ClockStep.h"
#include "clock/InputHistory.h"
#include "clock/LoopRetiming.h"
#include "clock/Transport.h"
#include "core/TapeRecords.h"
#include "engine/BlockBuffers.h"
#include "engine/CommandSchedule.h"
#include "engine/OutputStage.h"
#include "engine/TapeRecorder.h"
#include "engine/TapeRender.h"
#include "engine/TapeSteps.h"
#include "engine/TapeTimingSeam.h"
#include "params/GlobalControls.h"
#include "worker/TimeStretchWorker.h"

#include <array>
#include <cstdint>

/** The audio callback's work on the tapes, step by step: the input copy, the clock, the tape
    requests and the recorder, the commands scheduled on their lines, the recording buffer, the
    routing of each tape to its bus, and the shaping of the whole output.

    prepare() runs on the message thread while no audio runs; process() runs on the host's audio
    thread and never allocates, locks or blocks (but for the offline wait, which only runs while
    the host renders offline). */
class TapeEngine final : private CommandExecutor
{
public:
    static constexpr double defaultRecordingBufferSeconds = 384.0;

    TapeEngine (TapeArray& tapes, BlockClock& clock, MeterSnapshot& meter, Transport& transport,
                TimeStretchWorker& worker, GlobalControls& controls);

    /** Message thread, audio stopped, worker stopped. A first prepare, or one after a project
        load (fullReset), resets everything and allocates the input history; another sample rate
        keeps the loops but starts a new history; the same rate only takes the block size.
        presentMask says which tape slots exist. Returns false when the history's memory could not
        be had (the engine then keeps none and outputs silence). A project load resets with
        hostPlaysOn: a host that keeps playing through the load does not start the transport
        that the load stopped. */
    [[nodiscard]] bool prepare (double sampleRate, int maximumBlockSize, bool fullReset, std::uint32_t presentMask,
                                bool hostPlaysOn = false);

    /** What the processor knows of the block that the engine does not. */
    struct BlockSettings
    {
        bool realtime = true; // false while the host renders offline
        bool freeRunWhenStopped = false;
        double nowMs = 0.0;
        int hostChannels = 0; // the host buffer's channel count, for the bus trace
    };

    /** Audio thread. One host block, cut into pieces the input copy can hold. */
    void process (const BlockBuffers& buffers, const PlayHeadInfo& playHead, const BlockSettings& settings) noexcept;

    /** The recording buffer's length in seconds: 192 to 1536. */
    static constexpr int shortestRecordingBufferSeconds = 192;
    static constexpr int longestRecordingBufferSeconds = 1536;

    /** Message thread. The recording buffer's length; the next prepare allocates it. */
    [[nodiscard]] int getRecordingBufferSeconds() const noexcept { return recordingBufferSeconds.load(); }
    void setRecordingBufferLength (int seconds) noexcept { recordingBufferSeconds.store (seconds); }

    /** Message thread, audio stopped: whether the tapes are all empty or loops with no start,
        stop or capture waiting, no event for the worker unread and no take waiting for its
        layer, so a new recording buffer loses nothing. */
    [[nodiscard]] bool canReplaceRecordingBuffer() const noexcept;

    /** Message thread, audio and worker stopped: the fresh history becomes the recording buffer
        (it gets the old arrays, to release after), the beat map and the recording position
        start again and every take in progress ends. */
    void replaceRecordingBuffer (InputHistory& fresh, int seconds) noexcept;

    [[nodiscard]] double getSampleRate() const noexcept { return preparedSampleRate; }
    [[nodiscard]] int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

    /** Duration of one prepared block in ms, 0 before the first prepare. */
    [[nodiscard]] double blockDurationMs() const noexcept;

    /** The queue the command layer writes and the acknowledgements the timer reads. */
    [[nodiscard]] CommandSchedule& getSchedule() noexcept { return schedule; }

    [[nodiscard]] const TapeRecorder& getRecorder() const noexcept { return recorder; }
    [[nodiscard]] OutputStage& getOutputStage() noexcept { return outputStage; }
    [[nodiscard]] const InputHistory& getInputHistory() const noexcept { return inputHistory; }
    [[nodiscard]] LoopRetiming& getRetiming() noexcept { return retiming; }
    [[nodiscard]] const TapeRender& getRender() const noexcept { return render; }

private:
    void processPiece (const BlockBuffers& buffers, const PlayHeadInfo& playHead, const BlockSettings& settings) noexcept;
    void stoppedBlock (const BlockBuffers& buffers, bool engineRunning) noexcept;
    void playingBlock (const BlockBuffers& buffers, bool engineRunning, const BlockSettings& settings) noexcept;
    void beginRender() noexcept;
    void renderSample (int frame, double beat, const OutputStage::CleanFrame& input, double edgeBeat) noexcept;
    void renderWholeBlock (int numSamples, double blockStartBeat, std::int64_t blockStartSample, double edgeBeat) noexcept;
    void waitForWorker (int numSamples) noexcept;
    [[nodiscard]] bool needsSampleBySample (int busyTapes, int numSamples) const noexcept;
    void executeQueuedCommand (const QueuedCommand& command, std::int64_t sampleNow, double dueBeat, double samplesPerBeat,
                               bool deferToRequestWord) noexcept override;
    [[nodiscard]] std::array<zarn::TapeStore*, numTapes> storesOf (TimeStretchWorker& owner) noexcept;

    /** Block-to-block state of the callback, back to its defaults on a full prepare. */
    struct BlockState
    {
        bool stopRequested = false; // a queued stop ran; the next block stops the transport
        bool hasPlayed = false;     // a playing block has run since the last prepare
        bool resumePending = false; // a stopped block ran after playing; the next playing block resumes
        double lastBlockEndBeat = 0.0;
        std::int64_t lastBlockEndSample = 0;
        double lastSamplesPerBeat = 0.0;
        bool workerStalled = false; // the worker completed no pass in a whole offline wait
        std::uint64_t passesWhenStalled = 0;
    };

    TapeArray& tapes;
    BlockClock& clock;
    const MeterSnapshot& meterSnapshot;
    TransportState& transportState;
    TimeStretchWorker& worker;
    GlobalControls& controls;

    std::atomic<int> recordingBufferSeconds { (int) defaultRecordingBufferSeconds };
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    BlockState block;
    InputHistory inputHistory;
    LoopRetiming retiming;
    ClockStep clockStep;
    OutputStage outputStage;
    CommandSchedule schedule;
    TapeRecorder recorder;
    TapeSteps steps;
    TapeRender render;
    TapeTimingSeam timingSeam;
    std::array<OutputStage::Routing, numTapes> routing {};
};
