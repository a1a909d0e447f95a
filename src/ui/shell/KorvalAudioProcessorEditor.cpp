#include "ui/shell/KorvalAudioProcessorEditor.h"

#include "plugin/KorvalAudioProcessor.h"

KorvalAudioProcessorEditor::KorvalAudioProcessorEditor (KorvalAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (960, 640);
}

KorvalAudioProcessorEditor::~KorvalAudioProcessorEditor() = default;

void KorvalAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff16161a));
}

// The processor only knows that it has a window; the window's floor builds it.
juce::AudioProcessorEditor* KorvalAudioProcessor::createEditor()
{
    return std::make_unique<KorvalAudioProcessorEditor> (*this).release();
}
