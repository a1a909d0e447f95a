#pragma once

// A real window on a real processor: the processor is prepared at 48 kHz and driven block by
// block under a host play head, and the window's poll is stepped by the test at times it
// chooses. The tour is taken as offered already, so the window opens without its prompt.

#include "plugin/KorvalAudioProcessor.h"
#include "state/GlobalSettings.h"
#include "support/HostPlayHead.h"
#include "ui/UiTestSupport.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <memory>
#include <string>
#include <vector>

namespace editortest
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** The settings file holds "tourDone": a new window does not offer the tour. */
inline void markTourDone()
{
    ASSERT_TRUE (zarn::GlobalSettings::set ("tourDone", 1));
}

/** No settings file at all, as for a new user. */
inline void forgetSettings()
{
    zarn::GlobalSettings::file().deleteFile();
}

// The rig's tests run the message loop with the window tests' own helper.
using uitest::runMessagesUntil;

/** A prepared processor that the test drives block by block; the host is stopped unless told. */
class ProcessorRig
{
public:
    ProcessorRig()
    {
        host.playing = false;
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        buffer.setSize (processor.getTotalNumOutputChannels(), blockSize);
    }

    ~ProcessorRig() { processor.releaseResources(); }

    /** Blocks of quiet input; a playing host moves on by each. */
    void blocks (int count) { playQuietBlocks (processor, host, buffer, count); }

    KorvalAudioProcessor processor;
    HostPlayHead host;

private:
    juce::AudioBuffer<float> buffer;
};

/** A processor with its window. */
class EditorRig : public ProcessorRig
{
public:
    EditorRig()
    {
        markTourDone();
        editor = std::make_unique<KorvalAudioProcessorEditor> (processor);
    }

    ~EditorRig() { editor.reset(); }

    /** One poll of the window at a time of its own, after a timer tick of the processor. */
    void tick (double nowMs)
    {
        processor.timerTick();
        editor->tick (nowMs);
    }

    std::unique_ptr<KorvalAudioProcessorEditor> editor;
};

/** Everything the host hears of one parameter, in order: "begin", "end" and values. */
struct GestureLog final : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& watched) : parameter (watched) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override { events.push_back (juce::String (value, 2).toStdString()); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
    std::vector<std::string> events;
};
} // namespace editortest
