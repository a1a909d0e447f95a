#pragma once

#include "remote/OscUnframer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

/** The TCP framing of OSC packets: detect from the first byte, SLIP (the default) or a 4-byte
    big-endian length before each packet. */
using OscFraming = zarn::OscFraming;

/** What is sent back for one OSC address. */
struct OscFeedbackSetting
{
    bool all = false;            // every tape, tapes added later too, and addresses without a tape
    std::uint32_t tapeMask = 0;  // bit t: the tape in slot t, wherever it stands on the grid
    std::uint32_t groupMask = 0; // bit g: the tapes of group g

    bool operator== (const OscFeedbackSetting& other) const noexcept
    {
        return all == other.all && tapeMask == other.tapeMask && groupMask == other.groupMask;
    }
    bool operator!= (const OscFeedbackSetting& other) const noexcept { return ! (*this == other); }
};

/** The OSC server's whole configuration, a plain value copied freely. */
struct OscConfig
{
    static constexpr std::int32_t defaultPort = 9595;

    bool enabled = false;
    bool allowNetwork = false; // false: listen on 127.0.0.1 only
    std::int32_t port = defaultPort;
    OscFraming framing = OscFraming::slip;
    std::map<std::string, OscFeedbackSetting> feedback; // by the address table's pattern text; no entry: never sent
    std::array<juce::String, 4> aliases;                // per tape slot; names the tape in addresses instead of its number
};
