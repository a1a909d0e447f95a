/*
 * Mirrors host parameters into atomics that the audio thread, the worker and the trigger consumers
 * read. The constructor stages one Entry per mirrored id, moves each into a vector slot at its
 * parameter's index and listens to that parameter. parameterValueChanged converts a normalised
 * value to a plain one and runs the entry's onChange, while syncAll reads every parameter once and
 * runs onSync for triggers, so they store without firing, and onChange for everything else.
 * Settings become atomic stores, some after a conversion (dB to linear gain, ms to seconds, choice
 * index to sixteenths); momentary parameters fire a TriggerSlot on a rising edge.
 */
#include "params/ParameterMirror.h"

#include "core/DiagnosticTrace.h"
#include "params/KorvalParameters.h"
#include "platform/Platform.h"

#include <array>
#include <cmath>

namespace
{
// A length that differs by less than this many beats is the same length: no event for the worker.
constexpr double lengthToleranceBeats = 1.0e-4;

// At or below this the loop threshold is off (gain 0), not a very quiet threshold.
constexpr float thresholdOffDb = -59.95f;

constexpr float secondsPerMillisecond = 0.001f;

// "startAllQuantize" choice index → start-all grid in sixteenth notes.
constexpr std::array<std::int32_t, 5> sixteenthsPerChoice { 0, 1, 2, 4, 8 };

constexpr bool isOn (float value) noexcept
{
    return value >= 0.5f;
}

const std::array<const char*, MirrorKind::reverse + 1> tapeMixNames {
    "feedback", "inputVolume", "outputVolume", "mute", "lengthBeats", "phaseOffset", "quantize", "reverse"
};

const std::array<const char*, TapeAction::count> tapeActionNames { "arm", "stop", "capture", "clear" };
} // namespace

// Every target pointer must be non-null. Only the TapeArray's data pointer is kept, so the array
// and every target must outlive the mirror.
ParameterMirror::ParameterMirror (juce::AudioProcessorValueTreeState& stateToMirror,
                                  TapeArray& tapeRecords,
                                  std::atomic<bool>* freeRunWhenStoppedTarget,
                                  std::atomic<float>* loopThresholdGainTarget,
                                  std::atomic<float>* globalPhaseOffsetTarget,
                                  std::atomic<float>* seamCrossfadeSecondsTarget,
                                  GlobalControls* globalControlsTarget,
                                  TapeActions* tapeActionsTarget)
    : state (stateToMirror),
      tapes (tapeRecords.data()),
      freeRunWhenStopped (freeRunWhenStoppedTarget),
      loopThresholdGain (loopThresholdGainTarget),
      globalPhaseOffset (globalPhaseOffsetTarget),
      seamCrossfadeSeconds (seamCrossfadeSecondsTarget),
      globalControls (globalControlsTarget),
      tapeActions (tapeActionsTarget)
{
    jassert (freeRunWhenStopped != nullptr && loopThresholdGain != nullptr && globalPhaseOffset != nullptr
             && seamCrossfadeSeconds != nullptr && globalControls != nullptr && tapeActions != nullptr);

    // The dispatch table fills staging, keyed by id, and must exist before the loop below moves
    // the entries into place.
    buildDispatchTable();

    // Sizing entries to every processor parameter lets a callback find its entry directly by
    // index; slots with no mirrored parameter keep a null parameter and are skipped.
    entries.resize ((std::size_t) state.processor.getParameters().size());

    for (auto& [idText, entry] : staging)
    {
        // An id that names no parameter in the state, or whose index falls outside entries, is
        // dropped without an error.
        auto* parameter = state.getParameter (idText);
        if (parameter == nullptr)
            continue;

        const auto index = parameter->getParameterIndex();
        if (index < 0 || index >= (int) entries.size())
            continue;

        entry.parameter = parameter;
        entries[(std::size_t) index] = std::move (entry);
        // The listener is added only after the entry is in its slot, so a callback always finds
        // the entry filled in.
        parameter->addListener (this);
    }

    // staging is used only during construction.
    staging.clear();
}

ParameterMirror::~ParameterMirror()
{
    // Only the parameters that got an entry had this listener added, so only those are detached.
    for (auto& entry : entries)
        if (entry.parameter != nullptr)
            entry.parameter->removeListener (this);
}

void ParameterMirror::addEntry (const juce::String& idText, Entry entry)
{
    staging.emplace (idText, std::move (entry));
}

void ParameterMirror::buildDispatchTable()
{
    using Setter = void (ParameterMirror::*) (int, float);
    // The setters must stay in the same order as tapeMixNames: one kind index picks both the
    // parameter's name and the setter it calls.
    static constexpr std::array<Setter, MirrorKind::reverse + 1> tapeMixSetters {
        &ParameterMirror::setFeedback, &ParameterMirror::setInputVolume, &ParameterMirror::setOutputVolume,
        &ParameterMirror::setMute, &ParameterMirror::setLengthBeats, &ParameterMirror::setPhaseOffset,
        &ParameterMirror::setQuantize, &ParameterMirror::setReverse
    };

    for (int tape = 0; tape < numTapes; ++tape)
    {
        for (int kind = 0; kind < (int) tapeMixNames.size(); ++kind)
        {
            const auto setter = tapeMixSetters[(std::size_t) kind];
            Entry entry;
            entry.onChange = [this, tape, setter] (float value)
            { (this->*setter) (tape, value); };
            entry.tape = tape;
            // kind is written to the diagnostic trace as the changed field.
            entry.kind = kind;
            addEntry (KorvalParameters::tapeParameterId (tape, tapeMixNames[(std::size_t) kind]), std::move (entry));
        }

        for (int action = 0; action < TapeAction::count; ++action)
        {
            Entry entry;
            entry.onChange = [this, tape, action] (float value)
            { fireTapeAction (tape, action, value); };
            // onSync only stores the value, so a full sync never arms, stops, captures or clears.
            // The stored value becomes the baseline that the next rising edge is measured from.
            entry.onSync = [this, tape, action] (float value)
            { storeTapeAction (tape, action, value); };
            addEntry (KorvalParameters::tapeParameterId (tape, tapeActionNames[(std::size_t) action]), std::move (entry));
        }
    }

    auto addSetting = [this] (const char* shortName, std::function<void (float)> onChange)
    {
        Entry entry;
        entry.onChange = std::move (onChange);
        addEntry (KorvalParameters::globalParameterId (shortName), std::move (entry));
    };

    auto addTrigger = [this] (const char* shortName, TriggerSlot& slot)
    {
        Entry entry;
        // The slot is captured by reference, so globalControls must outlive the mirror.
        entry.onChange = [&slot] (float value)
        { fireRisingEdge (slot, value); };
        entry.onSync = [&slot] (float value)
        { store (slot, value); };
        addEntry (KorvalParameters::globalParameterId (shortName), std::move (entry));
    };

    // "tempo" has no entry: the transport writes it to show its tempo and reads it back itself
    // on its timer, where it takes genuine user changes and tells its own echoes apart.
    addSetting ("abletonLink", [this] (float value)
                { setAbletonLink (value); });
    addTrigger ("syncHostTempo", globalControls->syncHostTempo);
    addTrigger ("init", globalControls->init);
    addTrigger ("tempoDouble", globalControls->tempoDouble);
    addTrigger ("tempoHalve", globalControls->tempoHalve);
    addTrigger ("startAllLoops", globalControls->startAllLoops);
    addSetting ("playing", [this] (float value)
                { setPlaying (value); });
    addSetting ("startAllQuantize", [this] (float value)
                { setStartAllQuantize (value); });
    addSetting ("freeRunWhenStopped", [this] (float value)
                { setFreeRunWhenStopped (value); });
    addSetting ("loopThresholdDb", [this] (float value)
                { setLoopThresholdDb (value); });
    addSetting ("seamCrossfadeMs", [this] (float value)
                { setSeamCrossfadeMs (value); });
    addSetting ("phaseOffset", [this] (float value)
                { setGlobalPhaseOffset (value); });
}

void ParameterMirror::parameterValueChanged (int parameterIndex, float newNormalisedValue)
{
    // These checks ignore callbacks from parameters this mirror has no entry for.
    if (parameterIndex < 0 || parameterIndex >= (int) entries.size())
        return;

    const auto& entry = entries[(std::size_t) parameterIndex];
    if (entry.parameter == nullptr)
        return;

    // Clamps to 0..1, maps through the range and snaps to its interval: switches arrive as
    // exactly 0 or 1 and "startAllQuantize" as a whole index.
    auto plainValue = entry.parameter->convertFrom0to1 (newNormalisedValue);

    if (! std::isfinite (plainValue))
    {
        // It would reach the audio thread as a gain, a length or a grid index: keep the last
        // good value instead.
        if (entry.onSync == nullptr)
            return;

        // A momentary switch reads such a value as off; it must not fire an action either.
        plainValue = 0.0f;
    }

    if (entry.tape >= 0)
    {
        auto& trace = zarn::DiagnosticTrace::instance();
        // When tracing is disabled this costs one check and no write.
        if (trace.isEnabled())
            trace.write (zarn::TraceEvent::tapeParameterChanged, entry.tape, 0, (double) entry.kind, (double) plainValue);
    }

    // JUCE calls this from whichever thread changed the parameter, which may be the audio thread,
    // so each setter only exchanges atomics.
    entry.onChange (plainValue);
}

void ParameterMirror::syncAll()
{
    for (const auto& entry : entries)
    {
        if (entry.parameter == nullptr)
            continue;

        // The parameter's own getValue: a SteppedBool reads exactly 0 or 1, a SteppedChoice a whole index.
        const auto plainValue = entry.parameter->convertFrom0to1 (entry.parameter->getValue());

        if (entry.onSync != nullptr)
            entry.onSync (plainValue);
        else if (std::isfinite (plainValue))
            entry.onChange (plainValue);
    }
}

void ParameterMirror::fireRisingEdge (TriggerSlot& slot, float value)
{
    // The new value is stored even when no edge fires, so a press that is ignored is consumed and
    // cannot fire later.
    const auto previous = slot.value.exchange (value);

    // Written so that a value that is not a number is not below 0.5, and as a previous value
    // is not 0.5 or more.
    if (value < 0.5f)
        return;
    // For example, values 0 then 1 fire once; a second 1 does nothing until a value below 0.5
    // re-arms the slot.
    if (previous >= 0.5f)
        return;
    // This window is set by pulseMomentaryParameter, which stores 1 as the slot's value first, so
    // a host replaying the program's own pulse within the window fires nothing.
    if (slot.ignoreUntilMs.load() > zarn::platform::nowMs())
        return;

    // The consumer exchanges this flag back to false, so several edges before it reads the flag
    // produce one action.
    slot.pending.exchange (true);
}

void ParameterMirror::store (TriggerSlot& slot, float value)
{
    slot.value.exchange (value);
}

void ParameterMirror::setFeedback (int tape, float value) { tapes[tape].controls.feedback.exchange (value); }
void ParameterMirror::setInputVolume (int tape, float value) { tapes[tape].controls.inputVolume.exchange (value); }
void ParameterMirror::setOutputVolume (int tape, float value) { tapes[tape].controls.outputVolume.exchange (value); }
// Switch values are 0 or 1; isOn treats 0.5 and above as on.
void ParameterMirror::setMute (int tape, float value) { tapes[tape].controls.mute.exchange (isOn (value)); }
void ParameterMirror::setPhaseOffset (int tape, float value) { tapes[tape].controls.phaseOffset.exchange (value); }
void ParameterMirror::setQuantize (int tape, float value) { tapes[tape].controls.quantize.exchange (isOn (value)); }
void ParameterMirror::setReverse (int tape, float value) { tapes[tape].controls.reverse.exchange (isOn (value)); }

void ParameterMirror::setLengthBeats (int tape, float value)
{
    auto& record = tapes[tape];
    const auto length = (double) value;
    // For example, 4.0 beats followed by 4.00005 differs by 5e-5, which is below the tolerance, so
    // nothing changes and no sequence number is spent.
    if (std::abs (length - record.controls.lengthBeats.load()) < lengthToleranceBeats)
        return;

    record.controls.lengthBeats.exchange (length);
    // The worker notices a new length by its sequence number; nothing is queued.
    const auto sequence = record.eventSeq.fetch_add (1) + 1;
    record.lastLengthEventSeq.exchange (sequence);
}

void ParameterMirror::fireTapeAction (int tape, int action, float value)
{
    fireRisingEdge ((*tapeActions)[(std::size_t) tape][(std::size_t) action], value);
}

void ParameterMirror::storeTapeAction (int tape, int action, float value)
{
    store ((*tapeActions)[(std::size_t) tape][(std::size_t) action], value);
}

void ParameterMirror::setAbletonLink (float value) { globalControls->abletonLink.exchange (isOn (value)); }
void ParameterMirror::setPlaying (float value) { globalControls->playing.exchange (isOn (value)); }
void ParameterMirror::setFreeRunWhenStopped (float value) { freeRunWhenStopped->exchange (isOn (value)); }
void ParameterMirror::setGlobalPhaseOffset (float value) { globalPhaseOffset->exchange (value); }

void ParameterMirror::setStartAllQuantize (float value)
{
    // Nearest whole index, halves to the even neighbour (the default rounding mode).
    const auto index = juce::jlimit (0.0f, (float) (sixteenthsPerChoice.size() - 1), std::nearbyint (value));
    globalControls->startAllQuantize.exchange (sixteenthsPerChoice[(std::size_t) index]);
}

void ParameterMirror::setLoopThresholdDb (float value)
{
    // For example, -6 dB gives 10^(-0.3), about 0.501, while the -60 dB default gives 0 (off).
    const auto gain = value <= thresholdOffDb ? 0.0f : std::pow (10.0f, value / 20.0f);
    loopThresholdGain->exchange (gain);
}

void ParameterMirror::setSeamCrossfadeMs (float value)
{
    // For example, 50 ms becomes 0.05 seconds.
    seamCrossfadeSeconds->exchange (value * secondsPerMillisecond);
}
