#pragma once

#include "remote/OscDispatch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

/** The timed OSC requests that wait for the audio thread: each is remembered under its request
    id until the engine acknowledges the commands queued for it, so that its echo (or the value
    it set) goes out when it has really happened.

    Request ids are unsigned 64-bit and never repeat while the server lives. The command queue
    carries the low 32 bits; an acknowledgement is matched to the newest entry with those bits.
    Entries expire, and at most maxEntries wait, so acknowledgements that never come (a host
    that stops calling the audio callback, a lost acknowledgement) cannot grow the book.

    Message thread only, except requestClear, which any thread may call. */
namespace zarn
{
class OscEchoBook final
{
public:
    /** Far longer than any grid line can be away (8 bars at the slowest tempo). */
    static constexpr double expiryMs = 5.0 * 60.0 * 1000.0;
    static constexpr std::size_t maxEntries = 1024;

    /** What one acknowledgement comes to. */
    struct Outcome
    {
        enum class Kind
        {
            unknown, // no entry waits for this id (expired, cleared, or not ours)
            plain,   // a tape, global or parameter request: its entry is gone now
            group    // a group request
        };

        Kind kind = Kind::unknown;
        OscRequest request;
        bool echoGroup = false; // the group request's first performed command: echo the group action now
    };

    /** The id for the next timed request; used up whether or not anything is remembered under it. */
    [[nodiscard]] std::uint64_t takeId() noexcept { return nextId++; }

    /** The id as the command queue carries it. */
    [[nodiscard]] static std::int32_t wireId (std::uint64_t id) noexcept { return static_cast<std::int32_t> (static_cast<std::uint32_t> (id)); }

    void addPlain (std::uint64_t id, const OscRequest& request, double nowMs);

    /** A group request whose commands (count of them, all with this id) were queued. */
    void addGroup (std::uint64_t id, const OscRequest& request, int count, double nowMs);

    /** One acknowledgement of a command queued under wire id; performed: the engine carried it
        out. A plain entry goes at once; a group entry counts down and goes at 0. */
    [[nodiscard]] Outcome acknowledge (std::int32_t wireId, bool performed);

    /** Forgets the entries queued before nowMs - expiryMs. */
    void expire (double nowMs);

    /** Forgets everything now. */
    void clear();

    /** Any thread: everything is forgotten before the book's next use on the message thread
        (a project load, whose queued commands no longer belong to what the clients see). */
    void requestClear() noexcept { clearRequested.store (true); }

    [[nodiscard]] std::size_t size();

private:
    struct Entry
    {
        OscRequest request;
        double queuedAtMs = 0.0;
        bool group = false;
        int remaining = 0;
        bool echoed = false;
    };

    void takeClearRequest();
    void add (std::uint64_t id, Entry entry);

    std::map<std::uint64_t, Entry> entries;
    std::uint64_t nextId = 1;
    std::atomic<bool> clearRequested { false };
};
} // namespace zarn
