#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

/** A host transport at a steady tempo whose position is the samples the test has played:
    the test advances timeInSamples by each block it hands over (and not while stopped). */
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    double sampleRate = 48000.0;
    std::int64_t timeInSamples = 0;
    int numerator = 4;
    int denominator = 4;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeInSamples (timeInSamples);
        info.setPpqPosition ((double) timeInSamples / sampleRate * bpm / 60.0);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        info.setIsPlaying (playing);
        return info;
    }
};
