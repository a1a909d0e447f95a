/*
 * Implements the plug-in's processor: the constructor counts live instances, wires callbacks
 * between worker, model, groups, OSC server and MIDI map, then arms the session; the host's
 * prepare, release and block calls go on to the worker and the engine. A message-thread tick,
 * brought by a timer or, while the worker runs, by the worker's pass through an async update,
 * writes back settings, runs the session, publishes tape names, drains engine reports, finishes a
 * pending buffer change and updates the transport. A new recording buffer is allocated on the
 * message thread, the output fades out, and the swap happens with processing suspended and the
 * worker stopped. The destructor unhooks callbacks that capture this before the members go.
 */
#include "plugin/KorvalAudioProcessor.h"

#include "clock/PlayHeadReader.h"
#include "control/GroupSettings.h"
#include "core/DiagnosticTrace.h"
#include "platform/Platform.h"

const juce::Identifier zarnTickStep { "zarnTickStep" };

namespace
{
// Process-wide count of live processors; only the first to come and the last to go reach the
// timer-resolution calls.
std::atomic<int> instanceCount { 0 };

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

// Bus 0 gives "M", bus 3 gives "3".
juce::String busLabel (int bus)
{
    return bus == 0 ? juce::String ("M") : juce::String (bus);
}

//==============================================================================
KorvalAudioProcessor::BusesProperties KorvalAudioProcessor::makeBuses()
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    // Auxiliary buses are numbered from 1, so numOutputBuses of N makes one main and N-1 stereo
    // auxiliaries, all enabled by default.
    for (int aux = 1; aux < numOutputBuses; ++aux)
        buses = buses.withOutput ("Auxiliary " + juce::String (aux), juce::AudioChannelSet::stereo(), true);
    return buses;
}

KorvalAudioProcessor::KorvalAudioProcessor()
    : juce::AudioProcessor (makeBuses()),
      parameters (*this, nullptr, SessionState::parameterStateType,
                  KorvalParameters::createParameterLayout (globalControls.tempoKnown, globalControls.tapeNames)),
      mirror (parameters, tapes, &globalControls.freeRunWhenStopped, &globalControls.loopThresholdGain,
              &globalControls.globalPhaseOffset, &globalControls.seamCrossfadeSeconds, &globalControls, &tapeActions)
{
    // fetch_add returns the old value, so only the instance that takes the count from 0 to 1 makes
    // the system calls; the destructor's fetch_sub pairs with it.
    if (instanceCount.fetch_add (1) == 0)
    {
        zarn::platform::disableTimerPowerThrottling();
        zarn::platform::beginTimerResolution();
    }

    transport.bindParameters (parameters);
    // Starts at the tick period; timerCallback switches the interval once the worker runs.
    startTimer (timerPeriodMs);
    // Runs on each worker pass: polls the MIDI map for waiting events and asks for a tick when one
    // is due.
    worker.setPassWatcher ([this]
                           {
                               midiMap.lookForWaitingEvents();
                               askForTickIfDue(); });
    model.placeTapeZeroOnGrid();
    // Edits of the grid and the groups reach the OSC server and MIDI map through these hooks.
    model.grid.changeCount.onIncrement = [this]
    { republishAddressing(); };
    model.groups.onChanged = [this]
    { onGroupsChanged(); };
    model.groups.onRemoved = [this] (int removedGroup)
    { onGroupRemoved (removedGroup); };

    // A new empty project starts from the layout's defaults, not from the user's settings.
    session.keepTemplate();
    userSettings.applyAtStart();

    // Armed only after the user's settings were applied.
    session.armBaseline();
    session.refreshStateCache();
}

KorvalAudioProcessor::~KorvalAudioProcessor()
{
    worker.setPassWatcher (nullptr); // the MIDI map goes before the worker
    // A tick still queued through the async updater must not run on a processor being destroyed.
    cancelPendingUpdate();
    if (instanceCount.fetch_sub (1) == 1)
        zarn::platform::endTimerResolution();

    // These callbacks capture this; clearing them keeps the model from calling into a dead
    // processor, and clearing masterReference invalidates weak references to it.
    model.grid.changeCount.onIncrement = nullptr;
    model.groups.onChanged = nullptr;
    masterReference.clear();
}

int KorvalAudioProcessor::liveInstanceCount() noexcept
{
    return instanceCount.load();
}

DiagnosticFacts KorvalAudioProcessor::diagnosticFacts() const
{
    DiagnosticFacts facts;
    facts.hostDescription = juce::PluginHostType().getHostDescription();
    facts.sampleRate = engine.getSampleRate();
    facts.blockSize = engine.getPreparedBlockSize();
    facts.instances = liveInstanceCount();
    // Counts set bits of the mask: 0b1011 gives 3 tapes.
    facts.tapesAdded = juce::countNumberOfBits (model.presentMask.load());
    facts.stretchMode = worker.stretchMode.load();
    facts.fileFormat = userSettings.fileFormat.load();
    return facts;
}

bool KorvalAudioProcessor::writeDiagnosticReport (const juce::File& target) const
{
    return DiagnosticReport::write (zarn::DiagnosticTrace::instance(), diagnosticFacts(), target).isComplete();
}

// The main output and input must each be mono or stereo; an absent bus counts as disabled and is
// refused. Auxiliary buses may only be disabled or stereo: stereo in, mono out, aux 1 disabled and
// aux 2 stereo is accepted, a 5.1 aux is not.
bool KorvalAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto mainOutput = layout.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layout.outputBuses.getReference (0);
    if (! isMonoOrStereo (mainOutput))
        return false;

    const auto mainInput = layout.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layout.inputBuses.getReference (0);
    if (! isMonoOrStereo (mainInput))
        return false;

    for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
    {
        const auto& set = layout.outputBuses.getReference (bus);
        if (! set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

//==============================================================================
void KorvalAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::processorPrepared, -1, 0, sampleRate,
                                             maximumExpectedSamplesPerBlock, (double) ++prepareCount);
    // The worker is stopped before the engine reallocates and started again only once it is
    // prepared.
    worker.stop();
    const bool fullReset = session.beginPrepare (sampleRate);
    // An allocation failure is traced, but preparation goes on.
    if (! engine.prepare (sampleRate, maximumExpectedSamplesPerBlock, fullReset, model.presentMask.load()))
        zarn::DiagnosticTrace::instance().noteAllocationFailure (-1);
    if (fullReset)
        model.pendingRemoval.store (0);
    // Set after engine.prepare, since the block duration follows from the new rate and block size.
    transport.setBlockDurationMs (engine.blockDurationMs());
    worker.start();
    // The mirror syncs and the session ends its prepare last, once engine and worker run again.
    mirror.syncAll();
    session.endPrepare();
}

void KorvalAudioProcessor::releaseResources()
{
    worker.stop();
}

void KorvalAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    // MIDI is queued for the map before the engine renders the block.
    midiMap.queueIncoming (midi);
    engine.process (blockBuffers (buffer), readPlayHeadInfo (getPlayHead()),
                    { ! isNonRealtime(), globalControls.freeRunWhenStopped.load(), zarn::platform::nowMs(), buffer.getNumChannels() });
}

BlockBuffers KorvalAudioProcessor::blockBuffers (juce::AudioBuffer<float>& buffer) const noexcept
{
    BlockBuffers buffers;
    buffers.numSamples = buffer.getNumSamples();

    // The bus's channel in the host buffer, or null when the bus lacks it (or the host gave fewer
    // channels than the layout has).
    auto channel = [this, &buffer] (bool isInput, int bus, int index) -> float*
    {
        const auto* busObject = getBus (isInput, bus);
        if (busObject == nullptr || index >= busObject->getNumberOfChannels())
            return nullptr;
        const int bufferChannel = getChannelIndexInProcessBlockBuffer (isInput, bus, index);
        return bufferChannel < buffer.getNumChannels() ? buffer.getWritePointer (bufferChannel) : nullptr;
    };

    buffers.inputLeft = channel (true, 0, 0);
    buffers.inputRight = channel (true, 0, 1);

    // Only as many buses as both the host and BlockBuffers have; the rest stay as BlockBuffers was
    // constructed.
    for (int bus = 0; bus < juce::jmin (getBusCount (false), numOutputBuses); ++bus)
    {
        auto& outputs = buffers.outputs[(std::size_t) bus];
        outputs.left = channel (false, bus, 0);
        // The right channel is asked for only when there is a left one: a mono bus gets a left
        // channel and a null right.
        outputs.right = outputs.left != nullptr ? channel (false, bus, 1) : nullptr;
    }
    return buffers;
}

KorvalAudioProcessor::BufferChange KorvalAudioProcessor::setRecordingBufferSeconds (int seconds, bool force)
{
    // Out-of-range lengths are clamped: 100 becomes the shortest length.
    const auto s = juce::jlimit (TapeEngine::shortestRecordingBufferSeconds, TapeEngine::longestRecordingBufferSeconds, seconds);
    // With a change pending, even the current length goes through, so it replaces the pending one.
    if (s == engine.getRecordingBufferSeconds() && pendingBuffer.history == nullptr)
        return BufferChange::unchanged;

    const auto rate = engine.getSampleRate();
    // Before the first prepare the rate is 0: only the length is stored, and the next prepare
    // allocates it.
    if (rate <= 0.0)
    {
        engine.setRecordingBufferLength (s);
        return BufferChange::applied;
    }

    if (! force && ! engine.canReplaceRecordingBuffer())
        return BufferChange::refused;

    auto fresh = std::make_unique<InputHistory>();
    // Allocated one second longer than the requested length, on the message thread, so the audio
    // thread never allocates.
    if (! fresh->allocate (s + 1.0, rate))
    {
        zarn::DiagnosticTrace::instance().noteAllocationFailure (-1);
        return BufferChange::outOfMemory;
    }

    // An earlier pending buffer is replaced here and its arrays are freed on this thread.
    pendingBuffer = { std::move (fresh), s, force, zarn::platform::nowMs() };

    // A stopped host hears nothing: the swap can go ahead at once. Otherwise the output fades
    // out first, and the timer finishes the swap once it is silent.
    if (! transport.state.hostPlaying.load() && ! globalControls.freeRunWhenStopped.load())
        return swapRecordingBuffer();

    engine.getOutputStage().startMuteFadeOut();
    return BufferChange::pending;
}

void KorvalAudioProcessor::finishRecordingBufferChange()
{
    if (pendingBuffer.history == nullptr)
        return;

    // A host that stopped calling back never reports silence: after three blocks (at least
    // 100 ms) the swap goes ahead all the same.
    constexpr double shortestWaitMs = 100.0;
    constexpr double blocksWaited = 3.0;
    const auto waitedMs = zarn::platform::nowMs() - pendingBuffer.fadeStartMs;
    // At 48 kHz with 512-sample blocks three blocks take about 32 ms, so 100 ms is waited; with
    // 4096-sample blocks about 256 ms.
    if (engine.getOutputStage().isSilent() || waitedMs >= juce::jmax (shortestWaitMs, blocksWaited * engine.blockDurationMs()))
        swapRecordingBuffer();
}

KorvalAudioProcessor::BufferChange KorvalAudioProcessor::swapRecordingBuffer()
{
    // pendingBuffer is emptied first, so pendingRecordingBufferSeconds reads 0 and a later tick
    // cannot swap it again.
    auto pending = std::move (pendingBuffer);
    pendingBuffer = {};

    // Suspending holds processBlock off, and stopping the worker keeps it from touching the tapes
    // during the swap.
    suspendProcessing (true);
    worker.stop();

    // Nothing runs now: a take that began while the output faded keeps the old buffer.
    const bool replace = pending.force || engine.canReplaceRecordingBuffer();
    if (replace)
        engine.replaceRecordingBuffer (*pending.history, pending.seconds);

    worker.start();
    // Covers both paths: after a fade-out it fades back in, and after an immediate swap, where
    // nothing faded, it leaves the output as it is.
    if (engine.getOutputStage().getMuteFadeState() != OutputStage::MuteFade::pass)
        engine.getOutputStage().startMuteFadeIn();
    suspendProcessing (false);

    // The old arrays (or the unused new ones) go here, outside the callback's lock.
    pending.history.reset();
    return replace ? BufferChange::applied : BufferChange::refused;
}

void KorvalAudioProcessor::handleTrigger (const juce::String& parameterName)
{
    // Maps each accepted name to the slot whose pulse the mirror must not act on again.
    const std::pair<const char*, TriggerSlot*> slots[] {
        { "syncHostTempo", &globalControls.syncHostTempo },
        { "init", &globalControls.init },
        { "tempoDouble", &globalControls.tempoDouble },
        { "tempoHalve", &globalControls.tempoHalve },
        { "startAllLoops", &globalControls.startAllLoops },
    };

    // A name not listed, or one with no registered parameter, does nothing.
    for (const auto& [name, slot] : slots)
        if (parameterName == name)
            if (auto* parameter = parameters.getParameter (KorvalParameters::globalParameterId (name)))
                pulseMomentaryParameter (*slot, *parameter, engine.blockDurationMs());
}

//==============================================================================
void KorvalAudioProcessor::askForTickIfDue() noexcept
{
    // Runs on the worker thread: passes every 5 ms ask for at most one tick per 33 ms, so passes
    // at 0, 5 … 30 ms ask once, and the next asks at 35 ms.
    const auto now = zarn::platform::nowMs();
    if (now - lastTickAskedMs < timerPeriodMs)
        return;
    lastTickAskedMs = now;
    triggerAsyncUpdate();
}

void KorvalAudioProcessor::timerCallback()
{
    // The framework's timer thread wakes several times for each callback it brings: while the
    // worker's pass asks for the ticks, the timer only looks now and then whether it still does.
    const bool workerTicks = worker.isThreadRunning();
    // Once the worker stops, the timer falls back to 33 ms at its next callback, so ticks may
    // pause for up to 250 ms.
    if (const auto interval = workerTicks ? workerTickCheckMs : timerPeriodMs; getTimerInterval() != interval)
        startTimer (interval);
    if (! workerTicks)
        timerTick();
}

void KorvalAudioProcessor::timerTick()
{
    // A restore on a host thread writes what this tick reads: it waits for the tick, or the tick for it.
    const juce::ScopedLock restoreGuard (session.getRestoreLock());
    ++ticks;
    userSettings.writeBack();
    session.timerTick();
    KorvalParameters::publishTapeNames (*this, globalControls.tapeNames, model.tapeDisplayNames());
    engineReports.takeReports ([this] (const CommandAck& ack)
                               { oscServer.acknowledge (ack); });
    finishRecordingBufferChange();

    // No store holds re-timings until the worker builds layers.
    constexpr std::uint32_t tapesWithPendingRemaps = 0;
    // Bit n of tapesToClear stands for tape n: 0b100 clears tape 2.
    const auto decisions = transport.update (tapesWithPendingRemaps);
    for (int tape = 0; tape < numTapes; ++tape)
        if ((decisions.tapesToClear & (1u << tape)) != 0)
        {
            model.dropClipboardMark (tape);
            tapeRequests.resetTape (tape);
        }

    // The "tempo" parameter shows dashes while no tempo is known: tell the host when that flips.
    if (const bool known = globalControls.tempoKnown.load(); known != tempoKnownShown)
    {
        tempoKnownShown = known;
        updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
    }
}

void KorvalAudioProcessor::onGroupsChanged()
{
    GroupSettings::applyGroupSettingsToTapes (model, tapes);
    republishAddressing();
}

void KorvalAudioProcessor::republishAddressing()
{
    // A session restored on the host's thread renews it when the server takes the restored
    // aliases on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        oscServer.rebuildTargets();
}

void KorvalAudioProcessor::onGroupRemoved (int removedGroup)
{
    // Both the OSC feedback and the MIDI map shift their group places after the removed one.
    oscServer.removeGroupFromFeedback (removedGroup);
    midiMap.removeGroup (removedGroup);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host takes ownership of the raw pointer.
    return std::make_unique<KorvalAudioProcessor>().release();
}
