#pragma once

#include "core/Commands.h"
#include "remote/OscCodec.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/** The receiving half of the OSC server: a client thread turns each received message into
    requests for the message thread. The address is matched against the address table; "<n>"
    resolves to a tape by its place on the grid or its alias, "<g>" to a group by its place in
    the group list. Two additions to plain OSC patterns: a numeric range in brackets may span
    numbers of several digits ("[10-12]"), and a last part "~" and a number asks for the action
    on the next line of that grid in bars ("/Clear/0/~1").

    Nothing here touches the engine, and nothing is ever sent back from here. */
namespace zarn
{
/** What the client threads need to know of the looper, published by the message thread as an
    immutable snapshot. */
struct OscTargets
{
    std::vector<std::string> aliases; // one per tape number (place on the grid), empty when none
    std::int32_t groupCount = 0;

    [[nodiscard]] int tapeCount() const noexcept { return static_cast<int> (aliases.size()); }
    bool operator== (const OscTargets& other) const { return groupCount == other.groupCount && aliases == other.aliases; }
    bool operator!= (const OscTargets& other) const { return ! (*this == other); }
};

/** One matched (entry, target) pair of one message. Every field is filled whatever the kind;
    the entry's kind decides what the message thread reads. It keeps only what the message
    thread needs, by value: no argument, blob or address text of the message, so every request
    costs the same few bytes, whatever a client sends. */
struct OscRequest
{
    std::int32_t entryIndex = 0; // place in the address table
    std::int32_t target = -1;    // tape number (tape kinds), group index (group kinds), else -1
    bool accepted = false;       // false: the arguments or the "~" suffix do not fit the entry
    LoopCommand loop;
    GlobalCommand global;
    GroupCommand group;
    float parameterValue = 0.0f; // the numeric argument of a parameter entry
    double grid = 0.0;           // bars from the "~" suffix; 0 for at once
    bool addressHasWildcards = false;
    std::int32_t client = -1; // the sending client's index
};

static_assert (std::is_trivially_copyable_v<OscRequest>, "a request owns no memory, so the queue's byte bound holds");

namespace OscDispatch
{
/** An address part longer than this, or an address of more parts than this, matches nothing:
    no table address comes near, and it keeps the matching of one message cheap. The cap is
    applied before numeric ranges are expanded, so a range of 257 numbers still fits. */
static constexpr std::size_t maxPartBytes = 256;
static constexpr std::size_t maxParts = 8;

/** The widest numeric range that is expanded (257 numbers); a wider one keeps its OSC meaning. */
static constexpr int maxRangeSpan = 256;

/** The grid in bars that a "~" suffix's text gives: a multiple of 1/16 bar from 1/16 to 8
    bars; 0 for anything else. */
[[nodiscard]] double gridOfSuffix (std::string_view text);

/** A part such as "[0-2]" or "[!1-2]" rewritten as a brace list ("{0,1,2}"); with "!", the
    numbers 0 .. numberCount - 1 outside the span. Every other part comes back unchanged. */
[[nodiscard]] std::string expandNumericRange (std::string_view part, int numberCount);

/** The tape number that a text names: all digits (at most 3) below the tape count, or the
    first tape whose alias equals it byte for byte. -1 when it names none. */
[[nodiscard]] int resolveTapeName (const OscTargets& targets, std::string_view name);

/** Appends to out one request per match of the message, in table order and, within an entry,
    in ascending target order. A message that matches nothing appends nothing. Allocates. */
void makeRequests (const OscTargets& targets, const OscMessage& message, int client, std::vector<OscRequest>& out);
} // namespace OscDispatch

/** The queue of requests from the client threads to the message thread. At most maxRequests
    requests wait, and since a request owns no memory, at most maxBytes bytes; what does not
    fit is dropped and counted. A value for a
    parameter that already waits (same entry and target, both at once) replaces the waiting
    one in place, so a fast stream of values for one parameter keeps one request.

    Any thread. Takes its own lock, and no other lock inside it. */
class OscRequestQueue final
{
public:
    static constexpr std::size_t maxRequests = 4096;
    static constexpr std::size_t maxBytes = std::size_t (1) << 20;
    static_assert (maxRequests * sizeof (OscRequest) <= maxBytes, "the count bound keeps the queue within its bytes");

    /** Queues the requests of one message in order. Drops what does not fit, counts it and
        traces the count at the first drop and every thousandth. */
    void push (const std::vector<OscRequest>& requests);

    /** Moves every waiting request into into (emptied first), leaving the queue empty. */
    void takeAll (std::vector<OscRequest>& into);

    void clear();

    [[nodiscard]] std::size_t size() const;

    /** Requests dropped because the queue was full, since construction. */
    [[nodiscard]] std::uint64_t droppedCount() const noexcept { return dropped.load(); }

private:
    mutable std::mutex mutex;
    std::vector<OscRequest> waiting; // guarded by mutex
    std::atomic<std::uint64_t> dropped { 0 };
};
} // namespace zarn
