/*
 * Tests the StateArchive ZIP writer and reader: the CRC-32 and DOS time helpers, the exact byte
 * layout of a one-entry stored archive with Zip64 records, write failure on a full stream, round
 * trips, damaged, truncated and duplicate-named archives, and the text of legacy VC2 chunks. Each
 * archive is written into memory with StateArchive::write and read back through readDirectory or
 * readNamedEntry on a fresh MemoryInputStream. Little-endian get and put helpers read or patch
 * single fields at offsets derived from the layout constants below. archiveOfEntries builds
 * multi-entry archives by splicing the records of single-entry archives under one directory.
 */
#include "session/StateArchive.h"

#include "session/ProjectFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
juce::MemoryBlock bytesOf (const std::string& text)
{
    // Copies the characters without a terminating zero, so "<a/>" gives a 4-byte block.
    return { text.data(), text.size() };
}

// Fails the calling test through EXPECT_TRUE if the writer reports failure, but still returns
// whatever bytes were written.
juce::MemoryBlock archiveOf (const juce::MemoryBlock& document, const juce::String& name = "project.xml")
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    EXPECT_TRUE (StateArchive::write (out, name, document));
    // Flushing trims the external block to the bytes actually written, so sizes such as 1244
    // compare exactly.
    out.flush();
    return chunk;
}

// Reads least significant byte first, as ZIP stores integers: bytes 50 4B 03 04 give 0x04034b50.
// There is no bounds check, so at + 4 must not pass the block's end.
std::uint32_t u32At (const juce::MemoryBlock& b, std::size_t at)
{
    const auto* p = static_cast<const std::uint8_t*> (b.getData()) + at;
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint16_t u16At (const juce::MemoryBlock& b, std::size_t at)
{
    const auto* p = static_cast<const std::uint8_t*> (b.getData()) + at;
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

std::uint64_t u64At (const juce::MemoryBlock& b, std::size_t at)
{
    // The low word comes first, so a 64-bit field is two 32-bit reads at at and at + 4.
    return (std::uint64_t) u32At (b, at) | ((std::uint64_t) u32At (b, at + 4) << 32);
}

// Writes v in little-endian order over existing bytes without growing the block, so the field must
// already lie inside it.
void putU32 (juce::MemoryBlock& b, std::size_t at, std::uint32_t v)
{
    auto* p = static_cast<std::uint8_t*> (b.getData()) + at;
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

void putU16 (juce::MemoryBlock& b, std::size_t at, std::uint16_t v)
{
    auto* p = static_cast<std::uint8_t*> (b.getData()) + at;
    p[0] = (std::uint8_t) v;
    p[1] = (std::uint8_t) (v >> 8);
}

std::vector<ZipEntryRecord> directoryOf (const juce::MemoryBlock& chunk)
{
    // Each helper opens its own stream over the chunk, so a read never starts where an earlier
    // read left off.
    juce::MemoryInputStream in (chunk, false);
    return StateArchive::readDirectory (in);
}

std::optional<juce::MemoryBlock> projectOf (const juce::MemoryBlock& chunk)
{
    juce::MemoryInputStream in (chunk, false);
    return StateArchive::readNamedEntry (in, "project.xml");
}

// The layout of the archive of a 1000-byte document named "project.xml" (11 bytes).
constexpr std::size_t documentBytes = 1000;
// The local header is 30 bytes, followed by the 11-byte name and a 20-byte Zip64 extra field (a
// 4-byte tag and length plus two 64-bit sizes). That puts the data at 61.
constexpr std::size_t dataStart = 30 + 11 + 20;
constexpr std::size_t centralAt = dataStart + documentBytes; // 1061
// The central header is 46 bytes, plus the name and a 28-byte extra field (a 4-byte tag and length
// plus two sizes and an offset): 1061 + 85 = 1146.
constexpr std::size_t zip64EndAt = centralAt + 46 + 11 + 28; // 1146
// The Zip64 end record is 56 bytes, the locator 20 and the classic end record 22: 1146 + 56 + 20 +
// 22 = 1244.
constexpr std::size_t locatorAt = zip64EndAt + 56;
constexpr std::size_t endAt = locatorAt + 20;
constexpr std::size_t archiveBytes = endAt + 22; // 1244
} // namespace

TEST (StateArchiveCrc, MatchesTheStandardCheckValues)
{
    // 0xCBF43926 is the published CRC-32 check value for "123456789", and empty input must give 0.
    EXPECT_EQ (StateArchive::crc32 ("123456789", 9), 0xCBF43926u);
    EXPECT_EQ (StateArchive::crc32 ("", 0), 0u);
    EXPECT_EQ (StateArchive::crc32 ("a", 1), 0xE8B7BE43u);
}

TEST (StateArchiveDosTime, PacksLocalTimeAndHoldsEarlyYearsAt1980)
{
    struct Case
    {
        int year, month, day, hours, minutes, seconds;
        std::uint16_t time, date;
    };
    // juce::Time months count from 0, so month 2 is March (DOS month 3). DOS seconds are stored
    // halved and rounded down, so 45 becomes 22 and 59 becomes 29. The 1975 case keeps its month,
    // day and time, but its year field is 0, the DOS value for 1980.
    const Case cases[] = {
        { 2026, 2, 5, 9, 7, 45, (9 << 11) | (7 << 5) | 22, ((2026 - 1980) << 9) | (3 << 5) | 5 },
        { 1980, 0, 1, 0, 0, 1, 0, (1 << 5) | 1 },
        { 1975, 11, 31, 23, 59, 59, (23 << 11) | (59 << 5) | 29, (12 << 5) | 31 },
    };
    for (const auto& c : cases)
    {
        // The final true builds the time in local time, the time zone that dosTimeOf is expected
        // to pack.
        const juce::Time time (c.year, c.month, c.day, c.hours, c.minutes, c.seconds, 0, true);
        const auto stamp = StateArchive::dosTimeOf (time);
        EXPECT_EQ (stamp.time, c.time) << c.year;
        EXPECT_EQ (stamp.date, c.date) << c.year;
    }
}

TEST (StateArchiveWrite, LaysOutEveryRecordAtItsPlace)
{
    // A zero-filled 1000-byte document keeps the layout constants valid while its CRC is still
    // checked.
    const juce::MemoryBlock document (documentBytes, true);
    const auto chunk = archiveOf (document);
    ASSERT_EQ (chunk.getSize(), archiveBytes);

    // Local header.
    EXPECT_EQ (u32At (chunk, 0), 0x04034b50u);
    // Version 45 is the ZIP version needed for Zip64. Flag 0x0800 (bit 11) marks the name as
    // UTF-8, and method 0 means stored.
    EXPECT_EQ (u16At (chunk, 4), 45);
    EXPECT_EQ (u16At (chunk, 6), 0x0800);
    EXPECT_EQ (u16At (chunk, 8), 0);
    EXPECT_EQ (u32At (chunk, 14), StateArchive::crc32 (document.getData(), document.getSize()));
    // Both 32-bit sizes are 0xFFFFFFFF, which sends a reader to the 64-bit sizes in the extra
    // field checked at 45 and 53.
    EXPECT_EQ (u32At (chunk, 18), 0xFFFFFFFFu);
    EXPECT_EQ (u32At (chunk, 22), 0xFFFFFFFFu);
    EXPECT_EQ (u16At (chunk, 26), 11);
    EXPECT_EQ (u16At (chunk, 28), 20);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (chunk.getData()) + 30, "project.xml", 11), 0);
    // Extra-field tag 1 is the Zip64 extended-information block. It holds 16 bytes of sizes in the
    // local header and 24 in the central header, where the header offset is added.
    EXPECT_EQ (u16At (chunk, 41), 1);
    EXPECT_EQ (u16At (chunk, 43), 16);
    EXPECT_EQ (u64At (chunk, 45), documentBytes);
    EXPECT_EQ (u64At (chunk, 53), documentBytes);

    // Central header.
    EXPECT_EQ (u32At (chunk, centralAt), 0x02014b50u);
    EXPECT_EQ (u16At (chunk, centralAt + 4), 45);
    EXPECT_EQ (u16At (chunk, centralAt + 6), 45);
    EXPECT_EQ (u16At (chunk, centralAt + 30), 28);
    // The central header's 32-bit local offset is also 0xFFFFFFFF, so the real offset 0 is read
    // from the extra field (checked at centralAt + 66 + 11).
    EXPECT_EQ (u32At (chunk, centralAt + 42), 0xFFFFFFFFu);
    EXPECT_EQ (u16At (chunk, centralAt + 46 + 11), 1);
    EXPECT_EQ (u16At (chunk, centralAt + 48 + 11), 24);
    EXPECT_EQ (u64At (chunk, centralAt + 50 + 11), documentBytes);
    EXPECT_EQ (u64At (chunk, centralAt + 58 + 11), documentBytes);
    EXPECT_EQ (u64At (chunk, centralAt + 66 + 11), 0u);

    // Zip64 end record, locator and end record.
    EXPECT_EQ (u32At (chunk, zip64EndAt), 0x06064b50u);
    // The Zip64 end record's size field excludes its first 12 bytes: 56 - 12 = 44.
    EXPECT_EQ (u64At (chunk, zip64EndAt + 4), 44u);
    EXPECT_EQ (u64At (chunk, zip64EndAt + 24), 1u);
    EXPECT_EQ (u64At (chunk, zip64EndAt + 32), 1u);
    // The directory size is the span between the directory's start and the Zip64 end record, here
    // 85 bytes.
    EXPECT_EQ (u64At (chunk, zip64EndAt + 40), zip64EndAt - centralAt);
    EXPECT_EQ (u64At (chunk, zip64EndAt + 48), centralAt);
    EXPECT_EQ (u32At (chunk, locatorAt), 0x07064b50u);
    EXPECT_EQ (u64At (chunk, locatorAt + 8), zip64EndAt);
    // The locator's last field is the total number of disks, which is 1 for a single-file archive.
    EXPECT_EQ (u32At (chunk, locatorAt + 16), 1u);
    EXPECT_EQ (u32At (chunk, endAt), 0x06054b50u);
    EXPECT_EQ (u16At (chunk, endAt + 8), 1);
    EXPECT_EQ (u16At (chunk, endAt + 10), 1);
    EXPECT_EQ (u32At (chunk, endAt + 12), zip64EndAt - centralAt);
    EXPECT_EQ (u32At (chunk, endAt + 16), centralAt);
    EXPECT_EQ (u16At (chunk, endAt + 20), 0);
}

TEST (StateArchiveWrite, StandardZipToolsListOneStoredProjectEntry)
{
    // Python's zipfile module serves as a reader independent of StateArchive. testzip() returns
    // None only if every entry's CRC matches.
    const auto python = juce::File ("/usr/bin/python3");
    if (! python.existsAsFile())
        GTEST_SKIP() << "python3 is not installed: the standard zip reader is not at hand";

    juce::MemoryBlock document;
    for (int i = 0; i < (int) documentBytes; ++i)
        document.append ("x", 1);
    const auto chunk = archiveOf (document);
    const auto file = juce::File::createTempFile ("zip");
    ASSERT_TRUE (file.replaceWithData (chunk.getData(), chunk.getSize()));

    juce::ChildProcess listing;
    const juce::StringArray command { python.getFullPathName(), "-c",
                                      "import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "assert z.testzip() is None\n"
                                      "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size)\n",
                                      file.getFullPathName() };
    ASSERT_TRUE (listing.start (command));
    const auto output = listing.readAllProcessOutput().trim();
    EXPECT_EQ (listing.getExitCode(), 0u) << output;
    // Each line is name, compression type and size, so "0" confirms the entry is stored, not
    // deflated.
    EXPECT_EQ (output, "project.xml 0 1000");
    file.deleteFile();
}

TEST (StateArchiveWrite, AFailingStreamReportsFailure)
{
    /** Takes the first bytes and then refuses every write. */
    struct FullDisk final : public juce::OutputStream
    {
        // Accepts whole writes until the next one would pass room bytes. It never takes part of a
        // write, and any later write fails too.
        explicit FullDisk (std::size_t roomBytes) : room (roomBytes) {}
        void flush() override {}
        // Seeking always fails, so the roomy case expects the writer to succeed without ever
        // moving back in the stream.
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return (juce::int64) written; }
        bool write (const void*, size_t size) override
        {
            if (written + size > room)
                return false;
            written += size;
            return true;
        }
        std::size_t room, written = 0;
    };

    const auto document = bytesOf ("<a/>");
    // The archive of the 4-byte document is 248 bytes (65 local, 85 central, 56 + 20 + 22 end
    // records). The rooms cut it in the local header (0, 40), in the central header (100), right
    // at the end of the directory (150) and inside the Zip64 end record (180).
    for (const std::size_t room : { (std::size_t) 0, (std::size_t) 40, (std::size_t) 100, (std::size_t) 150, (std::size_t) 180 })
    {
        FullDisk disk (room);
        EXPECT_FALSE (StateArchive::write (disk, "project.xml", document)) << room;
    }
    FullDisk roomy (1 << 16);
    EXPECT_TRUE (StateArchive::write (roomy, "project.xml", document));
}

TEST (StateArchiveRead, ReadsBackWhatWasWritten)
{
    const auto document = bytesOf ("<ZarnProject/>");
    const auto chunk = archiveOf (document);
    const auto entries = directoryOf (chunk);
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, "project.xml");
    EXPECT_EQ (entries[0].size, document.getSize());
    // The single entry's local header starts the archive, so its offset is 0. Method 0 means
    // stored.
    EXPECT_EQ (entries[0].localHeaderOffset, 0u);
    EXPECT_EQ (entries[0].method, 0);

    const auto read = projectOf (chunk);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (*read, document);
}

/** One way of damaging a valid archive of a 1000-byte document. */
struct Damage
{
    const char* name;
    std::function<void (juce::MemoryBlock&)> apply;
    // True when readDirectory still lists the entry and only readNamedEntry refuses it. False when
    // the directory itself no longer reads.
    bool directoryStays; // the directory still reads (only the entry is refused)
};

class StateArchiveDamage : public testing::TestWithParam<Damage>
{
};

// Every damage must make readNamedEntry return nothing, whether the fault lies in the entry or in
// the directory that leads to it.
TEST_P (StateArchiveDamage, YieldsNoProjectEntry)
{
    auto chunk = archiveOf (juce::MemoryBlock (documentBytes, true));
    GetParam().apply (chunk);
    EXPECT_EQ (! directoryOf (chunk).empty(), GetParam().directoryStays);
    EXPECT_FALSE (projectOf (chunk).has_value());
}

// The offsets patched below: centralAt + 10 is the compression method (8 is deflate); centralAt +
// 61 and + 69 are the two 64-bit sizes in the central extra field; centralAt + 77 is its 64-bit
// local offset; zip64EndAt + 32, + 40 and + 48 are the total count, directory size and directory
// offset.
INSTANTIATE_TEST_SUITE_P (
    Cases, StateArchiveDamage,
    testing::Values (
        Damage { "Deflated", [] (juce::MemoryBlock& b)
                 { putU16 (b, centralAt + 10, 8); },
                 true },
        Damage { "FlippedDataByte", [] (juce::MemoryBlock& b)
                 { static_cast<char*> (b.getData())[dataStart + 500] ^= 0x01; },
                 true },
        Damage { "LocalHeaderSignature", [] (juce::MemoryBlock& b)
                 { putU32 (b, 0, 0x04034b51); },
                 true },
        Damage { "EntryPastTheEnd", [] (juce::MemoryBlock& b)
                 { putU32 (b, centralAt + 50 + 11, 0xFFFFFF00); putU32 (b, centralAt + 58 + 11, 0xFFFFFF00); },
                 true },
        Damage { "LocalOffsetNearTheTop", [] (juce::MemoryBlock& b)
                 { putU32 (b, centralAt + 66 + 11, 0xFFFFFFF0); putU32 (b, centralAt + 70 + 11, 0xFFFFFFFF); },
                 true },
        Damage { "NoEndRecord", [] (juce::MemoryBlock& b)
                 { putU32 (b, endAt, 0); },
                 false },
        Damage { "DirectoryPastTheEnd", [] (juce::MemoryBlock& b)
                 { putU32 (b, zip64EndAt + 48, 0xFFFFFFF0); putU32 (b, zip64EndAt + 52, 0xFFFFFFFF); },
                 false },
        Damage { "DirectoryOver64MiB", [] (juce::MemoryBlock& b)
                 { putU32 (b, zip64EndAt + 40, 0x4000001); },
                 false },
        Damage { "MoreEntriesThanTheDirectoryHolds", [] (juce::MemoryBlock& b)
                 { putU32 (b, zip64EndAt + 32, 2); },
                 false },
        Damage { "LocatorToARecordThatIsNoZip64End", [] (juce::MemoryBlock& b)
                 { putU32 (b, zip64EndAt, 0x12345678); },
                 false },
        Damage { "SizesThatDiffer", [] (juce::MemoryBlock& b)
                 { putU32 (b, centralAt + 58 + 11, 999); },
                 false }),
    [] (const testing::TestParamInfo<Damage>& testCase)
    { return std::string (testCase.param.name); });

TEST (StateArchiveRead, EveryTruncatedPrefixIsRefused)
{
    const auto chunk = archiveOf (bytesOf ("<ZarnProject version=\"2\"/>"));
    // Every length from 0 up to one byte short of the whole archive is tried. Each cut removes at
    // least the last byte of the classic end record.
    for (std::size_t length = 0; length < chunk.getSize(); ++length)
    {
        const juce::MemoryBlock prefix (chunk.getData(), length);
        EXPECT_FALSE (projectOf (prefix).has_value()) << length;
    }
}

TEST (StateArchiveRead, ATwentyOneByteChunkHasNoDirectory)
{
    // 21 bytes is one short of the 22-byte end record, so no directory can be found even though
    // the chunk starts with a local header signature.
    juce::MemoryBlock chunk (21, true);
    putU32 (chunk, 0, 0x04034b50);
    EXPECT_TRUE (directoryOf (chunk).empty());
}

TEST (StateArchiveRead, ABadSecondCentralHeaderKeepsTheFirstEntry)
{
    // Claim two entries in a directory that has room for two, but fill the second with junk.
    const auto document = bytesOf ("<ZarnProject/>");
    auto chunk = archiveOf (document);
    // The same layout arithmetic as the constants above, for the 14-byte document: 61 + 14 = 75.
    const std::size_t central = 30 + 11 + 20 + document.getSize();
    const std::size_t zip64End = central + 46 + 11 + 28;
    juce::MemoryBlock junk (46, true);
    // 46 zero bytes go after the first central header, where a second header would sit. Their zero
    // signature is not a central header signature.
    chunk.insert (junk.getData(), junk.getSize(), zip64End);
    {
        const auto newZip64End = zip64End + 46;
        // Zip64 end: two entries, a larger directory; locator: the record moved.
        auto* p = static_cast<std::uint8_t*> (chunk.getData());
        auto put64 = [p] (std::size_t at, std::uint64_t v)
        { for (int i = 0; i < 8; ++i) p[at + (std::size_t) i] = (std::uint8_t) (v >> (8 * i)); };
        put64 (newZip64End + 24, 2);
        put64 (newZip64End + 32, 2);
        put64 (newZip64End + 40, newZip64End - central);
        // newZip64End + 56 is the locator, and + 8 is its 64-bit offset of the Zip64 end record,
        // which moved by 46.
        put64 (newZip64End + 56 + 8, newZip64End);
    }
    const auto entries = directoryOf (chunk);
    ASSERT_EQ (entries.size(), 1u);
    // Reading stops at the bad second header but keeps the first, so the project is still found.
    EXPECT_EQ (projectOf (chunk), std::optional<juce::MemoryBlock> (document));
}

namespace
{
using NamedDocument = std::pair<juce::String, juce::MemoryBlock>;

/** An archive of several stored entries, laid out as the writer lays out one: the writer's
    own records for each entry, joined under one directory. */
juce::MemoryBlock archiveOfEntries (const std::vector<NamedDocument>& documents)
{
    juce::MemoryOutputStream locals, centrals;
    juce::MemoryBlock tail;
    for (const auto& [name, document] : documents)
    {
        // Each document is first written alone, so its local header, data and central header come
        // straight from StateArchive::write.
        const auto single = archiveOf (document, name);
        const auto nameBytes = name.getNumBytesAsUTF8();
        const auto central = 30 + nameBytes + 20 + document.getSize();
        const auto centralBytes = 46 + nameBytes + 28;

        juce::MemoryBlock header (static_cast<const char*> (single.getData()) + central, centralBytes);
        const auto offset = (std::uint64_t) locals.getPosition();
        // 46 + name + 20 is the 64-bit local-offset field of the central extra field (after its
        // 4-byte tag and length and two sizes). It must point at this entry's place in the joined
        // local section.
        putU32 (header, 46 + nameBytes + 20, (std::uint32_t) offset);
        putU32 (header, 46 + nameBytes + 24, (std::uint32_t) (offset >> 32));
        locals.write (single.getData(), central);
        centrals.write (header.getData(), header.getSize());
        // Each pass overwrites tail, so the last document's Zip64 end record, locator and end
        // record are the ones patched below.
        tail = juce::MemoryBlock (static_cast<const char*> (single.getData()) + central + centralBytes,
                                  single.getSize() - central - centralBytes);
    }

    const auto directoryOffset = (std::uint64_t) locals.getDataSize();
    const auto directorySize = (std::uint64_t) centrals.getDataSize();
    const auto count = (std::uint64_t) documents.size();
    // Offsets within tail: the Zip64 end record starts it, the locator follows 56 bytes later and
    // the end record 20 after that.
    const std::size_t zip64End = 0, locator = 56, end = locator + 20;
    // Only the low 32 bits of these 64-bit fields are written. The high halves copied from a small
    // single-entry archive are already zero.
    putU32 (tail, zip64End + 24, (std::uint32_t) count);
    putU32 (tail, zip64End + 32, (std::uint32_t) count);
    putU32 (tail, zip64End + 40, (std::uint32_t) directorySize);
    putU32 (tail, zip64End + 48, (std::uint32_t) directoryOffset);
    // The locator must point at the Zip64 end record, which directly follows the joined directory.
    putU32 (tail, locator + 8, (std::uint32_t) (directoryOffset + directorySize));
    putU16 (tail, end + 8, (std::uint16_t) count);
    putU16 (tail, end + 10, (std::uint16_t) count);
    putU32 (tail, end + 12, (std::uint32_t) directorySize);
    putU32 (tail, end + 16, (std::uint32_t) directoryOffset);

    juce::MemoryBlock chunk (locals.getData(), locals.getDataSize());
    chunk.append (centrals.getData(), centrals.getDataSize());
    chunk.append (tail.getData(), tail.getSize());
    return chunk;
}

/** A project document that says which one it is by its sample rate. */
juce::MemoryBlock projectDocument (double sampleRate)
{
    ProjectFile::Data record;
    record.sampleRate = sampleRate;
    // Documents differ only in sample rate, so the rate read back tells which entry was taken.
    return ProjectFile::documentBytes (record);
}
} // namespace

TEST (StateArchiveRead, TakesTheProjectOnlyWhenItsNameIsInTheDirectoryOnce)
{
    const auto first = projectDocument (44100.0), second = projectDocument (96000.0);
    struct Case
    {
        const char* name;
        std::vector<NamedDocument> entries;
        std::optional<double> takenSampleRate;
    };
    // A name present twice is refused even when both entries hold the same bytes. The name match
    // is case-sensitive, so "Project.xml" is a different name.
    const Case cases[] = {
        { "alone", { { "project.xml", first } }, 44100.0 },
        { "before another name", { { "project.xml", first }, { "notes.txt", second } }, 44100.0 },
        { "after another name", { { "notes.txt", second }, { "project.xml", first } }, 44100.0 },
        { "names differ in case", { { "Project.xml", second }, { "project.xml", first } }, 44100.0 },
        { "twice, two documents", { { "project.xml", first }, { "project.xml", second } }, std::nullopt },
        { "twice, the same document", { { "project.xml", first }, { "project.xml", first } }, std::nullopt },
        { "twice among others", { { "project.xml", first }, { "notes.txt", second }, { "project.xml", second } }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto chunk = archiveOfEntries (c.entries);
        // The directory lists duplicates too. It is only readNamedEntry that refuses them.
        ASSERT_EQ (directoryOf (chunk).size(), c.entries.size()) << c.name << ": every entry is listed";

        const auto read = projectOf (chunk);
        ASSERT_EQ (read.has_value(), c.takenSampleRate.has_value()) << c.name;

        // A project read from the chunk replaces the record; a refused one leaves it as it was.
        ProjectFile::Data record;
        // A rate no case writes, so an unchanged record proves a refused chunk left it alone.
        record.sampleRate = 22050.0;
        const auto result = ProjectFile::readStateChunk (chunk.getData(), chunk.getSize(), record);
        EXPECT_EQ (result.wasOk(), c.takenSampleRate.has_value()) << c.name;
        EXPECT_DOUBLE_EQ (record.sampleRate, c.takenSampleRate.value_or (22050.0)) << c.name;
    }
}

TEST (StateArchiveLegacy, TakesTheCountedTextOfAVc2Chunk)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::optional<std::string> text;
    };
    // A VC2 chunk is the magic "VC2!", a 4-byte little-endian count, then the text.
    auto vc2 = [] (std::uint32_t count, const std::string& text)
    {
        std::string b = "VC2!";
        for (int i = 0; i < 4; ++i)
            b += (char) (count >> (8 * i));
        return b + text;
    };
    // The text taken is the count limited to the bytes present: count 1000 over 4 bytes yields
    // "<a/>". A zero count, a first text byte of zero, no text at all or another magic gives
    // nothing.
    const Case cases[] = {
        { "whole", vc2 (5, "<a/>x"), std::string ("<a/>x") },
        { "count shorter than the text", vc2 (4, "<a/>tail"), std::string ("<a/>") },
        { "count past the end", vc2 (1000, "<a/>"), std::string ("<a/>") },
        { "count zero", vc2 (0, "<a/>"), std::nullopt },
        { "leading zero byte", vc2 (4, std::string ("\0a/>", 4)), std::nullopt },
        { "only the header", vc2 (4, ""), std::nullopt },
        { "another magic", "VC3!" + vc2 (4, "<a/>").substr (4), std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto text = StateArchive::legacyText (c.bytes.data(), c.bytes.size());
        ASSERT_EQ (text.has_value(), c.text.has_value()) << c.name;
        if (text.has_value())
        {
            // The result is a pointer and a length into the input, so the text is compared by
            // building a string from both.
            EXPECT_EQ (std::string (text->text, text->size), *c.text) << c.name;
        }
    }
}
