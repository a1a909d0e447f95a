#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

/** Writes OSC packets byte by byte, so tests can state exactly what goes on the wire,
    well formed or not. */
class PacketWriter
{
public:
    using Bytes = std::vector<std::uint8_t>;

    /** Text, then NULs up to the next multiple of 4 (at least one). */
    PacketWriter& padded (std::string_view text)
    {
        raw (text);
        do
            bytes.push_back (0);
        while (bytes.size() % 4 != 0);
        return *this;
    }

    /** Text as it is, without NUL or padding. */
    PacketWriter& raw (std::string_view text)
    {
        bytes.insert (bytes.end(), text.begin(), text.end());
        return *this;
    }

    PacketWriter& raw (std::initializer_list<std::uint8_t> values)
    {
        bytes.insert (bytes.end(), values.begin(), values.end());
        return *this;
    }

    PacketWriter& raw (const Bytes& values)
    {
        bytes.insert (bytes.end(), values.begin(), values.end());
        return *this;
    }

    PacketWriter& int32 (std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back (static_cast<std::uint8_t> (value >> shift));
        return *this;
    }

    PacketWriter& int64 (std::uint64_t value)
    {
        int32 (static_cast<std::uint32_t> (value >> 32));
        return int32 (static_cast<std::uint32_t> (value));
    }

    PacketWriter& float32 (float value)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        return int32 (bits);
    }

    PacketWriter& float64 (double value)
    {
        std::uint64_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        return int64 (bits);
    }

    /** "#bundle", its NUL and a time tag of "immediately". */
    PacketWriter& bundleHead()
    {
        padded ("#bundle");
        int32 (0);
        return int32 (1);
    }

    /** One bundle element: its size, then its bytes. */
    PacketWriter& element (const Bytes& packet)
    {
        int32 (static_cast<std::uint32_t> (packet.size()));
        return raw (packet);
    }

    Bytes bytes;
};

/** A message of one address and no arguments, with an empty type-tag string (",").  */
inline std::vector<std::uint8_t> simpleMessage (std::string_view address)
{
    return PacketWriter().padded (address).padded (",").bytes;
}

/** n bundles, each inside the one before, around one message: n = 1 is a plain bundle. */
inline std::vector<std::uint8_t> nestedBundles (int n, const std::vector<std::uint8_t>& message)
{
    auto packet = message;
    for (int level = 0; level < n; ++level)
        packet = PacketWriter().bundleHead().element (packet).bytes;
    return packet;
}
