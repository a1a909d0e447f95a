/*
 * Holds the Link object and splits its use by thread. Message-thread calls go through the owning
 * pointer link and the application session state. Audio-thread calls go through the atomic
 * published pointer inside an AudioUse, which counts itself in audioUsers. reset clears published,
 * then waits until audioUsers is 0 before disabling and destroying, so an audio call that loaded
 * the pointer always finishes first. alignAudio and setTempoAudio share setTempoAndShiftAudio,
 * which folds each beat shift into half a quantum.
 */
#include "clock/LinkClock.h"

#include "core/TempoRules.h"

#include <ableton/Link.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using Micros = std::chrono::microseconds;

/** A start always has at least this much lead, in beats. */
constexpr double minimumStartLeadBeats = 1.0;

/** forceBeatAudio leaves phase errors below this alone. */
constexpr double forceThresholdSeconds = 0.001;

// forceBeatAudio sets the tempo only when it differs by more than this many BPM.
constexpr double tempoEpsilon = 1.0e-6;
} // namespace

class LinkClock::Impl
{
public:
    Impl()
        : link (TempoRules::defaultTempo) {}

    ableton::Link link;
};

class LinkClock::AudioUse
{
public:
    explicit AudioUse (const LinkClock& owner) noexcept
        : users (owner.audioUsers)
    {
        // The count rises before the pointer is loaded. Either this load sees the null that reset
        // stored, or reset sees this user and waits.
        users.fetch_add (1);
        impl = owner.published.load();
        // A disabled object counts as absent for audio calls.
        if (impl != nullptr && ! impl->link.isEnabled())
            impl = nullptr;
    }

    ~AudioUse() { users.fetch_sub (1); }

    AudioUse (const AudioUse&) = delete;
    AudioUse& operator= (const AudioUse&) = delete;

    /** The enabled Link object, or null. */
    Impl* impl = nullptr;

private:
    std::atomic<int>& users;
};

LinkClock::LinkClock() = default;

LinkClock::~LinkClock()
{
    reset();
}

double LinkClock::foldPhase (double difference, double quantum) noexcept
{
    // A zero, negative or NaN quantum returns the difference unchanged.
    if (! (quantum > 0.0))
        return difference;

    // With quantum 4: 7 gives fmod 3, which is above 2, so -1. -7 gives -3, which is below -2, so
    // 1. Exactly 2 stays 2.
    auto c = std::fmod (difference, quantum);
    if (c > quantum * 0.5)
        c -= quantum;
    else if (c < -quantum * 0.5)
        c += quantum;
    return c;
}

void LinkClock::create (bool startStopSync)
{
    // A second create is ignored, including its start/stop sync argument.
    if (link != nullptr)
        return;

    link = std::make_unique<Impl>();
    startStopSyncSetting = startStopSync;
    link->link.enableStartStopSync (startStopSync);
    // Published only after construction and setup are done.
    published.store (link.get());
}

bool LinkClock::isEnabled() const noexcept
{
    return link != nullptr && link->link.isEnabled();
}

void LinkClock::setEnabled (bool shouldBeEnabled)
{
    if (link != nullptr)
        link->link.enable (shouldBeEnabled);
}

void LinkClock::setStartStopSync (bool shouldSync)
{
    // Stored even without an object, so pendingStartTime follows it and a later create passes it
    // on.
    startStopSyncSetting = shouldSync;
    if (link != nullptr)
        link->link.enableStartStopSync (shouldSync);
}

int LinkClock::numPeers() const noexcept
{
    // Reads through published, so any thread may call it.
    const auto* impl = published.load();
    if (impl == nullptr || ! impl->link.isEnabled())
        return 0;
    return static_cast<int> (impl->link.numPeers());
}

double LinkClock::sessionTempo() const
{
    if (link == nullptr)
        return 0.0;
    // Needs only an existing object, not an enabled one.
    return link->link.captureAppSessionState().tempo();
}

bool LinkClock::sessionPlaying() const
{
    if (! isEnabled())
        return false;
    return link->link.captureAppSessionState().isPlaying();
}

double LinkClock::beatNow (double quantum) const
{
    if (link == nullptr)
        return 0.0;
    return link->link.captureAppSessionState().beatAtTime (link->link.clock().micros(), quantum);
}

std::int64_t LinkClock::nowMicros() const noexcept
{
    const auto* impl = published.load();
    if (impl == nullptr)
        return 0;
    return impl->link.clock().micros().count();
}

void LinkClock::setTempo (double bpm)
{
    if (link == nullptr)
        return;

    auto state = link->link.captureAppSessionState();
    state.setTempo (TempoRules::clampToRange (bpm), link->link.clock().micros());
    link->link.commitAppSessionState (state);
}

void LinkClock::commitStop()
{
    if (! isEnabled())
        return;

    auto state = link->link.captureAppSessionState();
    state.setIsPlaying (false, link->link.clock().micros());
    link->link.commitAppSessionState (state);
}

std::int64_t LinkClock::quantizedStartTime (double quantum)
{
    if (! isEnabled() || ! (quantum > 0.0))
        return 0;

    auto state = link->link.captureAppSessionState();
    const auto now = link->link.clock().micros();
    const auto beatNow = state.beatAtTime (now, quantum);
    // With quantum 4: beat 7.5 gives boundary 8, but the 0.5-beat lead is under 1, so 12. Beat 6.9
    // gives 8, with a 1.1-beat lead.
    auto startBeat = (std::floor (beatNow / quantum) + 1.0) * quantum;
    if (startBeat - beatNow < minimumStartLeadBeats)
        startBeat += quantum;

    const auto startTime = state.timeAtBeat (startBeat, quantum);
    state.setIsPlaying (true, startTime);
    link->link.commitAppSessionState (state);
    return startTime.count();
}

std::int64_t LinkClock::pendingStartTime (double quantum) const
{
    if (! startStopSyncSetting || ! isEnabled() || ! (quantum > 0.0))
        return 0;

    const auto state = link->link.captureAppSessionState();
    if (! state.isPlaying())
        return 0;

    // The boundary tolerates 1e-6 quanta. With quantum 4, a start at beat 8.000001 gives ceil
    // (2.00000025 - 1e-6) = 2, so boundary 8 rather than 12.
    const auto startBeat = state.beatAtTime (state.timeForIsPlaying(), quantum);
    const auto boundary = std::ceil (startBeat / quantum - 1.0e-6) * quantum;
    const auto boundaryTime = state.timeAtBeat (boundary, quantum).count();
    // Once the boundary time has passed this returns 0.
    return boundaryTime > link->link.clock().micros().count() ? boundaryTime : 0;
}

void LinkClock::reset()
{
    // Unpublished before waiting, so no new audio call can pick the object up.
    published.store (nullptr);
    while (audioUsers.load() != 0)
        std::this_thread::yield();

    if (link != nullptr)
    {
        // Disabled before destruction, which the header notes wakes Link's controller.
        link->link.enable (false);
        link.reset();
    }
}

LinkClock::AudioState LinkClock::captureAudioState (double quantum) const noexcept
{
    const AudioUse use (*this);
    if (use.impl == nullptr)
        return {};

    const auto& l = use.impl->link;
    const auto state = l.captureAudioSessionState();
    return { true, state.tempo(), state.beatAtTime (l.clock().micros(), quantum) };
}

double LinkClock::tempoAudio() const noexcept
{
    const AudioUse use (*this);
    if (use.impl == nullptr)
        return 0.0;
    return use.impl->link.captureAudioSessionState().tempo();
}

void LinkClock::alignAudio (double tempo, double beat, double quantum) noexcept
{
    // The shift is beat - sessionBeat, folded. With quantum 4, beat 10 and session beat 3: the
    // difference of 7 folds to -1, giving session beat 2, which is in phase with 10.
    setTempoAndShiftAudio (tempo, quantum, [beat] (double sessionBeat)
                           { return beat - sessionBeat; });
}

void LinkClock::setTempoAudio (double tempo, double fromBeat, double toBeat, double quantum) noexcept
{
    // The shift here is independent of the session's beat.
    setTempoAndShiftAudio (tempo, quantum, [fromBeat, toBeat] (double)
                           { return toBeat - fromBeat; });
}

template <typename PhaseShift>
void LinkClock::setTempoAndShiftAudio (double tempo, double quantum, PhaseShift shiftFromSessionBeat) noexcept
{
    const AudioUse use (*this);
    if (use.impl == nullptr)
        return;

    auto& l = use.impl->link;
    auto state = l.captureAudioSessionState();
    const auto now = l.clock().micros();
    // Setting the tempo at now keeps the beat at now, so sessionBeat is the point the shift is
    // applied to.
    state.setTempo (TempoRules::clampToRange (tempo), now);
    const auto sessionBeat = state.beatAtTime (now, quantum);
    state.forceBeatAtTime (sessionBeat + foldPhase (shiftFromSessionBeat (sessionBeat), quantum), now, quantum);
    l.commitAudioSessionState (state);
}

void LinkClock::forceBeatAudio (double tempo, double beat, bool force, double secondsAhead, double quantum) noexcept
{
    const AudioUse use (*this);
    if (use.impl == nullptr)
        return;

    auto& l = use.impl->link;
    // Leaves sessions with any peers untouched.
    if (l.numPeers() != 0)
        return;

    auto state = l.captureAudioSessionState();
    const auto now = l.clock().micros();
    // The lead is rounded to microseconds. For example, 0.0125 s gives now + 12500 µs.
    const auto target = now + Micros (static_cast<std::int64_t> (std::llround (secondsAhead * 1.0e6)));
    bool changed = false;

    if (std::abs (state.tempo() - tempo) > tempoEpsilon)
    {
        state.setTempo (TempoRules::clampToRange (tempo), now);
        changed = true;
    }

    if (force && tempo > 0.0)
    {
        // remainder folds the error into ±quantum/2. Multiplying by 60 / tempo turns beats into
        // seconds: 0.002 beats at 120 BPM is 0.001 s, not above the threshold, so it is left
        // alone.
        const auto phaseError = std::remainder (state.beatAtTime (target, quantum) - beat, quantum);
        if (std::abs (phaseError) * 60.0 / tempo > forceThresholdSeconds)
        {
            state.forceBeatAtTime (beat, target, quantum);
            changed = true;
        }
    }

    if (changed)
        l.commitAudioSessionState (state);
}

void LinkClock::commitTempoAudio (double tempo) noexcept
{
    const AudioUse use (*this);
    if (use.impl == nullptr)
        return;

    auto& l = use.impl->link;
    auto state = l.captureAudioSessionState();
    state.setTempo (TempoRules::clampToRange (tempo), l.clock().micros());
    l.commitAudioSessionState (state);
}
