#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** How the plug-in stands to an Ableton Link session. The numbers appear in diagnostic
    traces: each keeps its value. */
enum class LinkMode : std::int32_t
{
    off = 0,
    alone = 1,      // Link on, no peers
    notAligned = 2, // peers, but the host does not follow the session
    conflict = 3,   // the own tempo and the session's differ; the user is asked
    joined = 4,
    crowded = 5 // joined a session with more than one other application
};

static_assert (std::atomic<LinkMode>::is_always_lock_free, "the Link mode crosses to the audio thread");

/** Whether the plug-in has joined the session (joined or crowded), so it follows the session's tempo. */
[[nodiscard]] constexpr bool isJoined (LinkMode mode) noexcept
{
    return mode == LinkMode::joined || mode == LinkMode::crowded;
}

/** The part of the transport that the audio thread's clock step shares with the message
    thread: single atomic words, changed by exchange (take-and-clear for the flags), and the
    per-tape phases the clock step keeps for itself. */
struct TransportState
{
    // Audio thread only.
    std::array<double, 4> tapeAnchorBeats {};       // a loop's phase in beats when the transport last stopped
    std::array<std::int32_t, 4> tapeAnchorLayer {}; // generation of the rendition that phase was measured on
    double transportEdgeBeat = -1.0;                // beat of the last transport start, -1 none

    // Message thread writes, audio thread reads (and takes the flags).
    std::atomic<LinkMode> linkMode { LinkMode::off };
    std::atomic<double> ownTempo { 0.0 }; // the plug-in's own tempo, 0: follow the host or the session
    std::atomic<bool> ownTempoPushed { false };
    std::atomic<double> ratioNow { 0.0 }; // an accepted tempo ratio, 0 none
    std::atomic<bool> startAllPending { false };
    std::atomic<double> startAllGridBeats { 0.0 };
    std::array<std::atomic<bool>, 2> startSources {}; // 0: the "playing" parameter, 1: a command
    std::atomic<bool> startPending { false };
    std::atomic<bool> playing { false };
    std::atomic<bool> stopPending { false };
    std::atomic<bool> hasPeers { false };
    std::atomic<int> otherLinkPeers { 0 };
    std::atomic<int> linkPeers { 0 };
    std::atomic<int> instancePeers { 0 };

    // Audio thread writes, message thread reads.
    std::atomic<bool> linkAligned { false }; // the host itself follows the Link session
    std::atomic<bool> linkTempoArrived { false };
    std::atomic<bool> linkTempoFresh { false };
    std::atomic<double> linkTempoSeen { 0.0 };
    std::array<std::atomic<double>, 3> linkAlignment {}; // smoothed offset (s), deviation (s), stable time (s)
    std::atomic<double> takeTempo { 0.0 };
    std::atomic<bool> takeTempoFailed { false };
    std::atomic<int> takeTempoTape { -1 };
    std::atomic<bool> hostPlaying { false };   // copy of the clock's host playing flag
    std::atomic<bool> tempoChanging { false }; // a ratio is being applied or the clock holds
};
