#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

/** The one place where the plug-in talks to an Ableton Link session.

    The message thread creates, enables, disables and destroys the Link object and uses the
    session-wide operations (tempo, quantised start, stop); the audio thread reads and corrects
    the session through Link's realtime-safe audio session state. Without a Link object, or
    while it is disabled, every read answers 0 and every change does nothing (setTempo alone
    also works on a disabled object).

    Link time is in microseconds of Link's own clock. Tempos given to Link are clamped to the
    plug-in's range (TempoRules::clampToRange). The Link object lives behind a private
    implementation so that its networking headers stay out of every other translation unit. */
class LinkClock final
{
public:
    LinkClock();

    /** Same as reset(). */
    ~LinkClock();

    LinkClock (const LinkClock&) = delete;
    LinkClock& operator= (const LinkClock&) = delete;

    //==============================================================================
    // Message thread

    /** Creates the Link object at TempoRules::defaultTempo, disabled, with the given
        start/stop sync setting, and publishes it to the audio thread. Does nothing when it
        exists. Starts Link's own threads; nothing goes on the network until it is enabled. */
    void create (bool startStopSync);

    /** Whether a Link object exists (any thread). */
    [[nodiscard]] bool exists() const noexcept { return published.load() != nullptr; }

    [[nodiscard]] bool isEnabled() const noexcept;

    /** Switches the Link object's networking on or off; without an object nothing. */
    void setEnabled (bool shouldBeEnabled);

    /** The start/stop sync setting last passed to the Link object. */
    [[nodiscard]] bool startStopSync() const noexcept { return startStopSyncSetting; }
    void setStartStopSync (bool shouldSync);

    /** Peers in the session while enabled, else 0 (any thread). */
    [[nodiscard]] int numPeers() const noexcept;

    /** The session tempo from the application session state; 0 without a Link object. */
    [[nodiscard]] double sessionTempo() const;

    /** Whether the session plays (start/stop state); false without an enabled object. */
    [[nodiscard]] bool sessionPlaying() const;

    /** The session's beat now for the quantum, from the application session state; 0 without
        a Link object. */
    [[nodiscard]] double beatNow (double quantum) const;

    /** Link's clock now, in microseconds; 0 without a Link object. */
    [[nodiscard]] std::int64_t nowMicros() const noexcept;

    /** Sets the session tempo (clamped) at the current Link time, keeping the beat there. */
    void setTempo (double bpm);

    /** With an enabled object: the session stops now. */
    void commitStop();

    /** With an enabled object: schedules the session to start on the next quantum boundary
        that is at least one beat ahead and returns its Link time; else 0. */
    std::int64_t quantizedStartTime (double quantum);

    /** While start/stop sync is on and the session plays: the Link time of the first quantum
        boundary at or after the beat at which it started, when that still lies ahead; else 0. */
    [[nodiscard]] std::int64_t pendingStartTime (double quantum) const;

    /** Unpublishes, disables (which wakes Link's controller) and destroys the Link object.
        Waits until the audio thread has left any call it was in. */
    void reset();

    //==============================================================================
    // Audio thread: realtime-safe, never allocates or blocks

    struct AudioState
    {
        bool valid = false;
        double tempo = 0.0;
        double beat = 0.0;
    };

    /** With an enabled object: the session tempo and the beat now for the quantum. */
    [[nodiscard]] AudioState captureAudioState (double quantum) const noexcept;

    /** The session tempo with an enabled object, else 0. */
    [[nodiscard]] double tempoAudio() const noexcept;

    /** Sets the session tempo now (keeping the beat), then moves the session's beat by the
        phase difference to beat, folded into half a quantum either way. */
    void alignAudio (double tempo, double beat, double quantum) noexcept;

    /** Like alignAudio, with the correction taken from toBeat - fromBeat. */
    void setTempoAudio (double tempo, double fromBeat, double toBeat, double quantum) noexcept;

    /** Keeps a session that has no peers on the plug-in's own clock: sets the tempo when it
        differs, and, when force is set, puts beat at now + secondsAhead when the phase is more
        than 1 ms off. Commits only when it changed something. */
    void forceBeatAudio (double tempo, double beat, bool force, double secondsAhead, double quantum) noexcept;

    /** Commits a tempo (clamped) to the session now, keeping the beat. */
    void commitTempoAudio (double tempo) noexcept;

    /** Folds a phase difference into [-quantum / 2, quantum / 2]. */
    static double foldPhase (double difference, double quantum) noexcept;

private:
    class Impl;

    /** Counts the audio thread into a call so that reset() never destroys the object under it. */
    class AudioUse;

    /** Sets the session tempo now, then moves the session's beat by the phase shift that
        shiftFromSessionBeat gives for the session's beat now, folded into half a quantum. */
    template <typename PhaseShift>
    void setTempoAndShiftAudio (double tempo, double quantum, PhaseShift shiftFromSessionBeat) noexcept;

    std::unique_ptr<Impl> link;
    bool startStopSyncSetting = false;
    std::atomic<Impl*> published { nullptr }; // message thread writes, audio thread reads
    mutable std::atomic<int> audioUsers { 0 };
};
