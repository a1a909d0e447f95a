#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct BlockClock;
struct Tape;

namespace zarn
{
class TapeStore;

/** Which strategy keeps the loops in time after a tempo change. The numbers are the worker's
    stored mode, so each keeps its value. */
enum class StretchMode : std::int32_t
{
    cachedTimeStretch = 0, // re-rendered at pitch, streamed, kept as a layer once a loop is whole
    varispeed = 1,         // played faster or slower, pitch following speed; nothing rendered
    timeStretch = 2        // re-rendered at pitch and streamed, never kept
};

/** What the tape playback render knows about a tape at the frame it asks a strategy to play. */
struct StretchPlayInput
{
    float loopPhase = 0.0f;         // where the tape is heard in its loop, 0..1
    bool reversed = false;          // the tape plays backwards
    double beat = 0.0;              // the tape's beat position at this frame
    bool switchHold = false;        // the render saw an attack ahead: do not switch in on this frame
    std::int64_t tracePosition = 0; // the position trace records of this frame carry
};

/** The per-instance policy that keeps the four tapes' loops in their place in the bar when the
    tempo changes. One object of each strategy serves all four tapes (tape index 0..3).

    Calling order per tape: prepareTape, then any number of render (service job) and play
    (audio thread) calls side by side; cancel and resetTape return the tape to a state in which
    play leaves the tape's normal playback audible. */
class RestretchStrategy
{
public:
    /** The worker's destructor, with its threads stopped. */
    virtual ~RestretchStrategy() = default;

    /** Message thread, from the processor's prepare, while neither render nor play runs.
        May allocate. */
    virtual void prepareTape (int tape, double sampleRate) = 0;

    /** Pool thread, in the tape's service job, and only for the strategy of the current mode.
        clock may be null (nothing is rendered then). May allocate. */
    virtual void render (int tape, TapeStore& store, Tape& tapeRecord, const BlockClock* clock, double sampleRate) = 0;

    /** Audio thread, once per output frame for each strategy whose play the render enables for
        the tape. The caller sets outLeft and outRight to left and right before the call; play
        either leaves them (the tape's normal playback is heard) or writes a rendered frame or a
        crossfade between the two. switchAllowed is true only when the block's mode belongs to
        this strategy and the tape neither records nor overdubs. Never blocks, allocates or
        frees. */
    virtual void play (int tape, TapeStore& store, const StretchPlayInput& input, bool switchAllowed,
                       float left, float right, float* outLeft, float* outRight) noexcept = 0;

    /** Pool thread (a mode change, a tape's stretch reset) or message thread (re-preparing every
        tape): stops what the strategy renders for the tape. */
    virtual void cancel (int tape, TapeStore& store) = 0;

    /** The worker's sample-rate change, per tape: the tape goes back to nothing rendered. */
    virtual void resetTape (int tape, TapeStore& store, double ratio, double sampleRate) = 0;
};

/** One rendered stereo frame and the loop phase it belongs to. */
struct StretchFrame
{
    float left = 0.0f;
    float right = 0.0f;
    float phase = 0.0f;
};

/** The stream a streaming strategy renders for one tape, and the audio thread's side of it:
    a single-producer single-consumer ring of StretchFrames (the service job writes, play reads),
    the flags by which the two sides talk, and play, which decides frame by frame whether the
    listener hears the tape's normal playback or the stream, with a crossfade at each change.

    Use, per tape:

        stream.setFadeLength (sampleRate);            // prepare: 20 ms fades
        stream.allocate (capacity); stream.activate(); // first render, before writing
        stream.write (frames, count);                  // render: never more than freeSpace()
        stream.ready.store (1);                        // render: the stream is far enough ahead
        stream.play (tape, input, allowed, l, r, &l, &r); // audio thread, every frame

    Switching in waits until the stream is ready, rendered in the tape's direction and not
    starved; frames behind the tape are skipped first so the two play in phase. A stream that
    runs short (fadeLength + 1 frames or fewer left) switches back and stays out until
    max (2 × fadeLength, reserve) frames are queued again; an empty ring repeats its last frame. */
class StretchStream final
{
public:
    /** Crossfades between the tape's playback and the stream last 20 ms. */
    static constexpr double fadeSeconds = 0.02;
    /** Underruns are traced at most once per this many milliseconds. */
    static constexpr double underrunTraceSpacingMs = 10.0;

    /** Where play last was in the stream, as published for the render. consumed is -1 when
        nothing is published. */
    struct Position
    {
        std::int64_t consumed = -1;
        double beat = 0.0;
    };

    //==============================================================================
    // Message thread or service job, while play does not run for the tape.

    /** max (1, round (20 ms × sampleRate)) frames. */
    void setFadeLength (double sampleRate) noexcept;

    /** Makes the ring (zeroed frames, both counts 0). Allocates: never on the audio thread,
        and only while the stream is not active. */
    void allocate (std::int64_t capacity);

    /** Returns the tape to nothing rendered: inactive, flags cleared, direction forward, play
        state cleared, nothing published. Keeps the ring and the fade length. */
    void reset() noexcept;

    //==============================================================================
    // The service job (the ring's one producer).

    void activate() noexcept { active.store (1, std::memory_order_release); }

    [[nodiscard]] bool isActive() const noexcept { return active.load (std::memory_order_acquire) != 0; }

    /** Frames the render may still write without overwriting what play has not read. */
    [[nodiscard]] std::int64_t freeSpace() const noexcept;

    /** Frames written and not yet read. */
    [[nodiscard]] std::int64_t queued() const noexcept;

    [[nodiscard]] std::int64_t writtenCount() const noexcept { return written.load (std::memory_order_acquire); }
    [[nodiscard]] std::int64_t consumedCount() const noexcept { return consumed.load (std::memory_order_acquire); }
    [[nodiscard]] std::int64_t capacity() const noexcept { return frameCapacity; }

    /** Appends up to count frames, as many as there is room for; returns how many. Wait-free. */
    int write (const StretchFrame* source, int count) noexcept;

    /** The position play published last, read under its sequence lock. Wait-free for play. */
    [[nodiscard]] Position readPublishedPosition() const noexcept;

    /** Forgets the published position (a rendition was dropped). */
    void clearPublishedPosition() noexcept { publishedConsumed.store (-1, std::memory_order_release); }

    //==============================================================================
    // The audio thread: play and the tape playback render's hand-shake.

    /** Play one frame; see the class comment. outLeft/outRight hold left/right on entry and are
        left alone while the tape's own playback is heard. Wait-free apart from the bounded
        skipping of stale frames; never allocates. */
    void play (int tape, const StretchPlayInput& input, bool switchAllowed,
               float left, float right, float* outLeft, float* outRight) noexcept;

    /** The stream alone is heard (switched in and no fade running). */
    [[nodiscard]] bool holdsTape() const noexcept { return playState.switched && playState.fadeRemaining == 0; }

    /** The stream waits to switch in: the render looks ahead for attacks and answers in
        StretchPlayInput::switchHold. */
    [[nodiscard]] bool asksForSwitchPoints() const noexcept;

    /** The render's playback position jumped: stop switching in and, with restartPlayback,
        drop the stream at once; the next render starts over. */
    void requestResync (bool restartPlayback) noexcept;

    [[nodiscard]] bool isSwitched() const noexcept { return playState.switched; }
    [[nodiscard]] bool isStarved() const noexcept { return playState.starved; }
    [[nodiscard]] int fadeRemaining() const noexcept { return playState.fadeRemaining; }
    [[nodiscard]] int fadeLength() const noexcept { return fadeLengthFrames; }

    //==============================================================================
    // Flags between the two sides. The service job writes ready and direction; idle is set by
    // the service job and cleared by play (exchange); retarget is set by the service job and by
    // the playback render; restart is written by the playback render and taken by play.
    std::atomic<std::uint8_t> ready { 0 };
    std::atomic<std::uint8_t> idle { 0 };
    std::atomic<std::uint8_t> retarget { 0 };
    std::atomic<std::uint8_t> restart { 0 };
    std::atomic<std::int32_t> direction { 1 }; // +1 forward, -1 reverse: how the stream was rendered
    std::atomic<std::int32_t> reserve { 0 };   // service job writes: frames needed to come back after starving

    // Play writes, the worker and the window read.
    std::atomic<std::int64_t> underruns { 0 };
    std::atomic<std::int64_t> starvations { 0 };

private:
    /** The audio thread's own state, reset with `= {}`. */
    struct PlayState
    {
        bool switched = false;
        bool starved = false;
        int fadeRemaining = 0;
        StretchFrame lastFrame {};
        float lastPhase = 0.0f;
        double lastUnderrunTraceMs = 0.0;
    };

    [[nodiscard]] const StretchFrame& frameAt (std::int64_t count) const noexcept;
    void publish (std::int64_t consumedNow, double beat) noexcept;

    std::vector<StretchFrame> frames;
    std::int64_t frameCapacity = 0;
    std::atomic<std::int64_t> written { 0 };  // service job writes, play reads
    std::atomic<std::int64_t> consumed { 0 }; // play writes, service job reads
    std::atomic<std::uint8_t> active { 0 };   // service job writes: the ring exists and is in use
    int fadeLengthFrames = 1;
    PlayState playState;

    // The published position, a sequence lock: play makes the version odd, writes, makes it even.
    std::atomic<std::int32_t> publishVersion { 0 };
    std::atomic<std::int64_t> publishedConsumed { -1 };
    std::atomic<double> publishedBeat { 0.0 };
};
} // namespace zarn
