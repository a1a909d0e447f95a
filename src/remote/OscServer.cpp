#include "remote/OscServer.h"

OscServer::OscServer (ActionRouter& commandLayer)
    : router (commandLayer)
{
    router.onLoopAction = [this] (const LoopCommand& command, CommandResult result)
    { echoLoopAction (command, result); };
    router.onGlobalAction = [this] (const GlobalCommand& command, CommandResult result)
    { echoGlobalAction (command, result); };
    router.onGroupAction = [this] (const GroupCommand& command, CommandResult result)
    { echoGroupAction (command, result); };
}

OscServer::~OscServer()
{
    router.onLoopAction = nullptr;
    router.onGlobalAction = nullptr;
    router.onGroupAction = nullptr;
}

void OscServer::applyConfig (const OscConfig& newConfig)
{
    config = newConfig;
}

juce::StringArray OscServer::approvedDevices() const
{
    const juce::ScopedLock lock (deviceLock);
    juce::StringArray devices;
    for (const auto& device : approved)
        devices.add (device);
    return devices;
}

void OscServer::setApprovedDevices (const juce::StringArray& devices)
{
    const juce::ScopedLock lock (deviceLock);
    approved.clear();
    for (const auto& device : devices)
        if (device.isNotEmpty())
            approved.insert (device);
}

std::uint32_t OscServer::groupMaskWithout (std::uint32_t mask, int removedGroup) noexcept
{
    constexpr int maskBits = 32;
    if (removedGroup < 0 || removedGroup >= maskBits)
        return mask;

    const auto below = mask & ((std::uint32_t (1) << removedGroup) - 1u);
    const auto above = removedGroup + 1 < maskBits ? (mask >> (removedGroup + 1)) << removedGroup : 0u;
    return below | above;
}

void OscServer::removeGroupFromFeedback (int removedGroup)
{
    constexpr int maskBits = 32;
    if (removedGroup < 0 || removedGroup >= maskBits)
        return;

    auto changed = config;
    for (auto entry = changed.feedback.begin(); entry != changed.feedback.end();)
    {
        auto& setting = entry->second;
        setting.groupMask = groupMaskWithout (setting.groupMask, removedGroup);
        if (! setting.all && setting.tapeMask == 0 && setting.groupMask == 0)
            entry = changed.feedback.erase (entry);
        else
            ++entry;
    }
    applyConfig (changed);
}

// No client can connect until the transport runs, so there is no one to echo to yet.
void OscServer::echoLoopAction (const LoopCommand&, CommandResult) {}
void OscServer::echoGlobalAction (const GlobalCommand&, CommandResult) {}
void OscServer::echoGroupAction (const GroupCommand&, CommandResult) {}
