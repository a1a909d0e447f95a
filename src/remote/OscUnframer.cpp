/*
 * Turns OSC packets into framed bytes for sending, and cuts the framed bytes received on one
 * connection back into packets. The two free functions append one packet in SLIP or length-prefix
 * form. OscUnframer::take is the single entry for received bytes: it fixes the framing once, from
 * the first byte when asked to detect, then routes every call to takeSlip or takeLengthPrefixed.
 * Both share one packet buffer and keep their place across calls in members, so a read may end
 * anywhere. After a bad length header sets broken, every later call returns badLengthHeader
 * without reading its bytes.
 */
#include "remote/OscUnframer.h"

#include <algorithm>

namespace zarn
{
// Each END or ESC byte inside the packet costs one extra byte, so n bytes with k of them take n +
// k + 2; e.g. the packet C0 01 becomes C0 DB DC 01 C0.
void appendSlipFrame (std::vector<std::uint8_t>& frame, const std::uint8_t* packet, std::size_t size)
{
    frame.push_back (slip::end);
    for (std::size_t i = 0; i < size; ++i)
    {
        const auto byte = packet[i];
        if (byte == slip::end)
        {
            frame.push_back (slip::escape);
            frame.push_back (slip::escapedEnd);
        }
        else if (byte == slip::escape)
        {
            frame.push_back (slip::escape);
            frame.push_back (slip::escapedEscape);
        }
        else
        {
            frame.push_back (byte);
        }
    }
    frame.push_back (slip::end);
}

// The size is cut to 32 bits and written high byte first; e.g. a 300-byte packet gets the header
// 00 00 01 2C.
void appendLengthPrefixedFrame (std::vector<std::uint8_t>& frame, const std::uint8_t* packet, std::size_t size)
{
    const auto length = static_cast<std::uint32_t> (size);
    frame.push_back (static_cast<std::uint8_t> (length >> 24));
    frame.push_back (static_cast<std::uint8_t> (length >> 16));
    frame.push_back (static_cast<std::uint8_t> (length >> 8));
    frame.push_back (static_cast<std::uint8_t> (length));
    frame.insert (frame.end(), packet, packet + size);
}

OscUnframer::OscUnframer (OscFraming framing)
    : streamFraming (framing)
{
    // The SLIP path never stores past maxOscPacketBytes and the prefix path refuses longer
    // lengths, so this reservation is the buffer's final size.
    packet.reserve (maxOscPacketBytes);
}

OscUnframer::Verdict OscUnframer::take (const std::uint8_t* bytes, std::size_t size, OscPacketSink& sink)
{
    // The position inside a broken stream is lost, so later bytes cannot be placed and the verdict
    // repeats.
    if (broken)
        return Verdict::badLengthHeader;
    if (size == 0)
        return Verdict::keepReading;

    // Detection happens on the first non-empty read only; after it streamFraming stays fixed and
    // framing() reports it.
    if (streamFraming == OscFraming::detect)
        streamFraming = (bytes[0] == slip::end || bytes[0] == '/') ? OscFraming::slip : OscFraming::lengthPrefix;

    if (streamFraming == OscFraming::slip)
    {
        // The SLIP path has no failing case here, because an oversized packet is dropped inside
        // takeSlip.
        takeSlip (bytes, size, sink);
        return Verdict::keepReading;
    }
    return takeLengthPrefixed (bytes, size, sink);
}

void OscUnframer::takeSlip (const std::uint8_t* bytes, std::size_t size, OscPacketSink& sink)
{
    for (std::size_t i = 0; i < size; ++i)
    {
        auto byte = bytes[i];

        // An END always ends the packet, even right after an escape.
        if (byte == slip::end)
        {
            // Two ENDs in a row leave an empty packet, which is not handed on. An oversized packet
            // is dropped here, and the reset flags let the next packet start clean.
            if (! packet.empty() && ! overflow)
                sink.handlePacket (packet.data(), packet.size());
            packet.clear();
            escapePending = false;
            overflow = false;
            continue;
        }

        // Only the two defined escape codes are translated; any other byte after ESC is kept as it
        // stands.
        if (escapePending)
        {
            escapePending = false;
            if (byte == slip::escapedEnd)
                byte = slip::end;
            else if (byte == slip::escapedEscape)
                byte = slip::escape;
        }
        else if (byte == slip::escape)
        {
            escapePending = true;
            continue;
        }

        // Once the limit is reached the remaining bytes are discarded rather than stored, until
        // the next END clears overflow.
        if (packet.size() >= maxOscPacketBytes)
            overflow = true;
        else
            packet.push_back (byte);
    }
}

OscUnframer::Verdict OscUnframer::takeLengthPrefixed (const std::uint8_t* bytes, std::size_t size, OscPacketSink& sink)
{
    std::size_t i = 0;
    while (i < size)
    {
        // The header may arrive across several reads; headerCount holds how many of its four bytes
        // have come so far.
        if (headerCount < sizeof (header))
        {
            header[headerCount++] = bytes[i++];
            if (headerCount < sizeof (header))
                continue;

            const std::uint64_t length = (std::uint64_t (header[0]) << 24) | (std::uint64_t (header[1]) << 16)
                                         | (std::uint64_t (header[2]) << 8) | std::uint64_t (header[3]);
            // e.g. the header 00 00 00 06 breaks the stream, while 00 00 00 08 makes the next
            // eight bytes one packet.
            if (length == 0 || length % 4 != 0 || length > maxOscPacketBytes)
            {
                broken = true;
                return Verdict::badLengthHeader;
            }
            expectedLength = static_cast<std::size_t> (length);
            packet.clear();
            continue;
        }

        // Copies no more than the packet still lacks, so bytes after it stay for the next header
        // in the same read; e.g. 12 bytes in, with 8 expected and 3 held, copies 5 and leaves 7.
        const auto count = std::min (size - i, expectedLength - packet.size());
        packet.insert (packet.end(), bytes + i, bytes + i + count);
        i += count;

        if (packet.size() == expectedLength)
        {
            sink.handlePacket (packet.data(), packet.size());
            packet.clear();
            // With headerCount at zero, the next byte counts as the first of a new header.
            headerCount = 0;
        }
    }
    return Verdict::keepReading;
}
} // namespace zarn
