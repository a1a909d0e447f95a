/*
 * Moves the per-user settings between the settings file and the running objects of one instance.
 * applyAtStart pushes each stored value into the parameters, the stretch worker, the memory
 * budget, the trace, the controls and the OSC server. It then records the baseline that writeBack
 * compares each fresh snapshot against, so that only later changes are written. Until applyAtStart
 * has run, that baseline is default-constructed.
 */
#include "session/UserSettings.h"

#include "core/DiagnosticTrace.h"
#include "memory/MemoryBudget.h"
#include "params/KorvalParameters.h"
#include "params/ParameterWrites.h"

UserSettings::UserSettings (juce::AudioProcessorValueTreeState& parameterState, GlobalControls& globalControls,
                            TimeStretchWorker& stretchWorker, OscServer& server, BlockClock& blockClock)
    : parameters (parameterState), controls (globalControls), worker (stretchWorker), oscServer (server), clock (blockClock)
{
}

void UserSettings::applyAtStart()
{
    const auto stored = zarn::readStoredSettings();
    auto& trace = zarn::DiagnosticTrace::instance();

    // Each pair refers to a field of stored, which outlives the loop. An absent key or an unknown
    // parameter leaves that parameter untouched.
    const std::pair<const char*, const std::optional<double>&> userParameters[] = {
        { "abletonLink", stored.abletonLink },
        { "freeRunWhenStopped", stored.freeRunWhenStopped },
        { "startAllQuantize", stored.startAllQuantize },
        { "loopThresholdDb", stored.loopThresholdDb },
    };
    for (const auto& [name, value] : userParameters)
        if (value.has_value())
            if (auto* parameter = parameters.getParameter (KorvalParameters::globalParameterId (name)))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (storablePlainValue (*parameter, *value)));

    if (stored.stretchMode.has_value())
    {
        const int previous = worker.stretchMode.load();
        trace.write (zarn::TraceEvent::reStretchStrategySet, -1, 0, *stored.stretchMode, previous);
        worker.stretchMode.exchange (*stored.stretchMode);
    }

    if (stored.historyBudgetMB.has_value())
        zarn::MemoryBudget::setBudgetMegabytes (*stored.historyBudgetMB);

    if (stored.collectDiagnostics.has_value())
        trace.setEnabled (*stored.collectDiagnostics);

    if (stored.useBpmDecider.has_value())
        controls.useBpmDecider.exchange (*stored.useBpmDecider);

    if (stored.fileFormat.has_value())
        fileFormat.exchange (*stored.fileFormat);

    // Starting from the running configuration keeps the current value of any OSC field the file
    // lacks. The result is applied either way.
    auto oscConfig = oscServer.getConfig();
    if (stored.osc.has_value())
    {
        oscConfig.enabled = stored.osc->enabled;
        oscConfig.allowNetwork = stored.osc->network;
        oscConfig.framing = (OscFraming) stored.osc->framing;
    }
    if (stored.oscPort.has_value())
        oscConfig.port = *stored.oscPort;
    oscServer.applyConfig (oscConfig);

    if (stored.approvedDevices.has_value())
        oscServer.setApprovedDevices (*stored.approvedDevices);

    // Taken after every stored value is applied, so the baseline matches the running state and
    // nothing is written until something changes. A value clamped on read, such as a stretch mode
    // of 7 held as 2, stays unwritten until then.
    persistedBaseline = snapshot();

    if (stored.linkLatencySec.has_value())
    {
        // With the stored value as the last one written, the first writeBack sees no difference
        // and skips the write. The latency is set before the valid flag is raised, the order
        // writeBack relies on when it reads the flag first.
        lastWrittenLinkLatency = *stored.linkLatencySec;
        clock.linkLatency.exchange (*stored.linkLatencySec);
        clock.linkLatencyValid.exchange (true);
    }
}

zarn::PersistedSettings UserSettings::snapshot() const
{
    auto plainValue = [this] (const char* name)
    {
        auto* parameter = parameters.getParameter (KorvalParameters::globalParameterId (name));
        return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
    };

    zarn::PersistedSettings settings;
    settings.abletonLink = plainValue ("abletonLink");
    settings.freeRunWhenStopped = plainValue ("freeRunWhenStopped");
    settings.startAllQuantize = plainValue ("startAllQuantize");
    settings.loopThresholdDb = plainValue ("loopThresholdDb");
    settings.stretchMode = worker.stretchMode.load();
    settings.historyBudgetMB = zarn::MemoryBudget::budgetBytes() / zarn::MemoryBudget::bytesPerMegabyte;
    settings.fileFormat = fileFormat.load();
    settings.collectDiagnostics = zarn::DiagnosticTrace::instance().isEnabled();
    settings.useBpmDecider = controls.useBpmDecider.load();

    const auto& oscConfig = oscServer.getConfig();
    settings.oscEnabled = oscConfig.enabled;
    settings.oscNetwork = oscConfig.allowNetwork;
    settings.oscFraming = (int) oscConfig.framing;
    // Commas are the separator readStoredSettings splits on, dropping empty pieces.
    settings.approvedDevices = oscServer.approvedDevices().joinIntoString (",");
    return settings;
}

void UserSettings::writeBack()
{
    // A latency is offered only once the clock flags it valid. writeChangedSettings moves
    // persistedBaseline and lastWrittenLinkLatency only after a successful write, so a failed
    // write is retried on the next call.
    std::optional<double> publishedLatency;
    if (clock.linkLatencyValid.load())
        publishedLatency = clock.linkLatency.load();

    zarn::writeChangedSettings (snapshot(), persistedBaseline, publishedLatency, lastWrittenLinkLatency);
}
