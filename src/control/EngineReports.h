#pragma once

#include "clock/Transport.h"
#include "control/ActionRouter.h"
#include "control/LooperModel.h"
#include "control/TapeRequests.h"
#include "core/TapeRecords.h"
#include "engine/CommandSchedule.h"
#include "params/GlobalControls.h"
#include "worker/TimeStretchWorker.h"

#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

/** The message thread's side of what the engine reports back, taken every timer tick: the
    host's momentary tape actions become tape commands, the results of queued commands and of
    finished takes go into the host parameters (so host automation shows what the engine did),
    removed tapes and moved loops are let go once the engine has let go of them, and the phase
    and length changes the engine made itself reach the host too. Message thread only. */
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
        ActionRouter& router;
        TimeStretchWorker& worker;
    };

    explicit EngineReports (Parts parts) noexcept : p (parts) {}

    /** One tick's worth, in order: momentary tape actions, acknowledgements of queued commands,
        tape removals, moves (and pastes the worker turned down), take results, phase changes,
        length changes. */
    /** Also hands every acknowledgement, done or refused, to onAcknowledged once it has been
        applied (the OSC server sends timed requests' echoes from them); it may be empty. */
    void takeReports (const std::function<void (const CommandAck&)>& onAcknowledged = {});

    /** Removals: each tape marked for removal stops being present once nothing of it is left
        with the worker or the audio thread; until then it stays marked. */
    void completeRemovals();

    /** Moves: once the worker has answered a move's change and the audio thread no longer reads
        the source's old table, a carried-out move clears its source; a refused one leaves it.
        A paste onto an empty tape that the worker turned down gives the tape an empty tape's
        parameters back, so its feedback cannot keep it looping in silence. */
    void completeMoves();

private:
    void takeTapeActions();
    void takeAcknowledgements (const std::function<void (const CommandAck&)>& onAcknowledged);
    void applyAcknowledgement (const CommandAck& ack);
    void publishTakeResults();
    void publishPhaseAndLengthChanges();

    Parts p;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EngineReports)
};
