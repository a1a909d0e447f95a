#pragma once

#include <cstdint>

/** Moves one tape's applied phase offsets (the global one and the tape's own, both in beats)
    towards the offsets the user asks for, one sample at a time, so that a phase change neither
    clicks nor jumps: small changes are followed slowly enough to stay inaudible, large ones
    with a fast slew that the time-stretch strategy can cover, and a strategy that holds the
    tape gets a gentle follow it can stretch to. The render adds the applied sum to the clock's
    beat.

    The global error is folded to its nearest equivalent modulo the loop length (a shift by a
    whole loop sounds the same), and so is the tape error. A step never passes its target.

    It also keeps the tape's offset in beats when the loop's length changes, and lets the user
    scratch the loop by its reel; both then report the tape's new phase value for the message
    thread to write into the tape's phase parameter (the render's phase write-back), and the
    offset they reached stays the target until that parameter shows it.

    Threads: prepare() on the message thread while no audio runs; step() and reset() on the
    audio thread, wait-free, never allocating. Use:

        servo.prepare (sampleRate);
        servo.reset ({ globalTarget, tapeTarget, loopLength }); // provisional loop, new take, clear
        for each sample:
            auto s = servo.step (inputs);
            position = beat + s.offset;
            if (s.phaseChanged) ... publish s.phaseValue for the tape's phase parameter ... */
class OffsetServo final
{
public:
    /** What the render knows of the tape for one sample. Offsets and lengths in beats. */
    struct Inputs
    {
        double globalTarget = 0.0;    // (global phase offset - 0.5) x beats per bar; 0 without one
        double tapeTarget = 0.0;      // (tape phase parameter - 0.5) x loop length
        double loopLengthBeats = 1.0; // the playing loop's length (below 1e-6 counts as 1e-6)
        double tempo = 120.0;         // BPM; capped at 999, below 1 counted as 1
        bool holding = false;         // a time-stretch strategy holds the tape
        bool varispeed = false;       // the tape plays in varispeed mode
        bool scratching = false;      // the user holds the tape's reel
        double scratchBeats = 0.0;    // how far the reel was turned since the scratch began
    };

    /** What one sample's step decided. */
    struct Step
    {
        double offset = 0.0;           // applied global + applied tape offset, beats
        double change = 0.0;           // offset minus the previous sample's offset, beats
        bool moving = false;           // an applied offset changed or a slew or follow runs
        bool settling = false;         // the first half of the hold-off after a slow follow
        bool slewing = false;          // a fast slew of either offset runs
        double relativeVelocity = 0.0; // the global offset's velocity in beats per beat played
        bool phaseChanged = false;     // phaseValue must go into the tape's phase parameter
        double phaseValue = 0.5;       // 0..1, the tape offset re-expressed as a phase
    };

    /** Where a reset puts the offsets. */
    struct Targets
    {
        double globalTarget = 0.0;
        double tapeTarget = 0.0;
        double loopLengthBeats = 1.0;
    };

    /** Message thread, while no audio runs. Never allocates. Also resets the servo. */
    void prepare (double sampleRate) noexcept;

    /** Audio thread. Clears every mode, velocity and counter and applies the targets at once:
        for a provisional loop, a new take, or a clear. */
    void reset (const Targets& targets) noexcept;

    /** Audio thread. One sample: moves the applied offsets and returns their sum. */
    [[nodiscard]] Step step (const Inputs& in) noexcept;

    /** Whether step (in) would move nothing and return restingStep(), as it does on every sample
        of a loop that plays on: a run of samples with these inputs may then skip stepping. */
    [[nodiscard]] bool restsAt (const Inputs& in) const noexcept;

    /** What step returns while the servo rests: the applied offsets' sum, nothing moving. */
    [[nodiscard]] Step restingStep() const noexcept;

    /** The applied offsets, in beats. */
    [[nodiscard]] double appliedGlobal() const noexcept { return state.appliedGlobal; }
    [[nodiscard]] double appliedTape() const noexcept { return state.appliedTape; }

private:
    struct State
    {
        double appliedGlobal = 0.0;
        double appliedTape = 0.0;
        double globalVelocity = 0.0; // beats per sample
        double tapeVelocity = 0.0;
        double loopLengthBeats = 0.0; // the length the offsets were measured on; 0: not yet known
        double lastTapeTarget = 0.0;  // the tape target as measured on that length

        bool slowFollow = false;
        bool fastSlew = false;
        bool tapeSlew = false;
        bool scratching = false;

        std::int64_t fastHoldOff = 0;      // samples left: a new error above 20 ms slews at once
        std::int64_t slowHoldOff = 0;      // samples left after a slow follow ended
        std::int64_t slowFollowWait = 0;   // samples a slow follow still waits for a hold
        std::int64_t fastSlewHoldWait = 0; // samples a fast slew still waits while held

        double scratchStartOffset = 0.0;  // applied tape offset when the scratch began
        double scratchBeatsElapsed = 0.0; // beats played since
        bool pendingTapeOffset = false;   // the reached offset waits for the phase parameter
        double pendingTapeOffsetValue = 0.0;
    };

    void followGlobal (const Inputs& in, double beatsPerSample, double loopLength) noexcept;
    void followTape (const Inputs& in, double target, double beatsPerSample, double loopLength) noexcept;

    double sampleRate = 48000.0;
    double smoothing10ms = 0.0; // one-pole coefficient, 10 ms time constant
    double smoothing5ms = 0.0;  // 5 ms
    std::int64_t fastHoldOffLength = 0;
    std::int64_t slowHoldOffLength = 0;
    std::int64_t slowFollowWaitLength = 0;
    std::int64_t fastSlewHoldWaitLength = 0;
    State state;
};
