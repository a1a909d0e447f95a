#pragma once

#include "clock/BlockClock.h"
#include "params/GlobalControls.h"
#include "remote/OscServer.h"
#include "state/PersistedSettings.h"
#include "worker/TimeStretchWorker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** The per-user settings that every instance shares, as this instance applies them at start
    and writes its changes back: four global parameters, the re-stretch mode, the memory budget,
    diagnostics, the BPM decider, the file format, the OSC configuration with its approved
    devices, and the measured Link latency. Message thread only. */
class UserSettings final
{
public:
    UserSettings (juce::AudioProcessorValueTreeState& parameters, GlobalControls& controls, TimeStretchWorker& worker,
                  OscServer& oscServer, BlockClock& clock);

    /** Construction: applies every stored value (a missing or malformed one leaves the running
        value as it is), then takes the snapshot that later write-backs compare against. */
    void applyAtStart();

    /** Every timer tick: writes the values that changed since the snapshot, and the Link latency
        when the audio thread has measured a new one. */
    void writeBack();

    /** The per-user values as they are now. */
    [[nodiscard]] zarn::PersistedSettings snapshot() const;

    /** File format of exported audio: 0 16-bit, 1 24-bit, 2 32-bit float. Any thread reads. */
    std::atomic<std::int32_t> fileFormat { 1 };

private:
    juce::AudioProcessorValueTreeState& parameters;
    GlobalControls& controls;
    TimeStretchWorker& worker;
    OscServer& oscServer;
    BlockClock& clock;

    zarn::PersistedSettings persistedBaseline;
    double lastWrittenLinkLatency = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserSettings)
};
