// A seeded random-input driver for the state chunk reader: valid chunks with bytes changed,
// cut or inserted, and wholly random bytes behind a ZIP signature, restored into a processor.
// A fixed seed and round count make every failure repeat exactly.

#include "params/KorvalParameters.h"
#include "plugin/KorvalAudioProcessor.h"
#include "session/ChunkProbes.h"
#include "session/ProjectFile.h"
#include "session/StateArchive.h"
#include "support/HostParameters.h"
#include "support/HostPlayHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

namespace
{
constexpr std::uint32_t seed = 20260517;
constexpr int rounds = 400;
} // namespace

TEST (StateChunkFuzz, DamagedChunksNeverCrashAndAreMostlyRefused)
{
    KorvalAudioProcessor source;
    juce::MemoryBlock valid;
    source.getStateInformation (valid);
    ASSERT_GT (valid.getSize(), 100u);

    KorvalAudioProcessor target;
    std::mt19937 random (seed);
    auto between = [&random] (int low, int high)
    { return std::uniform_int_distribution<int> (low, high) (random); };

    int accepted = 0;
    for (int round = 0; round < rounds; ++round)
    {
        auto chunk = valid;
        auto* bytes = static_cast<std::uint8_t*> (chunk.getData());
        switch (round % 4)
        {
            case 0: // a few bytes changed anywhere, the headers included
                for (int n = between (1, 4); --n >= 0;)
                    bytes[between (0, (int) chunk.getSize() - 1)] = (std::uint8_t) between (0, 255);
                break;
            case 1: // cut short
                chunk.setSize ((std::size_t) between (4, (int) chunk.getSize() - 1));
                break;
            case 2: // bytes inserted
            {
                juce::MemoryBlock junk ((std::size_t) between (1, 64));
                for (std::size_t i = 0; i < junk.getSize(); ++i)
                    static_cast<std::uint8_t*> (junk.getData())[i] = (std::uint8_t) between (0, 255);
                chunk.insert (junk.getData(), junk.getSize(), (std::size_t) between (0, (int) chunk.getSize()));
                break;
            }
            default: // random bytes behind the signature
                for (std::size_t i = 4; i < chunk.getSize(); ++i)
                    bytes[i] = (std::uint8_t) between (0, 255);
                break;
        }

        ProjectFile::Data record;
        if (ProjectFile::readStateChunk (chunk.getData(), chunk.getSize(), record).wasOk())
            ++accepted;
        target.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
    // A change inside the document's bytes always breaks its CRC; only a change the reader never
    // looks at (a time stamp, for instance) leaves a chunk readable.
    EXPECT_LT (accepted, rounds / 4);
}

TEST (StateChunkFuzz, RandomSettingsTreesAreAppliedWithinTheirLimits)
{
    std::mt19937 random (seed);
    auto between = [&random] (int low, int high)
    { return std::uniform_int_distribution<int> (low, high) (random); };
    const char* children[] = { "Routing", "Loops", "Groups", "Grid", "Osc", "Midi" };
    const char* keys[] = { "bus0", "bus3", "added", "colour1", "rows", "cols", "e0", "e2", "e9", "name", "colour", "tapes", "feedback", "alias0" };

    KorvalAudioProcessor target;
    for (int round = 0; round < rounds; ++round)
    {
        juce::ValueTree tree ("krv_state");
        for (const auto* child : children)
        {
            if (between (0, 3) == 0)
                continue;
            juce::ValueTree node (child);
            for (int n = between (0, 6); --n >= 0;)
            {
                const auto* key = keys[between (0, (int) std::size (keys) - 1)];
                if (between (0, 1) == 0)
                    node.setProperty (key, between (-1000, 1000), nullptr);
                else
                    node.setProperty (key, juce::String::repeatedString ("|x/", between (0, 5)) + juce::String (between (-9, 99)), nullptr);
            }
            for (int g = between (0, 14); juce::String (child) == "Groups" && --g >= 0;)
                node.appendChild (juce::ValueTree ("Group", { { "name", between (0, 2) == 0 ? juce::String() : juce::String (between (0, 3)) },
                                                              { "colour", between (-20, 20) },
                                                              { "tapes", between (-20, 20) } }),
                                  nullptr);
            tree.appendChild (node, nullptr);
        }
        target.getSession().applySettingsTree (tree);

        const auto& model = target.getModel();
        ASSERT_LE (model.groups.groups.size(), 12u);
        std::uint32_t claimed = 0;
        for (const auto& group : model.groups.groups)
        {
            ASSERT_TRUE (group.colour >= 0 && group.colour <= 11);
            ASSERT_EQ (group.tapes & claimed, 0u) << "a tape in two groups";
            claimed |= group.tapes;
            ASSERT_TRUE (group.name.isNotEmpty());
        }
        ASSERT_TRUE (model.grid.rows >= 1 && model.grid.rows <= 8);
        ASSERT_TRUE (model.grid.columns >= 1 && model.grid.columns <= 8);
        for (const auto& settings : model.tapeSettings)
            ASSERT_TRUE (settings.bus >= 0 && settings.bus <= 8);
        ASSERT_EQ (model.presentMask.load() & ~0xFu, 0u);
    }
}

//==============================================================================
// The mutation sweep: a project with recorded loops is saved, and its chunk is damaged in the
// ways a chunk travels badly (bytes flipped, cut short, its entry renamed or named twice, its
// sizes and offsets changed) or its document is edited and wrapped again whole. Each mutant is
// restored into the running instance. A refused one must leave the session byte for byte as it
// was; an accepted one must be a chunk the reader had every right to accept.
namespace
{
constexpr std::uint32_t sweepSeed = 20260601;
constexpr int sweepRounds = 210; // 30 of each kind

enum class Mutation
{
    byteFlips,
    truncation,
    renamedEntry,
    duplicatedEntry,
    changedSize,
    changedOffset,
    editedDocument,
    count
};

const char* nameOf (Mutation m)
{
    const char* names[] = { "byte flips", "truncation", "renamed entry", "duplicated entry", "changed size", "changed offset", "edited document" };
    return names[(int) m];
}

/** Where the fields of a chunk of one stored entry named "project.xml" lie. */
struct Layout
{
    explicit Layout (std::size_t documentSize)
        : central (61 + documentSize), zip64End (central + 85), locator (zip64End + 56), end (locator + 20)
    {
    }

    static constexpr std::size_t localName = 30, localSizes = 45; // two 64-bit sizes in the extra field
    std::size_t central, zip64End, locator, end;
};

void putU64 (std::uint8_t* at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = (std::uint8_t) (value >> (8 * i));
}

std::uint64_t getU64 (const std::uint8_t* at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

class Mutator
{
public:
    Mutator (const juce::MemoryBlock& validChunk, std::string documentText)
        : valid (validChunk), document (std::move (documentText)), layout (document.size())
    {
    }

    juce::MemoryBlock make (Mutation kind)
    {
        auto chunk = valid;
        auto* bytes = static_cast<std::uint8_t*> (chunk.getData());
        const auto size = chunk.getSize();
        switch (kind)
        {
            case Mutation::byteFlips:
                for (int n = between (1, 4); --n >= 0;)
                    bytes[between (0, (int) size - 1)] ^= (std::uint8_t) between (1, 255);
                break;
            case Mutation::truncation:
                chunk.setSize ((std::size_t) between (0, (int) size - 1));
                break;
            case Mutation::renamedEntry:
            {
                // The local name, the directory's name, or both alike.
                const auto place = between (0, 2);
                const auto at = (std::size_t) between (0, 10);
                const auto letter = (std::uint8_t) between ('a', 'z');
                if (place != 1)
                    bytes[Layout::localName + at] = letter;
                if (place != 0)
                    bytes[layout.central + 46 + at] = letter;
                break;
            }
            case Mutation::duplicatedEntry:
                return withSecondDirectoryEntry (between (0, 1) == 0);
            case Mutation::changedSize:
            {
                const std::size_t fields[] = { Layout::localSizes, Layout::localSizes + 8, layout.central + 61, layout.central + 69,
                                               layout.zip64End + 24, layout.zip64End + 32, layout.zip64End + 40 };
                changeField (bytes + fields[between (0, (int) std::size (fields) - 1)]);
                break;
            }
            case Mutation::changedOffset:
            {
                const std::size_t fields[] = { layout.central + 77, layout.zip64End + 48, layout.locator + 8 };
                changeField (bytes + fields[between (0, (int) std::size (fields) - 1)]);
                break;
            }
            case Mutation::editedDocument:
            {
                auto text = document;
                for (int n = between (1, 3); --n >= 0;)
                    text[(std::size_t) between (0, (int) text.size() - 1)] = "<>\"=&/ 0.9e-nix"[between (0, 14)];
                return ChunkProbes::zipChunk (text);
            }
            case Mutation::count:
                break;
        }
        return chunk;
    }

private:
    int between (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }

    /** A 64-bit field nudged a little or set to anything. */
    void changeField (std::uint8_t* at)
    {
        const auto old = getU64 (at);
        const auto nudge = (std::uint64_t) between (1, 64);
        const auto choice = between (0, 2);
        putU64 (at, choice == 0 ? old + nudge : choice == 1 ? old - nudge
                                                            : ((std::uint64_t) random() << 32 | random()));
    }

    /** The directory names the entry twice: under the same name, or under a name one letter
        apart. Counts and sizes are kept consistent, so only the names decide. */
    juce::MemoryBlock withSecondDirectoryEntry (bool sameName)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (valid.getData());
        std::vector<std::uint8_t> out (bytes, bytes + layout.zip64End);
        std::vector<std::uint8_t> header (bytes + layout.central, bytes + layout.zip64End);
        if (! sameName)
            header[46 + (std::size_t) between (0, 10)] ^= 0x20;
        out.insert (out.end(), header.begin(), header.end());

        const auto newZip64End = out.size();
        std::vector<std::uint8_t> tail (bytes + layout.zip64End, bytes + valid.getSize());
        putU64 (tail.data() + 24, 2);
        putU64 (tail.data() + 32, 2);
        putU64 (tail.data() + 40, 2 * 85);
        putU64 (tail.data() + 56 + 8, newZip64End);
        tail[76 + 8] = tail[76 + 10] = 2;
        tail[76 + 12] = 2 * 85;
        out.insert (out.end(), tail.begin(), tail.end());
        return { out.data(), out.size() };
    }

    const juce::MemoryBlock valid;
    const std::string document;
    const Layout layout;
    std::mt19937 random { sweepSeed };
};

/** A prepared processor with a set-up of its own and loops on two tapes. */
class RunningInstance
{
public:
    RunningInstance()
    {
        // Tapes 0 and 1 on the grid; the prepare makes them present.
        auto& model = processor.getModel();
        model.presentMask.store (0b0011);
        model.grid.cell (0, 1) = 1;
        host.sampleRate = ChunkProbes::lightSampleRate;
        processor.setPlayHead (&host);
        ChunkProbes::prepareLight (processor, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);

        model.userTapeNames[1] = "Bass";
        model.tapeSettings[1].bus = 2;
        static_cast<void> (model.groups.add());
        recordLoops();
    }

    /** Records a loop on each tape in use that holds none. A project load stops the transport
        until the host starts again, as a host does after it opens a project. */
    void recordLoops()
    {
        runBlocks (2);
        for (int tape = 0; tape < 2; ++tape)
            if (state (tape) != TapeState::loop)
                record (tape);
    }

    ~RunningInstance() { processor.releaseResources(); }

    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.25f, blockSize);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            host.timeInSamples += blockSize;
        }
    }

    TapeState state (int tape) { return processor.getTapes()[(std::size_t) tape].audio.state.load(); }

    static constexpr int blockSize = 512;
    HostPlayHead host;
    KorvalAudioProcessor processor;

private:
    void pulse (int tape, const char* action) { hostparameters::pulse (processor, tape, action); }

    void runUntil (int tape, std::initializer_list<TapeState> wanted)
    {
        auto reached = [&]
        { return std::find (wanted.begin(), wanted.end(), state (tape)) != wanted.end(); };
        for (int block = 0; block < 1000 && ! reached(); ++block)
            runBlocks (1);
        ASSERT_TRUE (reached()) << "tape " << tape << " in state " << (int) state (tape);
    }

    void record (int tape)
    {
        pulse (tape, "arm");
        // Right after a project load a tape may come back as a loop without recording.
        runUntil (tape, { TapeState::recording, TapeState::loop });
        if (state (tape) == TapeState::loop)
            return;
        runBlocks (100);
        pulse (tape, "stop");
        runUntil (tape, { TapeState::loop });
    }

    juce::AudioBuffer<float> buffer;
};

/** Every number a saved document holds for a parameter or a threshold is finite. */
bool savesOnlyFiniteNumbers (const std::string& document)
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (document.data(), (int) document.size()));
    if (xml == nullptr)
        return false;
    std::function<bool (const juce::XmlElement&)> finite = [&finite] (const juce::XmlElement& e)
    {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            if ((e.getAttributeName (i) == "value" || e.getAttributeName (i).startsWith ("thresholdDb"))
                && ! std::isfinite (e.getAttributeValue (i).getDoubleValue()))
                return false;
        for (auto* child : e.getChildIterator())
            if (! finite (*child))
                return false;
        return true;
    };
    return finite (*xml);
}
} // namespace

TEST (StateChunkMutation, RefusedChunksLeaveTheRunningSessionAsItWasAndAcceptedOnesAreSound)
{
    RunningInstance instance;
    auto& processor = instance.processor;
    juce::MemoryBlock valid;
    processor.getStateInformation (valid);
    const auto document = ChunkProbes::documentOf (valid);
    ASSERT_FALSE (document.empty());

    Mutator mutator (valid, document);
    int refused[(int) Mutation::count] = {}, accepted[(int) Mutation::count] = {};
    for (int round = 0; round < sweepRounds; ++round)
    {
        const auto kind = (Mutation) (round % (int) Mutation::count);
        const auto chunk = mutator.make (kind);
        ProjectFile::Data record;
        const bool readable = ProjectFile::readStateChunk (chunk.getData(), chunk.getSize(), record).wasOk();

        instance.runBlocks (2);
        const auto before = ChunkProbes::sessionOf (processor);
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());

        if (! readable)
        {
            ++refused[(int) kind];
            ASSERT_EQ (ChunkProbes::sessionOf (processor), before) << nameOf (kind) << ", round " << round;
            continue;
        }

        ++accepted[(int) kind];
        if (kind == Mutation::editedDocument)
        {
            // A document that still reads as a project is taken as any project is: its values
            // within their limits, and saved again as finite numbers.
            ASSERT_TRUE (savesOnlyFiniteNumbers (ChunkProbes::documentOf (processor))) << "round " << round;
        }
        else
        {
            // Damage the reader let through touched only bytes it does not read: the document
            // is the saved one, byte for byte (any change to it would break its checksum).
            ASSERT_EQ (ChunkProbes::documentOf (chunk), document) << nameOf (kind) << ", round " << round;
        }
        // The load cleared the loops (a chunk holds no audio): they are recorded again.
        instance.recordLoops();
    }

    int totalRefused = 0;
    for (int kind = 0; kind < (int) Mutation::count; ++kind)
    {
        totalRefused += refused[kind];
        std::printf ("[ sweep    ] %-16s refused %3d, accepted %3d\n", nameOf ((Mutation) kind), refused[kind], accepted[kind]);
    }
    std::printf ("[ sweep    ] refused %d of %d (%.0f %%)\n", totalRefused, sweepRounds, 100.0 * totalRefused / sweepRounds);
    EXPECT_GT (totalRefused, sweepRounds / 2);
}
