#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

/** A host at 120 BPM in 4/4 at 48 kHz, wherever the bench puts timeInSamples: it plays on
    unless a bench stops its transport. */
class PlayingHost final : public juce::AudioPlayHead
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr double samplesPerBeat = 24000.0; // 120 BPM at 48 kHz

    std::int64_t timeInSamples = 0;
    std::atomic<bool> playing { true }; // the bench's thread writes, the audio thread reads

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeInSamples (timeInSamples);
        info.setPpqPosition ((double) timeInSamples / samplesPerBeat);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing.load());
        return info;
    }
};
