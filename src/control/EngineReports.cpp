#include "control/EngineReports.h"

#include "core/TapeRequest.h"
#include "params/ParameterWrites.h"

namespace
{
/** The tape parameter a queued parameter command names, by its index in the queue. */
const char* tapeParameterName (std::uint8_t parameterIndex) noexcept
{
    static constexpr const char* names[] { "inputVolume", "outputVolume", "feedback", "lengthBeats", "reverse", "phaseOffset", "mute" };
    return parameterIndex < std::size (names) ? names[parameterIndex] : nullptr;
}
} // namespace

void EngineReports::takeReports()
{
    takeTapeActions();
    takeAcknowledgements();
    publishTakeResults();
    publishPhaseAndLengthChanges();
}

void EngineReports::takeTapeActions()
{
    using namespace TapeRequest;

    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& slots = p.tapeActions[(std::size_t) tape];
        const auto& settings = p.model.tapeSettings[(std::size_t) tape];
        const bool present = p.tapes[(std::size_t) tape].controls.present.load();
        const auto then = settings.endInOverdub ? thenOverdub : 0;

        for (int action = 0; action < TapeAction::count; ++action)
        {
            if (! slots[(std::size_t) action].pending.exchange (false) || ! present)
                continue;

            switch (action)
            {
                case TapeAction::arm:
                {
                    const bool decidesTempo = ! p.controls.tempoKnown.load() && p.controls.useBpmDecider.load();
                    p.requests.postTapeRequest (tape, make (Code::start, decidesTempo ? tempoFromTake : 0));
                    break;
                }
                case TapeAction::stop:
                    p.requests.postTapeRequest (tape, make (Code::stop, (settings.closeNow ? atPress : 0) | then));
                    break;
                case TapeAction::capture:
                    p.requests.postTapeRequest (tape, make (Code::capture, then));
                    break;
                case TapeAction::clear:
                    p.model.dropClipboardMark (tape);
                    p.requests.resetTape (tape);
                    break;
                default:
                    break;
            }
        }
    }
}

void EngineReports::takeAcknowledgements()
{
    CommandAck ack;
    while (p.schedule.acknowledgements().tryPop (ack))
        if (ack.result == AckResult::done)
            applyAcknowledgement (ack);
}

void EngineReports::applyAcknowledgement (const CommandAck& ack)
{
    const auto& command = ack.command;
    const auto tape = command.tape;
    const bool tapeInRange = tape >= 0 && tape < numTapes;

    switch (command.kind)
    {
        case QueuedCommand::Kind::tapeCommand:
            if (! tapeInRange)
                break;
            switch (static_cast<TapeCommand> (command.type))
            {
                case TapeCommand::startRecord:
                    setTapeParameterValue (p.parameters, tape, "inputVolume", 1.0f);
                    break;
                case TapeCommand::clear:
                    p.requests.pushTapeParameters (tape);
                    break;
                case TapeCommand::reverse:
                    setTapeParameterValue (p.parameters, tape, "reverse", ack.value);
                    break;
                case TapeCommand::resetPhase:
                    setTapeParameterValue (p.parameters, tape, "phaseOffset", 0.5f);
                    break;
                case TapeCommand::stopRecord:
                case TapeCommand::capture:
                default:
                    break;
            }
            break;

        case QueuedCommand::Kind::tapeParameter:
            if (const auto* name = tapeParameterName (command.parameter); name != nullptr && tapeInRange)
                setTapeParameterValue (p.parameters, tape, name, ack.value);
            break;

        case QueuedCommand::Kind::globalPhaseOffset:
            setGlobalParameterValue (p.parameters, "phaseOffset", ack.value);
            break;

        case QueuedCommand::Kind::clearAll:
            // The tapes were cleared on the audio thread; the tempo goes with them.
            static_cast<void> (p.transport.clearAll());
            for (int cleared = 0; cleared < numTapes; ++cleared)
                if ((ack.tapesCleared & (1 << cleared)) != 0)
                    p.requests.pushTapeParameters (cleared);
            break;

        case QueuedCommand::Kind::stopTransport:
            p.transport.linkStartMicros = 0;
            p.transport.startShownPlaying = 0;
            if (p.transport.linkStartStopSync && isJoined (p.transport.state.linkMode.load()) && p.transport.state.hostPlaying.load())
                p.transport.link.commitStop();
            p.transport.traceTempoEvent (zarn::TraceReason::startOrStop, 60.0);
            break;

        case QueuedCommand::Kind::cancelScheduled:
        default:
            break;
    }
}

void EngineReports::publishTakeResults()
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& take = p.tapes[(std::size_t) tape].take;
        if (! take.takeReady.exchange (false))
            continue;

        setTapeParameterValue (p.parameters, tape, "lengthBeats", (float) take.takeLengthBeats.load());
        setTapeParameterValue (p.parameters, tape, "inputVolume", take.takeInputVolume.load());
        setTapeParameterValue (p.parameters, tape, "feedback", take.takeFeedback.load());
        setTapeParameterValue (p.parameters, tape, "outputVolume", take.takeOutputVolume.load());
        setTapeParameterValue (p.parameters, tape, "phaseOffset", 0.5f);
        // The audio thread holds the take's own gains until it sees this.
        take.takeParamsPublished.store (true);
    }
}

void EngineReports::publishPhaseAndLengthChanges()
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& record = p.tapes[(std::size_t) tape];
        if (record.audio.phaseChanged.exchange (false))
            setTapeParameterValue (p.parameters, tape, "phaseOffset", record.audio.phaseChangedValue.load());
        if (record.audio.lengthChanged.exchange (false))
            setTapeParameterValue (p.parameters, tape, "lengthBeats", (float) record.controls.lengthBeats.load());
    }
}
