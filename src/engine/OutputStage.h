#pragma once

#include "core/TapeRecords.h"
#include "engine/BlockBuffers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class InputHistory;

namespace zarn
{
class GainTimeline;
}

/** Everything the audio callback does with audio that is not a tape's own processing: the
    cleaned copy of the input, the recording buffer that Capture and the recorder read, the
    routing of each tape to its output bus (with a 20 ms crossfade when the bus changes), and
    the shaping of the whole output: the 20 ms transport fade, the 2 ms fade-in at a transport
    start beat, the clamp to plus or minus 4 and the 10 ms mute fade.

    Threads: prepare() on the message thread while no audio runs; the mute fade's start and
    query functions on the message thread at any time; everything else on the audio thread,
    wait-free and without allocating.

    A playing block calls, in this order:

        auto e = stage.applyOutputFadesAtBlockStart (transport.transportEdgeBeat, running);
        stage.collectRouting (tape, route, block, running);             // each tape, index order
        stage.checkBusChannelCounts (block, hostChannels, samplePosition);
        for each frame i:
            auto in = stage.scrubAndRecord (history, i, beat (i), samplePosition - n + i);
            ... render each rendered tape with in.left, in.right, in.position ...
            stage.mixTapeSample (tape, i, outLeft, outRight);          // each rendered tape
        stage.publishRecordingPosition (n, samplePosition);
        stage.applyOutputFadesAtBlockEnd (block, running, e, blockStartBeat, samplesPerBeat,
                                          transport.transportEdgeBeat);
        OutputStage::clampOutputs (block, samplePosition);
        stage.applyMuteFade (block);

    with copyInput() and clearOutputs() before it, at the top of every block (the main output
    shares its channels with the input, so the input is copied first). A stopped block calls
    takeFadeRenderBeat(), renders into the buses with addToBus() when it returns a beat, then
    applyTransportFadeDown() and clampOutputs().

    Blocks longer than maxBlockLength(): the copy of the input covers only that many frames, and
    the input is gone once the outputs are cleared, so the callback must run the whole sequence
    on pieces of at most maxBlockLength() frames (pieceOf() cuts them). A frame past the copy is
    never read; scrubAndRecord() records it as silence. */
class OutputStage final
{
public:
    static constexpr int numBuses = BlockBuffers::maxOutputBuses; // Main and eight auxiliary buses
    static constexpr int minimumInputCopyLength = 16384;          // frames, whatever the host's block size
    static constexpr float outputLimit = 4.0f;                    // outputs are clamped to plus or minus this

    /** The mute fade that the recording-buffer swap puts around its work. */
    enum class MuteFade : std::int32_t
    {
        pass = 0,
        fadingOut = 1,
        silent = 2,
        fadingIn = 3
    };

    /** Whether the host handed real input or marked its buffer as silent. */
    enum class HostInput
    {
        audio,
        markedSilent
    };

    /** What collectRouting() decided for a tape this block. */
    enum class Routing
    {
        rendered, // render the tape and mix it with mixTapeSample()
        notRendered,
        outputShut // present, but the output is shut: the caller switches it to its newest rendition
    };

    /** One frame of input after scrubbing, and its absolute position in the recording buffer. */
    struct CleanFrame
    {
        float left = 0.0f;
        float right = 0.0f;
        std::int64_t position = 0;
    };

    /** What routing needs to know of a tape, read by the caller from its records. */
    struct TapeRoute
    {
        bool present = false;
        std::int32_t bus = 0;                       // 0 Main, 1..8 auxiliary, 9 or more not routed
        float inputGain = 1.0f;                     // the tape's input volume, or the take override's while on
        zarn::GainTimeline* gainTimeline = nullptr; // where a tape that is not rendered keeps its gain; null: nowhere
    };

    /** A tape's bus change crossfade; bus is -1 when the tape was not rendered last block. */
    struct BusCrossfade
    {
        std::int32_t bus = -1;
        std::int32_t previousBus = -1;
        std::int32_t remaining = 0; // samples left, counting down from the transport fade length
    };

    OutputStage() = default;

    //==============================================================================================
    /** Message thread, no audio running. Sizes the input copy to the larger of
        minimumInputCopyLength and maximumBlockSize (keeping its memory when that is enough) and
        takes the fade lengths from the sample rate. Fades under way stay where they are, clipped
        to the new lengths. Allocates. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Message thread, no audio running: the recording buffer was replaced, so the next input
        sample goes to position 0. */
    void resetRecordingPosition() noexcept;

    /** The longest block the stage handles in one piece (0 before prepare). Any thread. */
    [[nodiscard]] int maxBlockLength() const noexcept { return inputCopyLength; }

    /** Frames start to start + length - 1 of a block, as a block of its own. */
    [[nodiscard]] static BlockBuffers pieceOf (const BlockBuffers& block, int start, int length) noexcept;

    //==============================================================================================
    // The audio callback's steps, in its order. Audio thread only; wait-free, never allocate.

    /** Copies up to maxBlockLength() frames of the input (a mono input to both channels; zeros
        when there is no input or the host marked it silent). */
    void copyInput (const BlockBuffers& block, HostInput input = HostInput::audio) noexcept;

    /** Silences every channel of the nine output buses. */
    static void clearOutputs (const BlockBuffers& block) noexcept;

    /** Start of a playing block: forgets the stopped block's fade render, takes a new transport
        start beat for the fade-in when the output is closed (else discards it from
        transportEdgeBeat), and opens a closed output at once while the engine runs. Returns the
        block's edge beat (-1 none), which applyOutputFadesAtBlockEnd() and the render need. */
    [[nodiscard]] double applyOutputFadesAtBlockStart (double& transportEdgeBeat, bool engineRunning) noexcept;

    /** Once per tape (index 0..3, index order) at the start of a playing block, after
        applyOutputFadesAtBlockStart(): decides whether the tape is rendered, tracks its bus
        change for the crossfade and collects the channels it mixes into. A tape that is not
        rendered loses its crossfade and, when the route names a timeline, has its input gain
        recorded there at the recording position. An index out of range is never rendered. */
    [[nodiscard]] Routing collectRouting (int tape, const TapeRoute& route, const BlockBuffers& block, bool engineRunning) noexcept;

    /** Writes a trace record for each output bus whose channel count changed since the last
        playing block. hostChannelCount is the host buffer's channel count, for the record. */
    void checkBusChannelCounts (const BlockBuffers& block, int hostChannelCount, std::int64_t tracePosition) noexcept;

    /** Frame `frame` of a playing block: replaces non-finite input by 0 (counted once per frame),
        writes the frame to the recording buffer at the next position and, while tracing, checks
        the left channel for a click. beat and tracePosition are the frame's, for the click
        record. */
    [[nodiscard]] CleanFrame scrubAndRecord (InputHistory& history, int frame, double beat, std::int64_t tracePosition) noexcept;

    /** scrubAndRecord() for every frame of a block of numSamples frames, frame i with the beat
        blockStartBeat + i / samplesPerBeat and the trace position firstTracePosition + i, for a
        block whose frames need nothing else done between them. */
    void scrubAndRecordBlock (InputHistory& history, int numSamples, double blockStartBeat, double samplesPerBeat,
                              std::int64_t firstTracePosition) noexcept;

    /** The cleaned input of frame `frame` of the block, after scrubAndRecord() passed it (0 for
        a frame outside the copy); position is left 0. */
    [[nodiscard]] CleanFrame cleanInput (int frame) const noexcept;

    /** The cleaned input of the block's frames 0 .. maxBlockLength() - 1, channel 0 left and 1
        right: cleanInput() for a run of frames. */
    [[nodiscard]] const float* cleanInputChannel (int channel) const noexcept { return inputCopy[channel != 0 ? 1 : 0].data(); }

    /** Adds a rendered tape's output frame to its bus, and to the bus it leaves while the
        crossfade runs. Does nothing for a tape that collectRouting() did not render this block,
        or for a frame outside that block. */
    void mixTapeSample (int tape, int frame, float left, float right) noexcept;

    /** mixTapeSample() for frames first .. first + count - 1, frame first + k taking left[k] and
        right[k]. */
    void mixTapeFrames (int tape, int first, const float* left, const float* right, int count) noexcept;

    /** After a playing block's frames: publishes the newest recorded position and reports the
        block's replaced input samples, if any. */
    void publishRecordingPosition (int numSamples, std::int64_t tracePosition) noexcept;

    /** End of a playing block: the transport fade up (engine running) or down (stopped), then the
        fade-in at the edge beat: silence before it, 2 ms of smoothstep from it. A finished
        fade-in clears transportEdgeBeat. Every output channel is scaled once per frame. */
    void applyOutputFadesAtBlockEnd (const BlockBuffers& block, bool engineRunning, double edgeBeat,
                                     double blockStartBeat, double samplesPerBeat, double& transportEdgeBeat) noexcept;

    /** Clamps each output channel to plus or minus outputLimit when it goes beyond, and writes
        one trace record per bus that did (with the bus's peak). Searches and clamps four
        samples at a time. */
    static void clampOutputs (const BlockBuffers& block, std::int64_t tracePosition) noexcept;

    /** Last step of a playing block: advances the mute fade (stopped blocks do not). */
    void applyMuteFade (const BlockBuffers& block) noexcept;

    //==============================================================================================
    // The stopped block's fade-out. Audio thread only; wait-free, never allocate.

    /** While the output is still fading out, the beat at which this block's first frame renders
        (predictedBlockStartBeat the first time, then where the last stopped block ended), and the
        fade render moves on by the block; once the output is closed, -1 (render nothing). */
    [[nodiscard]] double takeFadeRenderBeat (double predictedBlockStartBeat, int numSamples, double samplesPerBeat) noexcept;

    /** Fades the whole output down, frame by frame, along the transport fade. */
    void applyTransportFadeDown (const BlockBuffers& block) noexcept;

    /** Adds a frame to a bus: a stereo bus takes left and right at gain, a mono bus their sum at
        half gain each, a bus without channels nothing. frame must lie inside the bus's block. */
    static void addToBus (const BlockBuffers::Bus& bus, int frame, float left, float right, float gain) noexcept;

    //==============================================================================================
    // The mute fade, message thread side.

    /** Starts fading the output out over 10 ms. Poll isSilent() for the end. */
    void startMuteFadeOut() noexcept;

    /** True once a fade-out has reached silence. */
    [[nodiscard]] bool isSilent() const noexcept { return muteFadeState.load (std::memory_order_acquire) == MuteFade::silent; }

    /** Fades the output back in over 10 ms, from silence. */
    void startMuteFadeIn() noexcept;

    //==============================================================================================
    // For other threads and tests.

    /** The newest position in the recording buffer, -1 before the first. Any thread. */
    [[nodiscard]] std::int64_t getLastWrittenSample() const noexcept { return lastWrittenSample.load (std::memory_order_acquire); }

    /** The same position for a reader that keeps a pointer to it (the worker's sync). */
    [[nodiscard]] const std::atomic<std::int64_t>& lastWrittenSampleAtomic() const noexcept { return lastWrittenSample; }

    /** Position of the next input sample. Audio thread. */
    [[nodiscard]] std::int64_t getSampleCounter() const noexcept { return static_cast<std::int64_t> (sampleCounter); }

    [[nodiscard]] MuteFade getMuteFadeState() const noexcept { return muteFadeState.load (std::memory_order_acquire); }
    [[nodiscard]] BusCrossfade getBusCrossfade (int tape) const noexcept;
    [[nodiscard]] int getTransportFade() const noexcept { return transportFade; }
    [[nodiscard]] int getTransportFadeLength() const noexcept { return transportFadeLength; }
    [[nodiscard]] int getRelocationFadeLength() const noexcept { return relocationFadeLength; }
    [[nodiscard]] int getMuteFadeLength() const noexcept { return muteFadeLength; }

private:
    /** Where one rendered tape mixes this block. */
    struct TapeMix
    {
        bool rendered = false;
        BlockBuffers::Bus target {};
        BlockBuffers::Bus previous {}; // the bus being left while the crossfade runs
    };

    [[nodiscard]] static bool isTapeIndex (int tape) noexcept { return tape >= 0 && tape < numTapes; }
    void applyTransportFadeUp (const BlockBuffers& block) noexcept;
    void applyEdgeFadeIn (const BlockBuffers& block, double edgeBeat, double blockStartBeat, double samplesPerBeat,
                          double& transportEdgeBeat) noexcept;

    // Sizes, from prepare.
    std::array<std::vector<float>, 2> inputCopy; // cleaned input of the block, left and right
    int inputCopyLength = 0;
    int transportFadeLength = 1;  // 20 ms
    int relocationFadeLength = 1; // 2 ms
    int muteFadeLength = 1;       // 10 ms
    int clickSpacing = 1;         // 10 ms between reported clicks

    // Audio thread only.
    std::uint64_t sampleCounter = 0; // absolute position of the next input sample
    std::uint32_t scrubCount = 0;    // frames of this block with non-finite input
    std::array<BusCrossfade, numTapes> busCrossfade {};
    std::array<TapeMix, numTapes> tapeMix {};
    int blockLength = 0;          // frames of the block routing was collected for
    int transportFade = 0;        // 0 closed .. transportFadeLength open
    double relocationBeat = -1.0; // edge beat whose fade-in is under way, -1 none
    int relocationFade = 0;       // 0 .. relocationFadeLength
    double fadeRenderBeat = -1.0; // where a stopped block's fade-out renders, -1 none
    std::array<int, numBuses> busChannels {};
    float previousLeft = 0.0f; // the click check's last two left samples
    float leftBeforePrevious = 0.0f;
    bool clickReported = false;
    std::int64_t lastClickPosition = 0;

    // Hand-overs.
    std::atomic<std::int64_t> lastWrittenSample { -1 };     // audio thread writes, worker and message thread read
    std::atomic<MuteFade> muteFadeState { MuteFade::pass }; // message thread starts a fade, audio thread ends it
    std::atomic<int> muteFadeCounter { 0 };                 // message thread sets at a fade's start, audio thread runs it

    static_assert (std::atomic<MuteFade>::is_always_lock_free, "the mute fade state crosses threads");
};
