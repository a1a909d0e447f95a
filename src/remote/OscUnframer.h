#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** How OSC packets are cut out of a TCP byte stream, both ways.

    SLIP: a packet is sent as END (0xC0), its bytes with every 0xC0 written as ESC 0xDC and
    every ESC (0xDB) as ESC 0xDD, then END. Length prefix: a packet is sent after its length
    as a 32-bit unsigned big-endian number. A packet is at most maxOscPacketBytes long either
    way, so one connection never buffers more than that. */
namespace zarn
{
/** The framing of a connection. */
enum class OscFraming : std::uint8_t
{
    detect = 0, // decided by the first byte received
    slip = 1,
    lengthPrefix = 2
};

static constexpr std::size_t maxOscPacketBytes = 65536;

namespace slip
{
static constexpr std::uint8_t end = 0xC0;
static constexpr std::uint8_t escape = 0xDB;
static constexpr std::uint8_t escapedEnd = 0xDC;
static constexpr std::uint8_t escapedEscape = 0xDD;
} // namespace slip

/** Appends one packet framed as SLIP, with an END on both sides. */
void appendSlipFrame (std::vector<std::uint8_t>& frame, const std::uint8_t* packet, std::size_t size);

/** Appends one packet after its 4-byte big-endian length. */
void appendLengthPrefixedFrame (std::vector<std::uint8_t>& frame, const std::uint8_t* packet, std::size_t size);

/** Receives the whole packets that an unframer takes out of the stream. */
class OscPacketSink
{
public:
    virtual ~OscPacketSink() = default;

    /** One whole packet; the bytes are valid during the call only. */
    virtual void handlePacket (const std::uint8_t* bytes, std::size_t size) = 0;
};

/** Takes whole packets out of one connection's received bytes, in the order they arrive, however
    the stream was cut into reads (a cut may fall inside an escape or a length header).

    With detection, the first byte decides: END or "/" means SLIP (common SLIP senders only end
    packets with END, and a valid length header always starts with 0x00), anything else a
    length header. A SLIP packet longer than maxOscPacketBytes is dropped whole at its END and
    the next one is taken normally. A length header of 0, of a length that is not a multiple
    of 4, or above maxOscPacketBytes breaks the stream: the connection must end.

    One thread at a time. The constructor reserves the whole buffer; taking bytes never
    allocates. */
class OscUnframer final
{
public:
    explicit OscUnframer (OscFraming framing);

    enum class Verdict
    {
        keepReading,
        badLengthHeader // the stream cannot be followed any more; nothing more is taken
    };

    /** Takes size bytes and hands every packet they complete to sink, in order. */
    [[nodiscard]] Verdict take (const std::uint8_t* bytes, std::size_t size, OscPacketSink& sink);

    /** The stream's framing: detect until the first byte has been seen. */
    [[nodiscard]] OscFraming framing() const noexcept { return streamFraming; }

private:
    void takeSlip (const std::uint8_t* bytes, std::size_t size, OscPacketSink& sink);
    [[nodiscard]] Verdict takeLengthPrefixed (const std::uint8_t* bytes, std::size_t size, OscPacketSink& sink);

    OscFraming streamFraming;
    std::vector<std::uint8_t> packet; // the packet being put together, capacity maxOscPacketBytes
    bool broken = false;

    // SLIP
    bool escapePending = false;
    bool overflow = false; // the packet being received has outgrown the limit

    // Length prefix
    std::uint8_t header[4] = {};
    std::size_t headerCount = 0;
    std::size_t expectedLength = 0;
};
} // namespace zarn
