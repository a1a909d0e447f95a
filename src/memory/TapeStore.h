#pragma once

#include "core/SpscRing.h"
#include "memory/GainTimeline.h"
#include "memory/LayerAudio.h"
#include "memory/LayerHistory.h"
#include "memory/SteadySpan.h"
#include "memory/TapePlayback.h"
#include "stretch/LiveStretcher.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zarn
{
/** The input moving linearly between two frames, in a layer's fractional loop positions: the
    write head adds it to every sample it crosses, at the exact sub-sample place. */
struct InputSegment
{
    double from = 0.0;              // loop position of the earlier frame
    double to = 0.0;                // loop position of this frame
    std::array<float, 2> inFrom {}; // input at from
    std::array<float, 2> inTo {};   // input at to
};

/** One complete copy of a loop's audio at one tempo, keyed by its samples per beat. Owned by
    its TapeStore and touched only by the worker's job that holds the tape. */
struct Layer final
{
    std::int64_t id = 0;
    double samplesPerBeat = 0.0;            // ratio key
    std::int64_t length = 1;                // loop length in samples
    std::shared_ptr<LayerAudio> audio;      // the loop
    std::int32_t audioGeneration = 0;       // incremented each time audio is replaced
    LayerHistory history;                   // every sample the write head passed, after feedback
    std::int64_t writeIndex = -1;           // sample the write head stands on, -1 = not placed
    std::array<float, 2> lastInput {};      // input of the last frame written
    double lastPosition = -1.0;             // fractional loop position of the last frame, -1 = none
    double fraction = 0.0;                  // sub-sample offset of the last head placement
    double driftOffset = 0.0;               // phase correction in samples
    double step = 0.0;                      // head advance per frame at the last frame
    std::uint8_t tracking = 0;              // step and driftOffset are valid
    double lastWriteTime = 0.0;             // beat time of the last frame written
    std::int64_t lastIndex = -1;            // sample last passed by the head
    std::shared_ptr<LayerAudio> fadeSource; // audio the head crossfades from after a jump or swap
    std::uint64_t fadeSourceVersion = 0;    // version with which fadeSource is retired
    std::int64_t fadeSourceLength = 0;
    std::int64_t pendingIndex = -1;           // where the head continues when placed again, -1 = none
    double fadePosition = -1.0;               // read position in fadeSource
    double fadeStep = 1.0;                    // +1 or -1 per frame
    std::int32_t fadeRemaining = 0;           // samples of crossfade left
    std::int32_t silenceCheckCountdown = 200; // service passes until the next silence check
    std::uint8_t blank = 0;                   // placeholder made by a clear, which the first signal may resize
};

/** How a fitted layer fills a destination loop that is longer than its source. */
enum class FitPlacement : std::uint8_t
{
    repeat, // as many whole source loops as fit
    once    // one source loop with 5 ms ramps and silence around it
};

/** Where a layer comes from and where it goes when it is fitted onto another loop's grid. */
struct FitParameters
{
    double sourceStartBeat = 0.0;
    double sourceLengthBeats = 4.0;
    double destinationStartBeat = 0.0;
    double destinationLengthBeats = 4.0;
    FitPlacement placement = FitPlacement::repeat; // once applies only when the destination is longer
};

/** A source layer's id and the id of the layer fitted from it. */
struct LayerIdPair
{
    std::int64_t sourceId = 0;
    std::int64_t newId = 0;
};

/** The combined layer that fitLayerRange builds up from the combined layers of one or more
    stores, with the new ids of the layers it stands for. */
struct CombinedFit
{
    std::unique_ptr<Layer> layer; // none until a source had a combined layer of its generation
    std::vector<std::int64_t> ids;
    bool incomplete = false; // some source's combined layer no longer matched its layers
};

/** Whether writeLayer re-cuts an ordinary layer or the combined layer, which may fall back on
    its own audio where the history does not reach. */
enum class LayerRole : std::uint8_t
{
    normal,
    combined
};

/** What writeLayer did. */
enum class LayerRewrite : std::uint8_t
{
    covered,       // the history held the whole new loop and the seam crossfade before it
    partlyCovered, // done, but part of the new loop had no history behind it
    outOfMemory    // nothing changed
};

/** A published view of a store's layers, never changed after publication. Entries borrow
    their audio: it stays alive while a layer or the store's retired list holds it (see
    TapeStore::acknowledgeTable). */
struct LayerTable final
{
    static constexpr int maxLayers = 128;
    static constexpr int combinedEntry = 128; // the combined layer in combined mode

    struct Entry
    {
        const LayerAudio* audio = nullptr;
        std::int64_t length = 0;
    };

    std::uint64_t version = 0;
    std::int32_t generation = 0;
    double loopStartBeat = 0.0;
    double lengthBeats = 0.0;
    double samplesPerBeat = 0.0; // the first entry's
    std::int64_t length = 0;     // the first entry's
    std::int32_t remapCount = 0;
    std::uint8_t reset = 0; // the layers were replaced as a whole
    std::int32_t count = 0; // entries in use, from 0
    std::array<Entry, maxLayers + 1> entries {};
};

/** The time-stretch worker's model of one tape's loop: its layers (the loop at each tempo it
    was rendered at), the frames the audio thread hands over, the history of processed frames,
    the combined layer, memory tallies, and the versioned table through which the audio thread
    reads the layers without locks.

    Threads. The worker thread and its pool jobs own the store, one job at a time per tape (the
    busy flag). The audio thread only: pushes to inputRing and spanRing (writeInputFrame,
    writeSteadySpan);
    reads livePrepared, the published table (readPublishedTable) and the playback fields; writes
    readerVersion (acknowledgeTable); draws generations. Other readers of the table (the window)
    hold lock while they read currentTable and the audio it points to.

    Every operation that allocates leaves the store as it was when memory runs out: it counts
    the failure with DiagnosticTrace::noteAllocationFailure (the tape index) and reports it in
    its result instead of throwing. */
class TapeStore final
{
public:
    /** Guards the table swap, both retired lists and table reading off the worker; held only
        for list appends, the swap and pruning. Never taken on the audio thread. */
    class SpinLock final
    {
    public:
        void enter() noexcept
        {
            while (word.exchange (1, std::memory_order_acquire) != 0)
                while (word.load (std::memory_order_relaxed) != 0)
                    std::this_thread::yield();
        }

        void exit() noexcept { word.store (0, std::memory_order_release); }

    private:
        std::atomic<std::int32_t> word { 0 };
    };

    class ScopedLock final
    {
    public:
        explicit ScopedLock (SpinLock& l) noexcept
            : lock (l) { lock.enter(); }
        ~ScopedLock() { lock.exit(); }
        ScopedLock (const ScopedLock&) = delete;
        ScopedLock& operator= (const ScopedLock&) = delete;

    private:
        SpinLock& lock;
    };

    /** The audio thread's frames: one producer (the render), one consumer (the live pass),
        sized at run time by resizeInputRing. Its overflow count is the frames dropped. */
    using InputRing = SpscRing<InputFrame, dynamicCapacity>;

    /** The render's steady spans: runs of frames of a loop that only plays, one record each, in
        their place among the frames of inputRing (see SteadySpan). Same producer and consumer. */
    using SpanRing = SpscRing<SteadySpan, dynamicCapacity>;

    /** Spans the span ring holds: with the frames of a block in one span or a few, some
        seconds of blocks of 16 samples. A full ring makes the render report frames one by one. */
    static constexpr std::size_t spanRingCapacity = 2048;

    /** The last frames processed, for replay after a length change. Worker only. */
    struct FrameHistory
    {
        std::vector<InputFrame> frames;
        std::uint64_t nextSlot = 0;
        std::uint64_t fillCount = 0; // capped at the capacity
    };

    struct RetiredAudio
    {
        std::uint64_t version = 0; // the first table version that no longer shows it
        std::shared_ptr<LayerAudio> audio;
    };

    struct RetiredTable
    {
        std::uint64_t version = 0; // the version of the table that replaced it
        std::unique_ptr<LayerTable> table;
    };

    /** Seconds of input frames the ring holds, and of processed frames the history keeps. */
    static constexpr double inputRingSeconds = 2.0;
    static constexpr double frameHistorySeconds = 0.5;

    /** Service passes between two silence checks of a layer. */
    static constexpr std::int32_t silenceCheckPasses = 200;

    /** A new store with the values the worker starts with. Throws std::bad_alloc. */
    TapeStore();
    ~TapeStore();

    TapeStore (const TapeStore&) = delete;
    TapeStore& operator= (const TapeStore&) = delete;

    //==============================================================================
    /** Whether a layer keyed layerKey serves the target key: |layerKey − target| < 5e-4 × target. */
    [[nodiscard]] static bool keyMatches (double layerKey, double target) noexcept;

    /** History capacity of a new or reset layer with that key, in frames: at most 512 beats
        plus 1.25 s, and never more than 1536 s. */
    [[nodiscard]] std::int64_t historyCapacityFor (double samplesPerBeat) const noexcept;

    /** A new generation from generationCounter. Any thread (the tape engine draws too). */
    std::int32_t newGeneration() noexcept { return generationCounter.fetch_add (1) + 1; }

    //==============================================================================
    /** Resets the store for playback: layers, the combined layer, the tables and both retired
        lists go without retiring (no reader may hold them: the audio callback is not running);
        live input stops until prepareLive. Layer ids keep counting. */
    void prepare (int tape, double rate) noexcept;

    /** Sizes inputRing (2 s), spanRing and frameHistory (0.5 s) once, then sets livePrepared.
        Returns false when out of memory. */
    [[nodiscard]] bool prepareLive() noexcept;

    /** inputRing gets room for exactly max (1, frames) frames and is emptied, and so is
        spanRing; the overflow count runs on. Only while the render does not write and the live
        pass does not read. Returns false (rings unchanged) when out of memory. */
    [[nodiscard]] bool resizeInputRing (std::int32_t frames) noexcept;

    /** Appends a silent layer of max (1, length) samples with that key and a fresh history.
        Returns it, or nullptr when out of memory. */
    Layer* addLayer (double samplesPerBeat, std::int64_t length) noexcept;

    /** Gives the layer new silent audio (lengthBeats × key samples) and history for another
        key, retires its old audio and crossfade source, unplaces its head, drops the combined
        layer. Returns false (layer unchanged) when out of memory. */
    [[nodiscard]] bool resetLayer (Layer& layer, double samplesPerBeat) noexcept;

    /** Retires every layer's audio, deletes all layers and the combined layer. Returns false
        (nothing changed) when out of memory. */
    [[nodiscard]] bool dropLayers() noexcept;

    /** Retires and deletes the combined layer. Returns false (nothing changed) when out of memory. */
    [[nodiscard]] bool dropCombined() noexcept;

    /** Moves the audio to the retired list with version tableVersion + 1 (the next table no
        longer shows it) and marks the table dirty. Does nothing for an empty pointer. Returns
        false (audio left with the caller) when out of memory. */
    [[nodiscard]] bool retireAudio (std::shared_ptr<LayerAudio>& audio) noexcept;

    /** The same with the given version, table left as it is. */
    [[nodiscard]] bool retireAudioAt (std::shared_ptr<LayerAudio>& audio, std::uint64_t version) noexcept;

    /** Publishes a new table when the layers changed or combined mode flipped (combined mode:
        the layers the combined layer stands for give way to it in the last entry). Publishes
        nothing while there are no layers. Returns false (nothing published) when out of memory. */
    [[nodiscard]] bool publishLayers (bool wantCombined) noexcept;

    /** Frees both retired lists at once and marks every table as acknowledged. Only where no
        reader can hold them (audio callback not running). */
    void releaseRetired() noexcept;

    /** Whether the combined layer stands for all the listed layers at that key. */
    [[nodiscard]] bool combinedCovers (double samplesPerBeat, const std::vector<std::int64_t>& layerIds) const noexcept;

    /** Whether retired audio or a retired table waits that the audio thread has let go of, so
        that tallyBytes would free it. */
    [[nodiscard]] bool retiredReleasable() noexcept;

    /** Updates bytesInUse (32,768 bytes per allocated history block; loop audio does not count)
        and trimmableFrames, then frees retired audio and tables the audio thread has let go of. */
    void tallyBytes() noexcept;

    /** Frees history blocks toward requestBytes (at most 4 MiB in one call), oldest first,
        from the layer with the most trimmable history each time (the combined layer first on a
        tie); never the newest length + 1.25 s of a layer. Returns the bytes freed. */
    std::int64_t trimHistory (std::int64_t requestBytes) noexcept;

    /** Frames of a layer's history that trimming may give up. */
    [[nodiscard]] std::int64_t trimmableFramesOf (const Layer& layer) const noexcept;

    //==============================================================================
    // Making a layer's audio anew from what exists. Worker only: the job that holds the tape
    // (and the partner's during a paste or merge). Each builds everything before it changes
    // anything, so running out of memory changes nothing; the caller publishes the result.

    /** Re-cuts the layer to a loop of lengthBeats (at the layer's own key) that ends at
        gridBeat: the new loop is the history the head wrote before the grid line, so that
        lengthening brings back what played before. What the head wrote past the line is
        dropped from the history. Where no history exists the loop is silent, fading in where
        history starts; the combined layer falls back on its old audio there instead. The loop's
        end is crossfaded over crossfade samples into what preceded its start, fresh input kept
        at full level. The old audio stays as the head's crossfade source and the head is
        unplaced. Uses the store's loop start, length, reverse state and frame history, which
        must still describe the old loop. */
    [[nodiscard]] LayerRewrite writeLayer (Layer& layer, double lengthBeats, double gridBeat, std::int64_t crossfade, LayerRole role) noexcept;

    /** A new layer for this store (its id from this store's counter) holding the source layer
        placed on this store's beat grid: repeated to fill the destination, or placed once
        with 5 ms ramps. The source's history comes along (windowed like the audio when placed
        once), and the head continues where the source's was. The source store may be this
        store. Returns nullptr when out of memory. */
    [[nodiscard]] std::unique_ptr<Layer> fitLayer (const Layer& source, const TapeStore& sourceStore, const FitParameters& fit) noexcept;

    /** Fits the source store's combined layer (when it has one of its generation) like fitLayer
        and adds it to result: it becomes result's layer, or is summed into it, audio and
        history, when the keys match (otherwise it is left out). The new ids of the layers it
        stood for follow from pairs. Returns false (result unchanged) when out of memory. */
    [[nodiscard]] bool fitLayerRange (CombinedFit& result, const TapeStore& sourceStore, const FitParameters& fit,
                                      const std::vector<LayerIdPair>& pairs) noexcept;

    /** Resamples the layer's loop (around its ends) and its history (ends held; only the newest
        frames when the new capacity holds fewer) by ratio = new rate / old rate, scaling its key
        by the same factor. The store's sampleRate must be the
        new rate already. The old audio and crossfade source are released at once, not retired:
        only while no reader runs (the sample-rate change). Returns false (layer unchanged)
        when out of memory. */
    [[nodiscard]] bool resampleLayer (Layer& layer, double ratio) noexcept;

    //==============================================================================
    /** Audio thread only (the render, the one producer): queues a frame for the worker; when
        the ring is full (or not sized yet) drops it, counts it in inputRing.overflowCount()
        and returns false. Wait-free. */
    bool writeInputFrame (const InputFrame& frame) noexcept;

    /** Worker only (the live pass, the one consumer): takes the oldest frame the render
        reported, one by one or as a frame of a span. */
    bool readInputFrame (InputFrame& frame) noexcept;

    /** Audio thread only (the render): queues a run of frames as one record, in its place after
        the frames queued so far. When the span ring is full the frames are queued one by one
        instead (and counted as dropped when inputRing is full too). Wait-free. */
    void writeSteadySpan (SteadySpan span) noexcept;

    /** Frames the render has queued and the live pass has not taken, spans' frames included.
        Worker only. */
    [[nodiscard]] std::int64_t queuedFrames() const noexcept;

    /** Whether a frame the render reported one by one waits for the live pass (spans do not
        count). Worker only. */
    [[nodiscard]] bool framesWaiting() const noexcept;

    /** Quiet input (steady spans only) is worth a live pass once this much of it waits. */
    static constexpr double quietInputSeconds = 0.1;

    /** Worker only: whether a live pass now would take any frame. Frames reported one by one
        are taken as advanceLive takes them (all but the newest 64 while the render writes);
        steady spans once a tenth of a second of them waits, or the span ring is a quarter full,
        since they change nothing but where the heads stand and what the histories hold. */
    [[nodiscard]] bool liveInputDue (double nowMs) const noexcept;

    //==============================================================================
    // The live input path and the write head. Worker only: the job that holds the tape (or
    // prepareToPlay with the worker stopped).

    /** The live pass: takes the frames the render queued (while the render writes, the newest
        64 stay queued; once it has been idle for three blocks, all of them) and applies each
        to every layer with overdubFrame. The frames of a steady span are taken in one go where
        they only move the heads and fill the histories (applySteadyFrames), with the same
        result as one by one. Frames of another generation are dropped, except
        those a length change re-phases; with stopAtForeign the pass stops at the first one
        and leaves it queued. Chooses or makes the receiving layer when signal starts, releases
        it after 0.5 s of silence, keeps the frame history and feeds the live stretcher.
        Nothing happens until prepareLive. Allocates only to make a layer or start live
        stretching; when memory runs out the failure is counted, the pass stops, and a frame
        that could not be applied waits for the next pass: returns false then. */
    bool advanceLive (double liveSamplesPerBeat, bool stopAtForeign) noexcept;

    /** Applies one frame to every layer: each head moves to the frame's phase, scaling what it
        passes by the feedback; the target layer (index, −1 for none) also receives the input,
        with drift correction, and may start live stretching. Does nothing without layers.
        Returns false when live stretching could not start for lack of memory (the input was
        written directly instead). */
    bool overdubFrame (InputFrame& frame, std::int32_t target) noexcept;

    /** Moves the layer's write head to target in direction (+1 or −1): every sample it leaves
        goes into the history (crossfaded from the fade source after a jump or an audio swap),
        every sample it arrives at is scaled by feedback (not at 0.99999 or more), and the
        segment's input is added where it crosses a sample. A move of more than 16 samples is
        a jump: one sample, and a crossfade from where the head would have gone on. An unplaced
        head is placed, continuing the history from the old loop when there is a fade source.
        Never allocates. */
    void advanceHead (Layer& layer, std::int64_t target, float feedback, double frameTime, double effectiveTime,
                      std::int32_t direction, const InputSegment* segment) noexcept;

    /** Pushes the input waiting for the live stretcher into it and writes all output it gives
        into the layer at the loop positions recorded for each input frame; with flush, the
        input is marked as ended, so the stretcher plays out what it holds. Never allocates. */
    void feedLiveStretcher (Layer& layer, bool flush) noexcept;

    /** Frames the render has queued over its life, one by one or in spans, as far as the live
        pass knows. */
    [[nodiscard]] std::int64_t inputWriteCount() const noexcept;

    /** Audio thread: the table to read, or nullptr when none is published. Stays valid until
        the caller acknowledges a newer version. Wait-free. */
    [[nodiscard]] const LayerTable* readPublishedTable() const noexcept
    {
        return publishedTable.load (std::memory_order_acquire);
    }

    /** Audio thread: it no longer needs any table older than version (the one it uses now),
        nor audio only those showed. Wait-free. */
    void acknowledgeTable (std::uint64_t version) noexcept
    {
        readerVersion.store (version, std::memory_order_release);
    }

    //==============================================================================
    // The store's own fields. Worker-side fields are touched only by the job that holds the tape.
    std::uint32_t tapeIndex = 0;
    double sampleRate = 48000.0;
    std::vector<std::unique_ptr<Layer>> layers; // creation order; positions are the live path's layer indexes
    std::int64_t nextLayerId = 1;               // never reset, so ids are never reused
    double loopStartBeat = 0.0;
    double lengthBeats = 4.0;
    std::int32_t generation = 0;
    std::atomic<std::int32_t> generationCounter { 0 };
    std::int32_t remapCount = 0;
    InputRing inputRing;
    SpanRing spanRing;
    std::int64_t plainFramesQueued = 0;               // the render's count of frames it put into inputRing
    std::atomic<std::int64_t> spanFramesQueued { 0 }; // render writes after each span, the worker reads
    TapePlayback playback;                            // the audio thread's; reset by prepare
    PlaySummary playSummary;                          // the render's end of block, for the worker
    std::atomic<std::uint8_t> livePrepared { 0 };     // worker writes; the render writes frames only while set
    std::atomic<std::int32_t> changeCount { 0 };      // worker writes; the state fingerprint reads

    /** Counts the live pass's overdub frames; stored with release order after each frame's
        samples are written into the layers the render may be reading. The render loads it with
        acquire order at the start of every block (seeOverdubs), so what the worker wrote
        before then is the render's to read; only the samples around the frames still in
        flight may be read half a block early or late, which the overdub tolerates. */
    std::atomic<std::uint64_t> overdubFramesWritten { 0 };

    /** Audio thread, once per block before reading the layers. */
    void seeOverdubs() const noexcept { (void) overdubFramesWritten.load (std::memory_order_acquire); }
    float tracePeak = 0.0f;
    float layerPeak = 0.0f;
    std::int64_t tracedFrames = 0;
    double lastStatsTime = 0.0;
    std::uint8_t contentChanged = 0;
    std::int64_t lastSeenWriteCount = -1;
    double lastWriteChange = 0.0;
    std::int32_t largestBlock = 0;
    double lastFrameTime = 0.0;
    float lastFeedback = 1.0f;
    std::uint8_t lastReverse = 0;
    double lastPivot = 0.0;
    std::uint8_t frameSeen = 0;
    FrameHistory frameHistory;
    double samplesPerBeat = 0.0;
    double previousStartBeat = 0.0;
    double previousLengthBeats = 4.0;
    std::int32_t previousGeneration = 0;
    std::uint8_t rephaseAllowed = 0;
    std::int32_t crossfadeSamples = 1; // 20 ms at sampleRate
    std::unique_ptr<Layer> combinedLayer;
    std::vector<std::int64_t> combinedIds;
    std::int32_t combinedGeneration = 0; // combinedLayer is valid only while this equals generation
    std::int64_t activeLayerId = 0;
    double lengthChangeBeat = -1.0e300;
    std::uint8_t lengthChangePending = 0;

    /** Live stretching: input overdubbed onto a receiving layer of another tempo is stretched
        to it, and the output lands at the loop position recorded for each input frame. A
        reset (= {}) releases the stretcher and every buffer. */
    struct LiveStretch
    {
        std::unique_ptr<LiveStretcher> stretcher;
        double stretcherRate = 0.0;   // sample rate the stretcher was made for
        std::uint8_t active = 0;      // input goes through the stretcher
        std::int64_t layerId = 0;     // the layer it goes into
        std::int32_t generation = 0;  // ... of this generation
        std::int64_t layerLength = 0; // ... and this length
        double rate = 1.0;            // layer samples per input frame
        std::vector<float> inL, inR;  // raw input waiting to be pushed, 512 frames
        std::vector<float> outL, outR;
        std::vector<double> outTimes; // source time of each output frame
        std::int32_t pending = 0;     // frames waiting in inL, inR
        std::vector<double> targets;  // loop position of every pushed frame, a 4 s ring by frame number
        std::int64_t pushed = 0;      // frames given to targets since the start
        std::int64_t produced = 0;    // output frames written
        double lastSourceTime = 0.0;
        double lastTarget = -1.0; // loop position of the last output frame, once one was written
        float lastOutL = 0.0f;
        float lastOutR = 0.0f;
        std::int64_t fadeCount = 0; // frames since the start: direct input fades out over 1.5 ms
    };
    LiveStretch live;
    double jumpTraceWindow = 0.0; // ms; at most 16 phase-jump events per second
    std::int32_t jumpTraceCount = 0;

    /** Where the live pass stands in inputRing and spanRing. A frame it had to leave (another
        generation while stopping at those, or memory ran out before it was applied) is held
        here, first in line for the next pass; so is the rest of a span it took only in part.
        Both are dropped when the sample rate changed meanwhile. */
    struct InputCursor
    {
        std::int64_t framesRead = 0; // taken out of inputRing, the held one included
        InputFrame held {};
        std::uint8_t holding = 0;
        double heldRate = 0.0; // sampleRate when it was held

        SteadySpanFrames span; // a span taken out of spanRing and not finished
        std::uint8_t spanHeld = 0;
        double spanRate = 0.0;
        std::int64_t spanFramesDone = 0; // frames of spans applied or dropped
    };
    InputCursor inputCursor;

    std::int64_t silentFrames = 0;
    std::uint8_t combinedIncomplete = 0;

    // Publication.
    std::atomic<const LayerTable*> publishedTable { nullptr }; // worker writes, audio thread reads
    std::unique_ptr<LayerTable> currentTable;                  // the same table, owned
    std::uint64_t tableVersion = 0;
    std::uint8_t tableDirty = 0;
    std::uint8_t tableCombined = 0;
    std::uint8_t tableReset = 0;
    std::atomic<std::uint64_t> readerVersion { 0 }; // audio thread writes, worker reads
    std::vector<RetiredAudio> retiredAudio;         // under lock
    std::vector<RetiredTable> retiredTables;        // under lock
    SpinLock lock;
    std::atomic<std::int64_t> publishedLength { 0 };
    std::atomic<std::int64_t> publishedFirstLength { 0 };
    std::atomic<std::int32_t> publishedLayerCount { 0 };
    std::atomic<double> publishedSamplesPerBeat { 0.0 };

    // Memory tallies (the worker thread reads them while jobs run).
    std::atomic<std::int64_t> bytesInUse { 0 };
    std::atomic<std::int64_t> trimmableFrames { 0 };
    std::atomic<std::int32_t> retiredCount { 0 };

    std::int64_t seamCrossfadeSamples = 2400; // 0.05 s at 48 kHz

    // Playback: the render's other fields are added with the render.
    std::atomic<std::uint8_t> playbackResync { 1 }; // set after every rebuild, cleared by the render
    double playbackBeat = 0.0;                      // render only

    GainTimeline gainTimeline;

    // Service block.
    std::int32_t remapsHandled = 0;
    std::atomic<std::int64_t> servicesStarted { 0 };
    std::atomic<std::int64_t> servicesFinished { 0 };
    std::int32_t lastStretchMode = 0;
    std::atomic<std::uint8_t> busy { 0 };
    std::atomic<std::int64_t> trimRequest { 0 };
    std::atomic<std::int64_t> lastServiceMs { 0 };
    double renderMs = 0.0;
    std::atomic<double> publishedFirstSpb { 0.0 };
    std::atomic<double> publishedTargetSpb { 0.0 };
    std::uint8_t captureActive = 0;
    float captureProgress = 1.0f;
    double lastCensusMs = 0.0;
    std::int64_t lastLengthEvent = 0;
    double lengthDeferredSince = 0.0; // ms; 0 = not deferred

private:
    /** Silent audio of length samples per channel; throws. */
    [[nodiscard]] static std::shared_ptr<LayerAudio> makeSilentAudio (std::int64_t length);

    /** Room for extra more retired audio entries; call under lock. Throws. */
    void reserveRetiredAudio (std::size_t extra);

    /** Appends to retiredAudio without allocating (room reserved); call under lock. */
    void appendRetired (std::shared_ptr<LayerAudio>& audio, std::uint64_t version) noexcept;

    void noteAllocationFailure() const noexcept;

    /** The receiving layer's part of overdubFrame. Returns false when live stretching could
        not start for lack of memory. */
    bool receiveFrame (Layer& layer, const InputFrame& frame, double phase, std::int32_t direction, double effectiveTime) noexcept;

    /** Makes (when needed) and primes the live stretcher for the layer from the frame history.
        Returns false, live stretching reset, when out of memory. */
    bool startLiveStretch (const Layer& layer) noexcept;

    /** The layer live stretching writes into, when it still exists at its generation and length. */
    [[nodiscard]] Layer* liveLayer() noexcept;

    /** Index of the layer with that id, or −1. */
    [[nodiscard]] std::int32_t indexOfLayer (std::int64_t id) const noexcept;

    /** What a frame came to in the live pass. */
    enum class FrameOutcome
    {
        taken,       // applied to the layers and the history
        dropped,     // another generation
        held,        // left for the next pass, which ends this one
        takenAndStop // applied, but memory ran out: the pass ends
    };

    /** What one live pass has seen so far. */
    struct LivePass
    {
        std::int64_t releaseFrames = 1; // silent frames that release the receiving layer
        bool stopAtForeign = false;
        bool enoughMemory = true;
        float batchPeak = 0.0f;
        std::int64_t taken = 0;
    };

    /** The live pass's work on one frame: the receiving layer chosen, made or released, the
        frame applied to the layers and appended to the history. */
    FrameOutcome applyFrame (InputFrame& frame, LivePass& pass) noexcept;

    /** Up to limit frames of the held span; returns false when the pass must end. */
    bool applySpan (std::int64_t limit, LivePass& pass) noexcept;

    /** Frames from the held span while they change nothing but where the heads stand and what
        the histories hold: every head advanced across them at once and the histories appended
        in bulk, with the same result as applyFrame frame by frame. Stops before the first frame
        that would do more (a jump, a crossfade, drift to absorb, live stretching to start);
        returns the frames applied. */
    std::int64_t applySteadyFrames (std::int64_t limit, LivePass& pass) noexcept;

    /** Frames the live pass leaves queued: 64 while the render writes (it wrote since
        lastWriteChange, which was less than three of its largest blocks or 20 ms ago), else 0. */
    [[nodiscard]] std::int64_t reserveAt (double nowMs, double lastChangeMs) const noexcept;

    /** Takes the next queued frame: the held one, else the oldest in inputRing. */
    bool takeQueuedFrame (InputFrame& frame) noexcept;

    /** Takes the next queued span into the cursor when none is held and it comes before the
        next frame of inputRing (or none waits there). */
    bool spanIsNext() noexcept;

    /** Whether a phase-jump event may be written now (at most 16 per second). */
    bool jumpTraceAllowed() noexcept;

    void appendFrameHistory (const InputFrame& frame) noexcept;
};
} // namespace zarn
