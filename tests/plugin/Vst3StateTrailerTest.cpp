// State chunks handed to the built bundle's component as a host hands them, raw, through
// IComponent::setState: the framework's own section at the chunk's end (a zero, its private data,
// that data's size and the magic "JUCEPrivateData") is read only where it lies within the chunk.
//
// The wrapper copies the host's stream into one block of the stream's size and reads the section
// from that copy. This file replaces malloc for the whole host test program (passing every call
// on to the C library) so that, while a test waits for that copy, the block is placed with 4 GiB
// of inaccessible address space on either side of its bytes: any read outside them faults.

#include "session/StateArchive.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* block, std::size_t size);
    void __libc_free (void* block);
}

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
/** One allocation of a given size, asked for on the thread that armed it, placed between two
    inaccessible reaches of address space. Any thread may allocate; only the armed one is served. */
class GuardedAllocation final
{
public:
    /** The next allocation of exactly size bytes on this thread is the guarded one. */
    static void armFor (std::size_t size) noexcept
    {
        armedSize = size;
        served.store (0);
    }

    static void disarm() noexcept { armedSize = 0; }

    /** How many allocations were guarded since the last armFor. */
    [[nodiscard]] static int servedCount() noexcept { return served.load(); }

    /** The guarded block for an allocation of size bytes, or nullptr when it is not the armed one. */
    static void* take (std::size_t size) noexcept
    {
        if (armedSize == 0 || size != armedSize || mapping.load() != nullptr)
            return nullptr;
        armedSize = 0;

        const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
        const auto pages = (size + page - 1) / page * page;
        const auto length = reach + pages + reach;
        void* base = mmap (nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED)
            return nullptr;
        auto* usable = static_cast<char*> (base) + reach;
        if (mprotect (usable, pages, PROT_READ | PROT_WRITE) != 0)
        {
            munmap (base, length);
            return nullptr;
        }

        blockSize = size;
        mappingLength = length;
        mapping.store (static_cast<char*> (base));
        served.fetch_add (1);
        return usable + pages - size; // its last byte is the last one before the upper reach
    }

    [[nodiscard]] static bool owns (const void* block) noexcept
    {
        const auto* base = mapping.load();
        const auto* bytes = static_cast<const char*> (block);
        return base != nullptr && bytes >= base && bytes < base + mappingLength;
    }

    [[nodiscard]] static std::size_t size() noexcept { return blockSize; }

    static void release() noexcept
    {
        if (auto* base = mapping.exchange (nullptr))
            munmap (base, mappingLength);
    }

private:
    /** Covers the farthest misreads a 32-bit length or a wrapped 64-bit offset gives. */
    static constexpr std::size_t reach = std::size_t (4) << 30;

    static inline thread_local std::size_t armedSize = 0;
    static inline std::atomic<char*> mapping { nullptr };
    static inline std::size_t mappingLength = 0; // written before mapping is published
    static inline std::size_t blockSize = 0;
    static inline std::atomic<int> served { 0 };
};
} // namespace

extern "C" void* malloc (std::size_t size) noexcept
{
    if (auto* block = GuardedAllocation::take (size))
        return block;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    if (count != 0 && size <= std::numeric_limits<std::size_t>::max() / count)
        if (auto* block = GuardedAllocation::take (count * size))
            return block; // fresh anonymous pages are zero
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* block, std::size_t size) noexcept
{
    if (! GuardedAllocation::owns (block))
        return __libc_realloc (block, size);
    auto* moved = __libc_malloc (size);
    if (moved != nullptr)
    {
        std::memcpy (moved, block, std::min (size, GuardedAllocation::size()));
        GuardedAllocation::release();
    }
    return moved;
}

extern "C" void free (void* block) noexcept
{
    if (GuardedAllocation::owns (block))
        GuardedAllocation::release();
    else
        __libc_free (block);
}

namespace
{
using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;

/** A host's state stream over bytes in memory, that tells its size as most hosts' do. */
class ChunkStream final : public Steinberg::IBStream,
                          public Steinberg::ISizeableStream
{
public:
    ChunkStream() = default;
    explicit ChunkStream (const juce::MemoryBlock& chunk) : bytes (chunk) {}
    virtual ~ChunkStream() = default;

    [[nodiscard]] const juce::MemoryBlock& data() const noexcept { return bytes; }

    tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream_iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown_iid))
            *object = static_cast<Steinberg::IBStream*> (this);
        else if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream_iid))
            *object = static_cast<Steinberg::ISizeableStream*> (this);
        else
        {
            *object = nullptr;
            return Steinberg::kNoInterface;
        }
        addRef();
        return Steinberg::kResultOk;
    }

    // The test owns the stream: references only count.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = (int32) juce::jlimit<int64> (0, (int64) bytes.getSize() - position, numBytes);
        if (count > 0)
            std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, (std::size_t) count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto end = (std::size_t) position + (std::size_t) numBytes;
        if (end > bytes.getSize())
            bytes.setSize (end);
        bytes.copyFrom (buffer, (std::size_t) position, (std::size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const int64 origin = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position
                                                                         : (int64) bytes.getSize();
        const auto target = origin + offset;
        if (target < 0 || target > (int64) bytes.getSize())
            return Steinberg::kInvalidArgument;
        position = target;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        if (result == nullptr)
            return Steinberg::kInvalidArgument;
        *result = position;
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.getSize();
        return Steinberg::kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        if (size < 0)
            return Steinberg::kInvalidArgument;
        bytes.setSize ((std::size_t) size);
        position = std::min (position, size);
        return Steinberg::kResultOk;
    }

private:
    juce::MemoryBlock bytes;
    int64 position = 0;
    Steinberg::uint32 references = 1;
};

/** The section the wrapper appends to the plug-in's own bytes: a zero, the private data, the
    private data's size and the magic (64-bit numbers little-endian). */
constexpr char sectionMagic[] = "JUCEPrivateData";
constexpr std::size_t magicSize = sizeof (sectionMagic) - 1;
constexpr std::size_t sectionOverhead = 8 + 8 + magicSize;

juce::MemoryBlock withSection (const juce::MemoryBlock& pluginBytes, const juce::MemoryBlock& privateData, std::uint64_t claimedSize)
{
    juce::MemoryOutputStream out;
    out.write (pluginBytes.getData(), pluginBytes.getSize());
    out.writeInt64 (0);
    out.write (privateData.getData(), privateData.getSize());
    out.writeInt64 ((juce::int64) claimedSize);
    out.write (sectionMagic, magicSize);
    return out.getMemoryBlock();
}

juce::MemoryBlock privateDataWithBypass (bool bypassed)
{
    juce::ValueTree tree (sectionMagic);
    tree.setProperty ("Bypass", bypassed, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** A chunk split where its section says: the plug-in's bytes and the private data. Nothing when
    the chunk does not end in a section that fits in it. */
struct SplitChunk
{
    juce::MemoryBlock pluginBytes;
    juce::ValueTree privateData;
};

std::optional<SplitChunk> split (const juce::MemoryBlock& chunk)
{
    const auto size = chunk.getSize();
    const auto* bytes = static_cast<const char*> (chunk.getData());
    if (size < sectionOverhead || std::memcmp (bytes + size - magicSize, sectionMagic, magicSize) != 0)
        return std::nullopt;
    const auto privateSize = (std::uint64_t) juce::ByteOrder::littleEndianInt64 (bytes + size - magicSize - 8);
    if (privateSize > size - sectionOverhead)
        return std::nullopt;
    const auto pluginSize = size - sectionOverhead - (std::size_t) privateSize;
    return SplitChunk { juce::MemoryBlock (bytes, pluginSize),
                        juce::ValueTree::readFromData (bytes + pluginSize + 8, (std::size_t) privateSize) };
}

/** The set-up a chunk holds: the settings and the session of the plug-in's stored document
    ("project.xml" of its archive), as text. */
juce::String setUpOf (const juce::MemoryBlock& chunk)
{
    juce::MemoryInputStream in (chunk, false);
    const auto entry = StateArchive::readNamedEntry (in, "project.xml");
    const auto project = entry.has_value() ? juce::parseXML (entry->toString()) : nullptr;
    juce::String text;
    if (project != nullptr)
        for (const auto* name : { "Settings", "Session" })
            if (const auto* element = project->getChildByName (name))
                text << element->toString (juce::XmlElement::TextFormat().withoutHeader());
    return text;
}

void serviceMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** An instance of the built bundle, loaded and prepared as a host does, and its component. */
struct HostedComponent
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Steinberg::Vst::IComponent* component = nullptr;

    static HostedComponent load()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile (descriptions, ZARN_VST3_BUNDLE);
        HostedComponent hosted;
        if (descriptions.size() != 1)
            return hosted;
        juce::String error;
        hosted.plugin = format.createInstanceFromDescription (*descriptions[0], 48000.0, 256, error);
        if (hosted.plugin == nullptr)
            return hosted;
        auto layout = hosted.plugin->getBusesLayout();
        for (auto& bus : layout.outputBuses)
            bus = juce::AudioChannelSet::stereo();
        for (auto& bus : layout.inputBuses)
            bus = juce::AudioChannelSet::stereo();
        hosted.plugin->setBusesLayout (layout);
        hosted.plugin->prepareToPlay (48000.0, 256);
        struct FindComponent final : public juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;
        hosted.plugin->getExtensions (visitor);
        hosted.component = visitor.component;
        return hosted;
    }

    ~HostedComponent()
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    HostedComponent() = default;
    HostedComponent (HostedComponent&&) = default;
    HostedComponent& operator= (HostedComponent&&) = default;

    [[nodiscard]] juce::MemoryBlock chunk() const
    {
        ChunkStream stream;
        EXPECT_EQ (component->getState (&stream), Steinberg::kResultOk);
        return stream.data();
    }

    /** Hands the chunk over with the wrapper's copy of it guarded. */
    void restore (const juce::MemoryBlock& chunk) const
    {
        ChunkStream stream (chunk);
        GuardedAllocation::armFor (chunk.getSize());
        const auto result = component->setState (&stream);
        GuardedAllocation::disarm();
        EXPECT_EQ (GuardedAllocation::servedCount(), 1) << "the wrapper's copy of the chunk was not guarded";
        EXPECT_EQ (result, Steinberg::kResultTrue);
        serviceMessages (150); // lists restored off the plug-in's ticks are installed by the next one
    }
};

constexpr int tapeOneFeedback = 13; // after the 13 global parameters

/** Each test hands a freshly loaded instance chunks made from one that an instance saved after its
    first tape's feedback was set to 0.75. */
class StateTrailer : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        auto source = HostedComponent::load();
        ASSERT_NE (source.component, nullptr) << "could not load " << ZARN_VST3_BUNDLE;
        source.plugin->getParameters()[tapeOneFeedback]->setValueNotifyingHost (0.75f);
        const auto parts = split (source.chunk());
        ASSERT_TRUE (parts.has_value()) << "a saved chunk ends in a section that fits";
        EXPECT_FALSE ((bool) parts->privateData.getProperty ("Bypass", true));
        savedPluginBytes = std::make_unique<juce::MemoryBlock> (parts->pluginBytes);
        savedSetUp = setUpOf (parts->pluginBytes);
        ASSERT_TRUE (savedSetUp.isNotEmpty()) << "no set-up in the saved chunk";
    }

    static void TearDownTestSuite() { savedPluginBytes.reset(); }

    void SetUp() override
    {
        ASSERT_NE (savedPluginBytes, nullptr);
        target = HostedComponent::load();
        ASSERT_NE (target.component, nullptr);
        freshSetUp = setUpOf (target.chunk());
        ASSERT_NE (freshSetUp, savedSetUp) << "the feedback set changed nothing in the saved set-up";
    }

    /** The saved chunk with a section that sets Bypass as given. */
    static juce::MemoryBlock savedChunkBypassed (bool bypassed)
    {
        const auto privateData = privateDataWithBypass (bypassed);
        return withSection (*savedPluginBytes, privateData, privateData.getSize());
    }

    [[nodiscard]] bool targetBypassed() const
    {
        const auto parts = split (target.chunk());
        EXPECT_TRUE (parts.has_value());
        return parts.has_value() && (bool) parts->privateData.getProperty ("Bypass", false);
    }

    [[nodiscard]] juce::String targetSetUp() const { return setUpOf (target.chunk()); }

    static inline std::unique_ptr<juce::MemoryBlock> savedPluginBytes;
    static inline juce::String savedSetUp;
    HostedComponent target;
    juce::String freshSetUp;
};

TEST_F (StateTrailer, ASavedChunkComesBackWithItsBypass)
{
    target.restore (savedChunkBypassed (true));
    EXPECT_EQ (targetSetUp(), savedSetUp);
    EXPECT_TRUE (targetBypassed());

    const auto chunk = target.chunk();
    target.restore (savedChunkBypassed (false));
    EXPECT_FALSE (targetBypassed());

    // What the instance saved, handed back, sets Bypass again.
    target.restore (chunk);
    EXPECT_TRUE (targetBypassed());
    EXPECT_EQ (targetSetUp(), savedSetUp);
}

/** A crafted chunk, made from the saved one whose section sets Bypass, and whether the plug-in
    then holds the saved set-up (otherwise the fresh one stays). */
struct CraftedChunk
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& bypassedChunk)> make;
    bool sessionRestored;
};

void PrintTo (const CraftedChunk& crafted, std::ostream* out)
{
    *out << crafted.name;
}

/** The same chunk with its section's size field claiming another size. */
std::function<juce::MemoryBlock (const juce::MemoryBlock&)> claiming (std::function<std::uint64_t (std::uint64_t chunkSize)> claim)
{
    return [claim] (const juce::MemoryBlock& chunk)
    {
        auto crafted = chunk;
        const auto size = crafted.getSize();
        const auto value = juce::ByteOrder::swapIfBigEndian (claim (size));
        crafted.copyFrom (&value, size - magicSize - 8, 8);
        return crafted;
    };
}

class CraftedTrailer : public StateTrailer,
                       public testing::WithParamInterface<CraftedChunk>
{
};

TEST_P (CraftedTrailer, IsReadOnlyWithinTheChunk)
{
    const auto& crafted = GetParam();
    const auto chunk = crafted.make (savedChunkBypassed (true));
    target.restore (chunk);

    EXPECT_EQ (targetSetUp(), crafted.sessionRestored ? savedSetUp : freshSetUp);
    // No section is read from where its size points outside the chunk, and the one that fits
    // (the plug-in's own bytes taken as private data) holds no Bypass.
    EXPECT_FALSE (targetBypassed());
}

// A section whose size does not fit leaves the whole chunk to the plug-in, whose archive reader
// finds its document before the bytes that follow it.
INSTANTIATE_TEST_SUITE_P (
    Vst3Component, CraftedTrailer,
    testing::Values (
        CraftedChunk { "ClaimsAMegabyteMoreThanTheChunk", claiming ([] (std::uint64_t size)
                                                                    { return size + 1000000; }),
                       true },
        CraftedChunk { "ClaimsTwoToThe63", claiming ([] (std::uint64_t)
                                                     { return std::uint64_t (1) << 63; }),
                       true },
        CraftedChunk { "ClaimsTwoToThe64LessOne", claiming ([] (std::uint64_t)
                                                            { return std::numeric_limits<std::uint64_t>::max(); }),
                       true },
        CraftedChunk { "ClaimsTwoToThe64LessTwoGigabytesPlus100", claiming ([] (std::uint64_t)
                                                                            { return std::uint64_t (0) - (std::uint64_t (1) << 31) + 100; }),
                       true },
        // Everything before the size field: no room is left for the zero that leads the section.
        CraftedChunk { "ClaimsAllTheBytesBeforeIt", claiming ([] (std::uint64_t size)
                                                              { return size - magicSize - 8; }),
                       true },
        // Everything after the leading zero: it fits, and the plug-in's bytes are empty.
        CraftedChunk { "ClaimsAllTheBytesAfterTheZero", claiming ([] (std::uint64_t size)
                                                                  { return size - sectionOverhead; }),
                       false },
        CraftedChunk { "EndsInATruncatedMagic", [] (const juce::MemoryBlock& chunk)
                       { return juce::MemoryBlock (chunk.getData(), chunk.getSize() - 1); },
                       true },
        // A size field and the magic alone, shorter than any section.
        CraftedChunk { "HoldsOnlyASizeAndTheMagic", [] (const juce::MemoryBlock&)
                       {
                           juce::MemoryOutputStream out;
                           out.writeInt64 (0);
                           out.write (sectionMagic, magicSize);
                           return out.getMemoryBlock();
                       },
                       false }),
    [] (const testing::TestParamInfo<CraftedChunk>& info)
    { return std::string (info.param.name); });
} // namespace
