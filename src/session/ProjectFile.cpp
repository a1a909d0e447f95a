/*
 * Converts a project record to and from the XML document stored as the single entry of a state
 * archive. Writing goes from buildDocument through documentBytes to StateArchive::write under
 * entryName. Reading runs the other way: readStateChunk pulls the entry out with
 * StateArchive::readNamedEntry and hands it to readDocument. readDocument screens and parses the
 * XML, then checks the root type, the reader version and the sample rate. It fills a local record
 * and copies it into the caller's only after every check has passed.
 */
#include "session/ProjectFile.h"

#include "session/StateArchive.h"
#include "state/ScreenedXml.h"

#include <cmath>

namespace ProjectFile
{
namespace
{
const juce::Identifier projectType { "ZarnProject" };
const juce::Identifier settingsType { "Settings" };
const juce::Identifier sessionType { "Session" };
const juce::Identifier versionProperty { "version" };
const juce::Identifier savedByProperty { "savedBy" };
const juce::Identifier minReaderVersionProperty { "minReaderVersion" };
const juce::Identifier sampleRateProperty { "sampleRate" };
const juce::Identifier tempoProperty { "tempo" };
const juce::Identifier ownTempoProperty { "ownTempo" };

constexpr int documentVersion = 2;
constexpr double lowestOwnTempo = 20.0; // below it a saved own tempo gives way to the tempo

const juce::String failurePrefix { "The saved session" };

/** A stored number, 0 when it is not a finite one (NaN, an infinity). */
double finiteOrZero (const juce::var& value)
{
    // A var holding no number converts to 0, and NaN or an infinity is mapped to 0, so later range
    // checks always see a finite value.
    const auto number = (double) value;
    return std::isfinite (number) ? number : 0.0;
}

juce::Result damaged()
{
    return juce::Result::fail (failurePrefix + " isn't a zarn project, or is damaged.");
}
} // namespace

juce::ValueTree buildDocument (const Data& record)
{
    juce::ValueTree document (projectType);
    document.setProperty (versionProperty, documentVersion, nullptr);
    document.setProperty (savedByProperty, "zarn " + juce::String (productVersion), nullptr);
    // The 32-bit float format needs nothing newer from a reader.
    document.setProperty (minReaderVersionProperty, record.fileFormat == 2 ? 1 : 2, nullptr);
    document.setProperty (sampleRateProperty, record.sampleRate, nullptr);
    document.setProperty (tempoProperty, record.tempo, nullptr);
    document.setProperty (ownTempoProperty, record.ownTempo, nullptr);

    juce::ValueTree settings (settingsType);
    // An invalid settings tree still leaves an empty Settings element, which readDocument reads
    // back as no settings.
    if (record.settings.isValid())
        settings.appendChild (record.settings.createCopy(), nullptr);
    document.appendChild (settings, nullptr);
    if (record.session.isValid())
        document.appendChild (record.session.createCopy(), nullptr);
    return document;
}

juce::MemoryBlock documentBytes (const Data& record)
{
    const auto text = buildDocument (record).toXmlString();
    // getNumBytesAsUTF8 leaves out the terminating zero, so the entry holds the text alone.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::Result writeStateChunk (const Data& record, juce::OutputStream& out)
{
    if (! StateArchive::write (out, entryName, documentBytes (record)))
        return juce::Result::fail ("Couldn't write the project (is the disk full?). The project on disk was left as it was.");
    return juce::Result::ok();
}

juce::Result readStateChunk (const void* data, std::size_t size, Data& record)
{
    // Null or empty input fails before any stream is made.
    if (data == nullptr || size == 0)
        return damaged();

    juce::MemoryInputStream in (data, size, false);
    const auto bytes = StateArchive::readNamedEntry (in, entryName);
    if (! bytes.has_value())
        return damaged();
    return readDocument (*bytes, record);
}

juce::Result readDocument (const juce::MemoryBlock& bytes, Data& record)
{
    const auto xml = ScreenedXml::parse (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (xml == nullptr)
        return damaged();

    const auto document = juce::ValueTree::fromXml (*xml);
    if (! document.hasType (projectType))
        return damaged();

    // A document without minReaderVersion counts as version 1.
    if ((int) document.getProperty (minReaderVersionProperty, 1) >= firstUnreadableVersion)
        return juce::Result::fail (failurePrefix + " was saved by a newer zarn.");

    const auto sampleRate = finiteOrZero (document.getProperty (sampleRateProperty, 0.0));
    // The negated >= test also refuses NaN; e.g. a stored 0 or 500 is refused.
    if (! (sampleRate >= lowestSampleRate))
        return juce::Result::fail (failurePrefix + " has no sample rate.");

    Data read;
    read.sampleRate = sampleRate;
    read.tempo = finiteOrZero (document.getProperty (tempoProperty, 0.0));
    // A missing ownTempo defaults to the saved tempo, and one below 20 BPM also falls back to it;
    // e.g. tempo 120 with ownTempo 0 reads as ownTempo 120.
    read.ownTempo = finiteOrZero (document.getProperty (ownTempoProperty, read.tempo));
    if (! (read.ownTempo >= lowestOwnTempo))
        read.ownTempo = read.tempo;

    // Only the first child of Settings is taken as the settings tree.
    if (const auto settings = document.getChildWithName (settingsType); settings.isValid() && settings.getNumChildren() > 0)
        read.settings = settings.getChild (0).createCopy();
    if (const auto session = document.getChildWithName (sessionType); session.isValid())
        read.session = session.createCopy();

    // The file format is the user's choice, not the project's: the record keeps its own.
    read.fileFormat = record.fileFormat;
    record = read;
    return juce::Result::ok();
}
} // namespace ProjectFile
