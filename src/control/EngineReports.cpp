/*
 * Empties, once per timer tick, what the engine has left for the message thread, and turns it into
 * router commands, host parameter writes and follow-ups for the worker. takeReports runs the
 * private steps and the two public ones in a fixed sequence. Shared state is the tape records, the
 * model's removal mask and pending move and paste sequences, and the schedule's acknowledgement
 * queue. Each one-shot flag is taken by atomic exchange, so a given report is acted on in only one
 * tick.
 */
#include "control/EngineReports.h"

#include "params/ExternalNames.h"
#include "params/ParameterWrites.h"

void EngineReports::takeReports (const std::function<void (const CommandAck&)>& onAcknowledged)
{
    takeTapeActions();
    takeAcknowledgements (onAcknowledged);
    completeRemovals();
    completeMoves();
    publishTakeResults();
    publishPhaseAndLengthChanges();
}

void EngineReports::takeTapeActions()
{
    // Indexed by the TapeAction slot: the slot at index a becomes a command of types[a], so the
    // entries must follow the slot order.
    static constexpr LoopCommand::Type types[TapeAction::count] = { LoopCommand::Type::startRecord, LoopCommand::Type::stopRecord,
                                                                    LoopCommand::Type::capture, LoopCommand::Type::clear };

    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& slots = p.tapeActions[(std::size_t) tape];

        for (int action = 0; action < TapeAction::count; ++action)
        {
            // Taken whether or not anything comes of it, so a stale pulse never fires later.
            if (! slots[(std::size_t) action].pending.exchange (false))
                continue;
            // A pulse for a tape that is not present is dropped, not kept for when the tape
            // appears.
            if (! p.tapes[(std::size_t) tape].controls.present.load())
                continue;

            LoopCommand command;
            command.type = types[action];
            // The router works by tape number, so the index is turned back into its grid number; a
            // tape in no cell gets -1, which names no tape, so the action is not done.
            command.tapeNumber = p.router.tapeNumberOf (tape);
            // Being the sender, this is where a done action is echoed; a refused one goes no
            // further.
            if (p.router.applyLoopCommand (command) == CommandResult::done && p.router.onLoopAction)
                p.router.onLoopAction (command, CommandResult::done);
        }
    }
}

void EngineReports::takeAcknowledgements (const std::function<void (const CommandAck&)>& onAcknowledged)
{
    CommandAck ack;
    // The whole queue is drained each tick; a refused acknowledgement writes no parameter but is
    // still handed on.
    while (p.schedule.acknowledgements().tryPop (ack))
    {
        if (ack.result == AckResult::done)
            applyAcknowledgement (ack);
        if (onAcknowledged)
            onAcknowledged (ack);
    }
}

void EngineReports::applyAcknowledgement (const CommandAck& ack)
{
    const auto& command = ack.command;
    const auto tape = command.tape;
    // A tape index outside 0..3 skips the tape kinds' writes but not the global kinds below.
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
                    // A cleared tape has its parameters pushed again through the requests, the
                    // same step clearAll and a turned-down empty paste use.
                    p.requests.pushTapeParameters (tape);
                    break;
                case TapeCommand::reverse:
                    // The written value comes from the acknowledgement, not from the request that
                    // queued it.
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
            // The queue carries a parameter index, not a name; an index with no external name, or
            // a tape out of range, writes nothing.
            if (const auto* name = ExternalNames::tapeParameterForQueueIndex (command.parameter); name != nullptr && tapeInRange)
                setTapeParameterValue (p.parameters, tape, name, ack.value);
            break;

        case QueuedCommand::Kind::globalPhaseOffset:
            setGlobalParameterValue (p.parameters, "phaseOffset", ack.value);
            break;

        case QueuedCommand::Kind::clearAll:
            // The tapes were cleared on the audio thread; the tempo goes with them.
            static_cast<void> (p.transport.clearAll());
            // Bit t of tapesCleared stands for tape t: a mask of 0b0101 pushes parameters for
            // tapes 0 and 2 only.
            for (int cleared = 0; cleared < numTapes; ++cleared)
                if ((ack.tapesCleared & (1 << cleared)) != 0)
                    p.requests.pushTapeParameters (cleared);
            break;

        case QueuedCommand::Kind::stopTransport:
            p.transport.linkStartMicros = 0;
            p.transport.startShownPlaying = 0;
            // Link peers are told to stop only when start/stop sync is on, the session is joined
            // and the host is playing.
            if (p.transport.linkStartStopSync && isJoined (p.transport.state.linkMode.load()) && p.transport.state.hostPlaying.load())
                p.transport.link.commitStop();
            p.transport.traceTempoEvent (zarn::TraceReason::startOrStop, 60.0);
            break;

        // A cancel, and any kind not listed, needs nothing here beyond the onAcknowledged call.
        case QueuedCommand::Kind::cancelScheduled:
        default:
            break;
    }
}

namespace
{
/** Whether the audio thread no longer reads any table older than the store's published one. */
bool readerCaughtUp (zarn::TapeStore& store)
{
    const zarn::TapeStore::ScopedLock lock (store.lock);
    const auto* table = store.publishedTable.load();
    // The pointer and the reader's version are read together under the store's lock; no published
    // table counts as caught up.
    return table == nullptr || store.readerVersion.load() >= table->version;
}

/** Whether nothing of a tape is left with the worker or the audio thread. */
bool releasedByEngine (const Tape& tape, zarn::TapeStore& store)
{
    // The lock-free checks come first: pending control events or a nonzero busy count mean the
    // tape is still in use.
    if (! tape.controlEvents.isEmpty() || store.busy.load() != 0)
        return false;

    const zarn::TapeStore::ScopedLock lock (store.lock);
    const auto* table = store.publishedTable.load();
    // Besides the reader being caught up, the store must hold no retired audio and no retired
    // tables.
    return (table == nullptr || store.readerVersion.load() >= table->version) && store.retiredAudio.empty()
           && store.retiredTables.empty();
}
} // namespace

void EngineReports::completeRemovals()
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        // Bit t of pendingRemoval stands for tape t: tape 2 is 0b100.
        const auto bit = (std::uint8_t) (1u << tape);
        if ((p.model.pendingRemoval.load() & bit) == 0)
            continue;

        if (releasedByEngine (p.tapes[(std::size_t) tape], p.worker.getStore (tape)))
        {
            // A tape not yet released keeps its mark and is checked again next tick.
            p.tapes[(std::size_t) tape].controls.present.exchange (false);
            p.model.pendingRemoval.fetch_and ((std::uint8_t) ~bit);
        }
    }
}

void EngineReports::completeMoves()
{
    for (int target = 0; target < numTapes; ++target)
    {
        // The worker answers sequence × 2, plus 1 when it carried the change out.
        const auto ack = p.tapes[(std::size_t) target].worker.changeAck.load();
        // An ack of 11 gives answered 5 with carriedOut true; an ack of 10 is the same sequence
        // turned down.
        const auto answered = (std::int64_t) (ack >> 1);
        const bool carriedOut = (ack & 1u) != 0;

        auto& move = p.model.pendingMoves[(std::size_t) target];
        // A later answer also settles the move, but only an answer to this exact sequence that was
        // carried out empties the source.
        if (move.source >= 0 && move.sequence > 0 && answered >= move.sequence && readerCaughtUp (p.worker.getStore (move.source)))
        {
            if (answered == move.sequence && carriedOut)
            {
                // The source loses its Copy/Move mark and is reset, since its layers went to the
                // target.
                p.model.dropClipboardMark (move.source);
                p.requests.resetTape (move.source);
            }
            // Source -1 and sequence 0 mean no move, so it is not checked again.
            move = {};
        }

        auto& paste = p.model.pendingEmptyPastes[(std::size_t) target];
        // paste 0 means none; a turn-down of this very sequence restores the empty tape's
        // parameters, and any later answer just forgets it.
        if (paste > 0 && answered >= paste)
        {
            if (answered == paste && ! carriedOut)
                p.requests.pushTapeParameters (target);
            paste = 0;
        }
    }
}

void EngineReports::publishTakeResults()
{
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& take = p.tapes[(std::size_t) tape].take;
        // takeReady is taken by exchange, so each finished take is published once.
        if (! take.takeReady.exchange (false))
            continue;

        setTapeParameterValue (p.parameters, tape, "lengthBeats", (float) take.takeLengthBeats.load());
        setTapeParameterValue (p.parameters, tape, "inputVolume", take.takeInputVolume.load());
        setTapeParameterValue (p.parameters, tape, "feedback", take.takeFeedback.load());
        setTapeParameterValue (p.parameters, tape, "outputVolume", take.takeOutputVolume.load());
        // 0.5 is the same phaseOffset a queued resetPhase writes.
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
        // The flag is taken first, then the latest stored value is read, so several changes within
        // one tick reach the host once, with the last value.
        if (record.audio.phaseChanged.exchange (false))
            setTapeParameterValue (p.parameters, tape, "phaseOffset", record.audio.phaseChangedValue.load());
        if (record.audio.lengthChanged.exchange (false))
            setTapeParameterValue (p.parameters, tape, "lengthBeats", (float) record.controls.lengthBeats.load());
    }
}
