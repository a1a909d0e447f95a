#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

/** One entry of a state archive, as the writer lists it and the reader finds it in the
    central directory. */
struct ZipEntryRecord
{
    juce::String name;                   // UTF-8 in the archive
    std::uint64_t localHeaderOffset = 0; // position of the entry's local header
    std::uint64_t size = 0;              // uncompressed size; equal to the stored size for a readable entry
    std::uint32_t crc = 0;
    std::uint16_t method = 0; // reader only: 0 stored, 8 deflated, ...
};

/** The bytes of the host's state chunk: a ZIP archive that always carries the Zip64 records and
    whose entries are stored uncompressed, so that a chunk from a project can be opened with any
    ZIP tool and its document read by eye.

    The reader treats every chunk as hostile: each offset and size is checked against the
    chunk's length before it is used (in a form that cannot overflow), nothing larger than
    64 MiB is allocated from a size the chunk claims, and a damaged archive only ever yields
    fewer entries, never an exception. Any thread; no shared state. */
class StateArchive final
{
public:
    /** Largest central directory the reader accepts, and the largest piece it reads at once. */
    static constexpr std::uint64_t maxPieceBytes = 0x4000000; // 64 MiB

    /** The plain end record (22 bytes) plus the longest comment ZIP allows. */
    static constexpr std::int64_t maxTailBytes = 65535 + 22;

    /** The standard ZIP checksum (reflected polynomial 0xEDB88320). Zero bytes give 0. */
    [[nodiscard]] static std::uint32_t crc32 (const void* data, std::size_t size) noexcept;

    /** A file time as ZIP stores it: 2-second resolution, years from 1980. */
    struct DosTime
    {
        std::uint16_t time = 0;
        std::uint16_t date = 0;
    };

    /** The DOS time and date of a local time. A year before 1980 counts as 1980. */
    [[nodiscard]] static DosTime dosTimeOf (const juce::Time& localTime) noexcept;

    /** Writes a whole archive holding one stored entry. Returns whether every write succeeded;
        after a failure the stream holds a shortened archive that the reader refuses. */
    [[nodiscard]] static bool write (juce::OutputStream& out, const juce::String& name, const juce::MemoryBlock& bytes);

    /** The central directory's entries that could be read, in directory order; empty when the
        stream holds no usable directory. */
    [[nodiscard]] static std::vector<ZipEntryRecord> readDirectory (juce::InputStream& in);

    /** An entry's bytes: only a stored entry whose local header, extent and CRC check out. */
    [[nodiscard]] static std::optional<juce::MemoryBlock> readEntry (juce::InputStream& in, const ZipEntryRecord& entry);

    /** The entry of the directory named exactly name, read as readEntry does. Nothing when
        the directory names it more than once: neither of two documents is taken. */
    [[nodiscard]] static std::optional<juce::MemoryBlock> readNamedEntry (juce::InputStream& in, const juce::String& name);

    //==============================================================================
    /** The older chunk form: "VC2!", a 32-bit byte count, then XML text in UTF-8. */
    static constexpr std::uint32_t legacyMagic = 0x21324356;

    /** Whether a chunk is in the older form: more than 8 bytes beginning with "VC2!". */
    [[nodiscard]] static bool isLegacyChunk (const void* data, std::size_t size) noexcept;

    /** The UTF-8 text of an older chunk, pointing into the chunk. */
    struct TextView
    {
        const char* text = nullptr;
        std::size_t size = 0;
    };

    /** The text of an older chunk: min (count, size - 8) bytes; nothing when the count is 0 or
        the text begins with a zero byte. */
    [[nodiscard]] static std::optional<TextView> legacyText (const void* data, std::size_t size) noexcept;

private:
    StateArchive() = delete;
};
