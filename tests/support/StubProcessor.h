#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A processor that answers every question a host asks with "nothing": no editor, no MIDI, one
    unnamed program, no state. Test hosts and stand-in plug-ins derive from it and override what
    they are about. */
class StubProcessor : public juce::AudioProcessor
{
public:
    explicit StubProcessor (const BusesProperties& buses = {}) : juce::AudioProcessor (buses) {}

    using juce::AudioProcessor::processBlock;

    const juce::String getName() const override { return "stub"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
