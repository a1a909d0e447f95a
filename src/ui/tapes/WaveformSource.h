#pragma once

#include "plugin/KorvalAudioProcessor.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

/** The arithmetic of positions on the waveform's loops and rings. */
namespace waveformmaths
{
/** x rounded to the nearest integer, halves away from zero; 0 for a value that is not finite. */
[[nodiscard]] inline std::int64_t nearest (double x) noexcept
{
    return std::isfinite (x) ? (std::int64_t) std::llround (x) : 0;
}

/** x wrapped into [0, period); 0 for a period that is not above 0. */
[[nodiscard]] inline double wrapInto (double x, double period) noexcept
{
    if (! (period > 0.0))
        return 0.0;
    auto r = std::fmod (x, period);
    if (r < 0.0)
        r += period;
    return r >= period ? 0.0 : r;
}

/** The difference as the shortest way round a loop of the period, in [-period / 2, period / 2]. */
[[nodiscard]] inline double shortestWrapped (double difference, double period) noexcept
{
    const auto d = wrapInto (difference, period);
    return d > period / 2.0 ? d - period : d;
}
} // namespace waveformmaths

/** Per-block summaries of a run of samples, which the waveform's pictures are drawn from: a
    column then costs one step per whole block of 64 samples instead of one per sample. */
struct BlockSummary
{
    static constexpr std::int64_t blockLength = 64;

    std::vector<float> peak;   // the largest absolute sample of each block
    std::vector<float> energy; // the sum of squares of each block
    std::int32_t revision = 0; // bumped by the owner on every change of the samples summarised

    /** Sizes the summary for count samples (ceil (count / 64) blocks; the storage stays while the
        count holds) and summarises blocks [fromBlock, min (toBlock, blocks)); the last block may
        be short. Throws std::bad_alloc when it must grow and cannot. */
    void update (const float* samples, std::int64_t count, std::int64_t fromBlock, std::int64_t toBlock);

    /** Frees the storage. */
    void release() noexcept;
};

//==============================================================================
/** What one tape's waveform view shows, read from the engine: the tape's loop as one channel
    (from the take the render still plays from the recording buffer, times the tape's gain
    envelope, or mixed from the published layer table) and the history ring of what passed the
    head (the recent input for a tape without a loop, the loop itself going on for a looping
    one), each with its block summary.

    It reads atomics, samples of the recording buffer that are already written and not about to
    be overwritten, and the layer table. The table is looked up under the tape store's spin lock
    and mixed outside it, in slices of at most sliceSamples reads, each while the view holds the
    tape's busy flag: the store's rule that one job at a time works on a tape keeps the table,
    its audio and its samples still for the slice (the worker writes overdubs into the loop in
    place), and a service that finds the flag taken comes on the worker's next pass. Between
    slices the table is checked to stand. Nothing is read when nothing changed (the same table
    version and no overdub frames since, the same live take with no new samples); with overdub
    frames only the stretch the worker's heads went over is copied again (and the whole loop
    once a pass); one refresh reads at most refreshSampleBudget loop samples, so a long copy goes
    on over the next refreshes while the previous picture stays.

    A copy or ring that cannot be allocated is noted with DiagnosticTrace::noteAllocationFailure
    for the tape and left out (the rest still shows) until its size changes.

    Message thread only (what frees a store's tables off the worker runs there too), or one
    other thread at a time. Nothing here draws. */
class WaveformSource final
{
public:
    /** The most samples read from the layer table in one slice: as long as the tape's service
        may have to wait for the view. */
    static constexpr std::int64_t sliceSamples = std::int64_t (1) << 15;

    /** The most loop samples one refresh reads: a few milliseconds of the message thread. */
    static constexpr std::int64_t refreshSampleBudget = std::int64_t (1) << 20;

    /** The history ring's room ahead of its newest sample, in seconds. */
    static constexpr double leadSeconds = 0.25;

    WaveformSource (KorvalAudioProcessor& processor, int tapeIndex);

    /** Reads the engine for a view widthPixels wide: the loop length at the current tempo, the
        loop copy and the history ring. nowMs is the caller's time (shared time base). */
    void refresh (int widthPixels, double nowMs);

    /** Copies the loop again when the engine's loop length changed since the last look and
        differs from the copy's (a new take or tempo shows before the next refresh), reading no
        more than the last refresh left of its budget. */
    void followLoopLength (double nowMs);

    //==============================================================================
    // What the engine says now (atomics; any time).

    [[nodiscard]] int getTapeIndex() const noexcept { return tapeIndex; }

    /** The processor's sample rate, 48000 before the first prepare. */
    [[nodiscard]] double sampleRate() const noexcept;

    /** The recording buffer's newest position, -1 without a buffer or before the first sample. */
    [[nodiscard]] std::int64_t writePosition() const noexcept;

    /** Whether the loops advance: the transport runs and the host plays or free-run is on. */
    [[nodiscard]] bool clockRuns() const noexcept;

    /** The tape plays reversed (and holds a loop, as of the last refresh). */
    [[nodiscard]] bool isReversed() const noexcept;

    /** The tape's feedback, 0..1 as set. */
    [[nodiscard]] float feedback() const noexcept;

    /** The tape's colour index, 0 for a slot outside the four tapes. */
    [[nodiscard]] int colourIndex() const noexcept;

    /** The length of the loop the engine plays, in samples (0 none). */
    [[nodiscard]] std::int64_t engineLoopLength() const noexcept;

    /** Where the head is in the loop copy, unrounded, -1 for none: the engine's play position
        scaled from its loop length to the copy's. */
    [[nodiscard]] double loopPositionInCopy() const noexcept;

    //==============================================================================
    // What the last refresh found.

    [[nodiscard]] const std::vector<float>& loop() const noexcept { return loopSamples; }
    [[nodiscard]] const std::vector<float>& scratch() const noexcept { return loopScratch; } // the copy being assembled
    [[nodiscard]] const BlockSummary& getLoopSummary() const noexcept { return loopSummary; }
    [[nodiscard]] const std::vector<float>& ring() const noexcept { return historyRing; }
    [[nodiscard]] const BlockSummary& getHistorySummary() const noexcept { return historySummary; }

    /** The loop's length in samples at the current tempo. */
    [[nodiscard]] double getLoopLength() const noexcept { return loopLength; }
    [[nodiscard]] bool holdsLoop() const noexcept { return holdsTapeLoop; }

    /** A copy of the layer table is under way; it goes on at the next refresh. */
    [[nodiscard]] bool isCopying() const noexcept { return mix.active; }

    /** The play position in the copy at the last refresh, -1 none. */
    [[nodiscard]] std::int64_t getLoopPlayPosition() const noexcept { return loopPlayPosition; }

    [[nodiscard]] std::int64_t getHistoryOffset() const noexcept { return historyOffset; }
    [[nodiscard]] std::int64_t getHistoryFilledTo() const noexcept { return historyFilledTo; }
    [[nodiscard]] std::int64_t getHistoryBase() const noexcept { return historyBase; }
    [[nodiscard]] std::int64_t getLastPlayPosition() const noexcept { return lastPlayPosition; }
    [[nodiscard]] std::int64_t getLastCopyCount() const noexcept { return lastCopyCount; }
    [[nodiscard]] bool wasReversed() const noexcept { return prevReverse; }

    /** Logical samples per pixel of a view width wide, and the loop window's edges in it. */
    struct Geometry
    {
        double samplesPerPixel = 400.0;
        double loopWidth = 0.0; // pixels
        int loopStart = 0;      // Q
        int head = 0;           // v
    };
    [[nodiscard]] Geometry geometryFor (int width) const noexcept;

    /** Samples read to make the loop copy over the source's life, and the most read in one
        slice of a mix (the longest the tape's service waited): for tests and benchmarks. */
    struct Reads
    {
        std::int64_t loopSamples = 0;
        std::int64_t largestSlice = 0;
    };
    [[nodiscard]] const Reads& reads() const noexcept { return readCounts; }

    /** A stretch [from, to) of samples. */
    struct Range
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };

    /** The stretches of the loop copy or of the ring whose samples changed since their reader
        last took them. */
    struct Changes
    {
        static constexpr int capacity = 4;
        std::array<Range, capacity> ranges {};
        int count = 0;
        bool whole = false; // anything may have changed (a new size, or too many stretches)

        /** Adds a stretch, joined with those it overlaps or touches; one too many makes it whole. */
        void add (Range range) noexcept;
        void addWhole() noexcept;
    };

    /** What changed in the loop copy since the last call, which forgets it. */
    [[nodiscard]] Changes takeLoopChanges() noexcept;

    /** What changed in the ring (in ring slots) since the last call, which forgets it. */
    [[nodiscard]] Changes takeRingChanges() noexcept;

    /** Test seam: an allocation of exactly this many samples (ring or loop copy) fails as if the
        memory could not be had; -1 none. */
    void refuseAllocationOf (std::int64_t samples) noexcept { refusedSize = samples; }

private:
    /** A mix of the layer table into loopScratch under way, possibly over several refreshes. */
    struct Mix
    {
        bool active = false;
        const zarn::LayerTable* table = nullptr;
        std::uint64_t version = 0;
        std::int32_t generation = 0;
        std::int64_t length = 0;  // the base entry's, the copy's length
        std::int64_t entries = 1; // entries read for each sample of the copy
        std::array<Range, 2> ranges {};
        int rangeCount = 0;
        int rangeIndex = 0;
        std::int64_t next = 0;      // the next sample to mix in ranges[rangeIndex]
        std::uint64_t overdubs = 0; // the store's overdub count when it started
        double position = -1.0;     // the head in the copy when it started
        bool reversed = false;      // the tape played reversed when it started
        bool whole = true;          // it mixes the whole loop
        double startMs = 0.0;
    };

    /** What the copy holds of the layer table. */
    struct CopiedTable
    {
        const zarn::LayerTable* table = nullptr;
        std::uint64_t version = 0;
        std::int32_t generation = 0;
        std::uint64_t overdubs = 0;
        double position = -1.0;
        bool reversed = false;
        double timeMs = 0.0;
        std::uint64_t wholeOverdubs = 0; // the overdub count of the last whole copy
    };

    /** The recording buffer as one pass over it reads it. */
    struct Recording
    {
        const InputHistory* history = nullptr;
        const float* left = nullptr;
        std::int64_t capacity = 0;
        std::int64_t newest = -1;     // the write position
        std::int64_t firstValid = 0;  // older positions are overwritten, or about to be
        std::int64_t gainCursor = -1; // the gain envelope's search hint
    };

    /** What a stretch of the history ring is written with. */
    enum class RingFill
    {
        zeros,
        input, // the recording buffer, for a tape without a loop
        loop   // the loop copy as it played up to the head
    };

    void copyLoopAudio (double nowMs);
    void copyLiveTake (std::int64_t start, std::int64_t length);
    void copyTable (double nowMs);
    void startMix (const Mix& table, std::uint64_t overdubs, bool sameTable, double nowMs);
    void continueMix();
    /** What one slice of a mix came to. */
    enum class Slice
    {
        mixed,
        tapeBusy, // a service held the tape: nothing was read
        tableGone // the table was replaced or dropped since the mix began
    };

    [[nodiscard]] Slice mixSlice (Range range);
    void publish (Range range);
    void dropLoop() noexcept;
    void loopAllocationFailed (std::int64_t size) noexcept;
    [[nodiscard]] double positionIn (std::int64_t lengthOfCopy) const noexcept;

    void fillHistory (int widthPixels, std::int64_t writePos, std::int64_t d);
    void writeRing (std::int64_t from, std::int64_t to, RingFill fill, std::int64_t newest, std::int64_t d, Recording& recording);
    void emptyRing() noexcept;

    [[nodiscard]] Recording recording (std::int64_t writePos) const noexcept;

    /** The sample at an absolute position times the tape's gain there; 0 where the buffer no
        longer (or not yet) holds it. */
    [[nodiscard]] float recorded (Recording& recording, std::int64_t position) const noexcept;

    /** Sizes a vector of samples (zeros in new room), failing for the refused size. */
    void sizeTo (std::vector<float>& samples, std::int64_t count) const;

    KorvalAudioProcessor& processor;
    const int tapeIndex;
    Tape* tape = nullptr;             // null for a slot outside the four tapes
    zarn::TapeStore* store = nullptr; // likewise

    // The loop.
    std::vector<float> loopSamples; // as shown
    std::vector<float> loopScratch; // being assembled
    BlockSummary loopSummary;
    std::int64_t copyStart = -1; // the live take the scratch holds
    std::int64_t copyLength = 0;
    std::int64_t copiedUpTo = 0;
    Mix mix;
    CopiedTable copied;
    std::int64_t failedLoopSize = -1; // a copy of this size could not be had
    std::int64_t budget = 0;          // loop samples this refresh may still read

    // The history ring.
    std::vector<float> historyRing;
    BlockSummary historySummary;
    std::int64_t historyOffset = 0;
    std::int64_t historyFilledTo = -1;
    std::int64_t historyFillMark = 0;
    std::int64_t historySpanStart = 0;
    std::int64_t lastWritePosition = -1;
    std::int64_t lastPlayPosition = -1;
    std::int64_t lastCopyCount = 0;
    std::int64_t historyBase = 0;
    double offsetFraction = 0.0;
    bool prevReverse = false;
    std::int64_t failedRingSize = -1;

    double loopLength = 0.0;
    bool holdsTapeLoop = false;
    std::int64_t loopPlayPosition = -1;
    std::int64_t lastEngineLength = 0;

    Changes loopChanges;
    Changes ringChanges;
    Reads readCounts;
    std::int64_t refusedSize = -1;
};
