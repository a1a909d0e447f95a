#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

/** A host that plays on at 120 BPM in 4/4 at 48 kHz, wherever the bench puts timeInSamples. */
class PlayingHost final : public juce::AudioPlayHead
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr double samplesPerBeat = 24000.0; // 120 BPM at 48 kHz

    std::int64_t timeInSamples = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeInSamples (timeInSamples);
        info.setPpqPosition ((double) timeInSamples / samplesPerBeat);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        return info;
    }
};
