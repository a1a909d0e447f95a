/*
 * Tests ProjectFile, which writes a project record (sample rate, tempos, settings tree and session
 * tree) as an XML document with root ZarnProject inside a one-entry state archive, and reads it
 * back. Reading refuses a newer minimum reader version before a missing sample rate, and refuses
 * other roots, DOCTYPEs and non-XML as damaged, each with its own message. A refused read leaves
 * the record untouched.
 */
#include "session/ProjectFile.h"
#include "session/StateArchive.h"

#include <gtest/gtest.h>

namespace
{
ProjectFile::Data sampleRecord()
{
    // Settings root krv_state with settingsVersion 1; tempo and own tempo are equal, so a read
    // can't mix them up unnoticed.
    ProjectFile::Data record;
    record.settings = juce::ValueTree ("krv_state", { { "settingsVersion", 1 } });
    record.sampleRate = 44100.0;
    record.tempo = 120.0;
    record.ownTempo = 120.0;
    record.session = juce::ValueTree ("Session", { { "title", "Set" } });
    return record;
}

juce::MemoryBlock chunkOf (const juce::String& documentText)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    // The document goes in as UTF-8 bytes with their byte count, under the name ProjectFile reads,
    // so only the document text varies between cases.
    EXPECT_TRUE (StateArchive::write (out, ProjectFile::entryName, { documentText.toRawUTF8(), documentText.getNumBytesAsUTF8() }));
    return chunk;
}

juce::Result read (const juce::String& documentText, ProjectFile::Data& record)
{
    const auto chunk = chunkOf (documentText);
    return ProjectFile::readStateChunk (chunk.getData(), chunk.getSize(), record);
}

const juce::String damaged { "The saved session isn't a zarn project, or is damaged." };
const juce::String newer { "The saved session was saved by a newer zarn." };
const juce::String noRate { "The saved session has no sample rate." };
} // namespace

TEST (ProjectDocument, StartsWithTheDeclarationAndTheRootsPropertiesInOrder)
{
    auto record = sampleRecord();
    const auto bytes = ProjectFile::documentBytes (record);
    const juce::String text (juce::CharPointer_UTF8 (static_cast<const char*> (bytes.getData())), bytes.getSize());

    // The declaration, a blank line, and then the root with version 2 and savedBy as its first
    // attributes.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ZarnProject version=\"2\" savedBy=\"zarn 1.0.0\""))
        << text.substring (0, 120);
    // Once every CR LF is removed, no LF may remain, so no line ends in a bare LF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends with CR LF";

    int last = -1;
    // Each index must exceed the one before it. A missing attribute gives -1 and fails, and last
    // starts at -1 so the first attribute only has to be present.
    for (const char* attribute : { "version=", "savedBy=", "minReaderVersion=", "sampleRate=", "tempo=", "ownTempo=" })
    {
        const int at = text.indexOf (juce::String (" ") + attribute);
        EXPECT_GT (at, last) << attribute;
        last = at;
    }
    // The settings tree sits inside a Settings element, which closes before the Session element
    // starts.
    EXPECT_LT (text.indexOf ("<Settings>"), text.indexOf ("<krv_state"));
    EXPECT_LT (text.indexOf ("</Settings>"), text.indexOf ("<Session"));
}

TEST (ProjectDocument, MinReaderVersionFollowsTheFileFormat)
{
    // File formats 0 and 1 ask for reader version 2; format 2 asks for version 1.
    for (const auto& [format, expected] : { std::pair { 0, 2 }, std::pair { 1, 2 }, std::pair { 2, 1 } })
    {
        auto record = sampleRecord();
        record.fileFormat = format;
        EXPECT_EQ ((int) ProjectFile::buildDocument (record).getProperty ("minReaderVersion"), expected) << format;
    }
}

TEST (ProjectDocument, RoundTripsThroughTheChunk)
{
    const auto original = sampleRecord();
    juce::MemoryBlock chunk;
    {
        juce::MemoryOutputStream out (chunk, false);
        ASSERT_TRUE (ProjectFile::writeStateChunk (original, out).wasOk());
    }
    ProjectFile::Data read;
    ASSERT_TRUE (ProjectFile::readStateChunk (chunk.getData(), chunk.getSize(), read).wasOk());
    EXPECT_EQ (read.sampleRate, 44100.0);
    EXPECT_EQ (read.tempo, 120.0);
    EXPECT_EQ (read.ownTempo, 120.0);
    // isEquivalentTo compares types, properties and children, so both trees must come back whole.
    EXPECT_TRUE (read.settings.isEquivalentTo (original.settings));
    EXPECT_TRUE (read.session.isEquivalentTo (original.session));
}

TEST (ProjectDocument, ChecksAreMadeInOrderWithTheirMessages)
{
    struct Case
    {
        const char* name;
        const char* document;
        juce::String error; // empty: accepted
        double ownTempo = 0.0;
        bool hasSettings = false;
    };
    // Rules traced by the cases: minReaderVersion above 2 is newer and is checked before the
    // sample rate; a sample rate that is absent, below 1000 or not finite is refused. A root other
    // than ZarnProject, non-XML or a DOCTYPE is damaged. An own tempo that is absent, 0, 19.9 or
    // not finite falls back to the tempo, and a tempo of -inf reads as 0.
    const Case cases[] = {
        { "no minReaderVersion", "<ZarnProject sampleRate=\"48000\"/>", {} },
        { "minReaderVersion 2", "<ZarnProject minReaderVersion=\"2\" sampleRate=\"48000\"/>", {} },
        { "minReaderVersion 3", "<ZarnProject minReaderVersion=\"3\" sampleRate=\"48000\"/>", newer },
        { "newer before no sample rate", "<ZarnProject minReaderVersion=\"7\"/>", newer },
        { "no sample rate", "<ZarnProject/>", noRate },
        { "sample rate 999.9", "<ZarnProject sampleRate=\"999.9\"/>", noRate },
        { "sample rate 1000", "<ZarnProject sampleRate=\"1000\"/>", {} },
        { "a bare settings tree", "<krv_state sampleRate=\"48000\"/>", damaged },
        { "a bare Settings root", "<Settings sampleRate=\"48000\"/>", damaged },
        { "not XML", "ZarnProject", damaged },
        { "a DOCTYPE", "<!DOCTYPE ZarnProject><ZarnProject sampleRate=\"48000\"/>", damaged },
        { "own tempo from the tempo", "<ZarnProject sampleRate=\"48000\" tempo=\"120\"/>", {}, 120.0 },
        { "own tempo 0 gives the tempo", "<ZarnProject sampleRate=\"48000\" tempo=\"120\" ownTempo=\"0\"/>", {}, 120.0 },
        { "own tempo 19.9 gives the tempo", "<ZarnProject sampleRate=\"48000\" tempo=\"0\" ownTempo=\"19.9\"/>", {}, 0.0 },
        { "own tempo kept", "<ZarnProject sampleRate=\"48000\" tempo=\"120\" ownTempo=\"90\"/>", {}, 90.0 },
        { "sample rate inf", "<ZarnProject sampleRate=\"inf\"/>", noRate },
        { "sample rate 1e309", "<ZarnProject sampleRate=\"1e309\"/>", noRate },
        { "own tempo inf gives the tempo", "<ZarnProject sampleRate=\"48000\" tempo=\"120\" ownTempo=\"inf\"/>", {}, 120.0 },
        { "own tempo nan gives the tempo", "<ZarnProject sampleRate=\"48000\" tempo=\"120\" ownTempo=\"nan\"/>", {}, 120.0 },
        { "tempo -inf is no tempo", "<ZarnProject sampleRate=\"48000\" tempo=\"-inf\" ownTempo=\"nan\"/>", {}, 0.0 },
        { "Settings without a child", "<ZarnProject sampleRate=\"48000\"><Settings/></ZarnProject>", {} },
        { "Settings with a child", "<ZarnProject sampleRate=\"48000\"><Settings><krv_state/></Settings></ZarnProject>", {}, 0.0, true },
    };
    for (const auto& c : cases)
    {
        ProjectFile::Data record;
        // No accepted document can give 1.0, since rates below 1000 are refused, so it works as an
        // untouched marker.
        record.sampleRate = 1.0; // a refusal leaves the record alone
        const auto result = read (c.document, record);
        EXPECT_EQ (result.getErrorMessage(), c.error) << c.name;
        if (result.failed())
        {
            EXPECT_EQ (record.sampleRate, 1.0) << c.name;
            continue;
        }
        EXPECT_EQ (record.ownTempo, c.ownTempo) << c.name;
        EXPECT_EQ (record.settings.isValid(), c.hasSettings) << c.name;
        EXPECT_EQ (record.fileFormat, 1) << "the file format is the user's, not the project's";
    }
}

TEST (ProjectDocument, ChunksWithoutAReadableProjectEntryAreDamaged)
{
    ProjectFile::Data record;
    // A null pointer with size 0 is reported as damaged rather than read.
    EXPECT_EQ (ProjectFile::readStateChunk (nullptr, 0, record).getErrorMessage(), damaged);

    juce::MemoryBlock otherName;
    {
        juce::MemoryOutputStream out (otherName, false);
        // 33 is the byte length of the document literal. The document itself is valid, so only the
        // entry name Project.xml makes the chunk damaged.
        ASSERT_TRUE (StateArchive::write (out, "Project.xml", { "<ZarnProject sampleRate=\"48000\"/>", 33 }));
    }
    EXPECT_EQ (ProjectFile::readStateChunk (otherName.getData(), otherName.getSize(), record).getErrorMessage(), damaged);
}
