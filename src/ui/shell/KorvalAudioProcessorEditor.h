#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KorvalAudioProcessor;

/** The plug-in window. */
class KorvalAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit KorvalAudioProcessorEditor (KorvalAudioProcessor& processor);
    ~KorvalAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    KorvalAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvalAudioProcessorEditor)
};
