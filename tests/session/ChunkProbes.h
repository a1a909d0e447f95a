#pragma once

#include "plugin/KorvalAudioProcessor.h"
#include "session/StateArchive.h"

#include <gtest/gtest.h>

#include <string>

/** What the tests of restored chunks look at. */
namespace ChunkProbes
{
/** Prepares a processor as cheaply as a host can: every restore on a prepared processor is a
    project load, which makes the recording buffer afresh; its shortest length at a low rate
    keeps a test of many loads to seconds. */
constexpr double lightSampleRate = 8000.0;
inline void prepareLight (KorvalAudioProcessor& processor, int blockSize = 512)
{
    processor.getTapeEngine().setRecordingBufferLength (TapeEngine::shortestRecordingBufferSeconds);
    processor.prepareToPlay (lightSampleRate, blockSize);
}

/** The document of a chunk; empty when it has no readable one. */
inline std::string documentOf (const juce::MemoryBlock& chunk)
{
    juce::MemoryInputStream in (chunk, false);
    const auto bytes = StateArchive::readNamedEntry (in, "project.xml");
    return bytes.has_value() ? std::string (static_cast<const char*> (bytes->getData()), bytes->getSize()) : std::string();
}

/** The document the processor saves now. */
inline std::string documentOf (KorvalAudioProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    const auto document = documentOf (chunk);
    EXPECT_FALSE (document.empty());
    return document;
}

/** Everything a save holds, built afresh (the chunk cache cannot hide a change), and what it
    does not: the state of each tape. */
inline std::string sessionOf (KorvalAudioProcessor& processor)
{
    auto text = processor.buildSettingsTree().toXmlString().toStdString()
                + processor.getSession().buildSessionTree().toXmlString().toStdString();
    for (const auto& tape : processor.getTapes())
        text += " " + std::to_string ((int) tape.audio.state.load());
    return text;
}

/** A chunk holding the document as it is, whatever its bytes. */
inline juce::MemoryBlock zipChunk (const std::string& document)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    EXPECT_TRUE (StateArchive::write (out, "project.xml", { document.data(), document.size() }));
    return chunk;
}
} // namespace ChunkProbes
