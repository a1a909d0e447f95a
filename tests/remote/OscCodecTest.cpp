/*
 * Tests the OSC codec from three sides: encoding a message into bytes, decoding a packet (one
 * message or nested bundles) into a flat list of messages, and matching an address pattern against
 * an address. Expected bytes are assembled by hand with PacketWriter, simpleMessage and
 * nestedBundles, so each encoder test compares against a reference built separately from the code
 * under test. Decoding always goes through a helper that copies the packet into a buffer of
 * exactly its size. Parameterized suites list accepted and rejected packets and patterns case by
 * case, and the last tests bound the matcher's work through the step counter it fills in.
 */
#include "remote/OscCodec.h"

#include "remote/OscTestPackets.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
using zarn::decodeOscPacket;
using zarn::encodeOscMessage;
using zarn::matchOscPattern;
using zarn::OscArgument;
using zarn::OscMessage;
using Bytes = std::vector<std::uint8_t>;

// Sets only the tag and the number and leaves every other field default, so one helper serves 'i',
// 'f', 'd' and the tags that carry no data, such as 'T' or 'N'.
OscArgument numberArgument (char tag, double number)
{
    OscArgument argument;
    argument.tag = tag;
    argument.number = number;
    return argument;
}

// The bytes are moved into the argument, so callers pass temporaries such as a braced list.
OscArgument blobArgument (Bytes blob)
{
    OscArgument argument;
    argument.tag = 'b';
    argument.blob = std::move (blob);
    return argument;
}

// Returns the decoder's verdict and leaves whatever it appended in messages; every decoding test
// goes through here rather than passing the vector's own buffer.
bool decode (const Bytes& packet, std::vector<OscMessage>& messages)
{
    // A copy of exactly the packet's size, so that a read past its end is caught by the
    // address sanitizer build.
    const auto exact = std::make_unique<std::uint8_t[]> (packet.size() + (packet.empty() ? 1 : 0));
    std::copy (packet.begin(), packet.end(), exact.get());
    // The decoder is told packet.size(), not the allocated size, so the extra byte allocated for
    // an empty packet only provides a valid pointer and is never part of the input.
    return decodeOscPacket (exact.get(), packet.size(), messages);
}

// ---- Encoding -------------------------------------------------------------------------------

TEST (OscEncode, ClipboardMessageIsByteExact)
{
    OscMessage message;
    message.address = "/Clipboard";
    // -1 as an 'i' must come out as ff ff ff ff, and the empty string still takes a full word of
    // NULs.
    message.arguments = { numberArgument ('i', -1), zarn::makeStringArgument ("") };

    // Layout worked through: "/Clipboard" is 10 bytes and two NULs pad it to 12; ",is" plus one
    // NUL is 4; the int is 4; the empty string is 4 NULs; 12 + 4 + 4 + 4 = 24, which the size
    // check below also states.
    const Bytes expected = PacketWriter()
                               .raw ("/Clipboard")
                               .raw ({ 0, 0 })
                               .raw (",is")
                               .raw ({ 0 })
                               .raw ({ 0xff, 0xff, 0xff, 0xff })
                               .raw ({ 0, 0, 0, 0 })
                               .bytes;
    const auto encoded = encodeOscMessage (message);
    EXPECT_EQ (encoded.size(), 24u);
    EXPECT_EQ (encoded, expected);
}

TEST (OscEncode, TextIsAlwaysEndedAndPaddedToFourBytes)
{
    struct Case
    {
        std::string text;
        std::size_t nulCount;
    };
    // A text of n bytes is followed by 4 - n % 4 NULs, so there is always at least one terminator:
    // "abc" gets 1, while "" and "abcd" get a whole word of 4.
    for (const auto& c : { Case { "", 4 }, Case { "a", 3 }, Case { "ab", 2 }, Case { "abc", 1 }, Case { "abcd", 4 }, Case { "abcde", 3 } })
    {
        OscMessage message;
        message.address = "/abc"; // four bytes: four NULs follow
        message.arguments = { zarn::makeStringArgument (c.text) };
        const auto encoded = encodeOscMessage (message);

        // ",s" plus two NULs keeps the type tag string at four bytes, so the text starts at byte
        // 12 in every case.
        const Bytes expected = PacketWriter().raw ("/abc").raw ({ 0, 0, 0, 0 }).raw (",s").raw ({ 0, 0 }).raw (c.text).raw (Bytes (c.nulCount, 0)).bytes;
        EXPECT_EQ (encoded, expected) << "text of " << c.text.size() << " bytes";
    }
}

TEST (OscEncode, IntegersAreTruncatedTowardZeroAndKeptInRange)
{
    struct Case
    {
        double number;
        std::uint32_t wire;
    };
    // Fractions are cut toward zero (2.9 gives 2, -2.9 gives -2, -0.5 gives 0), values outside
    // int32 saturate (1e12 gives 0x7fffffff, -1e12 gives 0x80000000), NaN becomes 0 and +infinity
    // saturates high.
    const Case cases[] = {
        { 2.9, 2 },
        { -2.9, std::uint32_t (-2) },
        { 0.0, 0 },
        { -0.5, 0 },
        { 2147483647.0, 0x7fffffff },
        { 1.0e12, 0x7fffffff },
        { -1.0e12, 0x80000000 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { std::numeric_limits<double>::infinity(), 0x7fffffff },
    };
    for (const auto& c : cases)
    {
        OscMessage message;
        message.address = "/i";
        message.arguments = { numberArgument ('i', c.number) };
        // "/i" and ",i" each pad from two bytes to four, so every expected packet is 12 bytes.
        const Bytes expected = PacketWriter().padded ("/i").padded (",i").int32 (c.wire).bytes;
        EXPECT_EQ (encodeOscMessage (message), expected) << c.number;
    }
}

TEST (OscEncode, FloatsAreRoundedToSinglePrecision)
{
    const double numbers[] = { 0.5, -1.25, 0.1, 1.0e-3, 3.0e38, -1.0e300, std::numeric_limits<double>::infinity() };
    for (const double number : numbers)
    {
        OscMessage message;
        message.address = "/f";
        message.arguments = { numberArgument ('f', number) };
        // Magnitudes above the largest finite float become an infinity of the same sign (-1e300
        // gives -inf); 3.0e38 is still below that limit and goes through the plain cast, as do 0.1
        // and 1e-3, which are sent as single-precision and not as doubles.
        const float expectedValue = std::abs (number) > std::numeric_limits<float>::max()
                                        ? std::copysign (std::numeric_limits<float>::infinity(), float (number))
                                        : static_cast<float> (number);
        const Bytes expected = PacketWriter().padded ("/f").padded (",f").float32 (expectedValue).bytes;
        EXPECT_EQ (encodeOscMessage (message), expected) << number;
    }
}

TEST (OscEncode, BlobsCarryTheirSizeAndArePadded)
{
    OscMessage message;
    message.address = "/b";
    message.arguments = { blobArgument ({ 1, 2, 3, 4, 5 }), numberArgument ('i', 7) };
    // The blob is its size as an int32 (5), then its 5 bytes and 3 NULs to reach 8, so the
    // following int 7 still starts on a four-byte boundary.
    const Bytes expected = PacketWriter().padded ("/b").padded (",bi").int32 (5).raw ({ 1, 2, 3, 4, 5, 0, 0, 0 }).int32 (7).bytes;
    EXPECT_EQ (encodeOscMessage (message), expected);
}

TEST (OscEncode, TagsWithoutDataAreWrittenAsTheLetterAlone)
{
    OscMessage message;
    message.address = "/t";
    message.arguments = { numberArgument ('T', 1), numberArgument ('F', 0), numberArgument ('N', 0), numberArgument ('I', 0) };
    EXPECT_EQ (encodeOscMessage (message), PacketWriter().padded ("/t").padded (",TFNI").bytes);
}

TEST (OscEncode, AppendInt32BigEndianWritesTheMostSignificantByteFirst)
{
    // The leading 9 shows that the function appends after existing bytes; -2 goes out in two's
    // complement as ff ff ff fe.
    Bytes bytes { 9 };
    zarn::appendInt32BigEndian (bytes, 0x01020304);
    zarn::appendInt32BigEndian (bytes, -2);
    EXPECT_EQ (bytes, (Bytes { 9, 1, 2, 3, 4, 0xff, 0xff, 0xff, 0xfe }));
}

// ---- Decoding -------------------------------------------------------------------------------

TEST (OscDecode, WhatWasEncodedComesBackUnchanged)
{
    OscMessage message;
    message.address = "/StopRecord/drums";
    // Covers strings, an int, a float, a blob with a zero byte inside it and an empty string in
    // one message, so padding after each kind is exercised on the way back.
    message.arguments = { zarn::makeStringArgument ("press"), numberArgument ('i', -123456), numberArgument ('f', 0.75),
                          blobArgument ({ 0xc0, 0xdb, 0, 7 }), zarn::makeStringArgument ("") };

    std::vector<OscMessage> decoded;
    ASSERT_TRUE (decode (encodeOscMessage (message), decoded));
    ASSERT_EQ (decoded.size(), 1u);
    EXPECT_EQ (decoded[0].address, message.address);
    ASSERT_EQ (decoded[0].arguments.size(), message.arguments.size());
    for (std::size_t i = 0; i < message.arguments.size(); ++i)
    {
        const auto& sent = message.arguments[i];
        const auto& received = decoded[0].arguments[i];
        EXPECT_EQ (received.tag, sent.tag) << i;
        // Exact equality is sound here: -123456 fits int32 and 0.75 is exact in single precision,
        // so encoding loses nothing.
        EXPECT_EQ (received.number, sent.number) << i;
        EXPECT_EQ (received.text, sent.text) << i;
        EXPECT_EQ (received.blob, sent.blob) << i;
    }
}

/** One packet and what the decoder must make of it. */
struct DecodeCase
{
    const char* name;
    Bytes packet;
    // The decoder's expected return value; the message count below is checked only when this is
    // true.
    bool accepted;
    std::size_t messages = 0; // when accepted
};

// googletest prints a parameter through this operator, so a failing case shows its name instead of
// a byte dump.
std::ostream& operator<< (std::ostream& stream, const DecodeCase& c)
{
    return stream << c.name;
}

class OscDecodeAcceptance : public testing::TestWithParam<DecodeCase>
{
};

TEST_P (OscDecodeAcceptance, AcceptsWellFormedPacketsOnly)
{
    const auto& c = GetParam();
    std::vector<OscMessage> messages;
    const bool accepted = decode (c.packet, messages);
    EXPECT_EQ (accepted, c.accepted);
    // After a rejection the list is not inspected, so these cases place no rule on what a failed
    // decode leaves in it.
    if (c.accepted)
    {
        EXPECT_EQ (messages.size(), c.messages);
    }
}

// An address with no type tag string at all, which the first case expects to decode as one
// message.
const Bytes refresh = PacketWriter().padded ("/Refresh").bytes;
// Reused as a bundle element and as the innermost message of the nesting cases.
const Bytes clear0 = simpleMessage ("/Clear/0");

// Padding must fit: "/abc" plus one NUL is 5 bytes but its field needs 8, a 5-byte blob needs 8
// bytes after its size, and a blob size that is negative, 0x7fffffff or past the end is refused.
// Bytes left after a message's last argument are tolerated, but bundle elements must fill the
// bundle exactly, each with a nonzero size that is a multiple of 4. Eight nested bundles decode
// and nine do not, and one bad element rejects the whole packet.
INSTANTIATE_TEST_SUITE_P (
    Packets, OscDecodeAcceptance,
    testing::Values (
        DecodeCase { "address only, no type tags", refresh, true, 1 },
        DecodeCase { "empty type tags", simpleMessage ("/Init"), true, 1 },
        DecodeCase { "bytes after the last argument", PacketWriter().padded ("/a").padded (",i").int32 (1).int32 (2).bytes, true, 1 },
        DecodeCase { "no NUL at all", PacketWriter().raw ("/abc").bytes, false },
        DecodeCase { "address field beyond the packet", PacketWriter().raw ("/abc").raw ({ 0 }).bytes, false },
        DecodeCase { "empty address", PacketWriter().raw ({ 0, 0, 0, 0 }).padded (",").bytes, false },
        DecodeCase { "address without a slash", PacketWriter().padded ("abc").padded (",").bytes, false },
        DecodeCase { "type tags without a comma", PacketWriter().padded ("/a").padded ("i").int32 (1).bytes, false },
        DecodeCase { "type tags not ended", PacketWriter().padded ("/a").raw (",iii").bytes, false },
        DecodeCase { "unknown tag", PacketWriter().padded ("/a").padded (",x").int32 (1).bytes, false },
        DecodeCase { "an int cut short", PacketWriter().padded ("/a").padded (",i").raw ({ 0, 0, 0 }).bytes, false },
        DecodeCase { "a double cut short", PacketWriter().padded ("/a").padded (",d").int32 (0).bytes, false },
        DecodeCase { "string without its NUL", PacketWriter().padded ("/a").padded (",s").raw ("abcd").bytes, false },
        DecodeCase { "string padding beyond the packet", PacketWriter().padded ("/a").padded (",s").raw ("abcd").raw ({ 0 }).bytes, false },
        DecodeCase { "blob of negative size", PacketWriter().padded ("/a").padded (",b").int32 (0xfffffffc).int32 (0).bytes, false },
        DecodeCase { "blob of size -1", PacketWriter().padded ("/a").padded (",b").int32 (0xffffffff).int32 (0).bytes, false },
        DecodeCase { "blob of the largest size", PacketWriter().padded ("/a").padded (",b").int32 (0x7fffffff).int32 (0).bytes, false },
        DecodeCase { "blob longer than the packet", PacketWriter().padded ("/a").padded (",b").int32 (8).int32 (0).bytes, false },
        DecodeCase { "blob padding beyond the packet", PacketWriter().padded ("/a").padded (",b").int32 (5).int32 (0).raw ({ 1 }).bytes, false },
        DecodeCase { "empty bundle", PacketWriter().bundleHead().bytes, true, 0 },
        DecodeCase { "bundle head cut short", PacketWriter().padded ("#bundle").int32 (0).bytes, false },
        DecodeCase { "bundle of two messages", PacketWriter().bundleHead().element (clear0).element (refresh).bytes, true, 2 },
        DecodeCase { "eight nested bundles", nestedBundles (8, clear0), true, 1 },
        DecodeCase { "nine nested bundles", nestedBundles (9, clear0), false },
        DecodeCase { "element running past the end", PacketWriter().bundleHead().element (clear0).int32 (16).raw (refresh).bytes, false },
        DecodeCase { "stray bytes after the elements", PacketWriter().bundleHead().element (clear0).raw ({ 0, 0 }).bytes, false },
        DecodeCase { "element of size 0", PacketWriter().bundleHead().int32 (0).bytes, false },
        DecodeCase { "element size not a multiple of 4", PacketWriter().bundleHead().int32 (6).raw (clear0).bytes, false },
        DecodeCase { "element size near 2^32", PacketWriter().bundleHead().int32 (0xfffffffc).raw (clear0).bytes, false },
        DecodeCase { "a bad element after a good one", PacketWriter().bundleHead().element (clear0).element (PacketWriter().padded ("/a").padded (",x").bytes).bytes, false },
        DecodeCase { "nothing", Bytes {}, false }),
    zarn::test::NamedCases {});

TEST (OscDecode, EveryTagReadsItsValue)
{
    const Bytes packet = PacketWriter()
                             .padded ("/v")
                             .padded (",icmrfdhtTFIN")
                             .int32 (std::uint32_t (-5))
                             .int32 (0x41)
                             .int32 (0x7f000001)
                             .int32 (std::uint32_t (-1))
                             .float32 (1.5f)
                             .float64 (2.25)
                             .int64 (std::uint64_t (-3))
                             .int64 (std::uint64_t (1) << 40)
                             .bytes;
    std::vector<OscMessage> messages;
    ASSERT_TRUE (decode (packet, messages));
    ASSERT_EQ (messages.size(), 1u);

    const std::string tags = "icmrfdhtTFIN";
    const double expected[] = { -5, 0x41, 0x7f000001, -1, 1.5, 2.25, -3, double (std::uint64_t (1) << 40), 1, 0, 0, 0 };
    const auto& arguments = messages[0].arguments;
    ASSERT_EQ (arguments.size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
    {
        EXPECT_EQ (arguments[i].tag, tags[i]);
        EXPECT_EQ (arguments[i].number, expected[i]) << tags[i];
    }
}

TEST (OscDecode, BundleMessagesComeInPacketOrderAndFlattened)
{
    // The inner bundle's messages appear where the inner element stands, so the flat order is
    // depth-first: /a, then /b and /c, then /d.
    const Bytes inner = PacketWriter().bundleHead().element (simpleMessage ("/b")).element (simpleMessage ("/c")).bytes;
    const Bytes packet = PacketWriter().bundleHead().element (simpleMessage ("/a")).element (inner).element (simpleMessage ("/d")).bytes;

    std::vector<OscMessage> messages;
    ASSERT_TRUE (decode (packet, messages));
    std::vector<std::string> addresses;
    for (const auto& m : messages)
        addresses.push_back (m.address);
    EXPECT_EQ (addresses, (std::vector<std::string> { "/a", "/b", "/c", "/d" }));
}

TEST (OscDecode, MessagesAreAppendedAfterWhatTheListHeld)
{
    // Decoding appends to the list rather than replacing it, so a caller reusing one vector across
    // packets must empty it first.
    std::vector<OscMessage> messages (1);
    messages[0].address = "/before";
    ASSERT_TRUE (decode (simpleMessage ("/after"), messages));
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_EQ (messages[0].address, "/before");
    EXPECT_EQ (messages[1].address, "/after");
}

// ---- Pattern matching -----------------------------------------------------------------------

struct MatchCase
{
    const char* pattern;
    const char* address;
    bool matches;
};

std::ostream& operator<< (std::ostream& stream, const MatchCase& c)
{
    // Shows both strings in the failure output, since neither alone identifies the case.
    return stream << c.pattern << " against " << c.address;
}

class OscPatternMatch : public testing::TestWithParam<MatchCase>
{
};

TEST_P (OscPatternMatch, FollowsTheAddressPatternRules)
{
    const auto& c = GetParam();
    EXPECT_EQ (matchOscPattern (c.pattern, c.address), c.matches);
}

// "*" never crosses a "/", "[1-0]" works like "[0-1]", an unclosed "{" matches nothing, not even
// its own text, and "?" needs exactly one byte. One trailing "/" on either side is ignored, but
// "//" is not, and both strings must begin with "/". In "{,1}1" the empty alternative lets
// "/Clear/1" match, and "/C*r*r/0" fails because "Clear" holds a single "r".
INSTANTIATE_TEST_SUITE_P (
    Patterns, OscPatternMatch,
    testing::Values (
        MatchCase { "/StopRecord/*", "/StopRecord/0", true },
        MatchCase { "/StopRecord/*", "/StopRecord/drums", true },
        MatchCase { "/StopRecord/*", "/StopRecord/0/x", false },
        MatchCase { "/*", "/StopRecord/0", false },
        MatchCase { "/StopRecord/[0-1]", "/StopRecord/1", true },
        MatchCase { "/StopRecord/[!0-1]", "/StopRecord/1", false },
        MatchCase { "/StopRecord/[!0-1]", "/StopRecord/2", true },
        MatchCase { "/StopRecord/[1-0]", "/StopRecord/0", true },
        MatchCase { "/{Clear,Reverse}/2", "/Reverse/2", true },
        MatchCase { "/{Clear,Reverse}/2", "/Strip/2", false },
        MatchCase { "/{Clear,Reverse/2", "/Reverse/2", false },
        MatchCase { "/{Clear,Reverse/2", "/{Clear,Reverse/2", false },
        MatchCase { "/Clear/{,1}1", "/Clear/1", true },
        MatchCase { "/Clear/{,1}1", "/Clear/11", true },
        MatchCase { "/Clear/{,1}1", "/Clear/111", false },
        MatchCase { "/a/", "/a", true },
        MatchCase { "/a", "/a/", true },
        MatchCase { "/a//", "/a", false },
        MatchCase { "/", "/", true },
        MatchCase { "", "/a", false },
        MatchCase { "a", "a", false },
        MatchCase { "/a", "", false },
        MatchCase { "/Cl?ar/0", "/Clear/0", true },
        MatchCase { "/Clear?/0", "/Clear/0", false },
        MatchCase { "/Clear*/0", "/Clear/0", true },
        MatchCase { "/*ear/0", "/Clear/0", true },
        MatchCase { "/C*r*r/0", "/Clear/0", false },
        MatchCase { "/***/0", "/Clear/0", true },
        MatchCase { "/[]", "/a", false }, // an empty set matches nothing
        MatchCase { "/[!]", "/a", true }, // ...and its negation any byte
        MatchCase { "/[a", "/a", false }, // a set that is not closed
        MatchCase { "/[!", "/a", false },
        MatchCase { "/a*[", "/aaa", false },
        MatchCase { "/[-a]", "/-", true }, // a "-" first in a set is itself
        MatchCase { "/[a-]", "/-", true }, // ...and so is one just before the "]"
        MatchCase { "/[a-]", "/b", false },
        MatchCase { "/[\x80-a]", "/0", true }, // bytes compare as signed: 0x80 is below "0"
        MatchCase { "/[a-c]x", "/bx", true },
        MatchCase { "/{a*,b}", "/a*", true }, // alternatives are literal
        MatchCase { "/{a*,b}", "/ab", false },
        MatchCase { "/x{}y", "/xy", true }, // one empty alternative
        MatchCase { "/x{", "/x", false },
        MatchCase { "/Clear/*", "/Clear/", false }),
    [] (const auto& info)
    { return zarn::test::numberedCaseName (std::string (info.param.pattern) + " " + info.param.address, info.index); }); // a trailing "/" is no part, so there is no part to match "*"

TEST (OscPatternMatch, ManyStarsAndLiteralsTakeWorkBoundedByPatternTimesAddress)
{
    struct Case
    {
        const char* name;
        std::string pattern;
        std::string address;
    };

    std::string starsThenLiteral = "/";
    starsThenLiteral.append (20000, '*');
    // 1 + 20000 + 1 = 20002 pattern bytes against a 41-byte address; the "z" never appears, so the
    // matcher must give up without trying each star at each position.
    starsThenLiteral += "z";

    std::string alternatingStars = "/";
    for (int i = 0; i < 1500; ++i)
        alternatingStars += "*a";
    alternatingStars += "b"; // never matches: a naive search tries every split of the a's

    std::string alternatives = "/";
    for (int i = 0; i < 500; ++i)
        alternatives += "{a,aa,}*";
    // Each "{a,aa,}" can take zero, one or two a's before its star, and the final "b" never
    // matches, so every way of splitting the 600 a's is a failure.
    alternatives += "b";

    const Case cases[] = {
        { "thousands of stars", starsThenLiteral, "/" + std::string (40, 'a') },
        { "stars between literals", alternatingStars, "/" + std::string (2000, 'a') },
        { "alternatives and stars", alternatives, "/" + std::string (600, 'a') },
    };

    for (const auto& c : cases)
    {
        // Passing the counter as the third argument makes the matcher report how many steps it
        // took; the other tests call it with two arguments.
        zarn::OscMatchWork work;
        EXPECT_FALSE (matchOscPattern (c.pattern, c.address, &work)) << c.name;
        // For the first case this is (20002 + 1) * (41 + 1) * 2 = 1,680,252 steps: linear in each
        // length, where a backtracking search would grow far faster.
        const auto bound = std::uint64_t (c.pattern.size() + 1) * (c.address.size() + 1) * 2;
        // A nonzero count shows that the counter was actually filled in, so the upper bound below
        // tests something real.
        EXPECT_GT (work.steps, 0u) << c.name;
        EXPECT_LE (work.steps, bound) << c.name;
    }
}

TEST (OscPatternMatch, RunsOfStarsCountAsOne)
{
    std::string pattern = "/";
    pattern.append (5000, '*');
    zarn::OscMatchWork work;
    // The pattern's one part is all stars and matches the one part "StopRecord"; with a 10-byte
    // part the bound below is 22 steps however many stars there are.
    EXPECT_TRUE (matchOscPattern (pattern, "/StopRecord", &work));
    // Two states per address byte at most: the run takes a byte, or ends.
    EXPECT_LE (work.steps, 2u * (std::string ("StopRecord").size() + 1));
}
} // namespace
