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

// No client can connect until the transport runs, so there is no one to echo to yet.
void OscServer::echoLoopAction (const LoopCommand&, CommandResult) {}
void OscServer::echoGlobalAction (const GlobalCommand&, CommandResult) {}
void OscServer::echoGroupAction (const GroupCommand&, CommandResult) {}
