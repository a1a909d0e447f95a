#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>

/** The document inside the state chunk ("project.xml"): a root "ZarnProject" with the sample
    rate and tempo it was saved at, the settings tree under "Settings" and the "Session" tree.
    Any thread; no shared state. */
namespace ProjectFile
{
/** The project record that a state chunk is written from and read into. */
struct Data
{
    std::int32_t fileFormat = 1; // the per-user "fileFormat" at the time of writing
    juce::ValueTree settings;    // the settings tree; invalid when the document had none
    double sampleRate = 48000.0;
    double tempo = 0.0;    // BPM, 0 when unknown
    double ownTempo = 0.0; // the tempo to restore, 0 when none
    juce::ValueTree session;
};

/** The plug-in's version as its build names it, for "savedBy" and the diagnostic report. */
inline constexpr const char* productVersion = JucePlugin_VersionString;

/** The name of the archive's one entry. */
inline constexpr const char* entryName = "project.xml";

/** Newer writers raise the document's minReaderVersion to this to lock this reader out. */
inline constexpr int firstUnreadableVersion = 3;

/** Below this a saved sample rate is no sample rate at all. */
inline constexpr double lowestSampleRate = 1000.0;

/** The document as a value tree (root "ZarnProject", its properties in their fixed order). */
[[nodiscard]] juce::ValueTree buildDocument (const Data& record);

/** The document's UTF-8 text: XML declaration, lines wrapped at 60 characters, CR LF ends. */
[[nodiscard]] juce::MemoryBlock documentBytes (const Data& record);

/** Builds the document and writes it as the archive's one entry. On a failed write the stream
    holds a shortened chunk and the result says so. */
[[nodiscard]] juce::Result writeStateChunk (const Data& record, juce::OutputStream& out);

/** Reads the one entry "project.xml" of a chunk (a chunk naming it twice is refused) and checks the document: a project of ours,
    readable by this version, with a sample rate. On success fills record; on failure leaves
    it as it was and says why. Never throws for bad bytes (only std::bad_alloc). */
[[nodiscard]] juce::Result readStateChunk (const void* data, std::size_t size, Data& record);

/** The document checks alone, on the entry's bytes. */
[[nodiscard]] juce::Result readDocument (const juce::MemoryBlock& bytes, Data& record);
} // namespace ProjectFile
