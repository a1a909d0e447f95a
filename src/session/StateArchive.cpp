/*
 * Writes and reads a ZIP archive that holds one stored (uncompressed) entry with Zip64 records,
 * and recognises the older chunk layout of a magic word, a 32-bit length and text.
 * StateArchive::write emits, in order, the local header, the entry's bytes, the central header,
 * the Zip64 end record, the Zip64 locator and the plain end record. readDirectory goes the other
 * way: it finds the end record in the stream's tail, follows a Zip64 locator when one sits right
 * before it, and parses central headers until one is malformed. readEntry checks the local header,
 * reads the data in pieces and compares its CRC, and readNamedEntry refuses a name that occurs
 * twice.
 */
#include "session/StateArchive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>

namespace
{
// Record signatures.
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t endSignature = 0x06054b50;

constexpr std::uint16_t zipVersion = 45; // 4.5: the first version with Zip64
constexpr std::uint16_t utf8NamesFlag = 0x0800;
constexpr std::uint16_t storedMethod = 0;
constexpr std::uint16_t zip64ExtraId = 1;
constexpr std::uint32_t inZip64Extra = 0xFFFFFFFF; // the 32-bit field's value lives in the Zip64 extra field

// Fixed byte counts of each record before its variable name and extra fields, used both to size
// writes and to step over headers when reading.
constexpr int localHeaderBytes = 30;
constexpr int centralHeaderBytes = 46;
constexpr int endRecordBytes = 22;
constexpr int zip64LocatorBytes = 20;
constexpr int zip64EndBytes = 56;
constexpr std::uint16_t localExtraBytes = 20;   // id, size, two 64-bit sizes
constexpr std::uint16_t centralExtraBytes = 28; // id, size, two 64-bit sizes and the offset
constexpr std::uint64_t zip64EndRestBytes = 44; // the Zip64 end record after its first 12 bytes

/** A little-endian record built in memory before it is written as one piece. */
class RecordBuilder
{
public:
    // JUCE's MemoryOutputStream writes these little-endian, as ZIP requires, and the casts keep
    // the bit patterns of values above the signed range.
    void u16 (std::uint16_t v) { bytes.writeShort ((short) v); }
    void u32 (std::uint32_t v) { bytes.writeInt ((int) v); }
    void u64 (std::uint64_t v) { bytes.writeInt64 ((juce::int64) v); }
    void raw (const void* data, std::size_t size) { bytes.write (data, size); }
    [[nodiscard]] bool writeTo (juce::OutputStream& out) const { return out.write (bytes.getData(), bytes.getDataSize()); }

private:
    juce::MemoryOutputStream bytes;
};

std::uint16_t readU16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

std::uint32_t readU32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint64_t readU64 (const std::uint8_t* p) noexcept
{
    // The low half comes from the first four bytes and the high half from the next four, matching
    // the little-endian layout of every 64-bit ZIP field.
    return (std::uint64_t) readU32 (p) | ((std::uint64_t) readU32 (p + 4) << 32);
}

/** Whether [offset, offset + size) lies inside total, without overflowing. */
bool fits (std::uint64_t offset, std::uint64_t size, std::uint64_t total) noexcept
{
    // Checking offset first keeps total - offset from wrapping: with offset 10, size 2^64-1 and
    // total 100, the test is 2^64-1 <= 90 and fails, where offset + size would have wrapped to 9
    // and passed.
    return offset <= total && size <= total - offset;
}

/** Reads exactly size bytes at offset; false on a failed seek or a short read. */
bool readAt (juce::InputStream& in, std::uint64_t offset, void* destination, std::size_t size)
{
    // setPosition takes a signed 64-bit position, so an offset past its range is refused instead
    // of turning negative.
    if (offset > (std::uint64_t) std::numeric_limits<juce::int64>::max() || ! in.setPosition ((juce::int64) offset))
        return false;
    return in.read (destination, size) == (int) size;
}

// juce::Time getters report local time, which is what DOS stamps hold.
StateArchive::DosTime dosTimeNow() noexcept
{
    return StateArchive::dosTimeOf (juce::Time::getCurrentTime());
}

/** Everything of the local header but the stamp and the CRC is fixed or comes from the entry. */
void buildLocalHeader (RecordBuilder& r, const juce::String& name, std::uint64_t size, std::uint32_t crc)
{
    const auto stamp = dosTimeNow();
    const auto nameBytes = name.getNumBytesAsUTF8();
    r.u32 (localHeaderSignature);
    r.u16 (zipVersion);
    r.u16 (utf8NamesFlag);
    r.u16 (storedMethod);
    r.u16 (stamp.time);
    r.u16 (stamp.date);
    r.u32 (crc);
    // Both 32-bit size fields are marked full, so readers take the sizes from the Zip64 extra
    // field that follows the name.
    r.u32 (inZip64Extra);
    r.u32 (inZip64Extra);
    r.u16 ((std::uint16_t) nameBytes);
    r.u16 (localExtraBytes);
    r.raw (name.toRawUTF8(), nameBytes);
    r.u16 (zip64ExtraId);
    // The extra field's data length is 16: the uncompressed size, then the compressed size, which
    // are equal for a stored entry.
    r.u16 (16);
    r.u64 (size);
    r.u64 (size);
}

void buildCentralHeader (RecordBuilder& r, const ZipEntryRecord& entry)
{
    const auto stamp = dosTimeNow();
    const auto nameBytes = entry.name.getNumBytesAsUTF8();
    r.u32 (centralHeaderSignature);
    r.u16 (zipVersion);
    r.u16 (zipVersion);
    r.u16 (utf8NamesFlag);
    r.u16 (storedMethod);
    r.u16 (stamp.time);
    r.u16 (stamp.date);
    r.u32 (entry.crc);
    r.u32 (inZip64Extra);
    r.u32 (inZip64Extra);
    r.u16 ((std::uint16_t) nameBytes);
    r.u16 (centralExtraBytes);
    r.u16 (0); // comment length
    r.u16 (0); // disk number start
    r.u16 (0); // internal attributes
    r.u32 (0); // external attributes
    r.u32 (inZip64Extra);
    r.raw (entry.name.toRawUTF8(), nameBytes);
    r.u16 (zip64ExtraId);
    // 24 bytes: the two sizes and the local header's offset, in the order the Zip64 extra field
    // defines.
    r.u16 (24);
    r.u64 (entry.size);
    r.u64 (entry.size);
    r.u64 (entry.localHeaderOffset);
}
} // namespace

//==============================================================================
std::uint32_t StateArchive::crc32 (const void* data, std::size_t size) noexcept
{
    // zlib returns the initial CRC value for a null buffer, and each piece continues from the
    // previous CRC, so splitting gives the same result as one call.
    auto crc = ::crc32 (0L, nullptr, 0);
    auto* bytes = static_cast<const Bytef*> (data);
    // zlib takes at most 4 GiB minus one per call.
    constexpr std::size_t maxCall = 0x40000000;
    while (size > 0)
    {
        const auto piece = std::min (size, maxCall);
        crc = ::crc32 (crc, bytes, (uInt) piece);
        bytes += piece;
        size -= piece;
    }
    return (std::uint32_t) crc;
}

StateArchive::DosTime StateArchive::dosTimeOf (const juce::Time& localTime) noexcept
{
    const int year = juce::jmax (1980, localTime.getYear());
    DosTime stamp;
    // Hours go in bits 11-15, minutes in 5-10 and seconds halved in 0-4; for 14:37:59 that is (14
    // << 11) | (37 << 5) | 29 = 29885.
    stamp.time = (std::uint16_t) ((localTime.getHours() << 11) | (localTime.getMinutes() << 5) | (localTime.getSeconds() / 2));
    // The year is an offset from 1980 in bits 9-15, so earlier years are clamped to 0; JUCE months
    // count from 0, hence the + 1 before they go into bits 5-8.
    stamp.date = (std::uint16_t) (((year - 1980) << 9) | ((localTime.getMonth() + 1) << 5) | localTime.getDayOfMonth());
    return stamp;
}

bool StateArchive::write (juce::OutputStream& out, const juce::String& name, const juce::MemoryBlock& bytes)
{
    ZipEntryRecord entry;
    entry.name = name;
    entry.size = bytes.getSize();
    entry.crc = crc32 (bytes.getData(), bytes.getSize());
    // The offset is taken from the stream, so an archive written after earlier bytes still records
    // where its local header really starts.
    entry.localHeaderOffset = (std::uint64_t) out.getPosition();

    // The local part: a failed header write stops it, and then nothing more is written.
    RecordBuilder local;
    buildLocalHeader (local, entry.name, entry.size, entry.crc);
    // An empty entry writes no data, only headers; a failure here returns before any directory
    // record is written.
    if (! local.writeTo (out) || (bytes.getSize() > 0 && ! out.write (bytes.getData(), bytes.getSize())))
        return false;

    // Each record after the data is attempted even when an earlier one failed, and ok is false
    // when any of them failed.
    bool ok = true;
    const auto directoryOffset = (std::uint64_t) out.getPosition();
    RecordBuilder central;
    buildCentralHeader (central, entry);
    ok = central.writeTo (out) && ok;

    const auto zip64EndOffset = (std::uint64_t) out.getPosition();
    // With one central header this is 46 + 28 + the name's byte count.
    const auto directorySize = zip64EndOffset - directoryOffset;
    constexpr std::uint64_t entryCount = 1;

    RecordBuilder zip64End;
    zip64End.u32 (zip64EndSignature);
    // The Zip64 end record stores the size of what follows its signature and this size field: 56 -
    // 12 = 44.
    zip64End.u64 (zip64EndRestBytes);
    zip64End.u16 (zipVersion);
    zip64End.u16 (zipVersion);
    // Disk number and the disk on which the directory starts, both 0 in a single-file archive.
    zip64End.u32 (0);
    zip64End.u32 (0);
    zip64End.u64 (entryCount);
    zip64End.u64 (entryCount);
    zip64End.u64 (directorySize);
    zip64End.u64 (directoryOffset);
    ok = zip64End.writeTo (out) && ok;

    RecordBuilder locator;
    locator.u32 (zip64LocatorSignature);
    // The disk holding the Zip64 end record (0), that record's offset, and the total disk count
    // (1).
    locator.u32 (0);
    locator.u64 (zip64EndOffset);
    locator.u32 (1);
    ok = locator.writeTo (out) && ok;

    // Values above 0xFFFFFFFE become 0xFFFFFFFF, which tells readers to take the Zip64 end
    // record's value: 1000 stays 1000, while 2^32 becomes 0xFFFFFFFF.
    auto clamp32 = [] (std::uint64_t v)
    { return v > 0xFFFFFFFEull ? 0xFFFFFFFFu : (std::uint32_t) v; };
    RecordBuilder end;
    end.u32 (endSignature);
    end.u16 (0);
    end.u16 (0);
    end.u16 ((std::uint16_t) entryCount);
    end.u16 ((std::uint16_t) entryCount);
    end.u32 (clamp32 (directorySize));
    end.u32 (clamp32 (directoryOffset));
    end.u16 (0);
    ok = end.writeTo (out) && ok;
    return ok;
}

//==============================================================================
std::vector<ZipEntryRecord> StateArchive::readDirectory (juce::InputStream& in)
{
    std::vector<ZipEntryRecord> entries;
    const auto totalLength = in.getTotalLength();
    // An unknown length is reported as negative and is also rejected here.
    if (totalLength < endRecordBytes)
        return entries;
    const auto total = (std::uint64_t) totalLength;

    // The end record: the last signature in the tail that leaves room for a whole record.
    const auto tailBytes = (std::size_t) juce::jmin ((juce::int64) maxTailBytes, totalLength);
    const auto tailStart = total - tailBytes;
    std::vector<std::uint8_t> tail (tailBytes);
    if (! readAt (in, tailStart, tail.data(), tailBytes))
        return entries;

    std::int64_t endAt = -1;
    // The scan runs backwards from the last position that leaves a whole 22-byte record, so the
    // last signature in the tail wins.
    for (auto i = (std::int64_t) tailBytes - endRecordBytes; i >= 0; --i)
        if (readU32 (tail.data() + i) == endSignature)
        {
            endAt = i;
            break;
        }
    if (endAt < 0)
        return entries;

    const auto* end = tail.data() + endAt;
    // Plain end record layout: total entry count at 10, directory size at 12 and directory offset
    // at 16.
    std::uint64_t entryCount = readU16 (end + 10);
    std::uint64_t directorySize = readU32 (end + 12);
    std::uint64_t directoryOffset = readU32 (end + 16);

    // A Zip64 locator right before the end record sends the reader to the Zip64 end record,
    // whose values then replace the plain ones.
    const auto endPosition = tailStart + (std::uint64_t) endAt;
    if (endPosition >= zip64LocatorBytes)
    {
        std::array<std::uint8_t, zip64LocatorBytes> locator {};
        if (readAt (in, endPosition - zip64LocatorBytes, locator.data(), locator.size())
            && readU32 (locator.data()) == zip64LocatorSignature)
        {
            std::array<std::uint8_t, zip64EndBytes> record {};
            // Bytes 8-15 of the locator hold the Zip64 end record's offset; once a locator is
            // found, an unreadable Zip64 end record fails the whole read instead of falling back
            // to the plain values.
            if (! readAt (in, readU64 (locator.data() + 8), record.data(), record.size())
                || readU32 (record.data()) != zip64EndSignature)
                return entries;
            // Zip64 end record layout: total entries at 32, directory size at 40, directory offset
            // at 48.
            entryCount = readU64 (record.data() + 32);
            directorySize = readU64 (record.data() + 40);
            directoryOffset = readU64 (record.data() + 48);
        }
    }

    // Every central header needs at least 46 bytes, so a 100-byte directory allows at most 2
    // entries; a larger claimed count is refused before anything is allocated or looped over.
    if (! fits (directoryOffset, directorySize, total) || directorySize > maxPieceBytes
        || directorySize / centralHeaderBytes < entryCount)
        return entries;

    std::vector<std::uint8_t> directory ((std::size_t) directorySize);
    if (directorySize > 0 && ! readAt (in, directoryOffset, directory.data(), directory.size()))
        return entries;

    std::size_t at = 0;
    // A malformed header stops parsing with break, and the entries parsed before it are still
    // returned.
    for (std::uint64_t n = 0; n < entryCount; ++n)
    {
        const auto left = directory.size() - at;
        if (left < (std::size_t) centralHeaderBytes)
            break;
        const auto* header = directory.data() + at;
        if (readU32 (header) != centralHeaderSignature)
            break;

        const std::size_t nameLength = readU16 (header + 28);
        const std::size_t extraLength = readU16 (header + 30);
        const std::size_t commentLength = readU16 (header + 32);
        // Name, extra and comment must all fit in what is left after the fixed 46 bytes, so
        // nothing below reads past the directory buffer.
        if (nameLength + extraLength + commentLength > left - centralHeaderBytes)
            break;

        ZipEntryRecord entry;
        // Central header layout: method at 10, CRC at 16, compressed and uncompressed sizes at 20
        // and 24, local header offset at 42.
        entry.method = readU16 (header + 10);
        entry.crc = readU32 (header + 16);
        std::uint64_t compressedSize = readU32 (header + 20);
        std::uint64_t uncompressedSize = readU32 (header + 24);
        std::uint64_t offset = readU32 (header + 42);
        entry.name = juce::String::fromUTF8 ((const char*) header + centralHeaderBytes, (int) nameLength);

        // The Zip64 extra field holds, in this order, the values whose 32-bit fields are full.
        const auto* extra = header + centralHeaderBytes + nameLength;
        std::size_t fieldAt = 0;
        // Each extra field is a 2-byte id and a 2-byte length followed by its data; the walk stops
        // when fewer than 4 bytes remain or a field claims more data than is left.
        while (extraLength >= 4 && extraLength - fieldAt >= 4)
        {
            const auto id = readU16 (extra + fieldAt);
            const std::size_t dataSize = readU16 (extra + fieldAt + 2);
            if (dataSize > extraLength - fieldAt - 4)
                break;
            if (id == zip64ExtraId)
            {
                const auto* data = extra + fieldAt + 4;
                std::size_t used = 0;
                // Only fields marked full take 8 bytes, in this order: when only the offset is
                // 0xFFFFFFFF, the first 8 data bytes are the offset.
                for (auto* value : { &uncompressedSize, &compressedSize, &offset })
                    if (*value == inZip64Extra && dataSize - used >= 8)
                    {
                        *value = readU64 (data + used);
                        used += 8;
                    }
            }
            fieldAt += 4 + dataSize;
        }

        // Only entries whose two sizes agree are kept, since just stored data is read back; a
        // mismatch ends the parse.
        if (compressedSize != uncompressedSize)
            break;

        entry.size = uncompressedSize;
        entry.localHeaderOffset = offset;
        entries.push_back (entry);
        at += centralHeaderBytes + nameLength + extraLength + commentLength;
    }
    return entries;
}

std::optional<juce::MemoryBlock> StateArchive::readEntry (juce::InputStream& in, const ZipEntryRecord& entry)
{
    // Any method other than stored is refused, so no decompression is ever attempted.
    if (entry.method != storedMethod)
        return std::nullopt;

    const auto totalLength = in.getTotalLength();
    if (totalLength < 0)
        return std::nullopt;
    const auto total = (std::uint64_t) totalLength;

    std::array<std::uint8_t, localHeaderBytes> header {};
    if (! readAt (in, entry.localHeaderOffset, header.data(), header.size()) || readU32 (header.data()) != localHeaderSignature)
        return std::nullopt;

    // The data follows the local header's own name and extra fields, whose lengths are at 26 and
    // 28 and may differ from the central header's; the sizes come from the central directory.
    const std::uint64_t dataStart = entry.localHeaderOffset + localHeaderBytes + readU16 (header.data() + 26) + readU16 (header.data() + 28);
    // The first test catches an offset that wrapped past 2^64, the second that the data lies
    // within the stream, which also bounds the allocation below.
    if (dataStart < entry.localHeaderOffset || ! fits (dataStart, entry.size, total))
        return std::nullopt;

    juce::MemoryBlock bytes;
    bytes.setSize ((std::size_t) entry.size);
    std::uint64_t done = 0;
    while (done < entry.size)
    {
        // Reading in pieces of at most maxPieceBytes keeps each readAt's size within the range its
        // int comparison handles.
        const auto piece = std::min (entry.size - done, maxPieceBytes);
        if (! readAt (in, dataStart + done, static_cast<char*> (bytes.getData()) + done, (std::size_t) piece))
            return std::nullopt;
        done += piece;
    }

    // A CRC mismatch discards the whole entry rather than returning damaged bytes.
    if (crc32 (bytes.getData(), bytes.getSize()) != entry.crc)
        return std::nullopt;
    return bytes;
}

std::optional<juce::MemoryBlock> StateArchive::readNamedEntry (juce::InputStream& in, const juce::String& name)
{
    const auto entries = readDirectory (in);
    const auto named = [&name] (const ZipEntryRecord& entry)
    { return entry.name == name; };
    const auto found = std::find_if (entries.begin(), entries.end(), named);
    if (found == entries.end())
        return std::nullopt;

    // Two entries of one name are two documents for one place, and ZIP tools differ in which
    // one they show: such a chunk was damaged or made to mislead, so neither is taken.
    if (std::find_if (std::next (found), entries.end(), named) != entries.end())
        return std::nullopt;
    return readEntry (in, *found);
}

//==============================================================================
bool StateArchive::isLegacyChunk (const void* data, std::size_t size) noexcept
{
    // More than 8 bytes are needed: the 4-byte magic, the 4-byte little-endian text length, and at
    // least one byte of text.
    return data != nullptr && size > 8 && readU32 (static_cast<const std::uint8_t*> (data)) == legacyMagic;
}

std::optional<StateArchive::TextView> StateArchive::legacyText (const void* data, std::size_t size) noexcept
{
    if (! isLegacyChunk (data, size))
        return std::nullopt;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto count = (std::size_t) readU32 (bytes + 4);
    // A zero length or a text starting with a NUL byte counts as no text.
    if (count == 0 || bytes[8] == 0)
        return std::nullopt;
    // The length is clamped to the bytes present: a 20-byte chunk claiming 50 yields a 12-byte
    // view.
    return TextView { (const char*) bytes + 8, std::min (count, size - 8) };
}
