#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/** The value layer of OSC: one message in memory, its encoding into the bytes of one packet,
    the decoding of a received packet (a message or a bundle) and the matching of address
    patterns. It knows nothing of sockets or framing.

    Wire format: big-endian numbers, strings ended by NUL and padded to four bytes, a type-tag
    string that begins with ",", bundles that begin with "#bundle" and an 8-byte time tag and
    hold size-prefixed elements. Where this differs from common OSC practice: bundle time tags
    are ignored (messages of a bundle act at once, in packet order), bundles nest at most eight
    levels deep, a message without a type-tag string is accepted, "c", "m" and "r" are kept as a
    signed 32-bit number, "h" and "t" as a floating-point number, "I" and "N" as 0, and bytes
    after the last argument are tolerated.

    Every function here is free of state: any thread may call it. */
namespace zarn
{
/** One argument of a message. Integers are carried in number too: an int32 is exact, an
    int64 or a time tag loses precision beyond 2^53. */
struct OscArgument
{
    char tag = 0;                   // the type-tag letter
    double number = 0.0;            // the value of every numeric tag and of T; 0 when the tag has none
    std::string text;               // an "s" or "S" argument's content
    std::vector<std::uint8_t> blob; // a "b" argument's content
};

/** One message. A received address is the pattern as sent (it may hold wildcards); an
    outgoing one is the concrete address. */
struct OscMessage
{
    std::string address;
    std::vector<OscArgument> arguments;
};

/** An "s" argument holding text. */
[[nodiscard]] OscArgument makeStringArgument (std::string text);

/** The whole packet of one message, unframed; its length is a multiple of 4. Writes "s",
    "S", "b", "i" and "f" arguments with their data and every other tag as the letter alone
    (the form of T, F, I and N). An "i" is number truncated toward zero (limited to the int32
    range, NaN as 0), an "f" number rounded to single precision. Allocates. */
[[nodiscard]] std::vector<std::uint8_t> encodeOscMessage (const OscMessage& message);

/** Appends the four bytes of value, most significant first. */
void appendInt32BigEndian (std::vector<std::uint8_t>& bytes, std::int32_t value);

/** Bundles nested deeper than this (counting the outermost as 0) reject their packet. */
static constexpr int maxOscBundleDepth = 7;

/** Decodes one packet and appends every message found to output, in packet order, bundles
    flattened. Returns true when the whole packet is well formed. On false some messages of
    the packet may have been appended already: the caller must drop everything this call
    appended, so that a packet takes effect entirely or not at all. Every size read from the
    packet is checked against the bytes that are really there before it is used, so no input
    makes it read outside [bytes, bytes + length). Call with depth 0; the decoder calls itself
    with depth + 1 for each bundle element. */
[[nodiscard]] bool decodeOscPacket (const std::uint8_t* bytes, std::size_t length,
                                    std::vector<OscMessage>& output, int depth = 0);

/** Counts the work of a match, so tests can bound it. */
struct OscMatchWork
{
    std::uint64_t steps = 0; // states of the matcher visited
};

/** True when the address pattern of a received message matches a concrete address: both
    begin with "/", parts between slashes are matched in order and both sides must have the
    same number of parts; a single trailing "/" on either side is not a part. Within a part:
    "*" any run of bytes, "?" one byte, "[set]" one byte of a set ("!" first negates, "x-y" a
    range in either order, bytes compared as signed 8-bit values), "{a,b}" one of literal
    alternatives (an empty one takes no byte). An unclosed "[" or "{" matches nothing.

    Works in time proportional to the pattern's length times the address's (no backtracking
    that could grow faster, however many "*" a pattern holds). When work is given, the steps
    taken are added to it. Allocates a table of pattern × address bits. */
[[nodiscard]] bool matchOscPattern (std::string_view pattern, std::string_view address,
                                    OscMatchWork* work = nullptr);

/** The same for one part between slashes. */
[[nodiscard]] bool matchOscPatternPart (std::string_view patternPart, std::string_view addressPart,
                                        OscMatchWork* work = nullptr);
} // namespace zarn
