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

    /** Changes the tempo from the present position on, as a host's tempo track would: the
        beat position keeps counting from where it stands. */
    void changeTempo (double newBpm)
    {
        beatAtChange = beatAt (timeInSamples);
        sampleAtChange = timeInSamples;
        bpm = newBpm;
    }

    [[nodiscard]] double beatAt (std::int64_t sample) const
    {
        return beatAtChange + (double) (sample - sampleAtChange) / sampleRate * bpm / 60.0;
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeInSamples (timeInSamples);
        info.setPpqPosition (beatAt (timeInSamples));
        info.setTimeSignature (TimeSignature { numerator, denominator });
        info.setIsPlaying (playing);
        return info;
    }

private:
    double beatAtChange = 0.0;
    std::int64_t sampleAtChange = 0;
};

/** Hands the processor blocks of quiet input the buffer's length, as this host would: its
    position moves on by each block while it plays. */
inline void playQuietBlocks (juce::AudioProcessor& processor, HostPlayHead& host, juce::AudioBuffer<float>& buffer, int count)
{
    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        if (host.playing)
            host.timeInSamples += buffer.getNumSamples();
    }
}
