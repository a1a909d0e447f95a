/*
 * Checks that OSC packets framed by SLIP or by a big-endian length prefix come out of OscUnframer
 * unchanged however the byte stream is split, and how framing detection, oversize packets and bad
 * headers are handled. The unframe helper feeds one stream to a single unframer in pieces, gathers
 * the packets it hands over through CollectingSink, and records the last verdict and the framing
 * the unframer settled on. A table of StreamCase entries drives a parameterised test that replays
 * each stream at several piece sizes. Separate tests check the two frame writers, detection from
 * the first byte, and that a bad header blocks all later input.
 */
#include "remote/OscUnframer.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using zarn::OscFraming;
using zarn::OscUnframer;
using Bytes = std::vector<std::uint8_t>;
using Verdict = OscUnframer::Verdict;

class CollectingSink final : public zarn::OscPacketSink
{
public:
    // Copies the bytes into a vector of its own, so the test can compare the packets after take
    // has returned.
    void handlePacket (const std::uint8_t* bytes, std::size_t size) override { packets.emplace_back (bytes, bytes + size); }

    std::vector<Bytes> packets;
};

struct Result
{
    std::vector<Bytes> packets;
    Verdict verdict = Verdict::keepReading;
    OscFraming framing = OscFraming::detect;
};

/** Feeds the stream in pieces of at most pieceSize bytes (0: all at once). */
Result unframe (OscFraming framing, const Bytes& stream, std::size_t pieceSize = 0)
{
    OscUnframer unframer (framing);
    CollectingSink sink;
    Result result;
    // A pieceSize of 0 sends the whole stream in one call. The max with 1 keeps the step above
    // zero when the stream is empty. For example, a 10-byte stream with pieceSize 3 goes in as
    // pieces of 3, 3, 3 and 1.
    const std::size_t step = pieceSize == 0 ? std::max<std::size_t> (stream.size(), 1) : pieceSize;
    for (std::size_t at = 0; at < stream.size(); at += step)
    {
        result.verdict = unframer.take (stream.data() + at, std::min (step, stream.size() - at), sink);
        // Stops at the first verdict other than keepReading, so the result holds the verdict that
        // ended the stream and nothing more is fed after it.
        if (result.verdict != Verdict::keepReading)
            break;
    }
    result.packets = sink.packets;
    // Read after all input, so with OscFraming::detect this shows what the received bytes decided.
    result.framing = unframer.framing();
    return result;
}

Bytes lengthHeader (std::uint32_t length)
{
    // Most significant byte first. For example, 260 becomes 0, 0, 1, 4.
    return { std::uint8_t (length >> 24), std::uint8_t (length >> 16), std::uint8_t (length >> 8), std::uint8_t (length) };
}

Bytes join (std::initializer_list<Bytes> pieces)
{
    Bytes all;
    for (const auto& piece : pieces)
        all.insert (all.end(), piece.begin(), piece.end());
    return all;
}

TEST (OscFrames, SlipEscapesEndAndEscapeBytes)
{
    const Bytes packet { 0x2f, 0xc0, 0x41, 0xdb, 0x00 };
    Bytes frame;
    zarn::appendSlipFrame (frame, packet.data(), packet.size());
    // Each frame is opened and closed by END (0xc0). An END inside the packet becomes 0xdb 0xdc,
    // and an ESC (0xdb) becomes 0xdb 0xdd. Other bytes, zero included, pass through unchanged.
    EXPECT_EQ (frame, (Bytes { 0xc0, 0x2f, 0xdb, 0xdc, 0x41, 0xdb, 0xdd, 0x00, 0xc0 }));
}

TEST (OscFrames, LengthPrefixIsBigEndian)
{
    const Bytes packet (260, 7);
    Bytes frame;
    zarn::appendLengthPrefixedFrame (frame, packet.data(), packet.size());
    // 260 packet bytes plus the 4-byte header give 264.
    ASSERT_EQ (frame.size(), 264u);
    EXPECT_EQ (Bytes (frame.begin(), frame.begin() + 4), (Bytes { 0, 0, 1, 4 }));
    EXPECT_EQ (Bytes (frame.begin() + 4, frame.end()), packet);
}

/** A received stream and the packets it must yield. */
struct StreamCase
{
    const char* name;
    OscFraming framing;
    Bytes stream;
    std::vector<Bytes> packets;
    // The default expects the stream to stay usable after everything is fed.
    Verdict verdict = Verdict::keepReading;
};

std::ostream& operator<< (std::ostream& stream, const StreamCase& c)
{
    return stream << c.name;
}

class OscUnframing : public testing::TestWithParam<StreamCase>
{
};

TEST_P (OscUnframing, YieldsThePacketsHoweverTheStreamIsCut)
{
    const auto& c = GetParam();
    // All at once, byte by byte, and in pieces of every size in between that cut the stream
    // somewhere else (inside escapes and length headers among them).
    for (std::size_t piece : { std::size_t (0), std::size_t (1), std::size_t (2), std::size_t (3), std::size_t (5), std::size_t (7), std::size_t (4096) })
    {
        // Each piece size must give the same packets and verdict as feeding the stream whole. A
        // split inside an escape pair or a length header must not change the output.
        const auto result = unframe (c.framing, c.stream, piece);
        EXPECT_EQ (result.packets, c.packets) << "pieces of " << piece;
        EXPECT_EQ (result.verdict, c.verdict) << "pieces of " << piece;
    }
}

// A 12-byte message that begins with '/'. The detect cases use this to stand for SLIP sent without
// a leading END.
const Bytes message12 { '/', 'a', 0, 0, ',', 'i', 0, 0, 0, 0, 0, 1 };

Bytes slipFrame (const Bytes& packet)
{
    Bytes frame;
    zarn::appendSlipFrame (frame, packet.data(), packet.size());
    return frame;
}

Bytes lengthFrame (const Bytes& packet)
{
    Bytes frame;
    zarn::appendLengthPrefixedFrame (frame, packet.data(), packet.size());
    return frame;
}

std::vector<StreamCase> streamCases()
{
    // largest is exactly the limit and must be delivered. tooLarge is one byte over and must be
    // dropped without losing the packet after it.
    const Bytes largest (zarn::maxOscPacketBytes, 0x41);
    const Bytes tooLarge (zarn::maxOscPacketBytes + 1, 0x41);
    // Holds both SLIP special bytes. SLIP must escape them, while length framing carries them as
    // they are.
    const Bytes withSpecials { 0xc0, 0xdb, 0xc0, 0xdb };

    return {
        { "slip: one packet between ENDs", OscFraming::slip, slipFrame (message12), { message12 } },
        { "slip: two ENDs hand over nothing", OscFraming::slip, { 0xc0, 0xc0, 0xc0 }, {} },
        { "slip: escaped END and ESC bytes", OscFraming::slip, slipFrame (withSpecials), { withSpecials } },
        { "slip: ESC before another byte keeps that byte", OscFraming::slip, { 0xc0, 0xdb, 0x41, 0x42, 0xc0 }, { { 0x41, 0x42 } } },
        { "slip: ESC then END still ends the packet", OscFraming::slip, { 0xc0, 0x41, 0xdb, 0xc0, 0x42, 0xc0 }, { { 0x41 }, { 0x42 } } },
        { "slip: packets without a leading END", OscFraming::slip, join ({ message12, { 0xc0 }, message12, { 0xc0 } }), { message12, message12 } },
        { "slip: a packet of the largest size", OscFraming::slip, slipFrame (largest), { largest } },
        { "slip: a longer packet is dropped, the next is taken", OscFraming::slip, join ({ slipFrame (tooLarge), slipFrame (message12) }), { message12 } },
        { "slip: a packet not yet ended is held back", OscFraming::slip, { 0xc0, 0x41, 0x42 }, {} },
        { "length: two packets", OscFraming::lengthPrefix, join ({ lengthFrame (message12), lengthFrame (withSpecials) }), { message12, withSpecials } },
        { "length: a packet of the largest size", OscFraming::lengthPrefix, lengthFrame (largest), { largest } },
        { "length: a header of 6 breaks the stream", OscFraming::lengthPrefix, join ({ lengthFrame (message12), lengthHeader (6), message12 }), { message12 }, Verdict::badLengthHeader },
        { "length: a header above the limit breaks the stream", OscFraming::lengthPrefix, join ({ lengthHeader (65540), Bytes (65540, 0) }), {}, Verdict::badLengthHeader },
        { "length: a header of 0 breaks the stream", OscFraming::lengthPrefix, lengthHeader (0), {}, Verdict::badLengthHeader },
        { "length: a packet not yet complete is held back", OscFraming::lengthPrefix, join ({ lengthHeader (12), Bytes (8, 1) }), {} },
        { "detect: END means SLIP", OscFraming::detect, slipFrame (message12), { message12 } },
        { "detect: a slash means SLIP without a leading END", OscFraming::detect, join ({ message12, { 0xc0 } }), { message12 } },
        { "detect: anything else is a length header", OscFraming::detect, lengthFrame (message12), { message12 } },
        { "detect: a bad first header breaks the stream", OscFraming::detect, lengthHeader (6), {}, Verdict::badLengthHeader },
    };
}

INSTANTIATE_TEST_SUITE_P (Streams, OscUnframing, testing::ValuesIn (streamCases()), zarn::test::NamedCases {});

TEST (OscUnframing, DetectionSettlesOnTheFirstByte)
{
    struct Case
    {
        std::uint8_t firstByte;
        OscFraming framing;
    };
    // Only END or '/' as the first byte selects SLIP. Any other byte, including zero, is read as
    // the start of a length header.
    for (const auto& c : { Case { 0xc0, OscFraming::slip }, Case { '/', OscFraming::slip }, Case { 0x00, OscFraming::lengthPrefix }, Case { 0x41, OscFraming::lengthPrefix } })
        EXPECT_EQ (unframe (OscFraming::detect, { c.firstByte }).framing, c.framing) << int (c.firstByte);

    // With no bytes received, detection stays undecided.
    EXPECT_EQ (unframe (OscFraming::detect, {}).framing, OscFraming::detect) << "nothing received, nothing decided";
    EXPECT_EQ (unframe (OscFraming::slip, { 0x00 }).framing, OscFraming::slip) << "a configured framing is never changed";
}

TEST (OscUnframing, NothingIsTakenAfterABadHeader)
{
    OscUnframer unframer (OscFraming::lengthPrefix);
    CollectingSink sink;
    const auto bad = lengthHeader (6);
    EXPECT_EQ (unframer.take (bad.data(), bad.size(), sink), Verdict::badLengthHeader);
    const auto good = lengthFrame (message12);
    // Once the verdict is badLengthHeader, every later take returns it again and hands over
    // nothing, even for a well-formed frame.
    EXPECT_EQ (unframer.take (good.data(), good.size(), sink), Verdict::badLengthHeader);
    EXPECT_TRUE (sink.packets.empty());
}
} // namespace
