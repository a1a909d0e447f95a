#include "engine/KorvalAudioProcessor.h"

#include "ui/KorvalAudioProcessorEditor.h"

KorvalAudioProcessor::KorvalAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Main", juce::AudioChannelSet::stereo(), true))
{
    startTimer (33);
}

KorvalAudioProcessor::~KorvalAudioProcessor() = default;

void KorvalAudioProcessor::prepareToPlay (double, int) {}
void KorvalAudioProcessor::releaseResources() {}
void KorvalAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

juce::AudioProcessorEditor* KorvalAudioProcessor::createEditor()
{
    return new KorvalAudioProcessorEditor (*this);
}

void KorvalAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void KorvalAudioProcessor::setStateInformation (const void*, int) {}
bool KorvalAudioProcessor::isBusesLayoutSupported (const BusesLayout&) const { return true; }
void KorvalAudioProcessor::timerCallback() {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvalAudioProcessor();
}
