/*
 * Implements StretchStream, a ring of rendered frames with one producer and one consumer. The
 * service job allocates, activates and writes the ring. Play, on the audio thread, reads one frame
 * per output frame and chooses between the tape's playback and the stream. Each change between
 * them gets a smoothstep crossfade. The written and consumed counts only grow and index the ring
 * modulo its capacity. While switched in, play publishes its consumed count and beat under a
 * sequence lock, and readPublishedPosition reads that pair back for the render.
 */
#include "worker/RestretchStrategy.h"

#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>

namespace zarn
{
namespace
{
/** A phase difference folded into [-0.5, 0.5). */
float wrapPhase (float difference) noexcept
{
    // Example: 0.7 gives 0.7 - floor(1.2) = -0.3, and -0.6 gives -0.6 - floor(-0.1) = 0.4. Exactly
    // 0.5 maps to -0.5, so 0.5 itself is never returned.
    return difference - std::floor (difference + 0.5f);
}

/** Whether a stream frame at streamPhase is still behind the tape heard at tapePhase. */
bool isBehind (float tapePhase, float streamPhase, bool reversed) noexcept
{
    // The shorter way round the loop decides, so the seam is handled: tape 0.1 and stream 0.9 wrap
    // to +0.2, and the stream counts as behind. Reversed playback flips the sign test.
    const auto difference = wrapPhase (tapePhase - streamPhase);
    return reversed ? difference < 0.0f : difference > 0.0f;
}
} // namespace

void StretchStream::setFadeLength (double sampleRate) noexcept
{
    // At 48000 Hz this is 960 frames. The floor of 1 keeps the fade division in play from dividing
    // by zero.
    fadeLengthFrames = static_cast<int> (std::max (1LL, std::llround (fadeSeconds * sampleRate)));
}

void StretchStream::allocate (std::int64_t capacity)
{
    // A capacity below 1 becomes 1, so the modulo in write and frameAt never divides by zero.
    frames.assign (static_cast<std::size_t> (std::max<std::int64_t> (1, capacity)), StretchFrame {});
    frameCapacity = static_cast<std::int64_t> (frames.size());
    written.store (0, std::memory_order_release);
    consumed.store (0, std::memory_order_release);
}

void StretchStream::reset() noexcept
{
    active.store (0, std::memory_order_release);
    ready.store (0, std::memory_order_release);
    idle.store (0, std::memory_order_release);
    retarget.store (0, std::memory_order_release);
    restart.store (0, std::memory_order_release);
    direction.store (1, std::memory_order_release);
    playState = {};
    clearPublishedPosition();
}

std::int64_t StretchStream::freeSpace() const noexcept
{
    // The counts never wrap, so free space is consumed + capacity - written. For example, capacity
    // 1000, written 1500 and consumed 800 leave 300. Acquire on consumed keeps the producer from
    // overwriting a slot before play's read of it is visible.
    return consumed.load (std::memory_order_acquire) + frameCapacity - written.load (std::memory_order_relaxed);
}

std::int64_t StretchStream::queued() const noexcept
{
    return written.load (std::memory_order_acquire) - consumed.load (std::memory_order_acquire);
}

int StretchStream::write (const StretchFrame* source, int count) noexcept
{
    const auto w = written.load (std::memory_order_relaxed);
    // Clamping to 0..count means a full ring accepts fewer frames than asked and never overwrites
    // unread ones.
    const auto n = static_cast<int> (std::clamp<std::int64_t> (freeSpace(), 0, count));
    for (int i = 0; i < n; ++i)
        frames[static_cast<std::size_t> ((w + i) % frameCapacity)] = source[i];
    // The release store makes the frames copied above visible to play's acquire load of written.
    written.store (w + n, std::memory_order_release);
    return n;
}

StretchStream::Position StretchStream::readPublishedPosition() const noexcept
{
    for (;;)
    {
        // An odd version means publish is mid-update. A changed version means an update happened
        // during the reads. Either way the loop retries.
        const auto before = publishVersion.load (std::memory_order_acquire);
        Position position { publishedConsumed.load (std::memory_order_relaxed),
                            publishedBeat.load (std::memory_order_relaxed) };
        // The fence keeps the two data loads from moving after the second version load.
        std::atomic_thread_fence (std::memory_order_acquire);
        if ((before & 1) == 0 && publishVersion.load (std::memory_order_relaxed) == before)
            return position;
    }
}

void StretchStream::publish (std::int64_t consumedNow, double beat) noexcept
{
    // Only play calls this. The odd version goes out first, the fence orders it before the data,
    // and the final even store with release marks the pair complete.
    const auto version = publishVersion.load (std::memory_order_relaxed);
    publishVersion.store (version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    publishedConsumed.store (consumedNow, std::memory_order_relaxed);
    publishedBeat.store (beat, std::memory_order_relaxed);
    publishVersion.store (version + 2, std::memory_order_release);
}

const StretchFrame& StretchStream::frameAt (std::int64_t count) const noexcept
{
    // Counts are absolute, so the slot is the count modulo capacity.
    return frames[static_cast<std::size_t> (count % frameCapacity)];
}

bool StretchStream::asksForSwitchPoints() const noexcept
{
    // True only while the stream is active, ready, not idle and not yet switched in, which is
    // exactly when a switch-in is pending.
    return isActive() && ready.load (std::memory_order_acquire) != 0
           && idle.load (std::memory_order_acquire) == 0 && ! playState.switched;
}

void StretchStream::requestResync (bool restartPlayback) noexcept
{
    // Retarget blocks switching in within play. Restart is taken by play to drop the stream
    // without a fade.
    retarget.exchange (1, std::memory_order_acq_rel);
    restart.store (restartPlayback ? 1 : 0, std::memory_order_release);
}

void StretchStream::play (int tape, const StretchPlayInput& input, bool switchAllowed,
                          float left, float right, float* outLeft, float* outRight) noexcept
{
    auto& s = playState;

    // An inactive stream leaves outLeft/outRight as the caller set them.
    if (! isActive())
        return;

    // Fast path: with nothing switched, fading, restarting, ready or idle, nothing is read and
    // consumed is left as it is.
    if (! s.switched && s.fadeRemaining == 0 && restart.load (std::memory_order_acquire) == 0
        && ready.load (std::memory_order_acquire) == 0 && idle.load (std::memory_order_acquire) == 0)
        return;

    // Restart drops the switched state with no fade, so the tape's own playback is heard from this
    // frame.
    if (restart.exchange (0, std::memory_order_acq_rel) == 1)
    {
        s.switched = false;
        s.fadeRemaining = 0;
    }

    const auto phase = input.loopPhase;
    const auto reversed = input.reversed;
    const auto w = written.load (std::memory_order_acquire);
    // Relaxed is enough because play is the only writer of consumed.
    auto r = consumed.load (std::memory_order_relaxed);
    const auto startR = r;
    auto& trace = DiagnosticTrace::instance();

    // Catching up after starving: the tape went on while the stream stood, so drop what it has
    // already passed, keeping one frame to play.
    if (s.starved && w - r >= 2)
    {
        // The loop stops one frame short of the written count, so one frame is always left to
        // play.
        while (isBehind (phase, s.lastPhase, reversed) && r < w && w - r > 1)
            s.lastPhase = frameAt (r++).phase;
    }

    // Starvation watch: switch out while a fade's worth is still queued, and come back only
    // once the render has built up a margin again.
    const auto available = w - r;
    bool starvedNow = false;
    if (s.switched && ! s.starved)
    {
        // With a 960-frame fade, 961 or fewer queued frames trigger a switch-out. The fade-out
        // still consumes one stream frame per output frame, so it can finish on what is queued.
        if (available <= fadeLengthFrames + 1)
        {
            s.starved = true;
            starvedNow = true;
            const auto count = starvations.load (std::memory_order_relaxed) + 1;
            starvations.store (count, std::memory_order_relaxed);
            trace.write (TraceEvent::playbackRanShort, tape, input.tracePosition,
                         static_cast<double> (underruns.load (std::memory_order_relaxed)),
                         s.lastPhase, static_cast<double> (available), 1.0);
        }
    }
    // starvedNow keeps the flag from clearing on the frame that set it. With fade 960 and reserve
    // 0 the stream comes back at 1920 queued frames, and with reserve 3000 at 3000.
    if (s.starved && ! starvedNow
        && available >= std::max<std::int64_t> (2 * fadeLengthFrames, reserve.load (std::memory_order_acquire)))
        s.starved = false;

    const auto wantedDirection = reversed ? -1 : 1;
    // Switching in also requires the stream to have been rendered in the direction the tape now
    // plays.
    const bool mayBeSwitched = switchAllowed && idle.load (std::memory_order_acquire) == 0
                               && ready.load (std::memory_order_acquire) != 0
                               && retarget.load (std::memory_order_acquire) == 0 && ! s.starved
                               && direction.load (std::memory_order_acquire) == wantedDirection;

    // A fade that is still running continues from its mirrored point, so switching in and
    // out quickly never jumps.
    const auto mirroredFade = [&s, this]
    { return fadeLengthFrames - std::max (0, s.fadeRemaining); };

    // switchHold only delays a switch-in. Once switched, the stream stays in while mayBeSwitched
    // holds.
    if (mayBeSwitched && (s.switched || ! input.switchHold))
    {
        if (! s.switched)
        {
            // Skip the frames the tape has already passed so the two play in phase.
            const auto phaseBefore = s.lastPhase;
            int skipped = 0;
            // At least one frame is always taken here, even if the first one is already level with
            // the tape.
            while (r < w)
            {
                s.lastFrame = frameAt (r++);
                s.lastPhase = s.lastFrame.phase;
                ++skipped;
                if (! (isBehind (phase, s.lastPhase, reversed) && w - r > 1))
                    break;
            }
            trace.write (TraceEvent::renderedPlaybackSwitched, tape, input.tracePosition,
                         static_cast<double> (phase), static_cast<double> (phaseBefore),
                         static_cast<double> (skipped), static_cast<double> (w - r));
            s.switched = true;
            // With no fade running this yields the full fade length. If 200 of 960 frames
            // remained, the new fade starts at 760, the same blend point seen from the other side.
            s.fadeRemaining = mirroredFade();
        }
    }
    else if (s.switched)
    {
        // The -1 in the skipped slot marks this trace as a switch-out rather than a switch-in.
        trace.write (TraceEvent::renderedPlaybackSwitched, tape, input.tracePosition,
                     static_cast<double> (phase), static_cast<double> (s.lastPhase), -1.0,
                     static_cast<double> (w - r));
        s.switched = false;
        s.fadeRemaining = mirroredFade();
    }
    else if (s.fadeRemaining <= 0)
    {
        // An idle stream is drained by jumping the read count to the written count. The exchange
        // clears idle, so each request drains once.
        if (idle.exchange (0, std::memory_order_acq_rel) != 0)
            r = w;
        // Consumed is stored only when the catch-up loop above moved r.
        if (r != startR)
            consumed.store (r, std::memory_order_release);
        return;
    }

    // Next frame; an empty ring repeats the last one.
    if (r < w)
    {
        // While fading out the stream is still consumed, so its side of the blend keeps moving.
        s.lastFrame = frameAt (r++);
        s.lastPhase = s.lastFrame.phase;
    }
    else
    {
        // Play is the only writer, so a relaxed load and store suffice. Only the trace is
        // rate-limited, and every underrun is counted.
        const auto count = underruns.load (std::memory_order_relaxed) + 1;
        underruns.store (count, std::memory_order_relaxed);
        const auto now = platform::nowMs();
        if (now - s.lastUnderrunTraceMs > underrunTraceSpacingMs)
        {
            s.lastUnderrunTraceMs = now;
            trace.write (TraceEvent::playbackRanShort, tape, input.tracePosition,
                         static_cast<double> (count), s.lastPhase, static_cast<double> (w - r));
        }
    }
    consumed.store (r, std::memory_order_release);

    // The position is published only while the stream is what play treats as current.
    if (s.switched)
        publish (r, input.beat);

    const auto streamLeft = s.lastFrame.left;
    const auto streamRight = s.lastFrame.right;
    // current is the side being faded toward and other is the side being left, chosen by the
    // switched flag.
    const auto currentLeft = s.switched ? streamLeft : left;
    const auto currentRight = s.switched ? streamRight : right;
    const auto otherLeft = s.switched ? left : streamLeft;
    const auto otherRight = s.switched ? right : streamRight;

    if (s.fadeRemaining > 0)
    {
        // t runs from 1 down to 1/fadeLength, and e = 3t² - 2t³ is the weight of the side being
        // left. For example, 480 of 960 gives t = 0.5 and e = 0.5, an even mix, while t = 1 gives
        // e = 1, all of the side being left.
        const auto t = static_cast<float> (s.fadeRemaining) / static_cast<float> (fadeLengthFrames);
        const auto e = (3.0f - 2.0f * t) * t * t;
        *outLeft = currentLeft * (1.0f - e) + otherLeft * e;
        *outRight = currentRight * (1.0f - e) + otherRight * e;
        --s.fadeRemaining;
    }
    else
    {
        *outLeft = currentLeft;
        *outRight = currentRight;
    }
}
} // namespace zarn
