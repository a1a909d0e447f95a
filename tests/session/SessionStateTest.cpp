/*
 * Tests how the processor saves and restores its state. getStateInformation writes a ZIP chunk
 * whose project.xml entry holds the project document, and setStateInformation either applies a
 * chunk whole or leaves model and parameters as they were. Helpers unpack and rewrap that entry,
 * so each refusal case spoils one detail of an otherwise valid chunk. Further tests cover the
 * stateReceived flag, the project waiting for the first prepare, which changes move the
 * fingerprint, the hand-over of chunks after a failed write, the session tree, and MIDI bindings
 * repaired on restore.
 */
#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "remote/MidiActions.h"
#include "session/ProjectFile.h"
#include "session/StateArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
juce::RangedAudioParameter& parameter (KorvalAudioProcessor& processor, const juce::String& id)
{
    // Looks the parameter up by id in the processor's parameter state; a missing id is recorded as
    // a test failure.
    auto* p = processor.getParameterState().getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

juce::MemoryBlock chunkOf (KorvalAudioProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

juce::String documentOf (const juce::MemoryBlock& chunk)
{
    juce::MemoryInputStream in (chunk, false);
    // An empty string stands for a chunk without a project.xml entry, with the failure already
    // recorded.
    const auto bytes = StateArchive::readNamedEntry (in, "project.xml");
    EXPECT_TRUE (bytes.has_value());
    return bytes.has_value() ? bytes->toString() : juce::String();
}

juce::MemoryBlock rewrap (const juce::String& document)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    // Puts the text back under project.xml, sized by its UTF-8 byte count, so edited documents go
    // through the same archive reader as saved ones.
    EXPECT_TRUE (StateArchive::write (out, "project.xml", { document.toRawUTF8(), document.getNumBytesAsUTF8() }));
    return chunk;
}

/** A project that differs from a fresh processor's in parameters and set-up alike. */
juce::MemoryBlock differentProject()
{
    // Snapshot reads six of the values changed here, so a refused restore and an accepted one can
    // be told apart.
    KorvalAudioProcessor source;
    parameter (source, KorvalParameters::tapeParameterId (1, "feedback")).setValueNotifyingHost (0.75f);
    auto& model = source.getModel();
    model.tapeSettings[2].bus = 5;
    model.tapeSettings[3].colour = 7;
    model.userTapeNames[0] = "Drums";
    model.presentMask.store (0b0101);
    model.grid.rows = 3;
    model.grid.cell (2, 1) = 2;
    return chunkOf (source);
}

/** What a refused restore must leave as it was. */
struct Snapshot
{
    float feedback = 0.0f;
    int bus = 0, colour = 0, rows = 0;
    juce::String name;
    std::uint32_t present = 0;

    // The braced list must follow the field order: feedback, bus, colour, rows, name, present.
    static Snapshot of (KorvalAudioProcessor& p)
    {
        auto& model = p.getModel();
        return { parameter (p, KorvalParameters::tapeParameterId (1, "feedback")).getValue(), model.tapeSettings[2].bus,
                 model.tapeSettings[3].colour, model.grid.rows, model.userTapeNames[0], model.presentMask.load() };
    }

    bool operator== (const Snapshot& o) const
    {
        // exactlyEqual compares the feedback float without tolerance, so any change to it shows.
        return juce::exactlyEqual (feedback, o.feedback) && bus == o.bus && colour == o.colour && rows == o.rows && name == o.name && present == o.present;
    }
};

/** One way of spoiling a valid chunk of differentProject(). */
struct Refusal
{
    const char* name;
    // Returns a copy of the valid chunk changed in one way.
    std::function<juce::MemoryBlock (const juce::MemoryBlock& valid)> spoil;
};

juce::MemoryBlock withDocument (const juce::MemoryBlock& valid, const std::function<juce::String (juce::String)>& edit)
{
    return rewrap (edit (documentOf (valid)));
}

// The text replacements rely on the exact spelling of attributes in the saved document; the test
// asserts that the bytes did change.
const Refusal refusals[] = {
    { "NewerReader", [] (const juce::MemoryBlock& v)
      { return withDocument (v, [] (juce::String d)
                             { return d.replace ("minReaderVersion=\"2\"", "minReaderVersion=\"3\""); }); } },
    { "SampleRate999_9", [] (const juce::MemoryBlock& v)
      { return withDocument (v, [] (juce::String d)
                             { return d.replace ("sampleRate=\"48000.0\"", "sampleRate=\"999.9\""); }); } },
    { "BareSettingsRoot", [] (const juce::MemoryBlock& v)
      {
          const auto xml = juce::parseXML (documentOf (v));
          // The first child of Settings, the settings tree alone, becomes the whole document, so
          // the root is no longer ZarnProject.
          return rewrap (xml->getChildByName ("Settings")->getChildElement (0)->toString());
      } },
    { "Doctype", [] (const juce::MemoryBlock& v)
      { return withDocument (v, [] (juce::String d)
                             { return d.replace ("?>", "?><!DOCTYPE ZarnProject>"); }); } },
    { "DeepNesting", [] (const juce::MemoryBlock& v)
      { return withDocument (v, [] (juce::String d)
                             { return d.replace ("</ZarnProject>", juce::String::repeatedString ("<x>", 40000)
                                                                       + juce::String::repeatedString ("</x>", 40000) + "</ZarnProject>"); }); } },
    { "Deflated", [] (const juce::MemoryBlock& v)
      {
          auto chunk = v;
          juce::MemoryInputStream in (v, false);
          const auto entry = StateArchive::readDirectory (in).front();
          // 30 is the fixed size of a ZIP local file header and 11 the length of the name
          // project.xml. At offset 10 of the record at central sits the compression method field
          // of a ZIP central directory header, set to 8, which ZIP defines as deflate.
          const auto central = 30 + 11 + 20 + entry.size;
          static_cast<std::uint8_t*> (chunk.getData())[central + 10] = 8;
          return chunk;
      } },
    { "FlippedDataByte", [] (const juce::MemoryBlock& v)
      {
          auto chunk = v;
          // One bit is flipped at a fixed offset past the entry's header and name, so the
          // archive's layout stays intact and only its content is wrong.
          static_cast<char*> (chunk.getData())[30 + 11 + 20 + 200] ^= 0x04;
          return chunk;
      } },
};
} // namespace

class RefusedChunk : public testing::TestWithParam<Refusal>
{
};

TEST_P (RefusedChunk, LeavesTheStateUntouched)
{
    const auto valid = differentProject();
    const auto spoiled = GetParam().spoil (valid);
    // Guards against a spoil that changed nothing, such as a replace whose text no longer occurs
    // in the saved document.
    ASSERT_NE (spoiled, valid);

    // Runs both before and after a prepare, since a restore before the first prepare is handled
    // differently, as the stateReceived and pending-project tests show.
    for (const bool prepared : { false, true })
    {
        KorvalAudioProcessor target;
        if (prepared)
            target.prepareToPlay (48000.0, 512);
        const auto before = Snapshot::of (target);
        // Cleared so the check below sees only this restore; a refused chunk must not count as
        // received state.
        target.getSession().stateReceived.store (false);

        target.setStateInformation (spoiled.getData(), (int) spoiled.getSize());
        EXPECT_TRUE (Snapshot::of (target) == before) << (prepared ? "prepared" : "not prepared");
        EXPECT_FALSE (target.getSession().stateReceived.load());

        // The same processor still takes the valid chunk.
        target.setStateInformation (valid.getData(), (int) valid.getSize());
        // The valid chunk changes the snapshot, which proves the refusal didn't leave the
        // processor unable to load.
        EXPECT_FALSE (Snapshot::of (target) == before);
        target.releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, RefusedChunk, testing::ValuesIn (refusals),
                          [] (const testing::TestParamInfo<Refusal>& testCase)
                          { return std::string (testCase.param.name); });

TEST (SessionRestore, TruncatedChunksAreRefused)
{
    const auto valid = differentProject();
    KorvalAudioProcessor target;
    const auto before = Snapshot::of (target);
    // Lengths 4, 41, 78 and onward in steps of 37 stop short of the full size, so cuts land at
    // many points through the archive.
    for (std::size_t length = 4; length < valid.getSize(); length += 37)
    {
        target.setStateInformation (valid.getData(), (int) length);
        // ASSERT stops at the first accepted prefix and prints its length.
        ASSERT_TRUE (Snapshot::of (target) == before) << length;
    }
}

TEST (SessionRestore, AValidChunkRestoresTheSetUp)
{
    const auto chunk = differentProject();
    for (const bool prepared : { false, true })
    {
        KorvalAudioProcessor target;
        if (prepared)
            target.prepareToPlay (48000.0, 512);
        target.setStateInformation (chunk.getData(), (int) chunk.getSize());

        auto& model = target.getModel();
        EXPECT_EQ (model.tapeSettings[2].bus, 5);
        EXPECT_EQ (model.tapeSettings[3].colour, 7);
        EXPECT_EQ (model.userTapeNames[0], "Drums");
        EXPECT_EQ (model.presentMask.load(), 0b0101u);
        EXPECT_EQ (model.grid.rows, 3);
        EXPECT_NEAR (parameter (target, KorvalParameters::tapeParameterId (1, "feedback")).getValue(), 0.75f, 1.0e-6f);
        EXPECT_EQ (target.getSession().stateReceived.load(), ! prepared) << "only a restore before the prepare raises it";
        target.releaseResources();
    }
}

TEST (SessionRestore, APendingProjectWaitsForThePrepare)
{
    const auto chunk = differentProject();
    KorvalAudioProcessor target;
    // Restored before any prepare, so the project waits for the first beginPrepare.
    target.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_TRUE (target.getSession().beginPrepare (48000.0)) << "the first prepare takes the project";
    target.getSession().endPrepare();
    EXPECT_FALSE (target.getSession().beginPrepare (48000.0)) << "and only once";
}

TEST (SessionRestore, OtherChunksChangeNothingButAreReceived)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Chunks that aren't a refused project: a cut-off ZIP signature, another file format, and
    // binary XML that doesn't hold a usable settings tree. The explicit lengths are needed because
    // the literals contain zero bytes.
    const Case cases[] = {
        { "three bytes", "PK\x03" },
        { "another signature", "RIFF0000WAVE" },
        { "VC2 of another root", std::string ("VC2!\x05\0\0\0<a/>x", 13) },
        { "VC2 with a DOCTYPE", std::string ("VC2!\x1e\0\0\0<!DOCTYPE krv_state><krv_state/>", 38) },
    };
    for (const auto& c : cases)
    {
        KorvalAudioProcessor target;
        target.getModel().tapeSettings[0].bus = 3;
        target.setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (target.getModel().tapeSettings[0].bus, 3) << c.name;
        // Unlike a refused project chunk, these raise stateReceived while leaving the model as it
        // was.
        EXPECT_TRUE (target.getSession().stateReceived.load()) << c.name;
    }
}

TEST (SessionRestore, ALegacyChunkAppliesItsSettingsTreeAlone)
{
    KorvalAudioProcessor source;
    source.getModel().tapeSettings[1].bus = 6;
    auto tree = source.buildSettingsTree();
    juce::MemoryBlock legacy;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), legacy);

    KorvalAudioProcessor target;
    // A legacy chunk carries no session tree, so the title must stay the fresh instance's.
    const auto title = target.getSession().getProjectTitle();
    target.setStateInformation (legacy.getData(), (int) legacy.getSize());
    EXPECT_EQ (target.getModel().tapeSettings[1].bus, 6);
    EXPECT_EQ (target.getSession().getProjectTitle(), title);
    EXPECT_TRUE (target.getSession().stateReceived.load());
}

TEST (SessionSave, TwoSavesWithoutAChangeGiveTheSameBytes)
{
    KorvalAudioProcessor processor;
    const auto first = chunkOf (processor);
    // Two saves in a row with nothing changed must give byte-identical chunks.
    const auto second = chunkOf (processor);
    EXPECT_EQ (first, second);

    processor.getModel().tapeSettings[0].bus = 2;
    const auto changed = chunkOf (processor);
    EXPECT_NE (changed, first) << "a change is saved at once, not after the reuse window";
}

TEST (SessionSave, SaveLoadSaveKeepsTheDocument)
{
    const auto first = differentProject();
    KorvalAudioProcessor target;
    target.prepareToPlay (48000.0, 512);
    target.setStateInformation (first.getData(), (int) first.getSize());
    const auto second = chunkOf (target);

    auto withoutUnsaved = [] (const juce::String& document)
    {
        auto xml = juce::parseXML (document);
        xml->getChildByName ("Session")->removeAttribute ("unsaved");
        return xml->toString();
    };
    EXPECT_EQ (withoutUnsaved (documentOf (first)), withoutUnsaved (documentOf (second)));
    target.releaseResources();
}

TEST (SessionFingerprint, CountsTheProjectButNotTheUsersPreferencesOrTheTempo)
{
    struct Case
    {
        const char* name;
        std::function<void (KorvalAudioProcessor&)> change;
        bool changesFingerprint;
    };
    // User preferences, the tempo and momentary parameters leave the fingerprint as it was. A
    // project parameter, a set-up field and a loop edit on an added tape change it.
    const Case cases[] = {
        { "loop threshold preference", [] (KorvalAudioProcessor& p)
          { parameter (p, KorvalParameters::globalParameterId ("loopThresholdDb")).setValueNotifyingHost (0.3f); },
          false },
        { "free run preference", [] (KorvalAudioProcessor& p)
          { parameter (p, KorvalParameters::globalParameterId ("freeRunWhenStopped")).setValueNotifyingHost (1.0f); },
          false },
        { "tempo parameter", [] (KorvalAudioProcessor& p)
          { parameter (p, KorvalParameters::globalParameterId ("tempo")).setValueNotifyingHost (0.9f); },
          false },
        { "momentary arm", [] (KorvalAudioProcessor& p)
          { parameter (p, KorvalParameters::tapeParameterId (0, "arm")).setValueNotifyingHost (1.0f); },
          false },
        { "tape output volume", [] (KorvalAudioProcessor& p)
          { parameter (p, KorvalParameters::tapeParameterId (0, "outputVolume")).setValueNotifyingHost (0.2f); },
          true },
        { "tape bus", [] (KorvalAudioProcessor& p)
          { p.getModel().tapeSettings[0].bus = 4; },
          true },
        { "a loop edit", [] (KorvalAudioProcessor& p)
          { p.getWorker().getStore (0).changeCount.fetch_add (1); },
          true },
        { "a loop edit on a tape that is not added", [] (KorvalAudioProcessor& p)
          { p.getWorker().getStore (3).changeCount.fetch_add (1); },
          false },
    };
    for (const auto& c : cases)
    {
        // Each case starts from its own fresh processor, so only that one change is measured.
        KorvalAudioProcessor processor;
        const auto before = processor.fingerprint();
        c.change (processor);
        EXPECT_EQ (processor.fingerprint() != before, c.changesFingerprint) << c.name;
    }
}

TEST (SessionFingerprint, TheChunkKeyFollowsTheSessionText)
{
    const juce::ValueTree a ("Session", { { "title", "A" } });
    const juce::ValueTree b ("Session", { { "title", "B" } });
    // The key depends on both the number and the session tree: the same inputs give the same key,
    // and a different title or number gives a different one.
    EXPECT_EQ (SessionState::chunkKey (42, a), SessionState::chunkKey (42, a));
    EXPECT_NE (SessionState::chunkKey (42, a), SessionState::chunkKey (42, b));
    EXPECT_NE (SessionState::chunkKey (42, a), SessionState::chunkKey (43, a));
}

TEST (SessionSave, AFailedWriteHandsOverTheLastCompleteChunk)
{
    struct Case
    {
        const char* name;
        std::string lastComplete;
        bool succeeded;
        std::string handedOver;
        std::string lastAfter;
    };
    // On success the fresh chunk is handed over and becomes the last complete one. On failure the
    // last complete chunk is handed over and kept; with no last chunk the fresh one goes out while
    // the last stays empty.
    const Case cases[] = {
        { "success replaces the last", "old", true, "fresh", "fresh" },
        { "failure keeps the last", "old", false, "old", "old" },
        { "failure with nothing before", "", false, "fresh", "" },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock fresh ("fresh", 5), last (c.lastComplete.data(), c.lastComplete.size()), destination;
        SessionState::handOverChunk (fresh, c.succeeded, last, destination);
        EXPECT_EQ (destination.toString(), juce::String (c.handedOver)) << c.name;
        EXPECT_EQ (last.toString(), juce::String (c.lastAfter)) << c.name;
    }
}

TEST (SessionSave, TheSessionTreeOfAFreshInstance)
{
    KorvalAudioProcessor processor;
    const auto session = processor.getSession().buildSessionTree();
    EXPECT_EQ (session.getType().toString(), "Session");
    EXPECT_EQ (session["file"].toString(), "");
    EXPECT_EQ (session["title"].toString(), "Untitled");
    EXPECT_FALSE ((bool) session["unsaved"]);
    EXPECT_EQ ((int) session["oscPort"], 9595);
    EXPECT_FALSE ((bool) session["linkStartStopSync"]);
    // The properties must appear in exactly this order and number.
    const char* order[] = { "file", "title", "unsaved", "oscPort", "bufferSeconds", "linkStartStopSync" };
    ASSERT_EQ (session.getNumProperties(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (session.getPropertyName (i).toString(), order[i]);
}

TEST (SessionRestore, ASessionAppliesItsTitleAndFlags)
{
    KorvalAudioProcessor processor;
    auto& session = processor.getSession();
    // An empty title falls back to Untitled, and bufferSeconds 99999 is clamped to
    // longestRecordingBufferSeconds. This tree, which sets unsaved, makes applySession return
    // true.
    EXPECT_TRUE (session.applySession (juce::ValueTree ("Session", { { "title", "" }, { "unsaved", true }, { "bufferSeconds", 99999 } })));
    EXPECT_EQ (session.getProjectTitle(), "Untitled");
    EXPECT_EQ (processor.getTapeEngine().getRecordingBufferSeconds(), TapeEngine::longestRecordingBufferSeconds);
    // Without unsaved the call returns false, while the title and the Link start-stop flag still
    // apply.
    EXPECT_FALSE (session.applySession (juce::ValueTree ("Session", { { "title", "Live" }, { "linkStartStopSync", true } })));
    EXPECT_EQ (session.getProjectTitle(), "Live");
    EXPECT_TRUE (processor.getTransport().linkStartStopSync);
}

TEST (SessionRestore, TheFileOfASessionIsKeptAndAnUntitledProjectForgetsItWithItsUnsavedMark)
{
    // A session saved with unsaved changes, restored before the first prepare.
    KorvalAudioProcessor source;
    source.getSession().applySession (juce::ValueTree ("Session", { { "title", "Live" }, { "file", "/sets/live.zarn" } }));
    // The mark is set directly so the saved chunk carries both the file and the unsaved flag.
    source.getSession().unsavedChanges = true;
    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);

    KorvalAudioProcessor target;
    // Restored before the first prepare, so the project is taken when prepareToPlay runs.
    target.setStateInformation (chunk.getData(), (int) chunk.getSize());
    target.prepareToPlay (48000.0, 512);
    auto& session = target.getSession();
    EXPECT_EQ (session.getProjectFile(), "/sets/live.zarn");
    EXPECT_EQ (session.buildSessionTree()["file"].toString(), "/sets/live.zarn");
    // A cache refresh keeps the unsaved mark that came with the session.
    session.refreshStateCache();
    ASSERT_TRUE (session.unsavedChanges.load()) << "the session's own mark";

    // Starting an untitled project clears the title, the file and the unsaved mark in one call.
    session.beginUntitledProject();
    EXPECT_EQ (session.getProjectTitle(), "Untitled");
    EXPECT_EQ (session.getProjectFile(), "");
    EXPECT_FALSE (session.unsavedChanges.load());
    session.refreshStateCache();
    EXPECT_FALSE (session.unsavedChanges.load()) << "the old mark is gone, and no baseline is taken before the settle time";

    session.setProjectTitle ("Gig");
    EXPECT_EQ (session.getProjectTitle(), "Gig");
    // A title made only of spaces is ignored, and the previous title stays.
    session.setProjectTitle ("  ");
    EXPECT_EQ (session.getProjectTitle(), "Gig");
    target.releaseResources();
}

TEST (SessionMidi, BindingsRoundTripAndDamagedOnesAreRepairedOrDropped)
{
    // Maps an action id to its index in the MIDI action table.
    const auto actionIndex = [] (const char* id)
    { return zarn::findMidiAction (id); };

    KorvalAudioProcessor source;
    MidiMap::Binding clear;
    // A CC binding to loop.Clear on index 1, channel 2 and number 7, with range 1 to 127.
    clear.target = actionIndex ("loop.Clear");
    clear.index = 1;
    clear.channel = 2;
    clear.number = 7;
    clear.low = 1.0f;
    clear.high = 127.0f;
    source.getMidiMap().replaceBindings ({ clear });
    auto tree = source.buildSettingsTree();

    // Damage: a channel and number out of range, an unknown action, a switch with a CC's range.
    auto midi = tree.getChildWithName ("Midi");
    // The saved tree holds the single binding, named by its action id and with type cc, so each
    // copy below starts from a valid binding.
    ASSERT_EQ (midi.getNumChildren(), 1);
    EXPECT_EQ (midi.getChild (0).getProperty ("target").toString(), "loop.Clear");
    EXPECT_EQ (midi.getChild (0).getProperty ("type").toString(), "cc");
    auto damaged = midi.getChild (0).createCopy();
    // Channel 0 and number 200 lie out of range; the restore brings them to 1 and 127.
    damaged.setProperty ("channel", 0, nullptr).setProperty ("number", 200, nullptr);
    midi.appendChild (damaged, nullptr);
    auto unknown = midi.getChild (0).createCopy();
    unknown.setProperty ("target", "loop.Teleport", nullptr);
    midi.appendChild (unknown, nullptr);
    auto mute = midi.getChild (0).createCopy();
    mute.setProperty ("target", "loop.Mute", nullptr).setProperty ("type", "note", nullptr);
    midi.appendChild (mute, nullptr);

    juce::MemoryBlock legacy;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), legacy);
    KorvalAudioProcessor target;
    target.setStateInformation (legacy.getData(), (int) legacy.getSize());
    // The restored bindings are only read after the map has ticked once.
    target.getMidiMap().tick();

    const auto& bindings = target.getMidiMap().getBindings();
    // Of the four bindings in the tree, the three that stay keep their saved order: the valid one,
    // the repaired one, then the switch.
    ASSERT_EQ (bindings.size(), 3u) << "the unknown action is dropped";
    EXPECT_EQ (bindings[0].binding.target, clear.target);
    EXPECT_EQ (bindings[0].binding.index, 1);
    EXPECT_EQ (bindings[0].binding.channel, 2);
    EXPECT_EQ (bindings[0].binding.number, 7);
    EXPECT_EQ (bindings[1].binding.channel, 1);
    EXPECT_EQ (bindings[1].binding.number, 127);
    EXPECT_EQ (bindings[2].binding.type, MidiMap::MessageType::note);
    EXPECT_FLOAT_EQ (bindings[2].binding.low, 0.0f) << "a switch takes the range 0..1";
    EXPECT_FLOAT_EQ (bindings[2].binding.high, 1.0f);
}
