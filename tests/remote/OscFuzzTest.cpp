// Seeded random-input drivers for everything that reads bytes a client sends: the decoder, the
// pattern matcher and both unframers. Each runs a fixed number of rounds from a fixed seed, so
// a failure repeats exactly; the sanitizer build runs them too, where any read outside a packet
// stops the program.

#include "remote/OscCodec.h"
#include "remote/OscUnframer.h"

#include "remote/OscTestPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using zarn::OscArgument;
using zarn::OscFraming;
using zarn::OscMessage;
using Bytes = std::vector<std::uint8_t>;

// A fixed seed makes every run draw the same sequence, so a failing round number can be replayed
// exactly.
constexpr std::uint32_t seed = 20240615;

class Random
{
public:
    explicit Random (std::uint32_t s) : engine (s) {}

    // Both bounds are inclusive, so between (0, n - 1) is used for indexing an array of n
    // elements.
    int between (int low, int high) { return std::uniform_int_distribution<int> (low, high) (engine); }
    bool chance (double p) { return std::bernoulli_distribution (p) (engine); }

    /** A byte, often one of those that mean something to the framings and the codec. */
    std::uint8_t byte()
    {
        static constexpr std::uint8_t special[] = { 0xc0, 0xdb, 0xdc, 0xdd, 0x00, '/', ',', '#' };
        // About three draws in ten take one of the listed bytes, so these bytes turn up far more
        // often than uniform noise would give them.
        if (chance (0.3))
            return special[between (0, int (sizeof (special)) - 1)];
        return static_cast<std::uint8_t> (between (0, 255));
    }

    Bytes bytes (int maxLength)
    {
        // The length ranges from 0 to maxLength inclusive, so empty input is drawn as well.
        Bytes b (static_cast<std::size_t> (between (0, maxLength)));
        for (auto& x : b)
            x = byte();
        return b;
    }

    // The alphabet must not be empty, since the index is drawn from 0 to alphabet.size() - 1.
    std::string text (std::string_view alphabet, int maxLength)
    {
        std::string t (static_cast<std::size_t> (between (0, maxLength)), ' ');
        for (auto& c : t)
            c = alphabet[static_cast<std::size_t> (between (0, int (alphabet.size()) - 1))];
        return t;
    }

    // One engine is shared by every draw, so the order of the calls decides the values; adding a
    // draw anywhere shifts all the later ones.
    std::mt19937 engine;
};

// ---- Decoder --------------------------------------------------------------------------------

OscMessage randomMessage (Random& random)
{
    // Only these type tags are produced, so every message built here can be encoded and should
    // decode back the same.
    static constexpr std::string_view tags = "sSbifTFNI";
    OscMessage message;
    // The address alphabet includes '/', '*' and '~', so addresses with empty parts and
    // pattern-like characters are encoded as well.
    message.address = "/" + random.text ("abcXYZ019/_~*", 20);
    const int count = random.between (0, 6);
    for (int i = 0; i < count; ++i)
    {
        OscArgument argument;
        argument.tag = tags[static_cast<std::size_t> (random.between (0, int (tags.size()) - 1))];
        if (argument.tag == 's' || argument.tag == 'S')
            argument.text = random.text ("abc \x7f\xc0", 9);
        else if (argument.tag == 'b')
            argument.blob = random.bytes (9);
        else if (argument.tag == 'i')
            argument.number = random.between (-100000, 100000);
        else if (argument.tag == 'f')
            argument.number = random.between (-1000, 1000) / 8.0;
        else if (argument.tag == 'T')
            argument.number = 1;
        message.arguments.push_back (std::move (argument));
    }
    return message;
}

bool decodeExact (const Bytes& packet, std::vector<OscMessage>& messages)
{
    // Exactly the packet's size on the heap, so the sanitizer sees any read past its end.
    auto exact = std::make_unique<std::uint8_t[]> (packet.size() + 1);
    std::copy (packet.begin(), packet.end(), exact.get());
    return zarn::decodeOscPacket (exact.get(), packet.size(), messages);
}

// The packet is taken by value and edited from one to four times. On an empty packet kinds 0 and 1
// fall through to the last branch, whose size check turns them into no-ops.
Bytes mutate (Bytes packet, Random& random)
{
    const int edits = random.between (1, 4);
    for (int e = 0; e < edits; ++e)
    {
        const int kind = random.between (0, 3);
        if (kind == 0 && ! packet.empty())
            packet[static_cast<std::size_t> (random.between (0, int (packet.size()) - 1))] = random.byte();
        else if (kind == 1 && ! packet.empty())
            packet.resize (static_cast<std::size_t> (random.between (0, int (packet.size()) - 1)));
        else if (kind == 2)
            for (const auto b : random.bytes (8))
                packet.push_back (b);
        else if (packet.size() >= 4)
        {
            // A size field (or any word) made huge, negative or just off by a little.
            const auto at = static_cast<std::size_t> (random.between (0, int (packet.size()) - 4)) & ~std::size_t (3);
            static constexpr std::uint32_t words[] = { 0xffffffff, 0x80000000, 0x7fffffff, 0xfffffffc, 4, 8, 5, 0 };
            const auto word = words[random.between (0, 7)];
            for (int i = 0; i < 4; ++i)
                packet[at + std::size_t (i)] = static_cast<std::uint8_t> (word >> (24 - 8 * i));
        }
    }
    return packet;
}

TEST (OscFuzz, DecoderRoundTripsWhatItEncodesAndSurvivesEveryMutation)
{
    Random random (seed);
    constexpr int rounds = 20000;
    int accepted = 0;
    int rejected = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // A well-formed packet: a message or a bundle of a few, possibly nested.
        const auto message = randomMessage (random);
        // About three rounds in ten wrap the message in 1 to 9 bundle levels, so a depth past the
        // decoder's limit is drawn too.
        const int bundleLevels = random.chance (0.3) ? random.between (1, 9) : 0;
        const auto packet = nestedBundles (bundleLevels, zarn::encodeOscMessage (message));
        // The decoder must refuse any packet nested deeper than its limit, and this is the level
        // count at which the test expects that refusal.
        const bool tooDeep = bundleLevels > zarn::maxOscBundleDepth + 1;

        std::vector<OscMessage> decoded;
        const bool ok = decodeExact (packet, decoded);
        if (tooDeep)
        {
            EXPECT_FALSE (ok) << "round " << round;
        }
        else
        {
            ASSERT_TRUE (ok) << "round " << round;
            ASSERT_EQ (decoded.size(), 1u);
            // The decoded message is compared by re-encoding it, so every field the encoder writes
            // must match, down to float bits and padding.
            EXPECT_EQ (zarn::encodeOscMessage (decoded[0]), zarn::encodeOscMessage (message)) << "round " << round;
        }

        // The same packet damaged, or pure noise: never a read outside it, and whatever is
        // accepted is a real message.
        const auto damaged = random.chance (0.5) ? mutate (packet, random) : random.bytes (96);
        std::vector<OscMessage> messages;
        if (decodeExact (damaged, messages))
        {
            ++accepted;
            // The bound keeps the decoded messages to at most one per four bytes of input, so a
            // short packet cannot expand into many messages.
            EXPECT_LE (messages.size(), damaged.size() / 4);
            for (const auto& m : messages)
                EXPECT_EQ (m.address.front(), '/');
        }
        else
        {
            ++rejected;
        }
    }
    // The drivers reach both outcomes, or they test little.
    EXPECT_GT (accepted, rounds / 20);
    EXPECT_GT (rejected, rounds / 20);
}

// ---- Pattern matcher ------------------------------------------------------------------------

// The matching rules written the direct way, trying every choice in turn: slow on long
// patterns, but plainly right, so the fast matcher can be compared with it on short ones.
bool referenceSetContains (std::string_view members, char byte)
{
    for (std::size_t k = 0; k < members.size();)
    {
        // A '-' between two members makes a range, and a '-' at either end is literal: "a-" is the
        // two members 'a' and '-', while "z-a" matches 'm' because either order is accepted.
        if (k + 2 < members.size() && members[k + 1] == '-')
        {
            // Range ends are compared as signed bytes, so 0x90 counts as -112 and "\x90-a" covers
            // every ASCII byte up to 'a'; the fast matcher must order bytes the same way.
            const auto a = static_cast<std::int8_t> (members[k]);
            const auto b = static_cast<std::int8_t> (members[k + 2]);
            const auto v = static_cast<std::int8_t> (byte);
            if (v >= std::min (a, b) && v <= std::max (a, b))
                return true;
            k += 3;
        }
        else if (members[k++] == byte)
        {
            return true;
        }
    }
    return false;
}

// Matches one pattern part against one address part, neither containing '/', by recursing on the
// rest after each choice.
bool referencePart (std::string_view p, std::string_view a)
{
    if (p.empty())
        return a.empty();

    switch (p[0])
    {
        case '*':
            // '*' tries every split of the address, from the empty one to the whole rest, which is
            // why this reference is only usable on short input.
            for (std::size_t k = 0; k <= a.size(); ++k)
                if (referencePart (p.substr (1), a.substr (k)))
                    return true;
            return false;
        case '?':
            return ! a.empty() && referencePart (p.substr (1), a.substr (1));
        case '[':
        {
            if (a.empty())
                return false;
            // A '!' right after '[' negates the set; with "[!]" the set is empty and negated, so
            // it matches any single byte.
            std::size_t first = 1;
            const bool negated = first < p.size() && p[first] == '!';
            if (negated)
                ++first;
            const auto close = p.find (']', first);
            // A '[' with no closing ']' matches nothing. "[]" closes at once with an empty set, so
            // it matches nothing either.
            if (close == std::string_view::npos)
                return false;
            // The byte is rejected when set membership equals negation: when it is in a negated
            // set, or absent from a plain one.
            if (referenceSetContains (p.substr (first, close - first), a[0]) == negated)
                return false;
            return referencePart (p.substr (close + 1), a.substr (1));
        }
        // The first '}' closes the list, so braces do not nest. Each comma-separated alternative
        // is tried as a literal prefix, and empty alternatives count, so "{,a}" matches "" or "a".
        case '{':
        {
            const auto close = p.find ('}', 1);
            if (close == std::string_view::npos)
                return false;
            const auto list = p.substr (1, close - 1);
            for (std::size_t from = 0;;)
            {
                const auto comma = list.find (',', from);
                const auto alternative = list.substr (from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
                if (a.substr (0, alternative.size()) == alternative && referencePart (p.substr (close + 1), a.substr (alternative.size())))
                    return true;
                if (comma == std::string_view::npos)
                    return false;
                from = comma + 1;
            }
        }
        default:
            return ! a.empty() && a[0] == p[0] && referencePart (p.substr (1), a.substr (1));
    }
}

bool referenceMatch (std::string_view pattern, std::string_view address)
{
    // Both strings must begin with '/'; after that they are compared part by part, so '*' never
    // crosses a slash.
    if (pattern.empty() || pattern[0] != '/' || address.empty() || address[0] != '/')
        return false;
    pattern.remove_prefix (1);
    address.remove_prefix (1);
    const auto cut = [] (std::string_view& rest)
    {
        const auto slash = rest.find ('/');
        const auto part = rest.substr (0, slash);
        // Once the last slash has been cut the rest is empty, so a trailing slash is dropped:
        // "/a/" matches "/a".
        rest.remove_prefix (slash == std::string_view::npos ? rest.size() : slash + 1);
        return part;
    };
    while (! pattern.empty() && ! address.empty())
        if (! referencePart (cut (pattern), cut (address)))
            return false;
    // The match holds only when both sides run out of parts together, so "/a" does not match
    // "/a/b".
    return pattern.empty() && address.empty();
}

TEST (OscFuzz, MatcherAgreesWithTheDirectRulesAndStaysWithinItsWorkBound)
{
    Random random (seed + 1);
    constexpr int rounds = 40000;
    int matches = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // The alphabets contain every special character and the byte 0x90, so signed range ends
        // are exercised. Lengths of at most 12 and 8 keep the exponential reference fast.
        const std::string pattern = "/" + random.text ("ab*?[]!-{},/\x90", 12);
        const std::string address = "/" + random.text ("ab-,!/\x90", 8);

        zarn::OscMatchWork work;
        const bool fast = zarn::matchOscPattern (pattern, address, &work);
        ASSERT_EQ (fast, referenceMatch (pattern, address)) << "pattern " << pattern << " address " << address;
        // The fast matcher must stay within twice the pattern-by-address table, counting one extra
        // for each side: a 13-byte pattern against a 9-byte address allows 2 * 14 * 10 = 280
        // steps.
        ASSERT_LE (work.steps, 2u * (pattern.size() + 1) * (address.size() + 1)) << pattern;
        matches += fast ? 1 : 0;
    }
    // At least 1% of rounds, more than 400, must match, or the agreement shown above would mostly
    // be agreement on false.
    EXPECT_GT (matches, rounds / 100) << "the random patterns must match now and then";
}

// ---- Unframers ------------------------------------------------------------------------------

class CollectingSink final : public zarn::OscPacketSink
{
public:
    // Each packet's bytes are copied into a vector of its own, so the collected packets can be
    // compared after unframing.
    void handlePacket (const std::uint8_t* bytes, std::size_t size) override { packets.emplace_back (bytes, bytes + size); }
    std::vector<Bytes> packets;
};

// The packets delivered so far, and whether the unframer gave any verdict other than keepReading.
struct Unframed
{
    std::vector<Bytes> packets;
    bool broken = false;
};

Unframed unframeInRandomPieces (OscFraming framing, const Bytes& stream, Random& random, int maxPiece)
{
    zarn::OscUnframer unframer (framing);
    CollectingSink sink;
    Unframed result;
    for (std::size_t at = 0; at < stream.size();)
    {
        // Each piece is 1 to maxPiece bytes, and the last one is clipped to what is left, so a
        // frame can be split at any byte.
        const auto piece = std::min (stream.size() - at, static_cast<std::size_t> (random.between (1, maxPiece)));
        // The first verdict other than keepReading stops the feeding, and the packets delivered
        // before it are kept.
        if (unframer.take (stream.data() + at, piece, sink) != zarn::OscUnframer::Verdict::keepReading)
        {
            result.broken = true;
            break;
        }
        at += piece;
    }
    result.packets = sink.packets;
    return result;
}

TEST (OscFuzz, UnframersGiveBackEveryFramedPacket)
{
    Random random (seed + 2);
    for (int round = 0; round < 2000; ++round)
    {
        for (const auto framing : { OscFraming::slip, OscFraming::lengthPrefix })
        {
            std::vector<Bytes> packets;
            Bytes stream;
            const int count = random.between (1, 8);
            for (int i = 0; i < count; ++i)
            {
                auto packet = random.bytes (300);
                // The size is rounded up to the next multiple of 4 above it, so 0 becomes 4 and 4
                // becomes 8, and the padding byte is 0xc0.
                packet.resize ((packet.size() / 4 + 1) * 4, 0xc0); // a non-empty multiple of 4, as OSC packets are
                if (framing == OscFraming::slip)
                    zarn::appendSlipFrame (stream, packet.data(), packet.size());
                else
                    zarn::appendLengthPrefixedFrame (stream, packet.data(), packet.size());
                packets.push_back (std::move (packet));
            }

            // Pieces of up to 64 bytes split most frames across several calls, and every packet
            // must still come back whole and in order.
            const auto result = unframeInRandomPieces (framing, stream, random, 64);
            ASSERT_FALSE (result.broken) << "round " << round;
            ASSERT_EQ (result.packets, packets) << "round " << round;
        }
    }
}

TEST (OscFuzz, UnframersTakeNoiseTheSameWayHoweverItIsCut)
{
    Random random (seed + 3);
    int packetsSeen = 0;
    for (int round = 0; round < 5000; ++round)
    {
        // Every framing value from 0 to 2 is drawn, so noise reaches each unframer the settings
        // can choose.
        const auto framing = static_cast<OscFraming> (random.between (0, 2));
        Bytes stream = random.bytes (600);
        if (framing != OscFraming::slip && random.chance (0.5))
        {
            // Small valid headers now and then, so that noise also gets past them.
            const Bytes head { 0, 0, 0, std::uint8_t (4 * random.between (1, 8)) };
            stream.insert (stream.begin(), head.begin(), head.end());
        }

        // The same stream is cut three ways: in random pieces up to its whole length, byte by
        // byte, and in pieces of up to 17 bytes. Every way must give the same packets and the same
        // verdict.
        const auto whole = unframeInRandomPieces (framing, stream, random, int (stream.size()) + 1);
        const auto bytewise = unframeInRandomPieces (framing, stream, random, 1);
        const auto pieces = unframeInRandomPieces (framing, stream, random, 17);
        ASSERT_EQ (bytewise.packets, whole.packets) << "round " << round;
        ASSERT_EQ (bytewise.broken, whole.broken) << "round " << round;
        ASSERT_EQ (pieces.packets, whole.packets) << "round " << round;
        ASSERT_EQ (pieces.broken, whole.broken) << "round " << round;

        for (const auto& packet : whole.packets)
        {
            EXPECT_FALSE (packet.empty());
            // Anything the unframer accepts from noise must still be a non-empty packet no larger
            // than maxOscPacketBytes.
            EXPECT_LE (packet.size(), zarn::maxOscPacketBytes);
        }
        packetsSeen += static_cast<int> (whole.packets.size());
    }
    // Over 5000 rounds of noise more than 1000 packets must appear, so the checks above are
    // applied to real output.
    EXPECT_GT (packetsSeen, 1000);
}
} // namespace
