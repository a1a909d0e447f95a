#include "session/SessionState.h"

#include "core/DiagnosticTrace.h"
#include "params/KorvalParameters.h"
#include "platform/Platform.h"

namespace
{
constexpr int stateCacheTickInterval = 6; // the state cache is rebuilt every sixth tick
constexpr double stateChunkLifetimeMs = 1000.0;
constexpr double baselineDelayMs = 500.0; // the first fingerprint after this is the baseline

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
constexpr const char* momentaryTapeActions[] = { "arm", "stop", "capture", "clear" };

/** The four host parameters whose values belong to the user rather than to a project. */
constexpr const char* userGlobals[] = { "abletonLink", "freeRunWhenStopped", "startAllQuantize", "loopThresholdDb" };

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
} // namespace

bool isGlobalParameterId (const juce::String& id)
{
    for (auto* name : userGlobals)
        if (id == KorvalParameters::globalParameterId (name))
            return true;
    return false;
}

void resetMomentaryParams (juce::ValueTree& settingsTree)
{
    for (auto child : settingsTree)
        if (child.hasType (paramType) && isMomentaryParameterId (child[idProperty].toString()))
            child.setProperty (valueProperty, 0.0f, nullptr);
}

//==============================================================================
const juce::Identifier SessionState::parameterStateType { "krv_state" };

SessionState::SessionState (juce::AudioProcessorValueTreeState& parameterState, const LooperModel& looperModel,
                            const OscServer& server)
    : parameters (parameterState), model (looperModel), oscServer (server)
{
}

void SessionState::keepTemplate()
{
    templateTree = buildSettingsTree();
}

void SessionState::armBaseline()
{
    baselinePending = true;
    baselineDueMs = zarn::platform::nowMs() + baselineDelayMs;
}

void SessionState::timerTick()
{
    {
        const juce::ScopedLock lock (stateChunkLock);
        if (lastStateChunk.getSize() > 0 && zarn::platform::nowMs() - lastChunkTimeMs >= stateChunkLifetimeMs)
            lastStateChunk.reset();
    }

    if (++timerTicks % stateCacheTickInterval == 0)
        refreshStateCache();
}

juce::ValueTree SessionState::buildSettingsTree() const
{
    static const juce::Identifier settingsVersion { "settingsVersion" }, added { "added" }, rows { "rows" },
        cols { "cols" }, name { "name" }, colour { "colour" }, tapesProperty { "tapes" }, bus { "bus" },
        closeNow { "closeNow" }, endInOverdub { "endInOverdub" }, mergeRepeat { "mergeRepeat" },
        thresholdOverride { "thresholdOverride" }, thresholdDb { "thresholdDb" }, feedback { "feedback" };

    auto tree = parameters.copyState().createCopy();
    tree.setProperty (settingsVersion, 1, nullptr);

    auto perTape = [] (const char* property, int tape)
    { return juce::Identifier (juce::String (property) + juce::String (tape)); };

    juce::ValueTree routing (routingType);
    for (int tape = 0; tape < numTapes; ++tape)
        routing.setProperty (perTape ("bus", tape), model.tapeSettings[(std::size_t) tape].bus, nullptr);
    tree.appendChild (routing, nullptr);

    juce::ValueTree loops (loopsType);
    loops.setProperty (added, (juce::int64) model.presentMask.load(), nullptr);
    for (int tape = 0; tape < numTapes; ++tape)
    {
        const auto& settings = model.tapeSettings[(std::size_t) tape];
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
    gridNode.setProperty (rows, model.grid.rows, nullptr);
    gridNode.setProperty (cols, model.grid.columns, nullptr);
    for (int row = 0; row < model.grid.rows; ++row)
        for (int column = 0; column < model.grid.columns; ++column)
            if (const int tape = model.grid.cell (row, column); tape >= 0)
                gridNode.setProperty ("e" + juce::String (tape), row * TapeGrid::maxColumns + column, nullptr);
    tree.appendChild (gridNode, nullptr);

    juce::ValueTree osc (oscType);
    juce::StringArray feedbackLines;
    const auto& oscConfig = oscServer.getConfig();
    for (const auto& [address, setting] : oscConfig.feedback)
        if (setting.all || setting.tapeMask != 0 || setting.groupMask != 0)
            feedbackLines.add (juce::String (address) + "|" + (setting.all ? "1" : "0") + "|"
                               + juce::String (setting.tapeMask) + "|" + juce::String (setting.groupMask));
    osc.setProperty (feedback, feedbackLines.joinIntoString ("\n"), nullptr);
    for (int tape = 0; tape < numTapes; ++tape)
        if (oscConfig.aliases[(std::size_t) tape].isNotEmpty())
            osc.setProperty (perTape ("alias", tape), oscConfig.aliases[(std::size_t) tape], nullptr);
    tree.appendChild (osc, nullptr);

    tree.appendChild (juce::ValueTree (midiType), nullptr);
    return tree;
}

std::uint64_t SessionState::fingerprint() const
{
    return fingerprintOf (buildSettingsTree());
}

std::uint64_t SessionState::fingerprintOf (juce::ValueTree settingsTree)
{
    // The user's own preferences and the momentary parameters are not part of a project.
    for (int i = settingsTree.getNumChildren(); --i >= 0;)
    {
        const auto child = settingsTree.getChild (i);
        if (child.hasType (paramType) && isGlobalParameterId (child[idProperty].toString()))
            settingsTree.removeChild (i, nullptr);
    }
    resetMomentaryParams (settingsTree);
    return (std::uint64_t) settingsTree.toXmlString (juce::XmlElement::TextFormat().singleLine()).hashCode64();
}

void SessionState::refreshStateCache()
{
    auto tree = buildSettingsTree();
    const auto print = fingerprintOf (tree.createCopy());
    {
        const juce::ScopedLock lock (stateCacheLock);
        cachedSettingsTree = tree;
        cachedFingerprint = print;
    }

    if (baselinePending && zarn::platform::nowMs() >= baselineDueMs)
    {
        baselineFingerprint = print;
        baselinePending = false;
    }
    unsavedChanges = forcedUnsaved || (! baselinePending && print != baselineFingerprint);
}

juce::MemoryBlock SessionState::makeStateChunk (const juce::ValueTree& settingsTree)
{
    auto tree = settingsTree.createCopy();
    resetMomentaryParams (tree);
    juce::XmlElement project (projectType.toString());
    if (auto xml = tree.createXml())
        project.addChildElement (xml.release());

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (project, chunk);
    return chunk;
}

void SessionState::writeStateChunk (juce::MemoryBlock& destData)
{
    // Hosts may ask from any thread; trees are only built on the message thread, elsewhere
    // the copy the timer keeps is used.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (onMessageThread)
        refreshStateCache();

    juce::ValueTree tree;
    std::uint64_t print = 0;
    {
        const juce::ScopedLock lock (stateCacheLock);
        tree = cachedSettingsTree.createCopy();
        print = cachedFingerprint;
    }

    const juce::ScopedLock lock (stateChunkLock);
    const double now = zarn::platform::nowMs();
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

    zarn::DiagnosticTrace::instance().write (zarn::TraceEvent::stateChunkProduced, -1, 0, (double) destData.getSize(),
                                             reuse ? 0.0 : zarn::platform::nowMs() - started, reuse ? 1.0 : 0.0,
                                             0.0, onMessageThread ? 0.0 : 1.0);
}

bool SessionState::restoreStateChunk (const void* data, int sizeInBytes)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (projectType.toString()))
        return false; // not ours: the state is left as it is

    const auto* settingsXml = xml->getChildByName (parameterStateType.toString());
    if (settingsXml == nullptr)
        return false;

    applyParameterValues (juce::ValueTree::fromXml (*settingsXml));
    armBaseline();
    return true;
}

void SessionState::applyParameterValues (const juce::ValueTree& settingsTree)
{
    for (const auto child : settingsTree)
    {
        if (! child.hasType (paramType))
            continue;

        const auto id = child[idProperty].toString();
        if (isGlobalParameterId (id) || isMomentaryParameterId (id))
            continue;

        if (auto* parameter = parameters.getParameter (id))
        {
            const auto plain = (float) (double) child[valueProperty];
            if (std::isfinite (plain))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        }
    }
}
