#pragma once

#include "control/ActionRouter.h"
#include "core/Commands.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

/** The TCP framing of OSC packets. */
enum class OscFraming : std::uint8_t
{
    detect = 0, // from the first byte received
    slip = 1,
    lengthPrefix = 2
};

/** What is sent back for one OSC address. */
struct OscFeedbackSetting
{
    bool all = false;
    std::uint32_t tapeMask = 0;
    std::uint32_t groupMask = 0;
};

/** The OSC server's whole configuration, a plain value copied freely. */
struct OscConfig
{
    static constexpr std::int32_t defaultPort = 9595;

    bool enabled = false;
    bool allowNetwork = false; // false: listen on 127.0.0.1 only
    std::int32_t port = defaultPort;
    OscFraming framing = OscFraming::slip;
    std::map<std::string, OscFeedbackSetting> feedback;
    std::array<juce::String, 4> aliases;
};

/** The processor's server for OSC control over TCP: its configuration, the approved devices
    and the echo hooks of the command layer. Message thread unless said otherwise. */
class OscServer final
{
public:
    /** Builds the server with its defaults and installs itself as the command layer's three
        listeners. Opens no socket. */
    explicit OscServer (ActionRouter& router);
    ~OscServer();

    /** Makes config the server's configuration; forgets the values already sent when the
        feedback map changed. */
    void applyConfig (const OscConfig& newConfig);

    [[nodiscard]] const OscConfig& getConfig() const noexcept { return config; }

    /** The approved device addresses in ascending order. Takes the device lock. */
    [[nodiscard]] juce::StringArray approvedDevices() const;

    /** Replaces the approved devices. Takes the device lock. */
    void setApprovedDevices (const juce::StringArray& devices);

    /** Send an applied command's OSC form to the clients whose feedback settings enable it. */
    void echoLoopAction (const LoopCommand& command, CommandResult result);
    void echoGlobalAction (const GlobalCommand& command, CommandResult result);
    void echoGroupAction (const GroupCommand& command, CommandResult result);

    /** A group was removed from the list and the groups after it moved one place down: every
        feedback entry's group mask follows (the removed group's bit goes, the higher bits move
        down one), and an entry left with nothing to follow is erased. Only groups 0..31 have a
        bit; removing another changes nothing. */
    void removeGroupFromFeedback (int removedGroup);

    /** A group mask after the removal of a group 0..31. */
    [[nodiscard]] static std::uint32_t groupMaskWithout (std::uint32_t mask, int removedGroup) noexcept;

    /** The next request id for a command queued for the audio thread. Any thread. */
    [[nodiscard]] std::int32_t nextRequestId() noexcept { return requestIds.fetch_add (1) + 1; }

private:
    ActionRouter& router;
    OscConfig config;
    std::atomic<std::int32_t> requestIds { 0 };
    mutable juce::CriticalSection deviceLock;
    std::set<juce::String> approved; // guarded by deviceLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscServer)
};
