/*
 * Saves and restores the plug-in's whole state for the host. The settings tree holds the
 * parameters plus the model's routing, tapes, groups, grid, OSC and MIDI setup. The session tree
 * holds the title, file and server options, and ProjectFile wraps both into a ZIP chunk.
 * getStateInformation builds the trees on the message thread, uses the copies that timerTick
 * refreshes on other threads, and reuses a recent chunk when its key is unchanged.
 * setStateInformation restores at once before prepare or on the message thread; otherwise it sets
 * the parameters and posts the full load, with beginPrepare and endPrepare finishing a restore
 * that came before preparation. Unsaved changes are found by comparing a fingerprint of the state
 * with a baseline taken once a load has settled, and four locks guard the restore, the cached
 * trees, the cached chunk and the title.
 */
#include "session/SessionState.h"

#include "control/GroupSettings.h"
#include "core/DiagnosticTrace.h"
#include "params/KorvalParameters.h"
#include "params/ParameterWrites.h"
#include "platform/Platform.h"
#include "remote/MidiActions.h"
#include "session/StateArchive.h"
#include "state/ScreenedXml.h"

#include <cmath>
#include <new>

namespace
{
constexpr int stateCacheTickInterval = 6; // the cached trees are rebuilt every sixth 33 ms tick
constexpr double chunkReuseMs = 1000.0;   // a chunk asked for again within this is handed out again
constexpr double settleTimeMs = 500.0;    // after a load, edits this soon do not count against the baseline
constexpr int stopTraceValue = 80;        // the transport stop of a project load, as the trace shows it
constexpr int lowestOscPort = 1024;
constexpr int highestOscPort = 65535;
constexpr int highestBus = 8;
constexpr int highestColour = TapeGroups::numColours - 1;
// Bit n stands for tape n; masks read from a file are cut to these bits, so higher bits are
// dropped.
constexpr std::uint32_t allTapesMask = (1u << numTapes) - 1;

// Seed and multiplier of the 64-bit fingerprint fold; unsigned arithmetic wraps, so the products
// never overflow into undefined behaviour.
constexpr std::uint64_t fingerprintStart = 0x14650fb0739d0383ull;
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;
constexpr std::uint64_t endMark = 0xFF;

const juce::Identifier settingsVersion { "settingsVersion" };
const juce::Identifier routingType { "Routing" };
const juce::Identifier loopsType { "Loops" };
const juce::Identifier added { "added" };
const juce::Identifier gridType { "Grid" };
const juce::Identifier rowsProperty { "rows" };
const juce::Identifier colsProperty { "cols" };
const juce::Identifier groupsType { "Groups" };
const juce::Identifier groupType { "Group" };
const juce::Identifier nameProperty { "name" };
const juce::Identifier colourProperty { "colour" };
const juce::Identifier tapesProperty { "tapes" };
const juce::Identifier busProperty { "bus" };
const juce::Identifier closeNowProperty { "closeNow" };
const juce::Identifier endInOverdubProperty { "endInOverdub" };
const juce::Identifier mergeRepeatProperty { "mergeRepeat" };
const juce::Identifier thresholdOverrideProperty { "thresholdOverride" };
const juce::Identifier thresholdDbProperty { "thresholdDb" };
const juce::Identifier oscType { "Osc" };
const juce::Identifier midiType { "Midi" };
const juce::Identifier feedbackProperty { "feedback" };
const juce::Identifier bindingType { "Binding" };
const juce::Identifier targetProperty { "target" };
const juce::Identifier indexProperty { "index" };
const juce::Identifier typeProperty { "type" };
const juce::Identifier channelProperty { "channel" };
const juce::Identifier numberProperty { "number" };
const juce::Identifier lowProperty { "low" };
const juce::Identifier highProperty { "high" };

/** A project holds at most this many MIDI bindings: a damaged or hostile file cannot make the
    map's tick walk an endless list. */
constexpr int maxRestoredBindings = 1024;
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

const juce::Identifier sessionType { "Session" };
const juce::Identifier fileProperty { "file" };
const juce::Identifier titleProperty { "title" };
const juce::Identifier unsavedProperty { "unsaved" };
const juce::Identifier oscPortProperty { "oscPort" };
const juce::Identifier bufferSecondsProperty { "bufferSeconds" };
const juce::Identifier linkStartStopSyncProperty { "linkStartStopSync" };

const juce::String untitled { "Untitled" };

/** The momentary parameters and "playing" are always saved as off and never restored. */
constexpr const char* momentaryGlobals[] = { "init", "syncHostTempo", "tempoDouble", "tempoHalve", "startAllLoops", "playing" };
constexpr const char* momentaryTapeActions[] = { "arm", "stop", "capture", "clear" };

/** The four host parameters whose values belong to the user rather than to a project. */
constexpr const char* userGlobals[] = { "abletonLink", "freeRunWhenStopped", "startAllQuantize", "loopThresholdDb" };

// Builds each candidate ID and compares it, so each call makes up to 6 + 4 × numTapes string
// comparisons.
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

// e.g. ("bus", 3) gives the property name "bus3"; tape numbers are stored zero-based.
juce::Identifier perTape (const char* property, int tape)
{
    return juce::Identifier (juce::String (property) + juce::String (tape));
}

/** FNV-1a over the code points of a text, then an end mark, so "ab" + "c" and "a" + "bc" differ. */
void fold (std::uint64_t& h, const juce::String& text) noexcept
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = (h ^ (std::uint64_t) p.getAndAdvance()) * fnvPrime;
    h = (h ^ endMark) * fnvPrime;
}

// Nodes for the tempo parameter and the four user preferences are skipped together with all their
// children, so changing them never marks the project unsaved. Every other node folds its type,
// then each property name and value in the order the tree holds them.
void foldNode (std::uint64_t& h, const juce::ValueTree& node, const juce::String& tempoId)
{
    const auto id = node[idProperty].toString();
    if (id == tempoId || isGlobalParameterId (id))
        return;

    fold (h, node.getType().toString());
    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto name = node.getPropertyName (i);
        fold (h, name.toString());
        fold (h, node[name].toString());
    }
    for (const auto& child : node)
        foldNode (h, child, tempoId);
}

/** The first child of a type, taken out of the tree. */
juce::ValueTree takeChild (juce::ValueTree& tree, const juce::Identifier& type)
{
    // Taking the child out leaves only parameter nodes in the tree that applySettingsTree finally
    // passes to replaceState. When there is no such child an invalid tree comes back, and reading
    // its properties yields each default.
    auto child = tree.getChildWithName (type);
    if (child.isValid())
        tree.removeChild (child, nullptr);
    return child;
}

// The var goes through int first, so fractions are truncated before clamping; e.g. a stored bus of
// 12 becomes 8 and one of -3 becomes 0.
template <typename T>
T limited (const juce::var& value, T lowest, T highest)
{
    return juce::jlimit (lowest, highest, (T) (int) value);
}

/** A stored level in decibels as single precision; one that is not a finite number there (NaN,
    an infinity, 1e39) takes the default, as a missing one does: a threshold has no range that
    could clamp it. */
float storedDecibels (const juce::var& value)
{
    const auto decibels = (double) value;
    return isStorablePlainValue (decibels) ? (float) decibels : TapeGroups::defaultThresholdDb;
}

/** The leading decimal digits of a text, as atoi reads them; 0 when none. */
std::uint32_t leadingNumber (const juce::String& text)
{
    // The 64-bit value is cut to its low 32 bits; e.g. "5x" yields 5 and "4294967297" yields 1.
    return (std::uint32_t) text.getLargeIntValue();
}
} // namespace

// These four IDs are left out of the fingerprint, are skipped by setParametersNow, and keep their
// live values when a settings tree is restored.
bool isGlobalParameterId (const juce::String& id)
{
    for (auto* name : userGlobals)
        if (id == KorvalParameters::globalParameterId (name))
            return true;
    return false;
}

void setParamNodeValue (juce::ValueTree& settingsTree, const juce::String& parameterId)
{
    // Finds the PARAM node by its id, appending one when the tree lacks it, and sets its value to
    // 0. Saving uses this to store momentary parameters released; restoring also uses it to make
    // sure the four preference nodes exist before their values are overwritten.
    auto node = settingsTree.getChildWithProperty (idProperty, parameterId);
    if (! node.isValid())
    {
        node = juce::ValueTree (paramType);
        node.setProperty (idProperty, parameterId, nullptr);
        settingsTree.appendChild (node, nullptr);
    }
    node.setProperty (valueProperty, 0.0, nullptr);
}

void resetMomentaryParams (juce::ValueTree& settingsTree)
{
    for (auto* name : momentaryGlobals)
        setParamNodeValue (settingsTree, KorvalParameters::globalParameterId (name));
    for (int tape = 0; tape < numTapes; ++tape)
        for (auto* name : momentaryTapeActions)
            setParamNodeValue (settingsTree, KorvalParameters::tapeParameterId (tape, name));
}

//==============================================================================
const juce::Identifier SessionState::parameterStateType { "krv_state" };

SessionState::SessionState (Parts partsToUse)
    : parts (std::move (partsToUse))
{
}

SessionState::~SessionState()
{
    // Clearing the master reference makes every WeakReference taken for a posted call return null,
    // so a callback queued before destruction does nothing.
    masterReference.clear();
}

void SessionState::keepTemplate()
{
    templateTree = buildSettingsTree();
}

void SessionState::armBaseline()
{
    // The first refreshStateCache at or after settleDeadline takes the baseline, so edits made
    // within 500 ms become part of it.
    const juce::ScopedLock lock (restoreLock);
    awaitingBaseline = true;
    settleDeadline = zarn::platform::nowMs() + settleTimeMs;
}

bool SessionState::beginPrepare (double sampleRate)
{
    std::shared_ptr<const ProjectFile::Data> project;
    {
        const juce::ScopedLock lock (restoreLock);
        // A project parked by restoreZipChunk before the first prepare is taken exactly once;
        // later prepares find nothing and return false.
        project = std::move (pendingProject);
        pendingProject.reset();
    }
    // Once the rate stored here is positive, later chunk restores take the prepared paths in
    // restoreZipChunk.
    preparedSampleRate.store (sampleRate);

    if (project == nullptr)
        return false;

    if (project->ownTempo > 0.0)
    {
        juce::WeakReference<SessionState> weak (this);
        const auto ownTempo = project->ownTempo;
        // The tempo reaches the transport on the message thread, and the weak reference guards
        // against the session being gone by the time the call runs.
        juce::MessageManager::callAsync ([weak, ownTempo]
                                         {
                                             if (auto* session = weak.get())
                                                 session->parts.transport.pendingTempo = ownTempo; });
    }
    return true;
}

void SessionState::endPrepare()
{
    const juce::ScopedLock lock (restoreLock);
    // Rearms the baseline and publishes the unsaved flag that the restore before prepare read from
    // the session tree.
    awaitingBaseline = true;
    settleDeadline = zarn::platform::nowMs() + settleTimeMs;
    loadedUnsaved = pendingUnsaved;
    unsavedChanges.exchange (pendingUnsaved);
    pendingUnsaved = false;
}

juce::String SessionState::getProjectTitle() const
{
    const juce::SpinLock::ScopedLockType lock (titleLock);
    return projectTitle;
}

void SessionState::setProjectTitle (const juce::String& title)
{
    // A blank or whitespace-only title is ignored, so the previous title stays.
    if (title.trim().isEmpty())
        return;
    const juce::SpinLock::ScopedLockType lock (titleLock);
    projectTitle = title;
}

juce::String SessionState::getProjectFile() const
{
    const juce::SpinLock::ScopedLockType lock (titleLock);
    return projectFile;
}

void SessionState::beginUntitledProject()
{
    {
        const juce::SpinLock::ScopedLockType lock (titleLock);
        projectTitle = untitled;
        projectFile.clear();
    }

    // The restore lock is taken only after the spin lock is released, so this method never holds
    // both at once.
    const juce::ScopedLock lock (restoreLock);
    awaitingBaseline = true;
    settleDeadline = zarn::platform::nowMs() + settleTimeMs;
    loadedUnsaved = false;
    unsavedChanges.exchange (false);
}

//==============================================================================
juce::ValueTree SessionState::buildSettingsTree() const
{
    // Starts from a copy of the parameter state and appends the Routing, Loops, Groups, Grid, Osc
    // and Midi children. An invalid parameter state gives back an invalid tree with nothing
    // appended.
    const auto& model = parts.model;
    auto tree = parts.parameters.copyState();
    if (! tree.isValid())
        return tree;

    tree.setProperty (settingsVersion, 1, nullptr);

    juce::ValueTree routing (routingType);
    for (int tape = 0; tape < numTapes; ++tape)
        routing.setProperty (perTape ("bus", tape), model.tapeSettings[(std::size_t) tape].bus, nullptr);
    tree.appendChild (routing, nullptr);

    juce::ValueTree loops (loopsType);
    loops.setProperty (added, (juce::int64) model.presentMask.load(), nullptr);
    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto& settings = model.tapeSettings[(std::size_t) tape];
        // Per-tape loop properties are written only when they differ from their defaults, and
        // mergeRepeat is stored inverted as mergeOnce. A missing property therefore reads back as
        // the default on restore.
        if (model.userTapeNames[(std::size_t) tape].isNotEmpty())
            loops.setProperty (perTape ("name", tape), model.userTapeNames[(std::size_t) tape], nullptr);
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
            loops.setProperty (perTape ("thresholdDb", tape), (double) settings.thresholdDb, nullptr);
        }
        if (settings.colour != 0)
            loops.setProperty (perTape ("colour", tape), settings.colour, nullptr);
    }
    tree.appendChild (loops, nullptr);

    juce::ValueTree groupList (groupsType);
    for (const auto& group : model.groups.groups)
    {
        juce::ValueTree node (groupType);
        node.setProperty (nameProperty, group.name, nullptr);
        node.setProperty (colourProperty, group.colour, nullptr);
        node.setProperty (tapesProperty, (juce::int64) group.tapes, nullptr);
        node.setProperty (busProperty, group.bus, nullptr);
        node.setProperty (closeNowProperty, group.closeNow, nullptr);
        node.setProperty (endInOverdubProperty, group.endInOverdub, nullptr);
        node.setProperty (mergeRepeatProperty, group.mergeRepeat, nullptr);
        node.setProperty (thresholdOverrideProperty, group.thresholdOverride, nullptr);
        node.setProperty (thresholdDbProperty, (double) group.thresholdDb, nullptr);
        groupList.appendChild (node, nullptr);
    }
    tree.appendChild (groupList, nullptr);

    juce::ValueTree gridNode (gridType);
    gridNode.setProperty (rowsProperty, model.grid.rows, nullptr);
    gridNode.setProperty (colsProperty, model.grid.columns, nullptr);
    // Each placed tape is stored as "e<tape>" holding row * TapeGrid::maxColumns + column, which
    // restore splits back by division and remainder. Empty cells are not written.
    for (int row = 0; row < model.grid.rows; ++row)
        for (int column = 0; column < model.grid.columns; ++column)
            if (const int tape = model.grid.cell (row, column); tape >= 0)
                gridNode.setProperty ("e" + juce::String (tape), row * TapeGrid::maxColumns + column, nullptr);
    tree.appendChild (gridNode, nullptr);

    juce::ValueTree osc (oscType);
    juce::StringArray feedbackLines;
    const auto& oscConfig = parts.oscServer.getConfig();
    // Feedback is saved as one line per address, "address|all|tapeMask|groupMask", e.g.
    // "/level|0|5|0". Entries with nothing enabled are left out.
    for (const auto& [address, setting] : oscConfig.feedback)
        if (setting.all || setting.tapeMask != 0 || setting.groupMask != 0)
            feedbackLines.add (juce::String (address) + "|" + (setting.all ? "1" : "0") + "|"
                               + juce::String (setting.tapeMask) + "|" + juce::String (setting.groupMask));
    osc.setProperty (feedbackProperty, feedbackLines.joinIntoString ("\n"), nullptr);
    for (int tape = 0; tape < numTapes; ++tape)
        if (oscConfig.aliases[(std::size_t) tape].isNotEmpty())
            osc.setProperty (perTape ("alias", tape), oscConfig.aliases[(std::size_t) tape], nullptr);
    tree.appendChild (osc, nullptr);

    juce::ValueTree midi (midiType);
    for (const auto& live : parts.midiMap.getBindings())
    {
        const auto& binding = live.binding;
        // A binding whose target is out of range is dropped. The action is saved as its id text,
        // and restore looks it up by that text.
        if (binding.target < 0 || binding.target >= zarn::midiActionCount)
            continue;
        juce::ValueTree child (bindingType);
        child.setProperty (targetProperty, zarn::midiActions()[(std::size_t) binding.target].id, nullptr);
        child.setProperty (indexProperty, binding.index, nullptr);
        child.setProperty (typeProperty, binding.type == MidiMap::MessageType::note ? "note" : "cc", nullptr);
        child.setProperty (channelProperty, binding.channel, nullptr);
        child.setProperty (numberProperty, binding.number, nullptr);
        child.setProperty (lowProperty, (double) binding.low, nullptr);
        child.setProperty (highProperty, (double) binding.high, nullptr);
        midi.appendChild (child, nullptr);
    }
    tree.appendChild (midi, nullptr);

    // Momentary parameters are forced to 0 in the saved tree, whatever their live values.
    resetMomentaryParams (tree);
    return tree;
}

juce::ValueTree SessionState::buildSessionTree() const
{
    juce::ValueTree session (sessionType);
    session.setProperty (fileProperty, getProjectFile(), nullptr);
    session.setProperty (titleProperty, getProjectTitle(), nullptr);
    // applySession reads this flag back, and a restored project stays marked unsaved through
    // loadedUnsaved.
    session.setProperty (unsavedProperty, unsavedChanges.load(), nullptr);
    session.setProperty (oscPortProperty, parts.oscServer.getConfig().port, nullptr);
    session.setProperty (bufferSecondsProperty, parts.engine.getRecordingBufferSeconds(), nullptr);
    session.setProperty (linkStartStopSyncProperty, parts.transport.linkStartStopSync, nullptr);
    return session;
}

std::uint64_t SessionState::fingerprintOf (const juce::ValueTree& settingsTree) const
{
    auto h = fingerprintStart;
    // The fold starts from the settings tree, without the tempo parameter and the user
    // preferences.
    foldNode (h, settingsTree, KorvalParameters::globalParameterId ("tempo"));

    if (parts.transport.state.ownTempo.load() > 0.0)
        fold (h, juce::String (std::round (parts.blockClock.tempo.load() / 0.1) * 0.1, 1));

    const auto present = parts.model.presentMask.load();
    for (int tape = 0; tape < numTapes; ++tape)
        if ((present & (1u << tape)) != 0)
        {
            // For each present tape the fold takes the store's change count and whether the tape
            // holds audio, so recording or clearing changes the print without any audio being
            // read.
            fold (h, juce::String ((std::uint32_t) parts.worker.getStore (tape).changeCount.load()));
            fold (h, parts.tapes[(std::size_t) tape].audio.state.load() != TapeState::empty ? "l" : "e");
        }
    return h;
}

std::uint64_t SessionState::chunkKey (std::uint64_t settingsFingerprint, const juce::ValueTree& sessionTree)
{
    // The session XML is hashed separately by a polynomial over its code points and mixed in, so a
    // title or port change gives a new key even when the settings fingerprint is the same. All of
    // this arithmetic wraps modulo 2^64.
    std::uint64_t g = 0;
    const auto text = sessionTree.toXmlString();
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        g = g * 101 + (std::uint64_t) p.getAndAdvance();
    return settingsFingerprint ^ (g * 31);
}

void SessionState::refreshStateCache()
{
    // restoreLock keeps a restore from changing the model while the trees are built.
    // stateCacheLock is held only for the assignment, so readers on other threads wait only
    // briefly.
    const juce::ScopedLock restoreGuard (restoreLock);
    auto settings = buildSettingsTree();
    const auto print = fingerprintOf (settings);
    {
        const juce::ScopedLock lock (stateCacheLock);
        cachedSettingsTree = settings;
        cachedSessionTree = buildSessionTree();
    }

    // e.g. after a load at t = 0 with refreshes about 200 ms apart, the baseline comes from the
    // first refresh past 500 ms. Until then the flag follows loadedUnsaved alone.
    if (awaitingBaseline && zarn::platform::nowMs() >= settleDeadline)
    {
        baselineFingerprint = print;
        awaitingBaseline = false;
    }
    // loadedUnsaved keeps a project that was saved as unsaved marked so until the next load or new
    // project, whatever the fingerprint says.
    unsavedChanges.exchange (loadedUnsaved || (! awaitingBaseline && print != baselineFingerprint));
}

void SessionState::timerTick()
{
    {
        const juce::ScopedLock lock (chunkCacheLock);
        // A cached chunk older than a second is freed here, not only skipped at lookup, so its
        // memory is given back.
        if (cachedChunk.getSize() > 0 && zarn::platform::nowMs() - cachedChunkTime >= chunkReuseMs)
            cachedChunk.reset();
    }

    // The counter runs 0 to 5, and the call that sees 5 resets it and refreshes, so the caches are
    // rebuilt on every sixth tick.
    if (stateRefreshCounter++ >= stateCacheTickInterval - 1)
    {
        stateRefreshCounter = 0;
        refreshStateCache();
    }
}

//==============================================================================
bool SessionState::handOverChunk (juce::MemoryBlock& fresh, bool writeSucceeded, juce::MemoryBlock& lastComplete,
                                  juce::MemoryBlock& destination)
{
    // On success lastComplete gets a copy, and destination takes fresh's buffer by swap, leaving
    // fresh with destination's old bytes. On failure the last complete chunk is handed out
    // instead, and the shortened bytes go out only when there never was one. The return value
    // tells the caller whether the chunk may be cached.
    if (writeSucceeded)
    {
        lastComplete = fresh;
        destination.swapWith (fresh);
        return true;
    }
    if (lastComplete.getSize() > 0)
        destination = lastComplete;
    else
        destination.swapWith (fresh);
    return false;
}

void SessionState::getStateInformation (juce::MemoryBlock& destination)
{
    // Only the message thread builds from the live model. Any other thread gets the trees cached
    // by the last refresh, which may be up to about six ticks old.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const double offThread = onMessageThread ? 0.0 : 1.0;
    auto& trace = zarn::DiagnosticTrace::instance();

    try
    {
        juce::ValueTree settings, session;
        if (onMessageThread)
        {
            const juce::ScopedLock restoreGuard (restoreLock);
            settings = buildSettingsTree();
            session = buildSessionTree();
        }
        else
        {
            const juce::ScopedLock lock (stateCacheLock);
            settings = cachedSettingsTree.createCopy();
            session = cachedSessionTree.createCopy();
        }

        // The key covers both trees, so a chunk reused within a second was built from the same
        // state.
        const auto key = chunkKey (fingerprintOf (settings), session);
        const auto t0 = zarn::platform::nowMs();
        {
            const juce::ScopedLock lock (chunkCacheLock);
            if (cachedChunk.getSize() > 0 && cachedChunkKey == key && t0 - cachedChunkTime < chunkReuseMs)
            {
                destination = cachedChunk;
                // A reused chunk records its size and 1.0 where a fresh one records its build time
                // and 0.0; the last value tells whether the call came from off the message thread.
                trace.write (zarn::TraceEvent::stateChunkProduced, -1, 0, (double) destination.getSize(), 0.0, 1.0, 0.0, offThread);
                return;
            }
        }

        ProjectFile::Data record;
        record.fileFormat = parts.userSettings.fileFormat.load();
        record.settings = settings;
        const auto rate = preparedSampleRate.load();
        // Before the first prepare there is no rate, so 48000 is written; it passes the reader's
        // lowest-rate check.
        record.sampleRate = rate > 0.0 ? rate : 48000.0;
        // Without a known tempo both tempos stay 0, which readDocument reads back as no own tempo.
        if (parts.controls.tempoKnown.load())
            record.tempo = record.ownTempo = parts.blockClock.tempo.load();
        record.session = session;

        juce::MemoryBlock fresh;
        bool written = false;
        {
            // The scope ends the stream's writing into fresh before the hand-over.
            juce::MemoryOutputStream out (fresh, false);
            written = ProjectFile::writeStateChunk (record, out).wasOk();
        }
        if (! written)
            chunkWriteFailures.fetch_add (1);

        const juce::ScopedLock lock (chunkCacheLock);
        if (handOverChunk (fresh, written, lastCompleteChunk, destination))
        {
            cachedChunk = destination;
            cachedChunkKey = key;
            cachedChunkTime = t0;
        }
        trace.write (zarn::TraceEvent::stateChunkProduced, -1, 0, (double) destination.getSize(),
                     zarn::platform::nowMs() - t0, 0.0, 0.0, offThread);
    }
    catch (const std::bad_alloc&)
    {
        // An allocation failure hands out the last complete chunk, which is empty when none was
        // ever written.
        trace.noteAllocationFailure (-1);
        chunkWriteFailures.fetch_add (1);
        const juce::ScopedLock lock (chunkCacheLock);
        destination = lastCompleteChunk;
    }
}

void SessionState::setStateInformation (const void* data, int sizeInBytes)
{
    // A null pointer or a non-positive size becomes size 0, which the branches below treat as no
    // data.
    const auto size = data != nullptr && sizeInBytes > 0 ? (std::size_t) sizeInBytes : 0;
    const auto* bytes = static_cast<const std::uint8_t*> (data);

    try
    {
        // These four bytes are the ZIP local file header signature ("PK" 3 4) that current chunks
        // start with. Anything else is tried as legacy text.
        if (size > 3 && bytes[0] == 0x50 && bytes[1] == 0x4b && bytes[2] == 0x03 && bytes[3] == 0x04)
        {
            restoreZipChunk (data, size);
            return;
        }

        if (const auto text = StateArchive::legacyText (data, size))
            if (const auto xml = ScreenedXml::parse (text->text, text->size))
            {
                const juce::ScopedLock lock (restoreLock);
                applySettingsTree (juce::ValueTree::fromXml (*xml));
            }
        // On the legacy path stateReceived is set even when the text did not parse.
        stateReceived.exchange (true);
    }
    catch (const std::bad_alloc&)
    {
        zarn::DiagnosticTrace::instance().noteAllocationFailure (-1);
    }
}

void SessionState::restoreZipChunk (const void* data, std::size_t size)
{
    auto record = std::make_shared<ProjectFile::Data>();
    if (ProjectFile::readStateChunk (data, size, *record).failed())
        return; // a damaged, foreign or newer chunk: the state stays as it is

    // Before prepare, the settings and session are applied at once under restoreLock, and the
    // record is parked for beginPrepare, which applies its own tempo. endPrepare later publishes
    // pendingUnsaved.
    if (preparedSampleRate.load() <= 0.0)
    {
        const juce::ScopedLock lock (restoreLock);
        applySettingsTree (record->settings.createCopy());
        pendingUnsaved = applySession (record->session);
        pendingProject = std::move (record);
        stateReceived.exchange (true);
        return;
    }

    // On the message thread the whole project is loaded at once.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyRecord (*record);
        return;
    }

    // From another thread only the parameters are set now, notifying the host. The full load,
    // which suspends processing and prepares the engine again, is posted to the message thread.
    setParametersNow (record->settings);
    juce::WeakReference<SessionState> weak (this);
    std::shared_ptr<const ProjectFile::Data> shared = std::move (record);
    juce::MessageManager::callAsync ([weak, shared]
                                     {
                                         if (auto* session = weak.get())
                                             session->applyRecord (*shared); });
}

void SessionState::applyRecord (const ProjectFile::Data& record)
{
    // Order: the project is loaded, its own tempo is queued for the transport, the session is
    // applied, and the baseline is rearmed last so the load itself does not count as an edit.
    loadProject (record);
    if (record.ownTempo > 0.0)
        parts.transport.pendingTempo = record.ownTempo;

    const bool unsaved = applySession (record.session);
    const juce::ScopedLock lock (restoreLock);
    awaitingBaseline = true;
    settleDeadline = zarn::platform::nowMs() + settleTimeMs;
    loadedUnsaved = unsaved;
    unsavedChanges.exchange (unsaved);
}

void SessionState::setParametersNow (const juce::ValueTree& settingsTree)
{
    for (const auto& child : settingsTree)
    {
        const auto id = child[idProperty].toString();
        if (isGlobalParameterId (id))
            continue;

        // Parameters this build lacks are skipped and momentary ones are released. Every other
        // value goes through storablePlainValue, the same call that restore uses to replace
        // non-finite values, before it is normalised.
        if (auto* parameter = parts.parameters.getParameter (id))
        {
            if (isMomentaryParameterId (id))
            {
                parameter->setValueNotifyingHost (0.0f);
                continue;
            }
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (storablePlainValue (*parameter, (double) child[valueProperty])));
        }
    }
}

bool SessionState::applySession (const juce::ValueTree& session)
{
    {
        const auto title = session[titleProperty].toString();
        const auto file = session[fileProperty].toString();
        const juce::SpinLock::ScopedLockType lock (titleLock);
        // An empty stored title becomes "Untitled"; the file is taken as stored, even when empty.
        projectTitle = title.isEmpty() ? untitled : title;
        projectFile = file;
    }

    juce::WeakReference<SessionState> weak (this);
    // Ports outside 1024 to 65535 are ignored. A valid port is applied on the message thread,
    // where the server's configuration is changed.
    if (session.hasProperty (oscPortProperty))
        if (const int port = session[oscPortProperty]; port >= lowestOscPort && port <= highestOscPort)
            juce::MessageManager::callAsync ([weak, port]
                                             {
                                                 if (auto* s = weak.get())
                                                 {
                                                     auto config = s->parts.oscServer.getConfig();
                                                     config.port = port;
                                                     s->parts.oscServer.applyConfig (config);
                                                 } });

    parts.transport.linkStartStopSync = (bool) session.getProperty (linkStartStopSyncProperty, false);

    if (session.hasProperty (bufferSecondsProperty))
    {
        const int seconds = session[bufferSecondsProperty];
        // Before prepare the engine takes the length directly, clamped to its range. After
        // prepare, the value goes unclamped to the restoreRecordingBufferSeconds callback on the
        // message thread, if one is set.
        if (preparedSampleRate.load() <= 0.0)
            parts.engine.setRecordingBufferLength (juce::jlimit (TapeEngine::shortestRecordingBufferSeconds,
                                                                 TapeEngine::longestRecordingBufferSeconds, seconds));
        else
            juce::MessageManager::callAsync ([weak, seconds]
                                             {
                                                 if (auto* s = weak.get())
                                                     if (s->parts.restoreRecordingBufferSeconds)
                                                         s->parts.restoreRecordingBufferSeconds (seconds); });
    }

    // The returned flag is the project's saved unsaved state, which callers keep as loadedUnsaved
    // or pendingUnsaved.
    return (bool) session.getProperty (unsavedProperty, false);
}

void SessionState::loadProject (const ProjectFile::Data& record)
{
    // Order matters: the transport stops and processing is suspended before the worker stops and
    // the queues are drained. The worker starts again before processing resumes.
    parts.transport.stopPlayback (stopTraceValue);
    // Whatever the host's "playing" reads now is its state, not a request to the new project.
    parts.transport.adoptHostPlaying.store (true);

    parts.processor.suspendProcessing (true);
    parts.worker.stop();

    // Nothing the old project queued may run on the new one. The callback is suspended, so
    // the message thread may take the audio side's queue for this once.
    QueuedCommand dropped;
    while (parts.engine.getSchedule().queue().tryPop (dropped))
    {
    }
    parts.engine.getSchedule().reset();
    parts.model.clearClipboardMark();

    // Nor may a take of the old project reach the worker after the reset: it would copy its
    // positions out of the recording buffer that the new project writes again from the start,
    // while the audio thread writes it. The worker is stopped, so the message thread may take
    // its side of the tapes' event rings for this once.
    for (auto& tape : parts.tapes)
    {
        TapeEvent stale;
        while (tape.events.tryPop (stale))
        {
        }
    }

    applySettingsTree (record.settings.createCopy());

    // A full reset: every tape starts empty with its present flag from the project, and the
    // worker starts every store from nothing.
    const auto rate = parts.engine.getSampleRate();
    if (rate > 0.0)
    {
        // The block size is derived from the block duration; e.g. 10 ms at 48000 Hz gives 480
        // samples, and at least 1 is passed.
        const auto blockSize = juce::roundToInt (parts.engine.blockDurationMs() * rate / 1000.0);
        // A failed prepare is recorded in the trace as an allocation failure, and the load goes
        // on.
        if (! parts.engine.prepare (rate, juce::jmax (1, blockSize), true, parts.model.presentMask.load(), true))
            zarn::DiagnosticTrace::instance().noteAllocationFailure (-1);
    }
    parts.mirror.syncAll();

    parts.worker.start();
    parts.processor.suspendProcessing (false);
}

//==============================================================================
void SessionState::applySettingsTree (juce::ValueTree tree)
{
    // A tree of any other root type is ignored, and all state stays as it was.
    if (! tree.hasType (parameterStateType))
        return;

    auto& model = parts.model;

    // Routing.
    const auto routing = takeChild (tree, routingType);
    for (int tape = 0; tape < numTapes; ++tape)
    {
        // A missing Routing child reads as bus 0 for every tape.
        model.tapeSettings[(std::size_t) tape].bus = limited (routing.getProperty (perTape ("bus", tape), 0), 0, highestBus);
        GroupSettings::applyGroupSettingsToTapes (model, parts.tapes);
    }

    // Loops: which tapes exist, their names and own settings.
    const auto loops = takeChild (tree, loopsType);
    // Without a Loops child only tape 0 is present, and stored bits beyond the last tape are
    // masked off.
    const auto present = loops.isValid() ? (std::uint32_t) (juce::int64) loops.getProperty (added, 0) & allTapesMask : 1u;
    model.presentMask.exchange (present);
    for (int tape = 0; tape < numTapes; ++tape)
    {
        auto& settings = model.tapeSettings[(std::size_t) tape];
        model.userTapeNames[(std::size_t) tape] = loops.getProperty (perTape ("name", tape), juce::String()).toString();
        settings.closeNow = loops.getProperty (perTape ("closeNow", tape), false);
        settings.endInOverdub = loops.getProperty (perTape ("endInOverdub", tape), false);
        settings.actionOverride = loops.getProperty (perTape ("actionOverride", tape), false);
        settings.thresholdOverride = loops.getProperty (perTape ("thresholdOverride", tape), false);
        settings.mergeRepeat = ! (bool) loops.getProperty (perTape ("mergeOnce", tape), false);
        settings.thresholdDb = storedDecibels (loops.getProperty (perTape ("thresholdDb", tape), (double) TapeGroups::defaultThresholdDb));
        settings.colour = limited (loops.getProperty (perTape ("colour", tape), 0), 0, highestColour);
    }

    // Groups: at most twelve, each tape in the first group that names it, names and colours
    // made unique.
    auto& groups = model.groups;
    const auto groupList = takeChild (tree, groupsType);
    groups.groups.clear();
    std::uint32_t claimed = 0;
    for (const auto& node : groupList)
    {
        if ((int) groups.groups.size() >= TapeGroups::maxGroups)
            break;
        if (! node.hasType (groupType))
            continue;

        TapeGroup group;
        // A tape already claimed by an earlier group is left out of later ones; e.g. groups stored
        // with tapes 0b011 then 0b110 keep 0b011 and 0b100.
        group.tapes = (std::uint32_t) (juce::int64) node.getProperty (tapesProperty, 0) & allTapesMask & ~claimed;
        group.name = node.getProperty (nameProperty, juce::String()).toString();
        const bool nameTaken = std::any_of (groups.groups.begin(), groups.groups.end(),
                                            [&group] (const TapeGroup& other)
                                            { return other.name == group.name; });
        // An empty or repeated name becomes "Tape group N", where N is the group's position
        // counting from 1.
        if (group.name.isEmpty() || nameTaken)
            group.name = "Tape group " + juce::String ((int) groups.groups.size() + 1);

        group.colour = limited (node.getProperty (colourProperty, 0), 0, highestColour);
        auto colourTaken = [&groups] (int colour)
        { return std::any_of (groups.groups.begin(), groups.groups.end(), [colour] (const TapeGroup& other)
                              { return other.colour == colour; }); };
        // A colour already in use steps on to the next one, wrapping at numColours.
        while (colourTaken (group.colour))
            group.colour = (group.colour + 1) % TapeGroups::numColours;

        group.bus = (int) node.getProperty (busProperty, 0);
        group.closeNow = node.getProperty (closeNowProperty, false);
        group.endInOverdub = node.getProperty (endInOverdubProperty, false);
        group.mergeRepeat = node.getProperty (mergeRepeatProperty, true);
        group.thresholdOverride = node.getProperty (thresholdOverrideProperty, false);
        group.thresholdDb = storedDecibels (node.getProperty (thresholdDbProperty, (double) TapeGroups::defaultThresholdDb));
        claimed |= group.tapes;
        groups.groups.push_back (group);
    }
    auto groupsChanged = [&groups]
    {
        ++groups.changeCount;
        if (groups.onChanged)
            groups.onChanged();
    };
    // Listeners hear once for the rebuilt list and once more for each absent tape taken out of a
    // group. After the claim step a tape sits in at most one group, hence the break.
    groupsChanged();
    for (int tape = 0; tape < numTapes; ++tape)
        if ((present & (1u << tape)) == 0)
            for (auto& group : groups.groups)
                if ((group.tapes & (1u << tape)) != 0)
                {
                    group.tapes &= ~(1u << tape);
                    groupsChanged();
                    break;
                }

    // Grid: cells inside the rows and columns in use, each tape once; added tapes that found no
    // cell take the first free one, or a new row.
    auto& grid = model.grid;
    const auto gridNode = takeChild (tree, gridType);
    // Cells are cleared only when there is a Grid child; without one, rows and columns default to
    // 2 and 4.
    if (gridNode.isValid())
        grid.cells.fill (-1);
    grid.rows = limited (gridNode.getProperty (rowsProperty, 2), 1, TapeGrid::maxRows);
    grid.columns = limited (gridNode.getProperty (colsProperty, 4), 1, TapeGrid::maxColumns);
    for (int i = 0; i < gridNode.getNumProperties(); ++i)
    {
        const auto name = gridNode.getPropertyName (i).toString();
        if (! name.startsWith ("e"))
            continue;
        const int tape = name.substring (1).getIntValue();
        const int v = gridNode[gridNode.getPropertyName (i)];
        if (tape < 0 || tape >= numTapes || v < 0)
            continue;
        const int row = v / TapeGrid::maxColumns, column = v % TapeGrid::maxColumns;
        // A stored position outside the rows and columns in use, or on a cell already taken, is
        // skipped, so the first entry for a cell wins; e.g. with 2 rows a stored row of 3 is not
        // placed.
        if (row < grid.rows && column < grid.columns && grid.cell (row, column) < 0)
            grid.cell (row, column) = tape;
    }
    ++grid.changeCount;

    auto cellOf = [&grid] (int tape) -> std::int32_t*
    {
        for (int row = 0; row < grid.rows; ++row)
            for (int column = 0; column < grid.columns; ++column)
                if (grid.cell (row, column) == tape)
                    return &grid.cell (row, column);
        return nullptr;
    };
    // Absent tapes lose their cell. Each present tape without a cell then takes the first empty
    // one in row-major order, or column 0 of a new row while rows remain. When the grid is full
    // the tape stays unplaced.
    for (int tape = 0; tape < numTapes; ++tape)
        if ((present & (1u << tape)) == 0)
            if (auto* cell = cellOf (tape))
            {
                *cell = -1;
                ++grid.changeCount;
            }
    for (int tape = 0; tape < numTapes; ++tape)
        if ((present & (1u << tape)) != 0 && cellOf (tape) == nullptr)
        {
            if (auto* empty = cellOf (-1))
            {
                *empty = tape;
                ++grid.changeCount;
            }
            else if (grid.rows < TapeGrid::maxRows)
            {
                ++grid.rows;
                ++grid.changeCount;
                grid.cell (grid.rows - 1, 0) = tape;
                ++grid.changeCount;
            }
        }

    // These two children are taken out so that the tree passed to replaceState holds only
    // parameter nodes.
    applyOscSetup (takeChild (tree, oscType));
    applyMidiBindings (takeChild (tree, midiType));

    // The user's preferences keep their current values; momentary parameters restore released;
    // a parameter the tree lacks takes its default.
    for (auto* name : userGlobals)
    {
        // The four preferences are written into the tree from their live values, so replaceState
        // leaves them as they are.
        const auto id = KorvalParameters::globalParameterId (name);
        setParamNodeValue (tree, id);
        if (auto* parameter = parts.parameters.getParameter (id))
            tree.getChildWithProperty (idProperty, id).setProperty (valueProperty, (double) parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    }
    resetMomentaryParams (tree);
    for (auto* parameter : parts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! tree.getChildWithProperty (idProperty, ranged->getParameterID()).isValid())
            {
                // A parameter missing from the tree gets its default plain value, so restoring an
                // older project resets that parameter instead of keeping its current value.
                juce::ValueTree node (paramType);
                node.setProperty (idProperty, ranged->getParameterID(), nullptr);
                node.setProperty (valueProperty, (double) ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
                tree.appendChild (node, nullptr);
            }

    // The parameter state takes the tree as it is and keeps it for the next save: a value that
    // is not finite must not reach it (the host would read NaN, and see a change every block).
    for (auto node : tree)
        if (node.hasType (paramType))
            if (auto* parameter = parts.parameters.getParameter (node[idProperty].toString()))
                if (const auto stored = (double) node[valueProperty]; ! isStorablePlainValue (stored))
                    node.setProperty (valueProperty, (double) storablePlainValue (*parameter, stored), nullptr);

    // replaceState takes this tree itself as the new parameter state, which is why all the
    // non-parameter children were removed first.
    parts.parameters.replaceState (tree);
    parts.transport.tempoParamResync.exchange (true);
}

void SessionState::applyMidiBindings (const juce::ValueTree& midi)
{
    std::vector<MidiMap::Binding> list;
    for (const auto& child : midi)
    {
        // Children past the first 1024 bindings are skipped.
        if (! child.hasType (bindingType) || (int) list.size() >= maxRestoredBindings)
            continue;
        const auto target = zarn::findMidiAction (child.getProperty (targetProperty).toString().toStdString());
        if (target < 0)
            continue; // an action this version does not know

        MidiMap::Binding binding;
        binding.target = target;
        const auto kind = zarn::midiActions()[(std::size_t) target].kind;
        // For an action kind that takes no index, -1 is stored whatever the file says.
        binding.index = zarn::takesIndex (kind) ? (int) child.getProperty (indexProperty, 0) : -1;
        // Any type text other than "note" means a controller.
        binding.type = child.getProperty (typeProperty).toString() == "note" ? MidiMap::MessageType::note : MidiMap::MessageType::controller;
        binding.channel = limited (child.getProperty (channelProperty, 1), 1, 16);
        binding.number = limited (child.getProperty (numberProperty, 0), 0, 127);
        const auto low = (double) child.getProperty (lowProperty, 1.0);
        const auto high = (double) child.getProperty (highProperty, 127.0);
        // A non-finite bound takes the full range of 1 to 127.
        binding.low = std::isfinite (low) ? (float) low : 1.0f;
        binding.high = std::isfinite (high) ? (float) high : 127.0f;
        // A toggle action stored with a range above 1 is reset to 0 to 1.
        if (parts.midiMap.isToggleAction (target) && std::max (binding.low, binding.high) > 1.0f)
        {
            binding.low = 0.0f;
            binding.high = 1.0f;
        }
        list.push_back (binding);
    }
    // The whole list replaces the map's bindings in one call.
    parts.midiMap.replaceBindings (std::move (list));
}

void SessionState::applyOscSetup (const juce::ValueTree& oscNode)
{
    std::map<std::string, OscFeedbackSetting> feedback;
    std::array<juce::String, numTapes> aliases;
    // Without an Osc child an empty feedback map and empty aliases are installed, clearing what
    // the server had.
    if (oscNode.isValid())
    {
        const auto lines = juce::StringArray::fromLines (oscNode[feedbackProperty].toString());
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, "|", "");
            if (fields.isEmpty() || fields[0].isEmpty())
                continue;
            auto address = fields[0];
            // A trailing slash is dropped except on the bare "/" address; e.g. "/tape/" is stored
            // as "/tape".
            if (address.length() > 1 && address.endsWithChar ('/'))
                address = address.dropLastCharacters (1);

            OscFeedbackSetting setting;
            // A line holding only an address means all; e.g. "/level|0|5" sets tape mask 5 and
            // group mask 0.
            setting.all = fields.size() == 1 || fields[1] == "1";
            setting.tapeMask = fields.size() > 2 ? leadingNumber (fields[2]) : 0;
            setting.groupMask = fields.size() > 3 ? leadingNumber (fields[3]) : 0;
            // A later line for the same address replaces an earlier one.
            feedback[address.toStdString()] = setting;
        }
        for (int tape = 0; tape < numTapes; ++tape)
            aliases[(std::size_t) tape] = oscNode.getProperty (perTape ("alias", tape), juce::String()).toString();
    }

    // The server's configuration belongs to the message thread; it keeps its running state,
    // port and framing and takes only the feedback map and the aliases.
    auto install = [feedback, aliases] (OscServer& server)
    {
        auto config = server.getConfig();
        config.feedback = feedback;
        for (std::size_t tape = 0; tape < aliases.size(); ++tape)
            config.aliases[tape] = aliases[tape];
        server.applyConfig (config);
    };
    // On the message thread the configuration is installed at once; from elsewhere it is posted,
    // guarded by the weak reference.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        install (parts.oscServer);
        return;
    }
    juce::WeakReference<SessionState> weak (this);
    juce::MessageManager::callAsync ([weak, install]
                                     {
                                         if (auto* s = weak.get())
                                             install (s->parts.oscServer); });
}
