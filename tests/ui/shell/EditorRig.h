#pragma once

// A real window on a real processor: the processor is prepared at 48 kHz and driven block by
// block under a host play head, and the window's poll is stepped by the test at times it
// chooses. The tour is taken as offered already, so the window opens without its prompt.

#include "plugin/KorvalAudioProcessor.h"
#include "state/GlobalSettings.h"
#include "support/HostPlayHead.h"
#include "ui/UiTestSupport.h"
#include "ui/shell/KorvalAudioProcessorEditor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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

/** Lets the message loop (timers, posted answers, the animator) and other threads run until the
    condition holds; false after the time given, so a broken build fails instead of hanging. */
inline bool runMessagesUntil (const std::function<bool()>& condition, std::chrono::seconds longest = std::chrono::seconds (20))
{
    const auto giveUp = std::chrono::steady_clock::now() + longest;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        uitest::dispatchPendingMessages();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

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
    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            if (host.playing)
                host.timeInSamples += blockSize;
        }
    }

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

/** Counts the repaints that reach a component from itself or its children, on screen or not.
    The component owns it (juce::Component::setCachedComponentImage). */
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}

    int count = 0;
};

/** Installs a counter on a visible component. */
inline RepaintCounter& countRepaints (juce::Component& component)
{
    component.setVisible (true);
    auto counter = std::make_unique<RepaintCounter>();
    auto& counting = *counter;
    component.setCachedComponentImage (counter.release()); // the component owns it from here
    counting.count = 0;                                    // installing it repaints once
    return counting;
}
} // namespace editortest
