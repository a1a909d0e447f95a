/*
 * Runs a looper plugin's host-facing side: it declares the buses and parameters, turns incoming
 * MIDI into midiMap events, advances the block clock and records every input sample into a rolling
 * history, and always leaves the output buses silent. A message-thread timer drops stale state
 * chunks, writes changed user settings back, rebuilds the cached settings tree on every sixth
 * tick, publishes tape names and updates the transport. Saving builds one settings tree
 * (parameters plus routing, loops, groups, grid, OSC and MIDI children) and wraps it in a project
 * element. Hashing that tree without the user-owned and momentary parameters gives a fingerprint;
 * comparing it with a baseline taken half a second after construction, prepare or load decides
 * whether there are unsaved changes.
 */
#include "engine/KorvalAudioProcessor.h"

#include "engine/PlayHeadReader.h"
#include "platform/Platform.h"
#include "state/DiagnosticTrace.h"
#include "state/GlobalSettings.h"
#include "stretch/MemoryBudget.h"
#include "ui/KorvalAudioProcessorEditor.h"

const juce::Identifier zarnTickStep { "zarnTickStep" };

namespace
{
// Counts live processors in the whole process: the first one to be constructed begins the platform
// timer resolution, and the last one to be destroyed ends it.
std::atomic<int> instanceCount { 0 };

// refreshStateCache runs when timerTicks reaches a multiple of 6 (ticks 6, 12, 18 and so on), so a
// tree read off the message thread may lag by up to six ticks.
constexpr int stateCacheTickInterval = 6;    // the state cache is rebuilt every sixth tick
// A cached state chunk older than this is not reused by getStateInformation, and the timer frees
// it.
constexpr double stateChunkLifetimeMs = 1000.0;
// Gives the parameters, the mirror and the host time to settle before the first fingerprint
// becomes the baseline, so that those settling changes do not count as unsaved.
constexpr double baselineDelayMs = 500.0;    // the first fingerprint after this is the baseline

// Root type of the parameter state; setStateInformation also looks up the child element by this
// name.
const juce::Identifier stateType { "krv_state" };
// Outer XML tag of a saved chunk; setStateInformation ignores any chunk with a different tag.
const juce::Identifier projectType { "ZarnProject" };
const juce::Identifier routingType { "Routing" };
const juce::Identifier loopsType { "Loops" };
const juce::Identifier groupsType { "Groups" };
const juce::Identifier groupType { "Group" };
const juce::Identifier gridType { "Grid" };
const juce::Identifier oscType { "Osc" };
const juce::Identifier midiType { "Midi" };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

/** The momentary parameters and "playing" are always saved as off and never restored. */
constexpr const char* momentaryGlobals[] = { "init", "syncHostTempo", "tempoDouble", "tempoHalve", "startAllLoops", "playing" };
// Checked for every tape, so each of these names yields numTapes parameter ids.
constexpr const char* momentaryTapeActions[] = { "arm", "stop", "capture", "clear" };

/** The four host parameters whose values belong to the user rather than to a project. */
constexpr const char* userGlobals[] = { "abletonLink", "freeRunWhenStopped", "startAllQuantize", "loopThresholdDb" };

// Compares id by a linear scan against the six global names and then the four per-tape names for
// each tape; returns false for anything else, including ids that match no parameter.
bool isMomentaryParameterId (const juce::String& id)
{
    for (auto* name : momentaryGlobals)
        if (id == KorvalParameters::globalParameterId (name))
            return true;
    for (int tape = 0; tape < numTapes; ++tape)
        for (auto* name : momentaryTapeActions)
            if (id == KorvalParameters::tapeParameterId (tape, name))
                return true;
    return false;
}

// A disabled set is neither, so a layout without a main input or main output bus is refused.
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

// True only for the four user-owned ids in userGlobals, not for every global parameter. These ids
// are left out of fingerprints and are never loaded from a project.
bool isGlobalParameterId (const juce::String& id)
{
    for (auto* name : userGlobals)
        if (id == KorvalParameters::globalParameterId (name))
            return true;
    return false;
}

// Only top-level PARAM children are visited, and their value is set to 0. Every other child and
// property is left untouched.
void resetMomentaryParams (juce::ValueTree& settingsTree)
{
    for (auto child : settingsTree)
        if (child.hasType (paramType) && isMomentaryParameterId (child[idProperty].toString()))
            child.setProperty (valueProperty, 0.0f, nullptr);
}

// Bus 0 is labelled "M"; every other bus is labelled with its number, so bus 3 gives "3".
juce::String busLabel (int bus)
{
    return bus == 0 ? juce::String ("M") : juce::String (bus);
}

//==============================================================================
KorvalAudioProcessor::BusesProperties KorvalAudioProcessor::makeBuses()
{
    // One stereo main input and one stereo main output, followed by numOutputBuses - 1 stereo
    // auxiliary outputs. All of them are enabled by default.
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    for (int aux = 1; aux < numOutputBuses; ++aux)
        buses = buses.withOutput ("Auxiliary " + juce::String (aux), juce::AudioChannelSet::stereo(), true);
    return buses;
}

// parameters receives references to globalControls fields and mirror receives pointers to members,
// so those members must be constructed before these two.
KorvalAudioProcessor::KorvalAudioProcessor()
    : juce::AudioProcessor (makeBuses()),
      parameters (*this, nullptr, stateType,
                  KorvalParameters::createParameterLayout (globalControls.tempoKnown, globalControls.tapeNames)),
      mirror (parameters, tapes, &freeRunWhenStopped, &loopThresholdGain, &globalPhaseOffset,
              &seamCrossfadeSeconds, &globalControls, &tapeActions)
{
    // fetch_add returns the count before the increment, so only the instance that takes it from 0
    // to 1 changes the platform timer settings.
    if (instanceCount.fetch_add (1) == 0)
    {
        zarn::platform::disableTimerPowerThrottling();
        zarn::platform::beginTimerResolution();
    }

    // The transport hooks are bound before the timer starts, because the timer calls
    // transport.update.
    installTransportHooks();
    startTimer (timerPeriodMs);
    // Run before the template tree is built, so that the template already holds the grid that
    // includes tape 0.
    placeTapeZeroOnGrid();

    groups.onChanged = [this] { onGroupsChanged(); };
    groups.onRemoved = [this] (int index) { onGroupRemoved (index); };

    // A new empty project starts from the layout's defaults, not from the user's settings.
    templateSettingsTree = buildSettingsTree();

    // Runs after the template is built, so the user's stored values never end up in the template.
    applyUserSettingsAtStart();

    // Arms the baseline and clears both unsaved flags. Filling the cache straight away means an
    // off-thread getStateInformation finds a tree before the first timer refresh.
    baselinePending = true;
    baselineDueMs = zarn::platform::nowMs() + baselineDelayMs;
    forcedUnsaved = false;
    unsavedChanges = false;
    refreshStateCache();
}

KorvalAudioProcessor::~KorvalAudioProcessor()
{
    // fetch_sub returns the previous count, so 1 means this is the last live instance.
    if (instanceCount.fetch_sub (1) == 1)
        zarn::platform::endTimerResolution();

    // From here on, weak references to this processor read as null.
    masterReference.clear();
}

void KorvalAudioProcessor::installTransportHooks()
{
    transport.bindParameters (parameters);
    auto& hooks = transport.hooks;
    // Tells the host that parameter names or other parameter info have changed.
    hooks.parameterInfoChanged = [this] { updateHostDisplay (ChangeDetails().withParameterInfoChanged (true)); };
    // Clearing a tape goes through the tape requests, which the tape engine serves.
    hooks.resetTape = [] (int) {};
    // Returns true only when this tape holds the clipboard mark. In that case it drops the mark
    // and its move flag and advances the grid's change count.
    hooks.dropClipboardMark = [this] (int tape)
    {
        if (clipboardTape != tape)
            return false;
        clipboardTape = -1;
        clipboardMove = false;
        ++grid.changeCount;
        return true;
    };
    // No store holds re-timings until the worker builds layers.
    hooks.tapeHasPendingRemaps = [] (int) { return false; };
    // Gives the transport the prepared block length in milliseconds.
    hooks.blockDurationMs = [this] { return blockDurationMs(); };

    // Gives retiming read access to each tape's remapsHandled counter, in tape order.
    std::array<const std::atomic<std::int32_t>*, numTapes> handled {};
    for (int tape = 0; tape < numTapes; ++tape)
        handled[(std::size_t) tape] = &tapes[(std::size_t) tape].remapsHandled;
    retiming.setWorkerRemapCounts (handled);
}

double KorvalAudioProcessor::blockDurationMs() const noexcept
{
    // For example, 512 samples at 48000 Hz give 1000 * 512 / 48000 ≈ 10.67 ms. Before any prepare
    // the sample rate is 0, so this returns 0.
    return preparedSampleRate > 0.0 ? 1000.0 * preparedBlockSize / preparedSampleRate : 0.0;
}

int KorvalAudioProcessor::liveInstanceCount() noexcept
{
    return instanceCount.load();
}

//==============================================================================
void KorvalAudioProcessor::placeTapeZeroOnGrid()
{
    // If tape 0 already sits in a cell, the grid is left alone. Otherwise tape 0 goes into the
    // first empty (negative) cell in row-major order. If there is none, a row is added, provided
    // the grid is below maxRows, and tape 0 goes in its first column. A full grid at maxRows
    // leaves tape 0 off the grid.
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (grid.cell (row, column) == 0)
                return;

    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (grid.cell (row, column) < 0)
            {
                grid.cell (row, column) = 0;
                ++grid.changeCount;
                return;
            }

    if (grid.rows < TapeGrid::maxRows)
    {
        ++grid.rows;
        ++grid.changeCount;
        grid.cell (grid.rows - 1, 0) = 0;
        ++grid.changeCount;
    }
}

bool KorvalAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // A missing bus is treated as disabled, and isMonoOrStereo refuses a disabled bus.
    const auto mainOutput = layout.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layout.outputBuses.getReference (0);
    if (! isMonoOrStereo (mainOutput))
        return false;

    const auto mainInput = layout.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layout.inputBuses.getReference (0);
    if (! isMonoOrStereo (mainInput))
        return false;

    // Auxiliary outputs must be either disabled or stereo; a mono auxiliary output is refused.
    for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
    {
        const auto& set = layout.outputBuses.getReference (bus);
        if (! set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

juce::AudioProcessorEditor* KorvalAudioProcessor::createEditor()
{
    // The host takes ownership of the raw pointer.
    return std::make_unique<KorvalAudioProcessorEditor> (*this).release();
}

//==============================================================================
void KorvalAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The worker is stopped before the buffers it may touch are resized and reset, and it is
    // started again only after that.
    worker.stop();

    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumExpectedSamplesPerBlock;
    // Two channels of at least one sample each. Old contents are not kept and the extra space is
    // cleared.
    scratch.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock), false, true, false);

    blockClock.reset (sampleRate);
    clockStep.reset();
    // One second more than the recording buffer holds, so a capture of its whole length
    // still finds the block being written.
    if (! inputHistory.allocate (audio.recordingBufferSeconds + 1.0, sampleRate))
        zarn::DiagnosticTrace::instance().noteAllocationFailure (-1);
    // Clears the beat map, since its sample positions referred to the history before this prepare.
    inputHistory.beatMap.reset();
    // Rebuilds the audio state from scratch but keeps the recording buffer length.
    audio = AudioState { audio.recordingBufferSeconds };

    worker.start();
    // Pushes every parameter value into the mirror for the new stream.
    mirror.syncAll();

    // A prepare can be followed by host state changes, so the baseline is taken again 500 ms
    // later.
    baselinePending = true;
    baselineDueMs = zarn::platform::nowMs() + baselineDelayMs;
}

void KorvalAudioProcessor::releaseResources()
{
    worker.stop();
}

void KorvalAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // Note-ons and note-offs are pushed with a leading 1 and controllers with a leading 0. A
    // note-off carries velocity 0. Every other kind of MIDI message is dropped.
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (message.isNoteOnOrOff())
            midiMap.push ({ 1, (std::uint8_t) message.getChannel(), (std::uint8_t) message.getNoteNumber(),
                            (std::uint8_t) (message.isNoteOn() ? message.getVelocity() : 0) });
        else if (message.isController())
            midiMap.push ({ 0, (std::uint8_t) message.getChannel(), (std::uint8_t) message.getControllerNumber(),
                            (std::uint8_t) message.getControllerValue() });
    }

    const int numSamples = buffer.getNumSamples();
    // The second field is true for realtime rendering. The free-run flag is read once per block.
    const ClockStep::BlockContext context { numSamples, ! isNonRealtime(), freeRunWhenStopped.load(), false,
                                            zarn::platform::nowMs() };
    // beginBlock decides from the play head and the context whether the engine runs in this block.
    // The clock diagnostics that follow describe the same block.
    const bool engineRunning = clockStep.beginBlock (readPlayHeadInfo (getPlayHead()), context);
    clockStep.clockDiagnostics (context, zarn::DiagnosticTrace::instance().isEnabled());
    hostPlaying.store (blockClock.hostPlaying);

    if (engineRunning)
    {
        // std::exchange hands over the resume flag and clears it, so only the first running block
        // after a stopped stretch passes true. The input is written at sampleCounter before the
        // counter moves on by numSamples.
        clockStep.resumeAndBeatMap (std::exchange (audio.resumePending, false), audio.lastBlockEndBeat, audio.sampleCounter);
        // Must happen before the output buses are cleared: in a JUCE buffer the input channels are
        // the same memory as the output channels.
        writeInputHistory (buffer, numSamples);
        audio.sampleCounter += numSamples;
        audio.lastBlockEndBeat = blockClock.nextBlockBeat;
    }
    else
    {
        // Marks the next running block as a resume.
        audio.resumePending = true;
    }

    // Tapes play to the output buses; the input is never passed through.
    for (int bus = 0; bus < getBusCount (false); ++bus)
        getBusBuffer (buffer, false, bus).clear();
}

void KorvalAudioProcessor::writeInputHistory (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Does nothing when the history holds no samples or the processor has no input bus.
    if (inputHistory.length() <= 0 || getBusCount (true) == 0)
        return;

    const auto input = getBusBuffer (buffer, true, 0);
    const int channels = input.getNumChannels();
    if (channels == 0)
        return;

    const float* left = input.getReadPointer (0);
    // A mono input reads channel 0 for both sides, so the two history channels get the same
    // samples.
    const float* right = input.getReadPointer (channels > 1 ? 1 : 0);
    for (int i = 0; i < numSamples; ++i)
    {
        // indexOf maps the absolute sample number onto a slot in the history ring, so old input is
        // overwritten as the counter grows.
        const auto index = inputHistory.indexOf (audio.sampleCounter + i);
        inputHistory.left()[index] = left[i];
        inputHistory.right()[index] = right[i];
    }
}

//==============================================================================
void KorvalAudioProcessor::timerCallback()
{
    {
        // The lock is shared with getStateInformation. A chunk that has outlived its lifetime is
        // freed here even if no save follows.
        const juce::ScopedLock lock (stateChunkLock);
        if (lastStateChunk.getSize() > 0 && zarn::platform::nowMs() - lastChunkTimeMs >= stateChunkLifetimeMs)
            lastStateChunk.reset();
    }

    // Runs on every tick, so changes to user settings are written back within one timer period.
    writeBackUserSettings();

    // The counter is incremented before the test, so the first refresh happens on tick 6.
    if (++timerTicks % stateCacheTickInterval == 0)
        refreshStateCache();

    refreshTapeNames();
    transport.update();
}

juce::String KorvalAudioProcessor::tapeDisplayName (int tapeIndex) const
{
    // tapeIndex is not range-checked. A tape without a user name shows as its index plus one; tape
    // 2 becomes "Tape 3".
    const auto& name = userTapeNames[(std::size_t) tapeIndex];
    return name.isNotEmpty() ? name : "Tape " + juce::String (tapeIndex + 1);
}

void KorvalAudioProcessor::refreshTapeNames()
{
    std::array<juce::String, numTapes> names;
    for (int tape = 0; tape < numTapes; ++tape)
        names[(std::size_t) tape] = tapeDisplayName (tape);
    // Publishes the names through the parameter layout's tapeNames holder.
    KorvalParameters::publishTapeNames (*this, globalControls.tapeNames, names);
}

void KorvalAudioProcessor::onGroupsChanged()
{
}

void KorvalAudioProcessor::onGroupRemoved (int)
{
}

//==============================================================================
juce::ValueTree KorvalAudioProcessor::buildSettingsTree() const
{
    // The identifiers are built once and shared by every later call.
    static const juce::Identifier settingsVersion { "settingsVersion" }, added { "added" }, rows { "rows" },
        cols { "cols" }, name { "name" }, colour { "colour" }, tapesProperty { "tapes" }, bus { "bus" },
        closeNow { "closeNow" }, endInOverdub { "endInOverdub" }, mergeRepeat { "mergeRepeat" },
        thresholdOverride { "thresholdOverride" }, thresholdDb { "thresholdDb" }, feedback { "feedback" };

    // copyState is not const, hence the const_cast. createCopy makes a deep copy, so the appended
    // children never reach the live parameter state.
    auto tree = const_cast<juce::AudioProcessorValueTreeState&> (parameters).copyState().createCopy();
    tree.setProperty (settingsVersion, 1, nullptr);

    // For example, ("bus", 2) gives the property name "bus2".
    auto perTape = [] (const char* property, int tape) { return juce::Identifier (juce::String (property) + juce::String (tape)); };

    juce::ValueTree routing (routingType);
    for (int tape = 0; tape < numTapes; ++tape)
        routing.setProperty (perTape ("bus", tape), tapeSettings[(std::size_t) tape].bus, nullptr);
    tree.appendChild (routing, nullptr);

    juce::ValueTree loops (loopsType);
    loops.setProperty (added, (juce::int64) presentMask.load(), nullptr);
    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto& settings = tapeSettings[(std::size_t) tape];
        // Only values that differ from their defaults are written: a name only when it is not
        // empty, and mergeOnce only when mergeRepeat is off.
        if (userTapeNames[(std::size_t) tape].isNotEmpty())
            loops.setProperty (perTape ("name", tape), userTapeNames[(std::size_t) tape], nullptr);
        if (settings.closeNow)
            loops.setProperty (perTape ("closeNow", tape), true, nullptr);
        if (settings.endInOverdub)
            loops.setProperty (perTape ("endInOverdub", tape), true, nullptr);
        if (! settings.mergeRepeat)
            loops.setProperty (perTape ("mergeOnce", tape), true, nullptr);
        if (settings.actionOverride)
            loops.setProperty (perTape ("actionOverride", tape), true, nullptr);
        if (settings.thresholdOverride)
        {
            loops.setProperty (perTape ("thresholdOverride", tape), true, nullptr);
            // The threshold is stored only together with its override flag.
            loops.setProperty (perTape ("thresholdDb", tape), (double) settings.thresholdDb, nullptr);
        }
        if (settings.colour != 0)
            loops.setProperty (perTape ("colour", tape), settings.colour, nullptr);
    }
    tree.appendChild (loops, nullptr);

    juce::ValueTree groupList (groupsType);
    for (const auto& group : groups.groups)
    {
        juce::ValueTree node (groupType);
        node.setProperty (name, group.name, nullptr);
        node.setProperty (colour, group.colour, nullptr);
        node.setProperty (tapesProperty, (juce::int64) group.tapes, nullptr);
        node.setProperty (bus, group.bus, nullptr);
        node.setProperty (closeNow, group.closeNow, nullptr);
        node.setProperty (endInOverdub, group.endInOverdub, nullptr);
        node.setProperty (mergeRepeat, group.mergeRepeat, nullptr);
        node.setProperty (thresholdOverride, group.thresholdOverride, nullptr);
        node.setProperty (thresholdDb, (double) group.thresholdDb, nullptr);
        groupList.appendChild (node, nullptr);
    }
    tree.appendChild (groupList, nullptr);

    juce::ValueTree gridNode (gridType);
    gridNode.setProperty (rows, grid.rows, nullptr);
    gridNode.setProperty (cols, grid.columns, nullptr);
    // Each tape on the grid is stored as "e<tape>" = row * maxColumns + column, and empty
    // (negative) cells are skipped. If a tape sits in two cells, the later cell in row-major order
    // overwrites the earlier one.
    for (int row = 0; row < grid.rows; ++row)
        for (int column = 0; column < grid.columns; ++column)
            if (const int tape = grid.cell (row, column); tape >= 0)
                gridNode.setProperty ("e" + juce::String (tape), row * TapeGrid::maxColumns + column, nullptr);
    tree.appendChild (gridNode, nullptr);

    juce::ValueTree osc (oscType);
    juce::StringArray feedbackLines;
    const auto& oscConfig = oscServer.getConfig();
    // Each line reads address|all|tapeMask|groupMask, with all written as 1 or 0. Addresses with
    // nothing selected are left out. The lines are joined by newlines.
    for (const auto& [address, setting] : oscConfig.feedback)
        if (setting.all || setting.tapeMask != 0 || setting.groupMask != 0)
            feedbackLines.add (juce::String (address) + "|" + (setting.all ? "1" : "0") + "|"
                               + juce::String (setting.tapeMask) + "|" + juce::String (setting.groupMask));
    osc.setProperty (feedback, feedbackLines.joinIntoString ("\n"), nullptr);
    // Only tapes that have a non-empty alias get a property.
    for (int tape = 0; tape < numTapes; ++tape)
        if (oscConfig.aliases[(std::size_t) tape].isNotEmpty())
            osc.setProperty (perTape ("alias", tape), oscConfig.aliases[(std::size_t) tape], nullptr);
    tree.appendChild (osc, nullptr);

    // An empty MIDI child is always appended.
    tree.appendChild (juce::ValueTree (midiType), nullptr);
    return tree;
}

std::uint64_t KorvalAudioProcessor::fingerprint() const
{
    return fingerprintOf (buildSettingsTree());
}

// Copies of a juce::ValueTree share their data, so the children removed here would also vanish
// from the caller's tree. Callers therefore pass a freshly built tree or a deep copy.
std::uint64_t KorvalAudioProcessor::fingerprintOf (juce::ValueTree settingsTree)
{
    // The user's own preferences and the momentary parameters are not part of a project.
    for (int i = settingsTree.getNumChildren(); --i >= 0;)
    {
        const auto child = settingsTree.getChild (i);
        if (child.hasType (paramType) && isGlobalParameterId (child[idProperty].toString()))
            settingsTree.removeChild (i, nullptr);
    }
    resetMomentaryParams (settingsTree);
    // The whole tree, serialised as single-line XML, is hashed, so any change to a property or to
    // the order of children changes the fingerprint.
    return (std::uint64_t) settingsTree.toXmlString (juce::XmlElement::TextFormat().singleLine()).hashCode64();
}

void KorvalAudioProcessor::refreshStateCache()
{
    auto tree = buildSettingsTree();
    // The deep copy keeps the cached tree whole while fingerprintOf strips it.
    const auto print = fingerprintOf (tree.createCopy());
    {
        const juce::ScopedLock lock (stateCacheLock);
        cachedSettingsTree = tree;
        cachedFingerprint = print;
    }

    // The first fingerprint taken after the due time becomes the baseline. Until then nothing
    // counts as unsaved unless forcedUnsaved is set.
    if (baselinePending && zarn::platform::nowMs() >= baselineDueMs)
    {
        baselineFingerprint = print;
        baselinePending = false;
    }
    unsavedChanges = forcedUnsaved || (! baselinePending && print != baselineFingerprint);
}

juce::MemoryBlock KorvalAudioProcessor::makeStateChunk (const juce::ValueTree& settingsTree) const
{
    // Zeroes the momentary parameters on a deep copy, so the cached tree keeps its values.
    auto tree = settingsTree.createCopy();
    resetMomentaryParams (tree);
    juce::XmlElement project (projectType.toString());
    if (auto xml = tree.createXml())
        project.addChildElement (xml.release());

    juce::MemoryBlock chunk;
    // Uses JUCE's binary XML wrapper, which setStateInformation reverses with getXmlFromBinary.
    juce::AudioProcessor::copyXmlToBinary (project, chunk);
    return chunk;
}

void KorvalAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Hosts may ask from any thread; trees are only built on the message thread, elsewhere
    // the copy the timer keeps is used.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    // Only the message thread rebuilds the tree. Other threads get the cached copy, which can be
    // up to six timer ticks old.
    if (onMessageThread)
        refreshStateCache();

    juce::ValueTree tree;
    std::uint64_t print = 0;
    {
        const juce::ScopedLock lock (stateCacheLock);
        tree = cachedSettingsTree.createCopy();
        print = cachedFingerprint;
    }

    // Held across the build, so concurrent saves neither rebuild the chunk twice nor read one that
    // is half written.
    const juce::ScopedLock lock (stateChunkLock);
    const double now = zarn::platform::nowMs();
    // A chunk is reused only when the fingerprint matches and it is younger than 1000 ms. A change
    // to a user-owned or momentary parameter leaves the fingerprint unchanged.
    const bool reuse = lastStateChunk.getSize() > 0 && print == lastChunkFingerprint
                       && now - lastChunkTimeMs < stateChunkLifetimeMs;
    const double started = now;
    if (! reuse)
    {
        lastStateChunk = makeStateChunk (tree);
        lastChunkFingerprint = print;
        lastChunkTimeMs = now;
    }
    destData = lastStateChunk;

    constexpr int stateChunkEvent = 28;
    // The trace records the chunk size, the build time (0 when reused), a reuse flag and an
    // off-thread flag.
    zarn::DiagnosticTrace::instance().write (stateChunkEvent, -1, 0, (double) destData.getSize(),
                                             reuse ? 0.0 : zarn::platform::nowMs() - started, reuse ? 1.0 : 0.0,
                                             0.0, onMessageThread ? 0.0 : 1.0);
}

void KorvalAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (projectType.toString()))
        return; // not ours: the state is left as it is

    const auto* settingsXml = xml->getChildByName (stateType.toString());
    if (settingsXml == nullptr)
        return;

    // applyParameterValues reads only PARAM children, so the routing, loops, groups, grid and OSC
    // children of the saved tree are not read here.
    applyParameterValues (juce::ValueTree::fromXml (*settingsXml));
    mirror.syncAll();

    // The loaded values settle first, and then a new baseline marks the loaded project as saved.
    baselinePending = true;
    baselineDueMs = zarn::platform::nowMs() + baselineDelayMs;
}

void KorvalAudioProcessor::applyParameterValues (const juce::ValueTree& settingsTree)
{
    for (const auto child : settingsTree)
    {
        if (! child.hasType (paramType))
            continue;

        const auto id = child[idProperty].toString();
        // User-owned values stay as they are on this machine, and momentary actions are never
        // triggered by a load.
        if (isGlobalParameterId (id) || isMomentaryParameterId (id))
            continue;

        if (auto* parameter = parameters.getParameter (id))
        {
            // Ids that match no parameter, and values that are not finite, are skipped. The plain
            // value is converted to the 0..1 range before the host is notified.
            const auto plain = (float) (double) child[valueProperty];
            if (std::isfinite (plain))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        }
    }
}

//==============================================================================
void KorvalAudioProcessor::applyUserSettingsAtStart()
{
    // Only the settings present in the store are applied; each absent one keeps its current value.
    const auto stored = zarn::readStoredSettings();
    auto& trace = zarn::DiagnosticTrace::instance();

    // Each entry refers to the optional inside stored, without copying it.
    const std::pair<const char*, const std::optional<double>&> userParameters[] = {
        { "abletonLink", stored.abletonLink },
        { "freeRunWhenStopped", stored.freeRunWhenStopped },
        { "startAllQuantize", stored.startAllQuantize },
        { "loopThresholdDb", stored.loopThresholdDb },
    };
    for (const auto& [name, value] : userParameters)
        if (value.has_value())
            if (auto* parameter = parameters.getParameter (KorvalParameters::globalParameterId (name)))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) *value));

    if (stored.stretchMode.has_value())
    {
        constexpr int stretchModeEvent = 12;
        // The trace records both the stored mode and the mode it replaces.
        const int previous = worker.stretchMode.load();
        trace.write (stretchModeEvent, -1, 0, *stored.stretchMode, previous);
        worker.stretchMode.exchange (*stored.stretchMode);
    }

    if (stored.historyBudgetMB.has_value())
        zarn::MemoryBudget::setBudgetMegabytes (*stored.historyBudgetMB);

    if (stored.collectDiagnostics.has_value())
        trace.setEnabled (*stored.collectDiagnostics);

    if (stored.useBpmDecider.has_value())
        useBpmDecider.exchange (*stored.useBpmDecider);

    if (stored.fileFormat.has_value())
        fileFormat.exchange (*stored.fileFormat);

    // The current configuration is copied, the stored fields are overlaid on it, and it is applied
    // once.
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

    // Taken after the stored values are applied, so starting up does not look like a change that
    // needs writing back.
    persistedBaseline = persistedSettings();

    if (stored.linkLatencySec.has_value())
    {
        // Recording the loaded latency as already written means the same value is not written
        // back.
        lastWrittenLinkLatency = *stored.linkLatencySec;
        blockClock.linkLatency.exchange (*stored.linkLatencySec);
        blockClock.linkLatencyValid.exchange (true);
    }
}

zarn::PersistedSettings KorvalAudioProcessor::persistedSettings() const
{
    // A parameter that is missing reads as 0.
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
    // The integer division drops any fraction of a megabyte.
    settings.historyBudgetMB = (int) (zarn::MemoryBudget::budgetBytes() / zarn::MemoryBudget::bytesPerMegabyte);
    settings.fileFormat = fileFormat.load();
    settings.collectDiagnostics = zarn::DiagnosticTrace::instance().isEnabled();
    settings.useBpmDecider = useBpmDecider.load();

    const auto& oscConfig = oscServer.getConfig();
    settings.oscEnabled = oscConfig.enabled;
    settings.oscNetwork = oscConfig.allowNetwork;
    settings.oscFraming = (int) oscConfig.framing;
    settings.approvedDevices = oscServer.approvedDevices().joinIntoString (",");
    return settings;
}

void KorvalAudioProcessor::writeBackUserSettings()
{
    // The latency is passed only once the clock marks it as valid.
    std::optional<double> publishedLatency;
    if (blockClock.linkLatencyValid.load())
        publishedLatency = blockClock.linkLatency.load();

    // Passes the current settings together with the startup baseline and the last written latency.
    zarn::writeChangedSettings (persistedSettings(), persistedBaseline, publishedLatency, lastWrittenLinkLatency);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plugin entry point; the host owns the returned processor.
    return std::make_unique<KorvalAudioProcessor>().release();
}
