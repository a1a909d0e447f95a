#pragma once

#include "clock/Transport.h"
#include "control/LooperModel.h"
#include "control/TapeRequests.h"
#include "core/TapeRecords.h"
#include "engine/CommandSchedule.h"
#include "params/GlobalControls.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The message thread's side of what the engine reports back, taken every timer tick: the
    host's momentary tape actions become tape requests, the results of queued commands and of
    finished takes go into the host parameters (so host automation shows what the engine did),
    and so do the phase and length changes the engine made itself. Message thread only. */
class EngineReports final
{
public:
    struct Parts
    {
        TapeArray& tapes;
        LooperModel& model;
        GlobalControls& controls;
        TapeActions& tapeActions;
        CommandSchedule& schedule;
        TapeRequests& requests;
        Transport& transport;
        juce::AudioProcessorValueTreeState& parameters;
    };

    explicit EngineReports (Parts parts) noexcept : p (parts) {}

    /** One tick's worth, in order: momentary tape actions, acknowledgements of queued commands,
        take results, phase changes, length changes. */
    void takeReports();

private:
    void takeTapeActions();
    void takeAcknowledgements();
    void applyAcknowledgement (const CommandAck& ack);
    void publishTakeResults();
    void publishPhaseAndLengthChanges();

    Parts p;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EngineReports)
};
